// The MP3 frame decoder driven the way the player drives it: caller-owned
// memory, a window of input, one frame per call, advance by `consumed`.
#include "mp3d_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

using namespace mp3dtest;

// Encodes a one-second tone with lame (the same tool the fixtures of the
// player's tests use).
std::string MakeTone(int rate, int channels, int kbps)
{
    // The name carries rate and channels but not the bitrate, so cases that differ just in bitrate
    // would share one file.
    std::string out = TempDir() + "/tone_" + std::to_string(rate) + "_" + std::to_string(channels) + ".mp3";
    std::string cmd = SourceDir() + "/tests/mp3dec/make_tone_mp3.sh " + out + " " + std::to_string(rate) + " " +
                      std::to_string(channels) + " 1000 1 " + std::to_string(kbps);
    if (system(cmd.c_str()) != 0)
        return "";
    return out;
}

Bytes Mpg123Pcm(const std::string &mp3)
{
    // --no-gapless keeps the encoder's delay and padding samples, which the frame-by-frame decode
    // also yields; otherwise the two sizes would differ.
    return CommandOutput("mpg123 -q --no-gapless -s " + mp3);
}

struct ToneCase {
    const char *name;
    int rate;
    int channels;
    int kbps;
    int samplesPerFrame;
    // The length is rounded down: 144 * 128000 / 44100 = 417.96 gives 417, and at the low rate 72
    // * 32000 / 22050 = 104.49 gives 104.
    int shortFrame;   // frame length without the padding byte
};

const ToneCase kTones[] = {
    {"mono_22050_32k", 22050, 1, 32, 576, 104},
    {"stereo_44100_128k", 44100, 2, 128, 1152, 417},
};

// GoogleTest builds a new fixture for each test, so the decoder starts fresh each time and no test
// depends on frames decoded by another.
class ToneTest : public ::testing::TestWithParam<ToneCase> {
protected:
    void SetUp() override
    {
        path_ = MakeTone(GetParam().rate, GetParam().channels, GetParam().kbps);
        ASSERT_FALSE(path_.empty()) << "sox/lame could not make the fixture";
        file_ = ReadAll(path_);
        ASSERT_GT(file_.size(), 1000u);
        ASSERT_EQ(dec_.query(), 0);
        ASSERT_EQ(dec_.init(), 0);
    }
    std::string path_;
    Bytes file_;
    Decoder dec_;
};

TEST_P(ToneTest, DecodesEveryFrameWithItsSizeAndSampleCount)
{
    const ToneCase &c = GetParam();
    Bytes pcm;
    std::vector<Call> calls = DecodeFile(dec_, file_, &pcm);
    ASSERT_GT(calls.size(), 10u);
    size_t total = 0;
    int frames = 0;
    for (const Call &call : calls) {
        // The LAME info frame decodes to nothing; every other frame to PCM.
        ASSERT_TRUE(call.result == MP3D_OK || call.result == MP3D_NO_OUTPUT) << call.result;
        // A padded frame is one byte longer, so both lengths are valid at a constant bitrate.
        EXPECT_TRUE(call.consumed == c.shortFrame || call.consumed == c.shortFrame + 1) << call.consumed;
        EXPECT_EQ(call.info.layer, 3);
        EXPECT_EQ(call.info.sampleRate, c.rate);
        if (call.result == MP3D_OK) {
            EXPECT_EQ(call.info.samples, c.samplesPerFrame);
            EXPECT_EQ(call.info.channels, c.channels);
            ++frames;
        }
        total += call.consumed;
        // After the last frame the total equals the file size and there is no byte left to look
        // at.
        if (total < file_.size()) {
            EXPECT_EQ(file_[total], 0xFF) << "next call must start on a frame";
        }
    }
    EXPECT_EQ(total, file_.size());
    // Both cases need at least 39 frames: 38 * 576 = 21888 falls short of 22050, while 39 * 576 =
    // 22464 covers it.
    EXPECT_GE(frames * c.samplesPerFrame, c.rate);   // the whole second is there
}

TEST_P(ToneTest, SamePcmAsMpg123)
{
    Bytes ours;
    DecodeFile(dec_, file_, &ours);
    Bytes reference = Mpg123Pcm(path_);
    ASSERT_FALSE(reference.empty());
    ASSERT_EQ(ours.size(), reference.size());
    int worst = 0;
    for (size_t i = 0; i + 1 < ours.size(); i += 2) {
        // Samples are little-endian, and the cast restores the sign: bytes FF FF make 65535, which
        // becomes -1.
        int a = static_cast<int16_t>(ours[i] | ours[i + 1] << 8);
        int b = static_cast<int16_t>(reference[i] | reference[i + 1] << 8);
        worst = std::max(worst, std::abs(a - b));
    }
    // One step of difference is allowed, as two decoders may round the same value differently.
    EXPECT_LE(worst, 1);
}

