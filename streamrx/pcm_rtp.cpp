/*
 * Turns RTP and RTCP bytes into plain structs and back, converts PCM between network order and
 * little-endian samples, and carries wrapping counters on to 64 bits. The packet readers check
 * each length before they touch the bytes behind it; the RTP and RTCP writers test the room first
 * and return the bytes written or -1. Payload conversion is driven by an RtpFormat, which
 * RtpStaticFormat or RtpParseEncoding fills and RtpFrameBytes turns into a frame size. The one
 * state kept between calls is the caller's RtpExtender, which must be reset before its first
 * packet.
 */
#include "pcm_rtp.h"

#include <cstdio>
#include <cstring>
#include <strings.h>

namespace {

// Seconds from the NTP epoch (1900) to the unix one (1970).
const int64_t kNtpUnixSeconds = 2208988800LL;
const int64_t kNsPerSecond = 1000000000LL;

const int kRtcpSr = 200;
const int kRtcpSdes = 202;
const int kRtcpBye = 203;
const int kSrBytes = 28; // header, SSRC and the 20-byte sender info
const int kSdesCname = 1;

// The caller must have checked that both bytes are there. Reading byte by byte needs no alignment
// and gives the same value on any host.
uint32_t Be16(const unsigned char *p)
{
    return static_cast<uint32_t>(p[0]) << 8 | p[1];
}

uint32_t Be32(const unsigned char *p)
{
    // The casts come before the shifts because a byte promotes to int, and 0x80 shifted left by 24
    // does not fit a signed 32-bit int.
    return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
           static_cast<uint32_t>(p[2]) << 8 | p[3];
}

// Keeps the low 16 bits of v and drops the rest, which PutBe32 relies on for its second half:
// 0x12345678 is stored as 12 34, then 56 78.
void PutBe16(unsigned char *p, uint32_t v)
{
    p[0] = static_cast<unsigned char>(v >> 8);
    p[1] = static_cast<unsigned char>(v);
}

void PutBe32(unsigned char *p, uint32_t v)
{
    PutBe16(p, v >> 16);
    PutBe16(p + 2, v);
}

// why may be null when a caller wants just the result. The texts passed in are string literals, so
// the pointer stays valid after the return.
void SetWhy(const char **why, const char *text)
{
    if (why != nullptr)
        *why = text;
}

// A decimal number of at most 9 digits running to end, or -1.
long ParseCount(const char *text, const char *end)
{
    // Nine digits reach at most 999999999, which fits a 32-bit long, so the loop cannot overflow.
    // An empty field is refused here; a sign or a space fails the digit test below.
    if (text == end || end - text > 9)
        return -1;
    long v = 0;
    for (const char *p = text; p < end; ++p) {
        if (*p < '0' || *p > '9')
            return -1;
        v = v * 10 + (*p - '0');
    }
    return v;
}

// The RtpEncoding of an rtpmap name (text to end), in any case.
int EncodingNamed(const char *text, const char *end)
{
    static const struct {
        const char *name;
        int encoding;
    } kNames[] = {{"L16", RTP_ENC_L16}, {"L24", RTP_ENC_L24}, {"MPA", RTP_ENC_MPA}};
    // The text is not terminated at end, so the length is compared as well: "L1" and "L16X" both
    // end as RTP_ENC_NONE.
    for (const auto &n : kNames)
        if (end - text == 3 && strncasecmp(text, n.name, 3) == 0)
            return n.encoding;
    return RTP_ENC_NONE;
}

// Reads up to offset 27, so p must hold kSrBytes; RtcpReadSenderReport checks that before the
// call.
void ReadSenderInfo(const unsigned char *p, RtcpSenderReport *out)
{
    out->ssrc = Be32(p + 4);
    out->ntp = static_cast<uint64_t>(Be32(p + 8)) << 32 | Be32(p + 12);
    out->rtpTimestamp = Be32(p + 16);
    out->packets = Be32(p + 20);
    out->octets = Be32(p + 24);
}

} // namespace

