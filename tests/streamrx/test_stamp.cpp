// The stamp layout of chunk headers: where each field lies, that stamps come
// back as written, and that no header a plain sender or a damaged one makes
// is taken for a stamp.
#include "pcm_stamp.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

using Header = std::vector<unsigned char>;

// Bytes 4-31 as a plain sender fills them, so that a stamp must leave them alone.
Header PlainHeader()
{
    Header h(64, 0);
    // Each of these bytes gets its own value, 0xA4 at byte 4 up to 0xBF at byte 31, so one that is
    // overwritten or moved shows up in a comparison. The rest stay zero.
    for (int i = 4; i < 32; ++i)
        h[i] = static_cast<unsigned char>(0xA0 + i);
    return h;
}

Header Stamped(const ChunkStamp &s)
{
    Header h = PlainHeader();
    WriteChunkStamp(s, h.data());
    return h;
}

// Writes the low `bytes` bytes of v, lowest first: 0x1234 at 46 with 2 bytes puts 0x34 at 46 and
// 0x12 at 47. Higher bits are dropped, and nothing checks that the field fits in the header.
void PutLe(Header *h, int at, uint64_t v, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        (*h)[at + i] = static_cast<unsigned char>(v >> (8 * i));
}

// The check of a header whose stamp bytes are set, put at 60.
void Seal(Header *h)
{
    // The check runs over bytes 0-3 and then 32-59, the first result seeding the second call.
    // Bytes 4-31 and the check itself stay out of it, so any change to a covered byte must come
    // before this call.
    PutLe(h, 60, StampCrc32(StampCrc32(0, h->data(), 4), h->data() + 32, 28), 4);
}

TEST(StampCrc, IsTheIeeeCrc32)
{
    const char *text = "123456789";
    EXPECT_EQ(0xCBF43926u, StampCrc32(0, reinterpret_cast<const unsigned char *>(text), 9));
    // In pieces as over one run.
    const auto *p = reinterpret_cast<const unsigned char *>(text);
    // Seal depends on this chaining to join its two separate ranges.
    EXPECT_EQ(0xCBF43926u, StampCrc32(StampCrc32(0, p, 4), p + 4, 5));
}

TEST(StampLayout, FieldsLieWhereTheLayoutSays)
{
    // The bytes within each of the larger fields differ, so a wrong byte order or a shifted field
    // cannot pass by chance.
    ChunkStamp s{0x11223344u, 0x55667788u, 0xA1B2C3D4E5F6LL, 0x1234, 0x0102030405060708LL, -2};
    Header expected = PlainHeader();
    PutLe(&expected, 0, 0x11223344u, 4);
    expected[32] = 'K';
    expected[33] = 'S';
    expected[34] = STAMP_VERSION;
    expected[35] = 0;
    PutLe(&expected, 36, 0x55667788u, 4);
    PutLe(&expected, 40, 0xA1B2C3D4E5F6ULL, 6);
    PutLe(&expected, 46, 0x1234, 2);
    PutLe(&expected, 48, 0x0102030405060708ULL, 8);
    // -2 as a 32-bit two's complement value.
    PutLe(&expected, 56, 0xFFFFFFFEu, 4);
    Seal(&expected);
    EXPECT_EQ(expected, Stamped(s));
}

