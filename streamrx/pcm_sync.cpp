// The stamped stream: chunks from the receive thread placed by sequence
// number (MP3 put in order before the decoder), the play-out at the
// sender's time with its drift correction, and what the order port tells.
#include "pcm_sync.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <pthread.h>
#include <vector>

#include "pcm_log.h"
#include "pcm_queue.h"

namespace {

const int64_t kNsPerSec = 1000000000;
// Fades at the edges of a hole: about 2 ms.
const int kFadeDivisor = 500;
// MP3 chunks held back waiting for one that is missing before the decoder
// moves on without it.
const int kMp3Hold = 4;
const unsigned char kMp3Magic[4] = {'K', 'S', 'P', '1'};
// A sound server's delay report settles over the first second or so after
// its stream starts to run; a start decided before then lands tens of ms
// off. Silence runs this long first.
const int64_t kSettleNs = 2000000000;

enum { STATE_NONE = 0, STATE_WAITING, STATE_PLAYING, STATE_REFUSED };
const char *const kStateNames[] = {"unstamped", "waiting", "playing", "refused"};

pthread_mutex_t gSyncMutex = PTHREAD_MUTEX_INITIALIZER;
std::atomic<bool> gActive{false};
bool gSessionClocks = false;

struct Stream {
    int rate, channels, frameBytes;
    int64_t bufferMs;
    SyncRing ring;
    SeqTracker seq;
    ClockEstimator clock;
    SyncControl control;
    uint32_t session;
    int64_t anchorPos, anchorDueNs, latencyNs;
    int64_t readPos;  // next frame to play; -1 before the start
    bool wasFilled;
    int state;
    uint32_t earlySession;  // session whose too-early chunks were logged
    bool earlyLogged;
    int64_t lastErrNs;
    int64_t runningSince;  // local time the device began to run; 0: it does not
    unsigned char *out;  // one write, with room for a frame more
    int outFrames;
    SyncCounters n;
};
Stream gS;

struct Held {
    uint32_t seq;
    int64_t pos;
    std::vector<unsigned char> bytes;
};
std::vector<Held> gHeld;  // receive thread only
uint32_t gNextSeq = 0;
std::vector<unsigned char> gEntry;

int64_t FramesToNs(int64_t frames)
{
    return frames * kNsPerSec / gS.rate;
}

int64_t NsToFrames(int64_t ns)
{
    return ns * gS.rate / kNsPerSec;
}

int64_t DueOf(int64_t pos)
{
    return gS.anchorDueNs + FramesToNs(pos - gS.anchorPos) + gS.latencyNs + GetSyncSettings().delayNs;
}

int64_t SenderNow()
{
    const int64_t local = LocalNow();
    if (GetSyncSettings().clockMode == SYNC_CLOCK_LAN)
        return local;
    return local - EstimatorOffset(&gS.clock, local);
}

int AllocOut(int frames)
{
    if (frames + 1 <= gS.outFrames)
        return 0;
    unsigned char *p = static_cast<unsigned char *>(realloc(gS.out, static_cast<size_t>(frames + 1) * gS.frameBytes));
    if (p == nullptr)
        return -1;
    gS.out = p;
    gS.outFrames = frames + 1;
    return 0;
}

// The ring holds the buffering time and a second more for what a sender
// sends ahead of time.
int MakeRing(int rate, int channels)
{
    SyncRingFree(&gS.ring);
    free(gS.out);
    gS.out = nullptr;
    gS.outFrames = 0;
    gS.rate = rate;
    gS.channels = channels;
    gS.frameBytes = 2 * channels;
    const int64_t frames = (gS.bufferMs + 1000) * rate / 1000;
    if (SyncRingInit(&gS.ring, frames, gS.frameBytes) != 0) {
        LOG_ERROR("Client - Sync : ring of [%lld] frames failed : [%02d] %s\n", static_cast<long long>(frames), errno,
                  strerror(errno));
        return -1;
    }
    return 0;
}

void Restart(const ChunkStamp &st)
{
    if (gS.state != STATE_NONE)
        ++gS.n.restarts;
    SyncRingClear(&gS.ring);
    SyncControlReset(&gS.control);
    gS.session = st.sessionId;
    gS.anchorPos = st.position;
    gS.anchorDueNs = st.dueNs;
    gS.latencyNs = static_cast<int64_t>(st.latencyMs) * 1000000;
    gS.readPos = -1;
    gS.wasFilled = false;
    gS.state = STATE_WAITING;
    gHeld.clear();
    gNextSeq = st.seq;
    LOG_INFO("Client - Sync : stamped stream, session [%08" PRIx32 "] from position [%lld], latency [%d] ms\n",
             st.sessionId, static_cast<long long>(st.position), st.latencyMs);
}

bool Refused(const ChunkStamp &st)
{
    if (st.latencyMs <= gS.bufferMs)
        return false;
    if (gS.state != STATE_REFUSED || gS.session != st.sessionId) {
        LOG_ERROR("Client - Sync : group latency [%d] ms does not fit the buffering of [%lld] ms "
                  "(buf_rate, buf_rate_ms and one second), session [%08" PRIx32 "] not played\n",
                  st.latencyMs, static_cast<long long>(gS.bufferMs), st.sessionId);
        gS.state = STATE_REFUSED;
        gS.session = st.sessionId;
        SeqTrackerReset(&gS.seq);
    }
    ++gS.n.refused;
    return true;
}

// The ring holds the group latency and a second of sending ahead. A chunk
// sent further ahead than that (a sender's burst on top of the latency)
// cannot be held until its time: it is refused, never taken for a jump of
// the stream and restarted on.
bool TooEarly(const ChunkStamp &st, int64_t frames)
{
    const int64_t aheadMs = st.latencyMs + st.leadUs / 1000 + frames * 1000 / gS.rate;
    if (aheadMs <= gS.bufferMs + 1000)
        return false;
    if (!gS.earlyLogged || gS.earlySession != st.sessionId) {
        LOG_ERROR("Client - Sync : chunks come [%lld] ms before they play, more than the [%lld] ms the unit "
                  "holds (buf_rate, buf_rate_ms and one second), session [%08" PRIx32 "] not played: "
                  "lower the sender's burst or the group latency\n",
                  static_cast<long long>(aheadMs), static_cast<long long>(gS.bufferMs + 1000), st.sessionId);
        gS.earlyLogged = true;
        gS.earlySession = st.sessionId;
    }
    ++gS.n.refused;
    return true;
}

// A chunk that would land beyond the ring from where the play-out stands
// is a jump of the stream: follow it at once.
bool BeyondRing(int64_t pos, int64_t frames)
{
    const int64_t from = gS.readPos >= 0 ? gS.readPos : SyncRingNextFilled(&gS.ring, 0);
    if (from < 0)
        return false;
    return pos + frames > from + gS.ring.frames || pos + gS.ring.frames < from;
}

// Before the start nothing plays: frames further behind the newest than
// the latency (and half a second) would only be dropped by the start, and
// they would fill the ring until a chunk landed beyond it and restarted the
// stream, which a start that waits for the device to settle runs into at a
// short latency.
void KeepOnlyPlayable(int64_t newest)
{
    if (gS.readPos >= 0)
        return;
    const int64_t keep = NsToFrames(gS.latencyNs + GetSyncSettings().delayNs) + gS.rate / 2;
    SyncRingRelease(&gS.ring, newest - keep);
}

bool Behind(int64_t pos, int64_t frames)
{
    return gS.readPos >= 0 && pos + frames <= gS.readPos;
}

// Hands one MP3 chunk to the decoder, its position in front.
void QueueMp3(int64_t pos, const unsigned char *bytes, size_t length)
{
    if (Behind(pos, 1)) {
        ++gS.n.late;
        return;
    }
    gEntry.resize(SYNC_MP3_PREFIX + length);
    memcpy(gEntry.data(), kMp3Magic, 4);
    for (int i = 0; i < 8; ++i)
        gEntry[4 + i] = static_cast<unsigned char>(static_cast<uint64_t>(pos) >> (8 * i));
    memcpy(gEntry.data() + SYNC_MP3_PREFIX, bytes, length);
    gtMp3Queue.SetQueue(&gtMp3Queue, gEntry.data(), static_cast<int>(gEntry.size()));
}

void ReleaseHeldInOrder()
{
    for (bool found = true; found;) {
        found = false;
        for (size_t i = 0; i < gHeld.size(); ++i) {
            if (gHeld[i].seq == gNextSeq) {
                QueueMp3(gHeld[i].pos, gHeld[i].bytes.data(), gHeld[i].bytes.size());
                gHeld.erase(gHeld.begin() + static_cast<long>(i));
                ++gNextSeq;
                found = true;
                break;
            }
        }
    }
}

// Chunks wait for a missing one no longer than a quarter of the latency
// (by their positions): the decoder still has to come after them, and
// long packets (an RTP sender's three frames, 72 ms) at a short latency
// would otherwise all come too late.
bool HeldTooLong()
{
    int64_t lo = gHeld[0].pos, hi = gHeld[0].pos;
    for (const Held &h : gHeld) {
        lo = std::min(lo, h.pos);
        hi = std::max(hi, h.pos);
    }
    return hi - lo >= NsToFrames(gS.latencyNs) / 4;
}

// The decoder needs its frames in order: a chunk ahead of a missing one
// waits until that one comes or kMp3Hold are waiting (or HeldTooLong); then the missing one
// is given up (its time is a hole) and comes too late if it comes.
void TakeMp3(const ChunkStamp &st, const unsigned char *body, int length)
{
    const int32_t ahead = static_cast<int32_t>(st.seq - gNextSeq);
    if (ahead < 0) {
        ++gS.n.late;
        return;
    }
    if (ahead == 0) {
        QueueMp3(st.position, body, static_cast<size_t>(length));
        ++gNextSeq;
    } else {
        gHeld.push_back({st.seq, st.position, std::vector<unsigned char>(body, body + length)});
        if (static_cast<int>(gHeld.size()) >= kMp3Hold || HeldTooLong()) {
            uint32_t first = gHeld[0].seq;
            for (const Held &h : gHeld)
                first = static_cast<int32_t>(h.seq - first) < 0 ? h.seq : first;
            gNextSeq = first;
        }
    }
    ReleaseHeldInOrder();
}

void TakePlaced(const ChunkStamp &st, const unsigned char *body, int length, bool mp3)
{
    if (mp3) {
        TakeMp3(st, body, length);
        return;
    }
    const int64_t frames = length / gS.frameBytes;
    if (Behind(st.position, frames)) {
        ++gS.n.late;
        return;
    }
    if (SyncRingPut(&gS.ring, st.position, body, frames) == 0)
        ++gS.n.duplicate;
}

int TakeLocked(const ChunkStamp &st, int64_t recvRealNs, const unsigned char *header, const unsigned char *body,
               int length, bool mp3)
{
    const int rate = static_cast<int>(static_cast<uint32_t>(header[4] | header[5] << 8 | header[6] << 16 |
                                                            static_cast<uint32_t>(header[7]) << 24));
    const int channels = static_cast<int16_t>(header[8] | header[9] << 8);
    if (rate <= 0 || rate > 192000 || channels < 1 || channels > 8)
        return 1;
    if ((gS.ring.area == nullptr || rate != gS.rate || channels != gS.channels) && MakeRing(rate, channels) != 0)
        return 1;
    if (Refused(st))
        return 1;
    // The old session's line would put the new one's chunks hours off, and
    // the estimate takes a lasting jump only after seconds of them.
    if (gSessionClocks && (!gS.seq.active || gS.seq.session != st.sessionId))
        EstimatorReset(&gS.clock);
    EstimatorAdd(&gS.clock, LocalClockOf(recvRealNs), st.dueNs - static_cast<int64_t>(st.leadUs) * 1000);
    // An MP3 chunk's length in frames is known only once decoded: a layer
    // III frame's 1152 is the most.
    if (TooEarly(st, mp3 ? 1152 : length / gS.frameBytes))
        return 1;
    const int64_t frames = mp3 ? 1 : length / gS.frameBytes;
    KeepOnlyPlayable(st.position);
    int verdict = SeqTrackerAccept(&gS.seq, st.sessionId, st.seq);
    if (verdict != SEQ_RESTART && BeyondRing(st.position, frames)) {
        SeqTrackerReset(&gS.seq);
        verdict = SeqTrackerAccept(&gS.seq, st.sessionId, st.seq);
    }
    ++gS.n.chunks;
    switch (verdict) {
    case SEQ_RESTART: Restart(st); break;
    case SEQ_DUPLICATE: ++gS.n.duplicate; return 1;
    case SEQ_TOO_OLD: ++gS.n.late; return 1;
    case SEQ_REORDERED: ++gS.n.reordered; break;
    default:
        // Chunks in order carry the line from position to time; the sender
        // may have moved it (a pause), and the play-out follows.
        gS.anchorPos = st.position;
        gS.anchorDueNs = st.dueNs;
        gS.latencyNs = static_cast<int64_t>(st.latencyMs) * 1000000;
        break;
    }
    TakePlaced(st, body, length, mp3);
    return 1;
}

// The sample-exact start: silence until the first frame is due, or the
// frames whose time has passed dropped.
SyncWrite StartWrite(int frames, int64_t dacNs)
{
    SyncWrite w = {gS.out, frames};
    memset(gS.out, 0, static_cast<size_t>(frames) * gS.frameBytes);
    const int64_t first = SyncRingNextFilled(&gS.ring, 0);
    if (first < 0)
        return w;
    const int64_t lateNs = dacNs - DueOf(first);
    if (lateNs < 0) {
        const int64_t early = NsToFrames(-lateNs);
        if (early >= frames)
            return w;
        gS.readPos = first;
        if (early > 0) {
            w.frames = static_cast<int>(early);
            gS.state = STATE_PLAYING;
            LOG_INFO("Client - Sync : playing session [%08" PRIx32 "] at position [%lld] after [%lld] frames of "
                     "silence\n",
                     gS.session, static_cast<long long>(first), static_cast<long long>(early));
            return w;
        }
    } else {
        gS.readPos = first + NsToFrames(lateNs);
    }
    gS.state = STATE_PLAYING;
    LOG_INFO("Client - Sync : playing session [%08" PRIx32 "] at position [%lld], [%lld] us late at the start\n",
             gS.session, static_cast<long long>(gS.readPos), static_cast<long long>(lateNs / 1000));
    w.frames = 0;
    return w;
}

// Moves the play-out by the error at once: frames dropped when late,
// silence when early.
SyncWrite Resync(int frames, int64_t errNs)
{
    ++gS.n.resyncs;
    SyncControlReset(&gS.control);
    LOG_INFO("Client - Sync : re-sync by [%lld] us\n", static_cast<long long>(errNs / 1000));
    SyncWrite w = {gS.out, 0};
    if (errNs > 0) {
        gS.readPos += NsToFrames(errNs);
        SyncRingRelease(&gS.ring, gS.readPos);
        return w;
    }
    w.frames = static_cast<int>(std::min<int64_t>(frames, NsToFrames(-errNs)));
    memset(gS.out, 0, static_cast<size_t>(w.frames) * gS.frameBytes);
    return w;
}

// One frame dropped from the middle of n frames (+1) or the middle one
// played twice (-1), leaving `frames` frames in out.
void Correct(int step, int frames)
{
    const size_t fb = static_cast<size_t>(gS.frameBytes);
    const int mid = frames / 2;
    if (step > 0)
        memmove(gS.out + mid * fb, gS.out + (mid + 1) * fb, (frames - mid) * fb);
    else if (step < 0)
        memmove(gS.out + (mid + 1) * fb, gS.out + mid * fb, (frames - 1 - mid) * fb);
}

SyncWrite PlayWrite(int frames, int64_t dacNs, bool running)
{
    const int64_t errNs = dacNs - DueOf(gS.readPos);
    gS.lastErrNs = errNs;
    // A device that is not running yet tells no time; what is written now
    // is measured once it runs.
    const int step = running ? SyncControlStep(&gS.control, LocalNow(), errNs, frames, gS.rate) : 0;
    if (step == SYNC_RESYNC)
        return Resync(frames, errNs);
    const int take = frames + step;
    const int holes = SyncRingRead(&gS.ring, gS.readPos, take, gS.out, std::max(1, gS.rate / kFadeDivisor),
                                   gS.wasFilled, gS.channels);
    gS.n.concealed += holes;
    gS.wasFilled = SyncRingFilled(&gS.ring, gS.readPos + take - 1);
    gS.readPos += take;
    SyncRingRelease(&gS.ring, gS.readPos);
    Correct(step, frames);
    return {gS.out, frames};
}

} // namespace