// The table is indexed by the RtpError value: a new error needs its text at the same position.
const char *RtpErrorText(int error)
{
    static const char *const kText[RTP_ERROR_COUNT] = {
        "no error",
        "shorter than the 12-byte header",
        "RTP version is not 2",
        "CSRC list runs past the packet",
        "header extension runs past the packet",
        "padding count is 0 or runs past the payload",
        "an RTCP packet on the RTP port",
    };
    if (error < 0 || error >= RTP_ERROR_COUNT)
        return "unknown RTP error";
    return kText[error];
}

// out is filled after the last check, so a refused packet leaves it as it was.
int RtpRead(const unsigned char *data, int length, RtpPacket *out)
{
    if (length < RTP_HEADER_SIZE)
        return RTP_SHORT;
    if (data[0] >> 6 != 2)
        return RTP_VERSION;
    const int payloadType = data[1] & 0x7f;
    // RTCP types 200-204 read as marker and 72-76 (RFC 5761 4).
    if (payloadType >= 72 && payloadType <= 76)
        return RTP_RTCP;
    // The low four bits count CSRC entries of 4 bytes, so at lies between 12 and 72. Being equal
    // to length is allowed and means an empty payload.
    int at = RTP_HEADER_SIZE + 4 * (data[0] & 0x0f);
    if (at > length)
        return RTP_CSRC_PAST_END;
    if (data[0] & 0x10) {
        if (at + 4 > length)
            return RTP_EXTENSION_PAST_END;
        // The length field counts 32-bit words after the extension's own 4-byte header: without
        // CSRCs, a field of 2 moves at from 12 to 24. At most 262144 is added, so the int cannot
        // overflow.
        at += 4 + 4 * static_cast<int>(Be16(data + at + 2));
        if (at > length)
            return RTP_EXTENSION_PAST_END;
    }
    int payloadLength = length - at;
    if (data[0] & 0x20) {
        // The last byte counts the padding including itself, hence 0 is invalid. If nothing is
        // left after the header parts, this byte belongs to them, and the test below refuses
        // whatever it holds.
        const int padding = data[length - 1];
        if (padding == 0 || padding > payloadLength)
            return RTP_PADDING_PAST_END;
        payloadLength -= padding;
    }
    out->payloadType = payloadType;
    out->marker = (data[1] & 0x80) != 0;
    out->seq = static_cast<uint16_t>(Be16(data + 2));
    out->timestamp = Be32(data + 4);
    out->ssrc = Be32(data + 8);
    out->payload = data + at;
    out->payloadLength = payloadLength;
    return RTP_OK;
}

int RtpWrite(int payloadType, bool marker, uint16_t seq, uint32_t timestamp, uint32_t ssrc,
             const unsigned char *payload, int payloadLength, unsigned char *out, int size)
{
    // The header size is taken off size, not added to payloadLength, so a huge payload length
    // cannot overflow the comparison.
    if (payloadType < 0 || payloadType > 127 || payloadLength < 0 || size - RTP_HEADER_SIZE < payloadLength)
        return -1;
    out[0] = 0x80;
    out[1] = static_cast<unsigned char>(payloadType | (marker ? 0x80 : 0));
    PutBe16(out + 2, seq);
    PutBe32(out + 4, timestamp);
    PutBe32(out + 8, ssrc);
    if (payloadLength > 0)
        memcpy(out + RTP_HEADER_SIZE, payload, static_cast<size_t>(payloadLength));
    return RTP_HEADER_SIZE + payloadLength;
}

// ---- RTCP --------------------------------------------------------------

