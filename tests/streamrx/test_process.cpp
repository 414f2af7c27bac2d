// The streamrx program against fake servers written here: options, the
// handshake bytes, play information, heartbeats, status and shutdown.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <string>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

#include "harness.h"
#include "pcm_playfunc.h"
#include "sink_environment.h"

KESTRA_REGISTER_NULL_SINK()

namespace {

using namespace srxtest;

std::string Streamrx()
{
    return BinDir() + "/streamrx";
}

struct OptionCase {
    const char *name;
    std::vector<std::string> args;  // "CONFIG" stands for the unit's audio.xml
    int status;
    const char *present;
    const char *absent;
};

class Options : public ::testing::TestWithParam<OptionCase> {};

TEST_P(Options, StartOrRefuse)
{
    const OptionCase &c = GetParam();
    UnitRoot root;
    ClientConfig config;
    config.logLevel = "verbose";
    config.servers = {{"127.0.0.1", UnusedPort()}};
    root.WriteAudioXml(config);
    StatusReceiver status;
    std::vector<std::string> argv = {Streamrx()};
    for (const auto &a : c.args)
        argv.push_back(a == "CONFIG" ? root.Path("/opt/kestra/conf/audio.xml") : a);
    Child rx;
    ASSERT_TRUE(rx.Start(argv, StreamrxEnv(root, status.port()), root.Path("/rx.log")));
    EXPECT_EQ(c.status, rx.Wait(10000));
    std::string log = rx.Log();
    EXPECT_NE(std::string::npos, log.find(c.present)) << log;
    if (c.absent[0] != '\0') {
        EXPECT_EQ(std::string::npos, log.find(c.absent)) << log;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, Options,
    ::testing::Values(
        OptionCase{"no_arguments", {}, 0, "Server - Log level [verbose]", "Usage :"},
        OptionCase{"positional", {"extra"}, 255, "Usage : streamrx [-f config file] [-c] [-l log level]", "Init socket"},
        OptionCase{"unknown_option", {"-x"}, 255, "\t-l : change log level.", "Init socket"},
        OptionCase{"level_option", {"-l", "info"}, 0, "Server - Current Log level : [info]", "Server - Log level ["},
        OptionCase{"c_alone", {"-c"}, 0, "Client - Init socket server list", "Usage :"},
        OptionCase{"config_option", {"-f", "CONFIG", "-c"}, 0, "Client - Init socket server list", "Usage :"},
        OptionCase{"missing_config", {"-f", "/nonexistent/audio.xml"}, 255,
                   "Config file : [/nonexistent/audio.xml] access failed : [02]", "Init socket"}),
    [](const ::testing::TestParamInfo<OptionCase> &info) { return std::string(info.param.name); });

TEST(Status, FailedFirstConnectionSendsTwoThenZero)
{
    UnitRoot root;
    ClientConfig config;
    config.servers = {{"127.0.0.1", UnusedPort()}};
    root.WriteAudioXml(config);
    StatusReceiver status;
    Child rx;
    ASSERT_TRUE(rx.Start({Streamrx()}, StreamrxEnv(root, status.port()), root.Path("/rx.log")));
    EXPECT_EQ(0, rx.Wait(10000));
    EXPECT_EQ((std::vector<int>{2, 0}), status.Codes(2));
    std::vector<std::string> raw = status.RawMessages();
    ASSERT_EQ(2u, raw.size());
    EXPECT_EQ(std::string("\x11\x00\x01\x00\x02\x00", 6), raw[0]);
}

// A SIGTERM while the first connection is still being made, and the
// connection then completes during the shutdown: the start-up must stop
// there, and nothing it still uses may have been freed under it.
TEST(Status, SigtermWhileConnectingStopsTheStartUp)
{
    UnitRoot root;
    // A listener whose queue is full drops the player's connection request;
    // the request is sent again about a second later.
    int port = 0;
    int listenFd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(0, bind(listenFd, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)));
    ASSERT_EQ(0, listen(listenFd, 0));
    socklen_t len = sizeof(addr);
    getsockname(listenFd, reinterpret_cast<sockaddr *>(&addr), &len);
    port = ntohs(addr.sin_port);
    int filler = ConnectLoopback(port);
    ASSERT_GE(filler, 0);

    ClientConfig config;
    config.servers = {{"127.0.0.1", port}};
    root.WriteAudioXml(config);
    StatusReceiver status;
    Child rx;
    ASSERT_TRUE(rx.Start({Streamrx()}, StreamrxEnv(root, status.port()), root.Path("/rx.log")));
    ASSERT_TRUE(rx.WaitForLog("Client - Init socket && connection to server...", 5000)) << rx.Log();
    usleep(650000);
    rx.Signal(SIGTERM);
    // Room in the queue: the repeated request, at about one second, is
    // accepted while the shutdown waits for the main thread.
    int fillerPeer = AcceptWithin(listenFd, 1000);
    ASSERT_GE(fillerPeer, 0);
    int player = AcceptWithin(listenFd, 2000);
    EXPECT_GE(player, 0) << "the connection did not complete during the shutdown";
    EXPECT_EQ(0, rx.Wait(5000));
    std::string log = rx.Log();
    EXPECT_EQ(std::string::npos, log.find("Client - Send hostname to server")) << log;
    EXPECT_NE(std::string::npos, log.find("Process termed..")) << log;
    // The shutdown's exit status 0 can win over a sanitizer's report.
    EXPECT_EQ(std::string::npos, log.find("Sanitizer")) << log;
    for (int fd : {player, fillerPeer, filler, listenFd})
        if (fd >= 0)
            close(fd);
}

// A server written out by hand, so the bytes on the wire are the test's own.
class FakeServer : public ::testing::Test {
protected:
    void SetUp() override { StartWith(ClientConfig{}); }
    void StartWith(ClientConfig config)
    {
        listenFd = ListenLoopback(&port);
        ASSERT_GE(listenFd, 0);
        config.servers = {{"127.0.0.1", port}};
        root.WriteAudioXml(config);
        ASSERT_TRUE(rx.Start({Streamrx()}, StreamrxEnv(root, status.port()), root.Path("/rx.log")));
    }
    void TearDown() override
    {
        rx.Signal(SIGTERM);
        rx.Wait(5000);
        if (conn >= 0)
            close(conn);
        close(listenFd);
    }
    // Accepts, greets and returns the 256-byte host-name message.
    std::string AcceptAndGreet()
    {
        conn = AcceptWithin(listenFd, 5000);
        if (conn < 0)
            return "";
        send(conn, "hello", 5, 0);
        return RecvWithin(conn, 256, 5000);
    }
    // The 24 bytes written out here, not by the player's own encoder: six
    // little-endian int32 fields, rate, channels, chunk size, reconnection
    // delay, buffer time, period time.
    void SendPlayInfo(const PlayInfo &info)
    {
        const int32_t fields[] = {info.rate,           info.channels,   info.chunkSize,
                                  info.reconnectDelay, info.bufferTime, info.periodTime};
        std::string raw;
        for (int32_t field : fields)
            for (int i = 0; i < 4; ++i)
                raw += static_cast<char>(static_cast<uint32_t>(field) >> (8 * i));
        send(conn, raw.data(), raw.size(), 0);
    }
    void SendEncInfo(const EncInfo &enc)
    {
        unsigned char raw[ENC_INFO_SIZE];
        WriteEncInfo(enc, raw);
        send(conn, raw, sizeof(raw), 0);
    }

