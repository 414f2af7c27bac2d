// Placement of stamped chunks and the drift correction: the parts of the
// stamped play-out that hold no lock and touch no device.
#include <algorithm>
#include <cstring>

#include "pcm_pages.h"
#include "pcm_sync.h"

// ---- sequence numbers ---------------------------------------------------

namespace {

bool SeenBit(const SeqTracker *t, uint32_t back)
{
    return (t->seen[back / 32] >> (back % 32)) & 1u;
}

void SetSeen(SeqTracker *t, uint32_t back)
{
    t->seen[back / 32] |= 1u << (back % 32);
}

// The newest seq moves on by `by`: every bit moves back as far.
void ShiftSeen(SeqTracker *t, uint32_t by)
{
    if (by >= SEQ_WINDOW) {
        memset(t->seen, 0, sizeof(t->seen));
        return;
    }
    for (int k = SEQ_WINDOW - 1; k >= 0; --k) {
        const uint32_t from = static_cast<uint32_t>(k) >= by ? static_cast<uint32_t>(k) - by : UINT32_MAX;
        const bool bit = from != UINT32_MAX && SeenBit(t, from);
        if (bit)
            t->seen[k / 32] |= 1u << (k % 32);
        else
            t->seen[k / 32] &= ~(1u << (k % 32));
    }
}

} // namespace

void SeqTrackerReset(SeqTracker *t)
{
    memset(t, 0, sizeof(*t));
}

int SeqTrackerAccept(SeqTracker *t, uint32_t session, uint32_t seq)
{
    if (!t->active || session != t->session) {
        SeqTrackerReset(t);
        t->active = 1;
        t->session = session;
        t->maxSeq = seq;
        SetSeen(t, 0);
        return SEQ_RESTART;
    }
    const int32_t ahead = static_cast<int32_t>(seq - t->maxSeq);
    if (ahead > 0) {
        ShiftSeen(t, static_cast<uint32_t>(ahead));
        t->maxSeq = seq;
        SetSeen(t, 0);
        return SEQ_NEW;
    }
    const uint32_t back = static_cast<uint32_t>(-static_cast<int64_t>(ahead));
    if (back >= SEQ_WINDOW)
        return SEQ_TOO_OLD;
    if (SeenBit(t, back))
        return SEQ_DUPLICATE;
    SetSeen(t, back);
    return SEQ_REORDERED;
}

// ---- the ring of frames ------------------------------------------------------

int SyncRingInit(SyncRing *r, int64_t frames, int frameBytes)
{
    memset(r, 0, sizeof(*r));
    r->area = MapPages(static_cast<size_t>(frames) * frameBytes);
    if (r->area == nullptr)
        return -1;
    r->frames = frames;
    r->frameBytes = frameBytes;
    return 0;
}

void SyncRingFree(SyncRing *r)
{
    UnmapPages(r->area);
    r->area = nullptr;
    r->frames = 0;
    r->spans = 0;
}

void SyncRingClear(SyncRing *r)
{
    r->spans = 0;
}

namespace {

unsigned char *At(const SyncRing *r, int64_t pos)
{
    return r->area + static_cast<size_t>(pos % r->frames) * r->frameBytes;
}

// Copies frames between the ring (from pos on) and flat memory, both ways.
void CopyRing(const SyncRing *r, int64_t pos, unsigned char *flat, int64_t frames, bool intoRing)
{
    while (frames > 0) {
        const int64_t room = r->frames - pos % r->frames;
        const int64_t n = std::min(frames, room);
        const size_t bytes = static_cast<size_t>(n) * r->frameBytes;
        if (intoRing)
            memcpy(At(r, pos), flat, bytes);
        else
            memcpy(flat, At(r, pos), bytes);
        pos += n;
        flat += bytes;
        frames -= n;
    }
}

void EraseSpan(SyncRing *r, int i)
{
    for (int k = i; k + 1 < r->spans; ++k) {
        r->start[k] = r->start[k + 1];
        r->end[k] = r->end[k + 1];
    }
    --r->spans;
}

// Adds [a, b) to the spans, merging what touches it.
void AddSpan(SyncRing *r, int64_t a, int64_t b)
{
    int i = 0;
    while (i < r->spans && r->end[i] < a)
        ++i;
    if (i < r->spans && r->start[i] <= b) {
        r->start[i] = std::min(r->start[i], a);
        r->end[i] = std::max(r->end[i], b);
        while (i + 1 < r->spans && r->start[i + 1] <= r->end[i]) {
            r->end[i] = std::max(r->end[i], r->end[i + 1]);
            EraseSpan(r, i + 1);
        }
        return;
    }
    if (r->spans == SYNC_MAX_SPANS) {
        // Too many holes: the oldest span goes, as it would soon be played.
        EraseSpan(r, 0);
        if (i > 0)
            --i;
    }
    for (int k = r->spans; k > i; --k) {
        r->start[k] = r->start[k - 1];
        r->end[k] = r->end[k - 1];
    }
    r->start[i] = a;
    r->end[i] = b;
    ++r->spans;
}

} // namespace

