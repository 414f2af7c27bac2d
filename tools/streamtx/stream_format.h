// What the server announces about its stream, and the chunk headers that
// carry it.
#ifndef STREAMTX_STREAM_FORMAT_H
#define STREAMTX_STREAM_FORMAT_H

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
};

// Slot size announced for MP3: the player plays half of each slot (divisor
// 2), so a slot of two decoded frames plays exactly one frame.
int DefaultSlotSize(int samplesPerFrame, int channels);

// The header of chunk n; --bad-crc spoils the CRC of the chunks it names.
ChunkHeader MakeHeader(const Options &o, const StreamFormat &f, const std::vector<unsigned char> &body, long n);

// Fault: the first frame of chunk n names the reserved layer (the CRC is
// computed afterwards, so the chunk itself arrives intact).
void BreakLayer(const Options &o, const StreamFormat &f, long n, std::vector<unsigned char> *body);

PlayInfo MakePlayInfo(const Options &o, const StreamFormat &f);

#endif
