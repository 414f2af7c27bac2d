// RTP (RFC 3550/3551) as the unit reads it and the sender writes it: the
// fixed header, RTCP sender reports, the payload formats a unit plays (L16
// and L24 big-endian, MPEG audio by RFC 2250) and sequence numbers and
// timestamps carried on past their wrap. Every reader takes bytes from any
// address on the network: it checks each length against the packet before
// it reads, and says what was wrong.
#ifndef PCM_RTP_H
#define PCM_RTP_H

#include <cstdint>

enum { RTP_HEADER_SIZE = 12, RTP_MPA_HEADER_SIZE = 4 };

// What RtpRead found wrong; RTP_OK (0) when nothing.
enum RtpError {
    RTP_OK = 0,
    RTP_SHORT,              // fewer than 12 bytes
    RTP_VERSION,            // version is not 2
    RTP_CSRC_PAST_END,      // the CSRC list runs past the packet
    RTP_EXTENSION_PAST_END, // the header extension runs past the packet
    RTP_PADDING_PAST_END,   // the padding count is 0 or runs past the payload
    RTP_RTCP,               // payload type 72-76: an RTCP packet on the RTP port
    RTP_ERROR_COUNT
};
// Short English text of an RtpError, for log lines.
const char *RtpErrorText(int error);

struct RtpPacket {
    int payloadType;  // 0..127
    bool marker;
    uint16_t seq;
    uint32_t timestamp;
    uint32_t ssrc;
    const unsigned char *payload;  // into the packet read
    int payloadLength;             // after CSRCs, extension and padding; may be 0
};
// Reads one RTP packet of length bytes. RTP_OK or an RtpError.
int RtpRead(const unsigned char *data, int length, RtpPacket *out);
// Writes a 12-byte header (no CSRC, extension or padding) and the payload
// into out. The bytes written, or -1 when size is too small.
int RtpWrite(int payloadType, bool marker, uint16_t seq, uint32_t timestamp, uint32_t ssrc,
             const unsigned char *payload, int payloadLength, unsigned char *out, int size);

// ---- RTCP --------------------------------------------------------------

struct RtcpSenderReport {
    uint32_t ssrc;
    uint64_t ntp;           // NTP timestamp: seconds since 1900 << 32 | fraction
    uint32_t rtpTimestamp;  // the same instant on the RTP clock
    uint32_t packets, octets;
};
// Finds the sender report in a compound RTCP packet (RFC 3550 6.1). 0 when
// one was read; -1 when there is none or the compound packet is malformed
// (a length past its end, a version other than 2), with why set to a short
// English text.
int RtcpReadSenderReport(const unsigned char *data, int length, RtcpSenderReport *out, const char **why);
// Writes a compound packet: a sender report without report blocks and an
// SDES with the CNAME. The bytes written, or -1 when size is too small or
// the CNAME longer than 255 bytes.
int RtcpWriteSenderReport(const RtcpSenderReport &report, const char *cname, unsigned char *out, int size);
// Writes an RTCP BYE for ssrc. The bytes written, or -1.
int RtcpWriteBye(uint32_t ssrc, unsigned char *out, int size);
// NTP timestamp and CLOCK_REALTIME nanoseconds, both ways.
int64_t NtpToUnixNs(uint64_t ntp);
uint64_t UnixNsToNtp(int64_t unixNs);

// ---- payload formats ---------------------------------------------------

enum RtpEncoding { RTP_ENC_NONE = 0, RTP_ENC_L16, RTP_ENC_L24, RTP_ENC_MPA };
struct RtpFormat {
    int encoding;     // RtpEncoding
    int payloadType;  // 0..127
    int clockRate;    // RTP clock: the sample rate for L16/L24, 90000 for MPA
    int channels;     // 1 or 2 for L16/L24; 0 for MPA (its frames tell)
};
// The formats of the static payload types a unit plays (RFC 3551): 10
// L16/44100/2, 11 L16/44100/1, 14 MPA/90000. 0, or -1 for any other type.
int RtpStaticFormat(int payloadType, RtpFormat *out);
// Reads an rtpmap encoding "L16/48000/2", "L24/48000", "MPA/90000" (the
// name in any case; channels 1 when left out). 0, or -1 with why set when
// the name is not one a unit plays, the rate is not 8000-192000 (90000 for
// MPA) or the channels not 1 or 2.
int RtpParseEncoding(const char *text, int payloadType, RtpFormat *out, const char **why);
// Writes the rtpmap encoding of a format ("L24/48000/2", "MPA/90000") into
// out. The length, or -1.
int RtpFormatEncoding(const RtpFormat &format, char *out, int size);
// Bytes of one frame (all channels) of an L16/L24 format; 0 for MPA.
int RtpFrameBytes(const RtpFormat &format);
// Converts an L16/L24 payload to interleaved 16-bit little-endian samples
// (L24: the upper 16 bits, rounded to nearest and saturated). Frames
// converted, or -1 when the payload is not whole frames or out (outSize
// bytes) cannot hold them.
int RtpPcmToS16(const RtpFormat &format, const unsigned char *payload, int length, unsigned char *out, int outSize);
// The other way, for a sender: 16-bit little-endian samples to L16 or L24
// (L24: the sample in the upper 16 bits, the low byte 0). Bytes written,
// or -1 when out is too small.
int RtpS16ToPcm(const RtpFormat &format, const unsigned char *samples, int frames, unsigned char *out, int outSize);
// The RFC 2250 header before MPEG audio: the fragment offset of the frame
// the payload begins in (0: the payload begins with a whole frame). 0, or
// -1 when the payload is shorter than the 4 bytes or the reserved bits
// are not 0.
int RtpReadMpaHeader(const unsigned char *payload, int length, int *fragmentOffset);
void RtpWriteMpaHeader(int fragmentOffset, unsigned char out[RTP_MPA_HEADER_SIZE]);

// ---- sequence numbers and timestamps past their wrap -------------------

// The 16-bit sequence number and 32-bit timestamp carried on to 64 bits,
// each taken as the value nearest to the last one extended (a late or
// reordered packet extends backwards, never by a whole wrap). The first
// pair is taken one wrap up (seq + 2^16, ts + 2^32), so that a packet from
// before it still extends to a smaller value instead of wrapping 64 bits.
struct RtpExtender {
    bool started;
    uint64_t seq;  // last extended
    uint64_t ts;
};
void RtpExtenderReset(RtpExtender *e);
void RtpExtend(RtpExtender *e, uint16_t seq, uint32_t timestamp, uint64_t *extSeq, uint64_t *extTs);

#endif