TEST(StampLayout, StampsComeBackAsWritten)
{
    // Includes the limits of the field widths. Positions with bit 47 set, such as 1LL << 47, must
    // come back positive and not sign-extended from 48 bits, while dueNs and leadUs must keep
    // their sign.
    const ChunkStamp cases[] = {
        {1, 0, 0, 1, 0, 0},
        {0x9E3779B9u, 41, 123456, 1000, 1765000000123456789LL, 250000},
        {0xFFFFFFFFu, 0xFFFFFFFFu, (1LL << 48) - 1, 65535, INT64_MAX, INT32_MAX},
        {0x00010000u, 7, 0x800000000000LL, 250, -5, INT32_MIN},
        {0xDEADBEEFu, 3, 1LL << 47, 20, 1765000000000000000LL, -1500000},
    };
    for (const ChunkStamp &s : cases) {
        SCOPED_TRACE("seq " + std::to_string(s.seq) + ", position " + std::to_string(s.position));
        Header h = Stamped(s);
        ChunkStamp got;
        // A field the reader failed to fill would hold 0x55 bytes instead of happening to match,
        // which matters most for the zeros of the first case.
        memset(&got, 0x55, sizeof(got));
        ASSERT_EQ(0, ReadChunkStamp(h.data(), &got));
        EXPECT_EQ(s.sessionId, got.sessionId);
        EXPECT_EQ(s.seq, got.seq);
        EXPECT_EQ(s.position, got.position);
        EXPECT_EQ(s.latencyMs, got.latencyMs);
        EXPECT_EQ(s.dueNs, got.dueNs);
        EXPECT_EQ(s.leadUs, got.leadUs);
        EXPECT_EQ(0, memcmp(h.data() + 4, PlainHeader().data() + 4, 28))
            << "bytes 4-31 are the plain header's";
    }
}

TEST(StampLayout, HeadersThatCarryNoStamp)
{
    const ChunkStamp s{0x9E3779B9u, 41, 123456, 1000, 1765000000123456789LL, -250000};
    std::vector<std::pair<std::string, Header>> cases;
    cases.push_back({"all zero", Header(64, 0)});
    cases.push_back({"plain header", PlainHeader()});
    // The fixed seed yields the same headers on every run, so a failing number can be reproduced.
    std::mt19937 random(20261215);
    for (int i = 0; i < 200; ++i) {
        Header h(64);
        for (auto &b : h)
            b = static_cast<unsigned char>(random());
        cases.push_back({"random bytes #" + std::to_string(i), h});
    }
    // Random bytes with the magic and version in place: only the check tells.
    for (int i = 0; i < 200; ++i) {
        Header h(64);
        for (auto &b : h)
            b = static_cast<unsigned char>(random());
        h[32] = 'K';
        h[33] = 'S';
        h[34] = STAMP_VERSION;
        cases.push_back({"random bytes with the magic #" + std::to_string(i), h});
    }
    // Bytes 4-31 are left out of the flips because the check does not cover them.
    for (int at : {0, 1, 2, 3}) {
        for (int bit = 0; bit < 8; ++bit) {
            Header h = Stamped(s);
            h[at] ^= static_cast<unsigned char>(1 << bit);
            cases.push_back({"byte " + std::to_string(at) + " bit " + std::to_string(bit) + " flipped", h});
        }
    }
    // From byte 60 on, the flip hits the stored check instead of the data it covers.
    for (int at = 32; at < 64; ++at) {
        for (int bit = 0; bit < 8; ++bit) {
            Header h = Stamped(s);
            h[at] ^= static_cast<unsigned char>(1 << bit);
            cases.push_back({"byte " + std::to_string(at) + " bit " + std::to_string(bit) + " flipped", h});
        }
    }
    // Sealed anew: the check holds, the identity does not.
    for (int version : {0, STAMP_VERSION + 1, 255}) {
        Header h = Stamped(s);
        h[34] = static_cast<unsigned char>(version);
        Seal(&h);
        cases.push_back({"version " + std::to_string(version), h});
    }
    for (const char *magic : {"SK", "ks", "\0\0"}) {
        Header h = Stamped(s);
        h[32] = static_cast<unsigned char>(magic[0]);
        h[33] = static_cast<unsigned char>(magic[1]);
        Seal(&h);
        // A zero first byte would end the C string at once and leave the case unnamed, hence the
        // word.
        cases.push_back({std::string("magic ") + (magic[0] ? magic : "zero"), h});
    }
    for (const auto &c : cases) {
        ChunkStamp got;
        EXPECT_EQ(-1, ReadChunkStamp(c.second.data(), &got)) << c.first;
    }
}

} // namespace
