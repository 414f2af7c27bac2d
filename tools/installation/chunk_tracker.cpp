/*
 * Follows a known test signal, made of numbered chunks, through a stream of samples and reports as
 * events what was played, cut, skipped, repeated or damaged. Feed passes each frame to OnSilence
 * or OnSound; an open chunk goes on through Continue, which checks the frame with Step and, on a
 * misfit, rereads the kept frames with Refollow. Frames that fit no chunk gather in a run that
 * FlushCorrupt later explains as a chunk's tail or reports as damage. State lasts between calls,
 * so samples must come in order; Discontinuity accounts for lost frames, and Finish belongs at the
 * end.
 */
#include "chunk_tracker.h"

#include <algorithm>

namespace installation {

// stopFrames is the length of silence that counts as a stop; adjustMax is how many frames may be
// dropped or doubled within one chunk before it no longer fits.
ChunkTracker::ChunkTracker(const TestSignal &signal, int volume, int64_t stopFrames, int adjustMax)
    : signal_(signal, volume), stopFrames_(stopFrames), adjustMax_(adjustMax)
{
}

void ChunkTracker::Feed(const int16_t *samples, size_t count, std::vector<TrackEvent> *out)
{
    for (size_t i = 0; i < count; ++i, ++position_) {
        const int16_t v = samples[i];
        // The last chunk ended in a fade-out, which is right just where a hole follows, so its
        // verdict waited for this frame. A zero makes it whole, ending one frame back.
        if (tailWaits_) {
            tailWaits_ = false;
            if (v == 0) {
                Complete(position_ - 1, out);
            } else {
                // Sound straight after a faded tail: it was no hole's edge.
                Sequence(chunk_, chunkStart_, out);
                // The chunk is split where its fade began: the frames before fadeFrom_ count as
                // played, the rest up to kChunkFrames as corrupt.
                Emit(out, TrackEvent::kCut, chunkStart_, chunk_, fadeFrom_);
                ++counts_.cut;
                Emit(out, TrackEvent::kCorrupt, chunkStart_ + fadeFrom_, chunk_, kChunkFrames - fadeFrom_);
                ++counts_.corrupt;
                counts_.corruptFrames += kChunkFrames - fadeFrom_;
            }
        }
        if (v == 0 && !FadesToSilence())
            OnSilence(out);
        else
            OnSound(v, out);
        prev_ = v;
    }
}

bool ChunkTracker::FadesToSilence() const
{
    // While no silence is running, a zero may be a faint step of the chunk's own fade, and taking
    // it for silence would break the chunk with a gap. Once silence runs, a zero just adds to it.
    if (!inChunk_ || silentRun_ > 0)
        return false;
    const int c = chunk_ >= 0 ? chunk_ : predicted_;
    if (c < 0 || pos_ >= kChunkFrames)
        return false;
    return MatchAt(c, pos_, 0) == kFaded || MatchAt(c, pos_, 0) == kFadeOutStarts;
}

// The open chunk and the pending corrupt run are dropped without an event, while the counts and
// playing_ stay. With completedAt_ at -2, the comparison with position_ - 1 fails even at position
// 0, so the next chunk is not taken to adjoin the last one.
void ChunkTracker::Discontinuity(int64_t lostFrames)
{
    inChunk_ = false;
    tailWaits_ = false;
    predicted_ = -1;
    afterSilence_ = true;
    orphan_.clear();
    silentRun_ = 0;
    corruptStart_ = -1;
    corruptRun_ = 0;
    interrupted_ = Interrupted{};
    lastChunk_ = -1;
    completedAt_ = -2;
    position_ += lostFrames;
}

void ChunkTracker::Emit(std::vector<TrackEvent> *out, TrackEvent::Kind kind, int64_t frame, int chunk,
                        int64_t length, bool inside)
{
    out->push_back({kind, frame, chunk, length, inside});
}

void ChunkTracker::OnSilence(std::vector<TrackEvent> *out)
{
    FlushCorrupt(out);
    // Acts once per silence, on the frame that brings it to stopFrames_. A shorter silence leaves
    // the chunk open, so that sound can still go on with it.
    if (++silentRun_ != stopFrames_)
        return;
    if (inChunk_)
        CutHere(out);
    if (playing_) {
        // Dated back to the first silent frame: with stopFrames_ 100 and silence from frame 500,
        // the limit is reached at 599, and 599 - 100 + 1 is 500.
        Emit(out, TrackEvent::kStop, position_ - stopFrames_ + 1, -1, 0);
        ++counts_.stops;
        playing_ = false;
        lastChunk_ = -1;
    }
}

void ChunkTracker::OnSound(int16_t v, std::vector<TrackEvent> *out)
{
    const bool afterSilence = afterSilence_ || silentRun_ > 0;
    afterSilence_ = false;
    if (silentRun_ > 0) {
        if (playing_ || inChunk_) {
            Emit(out, TrackEvent::kGap, position_ - silentRun_, -1, silentRun_, inChunk_);
            ++counts_.gaps;
        }
        silentRun_ = 0;
    }
    // The open chunk has first claim on the frame; the tests below look for a new start after
    // Continue has refused it.
    if (inChunk_ && Continue(v, out))
        return;
    if (signal_.IsMarker(v)) {
        StartChunk(v, false, out);
        return;
    }
    // Right after a whole chunk: the next one without its marker, or the
    // last frame again (a drift correction either way).
    if (!inChunk_ && completedAt_ == position_ - 1 && lastAdjusted_ < adjustMax_) {
        const int next = (lastChunk_ + 1) % kChunkCount;
        if (v == signal_.At(next, 1)) {
            // The missing marker is supplied as heard_[0], placed one frame back, and charged to
            // the allowance. The number bits need no reading, as StartChunk predicts this same
            // chunk from completedAt_.
            StartChunk(signal_.At(next, 0), false, out);
            heard_.push_back(v);
            chunkStart_ = position_ - 1;
            pos_ = 2;
            adjusted_ = headAdjusted_ = 1;
            return;
        }
        if (v == prev_) {
            // A chunk enters counts_.adjusted once, hence the test against 0. Moving completedAt_
            // on by a frame keeps the next marker adjacent, so its chunk is still predicted.
            if (lastAdjusted_++ == 0)
                ++counts_.adjusted;
            completedAt_ = position_;
            return;
        }
    }
    // A chunk faded in after a hole: its marker at the first step of the fade.
    if (afterSilence && !inChunk_ && v == signal_.Faded(kMarker, 1)) {
        StartChunk(v, true, out);
        return;
    }
    // A fade-in that began in the last frames of the chunk before (a stream
    // starts where its play-out says, not at a chunk's head): the marker at
    // a later step of it, after the faded tail heard so far.
    if (!inChunk_ && orphanFaded_ && corruptRun_ > 0 && corruptRun_ < kFadeFrames &&
        static_cast<int64_t>(orphan_.size()) == corruptRun_ &&
        v == signal_.Faded(kMarker, static_cast<int>(corruptRun_) + 1)) {
        // After 5 tail frames the marker is expected at step 6, and fadeShift_ becomes 5. The step
        // is worked out before the call, because StartChunk flushes the run and so sets
        // corruptRun_ to 0.
        StartChunk(v, true, out, static_cast<int>(corruptRun_) + 1);
        return;
    }
    if (inChunk_) {
        if (fade_ == kFadeIn && pos_ + fadeShift_ < kFadeFrames) {
            // Not a faded chunk after all: all of it may be the end of one.
            inChunk_ = false;
            // Continue has already put v into heard_, so the run rebuilt from it includes this
            // frame and Corrupt must not be called as well.
            corruptStart_ = chunkStart_;
            corruptRun_ = static_cast<int64_t>(heard_.size());
            orphan_ = heard_;
            orphanFaded_ = true;
            return;
        }
        if (afterSilence) {
            // Sound after silence that does not go on with the chunk: the
            // chunk was cut there, and what comes may be the end of another
            // (an under-run drops what the device held).
            CutHere(out);
            Corrupt(v, kTailAfterSilence, out);
            return;
        }
        // A jump of the play-out, or damage: told by what follows.
        interrupted_ = {pos_ >= kFirstContentFrame ? chunk_ : -1, chunkStart_, pos_};
        inChunk_ = false;
        Corrupt(v, kTailAfterJump, out);
        return;
    }
    Corrupt(v, afterSilence ? kTailAfterSilence : kNoTail, out);
}

// Frame pos of a fade-in stands at step pos + 1, moved on by fadeShift_. Callers take a negative
// result to mean that v is no bit.
int ChunkTracker::BitAt(int16_t v, int pos, bool fading) const
{
    // A faded head carries its bits faded, unless the fade ended sooner.
    if (fading && pos + fadeShift_ < kFadeFrames) {
        if (v == signal_.Faded(kBit, pos + 1 + fadeShift_))
            return 1;
        if (v == signal_.Faded(static_cast<int16_t>(-kBit), pos + 1 + fadeShift_))
            return 0;
    }
    return signal_.BitOf(v);
}

bool ChunkTracker::Continue(int16_t v, std::vector<TrackEvent> *out)
{
    heard_.push_back(v);
    const int c = chunk_ >= 0 ? chunk_ : predicted_;
    if (c < 0) {
        const int bit = BitAt(v, pos_, fade_ == kFadeIn && !fadeInDone_);
        if (bit < 0)
            return Refollow();
        // The number comes low bit first: bits 1, 0, 1 from frame 1 on make 1 + 4 = 5.
        bits_ |= bit << (pos_ - 1);
        if (++pos_ == kFirstContentFrame)
            chunk_ = bits_;
        return true;
    }
    if (Step(c, v, prev_)) {
        // A predicted number becomes the chunk's own once the frames that carry the number have
        // been passed.
        if (chunk_ < 0 && pos_ >= kFirstContentFrame)
            chunk_ = c;
    } else if (!Refollow()) {
        return false;
    }
    if (pos_ >= kChunkFrames) {
        if (fade_ == kFadeOut) {
            // Whole if the hole follows.
            inChunk_ = false;
            tailWaits_ = true;
        } else {
            Complete(position_, out);
        }
    }
    return true;
}

// Fade-in steps count up from the head, fade-out steps count down to 1 at the last frame. Once a
// fade-out has begun, nothing but its steps fits. The full level is tried before the start of a
// fade-out, so a frame that fits both does not begin one.
ChunkTracker::Match ChunkTracker::MatchAt(int c, int pos, int16_t v) const
{
    if (fade_ == kFadeOut)
        return v == signal_.FadedAt(c, pos, kChunkFrames - pos) ? kFaded : kNoMatch;
    if (fade_ == kFadeIn && !fadeInDone_ && pos + fadeShift_ < kFadeFrames &&
        v == signal_.FadedAt(c, pos, pos + 1 + fadeShift_))
        return kFaded;
    if (v == signal_.At(c, pos))
        return kExact;
    // A hole follows this chunk: its last frames fade out.
    if (pos >= kChunkFrames - kFadeFrames && v == signal_.FadedAt(c, pos, kChunkFrames - pos))
        return kFadeOutStarts;
    return kNoMatch;
}

// Takes v as the frame at pos_, as the one after it (one was dropped) or as the previous one
// again. From pos_ 40 these lead to 41, 42 and 40. The last two use up the allowance in adjusted_;
// a false result changes nothing.
bool ChunkTracker::Step(int c, int16_t v, int16_t prev)
{
    auto take = [&](int pos, Match m) {
        if (m == kExact && fade_ == kFadeIn)
            fadeInDone_ = true;
        if (m == kFadeOutStarts) {
            fade_ = kFadeOut;
            fadeFrom_ = pos;
        }
    };
    Match m = MatchAt(c, pos_, v);
    if (m != kNoMatch) {
        take(pos_, m);
        ++pos_;
        return true;
    }
    if (adjusted_ >= adjustMax_)
        return false;
    const Match skipped = pos_ + 1 < kChunkFrames ? MatchAt(c, pos_ + 1, v) : kNoMatch;
    // Where both fit (a number bit equal to the one after the next), the
    // other is tried again should what follows not fit.
    if (skipped != kNoMatch && !(v == prev && preferTwice_)) {
        take(pos_ + 1, skipped);
        pos_ += 2;
        ++adjusted_;
        return true;
    }
    if (v == prev) {
        ++adjusted_;
        return true;
    }
    return false;
}

// Lists the chunk numbers that the frames kept so far could spell, allowing for one bit doubled or
// dropped. The plain reading comes first, and no number is listed twice.
void ChunkTracker::NumbersHeard(std::vector<int> *out) const
{
    const bool fading = startFade_ == kFadeIn;
    std::vector<int> bits;
    for (size_t j = 1; j < heard_.size() && bits.size() <= static_cast<size_t>(kIdBits); ++j) {
        const int bit = BitAt(heard_[j], static_cast<int>(j), fading);
        if (bit < 0)
            break;
        bits.push_back(bit);
    }
    auto add = [&](const std::vector<int> &b) {
        int n = 0;
        for (int k = 0; k < kIdBits; ++k)
            n |= b[static_cast<size_t>(k)] << k;
        if (std::find(out->begin(), out->end(), n) == out->end())
            out->push_back(n);
    };
    if (bits.size() >= static_cast<size_t>(kIdBits))
        add(std::vector<int>(bits.begin(), bits.begin() + kIdBits));
    // Faded bits are told from one another by their place in the fade.
    if (fading)
        return;
    // One bit too many: each is left out in turn. Were kIdBits 3, the bits 1 0 0 1 would give 1 as
    // read, then 4 and 5.
    if (bits.size() == static_cast<size_t>(kIdBits) + 1) {
        for (size_t k = 0; k < bits.size(); ++k) {
            std::vector<int> b = bits;
            b.erase(b.begin() + static_cast<std::ptrdiff_t>(k));
            add(b);
        }
    } else if (bits.size() == static_cast<size_t>(kIdBits) - 1 && heard_.size() > bits.size() + 1) {
        // One bit too few, though a frame that is no bit already follows: one was dropped, so both
        // values are tried in each place.
        for (size_t k = 0; k <= bits.size(); ++k) {
            for (int bit : {0, 1}) {
                std::vector<int> b = bits;
                b.insert(b.begin() + static_cast<std::ptrdiff_t>(k), bit);
                add(b);
            }
        }
    }
}

// Runs the kept frames through Step again from the head, as chunk c. On failure the state is left
// half changed, and Refollow has to put it back.
bool ChunkTracker::Replay(int c, bool preferTwice)
{
    preferTwice_ = preferTwice;
    fade_ = startFade_;
    fadeInDone_ = false;
    fadeFrom_ = 0;
    pos_ = 1;
    adjusted_ = headAdjusted_;
    for (size_t j = 1; j < heard_.size(); ++j) {
        if (pos_ >= kChunkFrames || !Step(c, heard_[j], heard_[j - 1]))
            return false;
    }
    predicted_ = c;
    followsPrediction_ = true;
    chunk_ = pos_ >= kFirstContentFrame ? c : -1;
    return true;
}

bool ChunkTracker::Refollow()
{
    // Each attempt replays the frames heard so far, so their number per chunk is limited.
    if (++refollows_ > kMostRefollows)
        return false;
    const int chunk = chunk_, pos = pos_, fadeFrom = fadeFrom_, adjusted = adjusted_, bits = bits_,
              predicted = predicted_;
    const bool fadeInDone = fadeInDone_, preferTwice = preferTwice_, follows = followsPrediction_;
    const Fade fade = fade_;
    std::vector<std::pair<int, bool>> tries;
    const int followed = chunk_ >= 0 ? chunk_ : predicted_;
    // The same chunk with the other choice between dropped and doubled comes first; the pair that
    // has just failed is left out of the tries below.
    if (followed >= 0)
        tries.push_back({followed, !preferTwice});
    std::vector<int> numbers;
    NumbersHeard(&numbers);
    for (int n : numbers) {
        for (bool twice : {false, true}) {
            if (n != followed || twice != preferTwice)
                tries.push_back({n, twice});
        }
    }
    // heard_ ends with the frame that did not fit, so a replay that succeeds has taken that frame
    // in too, and Continue need not step again.
    for (const auto &t : tries) {
        if (Replay(t.first, t.second))
            return true;
    }
    chunk_ = chunk;
    pos_ = pos;
    fadeFrom_ = fadeFrom;
    adjusted_ = adjusted;
    fadeInDone_ = fadeInDone;
    preferTwice_ = preferTwice;
    fade_ = fade;
    // Too few bits yet for a number: read on without a prediction.
    if (numbers.empty() && heard_.size() < static_cast<size_t>(kFirstContentFrame) + 1) {
        // The prediction was wrong, but the bits themselves may be sound: they are reread from the
        // head, and the number is complete if they reach kFirstContentFrame.
        int read = 0;
        for (size_t j = 1; j < heard_.size(); ++j) {
            const int bit = BitAt(heard_[j], static_cast<int>(j), startFade_ == kFadeIn);
            if (bit < 0) {
                bits_ = bits;
                predicted_ = predicted;
                followsPrediction_ = follows;
                return false;
            }
            read |= bit << (j - 1);
        }
        bits_ = read;
        pos_ = static_cast<int>(heard_.size());
        adjusted_ = headAdjusted_;
        chunk_ = pos_ == kFirstContentFrame ? read : -1;
        predicted_ = -1;
        followsPrediction_ = false;
        return true;
    }
    bits_ = bits;
    predicted_ = predicted;
    followsPrediction_ = follows;
    return false;
}

void ChunkTracker::CutHere(std::vector<TrackEvent> *out)
{
    // Before kFirstContentFrame the number is not fully heard, so the cut is reported with chunk
    // -1 and takes no part in the sequence.
    Emit(out, TrackEvent::kCut, chunkStart_, pos_ >= kFirstContentFrame ? chunk_ : -1, pos_);
    ++counts_.cut;
    if (pos_ >= kFirstContentFrame && chunk_ >= 0)
        Sequence(chunk_, chunkStart_, out);
    inChunk_ = false;
}

void ChunkTracker::StartChunk(int16_t v, bool faded, std::vector<TrackEvent> *out, int fadeStep)
{
    FlushCorrupt(out);
    if (inChunk_) {
        if (!faded && fade_ == kNoFade && pos_ == 1 && adjusted_ < adjustMax_) {
            headAdjusted_ = ++adjusted_;  // the marker played twice
            return;
        }
        // A new marker one frame early still completes the open chunk, if the allowance has room;
        // any earlier and the chunk is cut.
        if (adjusted_ < adjustMax_ && chunk_ >= 0 && pos_ == kChunkFrames - 1 && fade_ != kFadeOut) {
            ++adjusted_;  // its last frame dropped
            Complete(position_ - 1, out);
        } else {
            CutHere(out);
        }
    }
    // The prediction is a first guess that Refollow can overturn. For a faded start the hole is
    // rounded to whole chunks: after chunk 7 and a hole two chunks long, 7 + 1 + 2 predicts 10,
    // wrapped at kChunkCount.
    if (!faded)
        predicted_ = completedAt_ == position_ - 1 ? (lastChunk_ + 1) % kChunkCount : -1;
    else if (lastChunk_ >= 0 && completedAt_ >= 0)
        // After a hole of whole chunks since the last whole one.
        predicted_ = static_cast<int>((lastChunk_ + 1 + (position_ - completedAt_ - 1 + kChunkFrames / 2) /
                                       kChunkFrames) % kChunkCount);
    else
        predicted_ = -1;
    followsPrediction_ = predicted_ >= 0;
    inChunk_ = true;
    chunk_ = -1;
    bits_ = 0;
    pos_ = 1;
    chunkStart_ = position_;
    adjusted_ = headAdjusted_ = 0;
    fade_ = faded ? kFadeIn : kNoFade;
    fadeShift_ = faded ? fadeStep - 1 : 0;
    // Kept apart from fade_, which turns to kFadeOut near the end, so that Replay can begin again
    // as the chunk began.
    startFade_ = fade_;
    fadeInDone_ = false;
    preferTwice_ = false;
    refollows_ = 0;
    heard_.assign(1, v);
}

void ChunkTracker::Sequence(int chunk, int64_t frame, std::vector<TrackEvent> *out)
{
    if (lastChunk_ >= 0) {
        // The distance is taken round the circle. From 10 to 13 delta is 3, so 2 chunks were
        // skipped; from 10 to 8 it is kChunkCount - 2, more than half the circle if that is long
        // enough, and counts as 2 back.
        const int delta = (chunk - lastChunk_ + kChunkCount) % kChunkCount;
        if (delta == 0) {
            Emit(out, TrackEvent::kRepeat, frame, chunk, 1);
            ++counts_.repeated;
        } else if (delta == 1) {
        } else if (chunk == 0) {
            ++counts_.restarts;  // a stream starts from the top of the signal
        } else if (delta <= kChunkCount / 2) {
            Emit(out, TrackEvent::kSkip, frame, chunk, delta - 1);
            counts_.skipped += delta - 1;
        } else {
            Emit(out, TrackEvent::kBack, frame, chunk, kChunkCount - delta);
            ++counts_.back;
        }
    }
    lastChunk_ = chunk;
}

void ChunkTracker::Complete(int64_t lastFrame, std::vector<TrackEvent> *out)
{
    inChunk_ = false;
    ++counts_.chunks;
    counts_.adjusted += adjusted_ > 0;
    counts_.faded += fade_ != kNoFade;
    Sequence(chunk_, chunkStart_, out);
    // Play is reported with the first whole chunk, dated to its start; cut chunks do not set
    // playing_.
    if (!playing_) {
        playing_ = true;
        Emit(out, TrackEvent::kPlay, chunkStart_, chunk_, 0);
    }
    Emit(out, TrackEvent::kChunk, chunkStart_, chunk_, kChunkFrames);
    completedAt_ = lastFrame;
    lastAdjusted_ = adjusted_;
}

void ChunkTracker::Corrupt(int16_t v, Tail tail, std::vector<TrackEvent> *out)
{
    // The first frame of a run decides whether its frames are kept as a possible tail; later
    // values of tail have no effect. The frames are given up once there are more than a chunk
    // holds.
    if (corruptRun_ == 0) {
        corruptStart_ = position_;
        orphan_.clear();
        if (tail != kNoTail)
            orphan_.push_back(v);
        orphanFaded_ = tail == kTailAfterSilence;
    } else if (!orphan_.empty() && orphan_.size() < static_cast<size_t>(kChunkFrames)) {
        orphan_.push_back(v);
    } else {
        orphan_.clear();
    }
    ++corruptRun_;
    inChunk_ = false;
    // A unit that plays nothing but noise is reported while it does so.
    if (corruptRun_ >= kRate)
        FlushCorrupt(out);
}

// Compares the samples with the last n frames of each chunk and returns the first that fits, or
// -1. With fadedIn they may start faded, but the first frame at full level ends the fade.
int ChunkTracker::TailOf(const std::vector<int16_t> &samples, bool fadedIn) const
{
    const int n = static_cast<int>(samples.size());
    if (n == 0 || n >= kChunkFrames)
        return -1;
    const int from = kChunkFrames - n;
    for (int c = 0; c < kChunkCount; ++c) {
        bool fading = fadedIn;
        int j = 0;
        for (; j < n; ++j) {
            const int16_t v = samples[static_cast<size_t>(j)];
            if (v == signal_.At(c, from + j))
                fading = false;
            else if (!fading || j >= kFadeFrames || v != signal_.FadedAt(c, from + j, j + 1))
                break;
        }
        if (j == n)
            return c;
    }
    return -1;
}

// With no further frame to wait for, a faded tail counts as whole. A chunk still open gets no
// event here.
void ChunkTracker::Finish(std::vector<TrackEvent> *out)
{
    if (tailWaits_) {
        tailWaits_ = false;
        Complete(position_ - 1, out);
    }
    FlushCorrupt(out);
}

void ChunkTracker::FlushCorrupt(std::vector<TrackEvent> *out)
{
    if (corruptRun_ == 0)
        return;
    // The end of a chunk after silence or a jump is signal, cut at its head:
    // how a recording first hears a stream that starts, or a re-sync.
    const int tail = static_cast<int64_t>(orphan_.size()) == corruptRun_ ? TailOf(orphan_, orphanFaded_) : -1;
    orphan_.clear();
    const Interrupted cut = interrupted_;
    interrupted_ = Interrupted{};
    // The interrupted chunk came before the run, so it must enter the sequence before the tail
    // does.
    if (cut.played > 0 && cut.chunk >= 0)
        Sequence(cut.chunk, cut.start, out);
    if (tail >= 0) {
        if (cut.played > 0) {
            Emit(out, TrackEvent::kCut, cut.start, cut.chunk, cut.played);
            ++counts_.cut;
        }
        Emit(out, TrackEvent::kCut, corruptStart_, tail, corruptRun_, true);
        ++counts_.cut;
        // A jump within a chunk goes on with it.
        if (cut.played == 0 || tail != cut.chunk)
            Sequence(tail, corruptStart_, out);
    } else {
        // No chunk's end fits, so the run is damage, charged to the chunk it interrupted, or to -1
        // if that is unknown; no cut is reported for that chunk.
        Emit(out, TrackEvent::kCorrupt, corruptStart_, cut.chunk, corruptRun_);
        ++counts_.corrupt;
        counts_.corruptFrames += corruptRun_;
    }
    corruptRun_ = 0;
    corruptStart_ = -1;
}

} // namespace installation
