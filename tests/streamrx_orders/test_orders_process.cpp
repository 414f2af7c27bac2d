// Orders to a running streamrx process that plays an MP3 stream: order 99
// ends it in order, telling the monitor, the status receiver and the gateway.
// Reports asked for while the player moves to another server.
#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "harness.h"
#include "order_client.h"
#include "sound_sink.h"

namespace {

using namespace srxtest;

class RunningPlayer : public ::testing::Test {
protected:
    void SetUp() override
    {
        const char *src = getenv("KESTRA_SOURCE_DIR");
        mp3_ = root_.dir() + "/tone.mp3";
        std::string cmd = std::string(src ? src : ".") + "/tests/mp3dec/make_tone_mp3.sh " + mp3_ +
                          " 44100 2 440 20 128";
        ASSERT_EQ(system(cmd.c_str()), 0);
        ASSERT_TRUE(tx_.StartMp3(mp3_, {"--clients", "1"}, root_.dir(), "tx"));
        monitorFd_ = ListenLoopback(&monitorPort_);
        ASSERT_GE(monitorFd_, 0);
        orderPort_ = UnusedPort();
        ClientConfig config;
        config.servers = {{"127.0.0.1", tx_.port()}};
        config.extId = orderPort_;
        config.gateway = gateway_.port();
        config.monitor = monitorPort_;
        root_.WriteAudioXml(config);
        // The process needs a sound device; it plays into a private sink.
        ASSERT_TRUE(sink_.Start(&error_)) << error_;
        ASSERT_TRUE(rx_.Start({BinDir() + "/streamrx", "-f", root_.Path("/opt/kestra/conf/audio.xml")},
                              StreamrxEnv(root_, status_.port()), root_.dir() + "/streamrx.log"));
        ASSERT_TRUE(rx_.WaitForLog("Client - ProcMp3Decode() thread called", 10000)) << rx_.Log();
    }
    void TearDown() override
    {
        if (monitorFd_ >= 0)
            close(monitorFd_);
    }

