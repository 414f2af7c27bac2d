/*
 * Opens UDP sockets for a multicast group and sends a feed's chunks through one. SendFeed drives
 * the loop and calls back for each chunk, and the callback puts header and body on the wire as two
 * datagrams.
 */
#include "multicast.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "log.h"
#include "sender.h"

// The caller owns the returned socket and closes it. On failure the socket is closed here, so -1
// leaves nothing to clean up.
int OpenGroupSocket(const std::string &group, int port, int ttl, sockaddr_in *to)
{
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    memset(to, 0, sizeof(*to));
    to->sin_family = AF_INET;
    to->sin_port = htons(static_cast<uint16_t>(port));
    if (fd < 0 || inet_pton(AF_INET, group.c_str(), &to->sin_addr) != 1) {
        Log("cannot send to multicast group [%s]: %s", group.c_str(),
            fd < 0 ? strerror(errno) : "not an IPv4 address");
        if (fd >= 0)
            close(fd);
        return -1;
    }
    // Both multicast options are passed as single bytes, which limits the TTL to 0..255.
    unsigned char hops = static_cast<unsigned char>(ttl);
    unsigned char loop = 1;
    setsockopt(fd, IPPROTO_IP, IP_MULTICAST_TTL, &hops, sizeof(hops));
    setsockopt(fd, IPPROTO_IP, IP_MULTICAST_LOOP, &loop, sizeof(loop));
    return fd;
}

bool ServeMulticast(const Options &o, const StreamFormat &f, Feed &feed)
{
    struct sockaddr_in group;
    // A TTL of 1 keeps the datagrams on the local network: routers do not forward them.
    int fd = OpenGroupSocket(o.mcastGroup, o.mcastPort, 1, &group);
    if (fd < 0)
        return false;
    Log("sending to %s:%d", o.mcastGroup.c_str(), o.mcastPort);
    const sockaddr *to = reinterpret_cast<const sockaddr *>(&group);
    bool ended = SendFeed(feed, o, f, false, "group " + o.mcastGroup,
                          [&](const unsigned char *header, size_t headerBytes, const unsigned char *body,
                              size_t bodyBytes) {
                              // The header goes first, and if it fails the body is not tried.
                              // Returning false reports the failure to SendFeed.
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
