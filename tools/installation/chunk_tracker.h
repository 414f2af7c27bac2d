// Follows one unit's recorded output (its left channel) frame by frame and
// says what it played:
// whole chunks of the test signal, bit for bit at the unit's volume; chunks
// cut short; gaps of silence while playing; and any sound that is not the
// signal (corruption).
#ifndef INSTALLATION_CHUNK_TRACKER_H
#define INSTALLATION_CHUNK_TRACKER_H

#include <cstdint>
#include <vector>

#include "test_signal.h"

namespace installation {

struct TrackEvent {
    enum Kind {
        kChunk,    // a whole chunk played exactly: chunk, frame = its first frame
        kPlay,     // playing again after silence: frame of the first chunk's start
        kStop,     // silent for the stop length while playing: frame = first silent frame
        kGap,      // silence shorter than that inside play: frame, length in frames
        kCut,      // a chunk ended early: chunk, frame = its start, length = frames played;
                   // or, with insideChunk set, began late: the end of a chunk heard
                   // after silence (the recording's view of a stream's first moment)
        kCorrupt,  // sound that is not the signal: frame, length in frames, chunk (-1 if none)
        kSkip,     // chunks missing between two played ones: chunk = the later, length = how many
        kRepeat,   // the same chunk again
        kBack,     // an earlier chunk after a later one (out of order)
    };
    Kind kind;
    int64_t frame;
    int chunk;
    int64_t length;
    bool insideChunk;  // kGap: the gap split a chunk (an under-run of the sound path)
};

struct TrackCounts {
    int64_t chunks = 0, cut = 0, corrupt = 0, corruptFrames = 0, skipped = 0, repeated = 0, back = 0, gaps = 0,
            stops = 0, restarts = 0;
};

class ChunkTracker {
public:
    // stopFrames: silence longer than this while playing counts as stopped.
    ChunkTracker(const TestSignal &signal, int volume, int64_t stopFrames = kRate / 5);

    void Feed(const int16_t *samples, size_t count, std::vector<TrackEvent> *out);
    // Frames were lost before the next Feed (the recording, not the unit):
    // the chunk in progress is dropped without judging it.
    void Discontinuity(int64_t lostFrames);
    // Reports what is still pending at the end of the recording.
    void Finish(std::vector<TrackEvent> *out);

    bool playing() const { return playing_; }
    int64_t position() const { return position_; }
    const TrackCounts &counts() const { return counts_; }

private:
    void OnSilence(std::vector<TrackEvent> *out);
    void OnSound(int16_t v, std::vector<TrackEvent> *out);
    void StartChunk(std::vector<TrackEvent> *out);
    // The chunk in progress ends here, short.
    void CutHere(std::vector<TrackEvent> *out);
    void Complete(std::vector<TrackEvent> *out);
    // Order checks of a chunk heard (whole, cut or damaged) against the last.
    void Sequence(int chunk, int64_t frame, std::vector<TrackEvent> *out);
    void Corrupt(int16_t v, bool afterSilence, std::vector<TrackEvent> *out);
    void FlushCorrupt(std::vector<TrackEvent> *out);
    // The chunk whose last frames these are, or -1.
    int TailOf(const std::vector<int16_t> &samples) const;
    void Emit(std::vector<TrackEvent> *out, TrackEvent::Kind kind, int64_t frame, int chunk, int64_t length,
              bool inside = false);

    ScaledSignal signal_;
    int64_t stopFrames_;
    int64_t position_ = 0;  // index of the frame being looked at
    int64_t silentRun_ = 0;
    bool playing_ = false;
    bool inChunk_ = false;
    int chunk_ = -1;         // number being read (bits so far while pos < first content frame)
    int pos_ = 0;            // frames of the chunk matched so far
    int64_t chunkStart_ = 0;
    int lastChunk_ = -1;     // last whole chunk, for the order checks
    int64_t corruptStart_ = -1;
    int64_t corruptRun_ = 0;
    int corruptChunk_ = -1;
    bool afterSilence_ = true;     // the frame before this sound was silence (or none)
    std::vector<int16_t> orphan_;  // sound after silence not yet known as signal
    TrackCounts counts_;
};

} // namespace installation

#endif