TEST_P(ToneTest, TruncatedWindowAsksForRebuild)
{
    DecFrameInfo info;
    Bytes pcm;
    ASSERT_NE(dec_.Decode(file_.data(), static_cast<int>(file_.size()), &info, &pcm), MP3D_NEED_DATA);
    int first = dec_.cfg().consumed;
    int second = info.frameBytes;
    ASSERT_GT(first, 0);
    // Cut the window one byte short of the next frame, then three bytes in.
    for (int keep : {second - 1, 3}) {
        SCOPED_TRACE(keep);
        EXPECT_EQ(dec_.Decode(file_.data() + first, keep, &info, &pcm), MP3D_NEED_DATA);
        // Zero consumption lets the caller keep its position and offer the same bytes again with
        // more behind them. The full decode below shows that the refused attempts did not spoil
        // the decoder's state.
        EXPECT_EQ(dec_.cfg().consumed, 0);
    }
    // The whole frame still decodes afterwards.
    EXPECT_EQ(dec_.Decode(file_.data() + first, static_cast<int>(file_.size()) - first, &info, &pcm), MP3D_OK);
}

TEST_P(ToneTest, JunkBeforeAFrameIsConsumedWithIt)
{
    Bytes pcm;
    DecFrameInfo info;
    ASSERT_NE(dec_.Decode(file_.data(), static_cast<int>(file_.size()), &info, &pcm), MP3D_NEED_DATA);
    size_t first = dec_.cfg().consumed;
    // Takes up to 4000 bytes after the first frame, or less when the file ends sooner, so the
    // window holds several whole frames.
    size_t take = std::min(file_.size(), first + 4000) - first;
    // The filler 0x55 cannot be mistaken for a frame start, which begins with 0xFF.
    Bytes window(100 + take, 0x55);
    std::copy(file_.begin() + first, file_.begin() + first + take, window.begin() + 100);
    int r = dec_.Decode(window.data(), static_cast<int>(window.size()), &info, &pcm);
    EXPECT_EQ(r, MP3D_OK);
    EXPECT_EQ(dec_.cfg().consumed, 100 + info.frameBytes);
}

TEST_P(ToneTest, ReservedLayerIsReportedAsLayerZero)
{
    Bytes frame(file_.begin(), file_.begin() + 2000);
    // Clears the two layer bits of the header, which turns Layer III into the reserved value; 0xFB
    // becomes 0xF9, for example. The sync bits stay intact, so the frame is still found.
    frame[1] &= ~0x06;
    DecFrameInfo info;
    Bytes pcm;
    // Success with zero samples and a positive consumed count lets a player skip the frame: it
    // appends no PCM and still advances.
    EXPECT_EQ(dec_.Decode(frame.data(), static_cast<int>(frame.size()), &info, &pcm), MP3D_OK);
    EXPECT_EQ(info.layer, 0);
    EXPECT_EQ(info.samples, 0);
    EXPECT_GT(dec_.cfg().consumed, 0);
}

TEST_P(ToneTest, InitAgainStartsAFreshStream)
{
    Bytes first;
    DecodeFile(dec_, file_, &first);
    // Runs on the same memory blocks, which now hold the state left by the first pass. Any of it
    // surviving the init would change the PCM at the start of the second pass.
    ASSERT_EQ(dec_.reinit(), 0);
    Bytes second;
    DecodeFile(dec_, file_, &second);
    EXPECT_EQ(first, second);
}

INSTANTIATE_TEST_SUITE_P(Tones, ToneTest, ::testing::ValuesIn(kTones),
                         [](const ::testing::TestParamInfo<ToneCase> &i) { return std::string(i.param.name); });

TEST(Mp3dContract, AsksForMemoryAndRefusesToDecodeBeforeInit)
{
    DecConfig cfg;
    memset(&cfg, 0, sizeof(cfg));
    ASSERT_EQ(mp3d_query_dec_mem(&cfg), 0);
    ASSERT_GE(cfg.numReqs, 1);
    ASSERT_LE(cfg.numReqs, MP3D_MAX_MEM_REQS);
    for (int i = 0; i < cfg.numReqs; ++i)
        EXPECT_GT(cfg.memReq[i].size, 0);

    std::vector<unsigned char> block(cfg.memReq[0].size, 0xFE);
    cfg.memReq[0].base = block.data();
    unsigned char window[16] = {0};
    cfg.bitstream = window;
    cfg.bitstreamLength = sizeof(window);
    DecFrameInfo info;
    unsigned char pcm[MP3D_MAX_FRAME_BYTES];
    // Memory has been handed over but init has not run, so the call must report a fatal code. The
    // comparison accepts any code from MP3D_FATAL upwards, the range on which DecodeFile stops.
    EXPECT_GE(mp3d_decode_frame(&cfg, &info, pcm), MP3D_FATAL);
    // A nonzero second argument must be refused, as must a null configuration.
    EXPECT_GE(mp3d_decode_init(&cfg, 1, 0), MP3D_FATAL);
    EXPECT_GE(mp3d_decode_init(nullptr, 0, 0), MP3D_FATAL);
}

}  // namespace
