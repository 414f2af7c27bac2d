// One datagram as it reaches the SAP port, and the same bytes as a bare
// session description: the SAP header, the description it carries, and
// every field of a session read. A session read must be written and read
// back the same, and an announcement re-sent the same.
#include "pcm_sdp.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

bool Terminated(const char *field, size_t size)
{
    return memchr(field, '\0', size) != nullptr;
}

void CheckSession(const char *text, int length)
{
    SdpSession s;
    char why[96];
    why[0] = '\x01';
    if (SdpRead(text, length, &s, why, sizeof why) != 0) {
        if (!Terminated(why, sizeof why) || why[0] == '\x01')
            abort();
        return;
    }
    if (!Terminated(s.name, sizeof s.name) || !Terminated(s.origin, sizeof s.origin) ||
        !Terminated(s.group, sizeof s.group) || !Terminated(s.refclk, sizeof s.refclk) || s.port < 1 ||
        s.port > 65535 || s.ttl < 0 || s.ttl > 255 || s.format.encoding == RTP_ENC_NONE)
        abort();
    static char written[SDP_MAX_TEXT * 2];
    const int n = SdpWrite(s, written, sizeof written);
    if (n < 0)
        return; // a tab in a field is read, never written
    SdpSession back;
    if (SdpRead(written, n, &back, why, sizeof why) != 0 || strcmp(back.name, s.name) != 0 ||
        strcmp(back.origin, s.origin) != 0 || strcmp(back.group, s.group) != 0 || back.ttl != s.ttl ||
        back.port != s.port || memcmp(&back.format, &s.format, sizeof s.format) != 0 ||
        back.ptimeUs != s.ptimeUs || strcmp(back.refclk, s.refclk) != 0 ||
        back.mediaclkDirect != s.mediaclkDirect ||
        (s.mediaclkDirect && back.mediaclkOffset != s.mediaclkOffset))
        abort();
}

void CheckSap(const unsigned char *data, int size)
{
    SapPacket sap;
    char why[96];
    if (SapRead(data, size, &sap, why, sizeof why) != 0)
        return;
    const char *end = reinterpret_cast<const char *>(data) + size;
    if (sap.sdp < reinterpret_cast<const char *>(data) || sap.sdpLength < 0 ||
        sap.sdp + sap.sdpLength > end || !Terminated(sap.source, sizeof sap.source))
        abort();
    CheckSession(sap.sdp, sap.sdpLength);
    unsigned a, b, c, d;
    if (sscanf(sap.source, "%u.%u.%u.%u", &a, &b, &c, &d) != 4)
        abort();
    static unsigned char out[70000];
    const int n = SapWrite(sap.deletion, sap.msgIdHash, a << 24 | b << 16 | c << 8 | d, sap.sdp,
                           sap.sdpLength, out, sizeof out);
    SapPacket back;
    if (n < 0 || SapRead(out, n, &back, why, sizeof why) != 0 || back.deletion != sap.deletion ||
        back.msgIdHash != sap.msgIdHash || strcmp(back.source, sap.source) != 0 ||
        back.sdpLength != sap.sdpLength || memcmp(back.sdp, sap.sdp, static_cast<size_t>(sap.sdpLength)) != 0)
        abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > 65536)
        return 0;
    CheckSap(data, static_cast<int>(size));
    CheckSession(reinterpret_cast<const char *>(data), static_cast<int>(size));
    return 0;
}
