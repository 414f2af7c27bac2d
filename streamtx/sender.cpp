/*
 * Runs one listener's chunk loop: each body is taken from the feed, held until due, given a header
 * and passed to the send callback, until the feed ends or the loop is cut short.
 */
#include "sender.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

#include "log.h"

bool SendFeed(Feed &feed, const Options &o, const StreamFormat &f, bool unicast, const std::string &who,
              const ChunkSend &send)
{
    std::vector<unsigned char> body;
    ChunkPlace place;
    int64_t shiftNs = 0;
    for (long n = 0; feed.Next(&body, &place); ++n) {
        if (unicast && n == o.dropAfter) {
            Log("%s: dropping the connection after %ld chunks", who.c_str(), n);
            return false;
        }
        if (n == o.stallAfter) {
            Log("%s: stalling %d ms before chunk %ld", who.c_str(), o.stallMs, n);
            std::this_thread::sleep_for(std::chrono::milliseconds(o.stallMs));
            // Later waits get the pause as well: 500 ms adds 500000000 ns to the shift.
            shiftNs += static_cast<int64_t>(o.stallMs) * 1000000;
        }
        feed.WaitDue(&place, shiftNs);
        if (size_t lost = feed.Dropped())
            Log("%s fell behind the live stream: %zu chunks were dropped for it", who.c_str(), lost);
        BreakLayer(o, f, n, &body);
        unsigned char raw[4096];
        memset(raw, 0, sizeof(raw));
        WriteChunkHeader(MakeHeader(o, f, body, n), raw);
        StampHeader(o, f, place, raw);
        // Caps only the bytes sent; the header's length and CRC still describe the whole body.
        size_t bodyBytes = std::min(static_cast<size_t>(o.bodySize), body.size());
        if (!send(raw, o.headerSize, body.data(), bodyBytes))
            return false;
    }
    Log("%s: %s", who.c_str(), feed.EndText());
    return true;
}
