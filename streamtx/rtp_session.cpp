/*
 * Carries one RTP stream over a single UDP socket: data to the group, RTCP to the next port up,
 * and SAP to two announcement groups. Open must succeed first, since it draws the random
 * identifiers, fills in the addresses and builds the SDP text that Announce later sends. SendData
 * advances the sequence number and the packet and octet counts, and SendReport passes those counts
 * on. Both add the same random base to their ticks, so a receiver can match reports to data. A
 * failed data packet is returned to the caller, while failed RTCP or SAP reaches only the log.
 */
#include "rtp_session.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <sys/socket.h>
#include <unistd.h>

#include "log.h"
#include "multicast.h"
#include "pcm_sdp.h"
#include "stamp_clock.h"
#include "stream_format.h"

namespace {

std::string HostName()
{
    // gethostname need not terminate a name it cuts short; the zeroed last byte, which the - 1
    // keeps out of its reach, does.
    char name[256] = {};
    if (gethostname(name, sizeof(name) - 1) != 0 || name[0] == '\0')
        return "localhost";
    return name;
}

std::string AddressText(const sockaddr_in &a)
{
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &a.sin_addr, text, sizeof(text));
    return std::string(text) + ":" + std::to_string(ntohs(a.sin_port));
}

// The address this host sends to `to` from: the origin of the session.
bool SourceAddress(const sockaddr_in &to, in_addr *out)
{
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in local{};
    socklen_t length = sizeof(local);
    // Connecting a UDP socket sends nothing: the kernel just picks a route and a local address,
    // which getsockname then reads.
    bool ok = fd >= 0 && connect(fd, reinterpret_cast<const sockaddr *>(&to), sizeof(to)) == 0 &&
              getsockname(fd, reinterpret_cast<sockaddr *>(&local), &length) == 0;
    // Logged before close, which could overwrite errno.
    if (!ok)
        Log("RTP: no route to %s: %s", AddressText(to).c_str(), strerror(errno));
    if (fd >= 0)
        close(fd);
    *out = local.sin_addr;
    return ok;
}

} // namespace

const char *const kRtpSapGroups[2] = {kSapGroups[0], kSapGroups[2]};

// Only closes the socket; the BYE and the SAP deletion have to be sent before this.
RtpSession::~RtpSession()
{
    if (fd_ >= 0)
        close(fd_);
}

bool RtpSession::Open(const Options &o, const RtpFormat &format, int ptimeUs)
{
    format_ = format;
    uint32_t seq = 0;
    uint32_t hash = 0;
    if (!NewSessionId(&ssrc_) || !NewSessionId(&base_) || !NewSessionId(&seq) || !NewSessionId(&hash))
        return false;
    // Keeps the low 16 bits, so unlike the SSRC the first sequence number may be 0.
    seq_ = static_cast<uint16_t>(seq);
    // The remainder is 0 to 65534 and the + 1 makes it 1 to 65535: a draw of 65535 gives 1, one of
    // 65534 gives 65535.
    hash_ = static_cast<uint16_t>(hash % 0xffff + 1); // 0 is no hash to old receivers
    fd_ = OpenGroupSocket(o.rtpGroup, o.rtpPort, o.rtpTtl, &rtp_);
    in_addr source;
    if (fd_ < 0 || !SourceAddress(rtp_, &source))
        return false;
    source_ = ntohl(source.s_addr);
    rtcp_ = rtp_;
    rtcp_.sin_port = htons(static_cast<uint16_t>(o.rtpPort + 1));
    for (const char *group : kRtpSapGroups) {
        sockaddr_in to = rtp_;
        inet_pton(AF_INET, group, &to.sin_addr);
        to.sin_port = htons(SAP_PORT);
        sap_.push_back(to);
    }
    const std::string host = HostName();
    name_ = o.rtpName.empty() ? "streamtx on " + host : o.rtpName;
    cname_ = "streamtx@" + host;

    SdpSession s{};
    // The upper half of an NTP time is whole seconds; it serves as both session id and version in
    // the origin line.
    const uint32_t ntpSeconds = static_cast<uint32_t>(UnixNsToNtp(RealtimeNs()) >> 32);
    char address[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &source, address, sizeof(address));
    origin_ = "- " + std::to_string(ntpSeconds) + " " + std::to_string(ntpSeconds) + " IN IP4 " + address;
    snprintf(s.origin, sizeof(s.origin), "%s", origin_.c_str());
    snprintf(s.name, sizeof(s.name), "%s", name_.c_str());
    snprintf(s.group, sizeof(s.group), "%s", o.rtpGroup.c_str());
    // RFC 4566 5.7: a TTL for a multicast group only.
    s.ttl = IN_MULTICAST(ntohl(rtp_.sin_addr.s_addr)) ? o.rtpTtl : 0;
    s.port = o.rtpPort;
    s.format = format;
    s.ptimeUs = ptimeUs;
    char text[SDP_MAX_TEXT];
    int length = SdpWrite(s, text, sizeof(text));
    if (length < 0) {
        Log("RTP: the session description does not fit %d bytes (name [%s])", SDP_MAX_TEXT, name_.c_str());
        return false;
    }
    sdp_.assign(text, static_cast<size_t>(length));
    return true;
}

