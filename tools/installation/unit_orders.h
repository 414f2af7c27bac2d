// Asks units for their sync report (order 20) on their order ports, each
// from inside the unit's network namespace, without holding up the hub: a
// question is a non-blocking connection that gets a second to be answered.
#ifndef INSTALLATION_UNIT_ORDERS_H
#define INSTALLATION_UNIT_ORDERS_H

#include <functional>
#include <string>
#include <vector>

#include <pulse/mainloop-api.h>

#include "sync_report.h"

namespace installation {

struct SyncAnswer {
    int unit;
    SyncReport report;   // kIncomplete when no answer came
    std::string why;     // of no answer: refused, timeout, ...
};

class UnitOrders {
public:
    using Sink = std::function<void(const SyncAnswer &)>;
    UnitOrders(pa_mainloop_api *api, Sink sink) : api_(api), sink_(std::move(sink)) {}
    ~UnitOrders();

    void Add(int unit, const std::string &netns, int port);
    // Asks every unit that has no question open; done() once none is open.
    void AskAll(std::function<void()> done);

private:
    struct Question {
        UnitOrders *owner;
        int unit;
        int fd;
        pa_io_event *io;
        pa_time_event *timer;
        bool sent;
        std::string answer;
    };
    struct Target {
        std::string netns;
        int port;
        Question *open;
    };
    static void OnIo(pa_mainloop_api *, pa_io_event *, int fd, pa_io_event_flags_t flags, void *userdata);
    static void OnTimeout(pa_mainloop_api *, pa_time_event *, const struct timeval *, void *userdata);
    void Ask(int unit);
    void End(Question *q, const SyncReport &report, const std::string &why);
    void Drop(Question *q);
    // Calls what waits for the questions once none is open.
    void CallWaiting();

    pa_mainloop_api *api_;
    Sink sink_;
    std::vector<Target> targets_;   // by unit
    std::vector<std::function<void()>> waiting_;
};

} // namespace installation

#endif
