// Where one listener's chunks come from: its own pass through a file, paced
// by the file's length, or its share of the live stream.
#ifndef STREAMTX_FEED_H
#define STREAMTX_FEED_H

#include <cstdint>
#include <memory>
#include <vector>

#include "mp3_file.h"
#include "options.h"
#include "stream_format.h"
#include "wav_file.h"

class Feed {
public:
    virtual ~Feed() = default;
    // The next body and its place in the feed; false at the end of the stream.
    virtual bool Next(std::vector<unsigned char> *body, ChunkPlace *place) = 0;
    // Sleeps until the chunk at place is due to be sent, its due time moved
    // on by shiftNs after a pause. A live feed is paced by its source, and
    // its chunks are due alike for every listener: it neither waits nor moves.
    virtual void WaitDue(ChunkPlace *place, int64_t shiftNs) = 0;
    virtual const char *EndText() const = 0;
    // Chunks this listener lost by falling behind, since the last call.
    virtual size_t Dropped() { return 0; }
};

// The audio of a file: PCM samples, or MP3 frames when mp3 has any.
struct FileAudio {
    WavAudio pcm;
    Mp3Audio mp3;
};

// A file from its start, zero-padded at the end, the burst sent at once.
std::unique_ptr<Feed> MakeFileFeed(const FileAudio &audio, const StreamFormat &format, const Options &o);

#endif