int RtcpReadSenderReport(const unsigned char *data, int length, RtcpSenderReport *out, const char **why)
{
    // Only the first sender report is read; later ones just have their header checked. out may
    // already be filled when a later packet proves damaged, so it must not be used after -1.
    bool found = false;
    int at = 0;
    // The whole compound is walked: a damaged tail makes the report suspect too.
    while (at < length) {
        if (length - at < 4) {
            SetWhy(why, "RTCP header runs past the packet");
            return -1;
        }
        const unsigned char *p = data + at;
        if (p[0] >> 6 != 2) {
            SetWhy(why, "RTCP version is not 2");
            return -1;
        }
        // The field holds the length in 32-bit words less one: 6 means 28 bytes. Even 0 gives 4
        // bytes, so the walk always moves forward.
        const int bytes = 4 * (static_cast<int>(Be16(p + 2)) + 1);
        if (bytes > length - at) {
            SetWhy(why, "RTCP length runs past the packet");
            return -1;
        }
        if (p[1] == kRtcpSr && !found) {
            if (bytes < kSrBytes) {
                SetWhy(why, "sender report shorter than its sender info");
                return -1;
            }
            ReadSenderInfo(p, out);
            found = true;
        }
        at += bytes;
    }
    if (!found) {
        SetWhy(why, "no sender report in the RTCP packet");
        return -1;
    }
    return 0;
}

int RtcpWriteSenderReport(const RtcpSenderReport &report, const char *cname, unsigned char *out, int size)
{
    const size_t nameLength = cname == nullptr ? 0 : strlen(cname);
    // The SDES item stores the name length in a single byte.
    if (nameLength > 255)
        return -1;
    const int n = static_cast<int>(nameLength);
    // SSRC, the CNAME item, then 1-4 null octets to the next 32-bit boundary.
    const int chunk = 4 + ((2 + n) / 4 + 1) * 4;
    // A 5-byte name makes an item of 7 bytes plus 1 null: chunk 12, total 44. A 6-byte name fills
    // its 8 bytes exactly and still needs a terminator, so 4 nulls follow: chunk 16, total 48.
    const int total = kSrBytes + 4 + chunk;
    if (size < total)
        return -1;
    // Clearing first supplies the null octets after the name; nothing below writes them.
    memset(out, 0, static_cast<size_t>(total));
    out[0] = 0x80;
    out[1] = kRtcpSr;
    PutBe16(out + 2, kSrBytes / 4 - 1);
    PutBe32(out + 4, report.ssrc);
    PutBe32(out + 8, static_cast<uint32_t>(report.ntp >> 32));
    PutBe32(out + 12, static_cast<uint32_t>(report.ntp));
    PutBe32(out + 16, report.rtpTimestamp);
    PutBe32(out + 20, report.packets);
    PutBe32(out + 24, report.octets);
    unsigned char *s = out + kSrBytes;
    s[0] = 0x81;
    s[1] = kRtcpSdes;
    // Words less one again: with the 5-byte name, (4 + 12) / 4 - 1 = 3.
    PutBe16(s + 2, static_cast<uint32_t>((4 + chunk) / 4 - 1));
    PutBe32(s + 4, report.ssrc);
    s[8] = kSdesCname;
    s[9] = static_cast<unsigned char>(n);
    if (n > 0)
        memcpy(s + 10, cname, nameLength);
    return total;
}

int RtcpWriteBye(uint32_t ssrc, unsigned char *out, int size)
{
    if (size < 8)
        return -1;
    out[0] = 0x81;
    out[1] = kRtcpBye;
    PutBe16(out + 2, 1);
    PutBe32(out + 4, ssrc);
    return 8;
}

int64_t NtpToUnixNs(uint64_t ntp)
{
    int64_t seconds = static_cast<int64_t>(ntp >> 32);
    // NTP seconds wrap in 2036: a value with the top bit clear is taken
    // as the era after it (RFC 4330 3), so 1968-2104 comes out right.
    if (seconds < 0x80000000LL)
        seconds += 0x100000000LL;
    const uint64_t fraction = ntp & 0xffffffffu;
    // Adding half of 2^32 rounds to the nearest nanosecond. A fraction of 0xffffffff gives a full
    // 1000000000, which the sum below carries into the next second.
    const int64_t ns = static_cast<int64_t>((fraction * kNsPerSecond + 0x80000000u) >> 32);
    return (seconds - kNtpUnixSeconds) * kNsPerSecond + ns;
}

