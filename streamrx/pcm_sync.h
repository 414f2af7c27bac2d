// Play-out of a stamped stream: every chunk is placed by its sequence
// number and stream position, and every sample is played when the sender's
// clock reaches its stamp plus the group latency. Units of one sender then
// play together whatever each of them lost, got twice or got late. A stream
// without stamps never comes here.
#ifndef PCM_SYNC_H
#define PCM_SYNC_H

#include <cstdint>

#include "pcm_stamp.h"

// ---- settings and the unit's clock (pcm_sync_clock.cpp) ---------------

enum { SYNC_CLOCK_ESTIMATE = 0, SYNC_CLOCK_LAN = 1 };

struct SyncSettings {
    int clockMode;         // SYNC_CLOCK_ESTIMATE or SYNC_CLOCK_LAN
    int64_t delayNs;       // per-unit delay added to the play-out
    int64_t testOffsetNs;  // test aid: the unit's clock is this far off...
    int64_t testSkewPpb;   // ...and runs this many parts per billion fast
};

// Reads /config/client/sync/{clock,delay_ms,test_clock_offset_ms,
// test_clock_skew_ppm}; a missing key is its default (estimate, 0, 0, 0).
// A value that is not what its key takes is logged and -1.
int LoadSyncSettings();
const SyncSettings &GetSyncSettings();
void SetSyncSettings(const SyncSettings &settings);
// Parses a decimal number with up to 9 fractional digits ("7.000", "-0.5")
// into units of 10^-scaleDigits of it: ParseDecimal("7.25", 6, &v) gives
// 7250000. 0 or -1.
int ParseDecimal(const char *text, int scaleDigits, int64_t *out);

// The unit's clock: CLOCK_REALTIME (what chrony or PTP keeps) as the test
// aid offsets and skews it.
int64_t LocalClockOf(int64_t realtimeNs);
int64_t LocalNow();
int64_t RealtimeNow();

// The sender's clock seen from the unit, from when chunks were sent and
// when they arrived: the lower envelope of (arrival - sending) over the last
// minute, as a line, so that it follows a skew too. Its offset includes the
// least transit time, which units on one network share.
enum { SYNC_CLOCK_BUCKETS = 60 };
struct ClockEstimator {
    int64_t bucketStart;  // local time the open bucket began; 0 before any
    int64_t bucketMin;    // least (arrival - sending) in the open bucket
    int64_t bucketAt;     // local time of that least one
    int64_t at[SYNC_CLOCK_BUCKETS], min[SYNC_CLOCK_BUCKETS];
    int count, next;      // closed buckets kept, where the next goes
    // the line: offset(t) = base + slopePpb * (t - ref) / 1e9
    int64_t ref, base, slopePpb;
    int valid;
    int64_t lateSince;    // local time chunks began to come far later than the line; 0: they do not
};
void EstimatorReset(ClockEstimator *e);
// One chunk: arrived at local time recvNs, sent at sender time sentNs.
void EstimatorAdd(ClockEstimator *e, int64_t recvNs, int64_t sentNs);
// Local clock minus sender clock at local time localNs; 0 before any chunk.
int64_t EstimatorOffset(const ClockEstimator *e, int64_t localNs);

// ---- placement (pcm_sync_ring.cpp) ------------------------------------

// Which chunks of a session came: duplicates and chunks too old to place.
enum { SEQ_WINDOW = 1024 };
enum { SEQ_NEW = 0, SEQ_REORDERED, SEQ_DUPLICATE, SEQ_TOO_OLD, SEQ_RESTART };
struct SeqTracker {
    int active;
    uint32_t session;
    uint32_t maxSeq;
    uint32_t seen[SEQ_WINDOW / 32];  // bit k: maxSeq - k came
};
void SeqTrackerReset(SeqTracker *t);
int SeqTrackerAccept(SeqTracker *t, uint32_t session, uint32_t seq);