int64_t SyncRingPut(SyncRing *r, int64_t pos, const unsigned char *data, int64_t frames)
{
    int64_t placed = 0;
    int64_t at = pos;
    const int64_t stop = pos + frames;
    // Only the parts not yet there: a duplicate never overwrites.
    for (int i = 0; i <= r->spans && at < stop; ++i) {
        const int64_t holeEnd = i < r->spans ? std::min(stop, r->start[i]) : stop;
        if (at < holeEnd) {
            CopyRing(r, at, const_cast<unsigned char *>(data) + (at - pos) * r->frameBytes, holeEnd - at, true);
            placed += holeEnd - at;
        }
        if (i < r->spans)
            at = std::max(at, r->end[i]);
    }
    if (placed > 0)
        AddSpan(r, pos, stop);
    return placed;
}

int64_t SyncRingNextFilled(const SyncRing *r, int64_t pos)
{
    for (int i = 0; i < r->spans; ++i) {
        if (r->end[i] > pos)
            return std::max(pos, r->start[i]);
    }
    return -1;
}

bool SyncRingFilled(const SyncRing *r, int64_t pos)
{
    return SyncRingNextFilled(r, pos) == pos;
}

namespace {

// Multiplies frames [from, from + n) of out by k/len, k running up (in) or down.
void Fade(unsigned char *out, int from, int n, int fade, bool in, int channels)
{
    for (int f = 0; f < n; ++f) {
        const int k = in ? f + 1 : n - f;
        for (int c = 0; c < channels; ++c) {
            unsigned char *p = out + (static_cast<size_t>(from + f) * channels + c) * 2;
            const int32_t s = static_cast<int16_t>(p[0] | p[1] << 8);
            const uint16_t v = static_cast<uint16_t>(static_cast<int16_t>(s * k / (fade + 1)));
            p[0] = v & 0xFF;
            p[1] = v >> 8;
        }
    }
}

} // namespace

int SyncRingRead(SyncRing *r, int64_t pos, int frames, unsigned char *out, int fadeFrames, bool wasFilled,
                 int channels)
{
    memset(out, 0, static_cast<size_t>(frames) * r->frameBytes);
    const int64_t stop = pos + frames;
    int holes = 0;
    int64_t at = pos;          // played up to here
    bool filled = wasFilled;   // whether the frame before `at` had data
    for (int i = 0; i < r->spans; ++i) {
        const int64_t a = std::max(at, r->start[i]);
        const int64_t b = std::min(stop, r->end[i]);
        if (r->end[i] <= at)
            continue;
        if (a >= stop)
            break;
        if (a > at) {
            if (filled)
                ++holes;  // data on both sides: a chunk that never came
            filled = false;
        }
        CopyRing(r, a, out + (a - pos) * r->frameBytes, b - a, false);
        const int offset = static_cast<int>(a - pos);
        const int n = static_cast<int>(b - a);
        if (!filled)
            Fade(out, offset, std::min(n, fadeFrames), fadeFrames, true, channels);
        // Spans that touch are merged, so a span ending early has a hole after it.
        if (b < stop || !SyncRingFilled(r, b)) {
            const int m = std::min(n, fadeFrames);
            Fade(out, offset + n - m, m, fadeFrames, false, channels);
        }
        filled = true;
        at = b;
    }
    if (at < stop && filled && SyncRingNextFilled(r, stop) >= 0)
        ++holes;
    return holes;
}

void SyncRingRelease(SyncRing *r, int64_t pos)
{
    while (r->spans > 0 && r->end[0] <= pos)
        EraseSpan(r, 0);
    if (r->spans > 0 && r->start[0] < pos)
        r->start[0] = pos;
}

// ---- drift correction ----------------------------------------------------

void SyncControlReset(SyncControl *c)
{
    memset(c, 0, sizeof(*c));
}

int32_t SyncControlMedianUs(const SyncControl *c)
{
    if (c->count == 0)
        return 0;
    int32_t v[SYNC_MEDIAN_WINDOW];
    memcpy(v, c->errUs, sizeof(int32_t) * c->count);
    std::nth_element(v, v + c->count / 2, v + c->count);
    return v[c->count / 2];
}