uint64_t UnixNsToNtp(int64_t unixNs)
{
    int64_t seconds = unixNs / kNsPerSecond;
    int64_t ns = unixNs % kNsPerSecond;
    // Division truncates toward zero, so times before 1970 are moved to a non-negative remainder:
    // -1 ns gives 0 s and -1 ns, then -1 s and 999999999 ns.
    if (ns < 0) {
        ns += kNsPerSecond;
        --seconds;
    }
    // The mask drops the era; NtpToUnixNs restores it from the top bit.
    const uint64_t ntpSeconds = static_cast<uint64_t>(seconds + kNtpUnixSeconds) & 0xffffffffu;
    // Rounded to nearest. The largest ns, 999999999, gives 4294967292, so the fraction cannot
    // spill into the seconds.
    const uint64_t fraction = ((static_cast<uint64_t>(ns) << 32) + kNsPerSecond / 2) / kNsPerSecond;
    return ntpSeconds << 32 | fraction;
}

// ---- payload formats ---------------------------------------------------

int RtpStaticFormat(int payloadType, RtpFormat *out)
{
    switch (payloadType) {
    case 10: *out = {RTP_ENC_L16, 10, 44100, 2}; return 0;
    case 11: *out = {RTP_ENC_L16, 11, 44100, 1}; return 0;
    case 14: *out = {RTP_ENC_MPA, 14, 90000, 0}; return 0;
    default: return -1;
    }
}

int RtpParseEncoding(const char *text, int payloadType, RtpFormat *out, const char **why)
{
    const char *slash = strchr(text, '/');
    if (slash == nullptr) {
        SetWhy(why, "rtpmap has no clock rate");
        return -1;
    }
    const int encoding = EncodingNamed(text, slash);
    if (encoding == RTP_ENC_NONE) {
        SetWhy(why, "encoding is not L16, L24 or MPA");
        return -1;
    }
    const char *rate = slash + 1;
    const char *second = strchr(rate, '/');
    const char *rateEnd = second != nullptr ? second : rate + strlen(rate);
    const long clockRate = ParseCount(rate, rateEnd);
    // A rate ParseCount could not read is -1 and fails either test, so it needs no check of its
    // own.
    if (encoding == RTP_ENC_MPA ? clockRate != 90000 : clockRate < 8000 || clockRate > 192000) {
        SetWhy(why,
               encoding == RTP_ENC_MPA ? "MPA clock rate is not 90000" : "clock rate is not 8000-192000");
        return -1;
    }
    // A trailing slash with nothing after it gives -1 and is refused, as is a further slash, which
    // is no digit. For MPA the count is checked here but stored as 0.
    const long channels = second == nullptr ? 1 : ParseCount(second + 1, second + 1 + strlen(second + 1));
    if (channels != 1 && channels != 2) {
        SetWhy(why, "channels are not 1 or 2");
        return -1;
    }
    if (payloadType < 0 || payloadType > 127) {
        SetWhy(why, "payload type is not 0-127");
        return -1;
    }
    *out = {encoding, payloadType, static_cast<int>(clockRate),
            encoding == RTP_ENC_MPA ? 0 : static_cast<int>(channels)};
    return 0;
}

int RtpFormatEncoding(const RtpFormat &format, char *out, int size)
{
    int n = -1;
    if (format.encoding == RTP_ENC_MPA)
        n = snprintf(out, static_cast<size_t>(size), "MPA/%d", format.clockRate);
    else if (RtpFrameBytes(format) > 0)
        n = snprintf(out, static_cast<size_t>(size), "%s/%d/%d",
                     format.encoding == RTP_ENC_L16 ? "L16" : "L24", format.clockRate, format.channels);
    // snprintf returns the length it wanted, so n >= size means the text was cut. n is still -1
    // for a format without a frame size.
    if (n < 0 || n >= size)
        return -1;
    return n;
}

int RtpFrameBytes(const RtpFormat &format)
{
    if (format.channels < 1 || format.channels > 2)
        return 0;
    if (format.encoding == RTP_ENC_L16)
        return 2 * format.channels;
    if (format.encoding == RTP_ENC_L24)
        return 3 * format.channels;
    return 0;
}

