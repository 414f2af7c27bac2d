// Live input through streamtx to streamrx, recorded from the player's sink:
// PCM from standard input comes out sample for sample, across a pause of
// the input too; MP3 encoded live, from a capture device or from standard
// input, comes out at its pitch, each step of the signal as long as it went in.
#include <gtest/gtest.h>

#include <cmath>
#include <csignal>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <utility>
#include <vector>

#include "harness.h"
#include "live_support.h"
#include "sink_environment.h"
#include "sound_sink.h"

KESTRA_REGISTER_NULL_SINK()

namespace {

using namespace srxtest;
using namespace txtest;

const int kRate = kestra::kSinkRate;

// Sender and player in a private network namespace (multicast), or the
// player connecting to the sender's port on the host's loopback (unicast).
struct Cast {
    bool multicast;
    std::vector<std::string> prefix;
    std::vector<std::string> txArgs;
    ClientConfig config;
};

// The players' sound device holds 400 ms (the sender's play information),
// enough to ride out a busy machine without an underrun of the device.
const std::vector<std::string> kDeviceBuffer = {"--buffer-time", "400000"};

bool SetUpCast(bool multicast, Netns *netns, const UnitRoot &root, Cast *cast)
{
    cast->multicast = multicast;
    cast->txArgs = kDeviceBuffer;
    if (!multicast) {
        cast->txArgs.insert(cast->txArgs.end(), {"-p", "0", "--port-file", root.Path("/tx.port")});
        return true;
    }
    if (!netns->Start(root.Path("/netns.log")))
        return false;
    cast->prefix = netns->Enter();
    cast->txArgs.insert(cast->txArgs.end(), {"-m", "239.7.7.9:5008"});
    cast->config.type = "multicast";
    cast->config.mcastIp = "239.7.7.9";
    cast->config.mcastPort = 5008;
    cast->config.servers = {{"127.0.0.1", UnusedPort()}};  // read at start-up, not used
    return true;
}

// The unicast player needs the port the sender picked.
bool PointAtSender(const UnitRoot &root, Cast *cast)
{
    if (cast->multicast)
        return true;
    for (int i = 0; i < 300; ++i) {
        int port = atoi(ReadFile(root.Path("/tx.port")).c_str());
        if (port > 0) {
            cast->config.servers = {{"127.0.0.1", port}};
            return true;
        }
        usleep(10000);
    }
    return false;
}

// Whether the sender logged an input underrun that lasted at least `ms`.
bool UnderrunOfAtLeast(const std::string &log, double ms)
{
    const std::string key = "input back after ";
    for (size_t at = log.find(key); at != std::string::npos; at = log.find(key, at + 1)) {
        if (atof(log.c_str() + at + key.size()) >= ms)
            return true;
    }
    return false;
}

struct PcmCase {
    const char *name;
    bool multicast;
    int pauseMs;  // the input stops this long in the middle
};

// A unit root and the cast of a case: loopback for unicast, a private
// network for multicast.
template <class Case>
class LiveCast : public ::testing::TestWithParam<Case> {
protected:
    void SetUp() override
    {
        if (this->GetParam().multicast)
            KESTRA_NEED_PRIVATE_NETWORK();
        ASSERT_TRUE(SetUpCast(this->GetParam().multicast, &netns, root, &cast)) << ReadFile(root.Path("/netns.log"));
    }

