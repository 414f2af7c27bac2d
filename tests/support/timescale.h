// Timing bounds of the tests, stretched by KESTRA_TIME_SCALE (a whole
// number, 1 when unset). The board stage runs the tests under emulation of
// the unit's processor and sets it there; on the build host it stays 1, so
// host bounds are exactly as written.
#ifndef KESTRA_TIMESCALE_H
#define KESTRA_TIMESCALE_H

#include <cstdlib>

namespace kestra {

inline int TimeScale()
{
    static const int scale = [] {
        const char *text = std::getenv("KESTRA_TIME_SCALE");
        const int value = text != nullptr ? std::atoi(text) : 1;
        return value >= 1 ? value : 1;
    }();
    return scale;
}

// A bound of ms milliseconds as this run allows it.
inline int ScaledMs(int ms)
{
    return ms * TimeScale();
}

} // namespace kestra

#endif
