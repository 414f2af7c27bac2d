// The RTP cast mode: the settings, finding the session and its format, and
// the receive thread. Each packet becomes a stamped chunk: its sequence
// number places it, its timestamp says when it is due, so loss, duplicates
// and reordering are handled as on a stamped stream, and units of one
// session play together.
#include <arpa/inet.h>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include "pcm_extOrder.h"
#include "pcm_log.h"
#include "pcm_main.h"
#include "pcm_playfunc.h"
#include "pcm_rtprx.h"
#include "pcm_stamp.h"
#include "pcm_sync.h"

namespace {

const int64_t kNsPerSec = 1000000000;
// A second sender on the group takes the session over once the first has
// sent nothing for this long.
const int64_t kTakeOverNs = kNsPerSec;
const int kDefaultLatencyMs = 200;
const int kSilentMs = 2000;
// The device's share of the latency: every sample is written this long
// before it sounds, so what is left of the latency absorbs the network's
// jitter. Writes of 10 ms at 48 kHz.
const int kWriteFrames = 480;
const int kMpegFrames = 1152;
const int kBufferTimeUs = 60000;
const int kPeriodTimeUs = 5000;  // the twelve periods the device set-up asks for
// The latency leaves at least this much beside the device's buffer.
const int kMinJitterMs = 20;
const int kMinLatencyMs = kBufferTimeUs / 1000 + kMinJitterMs;

const char *const kTakeTexts[RTP_TAKE_COUNT] = {
    "", "", "payload type not announced for the session", "second sender on the group ignored",
    "payload is not whole frames of the session's format", "fragmented MPEG frames are not played",
    "no RTCP sender report yet (the lan clock needs one)"};

RtpSettings gSettings;
SdpSession gPlaying;  // group, port and format played
RtpStream gStream;
int gRtcpFd = -1;

// An empty element is no setting either.
bool ReadOptional(const char *key, char *value)
{
    return GetXmlOptional(key, value) && strcmp(value, " ") != 0;
}

// An optional whole number in [low, high]; missing: fallback.
int ReadBounded(const char *key, int low, int high, int fallback, int *out)
{
    char value[XML_VALUE_SIZE];
    *out = fallback;
    if (!ReadOptional(key, value))
        return 0;
    char *end = nullptr;
    errno = 0;
    const long v = strtol(value, &end, 10);
    if (errno != 0 || end == value || *end != '\0' || v < low || v > high) {
        LOG_ERROR("Client - Rtp : setting [%s] is not a whole number from %d to %d : parameter[%s]\n", value, low,
                  high, key);
        return -1;
    }
    *out = static_cast<int>(v);
    return 0;
}

int64_t TicksToNs(int64_t ticks, int rate)
{
    int64_t whole = ticks / rate, part = ticks % rate;
    if (part < 0) {
        part += rate;
        --whole;
    }
    return whole * kNsPerSec + part * kNsPerSec / rate;
}

// Sample rate and channels of the MPEG audio frame at p. 0 or -1.
int MpegFormat(const unsigned char *p, int length, int *rate, int *channels)
{
    static const int kRates[4][3] = {{11025, 12000, 8000}, {0, 0, 0}, {22050, 24000, 16000}, {44100, 48000, 32000}};
    if (length < 4 || p[0] != 0xFF || (p[1] & 0xE0) != 0xE0)
        return -1;
    const int version = (p[1] >> 3) & 3, layer = (p[1] >> 1) & 3, index = (p[2] >> 2) & 3;
    if (version == 1 || layer == 0 || index == 3)
        return -1;
    *rate = kRates[version][index];
    *channels = (p[3] >> 6) == 3 ? 1 : 2;
    return 0;
}

// Bits of RtpStream::logged: the take reasons, then RTCP, then each RtpError.
const int kLoggedRtcp = RTP_TAKE_COUNT;
const int kLoggedErrors = RTP_TAKE_COUNT + 1;
static_assert(kLoggedErrors + RTP_ERROR_COUNT <= 32, "one bit each");

bool FirstTime(RtpStream *s, int bit)
{
    const uint32_t mask = 1u << bit;
    const bool first = (s->logged & mask) == 0;
    s->logged |= mask;
    return first;
}

int Drop(RtpStream *s, int reason, const char *from, const char *detail, int bit = -1)
{
    ++s->dropped;
    if (FirstTime(s, bit < 0 ? reason : bit)) {
        LOG_ERROR("Client - Rtp : packet from [%s] dropped : %s\n", from, detail != nullptr ? detail : kTakeTexts[reason]);
    }
    return reason;
}

void NewSender(RtpStream *s, const RtpPacket &p, const char *from)
{
    if (s->haveSsrc)
        LOG_INFO("Client - Rtp : sender [%08" PRIx32 "] from [%s] takes the session over from [%08" PRIx32 "]\n",
                 p.ssrc, from, s->ssrc);
    else
        LOG_INFO("Client - Rtp : sender [%08" PRIx32 "] from [%s], payload type [%d]\n", p.ssrc, from,
                 p.payloadType);
    s->haveSsrc = true;
    s->ssrc = p.ssrc;
    RtpExtenderReset(&s->ext);
    s->haveReport = false;
    s->logged = 0;
}

// The body of a packet: 16-bit PCM, or the MPEG frames after the RFC 2250
// header. Its frames (1 for MPEG: the decoder tells), or an RTP_TAKE_* reason.
int TakeBody(RtpStream *s, const RtpPacket &p, const char *from, unsigned char *body, int bodySize, int *length)
{
    if (s->format.encoding != RTP_ENC_MPA) {
        const int frames = RtpPcmToS16(s->format, p.payload, p.payloadLength, body, bodySize);
        if (frames < 0)
            return -Drop(s, RTP_TAKE_BAD_PAYLOAD, from, nullptr);
        *length = frames * 2 * s->channels;
        return frames;
    }
    int offset = 0;
    if (RtpReadMpaHeader(p.payload, p.payloadLength, &offset) != 0)
        return -Drop(s, RTP_TAKE_BAD_PAYLOAD, from, nullptr);
    if (offset != 0)
        return -Drop(s, RTP_TAKE_FRAGMENT, from, nullptr);
    const unsigned char *frames = p.payload + RTP_MPA_HEADER_SIZE;
    const int n = p.payloadLength - RTP_MPA_HEADER_SIZE;
    int rate = 0, channels = 0;
    if (MpegFormat(frames, n, &rate, &channels) != 0 || n > bodySize)
        return -Drop(s, RTP_TAKE_BAD_PAYLOAD, from, "payload does not begin with an MPEG audio frame");
    memcpy(body, frames, static_cast<size_t>(n));
    *length = n;
    return 1;
}

// When the packet's first sample is due on the sender's clock: its RTP time
// (the estimate finds that clock from arrivals), or with a LAN clock the
// wall clock time the last sender report gives it.
int64_t DueOf(const RtpStream *s, uint64_t extTs)
{
    const int64_t ticks = static_cast<int64_t>(extTs);
    if (!s->lanClock)
        return TicksToNs(ticks, s->format.clockRate);
    return NtpToUnixNs(s->reportNtp) + TicksToNs(ticks - static_cast<int64_t>(s->reportTs), s->format.clockRate);
}

// The kernel's TAI offset (what ptp4l or chrony set; 0 where nothing did),
// in whole seconds.
int64_t TaiOffsetNs()
{
    struct timespec tai, real;
    clock_gettime(CLOCK_TAI, &tai);
    clock_gettime(CLOCK_REALTIME, &real);
    const int64_t ns = (static_cast<int64_t>(tai.tv_sec) - real.tv_sec) * kNsPerSec + (tai.tv_nsec - real.tv_nsec);
    return (ns + kNsPerSec / 2) / kNsPerSec * kNsPerSec;
}

// A media clock's timestamp is PTP (TAI) time at the clock rate, modulo
// 2^32, plus the offset: the wall clock time it stands for is the one
// nearest to now with that reading.
void AnchorMediaClock(RtpStream *s, uint32_t timestamp, uint64_t extTs, int64_t nowNs)
{
    const int rate = s->format.clockRate;
    const int64_t tai = nowNs + TaiOffsetNs();
    const int64_t nowTicks = tai / kNsPerSec * rate + tai % kNsPerSec * rate / kNsPerSec;
    const int32_t behind = static_cast<int32_t>(timestamp - s->mediaOffset - static_cast<uint32_t>(nowTicks));
    s->reportTs = extTs;
    s->reportNtp = UnixNsToNtp(nowNs + TicksToNs(behind, rate));
    s->haveReport = true;
}

void WriteHeader(const RtpStream *s, uint64_t extSeq, uint64_t extTs, int length, unsigned char header[64])
{
    memset(header, 0, CHUNK_HEADER_SIZE);
    ChunkHeader h;
    memset(&h, 0, sizeof(h));
    h.rate = s->rate;
    h.channels = static_cast<int16_t>(s->channels);
    h.bodyLength = static_cast<int16_t>(length > MAX_BODY_LENGTH ? MAX_BODY_LENGTH : length);
    h.encode = s->format.encoding == RTP_ENC_MPA ? 1 : 0;
    WriteChunkHeader(h, header);
    // Positions are sample frames; an MPA clock runs at 90 kHz.
    int64_t position = static_cast<int64_t>(extTs);
    if (s->format.encoding == RTP_ENC_MPA)
        position = position / s->format.clockRate * s->rate + position % s->format.clockRate * s->rate /
                                                                  s->format.clockRate;
    ChunkStamp st;
    st.sessionId = s->ssrc;
    st.seq = static_cast<uint32_t>(extSeq);
    st.position = position & ((static_cast<int64_t>(1) << 48) - 1);
    st.latencyMs = static_cast<uint16_t>(s->latencyMs);
    st.dueNs = DueOf(s, extTs);
    st.leadUs = 0;
    WriteChunkStamp(st, header);
}

int ReadConfiguredFormat(RtpSettings *out)
{
    char value[XML_VALUE_SIZE];
    out->haveFormat = false;
    if (ReadBounded("/config/client/rtp/payload_type", 0, 127, -1, &out->payloadType) != 0)
        return -1;
    if (!ReadOptional("/config/client/rtp/format", value))
        return 0;
    const char *why = nullptr;
    if (RtpParseEncoding(value, out->payloadType < 0 ? 96 : out->payloadType, &out->format, &why) != 0) {
        LOG_ERROR("Client - Rtp : setting [%s] is not a format a unit plays (%s) : parameter[%s]\n", value, why,
                  "/config/client/rtp/format");
        return -1;
    }
    out->haveFormat = true;
    return 0;
}

// Waits for a first packet of the group and reads it without taking it.
// 0, or -1 at shutdown.
int PeekPacket(unsigned char *buf, int size, RtpPacket *p)
{
    for (int waited = 0; !GetFlagTerm(); waited += 500) {
        struct pollfd pfd = {gSockFd, POLLIN, 0};
        if (poll(&pfd, 1, 500) > 0) {
            const ssize_t n = recv(gSockFd, buf, static_cast<size_t>(size), MSG_PEEK);
            if (n > 0 && RtpRead(buf, static_cast<int>(n), p) == RTP_OK)
                return 0;
            if (n >= 0)
                recv(gSockFd, buf, 1, 0);  // not RTP: gone, the next one is looked at
        } else if (waited % 10000 == 0) {
            LOG_INFO("Client - Rtp : waiting for packets on [%s:%d]\n", gPlaying.group, gPlaying.port);
        }
    }
    return -1;
}

// The format of a session found by group and port: set, announced, or the
// static type its packets carry. 0, or -1 at shutdown.
int AwaitFormat(RtpFormat *format)
{
    static unsigned char buf[65536];
    bool logged = false;
    while (!GetFlagTerm()) {
        RtpPacket p;
        if (PeekPacket(buf, sizeof(buf), &p) != 0)
            return -1;
        SdpSession announced;
        if (gSettings.haveFormat && (gSettings.payloadType == p.payloadType ||
                                     (gSettings.payloadType < 0 && p.payloadType >= 96))) {
            *format = gSettings.format;
            format->payloadType = p.payloadType;
            return 0;
        }
        if (SapFindByGroup(gPlaying.group, gPlaying.port, &announced) == 0 &&
            announced.format.payloadType == p.payloadType) {
            *format = announced.format;
            gPlaying.mediaclkDirect = announced.mediaclkDirect;
            gPlaying.mediaclkOffset = announced.mediaclkOffset;
            memcpy(gPlaying.refclk, announced.refclk, sizeof(gPlaying.refclk));
            return 0;
        }
        if (RtpStaticFormat(p.payloadType, format) == 0)
            return 0;
        if (!logged)
            LOG_ERROR("Client - Rtp : payload type [%d] on [%s:%d] is neither announced nor set : parameter[%s]\n",
                      p.payloadType, gPlaying.group, gPlaying.port, "/config/client/rtp/format");
        logged = true;
        recv(gSockFd, buf, 1, 0);
    }
    return -1;
}

int AwaitAnnounced()
{
    for (int waited = 0; SapFindByName(gSettings.session, &gPlaying) != 0; waited += 100) {
        if (GetFlagTerm())
            return -1;
        if (waited % 10000 == 0)
            LOG_INFO("Client - Rtp : waiting for session [%s] to be announced\n", gSettings.session);
        usleep(100000);
    }
    LOG_INFO("Client - Rtp : playing session [%s] on [%s:%d]\n", gPlaying.name, gPlaying.group, gPlaying.port);
    return 0;
}

// The rate and channels of an MPA session, from the frames of a packet.
int AwaitMpegFormat(int *rate, int *channels)
{
    static unsigned char buf[65536];
    while (!GetFlagTerm()) {
        RtpPacket p;
        if (PeekPacket(buf, sizeof(buf), &p) != 0)
            return -1;
        int offset = 0;
        if (p.payloadType == gPlaying.format.payloadType &&
            RtpReadMpaHeader(p.payload, p.payloadLength, &offset) == 0 && offset == 0 &&
            MpegFormat(p.payload + RTP_MPA_HEADER_SIZE, p.payloadLength - RTP_MPA_HEADER_SIZE, rate, channels) == 0)
            return 0;
        recv(gSockFd, buf, 1, 0);
    }
    return -1;
}

int ApplyFormat()
{
    const RtpFormat &f = gPlaying.format;
    int rate = f.clockRate, channels = f.channels;
    const bool mp3 = f.encoding == RTP_ENC_MPA;
    if (mp3 && AwaitMpegFormat(&rate, &channels) != 0)
        return -1;
    PlayInfo info = {rate, channels, 2 * channels * kWriteFrames, 0, kBufferTimeUs, kPeriodTimeUs};
    EncInfo enc = {0, 0, rate};
    if (mp3)
        info.chunkSize = MP3_PLAY_DIVISOR * 2 * channels * kMpegFrames;
    char text[32];
    RtpFormatEncoding(f, text, sizeof(text));
    LOG_INFO("Client - Rtp : [%s:%d] [%s] payload type [%d], [%d] Hz [%d] ch, latency [%d] ms\n", gPlaying.group,
             gPlaying.port, text, f.payloadType, rate, channels, gSettings.latencyMs);
    if (ApplyPlayInfo(info, enc, mp3 ? 1 : 0) != 0)
        return -1;
    const bool lan = GetSyncSettings().clockMode == SYNC_CLOCK_LAN;
    RtpStreamReset(&gStream, f, rate, channels, gSettings.latencyMs, lan);
    SyncSetSessionClocks(true);
    if (gPlaying.mediaclkDirect && strncmp(gPlaying.refclk, "ptp=", 4) == 0) {
        LOG_INFO("Client - Rtp : AES67 media clock (offset [%u], reference [%s])%s\n", gPlaying.mediaclkOffset,
                 gPlaying.refclk, lan ? "" : " not used: the clock setting is estimate");
        RtpStreamUseMediaClock(&gStream, gPlaying.mediaclkOffset);
    }
    return 0;
}

int JoinSession()
{
    gSockFd = JoinGroup(gPlaying.group, gPlaying.port, true);
    if (gSockFd < 0)
        return -1;
    int on = 1;
    setsockopt(gSockFd, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof(on));
    // RTCP is the next port up (RFC 3550 11); without it only the LAN clock
    // is missing.
    gRtcpFd = gPlaying.port < 65535 ? JoinGroup(gPlaying.group, gPlaying.port + 1, true) : -1;
    if (gRtcpFd < 0)
        LOG_ERROR("Client - Rtp : RTCP port [%d] not open: no sender reports\n", gPlaying.port + 1);
    SetCurrentConn(gPlaying.group, gPlaying.port);
    WriteWebLog("streamrx_conn", gPlaying.group);
    SendToWebBlock(WEB_CONN_INFO);
    return 0;
}

void TakeRtcp()
{
    static unsigned char buf[2048];
    struct sockaddr_in from;
    socklen_t fromLen = sizeof(from);
    const ssize_t n = recvfrom(gRtcpFd, buf, sizeof(buf), 0, reinterpret_cast<struct sockaddr *>(&from), &fromLen);
    if (n <= 0)
        return;
    char source[INET_ADDRSTRLEN];
    inet_ntop(AF_INET, &from.sin_addr, source, sizeof(source));
    RtpStreamReport(&gStream, buf, static_cast<int>(n), source);
}

void TakeRtp(bool *silent)
{
    static unsigned char buf[65536];
    static unsigned char body[65536];
    struct sockaddr_in from;
    memset(&from, 0, sizeof(from));
    int64_t recvNs = 0;
    const ssize_t n = RecvWithArrival(gSockFd, buf, sizeof(buf), &recvNs, &from);
    if (n < 0) {
        LOG_ERROR("Client - Rtp : receive failed : [%02d] %s\n", errno, strerror(errno));
        usleep(10000);
        return;
    }
    // Nothing read: the socket was shut down for the end of the process.
    if (n == 0)
        return;
    char source[INET_ADDRSTRLEN];
    inet_ntop(AF_INET, &from.sin_addr, source, sizeof(source));
    if (*silent)
        LOG_INFO("Client - Rtp : packets from [%s] again\n", source);
    *silent = false;
    unsigned char header[CHUNK_HEADER_SIZE];
    int length = 0;
    if (RtpStreamTake(&gStream, buf, static_cast<int>(n), recvNs, source, header, body, sizeof(body), &length) ==
        RTP_TAKE_CHUNK)
        SyncTakeChunk(header, recvNs, body, length, gStream.format.encoding == RTP_ENC_MPA);
}

void MarkDone(void *)
{
    gRecvThreadDone = 1;
}

void ReceiveLoop()
{
    bool silent = false;
    while (!GetFlagTerm()) {
        struct pollfd p[2] = {{gSockFd, POLLIN, 0}, {gRtcpFd, POLLIN, 0}};
        const int ready = poll(p, gRtcpFd >= 0 ? 2 : 1, kSilentMs);
        if (ready == 0 && !silent) {
            LOG_ERROR("Client - Rtp : nothing from [%s:%d] for [%d] ms, still listening\n", gPlaying.group,
                      gPlaying.port, kSilentMs);
            silent = true;
        }
        if (ready < 0 && errno != EINTR) {
            LOG_ERROR("Client - Rtp : poll() failed : [%02d] %s\n", errno, strerror(errno));
            usleep(10000);
        }
        if (ready > 0 && gRtcpFd >= 0 && (p[1].revents & POLLIN))
            TakeRtcp();
        if (ready > 0 && (p[0].revents & POLLIN))
            TakeRtp(&silent);
    }
}

} // namespace

