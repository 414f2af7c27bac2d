// Follows one unit's recorded output (its left channel) frame by frame and
// says what it played: whole chunks of the test signal, bit for bit at the
// unit's volume; chunks cut short; gaps of silence while playing; and any
// sound that is not the signal (corruption).
//
// What a player that keeps in step with others does to the signal is told
// apart from damage: one frame of a chunk dropped or played twice (its
// drift correction), the edges of a hole faded out and in over 2 ms (a
// chunk that never came, played as silence, or an RTP packet anywhere in
// a chunk, since packets are shorter than chunks and not aligned with
// them), and a jump of the play-out (a re-sync: the chunk cut, the rest of
// another one heard from its middle).
// A player that corrects more often than once a chunk (snapclient does) is
// followed with more frames of a chunk dropped or played twice, when asked.
#ifndef INSTALLATION_CHUNK_TRACKER_H
#define INSTALLATION_CHUNK_TRACKER_H

#include <cstdint>
#include <vector>

#include "test_signal.h"

namespace installation {

struct TrackEvent {
    enum Kind {
        kChunk,    // a whole chunk played: chunk, frame = its first frame
        kPlay,     // playing again after silence: frame of the first chunk's start
        kStop,     // silent for the stop length while playing: frame = first silent frame
        kGap,      // silence shorter than that inside play: frame, length in frames
        kCut,      // a chunk ended early: chunk, frame = its start, length = frames played;
                   // or, with insideChunk set, began late: the end of a chunk heard
                   // after silence or after a jump (a stream's first moment, a re-sync)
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
    int64_t adjusted = 0;  // whole chunks with one frame dropped or played twice
    int64_t faded = 0;     // whole chunks with a faded head or tail at a hole, or a hole inside
};

class ChunkTracker {
public:
    // stopFrames: silence longer than this while playing counts as stopped;
    // adjustMax: frames of one chunk dropped or played twice, at most.
    ChunkTracker(const TestSignal &signal, int volume, int64_t stopFrames = kRate / 5, int adjustMax = 1);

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
    enum Fade { kNoFade, kFadeIn, kFadeOut };
    enum Tail { kNoTail, kTailAfterSilence, kTailAfterJump };
    enum Match { kNoMatch, kExact, kFaded, kFadeOutStarts, kFadeOutMid };
    // A chunk that a mismatch ended: judged once what follows is known.
    struct Interrupted {
        int chunk = -1;
        int64_t start = 0;
        int played = 0;   // 0: none
    };

    void OnSilence(std::vector<TrackEvent> *out);
    void OnSound(int16_t v, std::vector<TrackEvent> *out);
    // fadeStep: how far the fade-in had come at the chunk's first frame
    // (1 for a fade that begins with it).
    void StartChunk(int16_t v, bool faded, std::vector<TrackEvent> *out, int fadeStep = 1);
    // The next frame of the chunk in progress: true when it goes on with it.
    bool Continue(int16_t v, std::vector<TrackEvent> *out);
    // v as the next frame of chunk c at pos_: as sent, or faded at a hole's
    // edge, or with one frame before it dropped or played twice (adjustMax_
    // times a chunk).
    bool Step(int c, int16_t v, int16_t prev);
    int FadeOutStep(int c, int pos, int16_t v) const;
    Match MatchAt(int c, int pos, int16_t v) const;
    // What was heard of this chunk, followed again from its marker when the
    // next frame did not fit: the chunk followed with its dropped and doubled
    // frames told the other way round where both fit, then the number its
    // bits read, and those that one bit frame dropped or played twice would
    // read as. True with the first that fits all of it.
    bool Refollow();
    bool Replay(int c, bool preferTwice);
    void NumbersHeard(std::vector<int> *out) const;
    // The bit of a number frame at pos, faded in when `fading`; -1 if none.
    int BitAt(int16_t v, int pos, bool fading) const;
    // The silence of a hole goes on with a faded chunk at this frame.
    bool FadesToSilence() const;
    // Sound after the silence of a hole that a fade-out led to: the same
    // chunk, or a later one, faded in where the hole's length puts it.
    // c: the chunk the hole began in, at frame holeFrom (its end: the chunk
    // was completed at the hole).
    bool ResumeAfterHole(int16_t v, int c, int holeFrom, int64_t silent, bool completed,
                         std::vector<TrackEvent> *out);
    bool FadedToNothing(int c, int holeFrom, int64_t at, int step, int dropped) const;
    bool RejoinBeforeHole();
    // The chunk in progress goes on from another way the frame after a hole
    // fitted: true when all heard since, and v, fit it.
    bool RetryResume(int c, int16_t v);
    // The chunk in progress ends here, short.
    void CutHere(std::vector<TrackEvent> *out);
    void Complete(int64_t lastFrame, std::vector<TrackEvent> *out);
    // Order checks of a chunk heard (whole, cut or damaged) against the last.
    void Sequence(int chunk, int64_t frame, std::vector<TrackEvent> *out);
    // Sound that is not the signal as far as known; what may prove to be the
    // end of a chunk (after silence, or after a jump) is kept.
    void Corrupt(int16_t v, Tail tail, std::vector<TrackEvent> *out);
    void FlushCorrupt(std::vector<TrackEvent> *out);
    // The chunk whose last frames these are (after silence the first of them
    // may be faded in), or -1.
    int TailOf(const std::vector<int16_t> &samples, bool fadedIn) const;
    void Emit(std::vector<TrackEvent> *out, TrackEvent::Kind kind, int64_t frame, int chunk, int64_t length,
              bool inside = false);

