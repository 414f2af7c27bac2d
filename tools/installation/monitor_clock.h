// Maps a recorded frame's index to the time it was played, on the clock of
// CLOCK_MONOTONIC. A sink renders at the rate of that clock, so frame i was
// played at origin + i / rate; every delivery of recorded data arrives after
// its last frame was played, so the earliest (arrival - frames / rate) seen
// is the origin plus the shortest delivery delay, which is the same small
// figure for every sink of one sound server. Recorded data that the server
// drops shows as arrivals that stay late by the same amount; that is found
// and given back as lost frames.
#ifndef INSTALLATION_MONITOR_CLOCK_H
#define INSTALLATION_MONITOR_CLOCK_H

#include <cstdint>

namespace installation {

class MonitorClock {
public:
    explicit MonitorClock(int rate) : rate_(rate) {}

    // After a delivery that brought the recording to `frames` frames, which
    // arrived at `arrival` seconds. Returns the frames found lost (0 mostly).
    int64_t Delivered(int64_t frames, double arrival);

    double TimeOf(int64_t frame) const { return origin_ + static_cast<double>(frame) / rate_; }
    bool known() const { return known_; }

private:
    int rate_;
    bool known_ = false;
    double origin_ = 0;
    int64_t lost_ = 0;         // frames known lost, counted into the index
    double lateSince_ = -1;    // arrival at which lateness beyond the limit began
    double lateMin_ = 0;       // least lateness since then
};

} // namespace installation

#endif
