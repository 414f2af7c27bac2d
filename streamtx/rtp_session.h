// One RTP session as it goes on the wire: the socket to the group, the
// sender's random SSRC, first sequence number and timestamp (RFC 3550
// 5.1), its RTCP (sender reports with the CNAME, BYE) and its SAP
// announcement (RFC 2974), all with the group's TTL from one socket.
#ifndef STREAMTX_RTP_SESSION_H
#define STREAMTX_RTP_SESSION_H

#include <cstdint>
#include <netinet/in.h>
#include <string>
#include <vector>

#include "options.h"
#include "pcm_rtp.h"

// Where SAP goes: RFC 2974's global scope group, and the link-local one
// PulseAudio listens on.
extern const char *const kRtpSapGroups[2];

class RtpSession {
public:
    RtpSession() = default;
    ~RtpSession();
    RtpSession(const RtpSession &) = delete;
    RtpSession &operator=(const RtpSession &) = delete;

    // The socket and the session's description; false after saying why.
    bool Open(const Options &o, const RtpFormat &format, int ptimeUs);
    // One packet at RTP time `ticks` from the stream's start (the random
    // base is added here); false after saying why.
    bool SendData(const std::vector<unsigned char> &payload, bool marker, int64_t ticks);
    // A sender report: RTP time `ticks` is CLOCK_REALTIME nowNs. With bye,
    // a BYE follows it in the same compound packet.
    void SendReport(int64_t nowNs, int64_t ticks, bool bye);
    // The SAP announcement, or its deletion, to each SAP group.
    void Announce(bool deletion);

    const std::string &name() const { return name_; }

private:
    void SendControl(const sockaddr_in &to, const unsigned char *data, int length, const char *what,
                     bool *failed);

    int fd_ = -1;
    sockaddr_in rtp_{};
    sockaddr_in rtcp_{};
    std::vector<sockaddr_in> sap_;
    RtpFormat format_{};
    uint32_t ssrc_ = 0;
    uint32_t base_ = 0;
    uint16_t seq_ = 0;
    uint32_t packets_ = 0;
    uint32_t octets_ = 0;
    std::string name_;
    std::string cname_;
    std::string sdp_;
    std::string origin_;
    uint16_t hash_ = 0;
    uint32_t source_ = 0; // IPv4, host order
    bool rtcpFailed_ = false;
    bool sapFailed_ = false;
};

#endif
