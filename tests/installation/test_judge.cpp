// The installation's judge of what a unit played: recordings made of the
// test signal (whole chunks, cut chunks, silences, damaged samples, the
// wrong volume, and what a player that keeps in step does: frames dropped or
// played twice, holes with faded edges, of whole chunks or of RTP packets
// anywhere in a chunk, jumps) and what the chunk tracker
// must say about each; the spread
// of one chunk across units; the clock that times a recording; a unit's
// answer to the sync order.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "chunk_tracker.h"
#include "monitor_clock.h"
#include "offset_rounds.h"
#include "sync_report.h"
#include "test_signal.h"

namespace installation {
namespace {

// The signal is built once, at the first call, and each later call gets the same object.
// Recordings and trackers hold on to this one, so what is played and what is expected come from
// the same samples.
const TestSignal &Signal()
{
    static TestSignal signal;
    return signal;
}

// A recording of a unit's left channel built piece by piece.
struct Recording {
    int volume = 100;
    std::vector<int16_t> frames;
    std::vector<int> source;  // each frame's chunk * kChunkFrames + frame, as sent; -1: anything else

    Recording &Silence(int n)
    {
        frames.insert(frames.end(), static_cast<size_t>(n), int16_t{0});
        source.insert(source.end(), static_cast<size_t>(n), -1);
        return *this;
    }
    // Frames [from, to) of chunk c as a unit at this volume plays them.
    Recording &Chunk(int c, int from = 0, int to = kChunkFrames, int playedVolume = -1)
    {
        ScaledSignal s(Signal(), playedVolume < 0 ? volume : playedVolume);
        for (int i = from; i < to; ++i) {
            frames.push_back(s.At(c, i));
            source.push_back(playedVolume < 0 ? c * kChunkFrames + i : -1);
        }
        return *this;
    }
    // A packet's frames [at, at + n) lost, as a player conceals them: silence
    // in their place, the frames on either side faded over 2 ms, or over
    // fewer frames where the write they are in begins after the fade-out's
    // start or ends before the fade-in's end.
    Recording &Lost(size_t at, int n, int out = kFadeFrames, int in = kFadeFrames)
    {
        ScaledSignal s(Signal(), volume);
        for (int k = 1; k <= out; ++k) {
            const int before = source.at(at - k);
            frames[at - k] = s.FadedAt(before / kChunkFrames, before % kChunkFrames, k);
        }
        for (int k = 1; k <= in; ++k) {
            const int after = source.at(at + n + k - 1);
            frames[at + n + k - 1] = s.FadedAt(after / kChunkFrames, after % kChunkFrames, k);
        }
        for (size_t i = at; i < at + n; ++i)
            frames[i] = 0;
        return *this;
    }
    Recording &Chunks(int first, int count)
    {
        for (int c = first; c < first + count; ++c)
            Chunk(c % kChunkCount);
        return *this;
    }
    Recording &Damage(size_t at, int16_t delta)
    {
        frames.at(at) = static_cast<int16_t>(frames.at(at) + delta);
        return *this;
    }
    // A player's drift correction: one frame left out, or played twice.
    Recording &Drop(size_t at)
    {
        frames.erase(frames.begin() + static_cast<std::ptrdiff_t>(at));
        source.erase(source.begin() + static_cast<std::ptrdiff_t>(at));
        return *this;
    }
    Recording &Twice(size_t at)
    {
        frames.insert(frames.begin() + static_cast<std::ptrdiff_t>(at), frames.at(at));
        source.insert(source.begin() + static_cast<std::ptrdiff_t>(at), -1);
        return *this;
    }
    // Frames [from, to) of chunk c at a hole's edges, as a player fades them:
    // the first `in` steps of a fade-in (from step `firstStep` on: a fade
    // that began in the chunk before), the last `out` faded out.
    Recording &Faded(int c, int from, int to, int in, int out, int firstStep = 1)
    {
        ScaledSignal s(Signal(), volume);
        for (int i = from; i < to; ++i) {
            const int head = i - from + firstStep, tail = to - i;
            frames.push_back(head <= in ? s.FadedAt(c, i, head) : tail <= out ? s.FadedAt(c, i, tail) : s.At(c, i));
            source.push_back(-1);
        }
        return *this;
    }
};

// What the tracker said about one recording: its events in the order they came, and its totals
// after Finish.
struct Verdict {
    std::vector<TrackEvent> events;
    TrackCounts counts;
    int Count(TrackEvent::Kind k) const
    {
        int n = 0;
        for (const TrackEvent &e : events)
            n += e.kind == k;
        return n;
    }
    // The pointer leads into this verdict's own events, so it is good only while the verdict lives
    // and its events stay unchanged. It is null when no event of the kind came, so callers check
    // it before use.
    const TrackEvent *First(TrackEvent::Kind k) const
    {
        for (const TrackEvent &e : events) {
            if (e.kind == k)
                return &e;
        }
        return nullptr;
    }
};

// A trackerVolume of -1 takes the recording's own volume. adjustMax is how many dropped or doubled
// frames the tracker is to accept in one chunk.
Verdict Judge(const Recording &r, int trackerVolume = -1, int adjustMax = 1)
{
    ChunkTracker tracker(Signal(), trackerVolume < 0 ? r.volume : trackerVolume, kRate / 5, adjustMax);
    Verdict v;
    // Fed in uneven pieces, as deliveries of a sound server come.
    size_t at = 0;
    // The sizes run 777, 1638, 61, 428 and so on, the same in every run, so a failure can be
    // repeated. The + 1 keeps a piece from being 0, which would never move `at` on and would hang
    // the loop.
    for (size_t piece = 777; at < r.frames.size(); piece = piece * 7 % 1901 + 1) {
        size_t n = std::min(piece, r.frames.size() - at);
        tracker.Feed(r.frames.data() + at, n, &v.events);
        at += n;
    }
    // Finish comes before the counts are read, so that what the tracker settles only at the end of
    // the recording is in both the events and the totals.
    tracker.Finish(&v.events);
    v.counts = tracker.counts();
    return v;
}

// The tracker's ground rules, checked at several volumes: frame 0 is the marker, the next kIdBits
// frames carry the chunk number with its lowest bit first, and no frame of a chunk is zero, so a
// zero sample can only be silence.
TEST(SignalLayout, EveryLeftSampleIsSoundAndOnlyFrameZeroIsTheMarker)
{
    for (int volume : {1, 37, 70, 100}) {
        ScaledSignal s(Signal(), volume);
        for (int c : {0, 1, 1000, kChunkCount - 1}) {
            EXPECT_TRUE(s.IsMarker(s.At(c, 0)));
            int id = 0;
            for (int b = 0; b < kIdBits; ++b)
                id |= s.BitOf(s.At(c, 1 + b)) << b;
            EXPECT_EQ(c, id) << "volume " << volume;
            // ASSERT ends the test at the first bad frame, where EXPECT would print a line for
            // each one.
            for (int i = 1; i < kChunkFrames; ++i) {
                ASSERT_NE(0, s.At(c, i)) << "chunk " << c << " frame " << i << " volume " << volume;
                ASSERT_FALSE(s.IsMarker(s.At(c, i)));
            }
        }
    }
    // The player's volume rule: truncated toward zero.
    EXPECT_EQ(-1, Scale(-3, 50));
    // 19999 * 70 / 100 is 13999.3 and becomes 13999. In the line before, -1.5 becomes -1, where
    // rounding down would give -2.
    EXPECT_EQ(13999, Scale(19999, 70));
}

// One recording and the totals expected for it. Cases() fills it by position, so a field added or
// moved here shifts the meaning of the numbers in the table, and the compiler will not notice, as
// they are nearly all int.
struct Case {
    const char *what;
    Recording recording;
    int trackerVolume;  // -1: the recording's
    int chunks, cut, corrupt, skipped, repeated, back, gaps, stops, plays;
    // `adjusted` counts chunks and not frames: three corrections in one chunk still give 1.
    int adjusted = 0, faded = 0;
    int adjustMax = 1;
};

// The 500 silent frames put the first chunk's marker at index 500, and the table's indexes rest on
// that: the second chunk starts at 500 + kChunkFrames.
Recording Base(int volume = 100)
{
    Recording r;
    r.volume = volume;
    r.Silence(500);
    return r;
}

std::vector<Case> Cases()
{
    std::vector<Case> cases;
    cases.push_back({"whole chunks in order", Base().Chunks(5, 4).Silence(12000), -1, 4, 0, 0, 0, 0, 0, 0, 1, 1});
    cases.push_back({"whole chunks at volume 70", Base(70).Chunks(700, 3).Silence(100), -1, 3, 0, 0, 0, 0, 0, 0, 0, 1});
    cases.push_back({"played at 100 where 70 is configured", Base(70).Chunk(5, 0, kChunkFrames, 100), -1, 0, 0, 1, 0,
                     0, 0, 0, 0, 0});
    cases.push_back({"one sample off by one", Base().Chunks(5, 2).Damage(500 + kChunkFrames + 300, 1).Chunks(7, 1),
                     -1, 2, 0, 1, 0, 0, 0, 0, 0, 1});
    cases.push_back({"one chunk number bit wrong", Base().Chunks(5, 2).Damage(500 + kChunkFrames + 3, 1).Chunks(7, 1),
                     -1, 2, 0, 1, 1, 0, 0, 0, 0, 1});
    cases.push_back({"two chunks missing", Base().Chunks(5, 1).Chunks(8, 2), -1, 3, 0, 0, 2, 0, 0, 0, 0, 1});
    cases.push_back({"a chunk twice", Base().Chunks(5, 1).Chunks(5, 2), -1, 3, 0, 0, 0, 1, 0, 0, 0, 1});
    cases.push_back({"an earlier chunk after a later one", Base().Chunks(9, 1).Chunks(6, 1), -1, 2, 0, 0, 0, 0, 1, 0,
                     0, 1});
    cases.push_back({"a stream that starts again from the top", Base().Chunks(900, 2).Chunks(0, 2), -1, 4, 0, 0, 0, 0,
                     0, 0, 0, 1});
    cases.push_back({"the signal's own wrap", Base().Chunks(kChunkCount - 2, 4), -1, 4, 0, 0, 0, 0, 0, 0, 0, 1});
    cases.push_back({"an under-run splitting a chunk", Base().Chunk(5, 0, 400).Silence(300).Chunk(5, 400).Chunks(6, 1),
                     -1, 2, 0, 0, 0, 0, 0, 1, 0, 1});
    cases.push_back({"an under-run dropping a chunk's end and the next one's start",
                     Base().Chunk(5, 0, 500).Silence(300).Chunk(6, 700).Chunks(7, 1), -1, 1, 2, 0, 0, 0, 0, 1, 0,
                     1});
    cases.push_back({"silence inside a chunk, then noise", Base().Chunk(5, 0, 500).Silence(300).Chunk(6, 700, 900, 37)
                     .Chunks(7, 1), -1, 1, 1, 1, 1, 0, 0, 1, 0, 1});
    cases.push_back({"a short gap between chunks", Base().Chunks(5, 1).Silence(50).Chunks(6, 1), -1, 2, 0, 0, 0, 0, 0,
                     1, 0, 1});
    cases.push_back({"a chunk cut by a long silence", Base().Chunks(5, 1).Chunk(6, 0, 300).Silence(kRate), -1, 1, 1, 0,
                     0, 0, 0, 0, 1, 1});
    cases.push_back({"a chunk cut by the next chunk", Base().Chunks(5, 1).Chunk(6, 0, 300).Chunks(7, 1), -1, 2, 1, 0,
                     0, 0, 0, 0, 0, 1});
    cases.push_back({"the end of a chunk first heard after silence", Base().Chunk(9, 876).Chunks(10, 2), -1, 2, 1, 0,
                     0, 0, 0, 0, 0, 1});
    cases.push_back({"the end of a chunk at volume 70 after silence", Base(70).Chunk(9, 30).Chunks(10, 1), -1, 1, 1,
                     0, 0, 0, 0, 0, 0, 1});
    cases.push_back({"the end of a chunk with a damaged sample", Base().Chunk(9, 876).Damage(500 + 20, 3).Chunks(10, 1),
                     -1, 1, 0, 1, 0, 0, 0, 0, 0, 1});
    cases.push_back({"a jump from a chunk's start to another chunk's end (a re-sync)",
                     Base().Chunks(5, 1).Chunk(6, 0, 200).Chunk(9, 876).Chunks(10, 1), -1, 2, 2, 0, 2, 0, 0, 0, 0, 1});
    // What a player that keeps in step does: drift corrections, anywhere in a chunk.
    const size_t six = 500 + kChunkFrames;  // chunk 6, after a whole chunk 5
    const struct {
        const char *dropped, *twice;
        size_t at;
    } corrections[] = {
        {"a frame of its sound dropped", "a frame of its sound played twice", six + 400},
        {"a frame of its number dropped", "a frame of its number played twice", six + 3},
        {"its marker dropped", "its marker played twice", six},
        {"its last frame dropped", "its last frame played twice", six + kChunkFrames - 1},
    };
    for (const auto &c : corrections) {
        cases.push_back({c.dropped, Base().Chunks(5, 2).Drop(c.at).Chunks(7, 1), -1, 3, 0, 0, 0, 0, 0, 0, 0, 1, 1});
        cases.push_back({c.twice, Base().Chunks(5, 2).Twice(c.at).Chunks(7, 1), -1, 3, 0, 0, 0, 0, 0, 0, 0, 1, 1});
    }
    cases.push_back({"two frames dropped in one chunk: a jump by a frame", Base().Chunks(5, 2).Drop(six + 300)
                     .Drop(six + 600).Chunks(7, 1), -1, 2, 2, 0, 0, 0, 0, 0, 0, 1});
    // Chunk 277's bits 7, 8, 9 read 0, 1, 0: its bit 7 played twice reads as
    // its bit 8 dropped until the frames after it.
    const size_t bit7 = 500 + 2 * kChunkFrames + 8;
    cases.push_back({"a number frame played twice that reads as one dropped", Base().Chunks(275, 3).Twice(bit7)
                     .Chunks(278, 1), -1, 4, 0, 0, 0, 0, 0, 0, 0, 1, 1});
    cases.push_back({"the same, in the first chunk after silence", Base().Chunks(277, 1).Twice(500 + 8).Chunks(278, 1),
                     -1, 2, 0, 0, 0, 0, 0, 0, 0, 1, 1});
    cases.push_back({"a number frame dropped in the first chunk after silence", Base().Chunks(277, 1).Drop(500 + 9)
                     .Chunks(278, 1), -1, 2, 0, 0, 0, 0, 0, 0, 0, 1, 1});
    // A player that corrects more often (snapclient), followed as such.
    cases.push_back({"three frames of one chunk dropped or played twice, three allowed", Base().Chunks(5, 2)
                     .Drop(six + 300).Twice(six + 600).Twice(six + 5).Chunks(7, 1), -1, 3, 0, 0, 0, 0, 0, 0, 0, 1, 1,
                     0, 3});
    cases.push_back({"the same, two allowed", Base().Chunks(5, 2).Drop(six + 300).Twice(six + 600).Twice(six + 5)
                     .Chunks(7, 1), -1, 2, 2, 0, 0, 0, 0, 0, 0, 1, 0, 0, 2});
    cases.push_back({"a frame dropped and a sample damaged in one chunk", Base().Chunks(5, 2).Drop(six + 300)
                     .Damage(six + 600, 1).Chunks(7, 1), -1, 2, 0, 1, 0, 0, 0, 0, 0, 1});
    // A chunk that never came: silence, its neighbours faded at the hole.
    for (int volume : {100, 70, 20}) {
        cases.push_back({"a hole", Base(volume).Chunks(5, 1).Faded(6, 0, kChunkFrames, 0, kFadeFrames)
                         .Silence(kChunkFrames).Faded(8, 0, kChunkFrames, kFadeFrames, 0).Chunks(9, 1), -1, 4, 0, 0, 1,
                         0, 0, 1, 0, 1, 0, 2});
    }
    cases.push_back({"a hole, and a frame of the next chunk's number dropped", Base().Chunks(5, 1).Faded(6, 0,
                     kChunkFrames, 0, kFadeFrames).Silence(kChunkFrames).Faded(8, 0, kChunkFrames, kFadeFrames, 0)
                     .Drop(500 + 3 * kChunkFrames + 3).Chunks(9, 1), -1, 4, 0, 0, 1, 0, 0, 1, 0, 1, 1, 2});
    cases.push_back({"a hole whose fade-in a write cut short", Base().Chunks(5, 1).Faded(6, 0, kChunkFrames, 0,
                     kFadeFrames).Silence(2 * kChunkFrames).Faded(9, 0, kChunkFrames, 40, 0).Chunks(10, 1), -1, 4, 0,
                     0, 2, 0, 0, 1, 0, 1, 0, 2});
    cases.push_back({"a faded tail with no hole after it", Base().Chunks(5, 1).Faded(6, 0, kChunkFrames, 0,
                     kFadeFrames).Chunks(7, 1), -1, 2, 1, 1, 0, 0, 0, 0, 0, 1});
    cases.push_back({"a faded head with no hole before it", Base().Chunks(5, 1).Faded(6, 0, kChunkFrames,
                     kFadeFrames, 0).Chunks(7, 1), -1, 2, 0, 1, 1, 0, 0, 0, 0, 1});
    cases.push_back({"a stream's first moment faded in, in a chunk's middle", Base().Faded(9, 600, kChunkFrames,
                     kFadeFrames, 0).Chunks(10, 2), -1, 2, 1, 0, 0, 0, 0, 0, 0, 1});
    // The fade-in begins 24 frames before a chunk ends and goes on into the next.
    cases.push_back({"a stream's first moment faded in across a chunk's end", Base().Faded(9, kChunkFrames - 24,
                     kChunkFrames, kFadeFrames, 0).Faded(10, 0, kChunkFrames, kFadeFrames, 0, 25).Chunks(11, 2),
                     -1, 3, 1, 0, 0, 0, 0, 0, 0, 1, 0, 1});
    // RTP: a lost packet of 240 frames (5 ms) is a hole anywhere in a chunk.
    const size_t seven = six + kChunkFrames;
    for (int volume : {100, 70, 20}) {
        cases.push_back({"a packet lost inside a chunk", Base(volume).Chunks(5, 4).Lost(six + 300, 240), -1, 4, 0, 0,
                         0, 0, 0, 1, 0, 1, 0, 1});
    }
    cases.push_back({"a packet lost across a chunk's end", Base().Chunks(5, 4).Lost(six + 900, 240), -1, 4, 0, 0, 0,
                     0, 0, 1, 0, 1, 0, 2});
    cases.push_back({"a packet lost just after a marker, its fade-out across it", Base().Chunks(5, 4)
                     .Lost(seven + 40, 240), -1, 4, 0, 0, 0, 0, 0, 1, 0, 1, 0, 2});
    cases.push_back({"a packet lost before a chunk's end, its fade-in across the marker", Base().Chunks(5, 4)
                     .Lost(six + kChunkFrames - 20 - 240, 240), -1, 4, 0, 0, 0, 0, 0, 1, 0, 1, 0, 2});
    cases.push_back({"a packet lost 2 ms after a marker, its fade-out from the marker on", Base().Chunks(5, 4)
                     .Lost(seven + kFadeFrames, 240), -1, 4, 0, 0, 0, 0, 0, 1, 0, 1, 0, 1});
    cases.push_back({"a packet lost ending on a marker", Base().Chunks(5, 4).Lost(seven - 240, 240), -1, 4, 0, 0, 0,
                     0, 0, 1, 0, 1, 0, 2});
    // Chunk 7 all in the hole; the fade-in runs on into chunk 9.
    cases.push_back({"packets lost for more than a chunk", Base().Chunks(5, 5).Lost(six + 500, 2500), -1, 4, 0, 0, 1,
                     0, 0, 1, 0, 1, 0, 3});
    cases.push_back({"two packets lost in one chunk", Base().Chunks(5, 4).Lost(six + 150, 240).Lost(six + 600, 240),
                     -1, 4, 0, 0, 0, 0, 0, 2, 0, 1, 0, 1});
    cases.push_back({"a packet lost, and a frame dropped in the chunk after", Base().Chunks(5, 4).Lost(six + 300, 240)
                     .Drop(seven + 500), -1, 4, 0, 0, 0, 0, 0, 1, 0, 1, 1, 1});
    cases.push_back({"a packet lost and a frame dropped in the hole", Base().Chunks(5, 4).Lost(six + 300, 240)
                     .Drop(six + 400), -1, 4, 0, 0, 0, 0, 0, 1, 0, 1, 1, 1});
    // A player correcting at its limit: two frames of one chunk dropped, the
    // second a jump by a frame, and then a packet of it lost.
    cases.push_back({"two frames dropped in a chunk and a packet of it lost", Base().Chunks(5, 4).Drop(six + 100)
                     .Drop(six + 300).Lost(six + 500, 240), -1, 4, 0, 0, 0, 0, 0, 1, 0, 1, 1, 1});
    // A drift correction at a hole's edge.
    cases.push_back({"a packet lost, its fade-out's last frame played twice", Base().Chunks(5, 4)
                     .Lost(six + 300, 240).Twice(six + 299), -1, 4, 0, 0, 0, 0, 0, 1, 0, 1, 1, 1});
    cases.push_back({"a packet lost, its fade-in's first frame dropped", Base().Chunks(5, 4).Lost(six + 300, 240)
                     .Drop(six + 540), -1, 4, 0, 0, 0, 0, 0, 1, 0, 1, 1, 1});
    cases.push_back({"a packet lost, a frame of its fade-in played twice", Base().Chunks(5, 4).Lost(six + 300, 240)
                     .Twice(six + 560), -1, 4, 0, 0, 0, 0, 0, 1, 0, 1, 1, 1});
    cases.push_back({"a packet lost, the marker in its fade-out dropped", Base().Chunks(5, 4).Lost(seven + 40, 240)
                     .Drop(seven), -1, 4, 0, 0, 0, 0, 0, 1, 0, 1, 1, 2});
    // Faded edges without the silence of a hole between them are damage.
    {
        Recording r = Base().Chunks(5, 4).Lost(six + 300, 240);
        r.frames.erase(r.frames.begin() + static_cast<std::ptrdiff_t>(six + 300),
                       r.frames.begin() + static_cast<std::ptrdiff_t>(six + 540));
        cases.push_back({"a fade-out and a fade-in with no hole between them", r, -1, 3, 1, 2, 0, 0, 0, 0, 0, 1});
    }
    cases.push_back({"a fade-out inside a chunk, then its sound as sent", Base().Chunks(5, 1)
                     .Faded(6, 0, 500, 0, kFadeFrames).Chunk(6, 500).Chunks(7, 1), -1, 2, 1, 2, 0, 0, 0, 0, 0, 1});
    return cases;
}

// Runs the table. The trace adds the case's name to each failure message, and EXPECT lets the
// remaining totals be compared after one differs. Plays have no total, so they are counted from
// the events.
TEST(ChunkTracker, SaysWhatWasPlayed)
{
    for (const Case &c : Cases()) {
        const Verdict v = Judge(c.recording, c.trackerVolume, c.adjustMax);
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.chunks, v.counts.chunks);
        EXPECT_EQ(c.cut, v.counts.cut);
        EXPECT_EQ(c.corrupt, v.counts.corrupt);
        EXPECT_EQ(c.skipped, v.counts.skipped);
        EXPECT_EQ(c.repeated, v.counts.repeated);
        EXPECT_EQ(c.back, v.counts.back);
        EXPECT_EQ(c.gaps, v.counts.gaps);
        EXPECT_EQ(c.stops, v.counts.stops);
        EXPECT_EQ(c.plays, v.Count(TrackEvent::kPlay));
        EXPECT_EQ(c.adjusted, v.counts.adjusted);
        EXPECT_EQ(c.faded, v.counts.faded);
    }
}

// 5 ms packets begin 16 frames apart in the chunks of the signal (240 and
// 1024 have 16 as their greatest divisor): a hole at each of those places.
// Below some 20 % the first steps of a fade-out read as the frames sent
// (seen at 10 %), so such a hole is not told from damage there.
TEST(ChunkTracker, APacketLostAnywhereIsAHoleNotDamage)
{
    for (int volume : {100, 70, 20}) {
        for (int lost : {240, 480}) {
            for (int fade : {kFadeFrames, 32, 1}) {
            for (int at = 0; at < kChunkFrames; at += 16) {
                Recording r = Base(volume);
                r.Chunks(5, 5).Lost(500 + 2 * kChunkFrames + at, lost, fade, fade == 1 ? kFadeFrames : fade);
                const Verdict v = Judge(r);
                SCOPED_TRACE("volume " + std::to_string(volume) + ", " + std::to_string(lost) + " frames lost from frame " +
                             std::to_string(at) + " of a chunk, fades of " + std::to_string(fade));
                EXPECT_EQ(5, v.counts.chunks);
                EXPECT_EQ(0, v.counts.cut);
                EXPECT_EQ(0, v.counts.corrupt);
                EXPECT_EQ(0, v.counts.skipped);
                EXPECT_EQ(1, v.counts.gaps);
                EXPECT_GE(v.counts.faded, 1);
            }
            }
        }
    }
}

// A frame played twice or dropped whose value a short fade-out (one that a
// write cut short) of the frame sent would have too: the correction.
TEST(ChunkTracker, ACorrectionIsNotTakenForAShortFadeOut)
{
    ScaledSignal s(Signal(), 100);
    auto shortFade = [&](int pos, int16_t v) {
        for (int k = 1; k < kFadeFrames; ++k) {
            if (s.FadedAt(6, pos, k) == v)
                return true;
        }
        return false;
    };
    int twice = -1, dropped = -1;
    for (int pos = kFirstContentFrame + 1; pos < kChunkFrames - kFadeFrames - 1; ++pos) {
        if (twice < 0 && shortFade(pos, s.At(6, pos - 1)))
            twice = pos;
        if (dropped < 0 && shortFade(pos, s.At(6, pos + 1)))
            dropped = pos;
    }
    ASSERT_GE(twice, 0);
    ASSERT_GE(dropped, 0);
    const size_t six = 500 + kChunkFrames;
    for (const Recording &r : {Base().Chunks(5, 3).Twice(six + twice - 1), Base().Chunks(5, 3).Drop(six + dropped)}) {
        const Verdict v = Judge(r);
        EXPECT_EQ(3, v.counts.chunks);
        EXPECT_EQ(0, v.counts.cut);
        EXPECT_EQ(0, v.counts.corrupt);
        EXPECT_EQ(1, v.counts.adjusted);
    }
}

// Positions count from the first frame fed, the leading silence included.
TEST(ChunkTracker, PlaceEveryEventOnItsFrame)
{
    Recording r = Base();
    r.Chunks(5, 1).Chunk(6, 0, 400).Silence(300).Chunk(6, 400).Chunks(7, 1).Silence(kRate);
    const Verdict v = Judge(r);
    ASSERT_NE(nullptr, v.First(TrackEvent::kPlay));
    EXPECT_EQ(500, v.First(TrackEvent::kPlay)->frame);
    EXPECT_EQ(5, v.First(TrackEvent::kPlay)->chunk);
    const TrackEvent *gap = v.First(TrackEvent::kGap);
    ASSERT_NE(nullptr, gap);
    EXPECT_EQ(500 + kChunkFrames + 400, gap->frame);
    EXPECT_EQ(300, gap->length);
    EXPECT_TRUE(gap->insideChunk);
    const TrackEvent *stop = v.First(TrackEvent::kStop);
    ASSERT_NE(nullptr, stop);
    // The stop is placed on the first silent frame after chunk 7, not on the frame where the
    // silence had become long enough to be one.
    EXPECT_EQ(500 + 3 * kChunkFrames + 300, stop->frame);
    std::vector<int64_t> starts;
    for (const TrackEvent &e : v.events) {
        if (e.kind == TrackEvent::kChunk)
            starts.push_back(e.frame);
    }
    // Chunk 6 is split by the hole but has one start, at its marker. Only chunk 7 is moved by the
    // 300 silent frames.
    EXPECT_EQ((std::vector<int64_t>{500, 500 + kChunkFrames, 500 + 2 * kChunkFrames + 300}), starts);
}

TEST(ChunkTracker, FramesLostByTheRecordingAreNotJudged)
{
    ChunkTracker tracker(Signal(), 100);
    Recording r = Base();
    r.Chunks(5, 1).Chunk(6, 0, 300);
    std::vector<TrackEvent> events;
    tracker.Feed(r.frames.data(), r.frames.size(), &events);
    // Chunk 6 was fed up to frame 300 and goes on at 500, so 200 frames are missing. Told of this,
    // the tracker must not call chunk 6 corrupt, and it adds the 200 to its position so that later
    // frames keep their place in time.
    tracker.Discontinuity(200);
    Recording rest;
    rest.Chunk(6, 500).Chunks(7, 1);
    tracker.Feed(rest.frames.data(), rest.frames.size(), &events);
    tracker.Finish(&events);
    EXPECT_EQ(0, tracker.counts().corrupt);
    EXPECT_EQ(2, tracker.counts().chunks);
    EXPECT_EQ(static_cast<int64_t>(r.frames.size() + 200 + rest.frames.size()), tracker.position());
}

// Times are in seconds and offsets in milliseconds. The callback gets a round once it is closed,
// and a chunk heard from one unit only gives none.
TEST(OffsetRounds, SpreadAndOffsetsOfOneChunk)
{
    OffsetRounds rounds(4, kChunkCount, 10.0);
    std::vector<RoundResult> done;
    auto keep = [&](const RoundResult &r) { done.push_back(r); };
    rounds.Add(0, 32, 100.000, keep);
    // Unit 2 reports before unit 1: the result must not depend on the order of the reports.
    rounds.Add(2, 32, 100.030, keep);
    rounds.Add(1, 32, 100.010, keep);
    rounds.Add(1, 32, 100.500, keep);  // a repeat keeps the first play
    rounds.Add(0, 33, 100.021, keep);  // a unit alone: no round to report
    rounds.Expire(105.0, keep);
    EXPECT_TRUE(done.empty());
    // Chunk 32 comes from unit 0 again 43.7 seconds later. That is too far off to be a repeat, so
    // it closes the old round and opens a new one.
    rounds.Add(0, 32, 143.700, keep);  // the next pass of the looping signal
    ASSERT_EQ(1u, done.size());
    EXPECT_EQ(3, done[0].units);
    EXPECT_NEAR(30.0, done[0].spreadMs, 1e-6);
    EXPECT_NEAR(0.0, done[0].afterFirstMs[0], 1e-6);
    EXPECT_NEAR(10.0, done[0].afterFirstMs[1], 1e-6);
    EXPECT_NEAR(30.0, done[0].afterFirstMs[2], 1e-6);
    // Unit 3 never played the chunk. NaN keeps it apart from 0.0, which is what the earliest unit
    // gets.
    EXPECT_TRUE(std::isnan(done[0].afterFirstMs[3]));
    // What is still open, chunk 33 and the second pass of chunk 32, was heard from one unit each,
    // so nothing is added.
    rounds.Expire(1000.0, keep);
    EXPECT_EQ(1u, done.size());
}

TEST(MonitorClock, EarliestArrivalSetsTheOriginAndLateDataIsFoundLost)
{
    MonitorClock clock(kRate);
    // Deliveries of 1200 frames (25 ms) arriving 2 to 9 ms after their end.
    double t = 50.0;
    int64_t frames = 0;
    for (int i = 0; i < 200; ++i) {
        frames += 1200;
        t += 0.025;
        // i * 7 % 8 runs through 0, 7, 6, 5, 4, 3, 2, 1, so each arrival is 2 to 9 ms late. The
        // least late ones set the origin: 50.0 plus 2 ms, the 50.002 expected below.
        EXPECT_EQ(0, clock.Delivered(frames, t + 0.002 + (i * 7 % 8) / 1000.0));
    }
    EXPECT_NEAR(50.002, clock.TimeOf(0), 1e-9);
    // 300 ms of recording dropped by the server: every delivery is late by
    // that much; after the hold time it is given back as lost frames.
    int64_t lost = 0;
    for (int i = 0; i < 120 && lost == 0; ++i) {
        frames += 1200;
        t += 0.025;
        // `frames` goes on counting real time while the clock is told 300 ms less. The loop ends
        // at the first answer that is not 0, or after 120 deliveries, 3 seconds, if none comes.
        lost = clock.Delivered(frames - kRate * 3 / 10, t + 0.002);
    }
    EXPECT_EQ(kRate * 3 / 10, lost);
    // Once the lost frames are given back, the origin must stand where it was, or every later time
    // would be off by 300 ms.
    EXPECT_NEAR(50.002, clock.TimeOf(0), 1e-9);
}

// Builds a unit's answer: the type in byte 0, the body's length in bytes 4 to 7 with the lowest
// first, then the body. A declaredLength of 0 or more is written instead of the true length; 500
// gives the bytes F4 01 00 00.
std::string Answer(int type, const std::string &body, int declaredLength = -1)
{
    std::string a(kOrderHeaderBytes, '\0');
    a[0] = static_cast<char>(type);
    const uint32_t n = static_cast<uint32_t>(declaredLength < 0 ? body.size() : static_cast<size_t>(declaredLength));
    for (int i = 0; i < 4; ++i)
        a[4 + static_cast<size_t>(i)] = static_cast<char>(n >> (8 * i) & 0xFF);
    return a + body;
}

TEST(SyncReport, TheOrderIsTypeTwentyWithoutBody)
{
    // The length 8 has to be given, as a string made from the literal alone would end at its first
    // zero byte. \x14 is 20.
    EXPECT_EQ(std::string("\x14\0\0\0\0\0\0\0", 8), SyncOrder());
}

TEST(SyncReport, ReadsWhatTheUnitAnswered)
{
    const std::string report =
        R"({"type":"20", "data":{"stamped":"1", "state":"playing", "errorUs":"-12", "skewPpm":"-99.8"}})";
    struct Case {
        const char *what;
        std::string answer;
        // Whether the unit has finished sending. The same half header is incomplete while more may
        // come and malformed once it has ended, whereas a whole report is accepted without waiting
        // for the end.
        bool ended;
        SyncReport::State state;
        size_t fields;
    } cases[] = {
        {"a whole report", Answer(20, report), false, SyncReport::kReport, 4},
        {"a report with no data", Answer(20, R"({"type":"20", "data":{ }})"), true, SyncReport::kReport, 0},
        {"a player without sync reports", Answer(20, "unknown"), true, SyncReport::kNone, 0},
        {"half a header so far", Answer(20, report).substr(0, 5), false, SyncReport::kIncomplete, 0},
        {"half a header, then the end", Answer(20, report).substr(0, 5), true, SyncReport::kMalformed, 0},
        {"half the body so far", Answer(20, report).substr(0, 30), false, SyncReport::kIncomplete, 0},
        {"a body shorter than said", Answer(20, report, 500), true, SyncReport::kMalformed, 0},
        {"another order's answer", Answer(12, report), true, SyncReport::kMalformed, 0},
        {"no data object", Answer(20, R"({"type":"20"})"), true, SyncReport::kMalformed, 0},
        {"a value that is not a string", Answer(20, R"({"type":"20", "data":{"late":0}})"), true,
         SyncReport::kMalformed, 0},
        {"an unfinished object", Answer(20, R"({"type":"20", "data":{"late":"0", )"), true, SyncReport::kMalformed,
         0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const SyncReport r = ParseSyncAnswer(c.answer, c.ended);
        EXPECT_EQ(c.state, r.state);
        EXPECT_EQ(c.fields, r.fields.size());
    }
    const SyncReport r = ParseSyncAnswer(Answer(20, report), false);
    // ASSERT stops here on a wrong size, before the indexes below would read past the end. Fields
    // keep the order of the answer, and their values stay text, sign and decimals included.
    ASSERT_EQ(4u, r.fields.size());
    EXPECT_EQ((std::pair<std::string, std::string>("state", "playing")), r.fields[1]);
    EXPECT_EQ((std::pair<std::string, std::string>("skewPpm", "-99.8")), r.fields[3]);
}

} // namespace
} // namespace installation
