// The player's local receivers: the status receiver, the gateway and the
// monitor. Every message to them is best effort: a receiver that is absent,
// or there but hung, costs at most about a second per message, a hung one is
// logged, and the player starts and ends in order all the same.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <ostream>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "harness.h"
#include "sink_environment.h"
#include "sound_sink.h"

KESTRA_REGISTER_NULL_SINK()

namespace {

using namespace srxtest;

// A receiver on 127.0.0.1 that records every message (all a connection
// brings until the player closes it) until it hangs: from then on it accepts
// nothing and its accept queue is full, so a new connection never completes.
class LocalReceiver {
public:
    explicit LocalReceiver(bool hungFromStart)
    {
        fd_ = ListenLoopback(&port_);
        if (hungFromStart)
            Hang();
        else
            thread_ = std::thread([this] { Run(); });
    }
    ~LocalReceiver()
    {
        Stop();
        if (filler_ >= 0)
            close(filler_);
        close(fd_);
    }
    LocalReceiver(const LocalReceiver &) = delete;
    LocalReceiver &operator=(const LocalReceiver &) = delete;

    void Hang()
    {
        Stop();
        // Backlog 0: one connection waiting to be accepted fills the queue.
        // One of its own fills it if no player's did yet; not waited for,
        // since the queue may be full already.
        listen(fd_, 0);
        filler_ = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(port_));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connect(filler_, reinterpret_cast<sockaddr *>(&a), sizeof(a));
    }
    int port() const { return port_; }
    std::vector<std::string> Messages()
    {
        std::lock_guard<std::mutex> guard(lock_);
        return messages_;
    }

private:
    void Stop()
    {
        stop_ = true;
        if (thread_.joinable())
            thread_.join();
    }
    void Run()
    {
        while (!stop_) {
            int c = AcceptWithin(fd_, 50);
            if (c < 0)
                continue;
            std::string message = RecvWithin(c, 65536, 2000);
            close(c);
            std::lock_guard<std::mutex> guard(lock_);
            messages_.push_back(message);
        }
    }

    int fd_ = -1;
    int filler_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
    std::mutex lock_;
    std::vector<std::string> messages_;
};

enum class Receiver { Status, Gateway, Monitor };
enum class Moment { StartUp, Shutdown };

struct ReceiverCase {
    const char *name;
    Receiver receiver;  // the one that is hung (or absent)
    bool hung;          // false: nobody listens on its port
    Moment moment;      // every server refusing at start-up, or SIGTERM while playing
    int messages;       // messages to it from that moment to the end
    const char *givenUp;
};

void PrintTo(const ReceiverCase &c, std::ostream *os)
{
    *os << c.name;
}

const char kStatusGivenUp[] = "statInfo connect() failed : [110]";
const char kGatewayGivenUp[] = "SendToWebBlock() connect() failed : [110]";
const char kMonitorGivenUp[] = "SendTermToMonitor() connect() failed : [110]";
// Type 1, length 1, the text "0".
const std::string kMonitorMessage("\x01\x00\x00\x00\x01\x00\x00\x00"
                                  "0",
                                  9);

// Status codes, the fifth byte of each 6-byte message.
std::vector<int> Codes(const std::vector<std::string> &messages)
{
    std::vector<int> codes;
    for (const std::string &m : messages)
        codes.push_back(m.size() == 6 ? static_cast<unsigned char>(m[4]) : -1);
    return codes;
}

// Whether the gateway has had the last report of start-up: play
// information (14) after the alive report (1). Reports follow the 4-byte
// identity and carry their type in their first byte.
bool StartUpReported(const std::vector<std::string> &pushes)
{
    bool alive = false;
    for (const std::string &p : pushes) {
        int type = p.size() > 4 ? static_cast<unsigned char>(p[4]) : -1;
        if (alive && type == 14)
            return true;
        alive |= type == 1;
    }
    return false;
}

template <class F> bool WaitFor(F done, int timeoutMs)
{
    for (int waited = 0; !done(); waited += 20) {
        if (waited >= timeoutMs)
            return false;
        usleep(20000);
    }
    return true;
}

