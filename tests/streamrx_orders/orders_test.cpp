// The order port served by the real ProcExtOrder thread over TCP on
// 127.0.0.1, with a gateway on 127.0.0.1 that records every push.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <netinet/in.h>
#include <pthread.h>
#include <sstream>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "order_client.h"
#include "pcm_extOrder.h"
#include "pcm_main.h"
#include "pcm_playfunc.h"
#include "pcm_string.h"

namespace {

using namespace orders;

// Binding to port 0 makes the kernel pick an unused port, which getsockname reads back. The socket
// is closed again so that the order thread can bind the number itself.
int FreePort()
{
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr *>(&sa), sizeof(sa));
    socklen_t len = sizeof(sa);
    getsockname(fd, reinterpret_cast<sockaddr *>(&sa), &len);
    close(fd);
    return ntohs(sa.sin_port);
}

std::string ReadFile(const std::string &path)
{
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// One order thread and one gateway serve a whole suite, so state carries over between tests: each
// test takes a mark to tell its own pushes from earlier ones, and leaves the volume at 100 for the
// next. OrderTable is a suite of its own and runs this set-up again with a new directory, port and
// gateway.
class OrderPortTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // mkdtemp writes the final name over the X characters, so this has to be a writable array.
        char dir[] = "/tmp/orders_test.XXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        dir_ = dir;
        // The gateway comes first because its port goes into the configuration file, which must be
        // complete before InitExtPortList reads it.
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
        // Both flags must be clear before the thread starts, since it looks at them while it runs.
        // The ClaimedThreadWaitsForItsCancel test leaves this one set.
        gtVarFlag.extOrderStopped = 0;
        gtVarFlag.mp3Mode = 1;
        gtCastInfo.castType = CAST_UNICAST;
        // The rates, address and port set here come back as text in reports 13 and 14, which
        // PushedReportsCarryTheirValues compares literally.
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
        // The thread is cancelled and joined before the gateway it pushes to is deleted.
        pthread_cancel(thread_);
        pthread_join(thread_, nullptr);
        delete gateway_;
        std::string cmd = "rm -rf " + dir_;
        EXPECT_EQ(system(cmd.c_str()), 0);
    }

    static std::string Order(const std::string &order) { return SendOrder(orderPort_, order); }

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
    // Becomes part of the test name, so it may hold only letters, digits and underscores.
    const char *name;
    std::string order;
    std::string reply;
    std::vector<int> pushes;   // reports to the gateway, level reports aside
    const char *volume;        // volume text in the configuration afterwards
};

const char kAlive[] = "{\"type\":\"1\", \"data\":{\"stat\":\"0\"}}";
const char kLevel[] = "{\"type\":\"12\", \"data\":{\"level\":\"0\"}}";

// The rows run in order and depend on it: volume_40 leaves 40 stored, and the next row restores
// the 100 that the later rows expect. Some replies are spelled out in hex to check the header
// independently of Reply: 21 is 33, the length of kAlive, and 07 is the length of "unknown". The
// last two rows announce 100000 and -1 bytes, and expect neither a reply nor a report.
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
    EXPECT_EQ(Order(c.order), c.reply);
    // Orders are served one after the other: the pushes of a "report
    // everything" order sent next come after every push of this one.
    Order(Header(10, 0));
    // The closing order adds 1, 13 and 14 to each row's own reports, so volume_40 waits for 11, 1,
    // 13, 14. A report the row does not list would arrive ahead of those three and break the
    // comparison.
    std::vector<int> pushed = c.pushes;
    pushed.insert(pushed.end(), {1, 13, 14});
    std::vector<Push> pushes = gateway_->WaitReports(mark, pushed.size(), 5000);
    std::vector<int> types;
    for (const Push &p : pushes) {
        types.push_back(p.type);
        EXPECT_EQ(p.extId, static_cast<uint32_t>(orderPort_));
    }
    EXPECT_EQ(types, pushed);
    std::string expected = std::string("<value>") + c.volume + "</value>";
    EXPECT_NE(ReadFile(config_).find(expected), std::string::npos) << ReadFile(config_);
    // The volume is checked in the file and in memory, so a refused order must leave both alone.
    EXPECT_EQ(gPlayVolume.load(), atoi(c.volume));
}

INSTANTIATE_TEST_SUITE_P(Orders, OrderTable, ::testing::ValuesIn(OrderCases()),
                         [](const ::testing::TestParamInfo<OrderCase> &i) { return std::string(i.param.name); });

