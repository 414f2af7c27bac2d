/*
 * Turns SDP text into an SdpSession and back, and wraps or unwraps that text in SAP packets.
 * SapRead yields a pointer and length within the packet, which can be handed to SdpRead;
 * SdpWrite's text and length can likewise go to SapWrite. SdpRead copies one line at a time into a
 * buffer and passes it to ReadLine, which gathers session and media values separately in a Reader
 * on the stack. Only after the last line does Finish merge the two levels and choose a format,
 * because a=rtpmap lines follow the m= line they explain.
 */
#include "pcm_sdp.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <strings.h>

const char *const kSapGroups[3] = {"224.2.127.254", "239.255.255.255", "224.0.0.56"};

namespace {

// Its sizeof counts the terminating NUL, so it is 16 bytes; SapRead and SapWrite both rely on that
// NUL being part of the payload type on the wire.
const char kSapType[] = "application/sdp";
// Flags, authentication length and a two-byte hash make four bytes, and the IPv4 source makes four
// more.
const int kSapHeaderSize = 8;
// RTP payload types have seven bits, so 0-127 index the tables directly once a parser has checked
// the range.
const int kMaxPayloadTypes = 128;

// Where the reader stands in the description. LEVEL_DONE is final: it is entered at the first m=
// line after an audio one, and every later line is then ignored.
enum Level { LEVEL_SESSION, LEVEL_OTHER_MEDIA, LEVEL_AUDIO, LEVEL_DONE };

// What the lines of one level said; media values override session ones.
struct LevelValues {
    bool haveGroup;
    char group[SDP_ADDRESS_SIZE];
    int ttl;
    // Has no have flag: 0 stands for absent, so a garbled or zero media value lets the session
    // value through.
    int ptimeUs;
    bool haveRefclk;
    char refclk[SDP_REFCLK_SIZE];
    bool haveMediaclk;
    bool mediaclkDirect;
    uint32_t mediaclkOffset;
};

// An a=rtpmap, by payload type, compact: a reader lives on a thread's stack.
struct Mapping {
    // The last a=rtpmap for a payload type decides. Refused differs from none: a refused type does
    // not fall back to its static format in PickFormat.
    signed char state; // 0 none, 1 taken, -1 refused
    unsigned char encoding, channels;
    int clockRate;
};

// State gathered over all lines of one description. It must start zeroed, since zero means
// LEVEL_SESSION, no payload types, no mappings and no values seen.
struct Reader {
    Level level;
    bool haveVersion, haveOrigin, haveName;
    LevelValues session, media;
    int port;
    unsigned char types[kMaxPayloadTypes]; // of m=, in its order
    int typeCount;
    Mapping map[kMaxPayloadTypes];
    // Holds the pointer, not a copy, so the text RtpParseEncoding hands out has to stay valid
    // until PickFormat prints it.
    const char *mapWhy; // why the first refused a=rtpmap was refused
};

// Returns -1 every time, so a caller can report and leave in one statement. The message is cut to
// whySize, and a null or zero-sized why just drops it. The attribute lets the compiler check the
// arguments against the format.
int Fail(char *why, int whySize, const char *format, ...) __attribute__((format(printf, 3, 4)));
int Fail(char *why, int whySize, const char *format, ...)
{
    if (why != nullptr && whySize > 0) {
        va_list args;
        va_start(args, format);
        vsnprintf(why, static_cast<size_t>(whySize), format, args);
        va_end(args);
    }
    return -1;
}

// Network byte order: the bytes 0x12 0x34 give 0x1234.
uint32_t Be16(const unsigned char *p)
{
    return static_cast<uint32_t>(p[0]) << 8 | p[1];
}

// An unsigned decimal of 1 to maxDigits digits at *p, moved past; -1 when none.
long long ReadNumber(const char **p, int maxDigits)
{
    long long v = 0;
    int digits = 0;
    while (**p >= '0' && **p <= '9' && digits < maxDigits) {
        v = v * 10 + (**p - '0');
        ++*p;
        ++digits;
    }
    // A digit left over after maxDigits refuses the number instead of splitting it: with maxDigits
    // 3, "1234" gives -1, not 123. The limit also keeps v far from overflow, as callers ask for at
    // most 10 digits.
    if (digits == 0 || (**p >= '0' && **p <= '9'))
        return -1;
    return v;
}

bool StartsWith(const char *text, const char *prefix)
{
    return strncmp(text, prefix, strlen(prefix)) == 0;
}

// Copies text into out of size bytes; false when it does not fit.
bool CopyValue(const char *text, char *out, size_t size)
{
    const size_t n = strlen(text);
    // Equal lengths are refused too, because the NUL needs the last byte.
    if (n >= size)
        return false;
    memcpy(out, text, n + 1);
    return true;
}

// A dotted-quad IPv4 address running to end.
bool IsDottedQuad(const char *text, const char *end)
{
    const char *p = text;
    for (int part = 0; part < 4; ++part) {
        if (part > 0 && *p++ != '.')
            return false;
        const long long v = ReadNumber(&p, 3);
        if (v < 0 || v > 255 || p > end)
            return false;
    }
    // Rejects trailing text, such as a fifth part, between the fourth number and end.
    return p == end;
}

// c=IN IP4 <address>[/<ttl>[/<count>]]
int ReadConnection(const char *value, LevelValues *out, char *why, int whySize)
{
    if (!StartsWith(value, "IN IP4 "))
        return Fail(why, whySize, "c= is not \"IN IP4 <address>\": %.60s", value);
    const char *address = value + 7;
    const char *end = strchr(address, '/');
    if (end == nullptr)
        end = address + strlen(address);
    if (!IsDottedQuad(address, end))
        return Fail(why, whySize, "c= address is not an IPv4 dotted quad: %.60s", address);
    // Reset first, so that a later c= line without a TTL does not inherit the TTL of an earlier
    // one at the same level.
    out->ttl = 0;
    if (*end == '/') {
        const char *p = end + 1;
        const long long ttl = ReadNumber(&p, 3);
        if (ttl < 0 || ttl > 255 || (*p != '\0' && *p != '/'))
            return Fail(why, whySize, "c= TTL is not 0-255: %.60s", end + 1);
        out->ttl = static_cast<int>(ttl);
    }
    // Needs no size check: IsDottedQuad has limited the address to 15 characters, well within
    // SDP_ADDRESS_SIZE.
    memcpy(out->group, address, static_cast<size_t>(end - address));
    out->group[end - address] = '\0';
    out->haveGroup = true;
    return 0;
}

// m=audio <port>[/<count>] RTP/AVP <type>...
int ReadMedia(const char *value, Reader *r, char *why, int whySize)
{
    // Skips "audio ", which ReadLine has already matched. "audio 5004 RTP/AVP 96 0" gives port
    // 5004 and types 96, 0.
    const char *p = value + 6;
    const long long port = ReadNumber(&p, 5);
    if (port < 1 || port > 65535)
        return Fail(why, whySize, "m= port is not 1-65535: %.60s", value);
    if (*p == '/') {
        ++p;
        if (ReadNumber(&p, 5) < 0)
            return Fail(why, whySize, "m= port count is not a number: %.60s", value);
    }
    if (!StartsWith(p, " RTP/AVP ") && !StartsWith(p, " RTP/AVPF "))
        return Fail(why, whySize, "m= protocol is not RTP/AVP or has no payload type: %.60s", value);
    // Moves from the space before the protocol to the one after it. The prefix test above
    // guarantees that second space, so strchr cannot return null.
    p = strchr(p + 1, ' ');
    r->port = static_cast<int>(port);
    while (*p == ' ') {
        // A trailing space ends the list without an error; an empty list is only refused later, by
        // PickFormat.
        if (*++p == '\0')
            break;
        const long long type = ReadNumber(&p, 3);
        if (type < 0 || type > 127 || (*p != ' ' && *p != '\0'))
            return Fail(why, whySize, "m= payload type is not 0-127: %.60s", value);
        // Repeated types can make the list longer than the array; the excess is still checked but
        // not stored.
        if (r->typeCount < kMaxPayloadTypes)
            r->types[r->typeCount++] = static_cast<unsigned char>(type);
    }
    return 0;
}

// a=ptime:<ms>, with up to three decimals. A garbled one is only a lost
// hint, so it is read as absent.
int ReadPtime(const char *value)
{
    const char *p = value;
    const long long ms = ReadNumber(&p, 4);
    if (ms < 0)
        return 0;
    // At most 9999 ms plus 999 us, so the result fits an int.
    long long us = ms * 1000;
    if (*p == '.') {
        ++p;
        // The three scales are 100, 10 and 1 us: "0.125" adds 100 + 20 + 5 to 0 and gives 125, and
        // "4.5" gives 4500. Digits after the third are skipped below without rounding.
        for (int scale = 100; scale > 0 && *p >= '0' && *p <= '9'; scale /= 10)
            us += (*p++ - '0') * scale;
        while (*p >= '0' && *p <= '9')
            ++p;
    }
    return *p == '\0' ? static_cast<int>(us) : 0;
}

// a=mediaclk:direct=<offset>[ rate=...]; other media clocks are not direct.
void ReadMediaclk(const char *value, LevelValues *out)
{
    // Set even when the clock is not direct, so that such a line at media level still overrides a
    // direct clock given at session level.
    out->haveMediaclk = true;
    out->mediaclkDirect = false;
    out->mediaclkOffset = 0;
    if (!StartsWith(value, "direct="))
        return;
    const char *p = value + 7;
    // Ten digits can exceed 32 bits, hence the separate upper bound before the cast.
    const long long offset = ReadNumber(&p, 10);
    if (offset < 0 || offset > 0xffffffffLL || (*p != '\0' && *p != ' '))
        return;
    out->mediaclkDirect = true;
    out->mediaclkOffset = static_cast<uint32_t>(offset);
}

// a=rtpmap:<type> <encoding>; the outcome is kept until the types of m= are weighed.
void ReadRtpmap(const char *value, Reader *r)
{
    const char *p = value;
    const long long type = ReadNumber(&p, 3);
    if (type < 0 || type > 127 || *p != ' ')
        return;
    const char *why = nullptr;
    RtpFormat f;
    if (RtpParseEncoding(p + 1, static_cast<int>(type), &f, &why) != 0) {
        // Only the first reason is kept. A refusal is not an error yet, since another type of m=
        // may still be playable.
        if (r->mapWhy == nullptr)
            r->mapWhy = why;
        r->map[type].state = -1;
        return;
    }
    r->map[type] = {1, static_cast<unsigned char>(f.encoding), static_cast<unsigned char>(f.channels),
                    f.clockRate};
}

int ReadAttribute(const char *value, Reader *r, char *why, int whySize)
{
    // ReadLine drops attributes of other media before this point, so any level but audio means
    // session here.
    LevelValues *v = r->level == LEVEL_AUDIO ? &r->media : &r->session;
    if (StartsWith(value, "rtpmap:")) {
        if (r->level == LEVEL_AUDIO)
            ReadRtpmap(value + 7, r);
    } else if (StartsWith(value, "ptime:")) {
        v->ptimeUs = ReadPtime(value + 6);
    } else if (StartsWith(value, "ts-refclk:")) {
        // Several are alternatives of one clock (RFC 7273 4.8): the first is kept.
        if (v->haveRefclk)
            return 0;
        // An overlong value refuses the whole description instead of being cut, as a shortened
        // clock reference would name something else.
        if (!CopyValue(value + 10, v->refclk, sizeof v->refclk))
            return Fail(why, whySize, "a=ts-refclk is longer than %d bytes", SDP_REFCLK_SIZE - 1);
        v->haveRefclk = true;
    } else if (StartsWith(value, "mediaclk:")) {
        ReadMediaclk(value + 9, v);
    }
    return 0;
}

// Cuts the name at size - 1 bytes, never inside a UTF-8 sequence.
void CopyName(const char *text, char *out, size_t size)
{
    size_t n = strlen(text);
    if (n >= size) {
        n = size - 1;
        // text[n] is the first byte dropped. While it is a continuation byte, the cut moves back
        // to the lead byte, which is dropped as well. With size 128 and a two-byte character at
        // 126-127, n goes from 127 to 126.
        while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xc0) == 0x80)
            --n;
    }
    memcpy(out, text, n);
    out[n] = '\0';
}

