// streamrx playing MP3 served by streamtx, recorded from the null sink: the
// pitch is right and a one-second step of the file lasts one second, so no
// part of any decoded frame is dropped or played twice.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "harness.h"
#include "sound_sink.h"

namespace {

using namespace srxtest;

// What was played, without the stretches of digital silence (1 ms or more
// of zero samples) that a starved sound server or an empty stack put in:
// the tone durations are then counted in samples of sound, whatever the
// machine's load did to their timing.
std::vector<int16_t> WithoutGaps(const std::vector<int16_t> &samples)
{
    const size_t kMinGap = kestra::kSinkRate / 1000;
    std::vector<int16_t> sound;
    size_t run = 0;
    for (size_t i = 0; i <= samples.size(); ++i) {
        if (i < samples.size() && samples[i] == 0) {
            ++run;
            continue;
        }
        if (run > 0 && run < kMinGap)
            sound.insert(sound.end(), samples.begin() + (i - run), samples.begin() + i);
        run = 0;
        if (i < samples.size())
            sound.push_back(samples[i]);
    }
    return sound;
}

// STREAMRX_REAL_TIME_CHECK=0 (sanitized builds, the board's under emulation): the player is not the one
// whose keeping up in real time is claimed.
bool RealTimeChecked()
{
    const char *value = getenv("STREAMRX_REAL_TIME_CHECK");
    return value == nullptr || std::string(value) != "0";
}

std::string MakeSteps(const std::string &dir, int rate, int channels)
{
    std::string out = dir + "/steps.mp3";
    const char *src = getenv("KESTRA_SOURCE_DIR");
    std::string cmd = std::string(src ? src : ".") + "/tests/streamrx_mp3/make_steps_mp3.sh " + out + " " +
                      std::to_string(rate) + " " + std::to_string(channels) + " 128 440:2 660:1 440:3";
    return system(cmd.c_str()) == 0 ? out : "";
}

struct PlayCase {
    const char *name;
    const char *type;          // "unicast" or "multicast"
    int rate;
    int channels;
    std::vector<std::string> txOptions;
};

class Mp3Play : public ::testing::TestWithParam<PlayCase> {};

TEST_P(Mp3Play, ToneAndStepsComeOutWhole)
{
    const PlayCase &c = GetParam();
    kestra::NullSink sink;
    std::string error;
    ASSERT_TRUE(sink.Start(&error)) << error;
    UnitRoot root;
    std::string mp3 = MakeSteps(root.dir(), c.rate, c.channels);
    ASSERT_FALSE(mp3.empty());
    StatusReceiver status;

    ClientConfig config;
    config.type = c.type;
    // Enough in hand to ride out a window refill on a busy machine.
    config.bufRate = 1;
    StreamTx tx;
    Child rx;
    std::string recording = root.dir() + "/played.raw";
    std::vector<std::string> txOptions = c.txOptions;
    if (std::string(c.type) == "multicast") {
        KESTRA_NEED_PRIVATE_NETWORK();
        config.servers = {{"127.0.0.1", UnusedPort()}};  // read at start-up, not used
        config.mcastIp = "239.7.7.8";
        config.mcastPort = 5006;
        root.WriteAudioXml(config);
        // Sender and player share a namespace whose only interface is loopback.
        std::string script =
            "ip link set lo up && ip link set lo multicast on && ip route add 224.0.0.0/4 dev lo && "
            "(\"$0\" --mp3 \"$1\" -m 239.7.7.8:5006 2>\"$2\" &) && exec \"$3\" -f \"$4\"";
        ASSERT_TRUE(sink.StartRecording(recording, &error)) << error;
        std::vector<std::string> argv = PrivateNetworkCommand();
        argv.insert(argv.end(), {"/bin/sh", "-c", script, BinDir() + "/streamtx", mp3, root.Path("/tx.log"),
                                 BinDir() + "/streamrx", root.Path("/opt/kestra/conf/audio.xml")});
        ASSERT_TRUE(rx.Start(argv, StreamrxEnv(root, status.port()), root.dir() + "/streamrx.log"));
    } else {
        txOptions.insert(txOptions.end(), {"--clients", "1"});
        ASSERT_TRUE(tx.StartMp3(mp3, txOptions, root.dir(), "tx"));
        config.servers = {{"127.0.0.1", tx.port()}};
        root.WriteAudioXml(config);
        ASSERT_TRUE(sink.StartRecording(recording, &error)) << error;
        ASSERT_TRUE(rx.Start({BinDir() + "/streamrx", "-f", root.Path("/opt/kestra/conf/audio.xml")},
                             StreamrxEnv(root, status.port()), root.dir() + "/streamrx.log"));
    }
    // The stream ends after six seconds; the player then gives up on the
    // server (or the group) and shuts down in order.
    int exit = rx.Wait(25000);
    sink.StopRecording();
    EXPECT_EQ(exit, 0) << rx.Log();

    std::vector<int16_t> left = kestra::LoadLeftChannel(recording);
    std::vector<int16_t> sound = WithoutGaps(left);
    kestra::ToneRuns low = kestra::RunsNear(sound, kestra::kSinkRate, 440.0);
    kestra::ToneRuns high = kestra::RunsNear(sound, kestra::kSinkRate, 660.0);
    EXPECT_NEAR(kestra::MeasureTone(low.longest, kestra::kSinkRate, 1000).frequency, 440.0, 3.0);
    EXPECT_NEAR(kestra::MeasureTone(high.longest, kestra::kSinkRate, 1000).frequency, 660.0, 3.0);
    EXPECT_NEAR(high.seconds, 1.0, 0.08) << "the one-second step must last one second";
    EXPECT_GT(low.seconds, 3.0);
    double gap = kestra::LongestSilence(left, kestra::kSinkRate, 200);
    printf("longest gap in what was played: %.3f s\n", gap);
    if (RealTimeChecked()) {
        EXPECT_LT(gap, 0.01) << "the player fell behind a stream paced in real time";
    }
    EXPECT_NE(rx.Log().find("ENCODE_MODE       = MP3"), std::string::npos);
    // A stream paced in real time keeps the decode window above its low-water mark.
    EXPECT_EQ(rx.Log().find("Incorrect routine"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    Streams, Mp3Play,
    ::testing::Values(PlayCase{"unicast_44100_stereo", "unicast", 44100, 2, {}},
                      PlayCase{"unicast_22050_mono_three_frames_a_chunk", "unicast", 22050, 1,
                               {"--frames-per-chunk", "3"}},
                      PlayCase{"unicast_server_announces_one_frame_slots", "unicast", 44100, 2,
                               {"--slot-size", "4608"}},
                      PlayCase{"multicast_44100_stereo", "multicast", 44100, 2, {}}),
    [](const ::testing::TestParamInfo<PlayCase> &i) { return std::string(i.param.name); });

}  // namespace