int SyncInit(int rate, int channels, int64_t bufferMs)
{
    pthread_mutex_lock(&gSyncMutex);
    gS.bufferMs = bufferMs;
    const int rc = MakeRing(rate, channels);
    pthread_mutex_unlock(&gSyncMutex);
    return rc;
}

void SyncFree()
{
    pthread_mutex_trylock(&gSyncMutex);
    pthread_mutex_unlock(&gSyncMutex);
    SyncRingFree(&gS.ring);
    free(gS.out);
    gS.out = nullptr;
    gS.outFrames = 0;
}

int SyncTakeChunk(const unsigned char *header, int64_t recvRealNs, const unsigned char *body, int length, bool mp3)
{
    ChunkStamp st;
    if (ReadChunkStamp(header, &st) != 0) {
        if (gActive.exchange(false)) {
            LOG_INFO("Client - Sync : chunks without stamps, playing by buffer depth\n");
            pthread_mutex_lock(&gSyncMutex);
            gS.state = STATE_NONE;
            SeqTrackerReset(&gS.seq);
            pthread_mutex_unlock(&gSyncMutex);
        }
        return 0;
    }
    pthread_mutex_lock(&gSyncMutex);
    const int rc = TakeLocked(st, recvRealNs, header, body, length, mp3);
    const bool playable = gS.state == STATE_WAITING || gS.state == STATE_PLAYING;
    pthread_mutex_unlock(&gSyncMutex);
    gActive = playable;
    return rc;
}