int ReadLine(char type, const char *value, Reader *r, SdpSession *out, char *why, int whySize)
{
    // Handled before the level test below, because an m= line is what ends a skipped section. Only
    // the first audio section is read.
    if (type == 'm') {
        if (r->level == LEVEL_AUDIO)
            r->level = LEVEL_DONE;
        if (r->level == LEVEL_DONE)
            return 0;
        if (!StartsWith(value, "audio ")) {
            r->level = LEVEL_OTHER_MEDIA;
            return 0;
        }
        r->level = LEVEL_AUDIO;
        return ReadMedia(value, r, why, whySize);
    }
    // Lines of other media are not parsed at all, so a malformed c= or an overlong attribute there
    // does not refuse the description.
    if (r->level == LEVEL_OTHER_MEDIA || r->level == LEVEL_DONE)
        return 0;
    switch (type) {
    case 'o':
        if (!CopyValue(value, out->origin, sizeof out->origin))
            return Fail(why, whySize, "o= is longer than %d bytes", SDP_ORIGIN_SIZE - 1);
        r->haveOrigin = true;
        return 0;
    case 's':
        CopyName(value, out->name, sizeof out->name);
        r->haveName = true;
        return 0;
    case 'c': return ReadConnection(value, r->level == LEVEL_AUDIO ? &r->media : &r->session, why, whySize);
    case 'a': return ReadAttribute(value, r, why, whySize);
    default: return 0;
    }
}