    UnitRoot root_;
    std::string mp3_;
    std::string error_;
    StreamTx tx_;
    orders::Gateway gateway_;
    StatusReceiver status_;
    kestra::NullSink sink_;
    Child rx_;
    int monitorFd_ = -1;
    int monitorPort_ = 0;
    int orderPort_ = 0;
};

TEST_F(RunningPlayer, StartUpPushesWhatIsPlaying)
{
    std::vector<orders::Push> got = gateway_.WaitReports(0, 4, 5000);
    std::vector<int> types;
    for (const orders::Push &p : got)
        types.push_back(p.type);
    // connection, play information, the order thread's start, then the
    // start-up reports 1 and 14 (the order thread's report may come later).
    ASSERT_GE(got.size(), 4u);
    EXPECT_EQ(types[0], 13);
    EXPECT_EQ(types[1], 14);
    EXPECT_EQ(got[1].body, "{\"type\":\"14\", \"data\":{\"cast\":\"1\", \"encode\":\"mp3\", "
                           "\"sampleRate\":\"44100\", \"bitRate\":\"128\"}}");
    EXPECT_EQ(got[0].extId, static_cast<uint32_t>(orderPort_));
    EXPECT_EQ(orders::SendOrder(orderPort_, orders::Header(1, 0)),
              orders::Reply(1, "{\"type\":\"1\", \"data\":{\"stat\":\"0\"}}"));
}

TEST_F(RunningPlayer, ExitOrderShutsDownInOrder)
{
    ASSERT_TRUE(rx_.WaitForLog("Client - ProcExtOrder() thread called", 5000));
    size_t mark = gateway_.Mark();
    usleep(300000);
    EXPECT_EQ(orders::SendOrder(orderPort_, orders::Header(99, 0)), "");
    EXPECT_EQ(rx_.Wait(10000), 0) << rx_.Log();

    int conn = AcceptWithin(monitorFd_, 1000);
    ASSERT_GE(conn, 0) << "the monitor was not told";
    EXPECT_EQ(RecvWithin(conn, 9, 1000), orders::Hex("010000000100000030"));
    close(conn);

    std::vector<int> codes = status_.Codes(2);
    ASSERT_FALSE(codes.empty());
    EXPECT_EQ(codes.back(), 0);
    bool aliveStopped = false;
    for (const orders::Push &p : gateway_.Since(mark))
        aliveStopped |= p.type == 1 && p.body == "{\"type\":\"1\", \"data\":{\"stat\":\"1\"}}";
    EXPECT_TRUE(aliveStopped) << "the gateway must hear that the player stopped";
    std::string log = rx_.Log();
    EXPECT_NE(log.find("Client - Exit process.."), std::string::npos);
    EXPECT_NE(log.find("Process termed.."), std::string::npos);
}

// Reports read the connection record while the receive thread replaces it;
// the gateway must learn the new server (and a race here is ThreadSanitizer's
// to report).
TEST(Reconnection, ReportsAskedForDuringTheMoveNameTheNewServer)
{
    UnitRoot root;
    std::string wav = root.Path("/tone.wav");
    ASSERT_TRUE(MakeSineWav(wav, kestra::kSinkRate, 2, 1000, 0.5));
    StreamTx first, second;
    ASSERT_TRUE(first.Start(wav, {"--loop"}, root.dir(), "tx1"));
    ASSERT_TRUE(second.Start(wav, {"--loop"}, root.dir(), "tx2"));
    orders::Gateway gateway;
    StatusReceiver status;
    std::string error;
    kestra::NullSink sink;
    ASSERT_TRUE(sink.Start(&error)) << error;
    ClientConfig config;
    config.servers = {{"127.0.0.1", first.port()}, {"127.0.0.1", second.port()}};
    config.extId = UnusedPort();
    config.gateway = gateway.port();
    root.WriteAudioXml(config);
    Child rx;
    ASSERT_TRUE(rx.Start({BinDir() + "/streamrx"}, StreamrxEnv(root, status.port()), root.Path("/rx.log")));
    ASSERT_TRUE(rx.WaitForLog("Client - ProcExtOrder() thread called", 10000)) << rx.Log();

    std::atomic<bool> stop{false};
    std::thread asking([&] {
        while (!stop)
            orders::SendOrder(config.extId, orders::Header(10, 0));
    });
    size_t mark = gateway.Mark();
    first.child().Signal(SIGKILL);
    bool moved = rx.WaitForLog("Connected to server : [127.0.0.1]", 10000, 2);
    // Asked on until a connection report names the second server: the one
    // pushed after the connection, or one asked for after it. Pushes are
    // best effort, and this flood of orders may crowd one out.
    const std::string named = "\"port\":\"" + std::to_string(second.port()) + "\"";
    auto told = [&] {
        for (const orders::Push &p : gateway.Since(mark))
            if (p.type == 13 && p.body.find(named) != std::string::npos)
                return true;
        return false;
    };
    bool learnt = false;
    for (int waited = 0; moved && !learnt && waited < 10000; waited += 20) {
        usleep(20000);
        learnt = told();
    }
    stop = true;
    asking.join();
    ASSERT_TRUE(moved) << rx.Log();
    EXPECT_TRUE(learnt) << "no connection report names the second server\n" << rx.Log();
    rx.Signal(SIGTERM);
    EXPECT_EQ(rx.Wait(10000), 0) << rx.Log();
}

// The order thread serves orders before start-up has finished; a volume
// order then must be carried out against the stored volume, not dropped as
// "no change" and overwritten by the start-up afterwards.
TEST(StartUp, VolumeOrderBeforePlaybackStartsIsKept)
{
    UnitRoot root;
    std::string wav = root.Path("/tone.wav");
    ASSERT_TRUE(MakeSineWav(wav, kestra::kSinkRate, 2, 1000, 0.5));
    StreamTx tx;
    ASSERT_TRUE(tx.Start(wav, {"--loop"}, root.dir(), "tx"));
    orders::Gateway gateway;
    StatusReceiver status;
    std::string error;
    kestra::NullSink sink;
    ASSERT_TRUE(sink.Start(&error)) << error;
    // The settings table runs "clear" after the order thread has started;
    // here it takes two seconds, which holds the start-up there.
    ASSERT_EQ(0, system(("mkdir -p '" + root.Path("/bin") + "'").c_str()));
    WriteFile(root.Path("/bin/clear"), "#!/bin/sh\nsleep 2\n");
    ASSERT_EQ(0, chmod(root.Path("/bin/clear").c_str(), 0755));
    ClientConfig config;
    config.servers = {{"127.0.0.1", tx.port()}};
    config.extId = UnusedPort();
    config.gateway = gateway.port();
    config.volume = 80;
    root.WriteAudioXml(config);
    auto env = StreamrxEnv(root, status.port());
    const char *path = getenv("PATH");
    env["PATH"] = root.Path("/bin") + ":" + (path != nullptr ? path : "/usr/bin:/bin");
    Child rx;
    ASSERT_TRUE(rx.Start({BinDir() + "/streamrx"}, env, root.Path("/rx.log")));
    ASSERT_TRUE(rx.WaitForLog("Client - ProcExtOrder() thread called", 10000)) << rx.Log();
    int fd = -1;
    for (int i = 0; i < 100 && fd < 0; ++i) {
        fd = ConnectLoopback(config.extId);
        if (fd < 0)
            usleep(10000);
    }
    ASSERT_GE(fd, 0) << "the order port did not open";
    const std::string order = orders::Header(11, 3) + "100";
    ASSERT_EQ(send(fd, order.data(), order.size(), MSG_NOSIGNAL), static_cast<ssize_t>(order.size()));
    close(fd);
    ASSERT_EQ(std::string::npos, rx.Log().find("[Client information]")) << "the order came after the start-up";

    ASSERT_TRUE(rx.WaitForLog("[Client information]", 10000)) << rx.Log();
    std::string volumeReport;
    for (int i = 0; i < 300 && volumeReport.empty(); ++i) {
        for (const orders::Push &p : gateway.Since(0))
            if (p.type == 11)
                volumeReport = p.body;
        usleep(10000);
    }
    EXPECT_EQ("{\"type\":\"11\", \"data\":{\"volume\":\"100\"}}", volumeReport);
    usleep(300000);
    EXPECT_NE(std::string::npos, ReadFile(root.Path("/opt/kestra/conf/audio.xml")).find("<value>100</value>"))
        << ReadFile(root.Path("/opt/kestra/conf/audio.xml"));
    rx.Signal(SIGTERM);
    EXPECT_EQ(rx.Wait(10000), 0) << rx.Log();
    tx.child().Signal(SIGTERM);
}

}  // namespace