// Sample frames by stream position in a ring, with the spans that were
// filled; what no chunk filled reads as silence, faded at its edges.
enum { SYNC_MAX_SPANS = 64 };
struct SyncRing {
    unsigned char *area;
    int64_t frames;
    int frameBytes;
    int spans;
    int64_t start[SYNC_MAX_SPANS], end[SYNC_MAX_SPANS];  // sorted, disjoint
};
int SyncRingInit(SyncRing *r, int64_t frames, int frameBytes);
void SyncRingFree(SyncRing *r);
void SyncRingClear(SyncRing *r);
// Places frames at pos; the frames already placed stay. Returns the frames
// newly placed (0: all were there).
int64_t SyncRingPut(SyncRing *r, int64_t pos, const unsigned char *data, int64_t frames);
// First position filled at or after pos, or -1.
int64_t SyncRingNextFilled(const SyncRing *r, int64_t pos);
bool SyncRingFilled(const SyncRing *r, int64_t pos);
// Copies [pos, pos + frames) into out, silence where nothing was placed,
// fading fadeFrames in after and out before every hole (wasFilled: whether
// pos - 1 was played from data). Returns the holes that begin in the range
// and have data after them (concealed chunks).
int SyncRingRead(SyncRing *r, int64_t pos, int frames, unsigned char *out, int fadeFrames, bool wasFilled,
                 int channels);
// Forgets the spans before pos.
void SyncRingRelease(SyncRing *r, int64_t pos);

// ---- drift correction (pcm_sync_ring.cpp) -----------------------------

// Errors are how late the next frame will sound (ns; negative: early). The
// device's delay as ALSA tells it jitters and can sit a fraction of a ms off
// for long stretches, while the device's clock itself is steady; so the
// errors, with what the corrections so far have moved, are kept as one
// median a second over the last minute. The drift between the sound clock
// and the sender's is the median slope between seconds at least 8 s apart
// (a report that jumps and stays moves it little) and is corrected as it
// goes; what is left beyond 0.05 ms (the median of the window's seconds
// carried along that slope) is corrected at 20 ppm per 0.1 ms. The first
// 6 s are left out of the fit (a sound server's report is still settling);
// until the fit has 15 s, the median of the last writes beyond 0.1 ms is
// corrected at 50 ppm per 0.1 ms. At most 500 ppm in all, by dropping or
// repeating single frames. Late past the median bound below, or 30 ms off
// either way three writes in a row, the play-out is moved at once; a report
// that jumps by a few ms for a while (streams joining a sound server) so
// moves a unit at 500 ppm at most, never by the whole jump. The late bound
// is above one write (21 ms at 48 kHz): a shared sound server misreports by
// just that now and then, and a re-sync on it put a unit a chunk off.
enum { SYNC_MEDIAN_WINDOW = 31, SYNC_BLOCKS = 60, SYNC_BLOCK_WRITES = 64 };
const int64_t kSyncDeadBandNs = 50000;
const int64_t kSyncMaxPpm = 500;
const int64_t kSyncResyncMedianNs = 25000000;  // median beyond 25 ms late
const int64_t kSyncResyncNowNs = 30000000;    // or 30 ms, three writes in a row
struct SyncControl {
    int32_t errUs[SYNC_MEDIAN_WINDOW];  // the last errors as measured
    int count, next;
    int farInRow;
    int64_t corrNs;       // how far drops (+) and repeats (-) moved the play-out
    int64_t credit;       // frames x ppm/1000 still owed
    int64_t blockStart;   // local time the open second began; 0 before
    int32_t blockUs[SYNC_BLOCK_WRITES];
    int blockCount;
    int64_t at[SYNC_BLOCKS], u[SYNC_BLOCKS];  // closed seconds: time, median
    int blocks, nextBlock;
    int64_t driftPpb;     // once 15 seconds are in
    int64_t leftNs;       // error left beside the drift, from the last 8 s
    int64_t firstNs;      // local time of the first write measured
};
void SyncControlReset(SyncControl *c);
// One write of `frames` at local time nowNs: +1 to drop a frame in it, -1
// to repeat one, 0; SYNC_RESYNC when the play-out is to be moved by the
// error at once.
enum { SYNC_RESYNC = 2 };
int SyncControlStep(SyncControl *c, int64_t nowNs, int64_t errNs, int frames, int rate);
int32_t SyncControlMedianUs(const SyncControl *c);