// The first payload type of m= that a unit plays.
int PickFormat(const Reader &r, RtpFormat *out, char *why, int whySize)
{
    // The order of m= is the sender's preference. For types 96 and 0, with 96 refused, the static
    // format of 0 is tried next.
    for (int i = 0; i < r.typeCount; ++i) {
        const int type = r.types[i];
        const Mapping &m = r.map[type];
        if (m.state == 1) {
            *out = {m.encoding, type, m.clockRate, m.channels};
            return 0;
        }
        if (m.state == 0 && RtpStaticFormat(type, out) == 0)
            return 0;
    }
    if (r.mapWhy != nullptr)
        return Fail(why, whySize, "no payload type of m= that a unit plays (%s)", r.mapWhy);
    return Fail(why, whySize, "no payload type of m= that a unit plays");
}

int Finish(const Reader &r, SdpSession *out, char *why, int whySize)
{
    if (!r.haveOrigin)
        return Fail(why, whySize, "no o= line");
    if (!r.haveName)
        return Fail(why, whySize, "no s= line");
    // LEVEL_DONE passes as well as LEVEL_AUDIO, since it is reached only through an audio section.
    if (r.level == LEVEL_SESSION || r.level == LEVEL_OTHER_MEDIA)
        return Fail(why, whySize, "no m=audio line");
    // Address and TTL come from the same level: a media c= without a TTL gives 0, even if the
    // session c= had one.
    const LevelValues &c = r.media.haveGroup ? r.media : r.session;
    if (!c.haveGroup)
        return Fail(why, whySize, "no c= line at session or media level");
    if (PickFormat(r, &out->format, why, whySize) != 0)
        return -1;
    memcpy(out->group, c.group, sizeof out->group);
    out->ttl = c.ttl;
    out->port = r.port;
    out->ptimeUs = r.media.ptimeUs != 0 ? r.media.ptimeUs : r.session.ptimeUs;
    // With no clock at either level this picks the zeroed session value, so refclk comes out
    // empty.
    const LevelValues &clk = r.media.haveRefclk ? r.media : r.session;
    memcpy(out->refclk, clk.refclk, sizeof out->refclk);
    // The flag and its offset are taken from one level together, never mixed.
    const LevelValues &media = r.media.haveMediaclk ? r.media : r.session;
    out->mediaclkDirect = media.mediaclkDirect;
    out->mediaclkOffset = media.mediaclkOffset;
    return 0;
}