class LocalReceivers : public ::testing::TestWithParam<ReceiverCase> {
protected:
    void SetUp() override
    {
        const ReceiverCase &c = GetParam();
        bool hungFromStart = c.hung && c.moment == Moment::StartUp;
        status.reset(new LocalReceiver(hungFromStart && c.receiver == Receiver::Status));
        gateway.reset(new LocalReceiver(hungFromStart && c.receiver == Receiver::Gateway));
        monitor.reset(new LocalReceiver(hungFromStart && c.receiver == Receiver::Monitor));
        ClientConfig config;
        config.gateway = gateway->port();
        config.monitor = monitor->port();
        statusPort = !c.hung && c.receiver == Receiver::Status ? UnusedPort() : status->port();
        if (c.moment == Moment::StartUp) {
            config.servers.push_back({"127.0.0.1", UnusedPort()});
        } else {
            std::string wav = root.Path("/tone.wav");
            ASSERT_TRUE(MakeSineWav(wav, kestra::kSinkRate, 3, 1000, 0.5));
            ASSERT_TRUE(tx.Start(wav, {"--loop"}, root.dir(), "tx"));
            config.servers.push_back({"127.0.0.1", tx.port()});
        }
        root.WriteAudioXml(config);
    }
    void TearDown() override
    {
        if (GetParam().moment == Moment::Shutdown)
            tx.child().Signal(SIGTERM);
    }
    LocalReceiver &Stuck()
    {
        switch (GetParam().receiver) {
        case Receiver::Status:
            return *status;
        case Receiver::Gateway:
            return *gateway;
        default:
            return *monitor;
        }
    }

    UnitRoot root;
    std::unique_ptr<LocalReceiver> status;
    std::unique_ptr<LocalReceiver> gateway;
    std::unique_ptr<LocalReceiver> monitor;
    int statusPort = 0;
    StreamTx tx;
    Child rx;
};

TEST_P(LocalReceivers, CostAtMostASecondPerMessage)
{
    const ReceiverCase &c = GetParam();
    ASSERT_TRUE(rx.Start({BinDir() + "/streamrx"}, StreamrxEnv(root, statusPort), root.Path("/rx.log")));
    auto start = std::chrono::steady_clock::now();
    size_t logAtMoment = 0;
    if (c.moment == Moment::Shutdown) {
        // Playing, with start-up's last report pushed; then the receiver hangs.
        ASSERT_TRUE(WaitFor([this] { return StartUpReported(gateway->Messages()); }, 15000)) << rx.Log();
        if (c.hung)
            Stuck().Hang();
        logAtMoment = rx.Log().size();
        start = std::chrono::steady_clock::now();
        rx.Signal(SIGTERM);
    }
    EXPECT_EQ(0, rx.Wait(10000)) << rx.Log();
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_LT(seconds, c.messages * 1.0 + 1.0) << rx.Log();

    std::string log = rx.Log();
    EXPECT_NE(std::string::npos, log.find("Process termed..", logAtMoment)) << log;
    if (c.hung)
        EXPECT_LE(c.messages, CountOf(log.substr(logAtMoment), c.givenUp)) << log;
    else
        EXPECT_EQ(std::string::npos, log.find("[110]")) << log;
    // The others heard what they always hear. The player has sent it all
    // before it exits; a receiver's thread may still be reading the last.
    std::vector<int> codes = {c.moment == Moment::StartUp ? 2 : 1, 0};
    if (c.receiver != Receiver::Status) {
        WaitFor([&] { return Codes(status->Messages()) == codes; }, 2000);
        EXPECT_EQ(codes, Codes(status->Messages()));
    }
    if (c.receiver != Receiver::Monitor) {
        WaitFor([&] { return !monitor->Messages().empty(); }, 2000);
        EXPECT_EQ(std::vector<std::string>{kMonitorMessage}, monitor->Messages());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, LocalReceivers,
    ::testing::Values(
        // Status 2 then 0 at start-up; 0 at shutdown. The gateway hears the
        // alive report and the monitor its message at shutdown.
        ReceiverCase{"hung_status_at_start_up", Receiver::Status, true, Moment::StartUp, 2, kStatusGivenUp},
        ReceiverCase{"hung_gateway_at_start_up", Receiver::Gateway, true, Moment::StartUp, 1, kGatewayGivenUp},
        ReceiverCase{"hung_monitor_at_start_up", Receiver::Monitor, true, Moment::StartUp, 1, kMonitorGivenUp},
        ReceiverCase{"hung_status_at_shutdown", Receiver::Status, true, Moment::Shutdown, 1, kStatusGivenUp},
        ReceiverCase{"hung_gateway_at_shutdown", Receiver::Gateway, true, Moment::Shutdown, 1, kGatewayGivenUp},
        ReceiverCase{"hung_monitor_at_shutdown", Receiver::Monitor, true, Moment::Shutdown, 1, kMonitorGivenUp},
        // Nobody listening: refused at once, nothing logged.
        ReceiverCase{"no_status_listener_at_shutdown", Receiver::Status, false, Moment::Shutdown, 0, ""}),
    [](const ::testing::TestParamInfo<ReceiverCase> &info) { return std::string(info.param.name); });

} // namespace
