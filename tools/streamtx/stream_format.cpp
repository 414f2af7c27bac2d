/*
 * Turns the options and the stream's format into the play information and the header of each
 * chunk. BreakLayer has to change a body before MakeHeader sees it, because the CRC is taken
 * there.
 */
#include "stream_format.h"

#include <cstring>

#include "pcm_crc.h"

int DefaultSlotSize(int samplesPerFrame, int channels)
{
    // Two frames of 16-bit samples: 1152 samples in stereo give 2 * 1152 * 2 * 2 = 9216 bytes.
    return 2 * samplesPerFrame * channels * 2;
}

ChunkHeader MakeHeader(const Options &o, const StreamFormat &f, const std::vector<unsigned char> &body, long n)
{
    ChunkHeader h;
    memset(&h, 0, sizeof(h));
    h.rate = f.rate;
    h.channels = static_cast<int16_t>(f.channels);
    h.bodyLength = static_cast<int16_t>(body.size());
    h.crc = GetCrcValue(body.data(), static_cast<int16_t>(body.size()));
    for (const auto &range : o.badCrc) {
        // The pair is first chunk and count, so 3:2 hits chunks 3 and 4.
        if (n >= range.first && n < range.first + range.second)
            h.crc ^= 0x5A5A;
    }
    h.encode = 0;
    if (f.mp3) {
        h.encode = 1;
        h.mp3SampleRate = f.mp3Rate;
        h.mp3BitRate = static_cast<int16_t>(f.mp3BitRate);
        h.mp3ChunkSize = static_cast<int16_t>(f.slotSize);
    }
    h.bufferTime = o.bufferTime;
    h.periodTime = o.periodTime;
    return h;
}

void BreakLayer(const Options &o, const StreamFormat &f, long n, std::vector<unsigned char> *body)
{
    if (n == o.badLayer && f.mp3 && body->size() > 1)
        (*body)[1] &= static_cast<unsigned char>(~0x06);
}

PlayInfo MakePlayInfo(const Options &o, const StreamFormat &f)
{
    PlayInfo info;
    info.rate = f.rate;
    info.channels = f.channels;
    info.chunkSize = f.mp3 ? 0 : f.chunk;  // 0 announces MP3
    info.reconnectDelay = o.reconnectDelay;
    info.bufferTime = o.bufferTime;
    info.periodTime = o.periodTime;
    return info;
}