// Bytes a field may hold in a written line: no line end, no control byte.
bool Writable(const char *text)
{
    for (const char *p = text; *p != '\0'; ++p)
        if (static_cast<unsigned char>(*p) < 0x20 || *p == 0x7f)
            return false;
    return true;
}

// Appends to out at *at; false when size is too small.
bool Append(char *out, int size, int *at, const char *format, ...) __attribute__((format(printf, 4, 5)));
bool Append(char *out, int size, int *at, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    const int n = vsnprintf(out + *at, static_cast<size_t>(size - *at), format, args);
    va_end(args);
    // vsnprintf returns the length it wanted, so n equal to the room left means the NUL displaced
    // the last character. On failure *at stays put, though out may hold the cut text.
    if (n < 0 || n >= size - *at)
        return false;
    *at += n;
    return true;
}

} // namespace

// The length checks leave out untouched. After them it is zeroed and filled line by line, so its
// contents count only when 0 is returned.
int SdpRead(const char *text, int length, SdpSession *out, char *why, int whySize)
{
    if (length < 0)
        return Fail(why, whySize, "no description");
    if (length > SDP_MAX_TEXT)
        return Fail(why, whySize, "description is longer than %d bytes", SDP_MAX_TEXT);
    Reader r = {};
    memset(out, 0, sizeof *out);
    char line[SDP_MAX_LINE + 1];
    int lineNumber = 0;
    // A line may carry UTF-8 and tabs, no other control byte (nor a NUL).
    auto readable = [](const char *p, int n) {
        // The cast to unsigned char keeps UTF-8 bytes of 0x80 and above from comparing as negative
        // where char is signed.
        for (int i = 0; i < n; ++i)
            if ((static_cast<unsigned char>(p[i]) < 0x20 && p[i] != '\t') || p[i] == 0x7f)
                return false;
        return true;
    };
    for (int at = 0; at < length;) {
        const char *start = text + at;
        const void *nl = memchr(start, '\n', static_cast<size_t>(length - at));
        int n = nl != nullptr ? static_cast<int>(static_cast<const char *>(nl) - start) : length - at;
        // Steps over the newline, and is done before the CR is trimmed so that the CR is skipped
        // too: "v=0\r\n" advances 5 and leaves n at 3. Without a final newline, at ends one past
        // length, which stops the loop.
        at += n + 1;
        if (n > 0 && start[n - 1] == '\r')
            --n;
        // Must precede the memcpy, as line has room for SDP_MAX_LINE bytes and a NUL.
        if (n > SDP_MAX_LINE)
            return Fail(why, whySize, "line %d is longer than %d bytes", lineNumber + 1, SDP_MAX_LINE);
        ++lineNumber;
        // Blank lines are skipped but counted, so reported line numbers match the text.
        if (n == 0)
            continue;
        memcpy(line, start, static_cast<size_t>(n));
        line[n] = '\0';
        // An empty value such as "s=" passes. A NUL within the line is refused here, so the string
        // functions used afterwards see the whole line.
        if (n < 2 || line[0] < 'a' || line[0] > 'z' || line[1] != '=' || !readable(line, n))
            return Fail(why, whySize, "line %d is not <letter>=<value>", lineNumber);
        if (!r.haveVersion) {
            if (strcmp(line, "v=0") != 0)
                return Fail(why, whySize, "no v=0 first line");
            r.haveVersion = true;
        } else if (ReadLine(line[0], line + 2, &r, out, why, whySize) != 0)
            return -1;
    }
    if (!r.haveVersion)
        return Fail(why, whySize, "no v=0 first line");
    return Finish(r, out, why, whySize);
}

