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
        if (tailWaits_) {
            tailWaits_ = false;
            if (v == 0) {
                Complete(position_ - 1, out);
                endedInHole_ = true;
            } else if (holeAt_ > kChunkFrames && (v == signal_.Faded(kMarker, holeAt_ - kChunkFrames) ||
                                                  (holeAt_ - kChunkFrames > 1 &&
                                                   v == signal_.FadedAt((chunk_ + 1) % kChunkCount, 1,
                                                                        holeAt_ - kChunkFrames - 1)))) {
                // The fade-out goes on into the next chunk, where the hole
                // begins (its marker may be a drift correction's dropped frame).
                const bool dropped = v != signal_.Faded(kMarker, holeAt_ - kChunkFrames);
                const int holeAt = holeAt_ - kChunkFrames;
                Complete(position_ - 1, out);
                StartChunk(dropped ? signal_.Faded(kMarker, holeAt) : v, false, out);
                fade_ = startFade_ = kFadeOut;
                holeAt_ = holeAt;
                holed_ = true;
                if (dropped) {
                    heard_.push_back(v);
                    pos_ = 2;
                    adjusted_ = headAdjusted_ = 1;
                    chunkStart_ = position_ - 1;
                }
                prev_ = v;
                continue;
            } else {
                // Sound straight after a faded tail: it was no hole's edge.
                Sequence(chunk_, chunkStart_, out);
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
    if (!inChunk_ || silentRun_ > 0)
        return false;
    const int c = chunk_ >= 0 ? chunk_ : predicted_;
    if (c < 0 || pos_ >= kChunkFrames)
        return false;
    const Match m = MatchAt(c, pos_, 0);
    return m == kFaded || m == kFadeOutStarts || m == kFadeOutMid;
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
    if (silentRun_ == 0)
        RejoinBeforeHole();
    FlushCorrupt(out);
    if (++silentRun_ != stopFrames_)
        return;
    if (inChunk_)
        CutHere(out);
    if (playing_) {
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
    // The silence a fade-out inside the chunk led to: a concealed hole, not
    // an under-run.
    // (Its last faded frame may have been dropped.)
    const bool hole = inChunk_ && fade_ == kFadeOut && silentRun_ > 0 &&
                      (pos_ == holeAt_ || (pos_ + 1 == holeAt_ && adjusted_ < adjustMax_));
    if (hole && pos_ + 1 == holeAt_) {
        ++adjusted_;
        ++pos_;
    }
    const int64_t silent = silentRun_;
    if (silentRun_ > 0) {
        if (playing_ || inChunk_) {
            Emit(out, TrackEvent::kGap, position_ - silentRun_, -1, silentRun_, inChunk_ && !hole);
            ++counts_.gaps;
        }
        silentRun_ = 0;
    }
    if (hole && ResumeAfterHole(v, chunk_ >= 0 ? chunk_ : predicted_, pos_, silent, false, out))
        return;
    // A hole from a chunk's end that the sound goes on from inside a chunk.
    const bool fromEnd = !inChunk_ && endedInHole_ && silent > 0 && completedAt_ == position_ - silent - 1;
    endedInHole_ = false;
    if (fromEnd && ResumeAfterHole(v, lastChunk_, kChunkFrames, silent, true, out))
        return;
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
            StartChunk(signal_.At(next, 0), false, out);
            heard_.push_back(v);
            chunkStart_ = position_ - 1;
            pos_ = 2;
            adjusted_ = headAdjusted_ = 1;
            return;
        }
        if (v == prev_) {
            if (lastAdjusted_++ == 0)
                ++counts_.adjusted;
            completedAt_ = position_;
            return;
        }
    }
    // A fade-in after a hole inside the chunk before runs on into this one.
    if (!inChunk_ && pendingFadeIn_ > 0 && completedAt_ == position_ - 1 &&
        v == signal_.Faded(kMarker, pendingFadeIn_)) {
        StartChunk(v, true, out, pendingFadeIn_);
        return;
    }
    // A hole early in this chunk: the fade-out before it begins at its marker
    // (at its last step it would read as a fade-in with no hole before it,
    // which is damage).
    if (!inChunk_ && completedAt_ == position_ - 1) {
        for (int k = kFadeFrames; k >= 2; --k) {
            if (v != signal_.Faded(kMarker, k))
                continue;
            StartChunk(v, false, out);
            fade_ = startFade_ = kFadeOut;
            holeAt_ = k;
            holed_ = true;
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
        StartChunk(v, true, out, static_cast<int>(corruptRun_) + 1);
        return;
    }
    if (inChunk_) {
        if (fade_ == kFadeIn && pos_ + fadeShift_ < kFadeFrames) {
            // Not a faded chunk after all: all of it may be the end of one.
            inChunk_ = false;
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
    const int c = chunk_ >= 0 ? chunk_ : predicted_;
    if (fade_ == kFadeOut && pos_ >= holeAt_ && v == prev_ && adjusted_ < adjustMax_) {
        ++adjusted_;  // the fade's last frame played twice
        heard_.push_back(v);
        return true;
    }
    if (fade_ == kFadeOut && pos_ >= holeAt_) {
        // Sound straight after a fade-out inside the chunk: it was no hole's edge.
        Emit(out, TrackEvent::kCut, chunkStart_, c, fadeFrom_);
        ++counts_.cut;
        if (c >= 0)
            Sequence(c, chunkStart_, out);
        Emit(out, TrackEvent::kCorrupt, chunkStart_ + fadeFrom_, c, holeAt_ - fadeFrom_);
        ++counts_.corrupt;
        counts_.corruptFrames += holeAt_ - fadeFrom_;
        inChunk_ = false;
        return false;
    }
    heard_.push_back(v);
    if (c < 0) {
        const int bit = BitAt(v, pos_, fade_ == kFadeIn && !fadeInDone_);
        if (bit < 0)
            return Refollow();
        bits_ |= bit << (pos_ - 1);
        if (++pos_ == kFirstContentFrame)
            chunk_ = bits_;
        return true;
    }
    if (Step(c, v, prev_)) {
        if (chunk_ < 0 && pos_ >= kFirstContentFrame)
            chunk_ = c;
        if (!resumeAlts_.empty()) {
            resumeHeard_.push_back(v);
            if (resumeHeard_.size() > static_cast<size_t>(kFadeFrames))
                resumeAlts_.clear();
        }
    } else if (!RetryResume(c, v) && !Refollow()) {
        return false;
    }
    if (pos_ >= kChunkFrames) {
        if (fade_ == kFadeOut) {
            // Whole if the hole follows.
            inChunk_ = false;
            tailWaits_ = true;
        } else {
            const int nextStep = kChunkFrames + fadeShift_ + 1;
            const bool fading = fade_ == kFadeIn && !fadeInDone_ && nextStep <= kFadeFrames;
            Complete(position_, out);
            pendingFadeIn_ = fading ? nextStep : 0;
        }
    }
    return true;
}

// The steps of a fade-in before `step` at frame `at` (counted from chunk c's
// start) would have been heard as silence, but for `dropped` of them (a
// drift correction's).
bool ChunkTracker::FadedToNothing(int c, int holeFrom, int64_t at, int step, int dropped) const
{
    for (int i = 1; i < step; ++i) {
        const int64_t a = at - i;
        if (a < holeFrom)
            return false;
        const int pos = static_cast<int>(a % kChunkFrames);
        if (signal_.FadedAt((c + static_cast<int>(a / kChunkFrames)) % kChunkCount, pos, step - i) != 0 &&
            dropped-- <= 0)
            return false;
    }
    return true;
}

// What followed a jump by a frame or two (a player correcting twice in one
// chunk) goes on with the chunk and fades out into a hole inside it: the
// chunk is followed on across the hole instead of judging the rest alone.
bool ChunkTracker::RejoinBeforeHole()
{
    const Interrupted cut = interrupted_;
    const int n = static_cast<int>(orphan_.size());
    if (cut.chunk < 0 || cut.played <= 0 || n == 0 || n != corruptRun_)
        return false;
    for (int jump : {1, -1, 2, -2}) {
        const int from = cut.played + jump;
        if (from < kFirstContentFrame || from + n > kChunkFrames)
            continue;
        bool fading = false;
        int i = 0;
        for (; i < n; ++i) {
            const int16_t v = orphan_[static_cast<size_t>(i)];
            const int k = n - i;
            if (!fading && v == signal_.At(cut.chunk, from + i))
                continue;
            if (k > kFadeFrames || v != signal_.FadedAt(cut.chunk, from + i, k))
                break;
            fading = true;
        }
        if (i < n || !fading)
            continue;
        inChunk_ = true;
        chunk_ = predicted_ = cut.chunk;
        chunkStart_ = cut.start;
        pos_ = from + n;
        adjusted_ += jump < 0 ? -jump : jump;
        fade_ = kFadeOut;
        fadeFrom_ = pos_ - 1;
        holeAt_ = pos_;
        holed_ = true;
        heard_.clear();
        interrupted_ = Interrupted{};
        orphan_.clear();
        corruptRun_ = 0;
        corruptStart_ = -1;
        return true;
    }
    return false;
}

bool ChunkTracker::ResumeAfterHole(int16_t v, int c, int holeFrom, int64_t silent, bool completed,
                                   std::vector<TrackEvent> *out)
{
    if (c < 0)
        return false;
    // A drift correction may fall in the hole, where it leaves no trace to
    // hold against the chunk's others; at a low volume the first steps of
    // the fade-in are silence too. Where one frame fits more than one way
    // (two neighbours faded to the same value), the others are kept to try
    // should the frames after it not fit.
    resumeAlts_.clear();
    bool resumed = false;
    int resumedAhead = 0, resumedNext = -1;
    const int adjustedBefore = adjusted_;
    for (int d : {0, -1, 1}) {
        const int64_t at = holeFrom + silent + d;
        const int ahead = static_cast<int>(at / kChunkFrames);
        const int r = static_cast<int>(at % kChunkFrames);
        const int next = (c + ahead) % kChunkCount;
        // A hole that ends at a marker after a completed chunk: a faded head.
        if (completed && r == 0)
            return false;
        int step = 1;
        while (step <= kFadeFrames && step <= silent + 1 &&
               (v != (r == 0 ? signal_.Faded(kMarker, step) : signal_.FadedAt(next, r, step)) ||
                !FadedToNothing(c, holeFrom, at, step, d > 0 ? 1 : 0)))
            ++step;
        if (step > kFadeFrames || step > silent + 1)
            continue;
        if (resumed) {
            if (ahead == resumedAhead && next == resumedNext && r > 0)
                resumeAlts_.push_back({d != 0, step, r});
            continue;
        }
        resumed = true;
        resumedAhead = ahead;
        resumedNext = next;
        if (ahead > 0) {
            // This chunk's end was in the hole, and so were the chunks after
            // it up to the one the sound goes on with.
            if (!completed) {
                chunk_ = c;
                Complete(position_ - 1, out);
            }
            StartChunk(r == 0 ? v : signal_.At(next, 0), true, out, step);
            predicted_ = next;
            followsPrediction_ = true;
            if (r == 0)
                return true;
            chunkStart_ = position_ - r;
            adjusted_ = d != 0;
        } else {
            adjusted_ += d != 0;
        }
        holed_ = true;
        heard_.push_back(v);
        fade_ = kFadeIn;
        fadeInDone_ = false;
        fadeShift_ = step - 1 - r;
        holeAt_ = kChunkFrames;
        pos_ = r + 1;
        if (chunk_ < 0 && pos_ >= kFirstContentFrame)
            chunk_ = next;
        if (pos_ >= kChunkFrames) {
            const int nextStep = kChunkFrames + fadeShift_ + 1;
            Complete(position_, out);
            pendingFadeIn_ = nextStep <= kFadeFrames ? nextStep : 0;
            return true;
        }
        resumeBase_ = ahead > 0 ? 0 : adjustedBefore;
        resumeHeard_.assign(1, v);
    }
    if (!resumed)
        resumeAlts_.clear();
    return resumed;
}

bool ChunkTracker::RetryResume(int c, int16_t v)
{
    if (resumeAlts_.empty())
        return false;
    const int pos = pos_, shift = fadeShift_, adjusted = adjusted_;
    const Fade fade = fade_;
    const bool done = fadeInDone_;
    for (const ResumeAlt &alt : resumeAlts_) {
        pos_ = alt.r + 1;
        fadeShift_ = alt.step - 1 - alt.r;
        fade_ = kFadeIn;
        fadeInDone_ = false;
        adjusted_ = resumeBase_ + alt.adjusted;
        bool fits = true;
        for (size_t i = 1; fits && i <= resumeHeard_.size(); ++i) {
            const int16_t f = i < resumeHeard_.size() ? resumeHeard_[i] : v;
            fits = pos_ < kChunkFrames && Step(c, f, resumeHeard_[i - 1]);
        }
        if (fits) {
            resumeAlts_.clear();
            return true;
        }
    }
    pos_ = pos;
    fadeShift_ = shift;
    adjusted_ = adjusted;
    fade_ = fade;
    fadeInDone_ = done;
    resumeAlts_.clear();
    return false;
}

ChunkTracker::Match ChunkTracker::MatchAt(int c, int pos, int16_t v) const
{
    if (fade_ == kFadeOut)
        return pos < holeAt_ && v == signal_.FadedAt(c, pos, holeAt_ - pos) ? kFaded : kNoMatch;
    if (fade_ == kFadeIn && !fadeInDone_ && pos + fadeShift_ < kFadeFrames &&
        v == signal_.FadedAt(c, pos, pos + 1 + fadeShift_))
        return kFaded;
    if (v == signal_.At(c, pos))
        return kExact;
    // A hole follows this chunk: its last frames fade out.
    if (pos >= kChunkFrames - kFadeFrames && v == signal_.FadedAt(c, pos, kChunkFrames - pos))
        return kFadeOutStarts;
    if (FadeOutStep(c, pos, v) > 0)
        return kFadeOutMid;
    return kNoMatch;
}

// A hole anywhere: the frames before it fade out, over 2 ms, or over what
// of them the write that holds the hole's start has (a player fades what
// it writes). The step, or 0.
int ChunkTracker::FadeOutStep(int c, int pos, int16_t v) const
{
    for (int k = kFadeFrames; k >= 1; --k) {
        if (v == signal_.FadedAt(c, pos, k))
            return k;
    }
    return 0;
}

bool ChunkTracker::Step(int c, int16_t v, int16_t prev)
{
    auto take = [&](int pos, Match m) {
        if (m == kExact && fade_ == kFadeIn)
            fadeInDone_ = true;
        if (m == kFadeOutStarts || m == kFadeOutMid) {
            fade_ = kFadeOut;
            fadeFrom_ = pos;
            holeAt_ = m == kFadeOutStarts ? kChunkFrames : pos + FadeOutStep(c, pos, v);
        }
    };
    Match m = MatchAt(c, pos_, v);
    // A short fade-out fits many a value: a drift correction that fits too
    // is the likelier.
    if (m == kFadeOutMid && FadeOutStep(c, pos_, v) < kFadeFrames && adjusted_ < adjustMax_) {
        const Match next = pos_ + 1 < kChunkFrames ? MatchAt(c, pos_ + 1, v) : kNoMatch;
        if (v == prev || next == kExact || next == kFaded)
            m = kNoMatch;
    }
    if (m != kNoMatch) {
        take(pos_, m);
        ++pos_;
        return true;
    }
    if (adjusted_ >= adjustMax_)
        return false;
    Match skipped = pos_ + 1 < kChunkFrames ? MatchAt(c, pos_ + 1, v) : kNoMatch;
    if (skipped == kFadeOutMid && FadeOutStep(c, pos_ + 1, v) < kFadeFrames)
        skipped = kNoMatch;  // a short fade-out just after a dropped frame: far less likely than a frame twice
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

bool ChunkTracker::Replay(int c, bool preferTwice)
{
    preferTwice_ = preferTwice;
    fade_ = startFade_;
    fadeInDone_ = false;
    fadeFrom_ = 0;
    holeAt_ = kChunkFrames;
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
    if (holed_ || ++refollows_ > kMostRefollows)
        return false;
    const int chunk = chunk_, pos = pos_, fadeFrom = fadeFrom_, adjusted = adjusted_, bits = bits_,
              predicted = predicted_, holeAt = holeAt_;
    const bool fadeInDone = fadeInDone_, preferTwice = preferTwice_, follows = followsPrediction_;
    const Fade fade = fade_;
    std::vector<std::pair<int, bool>> tries;
    const int followed = chunk_ >= 0 ? chunk_ : predicted_;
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
    for (const auto &t : tries) {
        if (Replay(t.first, t.second))
            return true;
    }
    chunk_ = chunk;
    pos_ = pos;
    fadeFrom_ = fadeFrom;
    holeAt_ = holeAt;
    adjusted_ = adjusted;
    fadeInDone_ = fadeInDone;
    preferTwice_ = preferTwice;
    fade_ = fade;
    // Too few bits yet for a number: read on without a prediction.
    if (numbers.empty() && heard_.size() < static_cast<size_t>(kFirstContentFrame) + 1) {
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
        if (adjusted_ < adjustMax_ && chunk_ >= 0 && pos_ == kChunkFrames - 1 && fade_ != kFadeOut) {
            ++adjusted_;  // its last frame dropped
            Complete(position_ - 1, out);
        } else {
            CutHere(out);
        }
    }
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
    startFade_ = fade_;
    fadeInDone_ = false;
    holeAt_ = kChunkFrames;
    holed_ = false;
    pendingFadeIn_ = 0;
    endedInHole_ = false;
    resumeAlts_.clear();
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