bool SyncActive()
{
    return gActive.load();
}

void SyncSetSessionClocks(bool own)
{
    pthread_mutex_lock(&gSyncMutex);
    gSessionClocks = own;
    pthread_mutex_unlock(&gSyncMutex);
}

bool SyncMp3Entry(const unsigned char *entry, int length, int64_t *pos)
{
    if (length < SYNC_MP3_PREFIX || memcmp(entry, kMp3Magic, 4) != 0)
        return false;
    uint64_t v = 0;
    for (int i = 0; i < 8; ++i)
        v |= static_cast<uint64_t>(entry[4 + i]) << (8 * i);
    *pos = static_cast<int64_t>(v);
    return true;
}

void SyncPutDecoded(int64_t pos, const unsigned char *pcm, int frames)
{
    pthread_mutex_lock(&gSyncMutex);
    if (gS.ring.area != nullptr && gS.state != STATE_NONE) {
        if (Behind(pos, frames))
            ++gS.n.late;
        else if (!BeyondRing(pos, frames))
            SyncRingPut(&gS.ring, pos, pcm, frames);
    }
    pthread_mutex_unlock(&gSyncMutex);
}

void SyncNoteDuplicate()
{
    pthread_mutex_lock(&gSyncMutex);
    ++gS.n.duplicate;
    pthread_mutex_unlock(&gSyncMutex);
}

