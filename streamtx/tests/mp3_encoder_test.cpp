// The live MP3 encoder hands out whole frames of the rate and bit rate asked
// for, as many as the input's length needs, that an MP3 reader takes; the
// frame splitter finds the same frames however the bytes are cut; a frame's
// header tells how many samples it holds.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <unistd.h>
#include <vector>

#include "mp3_encoder.h"
#include "mp3_file.h"

namespace {

std::vector<int16_t> Tone(int rate, int channels, double seconds)
{
    std::vector<int16_t> pcm(static_cast<size_t>(rate * seconds) * channels);
    for (size_t i = 0; i < pcm.size(); ++i)
        pcm[i] = static_cast<int16_t>(8000 * std::sin(2 * M_PI * 1000.0 * (i / channels) / rate));
    return pcm;
}

struct EncodeCase {
    const char *name;
    int inRate;
    int channels;
    int outRate;  // 0: the input's
    int kbps;
    int rate;             // of the frames
    int samplesPerFrame;  // per channel
};

class Encode : public ::testing::TestWithParam<EncodeCase> {};

TEST_P(Encode, WholeFramesOfTheAskedFormatCoverTheInput)
{
    const EncodeCase &c = GetParam();
    Mp3Encoder encoder;
    std::string error;
    ASSERT_TRUE(encoder.Open(c.inRate, c.channels, c.outRate, c.kbps, &error)) << error;
    EXPECT_EQ(c.rate, encoder.rate());
    EXPECT_EQ(c.channels, encoder.channels());
    EXPECT_EQ(c.kbps, encoder.bitRate());
    EXPECT_EQ(c.samplesPerFrame, encoder.samplesPerFrame());

    // Fed in blocks of 4096 bytes, as a live input is.
    std::vector<int16_t> pcm = Tone(c.inRate, c.channels, 2.0);
    std::vector<Mp3Frame> frames;
    size_t block = 1024 / c.channels;
    for (size_t at = 0; at < pcm.size(); at += block * c.channels) {
        size_t n = std::min(block, (pcm.size() - at) / c.channels);
        ASSERT_TRUE(encoder.Encode(pcm.data() + at, n, &frames, &error)) << error;
    }
    ASSERT_TRUE(encoder.Flush(&frames, &error)) << error;

    std::vector<unsigned char> stream;
    for (const Mp3Frame &f : frames) {
        ASSERT_EQ(f.size(), Mp3FrameLength(f.data()));  // each one whole, starting with its header
        stream.insert(stream.end(), f.begin(), f.end());
    }
    // Two seconds of output frames, plus the encoder's delay and padding.
    double needed = 2.0 * c.rate / c.samplesPerFrame;
    EXPECT_GE(frames.size(), static_cast<size_t>(std::ceil(needed)));
    EXPECT_LE(frames.size(), static_cast<size_t>(std::ceil(needed)) + 4);

    char path[] = "/tmp/streamtx-encoder.XXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(static_cast<ssize_t>(stream.size()), write(fd, stream.data(), stream.size()));
    close(fd);
    Mp3Audio read;
    bool loaded = LoadMp3(path, &read, &error);
    unlink(path);
    ASSERT_TRUE(loaded) << error;
    EXPECT_EQ(frames.size(), read.frames.size());
    EXPECT_EQ(c.rate, read.rate);
    EXPECT_EQ(c.channels, read.channels);
    EXPECT_EQ(c.kbps, read.bitRate);
}

INSTANTIATE_TEST_SUITE_P(
    Formats, Encode,
    ::testing::Values(EncodeCase{"stereo_48000_128", 48000, 2, 0, 128, 48000, 1152},
                      EncodeCase{"stereo_48000_to_44100_192", 48000, 2, 44100, 192, 44100, 1152},
                      EncodeCase{"mono_48000_to_22050_64", 48000, 1, 22050, 64, 22050, 576}),
    [](const ::testing::TestParamInfo<EncodeCase> &i) { return std::string(i.param.name); });

TEST(Encode, AnMp3RateThatDoesNotExistIsRefusedWithTheRatesThatDo)
{
    Mp3Encoder encoder;
    std::string error;
    EXPECT_FALSE(encoder.Open(48000, 2, 23000, 128, &error));
    EXPECT_NE(std::string::npos, error.find("22050 24000")) << error;
}

TEST(FrameLength, LayerThreeHeadersOfEachVersion)
{
    struct {
        unsigned char header[4];
        size_t length;
    } cases[] = {
        {{0xFF, 0xFB, 0x90, 0x64}, 417},  // MPEG-1, 128 kbit/s, 44100 Hz
        {{0xFF, 0xFB, 0x92, 0x64}, 418},  // the same, padded
        {{0xFF, 0xFB, 0x94, 0x64}, 384},  // 48000 Hz
        {{0xFF, 0xF3, 0x80, 0xC4}, 208},  // MPEG-2, 64 kbit/s, 22050 Hz
        {{0xFF, 0xE3, 0x80, 0xC4}, 417},  // MPEG-2.5, 64 kbit/s, 11025 Hz
        {{0xFF, 0xFD, 0x90, 0x64}, 0},    // Layer II
        {{0xFF, 0xFB, 0xF0, 0x64}, 0},    // bad bit rate index
        {{0xFF, 0xFB, 0x9C, 0x64}, 0},    // reserved sample rate
        {{0xFF, 0xEB, 0x90, 0x64}, 0},    // reserved version
        {{0xFE, 0xFB, 0x90, 0x64}, 0},    // no sync
    };
    for (const auto &c : cases)
        EXPECT_EQ(c.length, Mp3FrameLength(c.header))
            << std::hex << int(c.header[0]) << " " << int(c.header[1]) << " " << int(c.header[2]);
}

TEST(FrameSamples, OfEachVersionAndLayer)
{
    struct {
        unsigned char header[4];
        int samples;
    } cases[] = {
        {{0xFF, 0xFB, 0x90, 0x64}, 1152},  // MPEG-1 Layer III
        {{0xFF, 0xFD, 0x90, 0x64}, 1152},  // MPEG-1 Layer II
        {{0xFF, 0xFF, 0x90, 0x64}, 384},   // MPEG-1 Layer I
        {{0xFF, 0xF3, 0x80, 0xC4}, 576},   // MPEG-2 Layer III
        {{0xFF, 0xF5, 0x80, 0xC4}, 1152},  // MPEG-2 Layer II
        {{0xFF, 0xF7, 0x80, 0xC4}, 384},   // MPEG-2 Layer I
        {{0xFF, 0xE3, 0x80, 0xC4}, 576},   // MPEG-2.5 Layer III
        {{0xFF, 0xEB, 0x90, 0x64}, 0},     // reserved version
        {{0xFF, 0xF9, 0x90, 0x64}, 0},     // reserved layer
        {{0xFE, 0xFB, 0x90, 0x64}, 0},     // no sync
    };
    for (const auto &c : cases)
        EXPECT_EQ(c.samples, Mp3FrameSamples(c.header))
            << std::hex << int(c.header[0]) << " " << int(c.header[1]);
}

TEST(FrameSplitter, FindsTheSameFramesHoweverTheBytesAreCut)
{
    Mp3Encoder encoder;
    std::string error;
    ASSERT_TRUE(encoder.Open(48000, 2, 0, 128, &error)) << error;
    std::vector<int16_t> pcm = Tone(48000, 2, 0.5);
    std::vector<Mp3Frame> frames;
    ASSERT_TRUE(encoder.Encode(pcm.data(), pcm.size() / 2, &frames, &error)) << error;
    ASSERT_TRUE(encoder.Flush(&frames, &error)) << error;
    // Bytes before the first frame (a listener joining mid-stream) are passed over.
    std::vector<unsigned char> stream = {0x12, 0xFF, 0x00, 0x34, 0x56};
    for (const Mp3Frame &f : frames)
        stream.insert(stream.end(), f.begin(), f.end());

    for (size_t piece : {size_t{1}, size_t{7}, size_t{1000}, stream.size()}) {
        Mp3FrameSplitter splitter;
        std::vector<Mp3Frame> found;
        for (size_t at = 0; at < stream.size(); at += piece)
            splitter.Push(stream.data() + at, std::min(piece, stream.size() - at), &found);
        EXPECT_EQ(frames, found) << "pieces of " << piece;
        EXPECT_EQ(5u, splitter.skipped()) << "pieces of " << piece;
    }
}

} // namespace
