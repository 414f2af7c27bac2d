// Stamps of a chunk header: where a chunk belongs in the stream and when it
// is due, carried in the header bytes that plain senders leave unexamined
// (0-3 and 32-63), little-endian:
//
//  0  sessionId (u32)   new at every sender start
// 32  magic 'K' 'S' (2), version (u8), flags (u8, 0)
// 36  seq (u32)         +1 per chunk of a feed (a unicast listener's pass
//                       through a file counts its own from 0)
// 40  position (u48)    stream position of the chunk's first sample, frames
// 46  latencyMs (u16)   the group's play-out latency
// 48  dueNs (i64)       sender clock (CLOCK_REALTIME ns) of that first sample;
//                       it is played when the sender clock reads dueNs + latency
// 56  leadUs (i32)      dueNs minus the time the header was sent, microseconds
// 60  check (u32)       CRC-32 (IEEE) over bytes 0-3 and 32-59
//
// A header whose magic, version or check does not match carries no stamp.
#ifndef PCM_STAMP_H
#define PCM_STAMP_H

#include <cstdint>

enum { STAMP_VERSION = 1 };

struct ChunkStamp {
    uint32_t sessionId;
    uint32_t seq;
    int64_t position;   // 48 bits on the wire
    uint16_t latencyMs;
    int64_t dueNs;
    int32_t leadUs;
};

// Writes the stamp into a 64-byte header whose other fields are already set.
void WriteChunkStamp(const ChunkStamp &stamp, unsigned char *header);
// Reads a stamp from a 64-byte header: 0, or -1 when the header carries none.
int ReadChunkStamp(const unsigned char *header, ChunkStamp *out);
// CRC-32 (IEEE 802.3, reflected, as zlib's crc32) over length bytes.
uint32_t StampCrc32(uint32_t crc, const unsigned char *data, int length);

#endif