int LoadRtpSettings(RtpSettings *out)
{
    memset(out, 0, sizeof(*out));
    ReadOptional("/config/client/rtp/session", out->session);
    const bool haveGroup = ReadOptional("/config/client/rtp/group", out->group);
    if (ReadBounded("/config/client/rtp/port", 1, 65535, 0, &out->port) != 0 ||
        ReadBounded("/config/client/rtp/latency_ms", kMinLatencyMs, 60000, kDefaultLatencyMs, &out->latencyMs) != 0 ||
        ReadConfiguredFormat(out) != 0)
        return -1;
    ReadOptional("/config/client/rtp/sap_group", out->sapGroup);
    if (out->session[0] != '\0')
        return 0;
    struct in_addr addr;
    if (!haveGroup || out->port == 0 || inet_aton(out->group, &addr) == 0) {
        LOG_ERROR("Client - Rtp : neither a session name nor an IPv4 group and a port : parameter[%s] or [%s] and "
                  "[%s]\n",
                  "/config/client/rtp/session", "/config/client/rtp/group", "/config/client/rtp/port");
        return -1;
    }
    return 0;
}

void RtpStreamReset(RtpStream *s, const RtpFormat &format, int rate, int channels, int latencyMs, bool lanClock)
{
    memset(s, 0, sizeof(*s));
    s->format = format;
    s->rate = rate;
    s->channels = channels;
    s->latencyMs = latencyMs;
    s->lanClock = lanClock;
    RtpExtenderReset(&s->ext);
}