int RtpPcmToS16(const RtpFormat &format, const unsigned char *payload, int length, unsigned char *out,
                int outSize)
{
    const int frameBytes = RtpFrameBytes(format);
    // The test for 0 must come first: it stops MPA and bad channel counts before the modulo
    // divides by frameBytes.
    if (frameBytes == 0 || length < 0 || length % frameBytes != 0)
        return -1;
    const int frames = length / frameBytes;
    const int samples = frames * format.channels;
    if (samples > outSize / 2)
        return -1;
    for (int i = 0; i < samples; ++i) {
        int32_t s;
        if (format.encoding == RTP_ENC_L16) {
            // The cast through int16_t restores the sign: bytes ff fe become -2, not 65534.
            s = static_cast<int16_t>(Be16(payload + 2 * i));
        } else {
            const unsigned char *p = payload + 3 * i;
            // Offset binary keeps the shift off negative values.
            const int32_t biased =
                static_cast<int32_t>((static_cast<uint32_t>(p[0]) << 16 | Be16(p + 1)) ^ 0x800000u);
            // Adds half an output step, drops the low byte and removes the bias. 0x000080 becomes
            // 0x800080, then 0x8001, then 1. 0x7fffff rounds up to 32768, which is why the upper
            // limit is needed; 0x800000 gives exactly -32768.
            s = ((biased + 0x80) >> 8) - 32768;
            if (s > 32767)
                s = 32767;
        }
        out[2 * i] = static_cast<unsigned char>(s);
        out[2 * i + 1] = static_cast<unsigned char>(static_cast<uint32_t>(s) >> 8);
    }
    return frames;
}

int RtpS16ToPcm(const RtpFormat &format, const unsigned char *samples, int frames, unsigned char *out,
                int outSize)
{
    const int frameBytes = RtpFrameBytes(format);
    // Dividing outSize avoids an overflow in frames * frameBytes, and the test for 0 keeps that
    // division valid.
    if (frameBytes == 0 || frames < 0 || frames > outSize / frameBytes)
        return -1;
    const int count = frames * format.channels;
    for (int i = 0; i < count; ++i) {
        const unsigned char lo = samples[2 * i];
        const unsigned char hi = samples[2 * i + 1];
        if (format.encoding == RTP_ENC_L16) {
            out[2 * i] = hi;
            out[2 * i + 1] = lo;
        } else {
            out[3 * i] = hi;
            out[3 * i + 1] = lo;
            out[3 * i + 2] = 0;
        }
    }
    return frames * frameBytes;
}

int RtpReadMpaHeader(const unsigned char *payload, int length, int *fragmentOffset)
{
    // The length is tested first, so a short payload is not read.
    if (length < RTP_MPA_HEADER_SIZE || Be16(payload) != 0)
        return -1;
    *fragmentOffset = static_cast<int>(Be16(payload + 2));
    return 0;
}

void RtpWriteMpaHeader(int fragmentOffset, unsigned char out[RTP_MPA_HEADER_SIZE])
{
    PutBe16(out, 0);
    PutBe16(out + 2, static_cast<uint32_t>(fragmentOffset));
}

// ---- sequence numbers and timestamps past their wrap -------------------

void RtpExtenderReset(RtpExtender *e)
{
    *e = {false, 0, 0};
}

void RtpExtend(RtpExtender *e, uint16_t seq, uint32_t timestamp, uint64_t *extSeq, uint64_t *extTs)
{
    if (!e->started) {
        e->started = true;
        e->seq = (1ull << 16) | seq;
        e->ts = (1ull << 32) | timestamp;
    } else {
        // The signed distance from the last value is the nearest reading.
        e->seq += static_cast<uint64_t>(
            static_cast<int64_t>(static_cast<int16_t>(seq - static_cast<uint16_t>(e->seq))));
        // As with seq above, where a last value of 0x1ffff and a new 2 differ by 3 and give
        // 0x20002, while a last 0x10001 and a late 65534 differ by -3 and give 0xfffe. A late
        // packet also becomes the value the next distance is measured from.
        e->ts += static_cast<uint64_t>(
            static_cast<int64_t>(static_cast<int32_t>(timestamp - static_cast<uint32_t>(e->ts))));
    }
    *extSeq = e->seq;
    *extTs = e->ts;
}
