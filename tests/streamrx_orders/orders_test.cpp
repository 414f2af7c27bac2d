// The order port served by the real ProcExtOrder thread over TCP on
// 127.0.0.1, with a gateway on 127.0.0.1 that records every push.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <mutex>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <sstream>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "pcm_extOrder.h"
#include "pcm_main.h"
#include "pcm_playfunc.h"
#include "pcm_string.h"

namespace {

using Clock = std::chrono::steady_clock;
using Bytes = std::string;

Bytes Hex(const char *hex)
{
    Bytes out;
    for (size_t i = 0; hex[i] && hex[i + 1]; i += 2)
        out.push_back(static_cast<char>(std::stoi(std::string(hex + i, 2), nullptr, 16)));
    return out;
}

Bytes Header(int type, int32_t length)
{
    Bytes h(8, '\0');
    h[0] = static_cast<char>(type);
    for (int i = 0; i < 4; ++i)
        h[4 + i] = static_cast<char>(static_cast<uint32_t>(length) >> (8 * i));
    return h;
}

Bytes Reply(int type, const std::string &body)
{
    return Header(type, static_cast<int32_t>(body.size())) + body;
}

int ListenLoopback(int *port)
{
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(fd, reinterpret_cast<sockaddr *>(&sa), sizeof(sa)) < 0 || listen(fd, 16) < 0) {
        close(fd);
        return -1;
    }
    socklen_t len = sizeof(sa);
    getsockname(fd, reinterpret_cast<sockaddr *>(&sa), &len);
    *port = ntohs(sa.sin_port);
    return fd;
}

int FreePort()
{
    int port = 0;
    int fd = ListenLoopback(&port);
    close(fd);
    return port;
}

Bytes ReadUntilClosed(int fd, int timeoutMs)
{
    Bytes out;
    auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (Clock::now() < end) {
        pollfd p{fd, POLLIN, 0};
        int left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count());
        if (poll(&p, 1, left < 1 ? 1 : left) <= 0)
            break;
        char buf[512];
        ssize_t n = recv(fd, buf, sizeof(buf), 0);
        if (n <= 0)
            break;
        out.append(buf, n);
    }
    return out;
}

// One push as the gateway receives it: the client identity, then a report.
struct Push {
    uint32_t extId;
    int type;
    std::string body;
};

class Gateway {
public:
    Gateway()
    {
        fd_ = ListenLoopback(&port_);
        thread_ = std::thread([this] { Run(); });
    }
    ~Gateway()
    {
        stop_ = true;
        shutdown(fd_, SHUT_RDWR);
        thread_.join();
        close(fd_);
    }
    int port() const { return port_; }

    std::vector<Push> Since(size_t mark)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return std::vector<Push>(pushes_.begin() + std::min(mark, pushes_.size()), pushes_.end());
    }
    size_t Mark()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return pushes_.size();
    }
    // Waits until the pushes after mark, other than level reports, hold n.
    std::vector<Push> WaitReports(size_t mark, size_t n, int timeoutMs)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        std::vector<Push> got;
        cv_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
            got.clear();
            for (size_t i = mark; i < pushes_.size(); ++i)
                if (pushes_[i].type != 12)
                    got.push_back(pushes_[i]);
            return got.size() >= n;
        });
        return got;
    }

private:
    void Run()
    {
        while (!stop_) {
            int c = accept(fd_, nullptr, nullptr);
            if (c < 0)
                return;
            Bytes raw = ReadUntilClosed(c, 3000);
            close(c);
            if (raw.size() < 12)
                continue;
            Push p;
            p.extId = 0;
            for (int i = 0; i < 4; ++i)
                p.extId |= static_cast<uint32_t>(static_cast<unsigned char>(raw[i])) << (8 * i);
            p.type = static_cast<unsigned char>(raw[4]);
            p.body = raw.substr(12);
            std::lock_guard<std::mutex> lock(mutex_);
            pushes_.push_back(p);
            cv_.notify_all();
        }
    }

    int fd_ = -1;
    int port_ = 0;
    bool stop_ = false;
    std::thread thread_;
    std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<Push> pushes_;
};

