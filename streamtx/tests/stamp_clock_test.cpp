// The sender's clock in the stamps: stream positions to nanoseconds in
// whole numbers, and a live stream's anchor, which follows its input at most
// 100 ppm of a chunk per chunk and jumps only for more than 100 ms.
#include "stamp_clock.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace {

TEST(FramesToNs, IsExactAndRoundsDown)
{
    struct Case {
        int64_t frames;
        int rate;
        int64_t ns;
    };
    const Case cases[] = {
        {0, 48000, 0},
        {1, 48000, 20833}, // 20833.33
        {1, 44100, 22675}, // 22675.73
        {441, 44100, 10000000},
        {48000, 48000, 1000000000},
        {1152, 48000, 24000000},
        {576, 22050, 26122448}, // 26122448.98
        // 55 hours: frames * 1e9 is past 2^63
        {48000LL * 200000 + 1, 48000, 200000LL * 1000000000 + 20833},
        {44100LL * 3000000 + 44099, 44100, 3000000LL * 1000000000 + 999977324}, // 999977324.26
        {5, 0, 0},
    };
    for (const Case &c : cases)
        EXPECT_EQ(c.ns, FramesToNs(c.frames, c.rate)) << c.frames << " frames at " << c.rate << " Hz";
}

TEST(LiveAnchor, FollowsSlowlyAndJumpsOnlyForMoreThan100Ms)
{
    const int rate = 48000;
    const int64_t chunk = 1024; // 21333333 ns, so at most 2133 ns a chunk
    const int64_t t0 = 1765000000000000000LL;
    struct Case {
        const char *name;
        int64_t offNs;  // input's time of the next chunk minus its due time
        int64_t moveNs; // of the anchor
    };
    const Case cases[] = {
        {"on time", 0, 0},
        {"late less than the step", 1500, 1500},
        {"early less than the step", -2000, -2000},
        {"late", 50000, 2133},
        {"early", -50000, -2133},
        {"late just under 100 ms", 99999999, 2133},
        {"early just under 100 ms", -99999999, -2133},
        {"late over 100 ms", 100000001, 100000001},
        {"early over 100 ms", -150000000, -150000000},
    };
    for (const Case &c : cases) {
        LiveAnchor anchor(rate);
        // The first chunk's last sample, taken at t0, anchors the stream.
        anchor.Follow(chunk, chunk, t0);
        const int64_t start = t0 - FramesToNs(chunk, rate);
        ASSERT_EQ(start, anchor.DueNs(0, rate)) << c.name;
        ASSERT_EQ(t0, anchor.DueNs(chunk, rate)) << c.name;

        anchor.Follow(2 * chunk, chunk, start + FramesToNs(2 * chunk, rate) + c.offNs);
        EXPECT_EQ(c.moveNs, anchor.DueNs(0, rate) - start) << c.name;
        // Other rates count from the same anchor (an MP3 of the input).
        EXPECT_EQ(anchor.DueNs(0, rate) + FramesToNs(1152, 22050), anchor.DueNs(1152, 22050)) << c.name;
    }
}

TEST(LiveAnchor, TracksAnInputThatRunsFastWithinTheSlew)
{
    // A capture card 80 ppm fast: each chunk completes a little early.
    const int rate = 48000;
    const int64_t chunk = 960; // 20 ms
    const int64_t t0 = 1765000000000000000LL;
    LiveAnchor anchor(rate);
    int64_t worst = 0;
    for (int64_t n = 1; n <= 30000; ++n) { // ten minutes
        int64_t taken = t0 + FramesToNs(n * chunk, rate) * 999920 / 1000000;
        anchor.Follow(n * chunk, chunk, taken);
        int64_t off = anchor.DueNs(n * chunk, rate) - taken;
        worst = std::max(worst, off < 0 ? -off : off);
    }
    // 80 ppm of a 20 ms chunk is 1.6 us, within the 2 us step.
    EXPECT_LE(worst, 2000);
}

} // namespace
