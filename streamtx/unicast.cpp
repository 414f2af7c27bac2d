/*
 * Serves the audio stream over TCP, with one accepting thread and one thread for each client that
 * is not refused. Listen must succeed before Start, whose thread runs AcceptLoop until Stop is
 * called or the client limit is reached. Each session shakes hands, makes its feed and sends
 * header and body in lockstep, waiting for an acknowledgement after each. The mutex guards the
 * session list and each session's finished flag, which Serve sets last and Reap reads to join the
 * thread. Join returns once the accept loop has closed the listening socket and seen the last
 * session reaped.
 */
#include "unicast.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "log.h"
#include "sender.h"

namespace {

// The player waits 2 s for a header, then sends up to three heartbeat
// requests 2 s apart before it gives up on the server: a client that has
// not acknowledged for that long would be reconnecting elsewhere by now.
const int kAckSeconds = 8;
// The first acknowledgement comes once the player has set up its sound
// device, which may take a while on a busy unit.
const int kFirstAckSeconds = 15;

// Repeats send because a stream socket may take only part of the data: of 1000 bytes with 600
// taken, the next call starts at byte 600 for the remaining 400. A size of 0 sends nothing and
// succeeds.
bool SendAll(int fd, const void *data, size_t size, const std::string &who)
{
    const char *p = static_cast<const char *>(data);
    while (size > 0) {
        // MSG_NOSIGNAL turns a vanished peer into an error here; otherwise SIGPIPE would by
        // default end the whole process, and the other clients with it.
        ssize_t n = send(fd, p, size, MSG_NOSIGNAL);
        if (n <= 0) {
            Log("%s: send failed: %s", who.c_str(), n == 0 ? "nothing sent" : strerror(errno));
            return false;
        }
        p += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

// Waits for the acknowledgement 0x01; heartbeat requests (0x00) are noted
// but do not count as acknowledgements.
bool WaitAck(int fd, const char *what, int seconds, const std::string &who)
{
    // The deadline is fixed once, so heartbeats do not extend it: with 8 s allowed and requests at
    // 2, 4 and 6 s, the wait still ends at 8 s. The steady clock keeps it unaffected by changes of
    // the wall clock.
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        struct pollfd p = {fd, POLLIN, 0};
        int ready = left.count() > 0 ? poll(&p, 1, static_cast<int>(left.count())) : 0;
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0) {
            Log("%s: no acknowledgement of the %s within %d s; the client is dropped", who.c_str(), what, seconds);
            return false;
        }
        unsigned char byte = 0xFF;
        // Reads a single byte, so that control bytes queued behind this one stay in the socket for
        // the next turn or the next wait.
        if (recv(fd, &byte, 1, 0) != 1) {
            Log("%s: client closed the connection while the %s was acknowledged", who.c_str(), what);
            return false;
        }
        if (byte == CTRL_READY)
            return true;
        if (byte == CTRL_HEARTBEAT)
            Log("%s: heartbeat request received", who.c_str());
        else
            Log("%s: unexpected control byte 0x%02x", who.c_str(), byte);
    }
}

// The order is part of the protocol: greeting out, host-name message in, play information out,
// then encode information for MP3 only, and one acknowledgement that covers both. A failure at any
// step returns false, and Serve then closes the connection without making a feed.
bool Handshake(int fd, const Options &o, const StreamFormat &f, const std::string &who)
{
    if (!SendAll(fd, o.greeting.data(), o.greeting.size(), who))
        return false;
    unsigned char hello[HOSTNAME_MSG_SIZE];
    struct timeval tv = {10, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
    // MSG_WAITALL gathers the message even when it arrives in pieces. The receive timeout set
    // above ends the wait for a stalled client, and recv then returns the bytes it has or -1,
    // neither of which matches the full size.
    ssize_t n = recv(fd, hello, sizeof(hello), MSG_WAITALL);
    if (n != static_cast<ssize_t>(sizeof(hello))) {
        Log("%s: host-name message incomplete: %zd of %zu bytes", who.c_str(), n, sizeof(hello));
        return false;
    }
    // The client need not have terminated either half, so both are cut here before they are logged
    // as C strings.
    hello[HOSTNAME_HALF_SIZE - 1] = 0;
    hello[HOSTNAME_MSG_SIZE - 1] = 0;
    Log("%s: client [%s] mac [%s]", who.c_str(), reinterpret_cast<char *>(hello),
        reinterpret_cast<char *>(hello + HOSTNAME_HALF_SIZE));
    unsigned char raw[PLAY_INFO_SIZE];
    WritePlayInfo(MakePlayInfo(o, f), raw);
    if (!SendAll(fd, raw, sizeof(raw), who))
        return false;
    if (f.mp3) {
        EncInfo enc{f.slotSize, static_cast<int16_t>(f.mp3BitRate), f.mp3Rate};
        unsigned char encRaw[ENC_INFO_SIZE];
        WriteEncInfo(enc, encRaw);
        if (!SendAll(fd, encRaw, sizeof(encRaw), who))
            return false;
    }
    return WaitAck(fd, "play information", kFirstAckSeconds, who);
}

std::string PeerName(const sockaddr_in &a)
{
    char ip[INET_ADDRSTRLEN] = "?";
    inet_ntop(AF_INET, &a.sin_addr, ip, sizeof(ip));
    return std::string(ip) + ":" + std::to_string(ntohs(a.sin_port));
}

} // namespace

UnicastServer::UnicastServer(const Options &o, const StreamFormat &f, FeedMaker makeFeed)
    : opt_(o), format_(f), makeFeed_(std::move(makeFeed))
{
}

// Stop has to come first, since Join would otherwise wait for clients that are still playing. The
// join is needed because the threads use this object's members, and destroying a joinable
// std::thread terminates the process.
UnicastServer::~UnicastServer()
{
    Stop();
    Join();
}

bool UnicastServer::Listen()
{
    const Options &o = opt_;
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
    struct sockaddr_in addr;
    memset(&addr, 0, sizeof(addr));
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(o.port));
    if (inet_pton(AF_INET, o.bindAddr.c_str(), &addr.sin_addr) != 1) {
        Log("bind address [%s] is not an IPv4 address", o.bindAddr.c_str());
        close(fd);
        return false;
    }
    if (bind(fd, reinterpret_cast<struct sockaddr *>(&addr), sizeof(addr)) < 0 || listen(fd, 64) < 0) {
        Log("cannot listen on %s:%d: %s", o.bindAddr.c_str(), o.port, strerror(errno));
        close(fd);
        return false;
    }
    socklen_t len = sizeof(addr);
    // With port 0 the system picks a free port, so the real number is read back for the port file
    // and the log.
    getsockname(fd, reinterpret_cast<struct sockaddr *>(&addr), &len);
    int port = ntohs(addr.sin_port);
    // The port file is in place before the log says so: callers wait for
    // the line and then read the file.
    if (!o.portFile.empty()) {
        // Written under a temporary name and then renamed, so a reader finds either no new file or
        // a complete one. The result of fclose counts too, because buffered output may fail only
        // when it is flushed.
        std::string temp = o.portFile + ".tmp";
        FILE *f = fopen(temp.c_str(), "w");
        bool written = f != nullptr && fprintf(f, "%d\n", port) >= 0;
        if (f != nullptr && fclose(f) != 0)
            written = false;
        if (!written || rename(temp.c_str(), o.portFile.c_str()) != 0) {
            Log("cannot write port file %s: %s", o.portFile.c_str(), strerror(errno));
            close(fd);
            return false;
        }
    }
    Log("listening on %s:%d", o.bindAddr.c_str(), port);
    listenFd_ = fd;
    return true;
}

