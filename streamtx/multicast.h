// Multicast: the chunks as datagrams to a group, header and body apart.
#ifndef STREAMTX_MULTICAST_H
#define STREAMTX_MULTICAST_H

#include "feed.h"
#include "options.h"
#include "stream_format.h"

// Sends the feed to the group until it ends; false when sending failed.
bool ServeMulticast(const Options &o, const StreamFormat &f, Feed &feed);

#endif
