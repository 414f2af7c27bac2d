// The MP3 frame decoder driven the way the player drives it: caller-owned
// memory, a window of input, one frame per call, advance by `consumed`.
#include "mp3d.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

char gTempDir[] = "/tmp/mp3d_test.XXXXXX";

void RemoveTempDir()
{
    std::string cmd = std::string("rm -rf ") + gTempDir;
    if (system(cmd.c_str()) != 0)
        fprintf(stderr, "could not remove %s\n", gTempDir);
}

std::string TempDir()
{
    static bool made = [] {
        if (mkdtemp(gTempDir) == nullptr)
            return false;
        atexit(RemoveTempDir);
        return true;
    }();
    return made ? gTempDir : "/tmp";
}

Bytes ReadAll(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string SourceDir()
{
    const char *dir = getenv("KESTRA_SOURCE_DIR");
    return dir ? dir : ".";
}

// Encodes a one-second tone with lame (the same tool the fixtures of the
// player's tests use).
std::string MakeTone(int rate, int channels, int kbps)
{
    std::string out = TempDir() + "/tone_" + std::to_string(rate) + "_" + std::to_string(channels) + ".mp3";
    std::string cmd = SourceDir() + "/tests/mp3dec/make_tone_mp3.sh " + out + " " + std::to_string(rate) + " " +
                      std::to_string(channels) + " 1000 1 " + std::to_string(kbps);
    if (system(cmd.c_str()) != 0)
        return "";
    return out;
}

Bytes Mpg123Pcm(const std::string &mp3)
{
    std::string cmd = "mpg123 -q --no-gapless -s " + mp3;
    Bytes pcm;
    FILE *p = popen(cmd.c_str(), "r");
    if (!p)
        return pcm;
    unsigned char buf[8192];
    size_t n;
    while ((n = fread(buf, 1, sizeof(buf), p)) > 0)
        pcm.insert(pcm.end(), buf, buf + n);
    pclose(p);
    return pcm;
}

// Caller side of the memory contract, as the player does it.
class Decoder {
public:
    Decoder()
    {
        memset(&cfg_, 0, sizeof(cfg_));
        query_ = mp3d_query_dec_mem(&cfg_);
        for (int i = 0; i < cfg_.numReqs; ++i) {
            blocks_.emplace_back(new unsigned char[cfg_.memReq[i].size]);
            memset(blocks_.back().get(), 0xFE, cfg_.memReq[i].size);
            cfg_.memReq[i].base = blocks_.back().get();
        }
        init_ = mp3d_decode_init(&cfg_, 0, 0);
    }
    int query() const { return query_; }
    int init() const { return init_; }
    int reinit() { return mp3d_decode_init(&cfg_, 0, 0); }
    DecConfig &cfg() { return cfg_; }

    int Decode(const unsigned char *data, int length, DecFrameInfo *info, Bytes *pcm)
    {
        cfg_.bitstream = const_cast<unsigned char *>(data);
        cfg_.bitstreamLength = static_cast<int16_t>(length);
        cfg_.consumed = 0;
        pcm->assign(MP3D_MAX_FRAME_BYTES, 0);
        return mp3d_decode_frame(&cfg_, info, pcm->data());
    }

private:
    DecConfig cfg_;
    int query_ = -1;
    int init_ = -1;
    std::vector<std::unique_ptr<unsigned char[]>> blocks_;
};

struct Call {
    int result;
    int consumed;
    DecFrameInfo info;
};

// Walks a whole file in 8192-byte windows; returns every call and the PCM.
std::vector<Call> DecodeFile(Decoder &dec, const Bytes &file, Bytes *pcmOut)
{
    std::vector<Call> calls;
    size_t pos = 0;
    Bytes pcm;
    while (pos < file.size() && calls.size() < 10000) {
        int window = static_cast<int>(std::min<size_t>(8192, file.size() - pos));
        DecFrameInfo info;
        int r = dec.Decode(file.data() + pos, window, &info, &pcm);
        calls.push_back({r, dec.cfg().consumed, info});
        if (r == MP3D_OK)
            pcmOut->insert(pcmOut->end(), pcm.begin(), pcm.begin() + info.samples * info.channels * 2);
        if (r == MP3D_NEED_DATA || r >= MP3D_FATAL || dec.cfg().consumed <= 0)
            break;
        pos += dec.cfg().consumed;
    }
    return calls;
}

struct ToneCase {
    const char *name;
    int rate;
    int channels;
    int kbps;
    int samplesPerFrame;
    int shortFrame;   // frame length without the padding byte
};

const ToneCase kTones[] = {
    {"mono_22050_32k", 22050, 1, 32, 576, 104},
    {"stereo_44100_128k", 44100, 2, 128, 1152, 417},
};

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
        EXPECT_TRUE(call.consumed == c.shortFrame || call.consumed == c.shortFrame + 1) << call.consumed;
        EXPECT_EQ(call.info.layer, 3);
        EXPECT_EQ(call.info.sampleRate, c.rate);
        if (call.result == MP3D_OK) {
            EXPECT_EQ(call.info.samples, c.samplesPerFrame);
            EXPECT_EQ(call.info.channels, c.channels);
            ++frames;
        }
        total += call.consumed;
        if (total < file_.size()) {
            EXPECT_EQ(file_[total], 0xFF) << "next call must start on a frame";
        }
    }
    EXPECT_EQ(total, file_.size());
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
        int a = static_cast<int16_t>(ours[i] | ours[i + 1] << 8);
        int b = static_cast<int16_t>(reference[i] | reference[i + 1] << 8);
        worst = std::max(worst, std::abs(a - b));
    }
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
    Bytes window(100, 0x55);
    window.insert(window.end(), file_.begin() + first, file_.begin() + std::min(file_.size(), first + 4000));
    int r = dec_.Decode(window.data(), static_cast<int>(window.size()), &info, &pcm);
    EXPECT_EQ(r, MP3D_OK);
    EXPECT_EQ(dec_.cfg().consumed, 100 + info.frameBytes);
}

TEST_P(ToneTest, ReservedLayerIsReportedAsLayerZero)
{
    Bytes frame(file_.begin(), file_.begin() + 2000);
    frame[1] &= ~0x06;
    DecFrameInfo info;
    Bytes pcm;
    EXPECT_EQ(dec_.Decode(frame.data(), static_cast<int>(frame.size()), &info, &pcm), MP3D_OK);
    EXPECT_EQ(info.layer, 0);
    EXPECT_EQ(info.samples, 0);
    EXPECT_GT(dec_.cfg().consumed, 0);
}

TEST_P(ToneTest, InitAgainStartsAFreshStream)
{
    Bytes first;
    DecodeFile(dec_, file_, &first);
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
    EXPECT_GE(mp3d_decode_frame(&cfg, &info, pcm), MP3D_FATAL);
    EXPECT_GE(mp3d_decode_init(&cfg, 1, 0), MP3D_FATAL);
    EXPECT_GE(mp3d_decode_init(nullptr, 0, 0), MP3D_FATAL);
}

}  // namespace
