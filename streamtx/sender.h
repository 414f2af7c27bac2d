// The chunk loop that unicast clients and the multicast group share: the
// next body, the fault options, the pace, the header and its stamp, the send.
#ifndef STREAMTX_SENDER_H
#define STREAMTX_SENDER_H

#include <cstddef>
#include <functional>
#include <string>

#include "feed.h"
#include "options.h"
#include "stream_format.h"

// Sends one chunk: header bytes, then body bytes; false to stop.
using ChunkSend = std::function<bool(const unsigned char *header, size_t headerBytes, const unsigned char *body,
                                     size_t bodyBytes)>;

// Sends the feed's chunks until it ends (true) or a send fails or
// --drop-after cuts a unicast connection (false). `who` names the listener in the log.
bool SendFeed(Feed &feed, const Options &o, const StreamFormat &f, bool unicast, const std::string &who,
              const ChunkSend &send);

#endif
