/*
 * Writes and reads a timing stamp held in bytes 0 to 3 and 32 to 63 of a chunk header, low byte
 * first. Its last four bytes are a CRC over the rest of the stamp, and reading accepts it only
 * when the marks, the version and the CRC agree.
 */
#include "pcm_stamp.h"

namespace {

const unsigned char kMagic0 = 'K';
const unsigned char kMagic1 = 'S';

void Put(unsigned char *p, uint64_t v, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        p[i] = static_cast<unsigned char>(v >> (8 * i));
}

uint64_t Get(const unsigned char *p, int bytes)
{
    uint64_t v = 0;
    for (int i = 0; i < bytes; ++i)
        v |= static_cast<uint64_t>(p[i]) << (8 * i);
    return v;
}

uint32_t CheckOf(const unsigned char *header)
{
    return StampCrc32(StampCrc32(0, header, 4), header + 32, 28);
}

} // namespace

// Pass 0 to start, or an earlier result to carry on: the opening inversion undoes the closing one,
// so CheckOf can cover two separate ranges as one.
uint32_t StampCrc32(uint32_t crc, const unsigned char *data, int length)
{
    // Bitwise: some fifty chunks a second need no table.
    crc = ~crc;
    for (int i = 0; i < length; ++i) {
        crc ^= data[i];
        for (int b = 0; b < 8; ++b)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

void WriteChunkStamp(const ChunkStamp &s, unsigned char *h)
{
    Put(h, s.sessionId, 4);
    h[32] = kMagic0;
    h[33] = kMagic1;
    h[34] = STAMP_VERSION;
    h[35] = 0;
    Put(h + 36, s.seq, 4);
    // Six bytes carry positions from 0 to 2^48 - 1; higher bits are dropped.
    Put(h + 40, static_cast<uint64_t>(s.position), 6);
    Put(h + 46, s.latencyMs, 2);
    Put(h + 48, static_cast<uint64_t>(s.dueNs), 8);
    Put(h + 56, static_cast<uint32_t>(s.leadUs), 4);
    Put(h + 60, CheckOf(h), 4);
}

int ReadChunkStamp(const unsigned char *h, ChunkStamp *out)
{
    if (h[32] != kMagic0 || h[33] != kMagic1 || h[34] != STAMP_VERSION)
        return -1;
    if (static_cast<uint32_t>(Get(h + 60, 4)) != CheckOf(h))
        return -1;
    out->sessionId = static_cast<uint32_t>(Get(h, 4));
    out->seq = static_cast<uint32_t>(Get(h + 36, 4));
    out->position = static_cast<int64_t>(Get(h + 40, 6));
    out->latencyMs = static_cast<uint16_t>(Get(h + 46, 2));
    out->dueNs = static_cast<int64_t>(Get(h + 48, 8));
    // Going through 32 unsigned bits restores the sign: FB FF FF FF gives -5.
    out->leadUs = static_cast<int32_t>(static_cast<uint32_t>(Get(h + 56, 4)));
    return 0;
}
