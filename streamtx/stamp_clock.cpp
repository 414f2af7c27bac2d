/*
 * Reads the wall clock, converts frame counts to nanoseconds and keeps a live stream's anchor
 * close to its input's pace.
 */
#include "stamp_clock.h"

#include <algorithm>
#include <ctime>

namespace {

const int64_t kSecondNs = 1000000000;
const int64_t kJumpNs = 100000000;
const int64_t kSlewParts = 10000; // 100 ppm

} // namespace

int64_t RealtimeNs()
{
    struct timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    return static_cast<int64_t>(ts.tv_sec) * kSecondNs + ts.tv_nsec;
}

int64_t FramesToNs(int64_t frames, int rate)
{
    if (rate <= 0)
        return 0;
    // Whole seconds apart, so that frames * 1e9 cannot overflow.
    return frames / rate * kSecondNs + frames % rate * kSecondNs / rate;
}

void LiveAnchor::Follow(int64_t position, int64_t chunkFrames, int64_t nowNs)
{
    int64_t off = nowNs - DueNs(position, inputRate_);
    // The first call takes the whole offset, however small.
    if (!anchored_ || off > kJumpNs || off < -kJumpNs) {
        anchorNs_ += off;
        anchored_ = true;
        return;
    }
    // For 1024 frames at 48000 Hz, 21333333 ns long, the anchor moves at most 2133 ns.
    int64_t step = FramesToNs(chunkFrames, inputRate_) / kSlewParts;
    anchorNs_ += std::clamp(off, -step, step);
}
