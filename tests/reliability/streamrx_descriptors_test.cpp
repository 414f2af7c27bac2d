// The stream player started with more than FD_SETSIZE descriptors open, so
// that its own sockets get numbers past 1023: every wait on them must still
// work (an fd_set cannot hold such a number; FD_SET would write past it on
// the stack). Found by the soak, whose inherited sockets did just that.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <chrono>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <sys/resource.h>
#include <sys/select.h>
#include <unistd.h>
#include <vector>

#include "harness.h"
#include "sink_environment.h"

KESTRA_REGISTER_NULL_SINK()

namespace {

using namespace srxtest;

// Sends the alive order to the order port and returns the reply, retrying
// while the player starts.
std::string AskAlive(int port)
{
    for (int attempt = 0; attempt < 60; ++attempt) {
        int fd = ConnectLoopback(port);
        if (fd >= 0) {
            const unsigned char order[8] = {1, 0, 0, 0, 0, 0, 0, 0};
            send(fd, order, sizeof(order), MSG_NOSIGNAL);
            std::string reply = RecvWithin(fd, 8 + 40, 2000);
            close(fd);
            return reply;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return "";
}

TEST(ManyDescriptors, PlayerWaitsOnSocketsNumberedPastFdSetSize)
{
    rlimit lim{};
    ASSERT_EQ(0, getrlimit(RLIMIT_NOFILE, &lim));
    const rlim_t wanted = FD_SETSIZE + 1024;
    if (lim.rlim_max != RLIM_INFINITY && lim.rlim_max < wanted)
        GTEST_SKIP() << "the hard descriptor limit (" << lim.rlim_max << ") keeps every number under FD_SETSIZE";
    const rlimit saved = lim;
    lim.rlim_cur = wanted;
    ASSERT_EQ(0, setrlimit(RLIMIT_NOFILE, &lim));

    UnitRoot root;
    StatusReceiver status;
    const std::string wav = root.Path("/tone.wav");
    ASSERT_TRUE(MakeSineWav(wav, 48000, 4, 1000, 0.5));
    StreamTx tx;
    ASSERT_TRUE(tx.Start(wav, {"--burst-ms", "500", "--clients", "1"}, root.dir(), "tx"));
    ClientConfig config;
    config.servers.push_back({"127.0.0.1", tx.port()});
    root.WriteAudioXml(config);
    const int orderPort = UnusedPort();
    std::string xml = ReadFile(root.Path("/opt/kestra/conf/audio.xml"));
    const std::string noPort = "<ext_id>0</ext_id>";
    ASSERT_NE(std::string::npos, xml.find(noPort));
    xml.replace(xml.find(noPort), noPort.size(), "<ext_id>" + std::to_string(orderPort) + "</ext_id>");
    WriteFile(root.Path("/opt/kestra/conf/audio.xml"), xml);

    // Inherited by the player: its next descriptors come after these.
    std::vector<int> ballast;
    while (ballast.empty() || ballast.back() < static_cast<int>(FD_SETSIZE) + 400) {
        int fd = open("/dev/null", O_RDONLY);
        ASSERT_GE(fd, 0);
        ballast.push_back(fd);
    }
    Child rx;
    const bool started = rx.Start({BinDir() + "/streamrx"}, StreamrxEnv(root, status.port()), root.Path("/rx.log"));
    for (int fd : ballast)
        close(fd);
    setrlimit(RLIMIT_NOFILE, &saved);
    ASSERT_TRUE(started);
    // The order port's listening socket is numbered past FD_SETSIZE too.
    EXPECT_NE(std::string::npos, AskAlive(orderPort).find("\"stat\""));

    // The only server ends with its file; the player then ends in order.
    const int exitStatus = rx.Wait(20000);
    const std::string log = rx.Log();
    EXPECT_EQ(0, exitStatus) << log.substr(log.size() > 3000 ? log.size() - 3000 : 0);
    EXPECT_NE(std::string::npos, log.find("Process termed"));
    EXPECT_NE(std::string::npos, log.find("RATE              = 48000 hz")) << "the handshake did not complete";
}

} // namespace