// ---- header and body datagrams (pcm_sync_pair.cpp) --------------------

// A network loses, duplicates and reorders datagrams one at a time, a
// chunk's header or its body alone. A stamped header names its body by CRC
// and length, so on a stamped multicast stream bodies are paired with their
// headers by those instead of by arrival order: a duplicated header or body
// is dropped, and a body that passed its header, or a header that passed
// the body before it, still finds its other half.
enum { PAIR_SLOTS = 4, PAIR_DONE = 32 };
enum { PAIR_HELD = 0, PAIR_CHUNK, PAIR_DUPLICATE, PAIR_PLAIN };
struct PairHalf {
    bool used;
    uint64_t age;
    unsigned char header[64];
    int64_t recvNs;
    uint32_t session, seq;
    uint16_t crc;
    int length;
    unsigned char *body;  // bodies only
};
struct PairedChunk {
    const unsigned char *header;
    int64_t recvNs;
    const unsigned char *body;
    int length;
};
struct DatagramPairer {
    PairHalf headers[PAIR_SLOTS], bodies[PAIR_SLOTS];
    struct { uint32_t session, seq; uint16_t crc; int length; } done[PAIR_DONE];
    int doneCount, doneNext;
    uint64_t clock;
    PairHalf out;  // the chunk last given out: its header and body
};
// A pairer starts zeroed (static storage, memset) or reset.
void PairerReset(DatagramPairer *p);
void PairerFree(DatagramPairer *p);
// One datagram that arrived at recvNs. pcmLength: a PCM body's length (the
// play information's chunk size); 0 for MP3, whose header gives it.
// PAIR_CHUNK: *out is a whole chunk, valid until the next call. PAIR_HELD:
// kept for its other half. PAIR_DUPLICATE: a half already paired, dropped.
// PAIR_PLAIN: a 64-byte datagram without a stamp, a header for the plain
// path. -1: out of memory.
int PairerOffer(DatagramPairer *p, const unsigned char *data, int length, int64_t recvNs, int pcmLength, bool mp3,
                PairedChunk *out);

// ---- the stamped stream (pcm_sync.cpp) --------------------------------

struct SyncCounters {
    int64_t chunks, concealed, late, duplicate, reordered, resyncs, restarts, afterLoss, refused;
};

// Sizes the ring for the stream being played; called with the stack. 0 or -1.
int SyncInit(int rate, int channels, int64_t bufferMs);
void SyncFree();
// A chunk from the receive thread: 1 when it was stamped and taken here,
// 0 when it carries no stamp (the design's path plays it). recvRealNs is
// CLOCK_REALTIME when its header arrived.
int SyncTakeChunk(const unsigned char *header, int64_t recvRealNs, const unsigned char *body, int length,
                  bool mp3);
// Whether a stamped stream is being played.
bool SyncActive();
// Each session has a clock of its own (RTP: a new sender's timestamps
// start anywhere), so a new session starts the estimate of the sender's
// clock again. Off: every session of a sender shares its clock.
void SyncSetSessionClocks(bool own);
// The decode thread's output of a stamped MP3 stream: frames of samples at
// a stream position.
void SyncPutDecoded(int64_t pos, const unsigned char *pcm, int frames);
// MP3 queue entries of a stamped stream carry their position in front.
enum { SYNC_MP3_PREFIX = 12 };
bool SyncMp3Entry(const unsigned char *entry, int length, int64_t *pos);
// The decoder saw a frame right after a loss.
void SyncNoteAfterLoss();
// A datagram that repeated half of a chunk already taken.
void SyncNoteDuplicate();

// One write of the playback loop for a stamped stream: fills out with
// `frames` frames (or one more or fewer) and says how many.
struct SyncWrite {
    unsigned char *data;
    int frames;
};
// delayFrames: what the device holds before the next frame written;
// running: whether the device plays (a stopped one tells no time).
SyncWrite SyncNextWrite(int frames, int64_t delayFrames, bool running);
SyncCounters SyncGetCounters();
// The sync report of the order port, JSON, into out.
void SyncReport(int type, char *out, int size);

#endif
