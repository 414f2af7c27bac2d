// The playback loop and the device set-up in this process, playing into a
// private null sink.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <pthread.h>
#include <random>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "harness.h"
#include "pcm_main.h"
#include "pcm_playfunc.h"
#include "pcm_stack.h"
#include "pcm_string.h"
#include "sink_environment.h"

KESTRA_REGISTER_NULL_SINK()

namespace {

const PlayInfo kCd{44100, 2, 4096, 0, 200000, 20000};
const PlayInfo kDvd{48000, 2, 4096, 0, 200000, 20000};

// Rate the open device was really set up with; 0 when none is open.
unsigned DeviceRate()
{
    snd_pcm_hw_params_t *params = nullptr;
    snd_pcm_hw_params_alloca(&params);
    if (playbackHandle == nullptr || snd_pcm_hw_params_current(playbackHandle, params) < 0)
        return 0;
    unsigned rate = 0;
    int dir = 0;
    snd_pcm_hw_params_get_rate(params, &rate, &dir);
    return rate;
}

class Playback : public ::testing::Test {
protected:
    void SetUp() override
    {
        srxtest::WriteFile(root.Path("/audio.xml"), "<config><client><buf_size>1</buf_size><buf_rate>0</buf_rate>"
                                                    "<buf_rate_ms>0</buf_rate_ms></client></config>");
        ASSERT_EQ(0, SetConfigPath(root.Path("/audio.xml").c_str()));
        gtVarFlag.term = 0;
        gtVarFlag.pcmReset = 0;
        gPlayVolume = 100;
        gPlayDivisor = PCM_PLAY_DIVISOR;
    }
    void TearDown() override
    {
        if (playbackHandle != nullptr) {
            snd_pcm_drop(playbackHandle);
            snd_pcm_close(playbackHandle);
            playbackHandle = nullptr;
        }
        gtVarFlag.term = 0;
    }
    srxtest::UnitRoot root;
    EncInfo enc{};
};

// A reconnection whose play information lands while the device is being
// set up for the previous one: the device must end up following the newest
// play information, however the two interleave.
TEST_F(Playback, PlayInformationChangedDuringTheSetUpIsFollowed)
{
    StorePlayInfo(kDvd, enc);
    ASSERT_EQ(0, SetPcmHandle());
    gtVarFlag.pcmReset = 0;
    const auto start = std::chrono::steady_clock::now();
    StorePlayInfo(kCd, enc);
    gtVarFlag.pcmReset = 1;
    ApplyPcmReset();
    const auto setUpUs =
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start).count();
    ASSERT_EQ(44100u, DeviceRate());

    std::mt19937 random(20);
    std::uniform_int_distribution<long> delay(0, setUpUs);
    for (int pass = 0; pass < 20; ++pass) {
        StorePlayInfo(kCd, enc);
        gtVarFlag.pcmReset = 1;
        const long delayUs = delay(random);
        // What the receive thread does after a reconnection.
        std::thread reconnection([&] {
            usleep(static_cast<useconds_t>(delayUs));
            StorePlayInfo(kDvd, enc);
            gtVarFlag.pcmReset = 1;
        });
        ApplyPcmReset();
        reconnection.join();
        ApplyPcmReset();  // the loop's next pass
        ASSERT_EQ(48000u, DeviceRate()) << "pass " << pass << ": new play information " << delayUs
                                        << " us into a set-up of " << setUpUs << " us";
    }
}

double ThreadCpuSeconds(pthread_t thread)
{
    clockid_t clock;
    timespec ts{};
    if (pthread_getcpuclockid(thread, &clock) != 0 || clock_gettime(clock, &ts) != 0)
        return -1.0;
    return ts.tv_sec + ts.tv_nsec / 1e9;
}

// Whatever slot size the loop is given, it writes whole frames or stops: a
// slot smaller than one frame would be written as zero frames, which the
// device takes at once without waiting, and the loop would spin.
TEST_F(Playback, SlotSmallerThanAFrameEndsTheLoopInsteadOfSpinning)
{
    StorePlayInfo(kDvd, enc);
    ASSERT_EQ(0, SetPcmHandle());
    gtVarFlag.pcmReset = 0;
    ASSERT_EQ(0, InitStack());
    std::vector<unsigned char> audio(GetSlotSize(), 0x11);
    // A size no accepted play information gives: one byte of a 4-byte frame
    // (and no depth to wait for).
    gtVarSize.slotSize = 1;
    gFeedNullData = static_cast<unsigned char *>(calloc(2, kDvd.chunkSize));
    for (int i = 0; i < 3; ++i)
        SetQueueInStack(audio.data());

    std::atomic<bool> returned{false};
    std::thread loop([&] {
        PlaybackLoop();
        returned = true;
    });
    for (int i = 0; i < 200 && !returned; ++i)
        usleep(10000);
    const double cpu = ThreadCpuSeconds(loop.native_handle());
    const bool endedByItself = returned;
    gtVarFlag.term = 1;
    loop.join();
    EXPECT_TRUE(endedByItself) << "the loop went on for 2 s, using " << cpu << " s of processor time";

    FreeStack();
    gStackMutex = PTHREAD_MUTEX_INITIALIZER;
    gtVarSize = VarSize{};
    free(gFeedNullData);
    gFeedNullData = nullptr;
}

} // namespace
