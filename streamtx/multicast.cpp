#include "multicast.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "log.h"
#include "sender.h"

bool ServeMulticast(const Options &o, const StreamFormat &f, Feed &feed)
{
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    struct sockaddr_in group;
    memset(&group, 0, sizeof(group));
    group.sin_family = AF_INET;
    group.sin_port = htons(static_cast<uint16_t>(o.mcastPort));
    if (fd < 0 || inet_pton(AF_INET, o.mcastGroup.c_str(), &group.sin_addr) != 1) {
        Log("cannot send to multicast group [%s]: %s", o.mcastGroup.c_str(),
            fd < 0 ? strerror(errno) : "not an IPv4 address");
        if (fd >= 0)
            close(fd);
        return false;
    }
    unsigned char ttl = 1;
    unsigned char loop = 1;
    setsockopt(fd, IPPROTO_IP, IP_MULTICAST_TTL, &ttl, sizeof(ttl));
    setsockopt(fd, IPPROTO_IP, IP_MULTICAST_LOOP, &loop, sizeof(loop));
    Log("sending to %s:%d", o.mcastGroup.c_str(), o.mcastPort);
    const sockaddr *to = reinterpret_cast<const sockaddr *>(&group);
    bool ended = SendFeed(feed, o, f, false, "group " + o.mcastGroup,
                          [&](const unsigned char *header, size_t headerBytes, const unsigned char *body,
                              size_t bodyBytes) {
                              if (sendto(fd, header, headerBytes, 0, to, sizeof(group)) < 0 ||
                                  sendto(fd, body, bodyBytes, 0, to, sizeof(group)) < 0) {
                                  Log("multicast send failed: %s", strerror(errno));
                                  return false;
                              }
                              return true;
                          });
    close(fd);
    return ended;
}
