// streamrx playing what streamtx serves: sound on the null sink, buffering,
// faults of the server, failover, multicast and the orderly shutdown.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "harness.h"
#include "sink_environment.h"
#include "sound_sink.h"

KESTRA_REGISTER_NULL_SINK()

namespace {

using namespace srxtest;

const int kToneHz = 1000;
const double kToneAmplitude = 0.5;  // of full scale: peak 16384

class Stream : public ::testing::Test {
protected:
    void SetUp() override
    {
        wav = root.Path("/tone.wav");
        ASSERT_TRUE(MakeSineWav(wav, kinkRate(), 6, kToneHz, kToneAmplitude));
    }
    static int kinkRate() { return kestra::kSinkRate; }

    // Starts streamrx against the servers; config tweaks through `config`.
    void StartRx(ClientConfig config, const std::vector<int> &ports)
    {
        for (int p : ports)
            config.servers.push_back({"127.0.0.1", p});
        root.WriteAudioXml(config);
        ASSERT_TRUE(rx.Start({BinDir() + "/streamrx"}, StreamrxEnv(root, status.port()), root.Path("/rx.log")));
    }
    void Record()
    {
        std::string error;
        ASSERT_TRUE(kestra::Sink().sink.StartRecording(root.Path("/rec.raw"), &error)) << error;
    }
    std::vector<int16_t> StopRecording()
    {
        kestra::Sink().sink.StopRecording();
        return kestra::LoadLeftChannel(root.Path("/rec.raw"));
    }

