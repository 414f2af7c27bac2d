// Stand-ins for the receivers a unit reports to on its own loopback: the
// status receiver (port 6000), the gateway and the monitor. The sockets are
// made inside each unit's network namespace and served from this process.
#ifndef INSTALLATION_UNIT_LISTENERS_H
#define INSTALLATION_UNIT_LISTENERS_H

#include <functional>
#include <map>
#include <string>
#include <vector>

#include <pulse/mainloop-api.h>

namespace installation {

enum class Receiver { kStatus, kGateway, kMonitor };

// What a unit said: the status code, or the report type (gateway, monitor).
struct UnitMessage {
    int unit;
    Receiver receiver;
    int value;
};

class UnitListeners {
public:
    using Sink = std::function<void(const UnitMessage &)>;
    UnitListeners(pa_mainloop_api *api, Sink sink) : api_(api), sink_(std::move(sink)) {}
    ~UnitListeners();

    // Listens on 127.0.0.1 at each port inside the namespace (a path such as
    // /proc/PID/ns/net); false with the reason in error.
    bool Open(int unit, const std::string &netns, int statusPort, int gatewayPort, int monitorPort,
              std::string *error);

private:
    struct Conn {
        UnitListeners *owner;
        int unit;
        Receiver receiver;
        int fd;
        pa_io_event *event;
        std::string data;
    };
    static void OnAccept(pa_mainloop_api *, pa_io_event *, int fd, pa_io_event_flags_t, void *userdata);
    static void OnData(pa_mainloop_api *, pa_io_event *, int fd, pa_io_event_flags_t, void *userdata);
    void Close(Conn *c);
    void Report(const Conn &c);
    int ListenIn(int port, std::string *error);

    pa_mainloop_api *api_;
    Sink sink_;
    std::vector<Conn *> listeners_;
    std::map<int, Conn *> conns_;
};

} // namespace installation

#endif