void UnicastServer::Start()
{
    thread_ = std::thread([this] { AcceptLoop(); });
}

// Shutting a socket down wakes a session blocked in poll, recv or send, which then fails and
// leaves through the normal end of Serve. The descriptor is not closed here, as Serve owns that
// step.
void UnicastServer::Stop()
{
    stop_ = true;
    std::lock_guard<std::mutex> guard(lock_);
    for (auto &s : sessions_) {
        if (!s->finished)
            shutdown(s->fd, SHUT_RDWR);
    }
}

// Does not ask the server to stop: with no client limit it blocks until Stop is called. The
// joinable check allows a second call, or one on a server that was never started.
void UnicastServer::Join()
{
    if (thread_.joinable())
        thread_.join();
}

void UnicastServer::AcceptLoop()
{
    int served = 0;
    for (int id = 1; !stop_ && (opt_.clients == 0 || served < opt_.clients);) {
        Reap();
        struct pollfd p = {listenFd_, POLLIN, 0};
        // The 200 ms limit lets the loop notice stop_ and reap ended sessions even when nobody
        // connects.
        if (poll(&p, 1, 200) <= 0)
            continue;
        sockaddr_in peer{};
        socklen_t len = sizeof(peer);
        int fd = accept4(listenFd_, reinterpret_cast<sockaddr *>(&peer), &len, SOCK_CLOEXEC);
        if (fd < 0) {
            Log("accept failed: %s", strerror(errno));
            continue;
        }
        // Refused clients count toward the limit as well, but take no id: with a limit of 2 and
        // refusal on, the loop ends after two refusals.
        ++served;
        if (opt_.refuse) {
            Log("refusing a client");
            // Lingering for zero seconds makes close reset the connection instead of ending it in
            // the orderly way.
            struct linger lg = {1, 0};
            setsockopt(fd, SOL_SOCKET, SO_LINGER, &lg, sizeof(lg));
            close(fd);
            continue;
        }
        auto s = std::make_unique<Session>();
        s->fd = fd;
        Session *raw = s.get();
        std::string name = PeerName(peer);
        int n = id++;
        // Held until the thread is stored in the session. Serve needs the same lock to set
        // finished, so even a client that fails at once cannot be reaped before there is a thread
        // to join.
        std::lock_guard<std::mutex> guard(lock_);
        sessions_.push_back(std::move(s));
        raw->thread = std::thread([this, raw, n, name] { Serve(raw, n, name); });
    }
    // Whoever comes now is refused at once, as by a server that has gone.
    close(listenFd_);
    listenFd_ = -1;
    // Sessions already accepted may play on after the limit is reached; done_ is set only when the
    // last of them has been joined.
    for (;;) {
        Reap();
        {
            std::lock_guard<std::mutex> guard(lock_);
            if (sessions_.empty())
                break;
        }
        usleep(50000);
    }
    done_ = true;
}

