/*
 * Asks each registered unit for its sync report over TCP on the unit's loopback, driven by a
 * PulseAudio main loop. AskAll() has Ask() start a Question for each idle target; OnIo() then
 * sends the order and collects the answer, while OnTimeout() limits the wait. Both finish through
 * End(), which frees the question, hands the result to the sink and runs the callbacks in waiting_
 * once no target is busy. A target's open pointer marks it as busy, so it must be cleared whenever
 * its question is deleted.
 */
#include "unit_orders.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include "in_namespace.h"

namespace installation {

namespace {

constexpr int kAnswerSeconds = 1;
constexpr size_t kMaxAnswer = 4096;

} // namespace

UnitOrders::~UnitOrders()
{
    // Questions still open are dropped silently: neither the sink nor the waiting callbacks run.
    for (Target &t : targets_) {
        if (t.open != nullptr)
            Drop(t.open);
    }
}

void UnitOrders::Add(int unit, const std::string &netns, int port)
{
    // Units index the table directly, so adding unit 3 first makes slots 0 to 2 with port 0, which
    // AskAll() passes over.
    if (targets_.size() <= static_cast<size_t>(unit))
        targets_.resize(static_cast<size_t>(unit) + 1, Target{"", 0, nullptr});
    targets_[static_cast<size_t>(unit)] = {netns, port, nullptr};
}

void UnitOrders::AskAll(std::function<void()> done)
{
    if (done)
        waiting_.push_back(std::move(done));
    for (size_t u = 0; u < targets_.size(); ++u) {
        if (targets_[u].open == nullptr && targets_[u].port > 0)
            Ask(static_cast<int>(u));
    }
    // Needed here as well as in End(): if every Ask() failed at once, no event would follow to
    // release done.
    CallWaiting();
}

void UnitOrders::CallWaiting()
{
    for (const Target &t : targets_) {
        if (t.open != nullptr)
            return;
    }
    // Moved out first, so a callback that calls AskAll() adds to a fresh list, not the one being
    // walked.
    auto waiting = std::move(waiting_);
    waiting_.clear();
    for (auto &w : waiting)
        w();
}

void UnitOrders::Ask(int unit)
{
    Target &t = targets_[static_cast<size_t>(unit)];
    int fd = -1;
    {
        InNamespace inside(t.netns);
        if (!inside.entered()) {
            sink_({unit, SyncReport{}, std::string("no namespace: ") + strerror(inside.error())});
            return;
        }
        // A socket stays in the network namespace it was created in, so connecting can wait until
        // after this block.
        fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    }
    if (fd < 0) {
        sink_({unit, SyncReport{}, std::string("socket: ") + strerror(errno)});
        return;
    }
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(t.port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof(a)) != 0 && errno != EINPROGRESS) {
        sink_({unit, SyncReport{}, errno == ECONNREFUSED ? "refused" : strerror(errno)});
        close(fd);
        return;
    }
    Question *q = new Question{this, unit, fd, nullptr, nullptr, false, {}};
    q->io = api_->io_new(api_, fd, PA_IO_EVENT_OUTPUT, OnIo, q);
    struct timeval tv;
    gettimeofday(&tv, nullptr);
    // time_new() takes an absolute time; this one deadline covers connecting and answering
    // together.
    tv.tv_sec += kAnswerSeconds;
    q->timer = api_->time_new(api_, &tv, OnTimeout, q);
    t.open = q;
}

void UnitOrders::OnIo(pa_mainloop_api *api, pa_io_event *, int fd, pa_io_event_flags_t, void *userdata)
{
    Question *q = static_cast<Question *>(userdata);
    if (!q->sent) {
        int err = 0;
        socklen_t len = sizeof(err);
        getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len);
        const std::string order = SyncOrder();
        if (err != 0 || send(fd, order.data(), order.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(order.size())) {
            q->owner->End(q, SyncReport{}, err == ECONNREFUSED ? "refused" : strerror(err != 0 ? err : errno));
            return;
        }
        q->sent = true;
        api->io_enable(q->io, PA_IO_EVENT_INPUT);
        return;
    }
    char buf[512];
    ssize_t n;
    while ((n = recv(fd, buf, sizeof(buf), 0)) > 0 && q->answer.size() < kMaxAnswer)
        q->answer.append(buf, static_cast<size_t>(n));
    const bool ended = n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) || q->answer.size() >= kMaxAnswer;
    const SyncReport report = ParseSyncAnswer(q->answer, ended);
    if (report.state != SyncReport::kIncomplete)
        q->owner->End(q, report, report.state == SyncReport::kMalformed ? "malformed" : "");
}

void UnitOrders::OnTimeout(pa_mainloop_api *, pa_time_event *, const struct timeval *, void *userdata)
{
    Question *q = static_cast<Question *>(userdata);
    q->owner->End(q, SyncReport{}, q->sent ? "no answer within a second" : "no connection within a second");
}

void UnitOrders::Drop(Question *q)
{
    api_->io_free(q->io);
    api_->time_free(q->timer);
    close(q->fd);
    targets_[static_cast<size_t>(q->unit)].open = nullptr;
    delete q;
}

void UnitOrders::End(Question *q, const SyncReport &report, const std::string &why)
{
    // Taken before Drop() deletes q. Dropping ahead of the sink leaves the unit free to be asked
    // again from there.
    const SyncAnswer answer{q->unit, report, why};
    Drop(q);
    sink_(answer);
    CallWaiting();
}

} // namespace installation
