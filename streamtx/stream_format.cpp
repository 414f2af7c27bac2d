/*
 * Builds what clients are told about the stream: the play info, and a header with an optional
 * stamp for a chunk. MakeHeader takes the CRC from the body as it stands, so any change to the
 * body has to come before it. StampHeader then works on the header's written bytes, not on the
 * ChunkHeader.
 */
#include "stream_format.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <sys/random.h>

#include "log.h"
#include "pcm_crc.h"
#include "pcm_stamp.h"
#include "stamp_clock.h"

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
    // A range is a first chunk and a count: 10 and 3 spoil chunks 10, 11 and 12.
    for (const auto &range : o.badCrc) {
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

bool NewSessionId(uint32_t *id)
{
    *id = 0;
    while (*id == 0) {
        ssize_t n = getrandom(id, sizeof(*id), 0);
        if (n < 0 && errno != EINTR) {
            Log("no random session id: %s", strerror(errno));
            return false;
        }
        // A short or interrupted read is thrown away and drawn again, as is a drawn 0.
        if (n != static_cast<ssize_t>(sizeof(*id)))
            *id = 0;
    }
    return true;
}

void StampHeader(const Options &o, const StreamFormat &f, const ChunkPlace &place, unsigned char *header)
{
    if (!o.stamps)
        return;
    // Negative when the chunk is already late.
    int64_t leadUs = (place.dueNs - RealtimeNs()) / 1000;
    ChunkStamp s;
    s.sessionId = f.sessionId;
    s.seq = place.seq;
    s.position = place.position;
    s.latencyMs = static_cast<uint16_t>(o.latencyMs);
    s.dueNs = place.dueNs;
    s.leadUs = static_cast<int32_t>(std::clamp<int64_t>(leadUs, INT32_MIN, INT32_MAX));
    WriteChunkStamp(s, header);
}

void BreakLayer(const Options &o, const StreamFormat &f, long n, std::vector<unsigned char> *body)
{
    // Clears the two layer bits in the second byte of the MP3 frame header: 0xFB becomes 0xF9.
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
