// One datagram as it reaches the RTP or the RTCP port: the RTP header, the
// MPEG audio header and both PCM conversions of its payload, and the search
// for a sender report. What is read must lie inside the datagram and come
// back the same through the writers.
#include "pcm_rtp.h"

#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// Converts the payload to 16-bit samples, back to wire form and to samples again, aborting on any
// mismatch. The payload is not modified.
void CheckPcm(const RtpFormat &format, const unsigned char *payload, int length)
{
    // The extra byte keeps the buffer non-empty, so data() is usable even for a payload of length
    // 0.
    std::vector<unsigned char> s16(static_cast<size_t>(length) + 1);
    const int frames = RtpPcmToS16(format, payload, length, s16.data(), static_cast<int>(s16.size()));
    if (frames < 0) {
        // A refusal is accepted only for a payload that ends inside a frame: with 4-byte frames, 7
        // bytes may be refused but 8 may not.
        if (length % RtpFrameBytes(format) == 0)
            abort();
        return;
    }
    if (frames * RtpFrameBytes(format) != length)
        abort();
    // Back to the wire: L16 is the same bytes, L24 the same samples again.
    std::vector<unsigned char> wire(static_cast<size_t>(length) + 1);
    if (RtpS16ToPcm(format, s16.data(), frames, wire.data(), static_cast<int>(wire.size())) != length)
        abort();
    // L24 is left out here because 16-bit samples cannot restore its lowest byte; the second
    // conversion below compares samples instead.
    if (format.encoding == RTP_ENC_L16 && memcmp(wire.data(), payload, static_cast<size_t>(length)) != 0)
        abort();
    std::vector<unsigned char> again(s16.size());
    if (RtpPcmToS16(format, wire.data(), length, again.data(), static_cast<int>(again.size())) != frames ||
        memcmp(again.data(), s16.data(), static_cast<size_t>(frames) * 2 * format.channels) != 0)
        abort();
}

void CheckRtp(const unsigned char *data, int size)
{
    RtpPacket p;
    const int error = RtpRead(data, size, &p);
    if (error < RTP_OK || error >= RTP_ERROR_COUNT || RtpErrorText(error) == nullptr)
        abort();
    if (error != RTP_OK)
        return;
    if (p.payload < data + RTP_HEADER_SIZE || p.payloadLength < 0 ||
        p.payload + p.payloadLength > data + size || p.payloadType < 0 || p.payloadType > 127)
        abort();
    // Sized for the fixed header plus payload only, so the rewritten packet can be shorter than
    // the datagram if that carried more than these.
    std::vector<unsigned char> out(static_cast<size_t>(RTP_HEADER_SIZE + p.payloadLength));
    const int n = RtpWrite(p.payloadType, p.marker, p.seq, p.timestamp, p.ssrc, p.payload, p.payloadLength,
                           out.data(), static_cast<int>(out.size()));
    RtpPacket back;
    if (n != static_cast<int>(out.size()) || RtpRead(out.data(), n, &back) != RTP_OK ||
        back.payloadType != p.payloadType || back.marker != p.marker || back.seq != p.seq ||
        back.timestamp != p.timestamp || back.ssrc != p.ssrc || back.payloadLength != p.payloadLength)
        abort();

    // Starts out of range, so a reader that reports success without setting the offset is caught
    // below.
    int offset = -1;
    if (RtpReadMpaHeader(p.payload, p.payloadLength, &offset) == 0 && (offset < 0 || offset > 0xffff))
        abort();
    // Both formats run whatever the payload type says: 12 bytes make three L16 stereo frames or
    // two L24 ones.
    CheckPcm(RtpFormat{RTP_ENC_L16, 96, 48000, 2}, p.payload, p.payloadLength);
    CheckPcm(RtpFormat{RTP_ENC_L24, 97, 48000, 2}, p.payload, p.payloadLength);
}

void CheckRtcp(const unsigned char *data, int size)
{
    RtcpSenderReport sr;
    // Starts null so that a refusal without a reason aborts.
    const char *why = nullptr;
    if (RtcpReadSenderReport(data, size, &sr, &why) != 0) {
        if (why == nullptr)
            abort();
        return;
    }
    unsigned char out[600];
    const int n = RtcpWriteSenderReport(sr, "fuzz", out, sizeof out);
    RtcpSenderReport back;
    if (n <= 0 || RtcpReadSenderReport(out, n, &back, &why) != 0 || back.ssrc != sr.ssrc ||
        back.ntp != sr.ntp || back.rtpTimestamp != sr.rtpTimestamp || back.packets != sr.packets ||
        back.octets != sr.octets)
        abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // Bounds the size before the casts to int; 65536 itself still passes.
    if (size > 65536)
        return 0;
    CheckRtp(data, static_cast<int>(size));
    CheckRtcp(data, static_cast<int>(size));
    return 0;
}