void UnicastServer::Serve(Session *s, int id, const std::string &peer)
{
    std::string who = "client #" + std::to_string(id);
    Log("client connected: #%d from %s", id, peer.c_str());
    int one = 1;
    setsockopt(s->fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
    // A client that stops reading cannot hold a send for longer than it may
    // go without acknowledging.
    struct timeval tv = {kAckSeconds, 0};
    setsockopt(s->fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof(tv));
    if (Handshake(s->fd, opt_, format_, who)) {
        std::unique_ptr<Feed> feed = makeFeed_();
        int fd = s->fd;
        SendFeed(*feed, opt_, format_, true, who,
                 [&](const unsigned char *header, size_t headerBytes, const unsigned char *body, size_t bodyBytes) {
                     // The && chain stops at the first failure, so the body is not sent before its
                     // header is acknowledged, and the next chunk not before this body is.
                     return SendAll(fd, header, headerBytes, who) && WaitAck(fd, "header", kAckSeconds, who) &&
                            SendAll(fd, body, bodyBytes, who) && WaitAck(fd, "body", kAckSeconds, who);
                 });
    }
    // Closing and marking happen under one lock, so Stop cannot shut down a descriptor number that
    // the system has already given to another connection.
    std::lock_guard<std::mutex> guard(lock_);
    close(s->fd);
    Log("client closed: #%d", id);
    s->finished = true;
}

// Joins the sessions that have ended.
void UnicastServer::Reap()
{
    std::list<std::unique_ptr<Session>> ended;
    {
        std::lock_guard<std::mutex> guard(lock_);
        for (auto it = sessions_.begin(); it != sessions_.end();) {
            if ((*it)->finished) {
                ended.push_back(std::move(*it));
                it = sessions_.erase(it);
            } else {
                ++it;
            }
        }
    }
    // Joined after the lock is released, so that waiting for a thread to exit does not hold up
    // Stop or other sessions that are ending.
    for (auto &s : ended)
        s->thread.join();
}