TEST_F(OrderPortTest, PushedReportsCarryTheirValues)
{
    // The mark is taken before the first order, so the four reports are 11 from the volume order,
    // then 1, 13 and 14.
    size_t mark = gateway_->Mark();
    Order(Header(11, 2) + "40");
    Order(Header(10, 0));
    std::vector<Push> got = gateway_->WaitReports(mark, 4, 5000);
    ASSERT_EQ(got.size(), 4u);
    EXPECT_EQ(got[0].body, "{\"type\":\"11\", \"data\":{\"volume\":\"40\"}}");
    EXPECT_EQ(got[1].body, kAlive);
    EXPECT_EQ(got[2].body, "{\"type\":\"13\", \"data\":{\"ipAddr\":\"127.0.0.1\", \"port\":\"7100\"}}");
    EXPECT_EQ(got[3].body,
              "{\"type\":\"14\", \"data\":{\"cast\":\"1\", \"encode\":\"mp3\", \"sampleRate\":\"44100\", "
              "\"bitRate\":\"128\"}}");
    // Restores the shared volume, then waits for the fifth report so that it cannot land after the
    // next test's mark.
    Order(Header(11, 3) + "100");
    EXPECT_EQ(gateway_->WaitReports(mark, 5, 5000).size(), 5u);
}

TEST_F(OrderPortTest, IdleSecondsPushTheLevel)
{
    size_t mark = gateway_->Mark();
    std::this_thread::sleep_for(std::chrono::seconds(5));
    int levels = 0;
    // Since is used because WaitReports leaves out type 12. About one level report a second is
    // expected; the range of 4 to 6 in five seconds allows for one tick either way.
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
    // The first line holds the column headings.
    std::getline(in, line);
    char want[8];
    // The table prints ports as four upper-case hex digits, so 7100 is looked up as 1BBC.
    snprintf(want, sizeof(want), "%04X", port);
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state;
        fields >> slot >> local >> remote >> state;
        // State 0A means listening. The local field is eight address digits, a colon and four port
        // digits, 13 characters in all, so the port starts at index 9.
        if (state == "0A" && local.size() == 13 && local.substr(9) == want)
            return local.substr(0, 8);
    }
    return "";
}

TEST_F(OrderPortTest, ListensOnLoopbackOnly)
{
    EXPECT_EQ(ListeningAddress(orderPort_), "0100007F");
}

// Shutdown claims the order thread (its stopped flag) before it cancels it.
// A thread that finds itself claimed must wait for that cancel instead of
// ending by itself, or the cancel would reach a thread that no longer exists.
TEST(OrderThreadEnd, ClaimedThreadWaitsForItsCancel)
{
    char dir[] = "/tmp/orders_test.XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string config = std::string(dir) + "/audio.xml";
    std::ofstream(config) << "<?xml version=\"1.0\"?>\n<config><client><ext_port><ext_id>" << FreePort()
                          << "</ext_id><gateway>0</gateway><monitor>0</monitor></ext_port></client></config>\n";
    ASSERT_EQ(SetConfigPath(config.c_str()), 0);
    InitExtPortList();
    gtVarFlag.term = 0;
    gtVarFlag.extOrderStopped = 0;
    pthread_t thread;
    ASSERT_EQ(pthread_create(&thread, nullptr, ProcExtOrder, nullptr), 0);
    // Gives the thread time to get going before it is claimed.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));

    // What the shutdown does first: claim, then set the term flag.
    ASSERT_EQ(gtVarFlag.extOrderStopped.exchange(1), 0);
    gtVarFlag.term = 1;
    // The thread looks at the flags at least once a second.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    // Returns EBUSY while the thread still runs, and 0 once it has ended, in which case this call
    // has already joined it.
    const int ended = pthread_tryjoin_np(thread, nullptr);
    EXPECT_EQ(ended, EBUSY) << "the claimed order thread ended by itself";
    // Cancel and join are valid only for a thread not yet joined, so they are skipped if the call
    // above collected it.
    if (ended == EBUSY) {
        pthread_cancel(thread);
        pthread_join(thread, nullptr);
    }
    // The flag is global to the process and would otherwise stay set for later tests.
    gtVarFlag.term = 0;
    EXPECT_EQ(system(("rm -rf " + std::string(dir)).c_str()), 0);
}

}  // namespace
