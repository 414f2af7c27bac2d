// What the server announces about its stream, and the chunk headers that
// carry it.
#ifndef STREAMTX_STREAM_FORMAT_H
#define STREAMTX_STREAM_FORMAT_H

#include <cstdint>
#include <vector>

#include "options.h"
#include "pcm_playfunc.h"

struct StreamFormat {
    int rate = 0;  // announced sample rate (the MP3's for MP3)
    int channels = 0;
    bool mp3 = false;
    int chunk = 0;           // PCM: bytes per chunk
    int mp3Rate = 0;         // Hz of the MP3 frames
    int mp3BitRate = 0;      // kbit/s
    int samplesPerFrame = 0; // per channel, MP3
    int slotSize = 0;        // MP3 slot size announced
    double chunkSeconds = 0; // PCM: length of one chunk; MP3: of one frame
    int frameRate = 0;       // Hz that stamped positions count: the MP3's, or the PCM source's own
    uint32_t sessionId = 0;  // stamped in every header of this process
};

// Where a chunk belongs in its feed, and when its first sample is due.
struct ChunkPlace {
    uint32_t seq = 0;
    int64_t position = 0;  // frames before the chunk's first sample
    int64_t dueNs = 0;     // sender's CLOCK_REALTIME
};

// A random session id, never 0; false after saying why when there is none.
bool NewSessionId(uint32_t *id);

// Slot size announced for MP3: the player plays half of each slot (divisor
// 2), so a slot of two decoded frames plays exactly one frame.
int DefaultSlotSize(int samplesPerFrame, int channels);

// The header of chunk n; --bad-crc spoils the CRC of the chunks it names.
ChunkHeader MakeHeader(const Options &o, const StreamFormat &f, const std::vector<unsigned char> &body, long n);

// Stamps a header that WriteChunkHeader has written (unless --no-stamps);
// its lead is counted from now, as it is about to be sent.
void StampHeader(const Options &o, const StreamFormat &f, const ChunkPlace &place, unsigned char *header);

// Fault: the first frame of chunk n names the reserved layer (the CRC is
// computed afterwards, so the chunk itself arrives intact).
void BreakLayer(const Options &o, const StreamFormat &f, long n, std::vector<unsigned char> *body);

PlayInfo MakePlayInfo(const Options &o, const StreamFormat &f);

#endif