void SyncNoteAfterLoss()
{
    pthread_mutex_lock(&gSyncMutex);
    ++gS.n.afterLoss;
    pthread_mutex_unlock(&gSyncMutex);
}

SyncWrite SyncNextWrite(int frames, int64_t delayFrames, bool running)
{
    pthread_mutex_lock(&gSyncMutex);
    SyncWrite w = {nullptr, 0};
    if (gS.ring.area != nullptr && AllocOut(frames) == 0) {
        const int64_t dacNs = SenderNow() + FramesToNs(delayFrames);
        const int64_t now = LocalNow();
        if (!running)
            gS.runningSince = 0;
        else if (gS.runningSince == 0)
            gS.runningSince = now;
        if (gS.readPos >= 0) {
            w = PlayWrite(frames, dacNs, running);
        } else if (running && now - gS.runningSince >= kSettleNs) {
            w = StartWrite(frames, dacNs);
        } else {
            memset(gS.out, 0, static_cast<size_t>(frames) * gS.frameBytes);
            w = {gS.out, frames};
        }
    }
    pthread_mutex_unlock(&gSyncMutex);
    return w;
}

SyncCounters SyncGetCounters()
{
    pthread_mutex_lock(&gSyncMutex);
    const SyncCounters n = gS.n;
    pthread_mutex_unlock(&gSyncMutex);
    return n;
}

