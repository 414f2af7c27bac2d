// Order port: header and body of one order as a client sends them, answered
// through a socket pair. The module is compiled into this target (as in its
// own test) so that its connection handler can be reached without a listener;
// the volume ramp is replaced by a recorder (see the link options).
#include "../streamrx/pcm_extOrder.cpp"

#include "streamrxfuzz.h"

#include <climits>

extern "C" int __wrap__Z15SetClientVolumei(int volume)
{
    if (volume < 0)
        abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const std::string root = fuzz::initStreamrx("orders");
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0)
        abort();
    if (size > 0 && write(fds[1], data, size) != ssize_t(size))
        abort();
    shutdown(fds[1], SHUT_WR);
    ServeOrder(fds[0]);
    gtVarFlag.extOrderExit = 0;
    char reply[512];
    while (recv(fds[1], reply, sizeof reply, MSG_DONTWAIT) > 0) {
    }
    close(fds[0]);
    close(fds[1]);
    return 0;
}