int SdpWrite(const SdpSession &s, char *out, int size)
{
    char encoding[32];
    // All of this is checked before the first byte is written. size must be at least 1 because
    // Append converts the room left to an unsigned size.
    if (RtpFormatEncoding(s.format, encoding, sizeof encoding) < 0 || !Writable(s.origin) ||
        !Writable(s.name) || !Writable(s.group) || !Writable(s.refclk) || size < 1)
        return -1;
    int at = 0;
    // From here on ok stays false once an Append fails, and nothing more is written.
    bool ok = Append(out, size, &at, "v=0\no=%s\ns=%s\nc=IN IP4 %s", s.origin, s.name, s.group);
    if (ok && s.ttl > 0)
        ok = Append(out, size, &at, "/%d", s.ttl);
    ok = ok && Append(out, size, &at, "\nt=0 0\nm=audio %d RTP/AVP %d\na=rtpmap:%d %s\n", s.port,
                      s.format.payloadType, s.format.payloadType, encoding);
    if (ok && s.ptimeUs > 0) {
        ok = Append(out, size, &at, "a=ptime:%d", s.ptimeUs / 1000);
        // Decimals only as many as the value needs: 1, 0.125, 4.5.
        if (ok && s.ptimeUs % 1000 != 0) {
            char frac[8];
            snprintf(frac, sizeof frac, "%03d", s.ptimeUs % 1000);
            // Strips trailing zeros but keeps the first digit: 4500 us leaves "500", cut to "5",
            // for "4.5"; 125 us keeps "125", for "0.125".
            for (int i = 2; i > 0 && frac[i] == '0'; --i)
                frac[i] = '\0';
            ok = Append(out, size, &at, ".%s", frac);
        }
        ok = ok && Append(out, size, &at, "\n");
    }
    if (ok && s.refclk[0] != '\0')
        ok = Append(out, size, &at, "a=ts-refclk:%s\n", s.refclk);
    if (ok && s.mediaclkDirect)
        ok = Append(out, size, &at, "a=mediaclk:direct=%u\n", s.mediaclkOffset);
    ok = ok && Append(out, size, &at, "a=recvonly\n");
    // The length leaves out the NUL that Append puts after the text.
    return ok ? at : -1;
}