int RtpStreamTake(RtpStream *s, const unsigned char *data, int length, int64_t recvNs, const char *from,
                  unsigned char header[64], unsigned char *body, int bodySize, int *bodyLength)
{
    RtpPacket p;
    const int error = RtpRead(data, length, &p);
    if (error != RTP_OK)
        return Drop(s, RTP_TAKE_BAD_PACKET, from, RtpErrorText(error), kLoggedErrors + error);
    if (p.payloadType != s->format.payloadType)
        return Drop(s, RTP_TAKE_OTHER_PT, from, nullptr);
    if (!s->haveSsrc || (p.ssrc != s->ssrc && recvNs - s->lastNs > kTakeOverNs))
        NewSender(s, p, from);
    else if (p.ssrc != s->ssrc)
        return Drop(s, RTP_TAKE_OTHER_SSRC, from, nullptr);
    s->lastNs = recvNs;
    uint64_t extSeq = 0, extTs = 0;
    RtpExtend(&s->ext, p.seq, p.timestamp, &extSeq, &extTs);
    if (s->lanClock && s->mediaClock && !s->haveReport)
        AnchorMediaClock(s, p.timestamp, extTs, RealtimeNow());
    if (s->lanClock && !s->haveReport)
        return Drop(s, RTP_TAKE_NO_REPORT, from, nullptr);
    const int frames = TakeBody(s, p, from, body, bodySize, bodyLength);
    if (frames <= 0)
        return frames < 0 ? -frames : RTP_TAKE_BAD_PAYLOAD;
    WriteHeader(s, extSeq, extTs, *bodyLength, header);
    ++s->taken;
    return RTP_TAKE_CHUNK;
}

