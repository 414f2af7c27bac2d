// RTP, RTCP, SDP and SAP as the unit reads and writes them: packets from
// the network that are damaged or meant for another port are refused with
// their reason, what the writers make reads back the same, and the
// descriptions of the senders a unit meets give the session they announce.
#include "pcm_rtp.h"
#include "pcm_sdp.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

// "80 0a 00 01" to its bytes; spaces are for the eye.
Bytes Hex(const char *text)
{
    // Digits are taken two at a time, so each run between spaces must have an even count. A lone
    // last digit would make p += 2 step over the terminating NUL and the loop would run on past
    // the string.
    Bytes out;
    for (const char *p = text; *p != '\0';) {
        if (*p == ' ') {
            ++p;
            continue;
        }
        // strtoul takes as many digits as it finds, so each pair is copied out and ended with a
        // NUL. Given the text directly, "11111111" would parse as one number instead of four
        // bytes.
        const char pair[3] = {p[0], p[1], '\0'};
        out.push_back(static_cast<unsigned char>(strtoul(pair, nullptr, 16)));
        p += 2;
    }
    return out;
}

// Takes its first argument by value and appends to that copy, so a caller's packet stays as it
// was.
Bytes Cat(Bytes a, const Bytes &b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// ---- RTP ---------------------------------------------------------------

struct ReadCase {
    const char *name;
    const char *hex;
    int error;
    // Counted from the first byte of the packet: 12 for the fixed header, 4 more for each CSRC,
    // then 4 for an extension header and 4 for each word it announces. Two CSRCs give 12 + 8 = 20,
    // and an extension of one word gives 12 + 4 + 4 = 20.
    int payloadOffset; // for RTP_OK
    int payloadLength;
};

// Each row is a whole packet, and the damaged ones mostly differ from a good one in a single
// field, so the error code names the check that failed. The error column is compared for good and
// bad packets alike; the payload columns count only for RTP_OK.
TEST(RtpRead, RefusesEachDamageWithItsReason)
{
    // The last byte of a padded packet counts the padding including itself: "aa bb 00 00 03" is 5
    // bytes less 3, leaving 2. A count of 0 is therefore refused, and so is 13 in a packet that is
    // all header. The second byte separates RTCP from RTP: c8, c9, cb and cc are refused as RTCP,
    // while their neighbours c7 (marker with type 71) and cd (marker with type 77) are still RTP.
    const ReadCase cases[] = {
        {"bare header", "80 0a 00 01 00 00 00 02 00 00 00 03", RTP_OK, 12, 0},
        {"payload", "80 0a 00 01 00 00 00 02 00 00 00 03 aa bb", RTP_OK, 12, 2},
        {"two CSRCs", "82 0a 00 01 00 00 00 02 00 00 00 03 11111111 22222222 aa", RTP_OK, 20, 1},
        {"extension of one word", "90 0a 00 01 00 00 00 02 00 00 00 03 bede 0001 01020304 aa bb", RTP_OK, 20,
         2},
        {"padding of 3", "a0 0a 00 01 00 00 00 02 00 00 00 03 aa bb 00 00 03", RTP_OK, 12, 2},
        {"padding is the whole payload", "a0 0a 00 01 00 00 00 02 00 00 00 03 00 02", RTP_OK, 12, 0},
        {"marker with type 71 is RTP", "80 c7 00 01 00 00 00 02 00 00 00 03", RTP_OK, 12, 0},
        {"marker with type 77 is RTP", "80 cd 00 01 00 00 00 02 00 00 00 03", RTP_OK, 12, 0},
        {"empty", "", RTP_SHORT, 0, 0},
        {"11 bytes", "80 0a 00 01 00 00 00 02 00 00 00", RTP_SHORT, 0, 0},
        {"version 1", "40 0a 00 01 00 00 00 02 00 00 00 03", RTP_VERSION, 0, 0},
        {"version 3", "c0 0a 00 01 00 00 00 02 00 00 00 03", RTP_VERSION, 0, 0},
        {"3 CSRCs, 2 present", "83 0a 00 01 00 00 00 02 00 00 00 03 11111111 22222222", RTP_CSRC_PAST_END, 0,
         0},
        {"extension header cut", "90 0a 00 01 00 00 00 02 00 00 00 03 bede 00", RTP_EXTENSION_PAST_END, 0, 0},
        {"extension length past end", "90 0a 00 01 00 00 00 02 00 00 00 03 bede 0002 01020304",
         RTP_EXTENSION_PAST_END, 0, 0},
        {"extension past end after CSRC", "91 0a 00 01 00 00 00 02 00 00 00 03 11111111 bede 0001",
         RTP_EXTENSION_PAST_END, 0, 0},
        {"padding count 0", "a0 0a 00 01 00 00 00 02 00 00 00 03 aa bb 00", RTP_PADDING_PAST_END, 0, 0},
        {"padding past payload", "a0 0a 00 01 00 00 00 02 00 00 00 03 aa 03", RTP_PADDING_PAST_END, 0, 0},
        {"padding into the header", "a0 0a 00 01 00 00 00 02 00 00 00 0d", RTP_PADDING_PAST_END, 0, 0},
        {"RTCP sender report",
         "80 c8 00 06 00 00 00 03 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00", RTP_RTCP, 0,
         0},
        {"RTCP receiver report", "80 c9 00 01 00 00 00 03 00 00 00 00", RTP_RTCP, 0, 0},
        {"RTCP BYE with report count", "81 cb 00 01 00 00 00 03 00 00 00 00", RTP_RTCP, 0, 0},
        {"RTCP APP", "80 cc 00 02 00 00 00 03 41 42 43 44", RTP_RTCP, 0, 0},
    };
    for (const ReadCase &c : cases) {
        SCOPED_TRACE(c.name);
        // The bytes need a name that lives through the checks, because RtpRead hands back a
        // pointer into them.
        const Bytes b = Hex(c.hex);
        RtpPacket p;
        ASSERT_EQ(c.error, RtpRead(b.data(), static_cast<int>(b.size()), &p)) << RtpErrorText(c.error);
        if (c.error == RTP_OK) {
            // Compares addresses, not contents: the payload must point into the caller's buffer at
            // the right place, so a packet has to stay alive as long as its RtpPacket is used.
            EXPECT_EQ(b.data() + c.payloadOffset, p.payload);
            EXPECT_EQ(c.payloadLength, p.payloadLength);
        }
    }
    // Walks the codes from the one after RTP_OK up to RTP_ERROR_COUNT, so a new code placed before
    // the count is covered without a change here. Each text is compared with that of RTP_OK, not
    // with the other errors.
    for (int e = RTP_OK + 1; e < RTP_ERROR_COUNT; ++e)
        EXPECT_STRNE(RtpErrorText(RTP_OK), RtpErrorText(e)) << e;
}

TEST(RtpWrite, ReadsBackAsWritten)
{
    struct Case {
        int payloadType;
        bool marker;
        uint16_t seq;
        uint32_t ts, ssrc;
        int payloadLength;
    } cases[] = {
        {10, false, 0, 0, 0, 0},
        {96, true, 0xffff, 0xffffffffu, 0xdeadbeefu, 1},
        {127, false, 0x8001, 0x80000001u, 1, 1440},
        {14, true, 1234, 90000, 0x01020304u, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.payloadType);
        Bytes payload(static_cast<size_t>(c.payloadLength));
        // The step of 7 shares no factor with 256, so the bytes run 1, 8, 15 and repeat only after
        // 256 of them. A payload shifted by a few bytes then compares as different.
        for (size_t i = 0; i < payload.size(); ++i)
            payload[i] = static_cast<unsigned char>(i * 7 + 1);
        Bytes out(RTP_HEADER_SIZE + payload.size());
        const int n = static_cast<int>(out.size());
        // The size is a hard limit: one byte too few gives -1 and not a cut packet. With an empty
        // payload this offers 11 bytes for a 12-byte header.
        EXPECT_EQ(-1, RtpWrite(c.payloadType, c.marker, c.seq, c.ts, c.ssrc, payload.data(), c.payloadLength,
                               out.data(), n - 1));
        ASSERT_EQ(n, RtpWrite(c.payloadType, c.marker, c.seq, c.ts, c.ssrc, payload.data(), c.payloadLength,
                              out.data(), n));
        RtpPacket p;
        ASSERT_EQ(RTP_OK, RtpRead(out.data(), n, &p));
        EXPECT_EQ(c.payloadType, p.payloadType);
        EXPECT_EQ(c.marker, p.marker);
        EXPECT_EQ(c.seq, p.seq);
        EXPECT_EQ(c.ts, p.timestamp);
        EXPECT_EQ(c.ssrc, p.ssrc);
        EXPECT_EQ(Bytes(p.payload, p.payload + p.payloadLength), payload);
    }
}

// ---- past the wrap -----------------------------------------------------

TEST(RtpExtend, CarriesOnAcrossWrapsForwardAndBack)
{
    struct Step {
        uint16_t seq;
        uint32_t ts;
        // Signed distances from the first packet of the case, since the absolute value an extender
        // starts from is its own affair. A packet from before the first has a negative distance.
        int64_t seqFromFirst, tsFromFirst;
    };
    struct Case {
        const char *name;
        std::vector<Step> steps;
    } cases[] = {
        {"forward over both wraps",
         {{65534, 0xfffffe00u, 0, 0}, {65535, 0xffffff00u, 1, 256}, {0, 0, 2, 512}, {1, 0x100u, 3, 768}}},
        {"a late packet just before the wrap",
         {{65535, 0xffffff00u, 0, 0},
          {0, 0, 1, 256},
          {1, 0x100u, 2, 512},
          {65535, 0xffffff00u, 0, 0},
          {2, 0x200u, 3, 768}}},
        {"back over the wrap from the first",
         {{0, 0x40u, 0, 0},
          {65535, 0xffffff40u, -1, -256},
          {65534, 0xfffffe40u, -2, -512},
          {1, 0x140u, 1, 256}}},
        {"loss and a jump short of half",
         {{100, 1000, 0, 0}, {32867, 1000 + 0x7fffffffu, 32767, 0x7fffffff}}},
        {"a jump past half is read as backwards",
         {{100, 1000, 0, 0}, {32869, 1000u + 0x80000001u, -32767, -0x7fffffff}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        RtpExtender e;
        // The extender remembers earlier packets, so every case starts from a reset one; otherwise
        // the first step would be measured against the last packet of the case before.
        RtpExtenderReset(&e);
        uint64_t firstSeq = 0, firstTs = 0;
        for (size_t i = 0; i < c.steps.size(); ++i) {
            uint64_t s, t;
            RtpExtend(&e, c.steps[i].seq, c.steps[i].ts, &s, &t);
            if (i == 0) {
                firstSeq = s;
                firstTs = t;
            }
            // Extending may only add high bits: the low 16 bits of the result are still the number
            // in the packet, and the low 32 bits of the timestamp likewise.
            EXPECT_EQ(c.steps[i].seq, s & 0xffff) << i;
            EXPECT_EQ(c.steps[i].ts, t & 0xffffffffu) << i;
            // The subtraction is unsigned and wraps when s lies below firstSeq; the cast turns
            // that back into a small negative number, so 2^64 - 1 reads as -1.
            EXPECT_EQ(c.steps[i].seqFromFirst, static_cast<int64_t>(s - firstSeq)) << i;
            EXPECT_EQ(c.steps[i].tsFromFirst, static_cast<int64_t>(t - firstTs)) << i;
            // Never below zero, so the backward steps stay ordered.
            EXPECT_LT(s, 1ull << 20) << i;
            // A value that went below zero would sit near 2^64 and fail this bound. The case that
            // starts at timestamp 0x40 and goes back 256 passes only if the extender begins some
            // wraps above zero. 2^36 leaves room for sixteen wraps of 32 bits, as 2^20 does for
            // sixteen of 16 bits.
            EXPECT_LT(t, 1ull << 36) << i;
        }
    }
}

// ---- payload formats ---------------------------------------------------

const RtpFormat kL16Stereo = {RTP_ENC_L16, 96, 48000, 2};
// The fields are encoding, payload type, clock rate and channels. An L24 sample is 3 bytes, so a
// stereo frame is 6 and a mono frame 3, against 4 for L16 stereo.
const RtpFormat kL24Stereo = {RTP_ENC_L24, 97, 48000, 2};
const RtpFormat kL24Mono = {RTP_ENC_L24, 97, 48000, 1};

// Puts sample i together low byte first whatever the host's order, which fixes the layout the
// converters use for S16. Bytes 34 12 give 0x1234, and the cast makes ff ff read as -1.
int16_t S16At(const Bytes &b, int i)
{
    return static_cast<int16_t>(b[2 * i] | b[2 * i + 1] << 8);
}

TEST(RtpPcm, L24RoundsToNearestAndSaturates)
{
    // The expected values follow from adding half a step, 0x80, and dropping the low byte.
    // 0x0001ff + 0x80 = 0x027f gives 2, and 0x00007f + 0x80 = 0x0000ff gives 0. Exact halves go
    // upwards: +128 becomes 1 and -128 (0xffff80) becomes 0. 0x7fff80 would round to 32768, which
    // 16 bits cannot hold, so it stays at 32767.
    const struct {
        uint32_t l24;
        int s16;
    } cases[] = {
        {0x000000, 0},     {0x00007f, 0},      {0x000080, 1},      {0x0001ff, 2},      {0x123456, 0x1234},
        {0x7fff7f, 32767}, {0x7fff80, 32767},  {0x7fffff, 32767},  {0xffff80, 0},      {0xffff7f, -1},
        {0xff0000, -256},  {0x800000, -32768}, {0x80007f, -32768}, {0x800080, -32767},
    };
    for (const auto &c : cases) {
        // The wire order is high byte first, so 0x123456 becomes 12 34 56; each cast keeps only
        // the low 8 bits of the shifted value.
        const unsigned char in[3] = {static_cast<unsigned char>(c.l24 >> 16),
                                     static_cast<unsigned char>(c.l24 >> 8),
                                     static_cast<unsigned char>(c.l24)};
        Bytes out(2);
        ASSERT_EQ(1, RtpPcmToS16(kL24Mono, in, 3, out.data(), 2)) << std::hex << c.l24;
        EXPECT_EQ(c.s16, S16At(out, 0)) << std::hex << c.l24;
    }
}

TEST(RtpPcm, L16IsByteSwappedAndPartialFramesRefused)
{
    const Bytes l16 = Hex("1234 abcd 8000 7fff");
    Bytes out(l16.size());
    // The return value counts frames, not bytes or samples: 8 bytes of 16-bit stereo are 2 frames.
    ASSERT_EQ(2, RtpPcmToS16(kL16Stereo, l16.data(), 8, out.data(), 8));
    EXPECT_EQ(Hex("3412 cdab 0080 ff7f"), out);
    EXPECT_EQ(-1, RtpPcmToS16(kL16Stereo, l16.data(), 8, out.data(), 7)) << "out too small";

    // Twelve bytes cover every length tried below and the output has room to spare, so a refusal
    // can only come from the format or from a length that ends inside a frame.
    const Bytes any(12, 0x11);
    Bytes big(64);
    const struct {
        RtpFormat format;
        // Lengths in bytes that are not a whole number of frames. 6 bytes of L16 stereo hold three
        // whole samples but only one and a half frames, and are still refused; so are 9 bytes of
        // L24 stereo.
        int length;
    } partial[] = {{kL16Stereo, 6}, {kL16Stereo, 3}, {kL24Stereo, 5}, {kL24Stereo, 9}, {kL24Mono, 4}};
    for (const auto &p : partial)
        EXPECT_EQ(-1, RtpPcmToS16(p.format, any.data(), p.length, big.data(), 64)) << p.length;
    // MPEG audio is compressed and has no fixed frame of samples, so the converter refuses it
    // whatever the length.
    const RtpFormat mpa = {RTP_ENC_MPA, 14, 90000, 0};
    EXPECT_EQ(-1, RtpPcmToS16(mpa, any.data(), 12, big.data(), 64));
}

TEST(RtpPcm, SenderSamplesComeBackThroughBothEncodings)
{
    // A fixed seed gives the same samples in each run, so a failure can be repeated.
    std::mt19937 rng(7);
    // 2 bytes a sample, 2 channels, 100 frames. The conversion must be exact even through L24:
    // widening to 24 bits must not add anything that rounding on the way back would turn into
    // another sample.
    Bytes samples(2 * 2 * 100);
    for (unsigned char &b : samples)
        b = static_cast<unsigned char>(rng());
    samples[0] = 0xff; // 32767 and -32768, the ends
    samples[1] = 0x7f;
    samples[2] = 0x00;
    samples[3] = 0x80;
    for (const RtpFormat &f : {kL16Stereo, kL24Stereo}) {
        const int frames = static_cast<int>(samples.size()) / 4;
        // 100 frames make 400 bytes as L16 and 600 as L24. RtpS16ToPcm returns bytes while
        // RtpPcmToS16 returns frames, which is why the two results below are compared with
        // different numbers.
        const int wire = frames * RtpFrameBytes(f);
        Bytes pcm(static_cast<size_t>(wire));
        EXPECT_EQ(-1, RtpS16ToPcm(f, samples.data(), frames, pcm.data(), wire - 1));
        ASSERT_EQ(wire, RtpS16ToPcm(f, samples.data(), frames, pcm.data(), wire));
        Bytes back(samples.size());
        ASSERT_EQ(frames, RtpPcmToS16(f, pcm.data(), wire, back.data(), static_cast<int>(back.size())));
        EXPECT_EQ(samples, back) << f.encoding;
    }
}

TEST(RtpPcm, MpaHeaderCarriesTheFragmentOffset)
{
    // The offset has 16 bits in the header, so 0 and 0xffff are its ends, and 417 (0x01a1) needs
    // both bytes and shows their order.
    for (int offset : {0, 1, 417, 0xffff}) {
        unsigned char h[RTP_MPA_HEADER_SIZE];
        RtpWriteMpaHeader(offset, h);
        int read = -1;
        ASSERT_EQ(0, RtpReadMpaHeader(h, RTP_MPA_HEADER_SIZE, &read));
        EXPECT_EQ(offset, read);
        EXPECT_EQ(-1, RtpReadMpaHeader(h, RTP_MPA_HEADER_SIZE - 1, &read));
    }
    int read = -1;
    // A set bit at the top, in the middle or at the bottom of the first 16 bits is refused, though
    // the offset after them is a valid 0. The vector from Hex(bad) lives until the call is over,
    // so its data() may be used there but not kept.
    for (const char *bad : {"0100 0000", "0001 0000", "8000 0000"})
        EXPECT_EQ(-1, RtpReadMpaHeader(Hex(bad).data(), RTP_MPA_HEADER_SIZE, &read)) << bad;
}

TEST(RtpFormat, RtpmapEncodingsTakenAndRefused)
{
    const struct {
        // Names are matched without regard to case but in full, so L166 is not L16. A missing
        // channel count means 1. The PCM rates run from 8000 to 192000 with both ends included,
        // MPA takes 90000 alone, and any character left after the last number is a refusal, even a
        // space.
        const char *text;
        int encoding, rate, channels; // encoding NONE: refused
    } cases[] = {
        {"L16/48000/2", RTP_ENC_L16, 48000, 2},
        {"L16/44100/1", RTP_ENC_L16, 44100, 1},
        {"l24/96000", RTP_ENC_L24, 96000, 1},
        {"L24/8000/2", RTP_ENC_L24, 8000, 2},
        {"L24/192000/2", RTP_ENC_L24, 192000, 2},
        {"MPA/90000", RTP_ENC_MPA, 90000, 0},
        {"mpa/90000/2", RTP_ENC_MPA, 90000, 0},
        {"L8/8000", RTP_ENC_NONE, 0, 0},
        {"PCMU/8000", RTP_ENC_NONE, 0, 0},
        {"opus/48000/2", RTP_ENC_NONE, 0, 0},
        {"L166/48000", RTP_ENC_NONE, 0, 0},
        {"L16", RTP_ENC_NONE, 0, 0},
        {"L16/", RTP_ENC_NONE, 0, 0},
        {"L16/7999", RTP_ENC_NONE, 0, 0},
        {"L16/192001", RTP_ENC_NONE, 0, 0},
        {"L16/48k", RTP_ENC_NONE, 0, 0},
        {"L16/-48000", RTP_ENC_NONE, 0, 0},
        {"L16/48000/0", RTP_ENC_NONE, 0, 0},
        {"L16/48000/3", RTP_ENC_NONE, 0, 0},
        {"L16/48000/", RTP_ENC_NONE, 0, 0},
        {"L16/48000/2/1", RTP_ENC_NONE, 0, 0},
        {"L16/48000/2 ", RTP_ENC_NONE, 0, 0},
        {"MPA/44100", RTP_ENC_NONE, 0, 0},
        {"L16/4800000000000", RTP_ENC_NONE, 0, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        RtpFormat f = {};
        const char *why = nullptr;
        // The payload type is not part of the text; it is passed in and must come out in the
        // format unchanged.
        const int rc = RtpParseEncoding(c.text, 98, &f, &why);
        if (c.encoding == RTP_ENC_NONE) {
            EXPECT_EQ(-1, rc);
            // The pointer is null again for each case, so a refusal has to set a reason of its
            // own.
            EXPECT_NE(nullptr, why);
            continue;
        }
        ASSERT_EQ(0, rc) << why;
        EXPECT_EQ(c.encoding, f.encoding);
        EXPECT_EQ(98, f.payloadType);
        EXPECT_EQ(c.rate, f.clockRate);
        // MPA gives 0 channels even when the text names 2, as the count is left to the stream
        // itself.
        EXPECT_EQ(c.channels, f.channels);
        // And written back, it reads the same.
        char text[32];
        ASSERT_GT(RtpFormatEncoding(f, text, sizeof text), 0);
        RtpFormat again = {};
        ASSERT_EQ(0, RtpParseEncoding(text, 98, &again, &why)) << text;
        // Compares the whole struct, so a field that the writer drops shows up here. Both formats
        // are cleared before parsing, so a field the parser does not set cannot differ by chance.
        EXPECT_EQ(0, memcmp(&f, &again, sizeof f)) << text;
    }
    RtpFormat f;
    EXPECT_EQ(0, RtpStaticFormat(11, &f));
    EXPECT_EQ(1, f.channels);
    // 96 is a dynamic type, which means nothing without an rtpmap; the others are static types of
    // encodings that a unit does not play.
    for (int type : {0, 8, 9, 12, 96})
        EXPECT_EQ(-1, RtpStaticFormat(type, &f)) << type;
}

// ---- RTCP --------------------------------------------------------------

const char *kSr = "80 c8 0006 01020304 e0000001 80000000 00abcdef 00000010 00000100";
// The length field of an RTCP packet counts 32-bit words less one: 7 here stands for 8 words, or
// 32 bytes. They are the header, the SSRC of the sender and one report block of 24 bytes.
const char *kRr = "81 c9 0007 01020304 0a0b0c0d 00000000 00000000 00000000 00000000 00000000";
// One chunk: the SSRC, then item 1 (CNAME) of length 1 holding "a", and a null that ends the list
// and fills the word. 12 bytes are 3 words, hence the length 2.
const char *kSdes = "81 ca 0002 01020304 0101 6100";

// A compound is accepted only as a whole. The sender report may stand anywhere in it, but damage
// before or after it makes the reader refuse even a report that is sound in itself.
TEST(Rtcp, FindsTheSenderReportInACompound)
{
    // The lengths in the bad rows miss by a known amount. 0007 asks for 32 bytes where 28 follow;
    // 000a asks for 44 where the SDES and SR together have 40; 0004 asks for 20 where 8 are left.
    // 0001 fits its 8 bytes exactly and fails only because a sender report needs 28.
    const struct {
        const char *name;
        Bytes packet;
        bool found;
    } cases[] = {
        {"SR alone", Hex(kSr), true},
        {"SR then SDES", Cat(Hex(kSr), Hex(kSdes)), true},
        {"SDES then SR", Cat(Hex(kSdes), Hex(kSr)), true},
        {"RR then SDES", Cat(Hex(kRr), Hex(kSdes)), false},
        {"empty", Bytes(), false},
        {"SR length past end", Hex("80 c8 0007 01020304 e0000001 80000000 00abcdef 00000010 00000100"),
         false},
        {"SDES length past end before SR", Cat(Hex("81 ca 000a 01020304 0101 6100"), Hex(kSr)), false},
        {"SR then a cut header", Cat(Hex(kSr), Hex("81 ca")), false},
        {"SR then damaged tail", Cat(Hex(kSr), Hex("81 ca 0004 01020304")), false},
        {"version 1", Hex("40 c8 0006 01020304 e0000001 80000000 00abcdef 00000010 00000100"), false},
        {"SR shorter than its sender info", Hex("80 c8 0001 01020304"), false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        RtcpSenderReport sr = {};
        const char *why = nullptr;
        const int rc = RtcpReadSenderReport(c.packet.data(), static_cast<int>(c.packet.size()), &sr, &why);
        if (!c.found) {
            EXPECT_EQ(-1, rc);
            EXPECT_NE(nullptr, why);
            continue;
        }
        ASSERT_EQ(0, rc) << why;
        EXPECT_EQ(0x01020304u, sr.ssrc);
        // The two NTP words are joined with the seconds on top: e0000001 80000000 is second
        // 0xe0000001 and a half.
        EXPECT_EQ(0xe000000180000000ull, sr.ntp);
        EXPECT_EQ(0x00abcdefu, sr.rtpTimestamp);
        EXPECT_EQ(0x10u, sr.packets);
        EXPECT_EQ(0x100u, sr.octets);
    }
}

TEST(Rtcp, WrittenReportsReadBackWithTheirCname)
{
    const RtcpSenderReport sr = {0xcafef00du, 0xe1234567'89abcdefull, 0x7654321u, 5000, 1440000};
    // The name lengths run through all the ways the SDES can end. Its fixed part is 10 bytes, so
    // "a" leaves room for one null at 12. "ab" already ends at 12, yet the list still needs its
    // null and must grow by a word to 16. 255 is the most that the one-byte item length can hold.
    for (const std::string &cname :
         {std::string(), std::string("a"), std::string("tx@10.0.0.1"), std::string("ab"), std::string("abcd"),
          std::string("abcde"), std::string(255, 'c')}) {
        SCOPED_TRACE(cname.size());
        unsigned char out[400];
        // Filled with a value other than zero, so a null found later was put there by the writer.
        memset(out, 0xee, sizeof out);
        const int n = RtcpWriteSenderReport(sr, cname.c_str(), out, sizeof out);
        ASSERT_GT(n, 0);
        EXPECT_EQ(0, n % 4);
        // Uses the same buffer after the good write, so the checks below also depend on a refused
        // call leaving the report in place.
        EXPECT_EQ(-1, RtcpWriteSenderReport(sr, cname.c_str(), out, n - 1));
        RtcpSenderReport back = {};
        const char *why = nullptr;
        ASSERT_EQ(0, RtcpReadSenderReport(out, n, &back, &why)) << why;
        EXPECT_EQ(sr.ssrc, back.ssrc);
        EXPECT_EQ(sr.ntp, back.ntp);
        EXPECT_EQ(sr.rtpTimestamp, back.rtpTimestamp);
        EXPECT_EQ(sr.packets, back.packets);
        EXPECT_EQ(sr.octets, back.octets);
        // The SDES after the 28-byte report: SSRC, CNAME item, at least one null.
        const unsigned char *s = out + 28;
        EXPECT_EQ(202, s[1]);
        // The length field must lead exactly to the end of the packet. With the name "a" n is 40,
        // and the 12 bytes after the report equal 4 * (2 + 1).
        EXPECT_EQ(n - 28, 4 * ((s[2] << 8 | s[3]) + 1));
        EXPECT_EQ(1, s[8]);
        // An assertion that stops the test, because the name and the null after it are read at
        // places that depend on this length.
        ASSERT_EQ(cname.size(), s[9]);
        EXPECT_EQ(cname, std::string(reinterpret_cast<const char *>(s + 10), cname.size()));
        EXPECT_EQ(0, s[10 + cname.size()]);
    }
    unsigned char out[400];
    // 400 bytes would be room enough for this report, so the refusal comes from the name: 256 does
    // not fit the one-byte item length and must not be cut to 0.
    EXPECT_EQ(-1, RtcpWriteSenderReport(sr, std::string(256, 'c').c_str(), out, sizeof out));

    unsigned char bye[8];
    EXPECT_EQ(-1, RtcpWriteBye(0xcafef00du, bye, 7));
    ASSERT_EQ(8, RtcpWriteBye(0xcafef00du, bye, 8));
    EXPECT_EQ(Hex("81 cb 0001 cafef00d"), Bytes(bye, bye + 8));
}

TEST(Rtcp, NtpAndUnixTimeBothWays)
{
    // The unix epoch is NTP second 2208988800; half a second is fraction 2^31.
    EXPECT_EQ(0, NtpToUnixNs(2208988800ull << 32));
    EXPECT_EQ(500000000, NtpToUnixNs(2208988800ull << 32 | 0x80000000u));
    EXPECT_EQ(2208988801ull << 32, UnixNsToNtp(1000000000));
    // 2085978496 is 2^32 - 2208988800, the unix second at which the 32-bit NTP seconds return to
    // 0.
    const int64_t after2036 = 2085978496LL * 1000000000 + 12345; // NTP seconds wrap here
    // One nanosecond is about 4.29 units of the NTP fraction, so the format is fine enough, but
    // cutting off both ways would turn 1 into 4 units and then into 0.93 ns, or 0; rounding is
    // needed for an exact return. The last time wraps to NTP second 1914021504 and must be read as
    // after 2036, while -1.5 s lies in second 2208988798 and must be read as before 1970.
    for (int64_t ns :
         {int64_t{0}, int64_t{1}, int64_t{999999999}, int64_t{-1}, int64_t{-1500000000},
          int64_t{1700000000123456789}, after2036 - 1, after2036, int64_t{4000000000LL * 1000000000}}) {
        EXPECT_EQ(ns, NtpToUnixNs(UnixNsToNtp(ns))) << ns;
    }
}

// ---- SDP ---------------------------------------------------------------

std::string Crlf(const std::string &lf)
{
    // Expects bare line feeds; a text that already has CR LF would get a second CR.
    std::string out;
    for (char ch : lf)
        out += ch == '\n' ? std::string("\r\n") : std::string(1, ch);
    return out;
}

// Here c= stands at session level without a TTL, and the type is the static 10 with an rtpmap that
// agrees with it.
const char *kPulse = "v=0\no=user 3821245325 0 IN IP4 10.0.0.1\ns=PulseAudio RTP Stream on host\nc=IN IP4 "
                     "224.0.0.56\nt=3821245325 0\na=recvonly\nm=audio 46000 RTP/AVP 10\na=rtpmap:10 "
                     "L16/44100/2\na=type:broadcast\n";
// Here c= comes only after m=, so a reader that looked for it at session level alone would find no
// address.
const char *kGst =
    "v=0\no=- 1188340656180883 1 IN IP4 192.168.1.20\ns=Session streamed by GStreamer\ni=server\n"
    "t=0 0\na=tool:GStreamer\na=type:broadcast\nm=audio 5004 RTP/AVP 96\nc=IN IP4 239.1.2.3/15\n"
    "a=rtpmap:96 L24/48000/2\n";
// The packet time is a fraction of a millisecond, 0.125, which is why sessions hold it in
// microseconds. The i= after m= is a title of the medium and must not replace the name from s=.
const char *kAes67 =
    "v=0\no=- 1311738121 1311738121 IN IP4 192.168.1.111\ns=Stage box 1-2\n"
    "c=IN IP4 239.69.1.1/32\nt=0 0\na=keywds:stage\nm=audio 5004 RTP/AVP 98\ni=Channels 1-2\n"
    "a=rtpmap:98 L24/48000/2\na=recvonly\na=ptime:0.125\n"
    "a=ts-refclk:ptp=IEEE1588-2008:00-1D-C1-FF-FE-12-34-56:0\na=mediaclk:direct=963214424\n";

// text with i= lines added to total bytes.
std::string Padded(std::string text, size_t total)
{
    // Adds lines of exactly 100 bytes while at least 103 are still wanted, so that 3 or more
    // remain for the closing line: "i=", its text and the line end. The total must be at least 3
    // above the size of the text, or the unsigned difference wraps.
    while (total - text.size() >= 103)
        text += "i=" + std::string(97, 'x') + "\n";
    // With 21 bytes left the text is 18 long, and 2 + 18 + 1 brings the result to the total
    // exactly.
    return text + "i=" + std::string(total - text.size() - 3, 'x') + "\n";
}

void ExpectSameSession(const SdpSession &a, const SdpSession &b)
{
    EXPECT_STREQ(a.name, b.name);
    EXPECT_STREQ(a.origin, b.origin);
    EXPECT_STREQ(a.group, b.group);
    EXPECT_EQ(a.ttl, b.ttl);
    EXPECT_EQ(a.port, b.port);
    // Compared as bytes, so all of the format counts, the payload type included.
    EXPECT_EQ(0, memcmp(&a.format, &b.format, sizeof a.format));
    EXPECT_EQ(a.ptimeUs, b.ptimeUs);
    EXPECT_STREQ(a.refclk, b.refclk);
    EXPECT_EQ(a.mediaclkDirect, b.mediaclkDirect);
    EXPECT_EQ(a.mediaclkOffset, b.mediaclkOffset);
}

struct SdpGood {
    const char *name;
    std::string text;
    const char *group;
    // A ttl or ptimeUs of 0 means that the description gave none, and channels is 0 for MPA.
    int ttl, port, payloadType, encoding, rate, channels, ptimeUs;
};

TEST(SdpRead, SessionsOfTheSendersAUnitMeets)
{
    // Valid as far as it goes, but without c= and m=, which each case adds in its own way.
    const std::string head = "v=0\no=- 1 1 IN IP4 10.0.0.2\ns=x\n";
    // Types are tried in the order of m=. In "0 97 99 96 14" type 0 is not played, 97 is opus and
    // 99 has six channels, so 96 wins before 14 is reached. An rtpmap counts only inside the audio
    // section. The section of a second m=audio holds a port of 0, a bad rate and an IPv6 address,
    // each of which would be an error in the first, and none may have an effect.
    const SdpGood cases[] = {
        {"PulseAudio", kPulse, "224.0.0.56", 0, 46000, 10, RTP_ENC_L16, 44100, 2, 0},
        {"PulseAudio, CRLF", Crlf(kPulse), "224.0.0.56", 0, 46000, 10, RTP_ENC_L16, 44100, 2, 0},
        {"GStreamer", kGst, "239.1.2.3", 15, 5004, 96, RTP_ENC_L24, 48000, 2, 0},
        {"AES67", Crlf(kAes67), "239.69.1.1", 32, 5004, 98, RTP_ENC_L24, 48000, 2, 125},
        {"static mono, unicast, no last line end", head + "c=IN IP4 10.0.0.9\nt=0 0\nm=audio 6000 RTP/AVP 11",
         "10.0.0.9", 0, 6000, 11, RTP_ENC_L16, 44100, 1, 0},
        {"first playable of several",
         head + "c=IN IP4 239.1.1.1\nm=audio 5004 RTP/AVP 0 97 99 96 14\n"
                "a=rtpmap:97 opus/48000/2\na=rtpmap:99 L24/48000/6\n"
                "a=rtpmap:96 L16/48000/2\n",
         "239.1.1.1", 0, 5004, 96, RTP_ENC_L16, 48000, 2, 0},
        {"static type mapped by rtpmap",
         head + "c=IN IP4 239.1.1.1\nm=audio 5004 RTP/AVP 14\na=rtpmap:14 MPA/90000\n", "239.1.1.1", 0, 5004,
         14, RTP_ENC_MPA, 90000, 0, 0},
        {"media c= overrides session c=, media ptime the session one",
         head + "c=IN IP4 239.1.1.1/8\na=ptime:20\nm=audio 5004 RTP/AVP 96\nc=IN IP4 239.2.2.2/4\n"
                "a=rtpmap:96 L24/44100\na=ptime:4\n",
         "239.2.2.2", 4, 5004, 96, RTP_ENC_L24, 44100, 1, 4000},
        {"session ptime kept", head + "c=IN IP4 239.1.1.1\na=ptime:1\nm=audio 5004 RTP/AVP 10\n", "239.1.1.1",
         0, 5004, 10, RTP_ENC_L16, 44100, 2, 1000},
        {"video first, second audio ignored",
         head + "c=IN IP4 239.1.1.1\nm=video 5006 RTP/AVP 96\nc=IN IP4 239.9.9.9\na=rtpmap:96 L16/8000\n"
                "m=audio 5004 RTP/AVP 96\na=rtpmap:96 L16/48000/2\nm=audio 7000 RTP/AVP 10\nc=IN IP4 "
                "239.8.8.8\n",
         "239.1.1.1", 0, 5004, 96, RTP_ENC_L16, 48000, 2, 0},
        {"rtpmap at session level is no mapping",
         head + "c=IN IP4 239.1.1.1\na=rtpmap:96 L16/48000/2\n"
                "m=audio 5004 RTP/AVP 96 10\n",
         "239.1.1.1", 0, 5004, 10, RTP_ENC_L16, 44100, 2, 0},
        {"blank and unknown lines, a port count",
         head + "\nz=what\n\nc=IN IP4 239.1.1.1\nm=audio 5004/2 RTP/AVP 10\nq=\n", "239.1.1.1", 0, 5004, 10,
         RTP_ENC_L16, 44100, 2, 0},
        {"nothing of a second audio is read",
         head + "c=IN IP4 239.1.1.1\nm=audio 5004 RTP/AVP 96\na=rtpmap:96 L16/48000/2\n"
                "m=audio 0 RTP/AVP 10\na=rtpmap:10 L24/999/1\nc=IN IP6 ::1\n",
         "239.1.1.1", 0, 5004, 96, RTP_ENC_L16, 48000, 2, 0},
    };
    for (const SdpGood &c : cases) {
        SCOPED_TRACE(c.name);
        SdpSession s;
        char why[128] = "";
        // The text goes in with its length, so it needs no NUL at the end, and a last line without
        // a line end still counts.
        const int rc = SdpRead(c.text.data(), static_cast<int>(c.text.size()), &s, why, sizeof why);
        ASSERT_EQ(0, rc) << why;
        EXPECT_STREQ(c.group, s.group);
        EXPECT_EQ(c.ttl, s.ttl);
        EXPECT_EQ(c.port, s.port);
        EXPECT_EQ(c.payloadType, s.format.payloadType);
        EXPECT_EQ(c.encoding, s.format.encoding);
        EXPECT_EQ(c.rate, s.format.clockRate);
        EXPECT_EQ(c.channels, s.format.channels);
        EXPECT_EQ(c.ptimeUs, s.ptimeUs);
    }
    SdpSession s;
    char why[128] = "";
    ASSERT_EQ(0, SdpRead(kPulse, static_cast<int>(strlen(kPulse)), &s, why, sizeof why)) << why;
    EXPECT_STREQ("PulseAudio RTP Stream on host", s.name);
    EXPECT_STREQ("user 3821245325 0 IN IP4 10.0.0.1", s.origin);
    // s was not initialised, so an empty refclk and a false mediaclkDirect show that the reader
    // also sets the fields that the description says nothing about.
    EXPECT_STREQ("", s.refclk);
    EXPECT_FALSE(s.mediaclkDirect);
    // Reads into the same session again; nothing of the PulseAudio description may be left in it.
    ASSERT_EQ(0, SdpRead(kAes67, static_cast<int>(strlen(kAes67)), &s, why, sizeof why)) << why;
    EXPECT_STREQ("Stage box 1-2", s.name);
    EXPECT_STREQ("ptp=IEEE1588-2008:00-1D-C1-FF-FE-12-34-56:0", s.refclk);
    EXPECT_TRUE(s.mediaclkDirect);
    EXPECT_EQ(963214424u, s.mediaclkOffset);
}

TEST(SdpRead, RefusesWhatCannotBePlayedAndSaysWhy)
{
    const std::string v = "v=0\n";
    const std::string o = "o=- 1 1 IN IP4 10.0.0.2\n";
    const std::string s = "s=x\n";
    const std::string c = "c=IN IP4 239.1.1.1\n";
    const std::string m = "m=audio 5004 RTP/AVP 10\n";
    const std::string all = v + o + s + c + m;
    const struct {
        std::string text;
        // A part of the reason, enough to tell which check refused the text. For a type whose
        // rtpmap cannot be used, the reason must name what was wrong in the rtpmap, such as the
        // channels or the clock rate, and a c= inside a video section does not count as the
        // address of the audio.
        const char *why;
    } cases[] = {
        {Padded(all, SDP_MAX_TEXT + 1), "longer than 4096"},
        {v + o + "s=" + std::string(SDP_MAX_LINE - 1, 'x') + "\n" + c + m, "line 3 is longer than 1024"},
        {all + "this is not sdp\n", "line 6 is not <letter>=<value>"},
        {all + "A=upper\n", "not <letter>=<value>"},
        {all + "i=bell\a\n", "not <letter>=<value>"},
        {std::string(all).insert(20, 1, '\0'), "not <letter>=<value>"},
        {"", "no v=0"},
        {"\n\n", "no v=0"},
        {o + v + s + c + m, "no v=0"},
        {"v=1\n" + o + s + c + m, "no v=0"},
        {v + s + c + m, "no o="},
        {v + o + c + m, "no s="},
        {v + o + s + m, "no c="},
        {v + o + s + "m=video 5006 RTP/AVP 96\nc=IN IP4 239.1.1.1\n" + m, "no c="},
        {v + o + s + c, "no m=audio"},
        {v + o + s + c + "m=video 5004 RTP/AVP 10\n", "no m=audio"},
        {v + o + s + c + "m=audio 0 RTP/AVP 10\n", "port is not 1-65535"},
        {v + o + s + c + "m=audio 65536 RTP/AVP 10\n", "port is not 1-65535"},
        {v + o + s + c + "m=audio 5004 udp 33\n", "protocol"},
        {v + o + s + c + "m=audio 5004 RTP/SAVP 10\n", "protocol"},
        {v + o + s + c + "m=audio 5004 RTP/AVP 128\n", "payload type is not 0-127"},
        {v + o + s + c + "m=audio 5004 RTP/AVP 0 8\n", "no payload type of m= that a unit plays"},
        {v + o + s + c + "m=audio 5004 RTP/AVP 96\n", "no payload type of m= that a unit plays"},
        {v + o + s + c + "m=audio 5004 RTP/AVP 96\na=rtpmap:96 L24/48000/6\n", "channels"},
        {v + o + s + c + "m=audio 5004 RTP/AVP 10\na=rtpmap:10 L16/1/2\n", "clock rate"},
        {v + o + s + "c=IN IP6 ff0e::101\n" + m, "IN IP4"},
        {v + o + s + "c=IN IP4 host.example.com\n" + m, "dotted quad"},
        {v + o + s + "c=IN IP4 239.1.1\n" + m, "dotted quad"},
        {v + o + s + "c=IN IP4 239.1.1.256\n" + m, "dotted quad"},
        {v + o + s + "c=IN IP4 239.1.1.1.1\n" + m, "dotted quad"},
        {v + o + s + "c=IN IP4 239.1.1.1/256\n" + m, "TTL"},
        {v + o + s + "c=IN IP4 239.1.1.1/\n" + m, "TTL"},
        {v + o + s + c + "m=audio 5004 RTP/AVP 96\nc=IN IP4 1.2.3.x\n", "dotted quad"},
        {v + "o=" + std::string(SDP_ORIGIN_SIZE, 'o') + "\n" + s + c + m, "o= is longer"},
        {all + "a=ts-refclk:" + std::string(SDP_REFCLK_SIZE, 'r') + "\n", "ts-refclk is longer"},
    };
    for (const auto &k : cases) {
        // Cut to 160 characters, because some of the cases are thousands of bytes long.
        SCOPED_TRACE(k.text.substr(0, 160));
        SdpSession out;
        char why[160] = "";
        const int rc = SdpRead(k.text.data(), static_cast<int>(k.text.size()), &out, why, sizeof why);
        EXPECT_EQ(-1, rc);
        EXPECT_NE(nullptr, strstr(why, k.why)) << why;
    }
    // The limits themselves are allowed.
    const std::string longest = Padded(all, SDP_MAX_TEXT);
    SdpSession out;
    char why[160] = "";
    EXPECT_EQ(0, SdpRead(longest.data(), static_cast<int>(longest.size()), &out, why, sizeof why)) << why;
    // "i=" and the text make exactly SDP_MAX_LINE characters. The CR before the line feed is one
    // more, so this is read only if the line end is left out of the count.
    const std::string longLine = all + "i=" + std::string(SDP_MAX_LINE - 2, 'x') + "\r\n";
    EXPECT_EQ(0, SdpRead(longLine.data(), static_cast<int>(longLine.size()), &out, why, sizeof why)) << why;
}

TEST(SdpWrite, ReadsBackAsWritten)
{
    SdpSession full = {};
    // The two bytes above 0x7f are one UTF-8 letter; they must pass where control characters are
    // refused.
    strcpy(full.name, "Hall \xc3\xa9 zone 2");
    strcpy(full.origin, "- 42 7 IN IP4 10.1.2.3");
    strcpy(full.group, "239.69.10.20");
    full.ttl = 32;
    full.port = 5004;
    full.format = {RTP_ENC_L24, 97, 48000, 2};
    full.ptimeUs = 125;
    strcpy(full.refclk, "ptp=IEEE1588-2008:00-1D-C1-FF-FE-12-34-56:0");
    full.mediaclkDirect = true;
    // Above the range of a signed 32-bit number, so the offset has to be written and read as
    // unsigned.
    full.mediaclkOffset = 0xfffffffeu;
    // The optional fields stay zero, so the writer has to leave them out in such a way that the
    // reader gives zero again.
    SdpSession plain = {};
    strcpy(plain.name, "PA");
    strcpy(plain.origin, "kestra 1 0 IN IP4 10.0.0.1");
    strcpy(plain.group, "10.0.0.200");
    plain.port = 46000;
    plain.format = {RTP_ENC_L16, 11, 44100, 1};
    SdpSession mpa = plain;
    mpa.format = {RTP_ENC_MPA, 14, 90000, 0};
    // 4.5 ms, a packet time that has both a whole part and a fraction.
    mpa.ptimeUs = 4500;
    // Offset 0 with the flag set is a real clock offset, not a missing one; only mediaclkDirect
    // tells the two apart.
    mpa.mediaclkDirect = true; // offset 0
    for (const SdpSession &s : {full, plain, mpa}) {
        SCOPED_TRACE(s.format.payloadType);
        char text[SDP_MAX_TEXT];
        const int n = SdpWrite(s, text, sizeof text);
        ASSERT_GT(n, 0);
        char small[SDP_MAX_TEXT];
        // n counts the text without its NUL, so a buffer of n bytes is one too small and n + 1 is
        // the least that will do.
        EXPECT_EQ(-1, SdpWrite(s, small, n)) << "no room for the NUL";
        SdpSession back;
        char why[128] = "";
        ASSERT_EQ(0, SdpRead(text, n, &back, why, sizeof why)) << why << "\n" << text;
        ExpectSameSession(s, back);
        EXPECT_NE(nullptr, strstr(text, "\na=recvonly\n")) << text;
        EXPECT_EQ(nullptr, strchr(text, '\r')) << "LF line ends, which every reader takes";
    }
    // A line end inside the name would begin a line of its own in the text, here another c= with a
    // different address, and the session read back would not be the one written. The writer
    // refuses such a name instead of changing it.
    SdpSession injected = plain;
    strcpy(injected.name, "x\r\nc=IN IP4 1.2.3.4");
    char text[SDP_MAX_TEXT];
    EXPECT_EQ(-1, SdpWrite(injected, text, sizeof text));
}

// ---- SAP ---------------------------------------------------------------

const char kSdp[] =
    "v=0\r\no=- 1 1 IN IP4 10.0.0.1\r\ns=a\r\nc=IN IP4 239.1.1.1\r\nm=audio 5004 RTP/AVP 10\r\n";

// Takes an explicit length so that a NUL within the text is kept; building a string from the
// pointer alone would stop there.
std::string Str(const char *text, size_t n)
{
    return std::string(text, n);
}

TEST(SapRead, TakesAnnouncementsAndRefusesWhatItCannotRead)
{
    // 15 letters and the NUL that separates the payload type from the description.
    const std::string type = Str("application/sdp\0", 16);
    const struct {
        const char *name;
        // The first byte holds the version in its top three bits (20 is version 1), then 10 for an
        // IPv6 source, 08 reserved and ignored, 04 deletion, 02 encrypted and 01 compressed. The
        // second counts authentication data in 32-bit words: 02 is the 8 bytes given, while 03
        // asks for 12 and runs past the end.
        const char *header; // with any authentication data
        // A string with a length, since payload types carry a NUL that must reach the packet.
        std::string rest;
        const char *why; // nullptr: read, with the SDP kSdp
        bool deletion;
    } cases[] = {
        {"plain", "20 00 abcd 0a000001", type + kSdp, nullptr, false},
        {"with 8 bytes of authentication", "20 02 abcd 0a000001 1122334455667788", type + kSdp, nullptr,
         false},
        {"no payload type", "20 00 abcd 0a000001", kSdp, nullptr, false},
        {"type in upper case, NUL after the SDP", "20 00 abcd 0a000001",
         Str("APPLICATION/SDP\0", 16) + kSdp + Str("\0", 1), nullptr, false},
        {"deletion", "24 00 abcd 0a000001", type + kSdp, nullptr, true},
        {"R bit set", "28 00 abcd 0a000001", type + kSdp, nullptr, false},
        {"encrypted", "22 00 abcd 0a000001", type + kSdp, "encrypted", false},
        {"compressed", "21 00 abcd 0a000001", type + kSdp, "compressed", false},
        {"IPv6 source", "30 00 abcd 20010db8 00000000 00000000 00000001", type + kSdp, "IPv6", false},
        {"version 0", "00 00 abcd 0a000001", type + kSdp, "version", false},
        {"version 2", "40 00 abcd 0a000001", type + kSdp, "version", false},
        {"header cut", "20 00 abcd 0a0000", "", "shorter", false},
        {"authentication past end", "20 03 abcd 0a000001 1122334455667788", "", "authentication", false},
        {"other payload type", "20 00 abcd 0a000001", Str("application/x-foo\0", 18) + kSdp, "payload type",
         false},
        {"payload type unterminated", "20 00 abcd 0a000001", "application/sdp", "NUL", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Must outlive the checks on sap, whose sdp is read by length after SapRead has returned.
        const Bytes packet = Cat(Hex(c.header), Bytes(c.rest.begin(), c.rest.end()));
        SapPacket sap;
        char why[128] = "";
        const int rc = SapRead(packet.data(), static_cast<int>(packet.size()), &sap, why, sizeof why);
        if (c.why != nullptr) {
            EXPECT_EQ(-1, rc);
            EXPECT_NE(nullptr, strstr(why, c.why)) << why;
            continue;
        }
        ASSERT_EQ(0, rc) << why;
        EXPECT_EQ(c.deletion, sap.deletion);
        EXPECT_EQ(0xabcd, sap.msgIdHash);
        EXPECT_STREQ("10.0.0.1", sap.source);
        // Goes by sdpLength and not by a NUL. In the case with a NUL after the description, that
        // byte must not be counted.
        EXPECT_EQ(kSdp, Str(sap.sdp, static_cast<size_t>(sap.sdpLength)));
    }
}

TEST(SapWrite, ReadsBackAsWrittenAndCarriesItsDescription)
{
    for (bool deletion : {false, true}) {
        const int sdpLength = static_cast<int>(strlen(kSdp));
        unsigned char out[512];
        // The source address is a number with its first part on top: c0 a8 0a 14 is 192.168.10.20.
        // sdpLength leaves out the NUL of kSdp.
        const int n = SapWrite(deletion, 0x1234, 0xc0a80a14u, kSdp, sdpLength, out, sizeof out);
        ASSERT_GT(n, sdpLength);
        EXPECT_EQ(-1, SapWrite(deletion, 0x1234, 0xc0a80a14u, kSdp, sdpLength, out, n - 1));
        SapPacket sap;
        char why[128] = "";
        ASSERT_EQ(0, SapRead(out, n, &sap, why, sizeof why)) << why;
        EXPECT_EQ(deletion, sap.deletion);
        EXPECT_EQ(0x1234, sap.msgIdHash);
        EXPECT_STREQ("192.168.10.20", sap.source);
        ASSERT_EQ(sdpLength, sap.sdpLength);
        SdpSession s;
        // Passes the description straight from the packet to the SDP reader, the way that an
        // announcement becomes a session.
        ASSERT_EQ(0, SdpRead(sap.sdp, sap.sdpLength, &s, why, sizeof why)) << why;
        EXPECT_EQ(5004, s.port);
    }
}

} // namespace