int SapRead(const unsigned char *data, int length, SapPacket *out, char *why, int whySize)
{
    // Every fixed header byte read below depends on this check.
    if (length < kSapHeaderSize)
        return Fail(why, whySize, "shorter than the %d-byte SAP header", kSapHeaderSize);
    if (data[0] >> 5 != 1)
        return Fail(why, whySize, "SAP version is not 1");
    if (data[0] & 0x10)
        return Fail(why, whySize, "SAP source is IPv6");
    if (data[0] & 0x02)
        return Fail(why, whySize, "SAP payload is encrypted");
    if (data[0] & 0x01)
        return Fail(why, whySize, "SAP payload is compressed");
    // The authentication length counts 32-bit words: a value of 2 puts the payload at 8 + 8 = 16.
    int at = kSapHeaderSize + 4 * data[1];
    if (at > length)
        return Fail(why, whySize, "SAP authentication data runs past the packet");
    const int rest = length - at;
    // Old senders leave the payload type out: the SDP follows at once.
    if (!(rest >= 3 && memcmp(data + at, "v=0", 3) == 0)) {
        // Finding the NUL within the packet first keeps strcasecmp below from reading past its
        // end.
        const void *nul = memchr(data + at, '\0', static_cast<size_t>(rest));
        if (nul == nullptr)
            return Fail(why, whySize, "SAP payload type is not NUL-terminated");
        const char *type = reinterpret_cast<const char *>(data + at);
        if (strcasecmp(type, kSapType) != 0)
            return Fail(why, whySize, "SAP payload type is not %s", kSapType);
        // A match that ignores case still has the same length, so sizeof kSapType skips exactly
        // the type and its NUL.
        at += static_cast<int>(sizeof kSapType);
    }
    int sdpLength = length - at;
    // Some senders count the SDP's terminating NUL in.
    while (sdpLength > 0 && data[at + sdpLength - 1] == '\0')
        --sdpLength;
    out->deletion = (data[0] & 0x04) != 0;
    out->msgIdHash = static_cast<uint16_t>(Be16(data + 2));
    snprintf(out->source, sizeof out->source, "%u.%u.%u.%u", data[4], data[5], data[6], data[7]);
    // Not a copy and not NUL-terminated: the packet buffer must outlive its use, and sdpLength has
    // to go with it.
    out->sdp = reinterpret_cast<const char *>(data + at);
    out->sdpLength = sdpLength;
    return 0;
}

int SapWrite(bool deletion, uint16_t msgIdHash, uint32_t sourceIp4HostOrder, const char *sdp, int sdpLength,
             unsigned char *out, int size)
{
    const int head = kSapHeaderSize + static_cast<int>(sizeof kSapType);
    // Subtracting head from size, instead of adding it to sdpLength, avoids overflow for a huge
    // sdpLength.
    if (sdpLength < 0 || size < head || sdpLength > size - head)
        return -1;
    const int total = head + sdpLength;
    // 0x20 is version 1 in the top three bits; the clear bits mean IPv4 source, no encryption and
    // no compression, as SapRead requires.
    out[0] = static_cast<unsigned char>(0x20 | (deletion ? 0x04 : 0));
    out[1] = 0;
    out[2] = static_cast<unsigned char>(msgIdHash >> 8);
    out[3] = static_cast<unsigned char>(msgIdHash);
    // Highest byte first, whatever the host's byte order: 0x01020304 is sent as 1, 2, 3, 4.
    for (int i = 0; i < 4; ++i)
        out[4 + i] = static_cast<unsigned char>(sourceIp4HostOrder >> (24 - 8 * i));
    memcpy(out + kSapHeaderSize, kSapType, sizeof kSapType);
    if (sdpLength > 0)
        memcpy(out + kSapHeaderSize + sizeof kSapType, sdp, static_cast<size_t>(sdpLength));
    return total;
}
