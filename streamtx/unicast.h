// Unicast: a TCP listener and one thread per client, each in its own
// lock-step exchange, so a slow or hung client holds up nobody else.
#ifndef STREAMTX_UNICAST_H
#define STREAMTX_UNICAST_H

#include <atomic>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <thread>

#include "feed.h"
#include "options.h"
#include "stream_format.h"

using FeedMaker = std::function<std::unique_ptr<Feed>()>;

class UnicastServer {
public:
    UnicastServer(const Options &o, const StreamFormat &f, FeedMaker makeFeed);
    ~UnicastServer();

    // Binds and listens, writes --port-file; false after saying why.
    bool Listen();
    void Start();
    // No more clients; the connections of those being served are shut down.
    void Stop();
    // True once --clients clients were served to their end (or after Stop).
    bool done() const { return done_; }
    void Join();

private:
    struct Session {
        std::thread thread;
        int fd = -1;
        std::atomic<bool> finished{false};
    };
    void AcceptLoop();
    void Serve(Session *s, int id, const std::string &peer);
    void Reap();

    const Options &opt_;
    const StreamFormat format_;
    FeedMaker makeFeed_;
    int listenFd_ = -1;
    std::atomic<bool> stop_{false};
    std::atomic<bool> done_{false};
    std::mutex lock_;
    std::list<std::unique_ptr<Session>> sessions_;
    std::thread thread_;
};

#endif