    UnitRoot root;
    StatusReceiver status;
    Child rx;
    int listenFd = -1;
    int port = 0;
    int conn = -1;
};

TEST_F(FakeServer, HostNameMessageBytes)
{
    std::string hello = AcceptAndGreet();
    ASSERT_EQ(256u, hello.size());
    std::string expected(256, '\0');
    memcpy(&expected[0], "hostName:unit-7", 15);
    memcpy(&expected[128], "00:11:22:33:44:55", 17);
    EXPECT_EQ(expected, hello);
}

TEST_F(FakeServer, PlayInformationWithoutRateAndChannelsIsRejected)
{
    ASSERT_EQ(256u, AcceptAndGreet().size());
    SendPlayInfo(PlayInfo{0, 0, 4096, 0, 200000, 20000});
    EXPECT_EQ(0, rx.Wait(5000));
    EXPECT_NE(std::string::npos, rx.Log().find("Client - recv() play information invalid data.."));
    EXPECT_EQ(std::vector<int>{0}, status.Codes(1));
}

struct BadPlayInfo {
    const char *name;
    PlayInfo info;
    const char *message;
};

class PlayInfoBounds : public FakeServer, public ::testing::WithParamInterface<BadPlayInfo> {};

TEST_P(PlayInfoBounds, RefusedBeforeAnythingIsSized)
{
    ASSERT_EQ(256u, AcceptAndGreet().size());
    SendPlayInfo(GetParam().info);
    EXPECT_EQ(0, rx.Wait(5000));
    EXPECT_NE(std::string::npos, rx.Log().find(GetParam().message)) << rx.Log();
    EXPECT_EQ(std::vector<int>{0}, status.Codes(1));
}

// The default configuration: a stack of 1024 slots, one second of depth.
INSTANTIATE_TEST_SUITE_P(
    Table, PlayInfoBounds,
    ::testing::Values(BadPlayInfo{"negative_chunk", {48000, 2, -4096, 0, 0, 0}, "invalid chunk size : [-4096]"},
                      BadPlayInfo{"oversized_chunk", {48000, 2, 40000, 0, 0, 0}, "invalid chunk size : [40000]"},
                      BadPlayInfo{"negative_channels", {48000, -2, 4096, 0, 0, 0}, "invalid rate/channels"},
                      BadPlayInfo{"huge_rate", {2000000000, 2, 4096, 0, 0, 0}, "invalid rate/channels"},
                      // A chunk must hold whole frames of channels x 2 bytes.
                      BadPlayInfo{"chunk_below_one_frame", {48000, 2, 1, 0, 0, 0}, "invalid chunk size : [1]"},
                      BadPlayInfo{"chunk_of_half_frames", {48000, 2, 4098, 0, 0, 0}, "invalid chunk size : [4098]"},
                      BadPlayInfo{"no_channels", {48000, 0, 4096, 0, 0, 0}, "invalid chunk size : [4096]"},
                      // 96000 samples of depth in 16-sample slots: 6000 slots.
                      BadPlayInfo{"depth_beyond_the_stack", {48000, 2, 32, 0, 0, 0},
                                  "Client - play information needs [6000] slots of buffering"}),
    [](const ::testing::TestParamInfo<BadPlayInfo> &info) { return std::string(info.param.name); });

// A stack of 4096 slots: the largest chunks would take 128 MiB.
class StackMemoryBound : public FakeServer {
protected:
    void SetUp() override
    {
        ClientConfig config;
        config.bufSize = 4;
        StartWith(config);
    }
};

TEST_F(StackMemoryBound, LargeChunksOnALargeStackAreRefused)
{
    ASSERT_EQ(256u, AcceptAndGreet().size());
    SendPlayInfo(PlayInfo{48000, 2, 32764, 0, 200000, 20000});
    EXPECT_EQ(0, rx.Wait(5000));
    EXPECT_NE(std::string::npos,
              rx.Log().find("Client - play information needs a stack of [128] MiB, more than the [32] MiB allowed"))
        << rx.Log();
    EXPECT_EQ(std::vector<int>{0}, status.Codes(1));
}

struct BadEncInfo {
    const char *name;
    EncInfo enc;
};

class EncInfoBounds : public FakeServer, public ::testing::WithParamInterface<BadEncInfo> {};

// The queue is sized from the bit rate and the sample rate: values no MP3
// stream has are refused like other invalid play information.
TEST_P(EncInfoBounds, RefusedBeforeTheQueueIsSized)
{
    ASSERT_EQ(256u, AcceptAndGreet().size());
    SendPlayInfo(PlayInfo{44100, 2, 0, 0, 200000, 20000});
    SendEncInfo(GetParam().enc);
    EXPECT_EQ(0, rx.Wait(5000));
    EXPECT_NE(std::string::npos, rx.Log().find("Client - play information invalid encode information : [")) << rx.Log();
    EXPECT_EQ(std::string::npos, rx.Log().find("Client - Initialize MP3 queue")) << rx.Log();
    EXPECT_EQ(std::vector<int>{0}, status.Codes(1));
}

INSTANTIATE_TEST_SUITE_P(Table, EncInfoBounds,
                         ::testing::Values(BadEncInfo{"bit_rate_past_any_mp3", {4608, 20000, 44100}},
                                           BadEncInfo{"negative_bit_rate", {4608, -128, 44100}},
                                           BadEncInfo{"sample_rate_in_khz", {4608, 128, 44}},
                                           BadEncInfo{"sample_rate_past_any_mp3", {4608, 128, 96000}}),
                         [](const ::testing::TestParamInfo<BadEncInfo> &info) { return std::string(info.param.name); });

TEST_F(FakeServer, SilentServerGetsThreeHeartbeatsThenTheClientReconnects)
{
    ASSERT_EQ(256u, AcceptAndGreet().size());
    SendPlayInfo(PlayInfo{48000, 2, 4096, 0, 200000, 20000});
    ASSERT_EQ(std::string("\x01", 1), RecvWithin(conn, 1, 5000));
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(std::string("\x00", 1), RecvWithin(conn, 1, 3000)) << "heartbeat " << i;
    // The fourth silent wait ends the connection; the list's only server is
    // tried again. The first connection was closed before that, with no
    // fourth heartbeat on it.
    int first = conn;
    EXPECT_EQ(256u, AcceptAndGreet().size());
    EXPECT_EQ("", RecvWithin(first, 1, 1000));
    close(first);
    // Every silent wait lasts two seconds on the player's own clock, the
    // first from the start of the receive thread.
    std::string log = rx.Log();
    std::vector<double> at = LogSeconds(log, "Client - ProcRecvPcmData() thread called");
    std::vector<double> silent = LogSeconds(log, "Client - select() RecvPcmUnicast() header not response server..");
    ASSERT_EQ(1u, at.size()) << log;
    ASSERT_EQ(4u, silent.size()) << log;
    at.insert(at.end(), silent.begin(), silent.end());
    for (size_t i = 1; i < at.size(); ++i) {
        double wait = at[i] - at[i - 1];
        wait += wait < 0 ? 86400 : 0;  // past midnight
        EXPECT_NEAR(2.0, wait, 0.3) << "silent wait " << i << "\n" << log;
    }
}

} // namespace
