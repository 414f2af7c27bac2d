// Session descriptions (SDP, RFC 4566) of RTP audio and their announcement
// by SAP (RFC 2974): what a unit reads to find a session, and what the
// sender writes to announce one. The readers take packets from any address
// on the network: every field is bounded, and a description that cannot be
// played says why.
#ifndef PCM_SDP_H
#define PCM_SDP_H

#include <cstdint>

#include "pcm_rtp.h"

enum {
    SDP_MAX_TEXT = 4096,  // a description longer than this is refused
    SDP_MAX_LINE = 1024,  // and so is one with a longer line
    SDP_NAME_SIZE = 128,
    SDP_ORIGIN_SIZE = 256,
    SDP_ADDRESS_SIZE = 48,
    SDP_REFCLK_SIZE = 128,
    SAP_PORT = 9875,
};
// Where SAP announcements are sent: the global scope address of RFC 2974,
// the administratively scoped one, and the link-local one PulseAudio uses.
extern const char *const kSapGroups[3];

struct SdpSession {
    char name[SDP_NAME_SIZE];        // s=
    char origin[SDP_ORIGIN_SIZE];    // o=, the whole value: it names the session
    char group[SDP_ADDRESS_SIZE];    // the c= address, without /ttl
    int ttl;                         // the c= /ttl; 0 when none was given
    int port;                        // m=audio <port>
    RtpFormat format;                // the first payload type of m= a unit plays
    int ptimeUs;                     // a=ptime (fractional ms allowed); 0 when absent
    char refclk[SDP_REFCLK_SIZE];    // a=ts-refclk value; empty when absent
    bool mediaclkDirect;             // a=mediaclk:direct=<offset>
    uint32_t mediaclkOffset;
};
// Reads a description of length bytes (not NUL-terminated). 0, or -1 with
// why (at most whySize bytes) saying what was wrong: too long, a line too
// long, a line that is not "<letter>=<value>", no v=0, no o=, no s=, no
// c= (at session or media level), no m=audio, an m= port out of 1-65535,
// no payload type of m= that a unit plays (static, or dynamic with an
// a=rtpmap this reader takes), an address that is not IPv4 dotted quad.
int SdpRead(const char *text, int length, SdpSession *out, char *why, int whySize);
// Writes a description of an RTP audio session (v, o, s, c, t, m, a=rtpmap,
// a=ptime when set, a=ts-refclk and a=mediaclk when set, a=recvonly).
// LF line ends: RFC 4566 asks readers to take them, and PulseAudio's
// receiver takes nothing else. The length, or -1 when size is too small, the format
// has no rtpmap encoding or a text field holds a control byte (a line end
// would let it write lines of its own).
int SdpWrite(const SdpSession &session, char *out, int size);

struct SapPacket {
    bool deletion;                     // the session is withdrawn
    uint16_t msgIdHash;
    char source[SDP_ADDRESS_SIZE];     // originating source, IPv4
    const char *sdp;                   // into the packet read
    int sdpLength;
};
// Reads one SAP packet: version 1, IPv4 source, not encrypted or
// compressed, authentication data skipped by its length, payload type
// "application/sdp" or none. 0, or -1 with why set.
int SapRead(const unsigned char *data, int length, SapPacket *out, char *why, int whySize);
// Writes a SAP announcement (or deletion) of an SDP text, payload type
// "application/sdp". The bytes written, or -1 when size is too small.
int SapWrite(bool deletion, uint16_t msgIdHash, uint32_t sourceIp4HostOrder, const char *sdp, int sdpLength,
             unsigned char *out, int size);

#endif