    // A chunk that keeps needing another reading is damaged.
    static constexpr int kMostRefollows = 4;

    ScaledSignal signal_;
    int64_t stopFrames_;
    int adjustMax_;
    int64_t position_ = 0;  // index of the frame being looked at
    int64_t silentRun_ = 0;
    bool playing_ = false;
    bool inChunk_ = false;
    int chunk_ = -1;         // the chunk in progress, -1 while its number is read
    int bits_ = 0;           // number bits read so far
    int predicted_ = -1;     // the chunk after a whole one just played, expected next
    bool followsPrediction_ = false;
    int pos_ = 0;            // frames of the chunk matched so far
    int64_t chunkStart_ = 0;
    int adjusted_ = 0;       // frames of this chunk dropped or played twice
    int headAdjusted_ = 0;   // of them, its marker's
    bool preferTwice_ = false;  // a frame that is either: played twice
    int refollows_ = 0;
    Fade fade_ = kNoFade;
    Fade startFade_ = kNoFade;
    bool fadeInDone_ = false;  // frames as sent since the faded head
    int fadeShift_ = 0;        // steps of the fade-in heard before the chunk's first frame
    int fadeFrom_ = 0;         // where a faded tail began
    int holeAt_ = kChunkFrames;  // where the hole a fade-out leads to begins (past the end: in the next chunk)
    bool holed_ = false;       // a hole inside: heard_ no longer follows the chunk, which is not followed again
    int pendingFadeIn_ = 0;    // a fade-in runs on past the chunk just completed: the step of the next marker
    bool endedInHole_ = false; // the last chunk completed with its tail faded into silence
    struct ResumeAlt {
        int adjusted;  // 1 when a drift correction fell in the hole
        int step, r;   // the fade-in's step at frame r of the chunk
    };
    std::vector<ResumeAlt> resumeAlts_;  // other ways the frame after the hole fitted
    std::vector<int16_t> resumeHeard_;   // the frames since, while there are
    int resumeBase_ = 0;                 // the chunk's corrections before the hole
    bool tailWaits_ = false;   // a faded tail: the chunk is whole if silence follows
    std::vector<int16_t> heard_;  // this chunk's frames so far, from its marker
    int16_t prev_ = 0;            // the frame before this one
    int64_t completedAt_ = -2;    // the last frame of the last whole chunk
    int lastAdjusted_ = 0;
    int lastChunk_ = -1;     // last whole chunk, for the order checks
    int64_t corruptStart_ = -1;
    int64_t corruptRun_ = 0;
    Interrupted interrupted_;
    bool afterSilence_ = true;     // the frame before this sound was silence (or none)
    std::vector<int16_t> orphan_;  // sound not yet known as signal: maybe a chunk's end
    bool orphanFaded_ = false;     // it came after silence, and may be faded in
    TrackCounts counts_;
};

} // namespace installation

#endif
