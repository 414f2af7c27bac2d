/*
 * Builds raw order bytes, sends them over loopback TCP, and plays the gateway that receives
 * pushes. A push is one connection: a background thread accepts it, reads until the peer closes,
 * decodes it and appends it to a list that callers read under the same mutex. Since the list only
 * grows, its size taken before an action serves as a bookmark for what arrives afterwards.
 */
#include "order_client.h"

#include <arpa/inet.h>
#include <chrono>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace orders {

namespace {

using Clock = std::chrono::steady_clock;

int ListenOnLoopback(int *port)
{
    int fd = socket(AF_INET, SOCK_STREAM, 0);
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

std::string ReadUntilClosed(int fd, int timeoutMs)
{
    std::string out;
    auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (Clock::now() < end) {
        pollfd p{fd, POLLIN, 0};
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
        // The wait is at least 1 ms because the time left can round down to 0 or fall below it,
        // and a negative timeout would make poll wait without limit.
        if (poll(&p, 1, left < 1 ? 1 : static_cast<int>(left)) <= 0)
            break;
        char buf[512];
        ssize_t n = recv(fd, buf, sizeof(buf), 0);
        if (n <= 0)
            break;
        out.append(buf, n);
    }
    return out;
}

}  // namespace

std::string Header(int type, int32_t length)
{
    std::string h(8, '\0');
    h[0] = static_cast<char>(type);
    // Shifting the unsigned value puts the low byte first and also carries negative lengths: 33
    // becomes 21 00 00 00, and -1 becomes ff ff ff ff.
    for (int i = 0; i < 4; ++i)
        h[4 + i] = static_cast<char>(static_cast<uint32_t>(length) >> (8 * i));
    return h;
}

std::string Reply(int type, const std::string &body)
{
    return Header(type, static_cast<int32_t>(body.size())) + body;
}

std::string Hex(const char *hex)
{
    std::string out;
    for (size_t i = 0; hex[i] && hex[i + 1]; i += 2)
        out.push_back(static_cast<char>(std::stoi(std::string(hex + i, 2), nullptr, 16)));
    return out;
}

std::string SendOrder(int port, const std::string &order)
{
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    sa.sin_port = htons(static_cast<uint16_t>(port));
    if (connect(fd, reinterpret_cast<sockaddr *>(&sa), sizeof(sa)) < 0) {
        close(fd);
        return "connect failed";
    }
    send(fd, order.data(), order.size(), MSG_NOSIGNAL);
    std::string reply = ReadUntilClosed(fd, 4000);
    close(fd);
    return reply;
}

Gateway::Gateway()
{
    fd_ = ListenOnLoopback(&port_);
    thread_ = std::thread([this] { Run(); });
}

Gateway::~Gateway()
{
    stop_ = true;
    // A thread blocked in accept does not look at stop_. Shutting down the listening socket makes
    // accept fail, so Run returns and the join can finish; the descriptor is closed only after
    // that.
    shutdown(fd_, SHUT_RDWR);
    thread_.join();
    close(fd_);
}

size_t Gateway::Mark()
{
    std::lock_guard<std::mutex> lock(mutex_);
    return pushes_.size();
}

std::vector<Push> Gateway::Since(size_t mark)
{
    std::lock_guard<std::mutex> lock(mutex_);
    return std::vector<Push>(pushes_.begin() + std::min(mark, pushes_.size()), pushes_.end());
}

std::vector<Push> Gateway::WaitReports(size_t mark, size_t n, int timeoutMs)
{
    std::unique_lock<std::mutex> lock(mutex_);
    std::vector<Push> got;
    cv_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
        // The predicate runs again on each wake-up, so the list is rebuilt from mark. On a timeout
        // the caller gets whatever the last run gathered.
        got.clear();
        for (size_t i = mark; i < pushes_.size(); ++i)
            if (pushes_[i].type != 12)
                got.push_back(pushes_[i]);
        return got.size() >= n;
    });
    return got;
}

void Gateway::Run()
{
    while (!stop_) {
        int c = accept(fd_, nullptr, nullptr);
        if (c < 0)
            return;
        std::string raw = ReadUntilClosed(c, 3000);
        close(c);
        // Four bytes of identity and an eight-byte header precede the body; anything shorter is
        // not recorded.
        if (raw.size() < 12)
            continue;
        Push p;
        for (int i = 0; i < 4; ++i)
            p.extId |= static_cast<uint32_t>(static_cast<unsigned char>(raw[i])) << (8 * i);
        p.type = static_cast<unsigned char>(raw[4]);
        p.body = raw.substr(12);
        std::lock_guard<std::mutex> lock(mutex_);
        pushes_.push_back(p);
        cv_.notify_all();
    }
}

}  // namespace orders