void RtpStreamUseMediaClock(RtpStream *s, uint32_t offset)
{
    s->mediaClock = true;
    s->mediaOffset = offset;
}

void RtpStreamReport(RtpStream *s, const unsigned char *data, int length, const char *from)
{
    RtcpSenderReport sr;
    const char *why = nullptr;
    if (RtcpReadSenderReport(data, length, &sr, &why) != 0) {
        // Receiver reports and BYEs carry no sender report: only a malformed
        // packet is worth a line, once.
        if (why != nullptr && FirstTime(s, kLoggedRtcp))
            LOG_ERROR("Client - Rtp : RTCP packet from [%s] not taken : %s\n", from, why);
        return;
    }
    if (!s->haveSsrc || sr.ssrc != s->ssrc || !s->ext.started || s->mediaClock)
        return;
    // The report's timestamp carried on near the packets' own.
    const int32_t delta = static_cast<int32_t>(sr.rtpTimestamp - static_cast<uint32_t>(s->ext.ts));
    s->reportTs = s->ext.ts + static_cast<uint64_t>(static_cast<int64_t>(delta));
    s->reportNtp = sr.ntp;
    if (!s->haveReport)
        LOG_INFO("Client - Rtp : first sender report of [%08" PRIx32 "] from [%s]\n", sr.ssrc, from);
    s->haveReport = true;
}