void SyncReport(int type, char *out, int size)
{
    pthread_mutex_lock(&gSyncMutex);
    const int64_t local = LocalNow();
    const int64_t offsetNs = EstimatorOffset(&gS.clock, local);
    const SyncCounters &n = gS.n;
    snprintf(out, static_cast<size_t>(size),
             "{\"type\":\"%d\", \"data\":{\"stamped\":\"%d\", \"state\":\"%s\", \"clock\":\"%s\", "
             "\"errorUs\":\"%lld\", \"medianErrorUs\":\"%d\", \"driftPpm\":\"%.3f\", \"clockOffsetUs\":\"%lld\", \"skewPpm\":\"%.3f\", "
             "\"latencyMs\":\"%lld\", \"delayUs\":\"%lld\", \"chunks\":\"%lld\", \"concealed\":\"%lld\", "
             "\"late\":\"%lld\", \"duplicate\":\"%lld\", \"reordered\":\"%lld\", \"resyncs\":\"%lld\", "
             "\"restarts\":\"%lld\", \"afterLoss\":\"%lld\", \"refused\":\"%lld\"}}",
             type, gS.state == STATE_NONE ? 0 : 1, kStateNames[gS.state],
             GetSyncSettings().clockMode == SYNC_CLOCK_LAN ? "lan" : "estimate",
             static_cast<long long>(gS.lastErrNs / 1000), SyncControlMedianUs(&gS.control),
             gS.control.driftPpb / 1000.0,
             static_cast<long long>(offsetNs / 1000), gS.clock.slopePpb / 1000.0,
             static_cast<long long>(gS.latencyNs / 1000000), static_cast<long long>(GetSyncSettings().delayNs / 1000),
             static_cast<long long>(n.chunks), static_cast<long long>(n.concealed), static_cast<long long>(n.late),
             static_cast<long long>(n.duplicate), static_cast<long long>(n.reordered),
             static_cast<long long>(n.resyncs), static_cast<long long>(n.restarts),
             static_cast<long long>(n.afterLoss), static_cast<long long>(n.refused));
    pthread_mutex_unlock(&gSyncMutex);
}
