// The hub's questions to the units: the sync order sent to each unit's order
// port from inside its network namespace (here the test's own), and what
// comes back from a unit with a report, one without, one that says nothing
// and one that is not running; the hub hears once when all have answered.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <netinet/in.h>
#include <pulse/mainloop.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "sync_report.h"
#include "unit_orders.h"

namespace installation {
namespace {

const char kReportBody[] = R"({"type":"20", "data":{"stamped":"1", "state":"playing", "late":"0"}})";

// A unit's order port on 127.0.0.1: it answers one order with `answer`, or
// holds the connection without a word when answer is empty.
class FakeUnit {
public:
    explicit FakeUnit(std::string answer) : answer_(std::move(answer))
    {
        fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof(a);
        if (bind(fd_, reinterpret_cast<sockaddr *>(&a), sizeof(a)) != 0 || listen(fd_, 4) != 0 ||
            getsockname(fd_, reinterpret_cast<sockaddr *>(&a), &len) != 0)
            ADD_FAILURE() << "cannot listen: " << strerror(errno);
        port_ = ntohs(a.sin_port);
        thread_ = std::thread([this] { Serve(); });
    }
    ~FakeUnit()
    {
        done_ = true;
        shutdown(fd_, SHUT_RDWR);
        thread_.join();
        close(fd_);
    }
    int port() const { return port_; }
    std::string order() const { return order_; }

private:
    void Serve()
    {
        int c = accept(fd_, nullptr, nullptr);
        if (c < 0)
            return;
        char buf[kOrderHeaderBytes];
        if (recv(c, buf, sizeof(buf), MSG_WAITALL) == static_cast<ssize_t>(sizeof(buf)))
            order_.assign(buf, sizeof(buf));
        if (!answer_.empty())
            send(c, answer_.data(), answer_.size(), MSG_NOSIGNAL);
        while (answer_.empty() && !done_)
            usleep(10000);
        close(c);
    }

    std::string answer_;
    int fd_ = -1;
    int port_ = 0;
    std::string order_;
    std::atomic<bool> done_{false};
    std::thread thread_;
};

std::string Answer(const std::string &body)
{
    std::string a(kOrderHeaderBytes, '\0');
    a[0] = static_cast<char>(kSyncOrder);
    a[4] = static_cast<char>(body.size());
    return a + body;
}

// A port on which nothing listens.
int ClosedPort()
{
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof(a);
    bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof(a));
    getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len);
    close(fd);
    return ntohs(a.sin_port);
}

TEST(UnitOrders, AsksEveryUnitAndHearsEachAnswer)
{
    // Entering a network namespace, even this one, takes CAP_SYS_ADMIN.
    if (geteuid() != 0) {
        const char *require = getenv("KESTRA_REQUIRE_NETNS");
        if (require != nullptr && std::string(require) == "1")
            FAIL() << "needs root to enter a network namespace (KESTRA_REQUIRE_NETNS=1)";
        GTEST_SKIP() << "needs root to enter a network namespace";
    }
    FakeUnit reporting(Answer(kReportBody)), old(Answer("unknown")), silent("");
    const int ports[] = {reporting.port(), old.port(), silent.port(), ClosedPort()};

    pa_mainloop *loop = pa_mainloop_new();
    std::vector<SyncAnswer> answers;
    int done = 0;
    size_t answersAtDone = 0;
    {
        UnitOrders orders(pa_mainloop_get_api(loop), [&](const SyncAnswer &a) { answers.push_back(a); });
        for (int u = 0; u < 4; ++u)
            orders.Add(u, "/proc/self/ns/net", ports[u]);
        orders.AskAll([&] {
            ++done;
            answersAtDone = answers.size();
            pa_mainloop_quit(loop, 0);
        });
        // The silent unit's second, and a margin; a loop that never quits fails here.
        for (int i = 0; i < 400 && done == 0 && pa_mainloop_prepare(loop, 10000) >= 0; ++i) {
            pa_mainloop_poll(loop);
            pa_mainloop_dispatch(loop);
        }
    }
    pa_mainloop_free(loop);

    EXPECT_EQ(1, done);
    EXPECT_EQ(4u, answersAtDone);
    ASSERT_EQ(4u, answers.size());
    std::vector<const SyncAnswer *> byUnit(4, nullptr);
    for (const SyncAnswer &a : answers)
        byUnit.at(static_cast<size_t>(a.unit)) = &a;
    for (const SyncAnswer *a : byUnit)
        ASSERT_NE(nullptr, a);
    EXPECT_EQ(SyncReport::kReport, byUnit[0]->report.state);
    ASSERT_EQ(3u, byUnit[0]->report.fields.size());
    EXPECT_EQ("playing", byUnit[0]->report.fields[1].second);
    EXPECT_EQ(SyncReport::kNone, byUnit[1]->report.state);
    EXPECT_EQ(SyncReport::kIncomplete, byUnit[2]->report.state);
    EXPECT_EQ("no answer within a second", byUnit[2]->why);
    EXPECT_EQ(SyncReport::kIncomplete, byUnit[3]->report.state);
    EXPECT_EQ("refused", byUnit[3]->why);
    EXPECT_EQ(SyncOrder(), reporting.order());
    EXPECT_EQ(SyncOrder(), silent.order());
}

} // namespace
} // namespace installation