int RtpPrepare()
{
    if (LoadRtpSettings(&gSettings) != 0)
        return -1;
    memset(&gPlaying, 0, sizeof(gPlaying));
    const bool byName = gSettings.session[0] != '\0';
    // In group and port mode the group itself may carry announcements.
    if (StartSapListener(gSettings.sapGroup, byName ? nullptr : gSettings.group) != 0 && byName)
        return -1;
    if (byName) {
        if (AwaitAnnounced() != 0)
            return -1;
    } else {
        const int n = snprintf(gPlaying.group, sizeof(gPlaying.group), "%s", gSettings.group);
        if (n < 0 || n >= static_cast<int>(sizeof(gPlaying.group)))
            return -1;  // LoadRtpSettings took it as an IPv4 address
        gPlaying.port = gSettings.port;
    }
    if (JoinSession() != 0)
        return -1;
    if (!byName && AwaitFormat(&gPlaying.format) != 0)
        return -1;
    return ApplyFormat();
}

void *ProcRecvRtpData(void *)
{
    pthread_setcancelstate(PTHREAD_CANCEL_ENABLE, nullptr);
    pthread_setcanceltype(PTHREAD_CANCEL_DEFERRED, nullptr);
    pthread_cleanup_push(MarkDone, nullptr);
    ReceiveLoop();
    pthread_cleanup_pop(1);
    return nullptr;
}

void RtpPlayingName(char *out, int size)
{
    if (gSettings.session[0] != '\0')
        snprintf(out, static_cast<size_t>(size), "%s", gSettings.session);
    else
        snprintf(out, static_cast<size_t>(size), "%s:%d", gPlaying.group, gPlaying.port);
}
