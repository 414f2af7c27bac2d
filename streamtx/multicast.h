// Multicast: the chunks as datagrams to a group, header and body apart.
#ifndef STREAMTX_MULTICAST_H
#define STREAMTX_MULTICAST_H

#include <netinet/in.h>
#include <string>

#include "feed.h"
#include "options.h"
#include "stream_format.h"

// A UDP socket that sends to group:port (or to one address) with this
// multicast TTL, its own datagrams looped back to listeners on this host;
// -1 after saying why. *to is the group's address.
int OpenGroupSocket(const std::string &group, int port, int ttl, sockaddr_in *to);

// Sends the feed to the group until it ends; false when sending failed.
bool ServeMulticast(const Options &o, const StreamFormat &f, Feed &feed);

#endif
