// The sender's clock as chunk stamps give it: CLOCK_REALTIME nanoseconds,
// in whole numbers only, so that due times never round differently from
// one chunk to the next.
#ifndef STREAMTX_STAMP_CLOCK_H
#define STREAMTX_STAMP_CLOCK_H

#include <cstdint>

int64_t RealtimeNs();

// Nanoseconds of `frames` at `rate` Hz, rounded down; exact wherever the
// result fits, though frames * 1e9 would not.
int64_t FramesToNs(int64_t frames, int rate);

// A live stream's position 0 on the sender's clock. It follows the input's
// own pace, but slowly, as units follow by their drift correction: at most
// 100 ppm of a chunk per chunk; a jump of over 100 ms (an input that stalled)
// is taken at once.
class LiveAnchor {
public:
    explicit LiveAnchor(int inputRate) : inputRate_(inputRate) {}
    // The input's sample at `position` was taken at nowNs, as a chunk of
    // chunkFrames completed.
    void Follow(int64_t position, int64_t chunkFrames, int64_t nowNs);
    // Due time of `position` of a stream at `rate` Hz (the input's, or its MP3's).
    int64_t DueNs(int64_t position, int rate) const { return anchorNs_ + FramesToNs(position, rate); }

private:
    const int inputRate_;
    bool anchored_ = false;
    int64_t anchorNs_ = 0;
};

#endif