bool RtpSession::SendData(const std::vector<unsigned char> &payload, bool marker, int64_t ticks)
{
    unsigned char packet[RTP_HEADER_SIZE + 65536];
    // The sum wraps at 32 bits, as RTP timestamps do: base 0xFFFFFF00 plus 512 ticks gives 0x100.
    const uint32_t timestamp = base_ + static_cast<uint32_t>(ticks);
    int n = RtpWrite(format_.payloadType, marker, seq_, timestamp, ssrc_, payload.data(),
                     static_cast<int>(payload.size()), packet, sizeof(packet));
    if (n < 0 || sendto(fd_, packet, static_cast<size_t>(n), 0, reinterpret_cast<const sockaddr *>(&rtp_),
                        sizeof(rtp_)) < 0) {
        Log("RTP send to %s failed: %s", AddressText(rtp_).c_str(),
            n < 0 ? "payload too large" : strerror(errno));
        return false;
    }
    // Reached only after a successful send, so a failed packet uses up no sequence number. The
    // octet count covers payload without RTP headers, as sender reports define it.
    ++seq_;
    ++packets_;
    octets_ += static_cast<uint32_t>(payload.size());
    return true;
}

void RtpSession::SendReport(int64_t nowNs, int64_t ticks, bool bye)
{
    RtcpSenderReport report;
    report.ssrc = ssrc_;
    report.ntp = UnixNsToNtp(nowNs);
    report.rtpTimestamp = base_ + static_cast<uint32_t>(ticks);
    report.packets = packets_;
    report.octets = octets_;
    unsigned char packet[512];
    int n = RtcpWriteSenderReport(report, cname_.c_str(), packet, sizeof(packet));
    if (n > 0 && bye) {
        int more = RtcpWriteBye(ssrc_, packet + n, static_cast<int>(sizeof(packet)) - n);
        // A BYE that does not fit makes the length -1, so the report is not sent either and
        // SendControl treats the whole packet as failed.
        n = more < 0 ? -1 : n + more;
    }
    SendControl(rtcp_, packet, n, bye ? "RTCP BYE" : "RTCP sender report", &rtcpFailed_);
}

void RtpSession::Announce(bool deletion)
{
    // RFC 2974: a deletion carries the announcement's origin line alone.
    const std::string text = deletion ? "o=" + origin_ + "\r\n" : sdp_;
    unsigned char packet[SDP_MAX_TEXT + 64];
    // The deletion has to carry the same hash and source as the announcement, because receivers
    // identify the session by that pair.
    int n = SapWrite(deletion, hash_, source_, text.data(), static_cast<int>(text.size()), packet,
                     sizeof(packet));
    // Both groups share one failure flag, so once sending to one has failed, later failures at the
    // other are not logged.
    for (const sockaddr_in &to : sap_)
        SendControl(to, packet, n, deletion ? "SAP deletion" : "SAP announcement", &sapFailed_);
}

// The stream goes on without them: the first failure is told, the rest are not.
void RtpSession::SendControl(const sockaddr_in &to, const unsigned char *data, int length, const char *what,
                             bool *failed)
{
    if (length > 0 && sendto(fd_, data, static_cast<size_t>(length), 0,
                             reinterpret_cast<const sockaddr *>(&to), sizeof(to)) >= 0)
        return;
    // errno means something only if sendto ran, and with a length of 0 or less it was not called.
    if (!*failed)
        Log("%s to %s failed: %s", what, AddressText(to).c_str(),
            length > 0 ? strerror(errno) : "it does not fit its packet");
    *failed = true;
}
