// Both ends of the order protocol as a local client and the gateway see
// them: orders sent to the order port, and pushes recorded by a gateway on
// 127.0.0.1.
#ifndef ORDER_CLIENT_H
#define ORDER_CLIENT_H

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace orders {

// 8-byte order/reply header: type, three zero bytes, little-endian length.
std::string Header(int type, int32_t length);
std::string Reply(int type, const std::string &body);
std::string Hex(const char *hex);

// Sends raw order bytes to 127.0.0.1:port; returns what comes back before
// the port closes the connection.
std::string SendOrder(int port, const std::string &order);

// One push as the gateway receives it: the client identity, then a report.
struct Push {
    uint32_t extId = 0;
    int type = -1;
    std::string body;
};

class Gateway {
public:
    Gateway();
    ~Gateway();
    int port() const { return port_; }
    size_t Mark();
    std::vector<Push> Since(size_t mark);
    // Pushes after mark other than level reports, once n of them arrived
    // (or the time is up).
    std::vector<Push> WaitReports(size_t mark, size_t n, int timeoutMs);

private:
    void Run();
    int fd_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
    std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<Push> pushes_;
};

}  // namespace orders

#endif