    UnitRoot root;
    Netns netns;
    Cast cast;
};

class StdinPcm : public LiveCast<PcmCase> {};

TEST_P(StdinPcm, ComesOutSampleForSample)
{
    const PcmCase &c = GetParam();
    ASSERT_TRUE(AddSink("pcm_out"));

    PipeSender tx;
    std::vector<std::string> args = {"--rate", std::to_string(kRate), "--channels", "2"};
    args.insert(args.end(), cast.txArgs.begin(), cast.txArgs.end());
    ASSERT_TRUE(tx.Start(cast.prefix, args, root.dir(), root.Path("/tx.log"))) << tx.tx().Log();
    ASSERT_TRUE(PointAtSender(root, &cast)) << tx.tx().Log();
    SinkRecorder recorder;
    ASSERT_TRUE(recorder.Start("pcm_out", root.Path("/played.raw")));
    Player player;
    ASSERT_TRUE(player.Start(cast.config, "pcm_out", cast.prefix));
    // The player is fed silence until the input begins.
    ASSERT_TRUE(player.rx().WaitForLog("Client - PCM handler init success..", 8000)) << player.rx().Log();
    usleep(2500000);

    std::vector<int16_t> first = KnownSignal(kRate, 1.5);
    std::vector<int16_t> second(first.rbegin(), first.rend());  // told apart from the first half
    std::vector<int16_t> signal = first;
    signal.insert(signal.end(), second.begin(), second.end());
    tx.Write(signal, 2, first.size() / 2, c.pauseMs);
    tx.WaitWritten();
    usleep(3000000);  // the player's buffer (1 s and the device's) plays out
    player.rx().Signal(SIGTERM);
    EXPECT_EQ(0, player.rx().Wait(5000)) << player.rx().Log();
    std::vector<int16_t> played = recorder.Stop();
    // The end of the input ends the stream and the sender.
    tx.Close();
    EXPECT_EQ(0, tx.tx().Wait(5000)) << tx.tx().Log();

    std::string log = player.rx().Log();
    std::string txLog = tx.tx().Log();
    EXPECT_EQ("", SanitizerReport(txLog)) << txLog;
    EXPECT_EQ("", SanitizerReport(log)) << log;
    if (c.pauseMs == 0) {
        std::string report;
        CompareFrom(played, 0, signal, &report);
        EXPECT_EQ("", report) << txLog << log;
    } else {
        // Silence went out while the input paused, so the player stayed:
        // a multicast player rejoins after 2 s without a datagram.
        std::string report;
        size_t after = CompareFrom(played, 0, first, &report);
        EXPECT_EQ("", report) << "first half: " << txLog;
        CompareFrom(played, after, second, &report);
        EXPECT_EQ("", report) << "second half: " << txLog;
        EXPECT_TRUE(UnderrunOfAtLeast(txLog, c.pauseMs / 2.0)) << txLog;
        EXPECT_EQ(std::string::npos, log.find("Client - Disconnected by server..")) << log;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Casts, StdinPcm,
    ::testing::Values(PcmCase{"unicast", false, 0}, PcmCase{"multicast_input_paused_4_s", true, 4000}),
    [](const ::testing::TestParamInfo<PcmCase> &i) { return std::string(i.param.name); });

// Sine steps (frequency, seconds; 0 Hz is silence) at half of full scale, s16 stereo.
std::vector<int16_t> Steps(const std::vector<std::pair<double, double>> &steps)
{
    std::vector<int16_t> samples;
    double phase = 0.0;
    for (const auto &step : steps) {
        for (long i = 0; i < static_cast<long>(step.second * kRate); ++i) {
            int16_t v = step.first > 0 ? static_cast<int16_t>(16384 * std::sin(phase)) : 0;
            phase += 2 * M_PI * step.first / kRate;
            samples.insert(samples.end(), {v, v});
        }
    }
    return samples;
}

struct StepsCase {
    const char *name;
    bool multicast;
    bool fromStdin;  // else a capture device: the monitor of a sink the steps are played into
    bool mp3;        // encoded live, else sent as PCM
    std::vector<std::string> txOptions;
};

class LiveSteps : public LiveCast<StepsCase> {};

TEST_P(LiveSteps, StepsComeOutAtTheirPitchAndLength)
{
    const StepsCase &c = GetParam();
    std::string in = std::string("mp3_in_") + c.name;
    std::string out = std::string("mp3_out_") + c.name;
    ASSERT_TRUE(AddSink(in));
    ASSERT_TRUE(AddSink(out));

    // The sender captures what is played into one sink, or reads its
    // standard input; the player plays into another sink.
    std::vector<std::string> args;
    if (c.mp3)
        args.push_back("--encode");
    args.insert(args.end(), c.txOptions.begin(), c.txOptions.end());
    args.insert(args.end(), cast.txArgs.begin(), cast.txArgs.end());
    Child capturing;
    PipeSender piped;
    Child &tx = c.fromStdin ? piped.tx() : capturing;
    if (c.fromStdin) {
        args.insert(args.end(), {"--rate", std::to_string(kRate), "--channels", "2"});
        ASSERT_TRUE(piped.Start(cast.prefix, args, root.dir(), root.Path("/tx.log"))) << tx.Log();
    } else {
        std::vector<std::string> argv = cast.prefix;
        argv.insert(argv.end(), {BinDir() + "/streamtx", "--capture", "pulse:" + in + ".monitor"});
        argv.insert(argv.end(), args.begin(), args.end());
        ASSERT_TRUE(capturing.Start(argv, {}, root.Path("/tx.log")));
        ASSERT_TRUE(capturing.WaitForLog("capturing from", 8000)) << capturing.Log();
    }
    ASSERT_TRUE(PointAtSender(root, &cast)) << tx.Log();
    SinkRecorder recorder;
    ASSERT_TRUE(recorder.Start(out, root.Path("/played.raw")));
    Player player;
    cast.config.bufRate = 1;  // enough in hand to ride out a busy machine
    ASSERT_TRUE(player.Start(cast.config, out, cast.prefix));
    ASSERT_TRUE(player.rx().WaitForLog("Client - PCM handler init success..", 8000)) << player.rx().Log();

    // Half a second of silence first: a new stream of the sound server may
    // stumble in its first tens of milliseconds, and that is not what is tested.
    std::vector<int16_t> steps = Steps({{0, 0.5}, {440, 1.5}, {660, 1.0}, {440, 1.5}});
    if (c.fromStdin) {
        piped.Write(steps, 2, 0, 0);
        piped.WaitWritten();
    } else {
        WriteFile(root.Path("/steps.raw"),
                  std::string(reinterpret_cast<const char *>(steps.data()), steps.size() * sizeof(int16_t)));
        Child source;
        ASSERT_TRUE(source.Start({"/usr/bin/pacat", "-d", in, "--raw", "--format=s16le", "--rate=48000",
                                  "--channels=2", root.Path("/steps.raw")},
                                 {}, root.Path("/pacat.log")));
        EXPECT_EQ(0, source.Wait(15000)) << source.Log();
    }
    // The player's buffer (2 s and the device's) plays out, and what the
    // sender read ahead of a pipe (a second).
    usleep(c.fromStdin ? 4500000 : 3500000);
    player.rx().Signal(SIGTERM);
    EXPECT_EQ(0, player.rx().Wait(5000)) << player.rx().Log();
    std::vector<int16_t> left = LeftOf(recorder.Stop());
    if (c.fromStdin)
        piped.Close();  // the end of the input ends the sender
    else
        tx.Signal(SIGTERM);
    tx.Wait(5000);

    std::string log = player.rx().Log();
    EXPECT_EQ("", SanitizerReport(tx.Log())) << tx.Log();
    EXPECT_EQ("", SanitizerReport(log)) << log;
    EXPECT_NE(std::string::npos, log.find(c.mp3 ? "ENCODE_MODE       = MP3" : "ENCODE_MODE       = PCM")) << log;
    kestra::ToneRuns low = kestra::RunsNear(left, kRate, 440.0);
    kestra::ToneRuns high = kestra::RunsNear(left, kRate, 660.0);
    EXPECT_NEAR(440.0, kestra::MeasureTone(low.longest, kRate, 1000).frequency, 3.0) << tx.Log();
    EXPECT_NEAR(660.0, kestra::MeasureTone(high.longest, kRate, 1000).frequency, 3.0) << tx.Log();
    EXPECT_NEAR(1.0, high.seconds, 0.08) << "the one-second step must last one second\n" << tx.Log() << log;
    EXPECT_NEAR(3.0, low.seconds, 0.16) << tx.Log();
    EXPECT_LT(kestra::LongestSilence(left, kRate, 200), 0.01) << tx.Log() << log;
}

std::vector<StepsCase> StepsCases()
{
    const std::vector<std::string> mono22 = {"--channels", "1", "--mp3-rate", "22050", "--bitrate", "64"};
#ifndef STREAMTX_TEST_EMULATED_CORE
    const std::vector<std::string> stereo32 = {"--mp3-rate", "32000", "--bitrate", "96"};
    std::vector<StepsCase> cases = {{"mp3_capture_unicast_stereo_48000_128", false, false, true, {}},
                                    {"mp3_capture_multicast_mono_22050_64", true, false, true, mono22},
                                    {"mp3_stdin_unicast_stereo_32000_96", false, true, true, stereo32},
                                    {"mp3_stdin_multicast_stereo_32000_96", true, true, true, stereo32}};
#else
    // An emulated ARM9 encodes and decodes MP3 in software floating point:
    // stereo at 32 kHz and more does not keep up in real time there, so every
    // MP3 path is played at the lighter rates it does keep up with.
    const std::vector<std::string> stereo22 = {"--mp3-rate", "22050", "--bitrate", "64"};
    std::vector<StepsCase> cases = {{"mp3_capture_unicast_mono_22050_64", false, false, true, mono22},
                                    {"mp3_capture_multicast_mono_22050_64", true, false, true, mono22},
                                    {"mp3_stdin_unicast_stereo_22050_64", false, true, true, stereo22},
                                    {"mp3_stdin_multicast_stereo_22050_64", true, true, true, stereo22}};
#endif
    cases.push_back({"pcm_capture_unicast_stereo_48000", false, false, false, {}});
    cases.push_back({"pcm_capture_multicast_stereo_48000", true, false, false, {}});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(
    Casts, LiveSteps, ::testing::ValuesIn(StepsCases()),
    [](const ::testing::TestParamInfo<StepsCase> &i) { return std::string(i.param.name); });

} // namespace
