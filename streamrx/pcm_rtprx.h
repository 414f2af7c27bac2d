// The RTP cast mode: the session a unit plays (by its SAP name, or by group
// and port), the announcements heard, and the receive thread that places
// each packet in the stamped play-out, so that RTP units play together as
// stamped ones do.
#ifndef PCM_RTPRX_H
#define PCM_RTPRX_H

#include <cstdint>

#include "pcm_rtp.h"
#include "pcm_sdp.h"
#include "pcm_string.h"

// ---- settings (pcm_playfunc_rtp.cpp) ----------------------------------

struct RtpSettings {
    char session[XML_VALUE_SIZE];  // SAP session name; empty: group and port
    char group[XML_VALUE_SIZE];
    int port;
    bool haveFormat;  // format and payloadType were set
    RtpFormat format;
    int payloadType;  // the set format's type; -1: any dynamic type (96-127)
    int latencyMs;
    char sapGroup[XML_VALUE_SIZE];  // a group announcements come to beside kSapGroups; empty: none
};
// Reads /config/client/rtp/{session,group,port,format,payload_type,
// latency_ms,sap_group}; logs what is wrong and returns -1.
int LoadRtpSettings(RtpSettings *out);

// ---- announcements (pcm_sap.cpp) --------------------------------------

enum { SAP_MAX_SESSIONS = 16 };
// Starts the thread that listens for SAP on every group of kSapGroups and
// on the extra ones given (empty or null: none); it ends by itself at
// shutdown. 0 or -1.
int StartSapListener(const char *extra1, const char *extra2);
// The session announced under name, or the one announced for group and
// port. 0, or -1 when none is (or it was withdrawn).
int SapFindByName(const char *name, SdpSession *out);
int SapFindByGroup(const char *group, int port, SdpSession *out);
// The session list of the order port, JSON, into out.
void SapReport(int type, const char *playing, char *out, int size);

// ---- one session's packets (pcm_playfunc_rtp.cpp) ---------------------

// What a session's packets have been, and what was logged of them (once per
// session: the first packet of another sender starts a new one).
struct RtpStream {
    RtpFormat format;
    int rate, channels;  // of the samples played (MPA: its frames say)
    int latencyMs;
    bool lanClock;       // due times from RTCP sender reports (units on a LAN clock)
    bool haveSsrc;
    uint32_t ssrc;
    int64_t lastNs;      // arrival of the session's last packet
    RtpExtender ext;
    bool mediaClock;     // LAN clock: the RTP clock is the AES67 media clock (PTP time)
    uint32_t mediaOffset;
    bool haveReport;     // LAN clock: the last sender report, or the media clock's anchor
    uint64_t reportNtp;
    uint64_t reportTs;   // extended
    uint32_t logged;     // what was logged this session: a bit per RTP_TAKE_*, RTCP, RtpError
    int64_t taken, dropped;
};
enum {
    RTP_TAKE_CHUNK = 0,  // a chunk for the play-out
    RTP_TAKE_BAD_PACKET, // RtpRead failed
    RTP_TAKE_OTHER_PT,   // a payload type the session does not carry
    RTP_TAKE_OTHER_SSRC, // a second sender while the first still sends
    RTP_TAKE_BAD_PAYLOAD,// not whole frames, an MPA header wrong, a frame not MPEG audio
    RTP_TAKE_FRAGMENT,   // a fragment of an MPEG frame (not played)
    RTP_TAKE_NO_REPORT,  // LAN clock and no sender report yet
    RTP_TAKE_COUNT
};
void RtpStreamReset(RtpStream *s, const RtpFormat &format, int rate, int channels, int latencyMs, bool lanClock);
// An AES67 session (a=mediaclk:direct=offset, a=ts-refclk:ptp=...): with a
// LAN clock kept by PTP its timestamps are PTP time, and need no report.
void RtpStreamUseMediaClock(RtpStream *s, uint32_t offset);
// One datagram that arrived at recvNs (CLOCK_REALTIME) from `from`: a
// chunk header with its stamp and a body (16-bit PCM, or whole MPEG audio
// frames) for SyncTakeChunk, or the reason it was dropped (logged the first
// time in a session). bodySize: room at body.
int RtpStreamTake(RtpStream *s, const unsigned char *data, int length, int64_t recvNs, const char *from,
                  unsigned char header[64], unsigned char *body, int bodySize, int *bodyLength);
// A compound RTCP packet of the session.
void RtpStreamReport(RtpStream *s, const unsigned char *data, int length, const char *from);

// ---- start-up and the receive thread (pcm_playfunc_rtp.cpp) -----------

// Finds the session, joins its group, and sets the play information from
// its format. 0 or -1 (logged; -1 at once when shutdown begins).
int RtpPrepare();
void *ProcRecvRtpData(void *arg);
// What the order port reports as played ("name" or "group:port").
void RtpPlayingName(char *out, int size);

#endif
