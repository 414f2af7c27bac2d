#include "monitor_clock.h"

#include <algorithm>
#include <cmath>

namespace installation {

namespace {

// Deliveries late by more than this for longer than the hold time mean lost
// data, not a busy moment of the recorder.
constexpr double kLateLimit = 0.1;
constexpr double kLateHold = 2.0;

} // namespace

int64_t MonitorClock::Delivered(int64_t frames, double arrival)
{
    const double origin = arrival - static_cast<double>(frames + lost_) / rate_;
    if (!known_ || origin < origin_) {
        origin_ = origin;
        known_ = true;
        lateSince_ = -1;
        return 0;
    }
    const double late = origin - origin_;
    if (late < kLateLimit) {
        lateSince_ = -1;
        return 0;
    }
    if (lateSince_ < 0) {
        lateSince_ = arrival;
        lateMin_ = late;
        return 0;
    }
    lateMin_ = std::min(lateMin_, late);
    if (arrival - lateSince_ < kLateHold)
        return 0;
    const int64_t lost = static_cast<int64_t>(std::llround(lateMin_ * rate_));
    lost_ += lost;
    lateSince_ = -1;
    return lost;
}

} // namespace installation
