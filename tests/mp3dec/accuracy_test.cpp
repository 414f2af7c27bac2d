// Accuracy of the unit's decoder against a floating-point decode of the same
// frames (mpg123 with float output), over signals made with sox, espeak-ng
// and lame: rms error at most 0.5 LSB and no sample more than 2 LSB off.
#include "mp3d_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

using namespace mp3dtest;

struct AccuracyCase {
    const char *name;
    const char *source;  // sox synth effects, or "speech"
    int rate;
    int channels;
    int kbps;
    const char *mode;    // lame -m: j joint, s stereo, m mono
    int lostFrame;       // frame left out of the stream (0: none)
    int joinAt;          // frames cut off the start, as a unit joining late (0: none)
};

const AccuracyCase kCases[] = {
    {"sweep_44100_stereo_128_joint", "sine 20:10000 vol 0.1", 44100, 2, 128, "j", 0, 0},
    {"sweep_48000_stereo_320", "sine 20:20000 vol 0.1", 48000, 2, 320, "s", 0, 0},
    {"tone_48000_stereo_320_loud", "sine 1000 vol 0.9", 48000, 2, 320, "j", 0, 0},
    {"noise_32000_stereo_96", "pinknoise vol 0.3", 32000, 2, 96, "s", 0, 0},
    {"clicks_44100_stereo_160", "square 4 vol 0.5", 44100, 2, 160, "j", 0, 0},
    {"speech_22050_mono_64", "speech", 22050, 1, 64, "m", 0, 0},
    {"noise_24000_stereo_48", "whitenoise vol 0.2", 24000, 2, 48, "j", 0, 0},
    {"tone_16000_mono_24", "sine 440 vol 0.5", 16000, 1, 24, "m", 0, 0},
    {"sweep_8000_mono_8", "sine 20:3500 vol 0.1", 8000, 1, 8, "m", 0, 0},
    {"sweep_44100_stereo_128_lost_frame", "sine 20:10000 vol 0.1", 44100, 2, 128, "j", 40, 0},
    {"sweep_44100_stereo_128_joined_late", "sine 20:10000 vol 0.1", 44100, 2, 128, "j", 0, 40},
};

// Makes the case's signal as a WAV file and encodes it; "" on failure.
std::string MakeMp3(const AccuracyCase &c)
{
    std::string base = TempDir() + "/" + c.name;
    std::string rc = " -r " + std::to_string(c.rate) + " -c " + std::to_string(c.channels) + " -b 16 ";
    std::string make;
    if (std::string(c.source) == "speech")
        make = "espeak-ng -w " + base + ".speech.wav 'The quick brown fox jumps over the lazy dog; "
               "announcements at gate seven.' && sox -q " + base + ".speech.wav" + rc + base + ".wav";
    else
        make = "sox -q -n" + rc + base + ".wav synth 3 " + c.source;
    std::string encode = "lame --quiet --cbr -b " + std::to_string(c.kbps) + " -m " + c.mode + " " + base +
                         ".wav " + base + ".mp3";
    if (system((make + " && " + encode).c_str()) != 0)
        return "";
    return base + ".mp3";
}

// The stream with `count` frames from frame `first` (counted from 0, the
// tag frame included) cut out.
Bytes WithoutFrames(const Bytes &file, int first, int count)
{
    Decoder dec;
    Bytes pcm;
    std::vector<Call> calls = DecodeFile(dec, file, &pcm);
    if (first + count >= static_cast<int>(calls.size()))
        return {};
    size_t start = 0;
    size_t end = 0;
    for (int i = 0; i < first + count; ++i)
        (i < first ? start : end) += calls[i].consumed;
    Bytes cut(file.begin(), file.begin() + start);
    cut.insert(cut.end(), file.begin() + start + end, file.end());
    return cut;
}

struct Error {
    double rms = 0;
    double worst = 0;
    size_t worstAt = 0;
    size_t compared = 0;
};

