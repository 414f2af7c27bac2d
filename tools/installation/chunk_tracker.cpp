#include "chunk_tracker.h"

namespace installation {

ChunkTracker::ChunkTracker(const TestSignal &signal, int volume, int64_t stopFrames)
    : signal_(signal, volume), stopFrames_(stopFrames)
{
}

void ChunkTracker::Feed(const int16_t *samples, size_t count, std::vector<TrackEvent> *out)
{
    for (size_t i = 0; i < count; ++i, ++position_) {
        if (samples[i] == 0)
            OnSilence(out);
        else
            OnSound(samples[i], out);
    }
}

void ChunkTracker::Discontinuity(int64_t lostFrames)
{
    inChunk_ = false;
    afterSilence_ = true;
    orphan_.clear();
    silentRun_ = 0;
    corruptStart_ = -1;
    corruptRun_ = 0;
    lastChunk_ = -1;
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
    if (silentRun_ > 0) {
        if (playing_ || inChunk_) {
            Emit(out, TrackEvent::kGap, position_ - silentRun_, -1, silentRun_, inChunk_);
            ++counts_.gaps;
        }
        silentRun_ = 0;
    }
    if (signal_.IsMarker(v)) {
        StartChunk(out);
        return;
    }
    if (inChunk_ && pos_ < kFirstContentFrame) {
        const int bit = signal_.BitOf(v);
        if (bit >= 0) {
            chunk_ |= bit << (pos_ - 1);
            ++pos_;
            return;
        }
    } else if (inChunk_ && v == signal_.At(chunk_, pos_)) {
        if (++pos_ == kChunkFrames)
            Complete(out);
        return;
    }
    // Sound after silence that does not go on with the chunk: the chunk was
    // cut there, and what comes may be the end of another (an under-run
    // drops what the device held).
    if (afterSilence && inChunk_)
        CutHere(out);
    Corrupt(v, afterSilence, out);
}

void ChunkTracker::CutHere(std::vector<TrackEvent> *out)
{
    Emit(out, TrackEvent::kCut, chunkStart_, pos_ >= kFirstContentFrame ? chunk_ : -1, pos_);
    ++counts_.cut;
    if (pos_ >= kFirstContentFrame)
        Sequence(chunk_, chunkStart_, out);
    inChunk_ = false;
}

void ChunkTracker::StartChunk(std::vector<TrackEvent> *out)
{
    FlushCorrupt(out);
    if (inChunk_)
        CutHere(out);
    inChunk_ = true;
    chunk_ = 0;
    pos_ = 1;
    chunkStart_ = position_;
}

void ChunkTracker::Sequence(int chunk, int64_t frame, std::vector<TrackEvent> *out)
{
    if (lastChunk_ >= 0) {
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

void ChunkTracker::Complete(std::vector<TrackEvent> *out)
{
    inChunk_ = false;
    ++counts_.chunks;
    Sequence(chunk_, chunkStart_, out);
    if (!playing_) {
        playing_ = true;
        Emit(out, TrackEvent::kPlay, chunkStart_, chunk_, 0);
    }
    Emit(out, TrackEvent::kChunk, chunkStart_, chunk_, kChunkFrames);
}

void ChunkTracker::Corrupt(int16_t v, bool afterSilence, std::vector<TrackEvent> *out)
{
    if (corruptRun_ == 0) {
        corruptStart_ = position_;
        corruptChunk_ = inChunk_ && pos_ >= kFirstContentFrame ? chunk_ : -1;
        if (corruptChunk_ >= 0)
            Sequence(corruptChunk_, chunkStart_, out);
        orphan_.clear();
        // Sound after silence that may prove to be the end of a chunk.
        if (afterSilence && !inChunk_)
            orphan_.push_back(v);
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

int ChunkTracker::TailOf(const std::vector<int16_t> &samples) const
{
    const int n = static_cast<int>(samples.size());
    if (n == 0 || n >= kChunkFrames)
        return -1;
    for (int c = 0; c < kChunkCount; ++c) {
        int j = 0;
        while (j < n && signal_.At(c, kChunkFrames - n + j) == samples[static_cast<size_t>(j)])
            ++j;
        if (j == n)
            return c;
    }
    return -1;
}

void ChunkTracker::Finish(std::vector<TrackEvent> *out)
{
    FlushCorrupt(out);
}

void ChunkTracker::FlushCorrupt(std::vector<TrackEvent> *out)
{
    if (corruptRun_ == 0)
        return;
    // The end of a chunk between silence and what follows is signal, cut at
    // its head: how a recording first hears a stream that starts.
    const int tail = static_cast<int64_t>(orphan_.size()) == corruptRun_ ? TailOf(orphan_) : -1;
    orphan_.clear();
    if (tail >= 0) {
        Emit(out, TrackEvent::kCut, corruptStart_, tail, corruptRun_, true);
        ++counts_.cut;
        Sequence(tail, corruptStart_, out);
        corruptRun_ = 0;
        corruptStart_ = -1;
        return;
    }
    Emit(out, TrackEvent::kCorrupt, corruptStart_, corruptChunk_, corruptRun_);
    ++counts_.corrupt;
    counts_.corruptFrames += corruptRun_;
    corruptRun_ = 0;
    corruptStart_ = -1;
}

} // namespace installation
