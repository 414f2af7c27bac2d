/*
 * Listens on three loopback ports inside each unit's network namespace and hands the code byte of
 * each message it can read to sink_. Open registers the listeners, OnAccept turns each connection
 * into a Conn of its own, and OnData gathers bytes until the connection ends, then calls Report
 * and Close. listeners_ owns the listening Conns, conns_ the accepted ones by descriptor. The main
 * loop behind api_ must still exist when the destructor runs, as the events are freed through it.
 */
#include "unit_listeners.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "in_namespace.h"

namespace installation {

namespace {

// The caller makes sure that four bytes exist from `at` on.
int Le32(const std::string &d, size_t at)
{
    return static_cast<unsigned char>(d[at]) | static_cast<unsigned char>(d[at + 1]) << 8 |
           static_cast<unsigned char>(d[at + 2]) << 16 | static_cast<unsigned char>(d[at + 3]) << 24;
}

} // namespace

UnitListeners::~UnitListeners()
{
    // Close erases the entry from conns_, so the loop takes the first one anew each time instead
    // of holding an iterator.
    while (!conns_.empty())
        Close(conns_.begin()->second);
    for (Conn *l : listeners_) {
        api_->io_free(l->event);
        close(l->fd);
        delete l;
    }
}

int UnitListeners::ListenIn(int port, std::string *error)
{
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof(a)) != 0 || listen(fd, 64) != 0) {
        *error = "cannot listen on 127.0.0.1:" + std::to_string(port) + ": " + strerror(errno);
        // The error text is built before this close, which could change errno.
        if (fd >= 0)
            close(fd);
        return -1;
    }
    return fd;
}

bool UnitListeners::Open(int unit, const std::string &netns, int statusPort, int gatewayPort, int monitorPort,
                         std::string *error)
{
    // Must live until the last socket is made: a socket belongs to the namespace its thread is in
    // at creation. Loopback is separate in each namespace, so units can share port numbers.
    InNamespace inside(netns);
    if (!inside.entered()) {
        *error = "cannot enter the network namespace " + netns + ": " + strerror(inside.error());
        return false;
    }
    const std::pair<Receiver, int> wanted[] = {
        {Receiver::kStatus, statusPort}, {Receiver::kGateway, gatewayPort}, {Receiver::kMonitor, monitorPort}};
    for (const auto &w : wanted) {
        int fd = ListenIn(w.second, error);
        if (fd < 0)
            return false;
        // The Conn comes before its event because the event carries it as userdata.
        Conn *l = new Conn{this, unit, w.first, fd, nullptr, {}};
        l->event = api_->io_new(api_, fd, PA_IO_EVENT_INPUT, OnAccept, l);
        listeners_.push_back(l);
    }
    return true;
}

void UnitListeners::OnAccept(pa_mainloop_api *, pa_io_event *, int fd, pa_io_event_flags_t, void *userdata)
{
    Conn *l = static_cast<Conn *>(userdata);
    // Takes all waiting connections; the non-blocking accept4 fails once none is left.
    for (;;) {
        int c = accept4(fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (c < 0)
            return;
        Conn *conn = new Conn{l->owner, l->unit, l->receiver, c, nullptr, {}};
        conn->event = l->owner->api_->io_new(l->owner->api_, c, PA_IO_EVENT_INPUT, OnData, conn);
        l->owner->conns_[c] = conn;
    }
}

void UnitListeners::OnData(pa_mainloop_api *, pa_io_event *, int fd, pa_io_event_flags_t, void *userdata)
{
    Conn *c = static_cast<Conn *>(userdata);
    char buf[512];
    ssize_t n;
    while ((n = read(fd, buf, sizeof(buf))) > 0)
        c->data.append(buf, static_cast<size_t>(n));
    // EAGAIN only means that the peer may send more, so the Conn stays. End of stream, a real
    // error or more than 4096 bytes ends it, and what came so far is still reported.
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) || c->data.size() > 4096) {
        c->owner->Report(*c);
        c->owner->Close(c);
    }
}

// Status: u16 17, u16 1, u8 code, u8 0. Monitor: the 8-byte order header
// (type, 3 bytes, length) and its body. Gateway: the unit's 4-byte identity
// before such a header.
void UnitListeners::Report(const Conn &c)
{
    // A gateway message needs 4 + 8 = 12 bytes, which puts its type at 4 and its length at 8. The
    // size test must precede Le32. Shorter messages are dropped silently.
    const std::string &d = c.data;
    if (c.receiver == Receiver::kStatus && d.size() >= 6)
        sink_({c.unit, c.receiver, static_cast<unsigned char>(d[4])});
    else if (c.receiver == Receiver::kMonitor && d.size() >= 8)
        sink_({c.unit, c.receiver, static_cast<unsigned char>(d[0])});
    else if (c.receiver == Receiver::kGateway && d.size() >= 12 && Le32(d, 8) >= 0)
        sink_({c.unit, c.receiver, static_cast<unsigned char>(d[4])});
}

void UnitListeners::Close(Conn *c)
{
    // The event goes before the descriptor, so the loop does not watch a closed or reused number.
    // The erase needs c->fd and so comes before the delete.
    api_->io_free(c->event);
    close(c->fd);
    conns_.erase(c->fd);
    delete c;
}

} // namespace installation