namespace {

const int kFitBlocks = 15;
const int64_t kFitPairNs = 8000000000LL;
const int64_t kSyncEarlyBandNs = 100000;
const int64_t kFitSkipNs = 6000000000LL;

int32_t MedianOf(int32_t *v, int n)
{
    std::nth_element(v, v + n / 2, v + n);
    return v[n / 2];
}

// Theil-Sen over the closed seconds: the median of the slopes between
// seconds at least 5 s apart, robust to a report that jumps for a while.
// Once a second; at most some 1500 pairs.
void FitDrift(SyncControl *c, int64_t nowNs)
{
    static int64_t slopes[SYNC_BLOCKS * SYNC_BLOCKS / 2];
    int n = 0;
    for (int i = 0; i < c->blocks; ++i) {
        for (int j = 0; j < c->blocks; ++j) {
            const int64_t dt = c->at[j] - c->at[i];
            if (dt >= kFitPairNs)
                slopes[n++] = (c->u[j] - c->u[i]) * 1000 / (dt / 1000000);
        }
    }
    if (n == 0)
        return;
    std::nth_element(slopes, slopes + n / 2, slopes + n);
    c->driftPpb = slopes[n / 2];
    // Where the line stands now: the median of every second carried along
    // it, so that a report off for less than half the window moves nothing.
    int32_t level[SYNC_BLOCKS];
    int m = 0;
    for (int i = 0; i < c->blocks; ++i)
        level[m++] = static_cast<int32_t>((c->u[i] + c->driftPpb * ((nowNs - c->at[i]) / 1000000) / 1000) / 1000);
    c->leftNs = static_cast<int64_t>(MedianOf(level, m)) * 1000 - c->corrNs;
}

void AddToBlock(SyncControl *c, int64_t nowNs, int64_t uNs)
{
    if (c->blockStart == 0)
        c->blockStart = nowNs;
    if (c->blockCount < SYNC_BLOCK_WRITES)
        c->blockUs[c->blockCount++] = static_cast<int32_t>(uNs / 1000);
    if (nowNs - c->blockStart < 1000000000)
        return;
    c->at[c->nextBlock] = c->blockStart + (nowNs - c->blockStart) / 2;
    c->u[c->nextBlock] = static_cast<int64_t>(MedianOf(c->blockUs, c->blockCount)) * 1000;
    c->nextBlock = (c->nextBlock + 1) % SYNC_BLOCKS;
    if (c->blocks < SYNC_BLOCKS)
        ++c->blocks;
    c->blockStart = 0;
    c->blockCount = 0;
    if (c->blocks >= kFitBlocks)
        FitDrift(c, nowNs);
}

} // namespace

int SyncControlStep(SyncControl *c, int64_t nowNs, int64_t errNs, int frames, int rate)
{
    c->errUs[c->next] = static_cast<int32_t>(std::max<int64_t>(INT32_MIN, std::min<int64_t>(INT32_MAX, errNs / 1000)));
    c->next = (c->next + 1) % SYNC_MEDIAN_WINDOW;
    if (c->count < SYNC_MEDIAN_WINDOW)
        ++c->count;
    c->farInRow = (errNs > kSyncResyncNowNs || errNs < -kSyncResyncNowNs) ? c->farInRow + 1 : 0;
    const int64_t median = static_cast<int64_t>(SyncControlMedianUs(c)) * 1000;
    // Late past the median bound, frames are dropped at once; early, the
    // frames are repeated at the full rate instead, since moving at once
    // would put silence into the sound. Past 30 ms either way: at once.
    if (c->farInRow >= 3 || (c->count >= SYNC_MEDIAN_WINDOW / 2 && median > kSyncResyncMedianNs))
        return SYNC_RESYNC;
    if (c->firstNs == 0)
        c->firstNs = nowNs;
    // The first seconds of a stream are left out of the fit: a sound
    // server's delay report is still settling then, more so while other
    // streams join it, and a slope fitted across that is off for a minute.
    if (nowNs - c->firstNs >= kFitSkipNs)
        AddToBlock(c, nowNs, errNs + c->corrNs);
    int64_t ppm1000 = c->driftPpb;
    if (c->blocks < kFitBlocks) {
        // Before the first fit the median of the last writes is all there is.
        if (median > kSyncEarlyBandNs || median < -kSyncEarlyBandNs)
            ppm1000 += median / 2;  // 50 ppm per 0.1 ms
    } else if (c->leftNs > kSyncDeadBandNs) {
        ppm1000 += (c->leftNs - kSyncDeadBandNs) / 5;  // 20 ppm per 0.1 ms
    } else if (c->leftNs < -kSyncDeadBandNs) {
        ppm1000 += (c->leftNs + kSyncDeadBandNs) / 5;
    }
    ppm1000 = std::max(-kSyncMaxPpm * 1000, std::min(kSyncMaxPpm * 1000, ppm1000));
    c->credit += ppm1000 * frames;
    int step = 0;
    if (c->credit >= 1000000000) {
        c->credit -= 1000000000;
        step = 1;
    } else if (c->credit <= -1000000000) {
        c->credit += 1000000000;
        step = -1;
    }
    c->corrNs += step * 1000000000LL / rate;
    // What was just corrected is no longer left.
    c->leftNs -= step * 1000000000LL / rate;
    return step;
}