std::string ReadFile(const std::string &path)
{
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

class OrderPortTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        char dir[] = "/tmp/orders_test.XXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        dir_ = dir;
        gateway_ = new Gateway;
        orderPort_ = FreePort();
        config_ = dir_ + "/audio.xml";
        std::ofstream(config_) << "<?xml version=\"1.0\"?>\n<config><client>"
                               << "<volume><enable>yes</enable><value>100</value></volume>"
                               << "<ext_port><ext_id>" << orderPort_ << "</ext_id><gateway>" << gateway_->port()
                               << "</gateway><monitor>0</monitor></ext_port>"
                               << "</client></config>\n";
        ASSERT_EQ(SetConfigPath(config_.c_str()), 0);
        InitExtPortList();
        ASSERT_EQ(gtExtPortList.extId, orderPort_);

        // A unicast MP3 stream is playing.
        gtVarFlag.term = 0;
        gtVarFlag.extOrderStopped = 0;
        gtVarFlag.mp3Mode = 1;
        gtCastInfo.castType = CAST_UNICAST;
        gtEncInfo.sampleRate = 44100;
        gtEncInfo.bitRate = 128;
        gtPlayInfo.rate = 44100;
        gtPlayInfo.channels = 2;
        strcpy(gtCurrentConnInfo.ip, "127.0.0.1");
        gtCurrentConnInfo.port = 7100;
        gPlayVolume = 100;

        size_t mark = gateway_->Mark();
        ASSERT_EQ(pthread_create(&thread_, nullptr, ProcExtOrder, nullptr), 0);
        // The thread announces the connection as soon as it listens.
        std::vector<Push> first = gateway_->WaitReports(mark, 1, 5000);
        ASSERT_EQ(first.size(), 1u);
        ASSERT_EQ(first[0].type, 13);
    }
    static void TearDownTestSuite()
    {
        pthread_cancel(thread_);
        pthread_join(thread_, nullptr);
        delete gateway_;
        std::string cmd = "rm -rf " + dir_;
        EXPECT_EQ(system(cmd.c_str()), 0);
    }

    // Sends raw order bytes and returns whatever comes back before close.
    static Bytes SendOrder(const Bytes &order)
    {
        int fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        sa.sin_port = htons(static_cast<uint16_t>(orderPort_));
        if (connect(fd, reinterpret_cast<sockaddr *>(&sa), sizeof(sa)) < 0) {
            close(fd);
            return "connect failed";
        }
        send(fd, order.data(), order.size(), MSG_NOSIGNAL);
        Bytes reply = ReadUntilClosed(fd, 4000);
        close(fd);
        return reply;
    }

    static std::string dir_;
    static std::string config_;
    static int orderPort_;
    static Gateway *gateway_;
    static pthread_t thread_;
};

std::string OrderPortTest::dir_;
std::string OrderPortTest::config_;
int OrderPortTest::orderPort_ = 0;
Gateway *OrderPortTest::gateway_ = nullptr;
pthread_t OrderPortTest::thread_;

struct OrderCase {
    const char *name;
    Bytes order;
    Bytes reply;
    std::vector<int> pushes;   // reports to the gateway, level reports aside
    const char *volume;        // volume text in the configuration afterwards
};

const char kAlive[] = "{\"type\":\"1\", \"data\":{\"stat\":\"0\"}}";
const char kLevel[] = "{\"type\":\"12\", \"data\":{\"level\":\"0\"}}";