// Our 16-bit samples against the reference's floats (full scale 1.0),
// leaving out [skipFrom, skipTo) and the samples the reference clips.
Error Compare(const Bytes &ours, const std::vector<float> &reference, size_t skipFrom, size_t skipTo)
{
    Error e;
    double sum = 0;
    for (size_t i = 0; i < reference.size() && 2 * i + 1 < ours.size(); ++i) {
        if (i >= skipFrom && i < skipTo)
            continue;
        double ref = reference[i] * 32768.0;
        if (std::fabs(ref) >= 32767.0)
            continue;
        double got = static_cast<int16_t>(ours[2 * i] | ours[2 * i + 1] << 8);
        double d = std::fabs(got - ref);
        sum += d * d;
        if (d > e.worst) {
            e.worst = d;
            e.worstAt = i;
        }
        ++e.compared;
    }
    e.rms = e.compared ? std::sqrt(sum / static_cast<double>(e.compared)) : 0;
    return e;
}

class Accuracy : public ::testing::TestWithParam<AccuracyCase> {};

TEST_P(Accuracy, WithinHalfAnLsbRmsAndTwoAtWorst)
{
    const AccuracyCase &c = GetParam();
    std::string mp3 = MakeMp3(c);
    ASSERT_FALSE(mp3.empty()) << "sox, espeak-ng or lame could not make " << c.name;
    Bytes file = ReadAll(mp3);
    if (c.lostFrame > 0 || c.joinAt > 0) {
        file = c.lostFrame > 0 ? WithoutFrames(file, c.lostFrame, 1) : WithoutFrames(file, 0, c.joinAt);
        ASSERT_FALSE(file.empty());
        mp3 += ".cut.mp3";
        FILE *f = fopen(mp3.c_str(), "wb");
        ASSERT_NE(nullptr, f);
        ASSERT_EQ(file.size(), fwrite(file.data(), 1, file.size(), f));
        fclose(f);
    }

    Decoder dec;
    ASSERT_EQ(0, dec.init());
    Bytes ours;
    std::vector<Call> calls = DecodeFile(dec, file, &ours);
    ASSERT_GT(calls.size(), 20u);

    Bytes raw = CommandOutput("mpg123 -q --no-gapless -e f32 -s " + mp3);
    ASSERT_FALSE(raw.empty()) << "mpg123 gave no float decode of " << mp3;
    std::vector<float> reference(raw.size() / sizeof(float));
    memcpy(reference.data(), raw.data(), reference.size() * sizeof(float));
    ASSERT_EQ(reference.size() * 2, ours.size()) << "the two decodes are not the same frames";

    // After a loss or a join the next frames refer to a missing reservoir
    // and overlap: each decoder conceals them its own way. Three frames on,
    // both must be exact again.
    size_t skipFrom = 0;
    size_t skipTo = 0;
    if (c.lostFrame > 0 || c.joinAt > 0) {
        size_t frameSamples = static_cast<size_t>(calls.back().info.samples) * c.channels;
        skipFrom = c.lostFrame > 0 ? static_cast<size_t>(c.lostFrame - 1) * frameSamples : 0;  // the tag frame gives no PCM
        skipTo = skipFrom + 3 * frameSamples;
    }
    Error e = Compare(ours, reference, skipFrom, skipTo);
    ASSERT_GT(e.compared, reference.size() / 2) << "too few samples compared";
    RecordProperty("rms_lsb", std::to_string(e.rms));
    RecordProperty("worst_lsb", std::to_string(e.worst));
    printf("%s: rms %.3f LSB, worst %.2f LSB at sample %zu, %zu samples\n", c.name, e.rms, e.worst, e.worstAt,
           e.compared);
    EXPECT_LE(e.rms, 0.5);
    EXPECT_LE(e.worst, 2.0) << "at sample " << e.worstAt;
}

INSTANTIATE_TEST_SUITE_P(Signals, Accuracy, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<AccuracyCase> &i) { return std::string(i.param.name); });

}  // namespace