    UnitRoot root;
    StatusReceiver status;
    Child rx;
    std::string wav;
};

struct ToneCase {
    int volume;
    double peak;
};

class Tone : public Stream, public ::testing::WithParamInterface<ToneCase> {};

TEST_P(Tone, SineIsPlayedAtItsPitchAndScaledByTheVolume)
{
    StreamTx tx;
    ASSERT_TRUE(tx.Start(wav, {"--burst-ms", "1000", "--clients", "1"}, root.dir(), "tx"));
    ClientConfig config;
    config.volume = GetParam().volume;
    Record();
    StartRx(config, {tx.port()});
    ASSERT_TRUE(rx.WaitForLog("Client - PCM handler init success..", 5000));
    EXPECT_EQ("48000 Hz", ReadFile(root.Path("/tmp/sampleRate")));
    EXPECT_EQ(0, rx.Wait(15000));  // the end of the file ends the only server
    kestra::ToneStats tone = kestra::MeasureTone(StopRecording(), kestra::kSinkRate, 500);
    EXPECT_GT(tone.seconds, 3.0);
    EXPECT_NEAR(kToneHz, tone.frequency, kToneHz * 0.01);
    EXPECT_NEAR(GetParam().peak, tone.peak, GetParam().peak * 0.05);
}

INSTANTIATE_TEST_SUITE_P(Volume, Tone, ::testing::Values(ToneCase{100, 16384}, ToneCase{50, 8192}));

TEST_F(Stream, EmptyStackPlaysSilenceUntilTheBufferRefills)
{
    // Chunk 120 is held back 2.5 s: the 1 s buffer runs dry after 1 s, and
    // play resumes only once more than 1 s is buffered again.
    StreamTx tx;
    ASSERT_TRUE(tx.Start(wav, {"--burst-ms", "1000", "--stall-after", "120", "--stall-ms", "2500", "--clients", "1"},
                         root.dir(), "tx"));
    Record();
    StartRx(ClientConfig{}, {tx.port()});
    EXPECT_EQ(0, rx.Wait(20000));
    std::vector<int16_t> played = StopRecording();
    double silence = kestra::LongestSilence(played, kestra::kSinkRate, 500);
    EXPECT_NEAR(2.5, silence, 0.3) << rx.Log();  // resuming as soon as one slot arrives would give 1.5 s
    EXPECT_NEAR(kToneHz, kestra::MeasureTone(played, kestra::kSinkRate, 500).frequency, 60);
}

TEST_F(Stream, SigtermDuringPlaybackShutsDownInOrder)
{
    StreamTx tx;
    ASSERT_TRUE(tx.Start(wav, {"--burst-ms", "1000"}, root.dir(), "tx"));
    StartRx(ClientConfig{}, {tx.port()});
    ASSERT_TRUE(rx.WaitForLog("Client - Resized thread stack size", 5000));
    for (int i = 0; i < 100 && status.Codes().empty(); ++i)
        usleep(50000);
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    rx.Signal(SIGTERM);
    EXPECT_EQ(0, rx.Wait(5000));
    EXPECT_EQ((std::vector<int>{1, 0}), status.Codes(2));
    std::string log = rx.Log();
    size_t disconnect = log.find("COMM: Disconnected from server : [127.0.0.1]");
    size_t termed = log.find("Process termed..");
    ASSERT_NE(std::string::npos, disconnect) << log;
    ASSERT_NE(std::string::npos, termed) << log;
    EXPECT_LT(disconnect, termed);
    EXPECT_NE(std::string::npos, log.find("playbackHandle close..", 0));
    tx.child().Signal(SIGTERM);
}

TEST_F(Stream, ResetMarkerEndsTheRunBeforePlaying)
{
    StreamTx tx;
    ASSERT_TRUE(tx.Start(wav, {"--burst-ms", "1000"}, root.dir(), "tx"));
    WriteFile(root.Path("/tmp/resetStreamrx"), "");
    StartRx(ClientConfig{}, {tx.port()});
    EXPECT_EQ(0, rx.Wait(5000));
    EXPECT_EQ((std::vector<int>{1, 0}), status.Codes(2));
    EXPECT_NE(0, access(root.Path("/tmp/resetStreamrx").c_str(), F_OK));
    EXPECT_EQ(std::string::npos, rx.Log().find("read from audio interface"));
    tx.child().Signal(SIGTERM);
}

struct CrcCase {
    const char *name;
    std::vector<std::string> badRanges;  // FIRST:COUNT of chunks sent with a wrong CRC
    bool reconnects;
};

class CrcLimit : public Stream, public ::testing::WithParamInterface<CrcCase> {};

TEST_P(CrcLimit, TwentyBadBodiesInARowAreDroppedTheTwentyFirstReconnects)
{
    // One more bad body well after the runs: its "[0]" line comes after
    // anything the runs could have caused on this connection.
    std::vector<std::string> args = {"--burst-ms", "1000", "--bad-crc", "70:1"};
    for (const auto &range : GetParam().badRanges) {
        args.push_back("--bad-crc");
        args.push_back(range);
    }
    StreamTx tx;
    ASSERT_TRUE(tx.Start(wav, args, root.dir(), "tx"));
    StartRx(ClientConfig{}, {tx.port()});
    ASSERT_TRUE(rx.WaitForLog("Client - [19] PCM body data CRC error found..", 5000)) << rx.Log();
    if (GetParam().reconnects) {
        ASSERT_TRUE(rx.WaitForLog("Client - Disconnected by server..", 5000)) << rx.Log();
    } else {
        int runs = static_cast<int>(GetParam().badRanges.size());
        ASSERT_TRUE(rx.WaitForLog("Client - [0] PCM body data CRC error found..", 5000, runs + 1)) << rx.Log();
    }
    std::string log = rx.Log();
    EXPECT_EQ(GetParam().reconnects, log.find("Client - Disconnected by server..") != std::string::npos) << log;
    EXPECT_EQ(GetParam().reconnects, log.find("Client - [20] PCM body data CRC error found..") != std::string::npos);
    rx.Signal(SIGTERM);
    EXPECT_EQ(0, rx.Wait(5000));
    tx.child().Signal(SIGTERM);
}

INSTANTIATE_TEST_SUITE_P(
    Table, CrcLimit,
    ::testing::Values(CrcCase{"twenty", {"5:20"}, false}, CrcCase{"twenty_one", {"5:21"}, true},
                      // one good body between two runs of 20 restarts the count
                      CrcCase{"good_body_between", {"5:20", "26:20"}, false}),
    [](const ::testing::TestParamInfo<CrcCase> &info) { return std::string(info.param.name); });

class HeaderLength : public Stream, public ::testing::WithParamInterface<int> {};

TEST_P(HeaderLength, WrongHeaderLengthReconnects)
{
    StreamTx tx;
    ASSERT_TRUE(tx.Start(wav, {"--header-size", std::to_string(GetParam())}, root.dir(), "tx"));
    StartRx(ClientConfig{}, {tx.port()});
    std::string expected = "Client - Recv head information invalid length : [" + std::to_string(GetParam()) + "/64]";
    EXPECT_TRUE(rx.WaitForLog(expected, 5000)) << rx.Log();
    // The reconnection itself: a second connection at the server, and the
    // line that only a reconnection writes once the new play information
    // is in.
    EXPECT_TRUE(tx.child().WaitForLog("client connected", 5000, 2)) << tx.child().Log();
    EXPECT_TRUE(rx.WaitForLog("Client - SetPcmHandle called..", 5000)) << rx.Log();
    rx.Signal(SIGTERM);
    EXPECT_EQ(0, rx.Wait(5000));
    tx.child().Signal(SIGTERM);
}

INSTANTIATE_TEST_SUITE_P(Table, HeaderLength, ::testing::Values(63, 65));

TEST_F(Stream, RefusingServerIsSkippedAndALostServerHandsOverToTheNext)
{
    int refusing = UnusedPort();
    StreamTx second;
    StreamTx third;
    ASSERT_TRUE(second.Start(wav, {"--burst-ms", "1000", "--drop-after", "80", "--clients", "1"}, root.dir(), "second"));
    ASSERT_TRUE(third.Start(wav, {"--burst-ms", "1000"}, root.dir(), "third"));
    Record();
    StartRx(ClientConfig{}, {refusing, second.port(), third.port()});
    ASSERT_TRUE(third.child().WaitForLog("client connected", 8000)) << rx.Log();
    std::this_thread::sleep_for(std::chrono::milliseconds(3000));
    rx.Signal(SIGTERM);
    EXPECT_EQ(0, rx.Wait(5000));
    std::string log = rx.Log();
    std::string refused = "Server info[127.0.0.1/" + std::to_string(refusing) + "] connect failed : [111]";
    // The reconnection after the second server starts with the third, not
    // with the refusing first one.
    EXPECT_EQ(1, CountOf(log, refused)) << log;
    EXPECT_EQ(2, CountOf(log, "COMM: Connected to server : [127.0.0.1]")) << log;
    EXPECT_EQ(1, CountOf(second.child().Log(), "client connected"));
    // The second server delivered 1.7 s of audio; playing well beyond that,
    // with at most the short pause of reopening the device, means the third
    // server's audio followed.
    std::vector<int16_t> played = StopRecording();
    EXPECT_GT(kestra::MeasureTone(played, kestra::kSinkRate, 500).seconds, 2.5) << log;
    EXPECT_LT(kestra::LongestSilence(played, kestra::kSinkRate, 500), 0.5) << log;
    third.child().Signal(SIGTERM);
}

TEST_F(Stream, ChangedChunkSizeOnReconnectionEndsInOrder)
{
    // The stack slots keep the first stream's size; a server announcing
    // another size is refused rather than overrunning them.
    StreamTx first;
    StreamTx second;
    ASSERT_TRUE(first.Start(wav, {"--burst-ms", "1000", "--drop-after", "60", "--clients", "1"}, root.dir(), "first"));
    ASSERT_TRUE(second.Start(wav, {"--chunk", "2048"}, root.dir(), "second"));
    StartRx(ClientConfig{}, {first.port(), second.port()});
    EXPECT_EQ(0, rx.Wait(10000));
    std::string log = rx.Log();
    EXPECT_NE(std::string::npos, log.find("Client - play information chunk size changed : [2048/4096]")) << log;
    EXPECT_NE(std::string::npos, log.find("Process termed..")) << log;
    EXPECT_EQ((std::vector<int>{1, 0}), status.Codes(2));
    second.child().Signal(SIGTERM);
}

TEST_F(Stream, DeviceThatCannotOpenRunsTheRebootCommandAndEnds)
{
    StreamTx tx;
    ASSERT_TRUE(tx.Start(wav, {"--burst-ms", "1000"}, root.dir(), "tx"));
    ClientConfig config;
    config.servers.push_back({"127.0.0.1", tx.port()});
    root.WriteAudioXml(config);
    // "default" still names the sound server, which is not there.
    auto env = StreamrxEnv(root, status.port());
    env["PULSE_SERVER"] = "unix:" + root.Path("/no-sound-server");
    env["STREAMRX_REBOOT_CMD"] = "touch '" + root.Path("/rebooted") + "'";
    ASSERT_TRUE(rx.Start({BinDir() + "/streamrx"}, env, root.Path("/rx.log")));
    EXPECT_EQ(0, rx.Wait(10000));
    std::string log = rx.Log();
    EXPECT_NE(std::string::npos, log.find("ALSA - Cannot open audio device default (")) << log;
    EXPECT_NE(std::string::npos, log.find("ALSA - device reboot..")) << log;
    EXPECT_EQ(0, access(root.Path("/rebooted").c_str(), F_OK));
    EXPECT_EQ(std::vector<int>{0}, status.Codes(1));
    tx.child().Signal(SIGTERM);
}

TEST_F(Stream, MulticastOnLoopbackPlaysAndSurvivesAPause)
{
    KESTRA_NEED_PRIVATE_NETWORK();
    ClientConfig config;
    config.type = "multicast";
    config.protocol = "tcp";
    config.mcastIp = "239.7.7.7";
    config.mcastPort = 5004;
    root.WriteAudioXml(config);
    // Sender and player share a namespace whose only interface is loopback.
    std::string script =
        "ip link set lo up && ip link set lo multicast on && ip route add 224.0.0.0/4 dev lo && "
        "(\"$0\" -w \"$1\" -m 239.7.7.7:5004 --burst-ms 500 --stall-after 150 --stall-ms 2500 2>\"$2\" &) && "
        "exec \"$3\"";
    Record();
    std::vector<std::string> argv = PrivateNetworkCommand();
    argv.insert(argv.end(), {"/bin/sh", "-c", script, BinDir() + "/streamtx", wav, root.Path("/tx.log"),
                             BinDir() + "/streamrx"});
    ASSERT_TRUE(rx.Start(argv, StreamrxEnv(root, status.port()), root.Path("/rx.log")));
    ASSERT_TRUE(rx.WaitForLog("CAST_MODE         = MULTI-CAST (UDP)", 8000)) << rx.Log();
    // The pause makes the player rejoin; it goes on receiving afterwards.
    ASSERT_TRUE(rx.WaitForLog("Client - Play information receive from multicast channel...", 12000, 2)) << rx.Log() << ReadFile(root.Path("/tx.log"));
    ASSERT_TRUE(rx.WaitForLog("CAST_MODE         = MULTI-CAST (UDP)", 5000, 2)) << rx.Log();
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    rx.Signal(SIGTERM);
    EXPECT_EQ(0, rx.Wait(5000));
    // Still playing when the signal came: the shutdown is the signal's.
    std::string log = rx.Log();
    size_t signalled = log.find("Client - signal [15] received..");
    ASSERT_NE(std::string::npos, signalled) << log;
    EXPECT_EQ(std::string::npos, log.rfind("Process termed..", signalled)) << log;
    kestra::ToneStats tone = kestra::MeasureTone(StopRecording(), kestra::kSinkRate, 500);
    EXPECT_NEAR(kToneHz, tone.frequency, 60);
    EXPECT_GT(tone.seconds, 3.0);
}

} // namespace