std::vector<OrderCase> OrderCases()
{
    return {
        {"alive", Hex("0100000000000000"), Hex("0100000021000000") + kAlive, {}, "100"},
        {"unknown_type", Hex("0700000000000000"), Hex("0700000007000000") + "unknown", {}, "100"},
        {"level", Hex("0c00000000000000"), Reply(12, kLevel), {}, "100"},
        {"report_everything", Header(10, 0), "", {1, 13, 14}, "100"},
        {"volume_40", Header(11, 2) + "40", "", {11}, "40"},
        {"volume_back_to_100", Header(11, 3) + "100", "", {11}, "100"},
        {"volume_without_body", Header(11, 0), "", {}, "100"},
        {"volume_negative", Header(11, 2) + "-5", "", {}, "100"},
        {"volume_not_a_number", Header(11, 3) + "4x0", "", {}, "100"},
        {"oversized_body_refused", Header(1, 100000) + "xx", "", {}, "100"},
        {"negative_length_refused", Hex("01000000ffffffff"), "", {}, "100"},
    };
}

class OrderTable : public OrderPortTest, public ::testing::WithParamInterface<OrderCase> {};

TEST_P(OrderTable, AnswersAndPushes)
{
    const OrderCase &c = GetParam();
    size_t mark = gateway_->Mark();
    EXPECT_EQ(SendOrder(c.order), c.reply);
    std::vector<Push> pushes = gateway_->WaitReports(mark, c.pushes.size(), c.pushes.empty() ? 300 : 5000);
    std::vector<int> types;
    for (const Push &p : pushes) {
        types.push_back(p.type);
        EXPECT_EQ(p.extId, static_cast<uint32_t>(orderPort_));
    }
    EXPECT_EQ(types, c.pushes);
    std::string expected = std::string("<value>") + c.volume + "</value>";
    EXPECT_NE(ReadFile(config_).find(expected), std::string::npos) << ReadFile(config_);
    EXPECT_EQ(gPlayVolume.load(), atoi(c.volume));
}

INSTANTIATE_TEST_SUITE_P(Orders, OrderTable, ::testing::ValuesIn(OrderCases()),
                         [](const ::testing::TestParamInfo<OrderCase> &i) { return std::string(i.param.name); });

TEST_F(OrderPortTest, PushedReportsCarryTheirValues)
{
    size_t mark = gateway_->Mark();
    SendOrder(Header(11, 2) + "40");
    SendOrder(Header(10, 0));
    std::vector<Push> got = gateway_->WaitReports(mark, 4, 5000);
    ASSERT_EQ(got.size(), 4u);
    EXPECT_EQ(got[0].body, "{\"type\":\"11\", \"data\":{\"volume\":\"40\"}}");
    EXPECT_EQ(got[1].body, kAlive);
    EXPECT_EQ(got[2].body, "{\"type\":\"13\", \"data\":{\"ipAddr\":\"127.0.0.1\", \"port\":\"7100\"}}");
    EXPECT_EQ(got[3].body,
              "{\"type\":\"14\", \"data\":{\"cast\":\"1\", \"encode\":\"mp3\", \"sampleRate\":\"44100\", "
              "\"bitRate\":\"128\"}}");
    SendOrder(Header(11, 3) + "100");
    EXPECT_EQ(gateway_->WaitReports(mark, 5, 5000).size(), 5u);
}

TEST_F(OrderPortTest, IdleSecondsPushTheLevel)
{
    size_t mark = gateway_->Mark();
    std::this_thread::sleep_for(std::chrono::seconds(5));
    int levels = 0;
    for (const Push &p : gateway_->Since(mark)) {
        if (p.type != 12)
            continue;
        EXPECT_EQ(p.body, kLevel);
        ++levels;
    }
    EXPECT_GE(levels, 4);
    EXPECT_LE(levels, 6);
}

// Local address of the listening socket on port, from the kernel's table
// ("0100007F" is 127.0.0.1), or "" when none listens.
std::string ListeningAddress(int port)
{
    std::ifstream in("/proc/net/tcp");
    std::string line;
    std::getline(in, line);
    char want[8];
    snprintf(want, sizeof(want), "%04X", port);
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state;
        fields >> slot >> local >> remote >> state;
        if (state == "0A" && local.size() == 13 && local.substr(9) == want)
            return local.substr(0, 8);
    }
    return "";
}

TEST_F(OrderPortTest, ListensOnLoopbackOnly)
{
    EXPECT_EQ(ListeningAddress(orderPort_), "0100007F");
}

}  // namespace
