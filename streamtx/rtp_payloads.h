// RTP payloads cut from a feed's chunks: L16/L24 in packets of a fixed
// number of frames, across chunk borders, or MPEG audio by RFC 2250: whole
// frames packed up to a size, a larger frame in fragments.
#ifndef STREAMTX_RTP_PAYLOADS_H
#define STREAMTX_RTP_PAYLOADS_H

#include <cstdint>
#include <memory>
#include <vector>

#include "pcm_rtp.h"
#include "stream_format.h"

// Payload bytes that, with the RTP, UDP and IP headers, fit a 1500-byte
// Ethernet frame with room to spare for tunnels.
enum { RTP_MAX_PAYLOAD = 1400 };

struct RtpPayload {
    std::vector<unsigned char> bytes;
    int64_t position = 0; // frames of the stream before its first sample (a fragment's: its frame's)
    int64_t dueNs = 0;    // when that sample is due on the sender's clock
};

class RtpPacketizer {
public:
    virtual ~RtpPacketizer() = default;
    // A chunk of the feed: s16le PCM, or whole MPEG audio frames.
    virtual void Push(const std::vector<unsigned char> &body, const ChunkPlace &place) = 0;
    // The next payload once it is complete; at the end of the feed also
    // what is left. False when there is none yet.
    virtual bool Pop(bool end, RtpPayload *out) = 0;
};

// frameRate: Hz that the feed's positions count (the MP3's for MPA);
// packetFrames: frames in each L16/L24 packet.
std::unique_ptr<RtpPacketizer> MakeRtpPacketizer(const RtpFormat &format, int frameRate, int packetFrames);

#endif
