// The stamped play-out's parts without a device: placement by sequence
// number and position, the ring's holes and fades, the sender-clock
// estimate, the drift correction, and the hand-off from the receive thread.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "pcm_crc.h"
#include "pcm_playfunc.h"
#include "pcm_queue.h"
#include "pcm_stamp.h"
#include "pcm_sync.h"

namespace {

// ---- sequence numbers ------------------------------------------------------

struct SeqCase {
    const char *name;
    std::vector<std::pair<uint32_t, uint32_t>> chunks;  // session, seq
    std::vector<int> verdicts;
};

TEST(SyncSeq, VerdictsInOrderLostDuplicateReorderedOldAndNewSession)
{
    const SeqCase cases[] = {
        {"in order", {{7, 0}, {7, 1}, {7, 2}}, {SEQ_RESTART, SEQ_NEW, SEQ_NEW}},
        {"lost one", {{7, 0}, {7, 2}, {7, 3}}, {SEQ_RESTART, SEQ_NEW, SEQ_NEW}},
        {"duplicate newest and older", {{7, 0}, {7, 1}, {7, 1}, {7, 2}, {7, 0}},
         {SEQ_RESTART, SEQ_NEW, SEQ_DUPLICATE, SEQ_NEW, SEQ_DUPLICATE}},
        {"reordered, then its copy", {{7, 0}, {7, 2}, {7, 1}, {7, 1}},
         {SEQ_RESTART, SEQ_NEW, SEQ_REORDERED, SEQ_DUPLICATE}},
        {"older than the window", {{7, 5000}, {7, 5000 - SEQ_WINDOW}, {7, 5000 - SEQ_WINDOW + 1}},
         {SEQ_RESTART, SEQ_TOO_OLD, SEQ_REORDERED}},
        {"new session", {{7, 10}, {8, 10}, {8, 11}, {7, 12}}, {SEQ_RESTART, SEQ_RESTART, SEQ_NEW, SEQ_RESTART}},
        {"across the wrap", {{7, 0xFFFFFFFFu}, {7, 0}, {7, 0xFFFFFFFFu}, {7, 1}},
         {SEQ_RESTART, SEQ_NEW, SEQ_DUPLICATE, SEQ_NEW}},
        {"far jump keeps no old bits", {{7, 0}, {7, 3000}, {7, 2999}}, {SEQ_RESTART, SEQ_NEW, SEQ_REORDERED}},
    };
    for (const SeqCase &c : cases) {
        SeqTracker t;
        SeqTrackerReset(&t);
        for (size_t i = 0; i < c.chunks.size(); ++i)
            EXPECT_EQ(SeqTrackerAccept(&t, c.chunks[i].first, c.chunks[i].second), c.verdicts[i])
                << c.name << ", chunk " << i;
    }
}

// ---- the ring ----------------------------------------------------------------

const int kChannels = 2;
const int kFrameBytes = 4;

std::vector<unsigned char> Constant(int frames, int16_t value)
{
    std::vector<unsigned char> v(static_cast<size_t>(frames) * kFrameBytes);
    for (size_t i = 0; i < v.size(); i += 2) {
        v[i] = static_cast<unsigned char>(value & 0xFF);
        v[i + 1] = static_cast<unsigned char>((value >> 8) & 0xFF);
    }
    return v;
}

int16_t SampleAt(const std::vector<unsigned char> &v, int frame)
{
    return static_cast<int16_t>(v[frame * kFrameBytes] | v[frame * kFrameBytes + 1] << 8);
}

class SyncRingTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(SyncRingInit(&ring_, 1000, kFrameBytes), 0); }
    void TearDown() override { SyncRingFree(&ring_); }
    std::vector<unsigned char> Read(int64_t pos, int frames, bool wasFilled, int fade, int *holes)
    {
        std::vector<unsigned char> out(static_cast<size_t>(frames) * kFrameBytes);
        *holes = SyncRingRead(&ring_, pos, frames, out.data(), fade, wasFilled, kChannels);
        return out;
    }
    SyncRing ring_;
};

TEST_F(SyncRingTest, ChunksLandAtTheirPositionInAnyOrderAndAHoleIsFadedSilence)
{
    // Chunks of 100 frames at 0, 200 (after the missing 100) and, out of
    // order, 300 before 200's copy; positions past the ring's end wrap.
    EXPECT_EQ(SyncRingPut(&ring_, 900, Constant(100, 1000).data(), 100), 100);
    EXPECT_EQ(SyncRingPut(&ring_, 1100, Constant(100, 3000).data(), 100), 100);
    EXPECT_EQ(SyncRingPut(&ring_, 1200, Constant(100, 4000).data(), 100), 100);
    // A duplicate places nothing and changes nothing.
    EXPECT_EQ(SyncRingPut(&ring_, 1100, Constant(100, -5).data(), 100), 0);
    EXPECT_EQ(ring_.spans, 2);

    int holes = 0;
    const int fade = 10;
    std::vector<unsigned char> out = Read(900, 400, true, fade, &holes);
    EXPECT_EQ(holes, 1);
    EXPECT_EQ(SampleAt(out, 0), 1000) << "no fade-in where the frame before had data";
    EXPECT_EQ(SampleAt(out, 50), 1000);
    EXPECT_LT(SampleAt(out, 99), 1000 / fade + 1) << "faded out before the hole";
    EXPECT_GT(SampleAt(out, 99), 0);
    for (int f = 100; f < 200; ++f)
        ASSERT_EQ(SampleAt(out, f), 0) << "hole at frame " << f;
    EXPECT_LT(SampleAt(out, 200), 3000 / fade + 1) << "faded in after the hole";
    EXPECT_EQ(SampleAt(out, 250), 3000);
    EXPECT_EQ(SampleAt(out, 350), 4000) << "the chunk after a loss keeps its time";
    EXPECT_LT(SampleAt(out, 399), 4000 / fade + 1) << "faded out where nothing follows yet";
}

TEST_F(SyncRingTest, HolesCountOncePerMissingRunAndOnlyWithDataAfterThem)
{
    SyncRingPut(&ring_, 0, Constant(50, 100).data(), 50);
    SyncRingPut(&ring_, 100, Constant(50, 100).data(), 50);
    int holes = 0;
    // The block ends inside the hole: counted where it starts...
    Read(0, 75, false, 4, &holes);
    EXPECT_EQ(holes, 1);
    // ...and not again in the next block, which starts inside it.
    SyncRingRelease(&ring_, 75);
    Read(75, 75, false, 4, &holes);
    EXPECT_EQ(holes, 0);
    // Past the last data the stream has only stopped: no concealment.
    SyncRingRelease(&ring_, 150);
    Read(150, 50, true, 4, &holes);
    EXPECT_EQ(holes, 0);
    EXPECT_EQ(SyncRingNextFilled(&ring_, 150), -1);
}

// ---- the hand-off of stamped chunks ----------------------------------------

struct Chunk {
    uint32_t session, seq;
    int64_t pos;
};

std::vector<unsigned char> Header(const Chunk &c, int latencyMs, int leadMs = 0)
{
    std::vector<unsigned char> h(CHUNK_HEADER_SIZE, 0);
    ChunkHeader ch;
    memset(&ch, 0, sizeof(ch));
    ch.rate = 48000;
    ch.channels = 2;
    ch.bodyLength = 400;
    WriteChunkHeader(ch, h.data());
    ChunkStamp st = {c.session, c.seq, c.pos, static_cast<uint16_t>(latencyMs), 0, 0};
    st.dueNs = RealtimeNow() + c.pos * 1000000000LL / 48000;
    st.leadUs = leadMs * 1000;
    WriteChunkStamp(st, h.data());
    return h;
}

TEST(SyncHandOff, CountsEveryCaseAndRefusesALatencyThatDoesNotFit)
{
    // 100-frame chunks; seq 2 lost, 4 before 3, 1 twice, then a new session.
    const Chunk chunks[] = {{1, 0, 0}, {1, 1, 100}, {1, 1, 100}, {1, 4, 400}, {1, 3, 300},
                            {1, 5, 500}, {9, 0, 0},  {9, 1, 100}};
    ASSERT_EQ(SyncInit(48000, 2, 1300), 0);
    const std::vector<unsigned char> body = Constant(100, 7);
    for (const Chunk &c : chunks)
        EXPECT_EQ(SyncTakeChunk(Header(c, 1000).data(), RealtimeNow(), body.data(), 400, false), 1);
    SyncCounters n = SyncGetCounters();
    EXPECT_EQ(n.duplicate, 1);
    EXPECT_EQ(n.reordered, 1);
    EXPECT_EQ(n.restarts, 1);
    EXPECT_EQ(n.late, 0);
    EXPECT_TRUE(SyncActive());

    char report[1024];
    SyncReport(20, report, sizeof(report));
    EXPECT_NE(strstr(report, "\"stamped\":\"1\""), nullptr) << report;
    EXPECT_NE(strstr(report, "\"state\":\"waiting\""), nullptr) << report;

    // A group latency longer than the unit buffers is refused, never played short.
    EXPECT_EQ(SyncTakeChunk(Header({5, 0, 0}, 1301).data(), RealtimeNow(), body.data(), 400, false), 1);
    EXPECT_FALSE(SyncActive());
    EXPECT_EQ(SyncGetCounters().refused, 1);

    // A header without a stamp goes back to the design's path.
    std::vector<unsigned char> plain = Header({5, 0, 0}, 1000);
    plain[61] ^= 1;
    EXPECT_EQ(SyncTakeChunk(plain.data(), RealtimeNow(), body.data(), 400, false), 0);
    EXPECT_FALSE(SyncActive());
    SyncFree();
}

// ---- header and body datagrams -------------------------------------------

// One stamped chunk as its two datagrams: 'H' header, 'B' body, 'P' a plain
// header; body k is 400 bytes of k, all 0 when silent.
struct PairStep {
    char kind;
    uint32_t seq;
};
struct PairCase {
    const char *name;
    std::vector<PairStep> steps;
    std::vector<uint32_t> chunks;  // seqs handed out, in that order
    int duplicates;
    bool silent;
};

std::vector<unsigned char> PairBody(uint32_t seq, bool silent)
{
    return std::vector<unsigned char>(400, silent ? 0 : static_cast<unsigned char>(seq + 1));
}

std::vector<unsigned char> PairHeader(uint32_t seq, bool silent)
{
    std::vector<unsigned char> h = Header({7, seq, seq * 100LL}, 1000);
    // Writing the plain fields clears the stamp's bytes: it goes back after.
    ChunkStamp st;
    EXPECT_EQ(ReadChunkStamp(h.data(), &st), 0);
    ChunkHeader ch;
    ReadChunkHeader(h.data(), &ch);
    const std::vector<unsigned char> body = PairBody(seq, silent);
    ch.crc = GetCrcValue(body.data(), 400);
    WriteChunkHeader(ch, h.data());
    WriteChunkStamp(st, h.data());
    return h;
}

TEST(SyncPairing, HeadersAndBodiesPairByCrcWhateverTheNetworkDidToThem)
{
    const PairCase cases[] = {
        {"in order", {{'H', 1}, {'B', 1}, {'H', 2}, {'B', 2}}, {1, 2}, 0, false},
        {"header twice", {{'H', 1}, {'H', 1}, {'B', 1}, {'H', 2}, {'B', 2}}, {1, 2}, 1, false},
        {"body twice", {{'H', 1}, {'B', 1}, {'B', 1}, {'H', 2}, {'B', 2}}, {1, 2}, 1, false},
        {"header again long after", {{'H', 1}, {'B', 1}, {'H', 2}, {'B', 2}, {'H', 1}, {'B', 1}}, {1, 2}, 2, false},
        {"body before its header", {{'H', 1}, {'B', 1}, {'B', 2}, {'H', 2}, {'H', 3}, {'B', 3}}, {1, 2, 3}, 0, false},
        {"header before the body ahead", {{'H', 1}, {'H', 2}, {'B', 1}, {'B', 2}}, {1, 2}, 0, false},
        {"chunks swapped", {{'H', 2}, {'B', 2}, {'H', 1}, {'B', 1}}, {2, 1}, 0, false},
        {"body lost", {{'H', 1}, {'H', 2}, {'B', 2}, {'H', 3}, {'B', 3}}, {2, 3}, 0, false},
        {"header lost", {{'H', 1}, {'B', 1}, {'B', 2}, {'H', 3}, {'B', 3}}, {1, 3}, 0, false},
        {"silence pairs in order", {{'H', 1}, {'B', 1}, {'H', 2}, {'B', 2}, {'B', 2}}, {1, 2}, 1, true},
        {"bodies of lost headers fall out", {{'B', 1}, {'B', 2}, {'B', 3}, {'B', 4}, {'B', 5}, {'H', 1}, {'H', 5}},
         {5}, 0, false},
    };
    for (const PairCase &c : cases) {
        SCOPED_TRACE(c.name);
        DatagramPairer p;
        memset(&p, 0, sizeof(p));
        PairerReset(&p);
        std::vector<uint32_t> got;
        int duplicates = 0;
        for (const PairStep &step : c.steps) {
            const std::vector<unsigned char> d =
                step.kind == 'H' ? PairHeader(step.seq, c.silent) : PairBody(step.seq, c.silent);
            PairedChunk chunk;
            const int verdict = PairerOffer(&p, d.data(), static_cast<int>(d.size()), 0, 400, false, &chunk);
            if (verdict == PAIR_DUPLICATE)
                ++duplicates;
            if (verdict != PAIR_CHUNK)
                continue;
            ChunkStamp st;
            ASSERT_EQ(ReadChunkStamp(chunk.header, &st), 0);
            got.push_back(st.seq);
            ASSERT_EQ(chunk.length, 400);
            EXPECT_EQ(std::vector<unsigned char>(chunk.body, chunk.body + 400), PairBody(st.seq, c.silent));
        }
        EXPECT_EQ(got, c.chunks);
        EXPECT_EQ(duplicates, c.duplicates);
        PairerFree(&p);
    }
}

// A 64-byte datagram without a stamp is a plain sender's header: it goes
// back to the plain path, even while stamped halves wait.
TEST(SyncPairing, APlainHeaderIsHandedBack)
{
    DatagramPairer p;
    memset(&p, 0, sizeof(p));
    PairedChunk chunk;
    const std::vector<unsigned char> h = PairHeader(1, false);
    EXPECT_EQ(PairerOffer(&p, h.data(), 64, 0, 400, false, &chunk), PAIR_HELD);
    std::vector<unsigned char> plain(64, 0);
    EXPECT_EQ(PairerOffer(&p, plain.data(), 64, 0, 400, false, &chunk), PAIR_PLAIN);
    PairerFree(&p);
}

// A sender whose burst puts chunks further ahead than the unit holds (the
// latency and a second) gets them refused with a log line; the stream is
// not taken for one that jumps, so nothing restarts, and chunks that come
// in time again play on.
TEST(SyncHandOff, ChunksSentFurtherAheadThanTheUnitHoldsAreRefusedNotRestarted)
{
    ASSERT_EQ(SyncInit(48000, 2, 1300), 0);  // holds 1300 + 1000 ms
    const std::vector<unsigned char> body = Constant(100, 7);
    EXPECT_EQ(SyncTakeChunk(Header({3, 0, 0}, 1000, 0).data(), RealtimeNow(), body.data(), 400, false), 1);
    SyncCounters before = SyncGetCounters();
    for (uint32_t seq = 1; seq <= 20; ++seq) {
        Chunk c = {3, seq, 100 * static_cast<int64_t>(seq) + 48000 * 24 / 10};  // 2.4 s on
        EXPECT_EQ(SyncTakeChunk(Header(c, 1000, 1400).data(), RealtimeNow(), body.data(), 400, false), 1);
    }
    SyncCounters n = SyncGetCounters();
    EXPECT_EQ(n.refused - before.refused, 20);
    EXPECT_EQ(n.restarts, before.restarts);
    EXPECT_TRUE(SyncActive());
    // Within the unit's reach again: taken, in the same session.
    EXPECT_EQ(SyncTakeChunk(Header({3, 21, 2100}, 1000, 1200).data(), RealtimeNow(), body.data(), 400, false), 1);
    EXPECT_EQ(SyncGetCounters().refused, n.refused);
    EXPECT_EQ(SyncGetCounters().restarts, before.restarts);
    SyncFree();
}

// MP3 chunks go to the decoder in order, each with its position: one that
// is missing is waited for while fewer than four wait behind it, then given
// up; duplicates and chunks whose place was given up never reach it.
TEST(SyncHandOff, Mp3ChunksReachTheDecoderInOrderWithTheirPositions)
{
    struct Row {
        const char *name;
        std::vector<uint32_t> arrivals;  // seq; chunk k is at position 1152 k
        std::vector<uint32_t> queued;
        int late, duplicate;
        int latencyMs = 1000;
        int64_t frames = 1152;  // of a chunk
    };
    const Row rows[] = {
        // An RTP sender's three frames a packet at a 200 ms latency: waiting
        // for four would leave them all too late.
        {"long chunks, short latency: given up after two", {0, 2, 3, 1}, {0, 2, 3}, 1, 0, 200, 3456},
        {"in order", {0, 1, 2, 3}, {0, 1, 2, 3}, 0, 0},
        {"swapped pair", {0, 2, 1, 3}, {0, 1, 2, 3}, 0, 0},
        {"twice", {0, 1, 1, 2}, {0, 1, 2}, 0, 1},
        {"lost, given up after four", {0, 2, 3, 4, 5, 6}, {0, 2, 3, 4, 5, 6}, 0, 0},
        {"lost, then too late", {0, 2, 3, 4, 5, 1, 6}, {0, 2, 3, 4, 5, 6}, 1, 0},
    };
    for (const Row &r : rows) {
        ASSERT_EQ(SyncInit(48000, 2, 1300), 0);
        ASSERT_EQ(InitQueueInfo(&gtMp3Queue), 0);
        gtMp3Queue.SetQueueSize(&gtMp3Queue, 1024);
        gtMp3Queue.SetQueueScale(&gtMp3Queue, 1);
        ASSERT_EQ(gtMp3Queue.SetQueueInfo(&gtMp3Queue), 0);
        const SyncCounters before = SyncGetCounters();
        const uint32_t session = 0x1000 + static_cast<uint32_t>(&r - rows);
        for (uint32_t seq : r.arrivals) {
            std::vector<unsigned char> body(100, static_cast<unsigned char>(seq));
            std::vector<unsigned char> h = Header({session, seq, r.frames * static_cast<int64_t>(seq)}, r.latencyMs);
            h[14] = 1;  // MP3
            ASSERT_EQ(SyncTakeChunk(h.data(), RealtimeNow(), body.data(), 100, true), 1);
        }
        std::vector<uint32_t> queued;
        while (gtMp3Queue.GetBufferCount(&gtMp3Queue) > 0) {
            const int size = gtMp3Queue.GetQueueSize(&gtMp3Queue);
            const unsigned char *e = gtMp3Queue.GetQueue(&gtMp3Queue);
            int64_t pos = -1;
            ASSERT_TRUE(SyncMp3Entry(e, size, &pos)) << r.name;
            EXPECT_EQ(size, SYNC_MP3_PREFIX + 100) << r.name;
            EXPECT_EQ(pos % r.frames, 0) << r.name;
            EXPECT_EQ(e[SYNC_MP3_PREFIX], static_cast<unsigned char>(pos / r.frames)) << r.name << ": body and position";
            queued.push_back(static_cast<uint32_t>(pos / r.frames));
            gtMp3Queue.IncQueueIndex(&gtMp3Queue);
        }
        EXPECT_EQ(queued, r.queued) << r.name;
        const SyncCounters after = SyncGetCounters();
        EXPECT_EQ(after.late - before.late, r.late) << r.name;
        EXPECT_EQ(after.duplicate - before.duplicate, r.duplicate) << r.name;
        gtMp3Queue.FreeQueueInfo(&gtMp3Queue);
        SyncFree();
    }
}

// ---- the sender's clock ------------------------------------------------------

struct ClockCase {
    const char *name;
    int64_t offsetNs;
    int64_t skewPpb;     // of the unit's clock against the sender's
    int64_t jitterNs;    // extra transit on top of the least, random
    int64_t heldNs;      // every chunk held up this long from 30 s to 36 s
};

TEST(SyncClock, EstimateFollowsOffsetAndSkewWithinTensOfMicroseconds)
{
    const ClockCase cases[] = {
        {"same clock", 0, 0, 2000000, 0},
        {"3 s ahead, 100 ppm slow", 3000000000LL, -100000, 2000000, 0},
        {"-2 s, 100 ppm fast, heavy jitter", -2000000000LL, 100000, 20000000, 0},
        {"a network holding chunks 200 ms for 6 s", 0, -100000, 2000000, 200000000},
        {"a network holding chunks 50 ms for 6 s", 3000000000LL, 100000, 2000000, 50000000},
    };
    const int64_t transit = 150000;
    for (const ClockCase &c : cases) {
        ClockEstimator e;
        EstimatorReset(&e);
        srand(17);
        const int64_t start = 1700000000LL * 1000000000LL;
        int64_t worst = 0;
        for (int k = 0; k < 50 * 90; ++k) {
            const int64_t sent = start + k * 20000000LL;
            // One chunk in ten gets through without extra delay.
            const int64_t extra = k % 10 == 0 ? 0 : rand() % c.jitterNs;
            const bool held = k >= 50 * 30 && k < 50 * 36;
            const int64_t arrivalSender = sent + transit + extra + (held ? c.heldNs : 0);
            const int64_t local = arrivalSender + c.offsetNs + (arrivalSender - start) / 1000 * c.skewPpb / 1000000;
            EstimatorAdd(&e, local, sent);
            if (k > 50 * 10) {
                const int64_t truth = c.offsetNs + (arrivalSender - start) / 1000 * c.skewPpb / 1000000 + transit;
                const int64_t err = EstimatorOffset(&e, local) - truth;
                worst = std::max(worst, err < 0 ? -err : err);
            }
        }
        EXPECT_LT(worst, 50000) << c.name << ": the estimate was " << worst / 1000 << " us off after 10 s";
    }
}

// ---- drift correction --------------------------------------------------------

// A device whose sound clock runs `driftPpm` slow (late grows) against the
// sender's, seen through a delay report that jitters and sometimes sits a
// fraction of a ms off for seconds, as a sound server's does: the frames
// dropped and repeated keep the true error small.
struct Device {
    int64_t driftPpm, startErrNs, jitterNs, stepNs;
};

struct Outcome {
    int64_t worstTrueNs;  // after the first 40 s
    int64_t corrections;
    int resyncs;
};

Outcome RunDevice(const Device &d, int seconds)
{
    SyncControl c;
    SyncControlReset(&c);
    const int rate = 48000;
    const int frames = 1024;
    const int64_t writeNs = 1000000000LL * frames / rate;
    int64_t trueNs = d.startErrNs;
    Outcome out = {0, 0, 0};
    srand(5);
    const int64_t start = 1700000000LL * 1000000000LL;
    for (int64_t w = 0; w * writeNs < seconds * 1000000000LL; ++w) {
        const int64_t now = start + w * writeNs;
        const int64_t second = w * writeNs / 1000000000;
        // An offset report of its own for 10 s of every 40.
        const int64_t artifact = second % 40 >= 20 && second % 40 < 30 ? d.stepNs : 0;
        const int64_t noise = d.jitterNs > 0 ? rand() % (2 * d.jitterNs) - d.jitterNs : 0;
        const int step = SyncControlStep(&c, now, trueNs + artifact + noise, frames, rate);
        if (step == SYNC_RESYNC) {
            ++out.resyncs;
            continue;
        }
        out.corrections += step != 0;
        trueNs += writeNs * d.driftPpm / 1000000 - step * 1000000000LL / rate;
        if (second >= 40)
            out.worstTrueNs = std::max(out.worstTrueNs, trueNs < 0 ? -trueNs : trueNs);
    }
    return out;
}

TEST(SyncControl, HoldsADriftingDeviceInStepThroughAJitteringDelayReport)
{
    // The start is sample-exact; one device starts 0.8 ms off all the same.
    const Device devices[] = {
        {0, 800000, 300000, 0},
        {100, 0, 300000, 500000},
        {-100, 0, 300000, 500000},
        {-55, 0, 150000, -700000},
        {400, 0, 200000, 300000},
        {-250, 0, 100000, 0},
    };
    for (const Device &d : devices) {
        const Outcome o = RunDevice(d, 180);
        EXPECT_EQ(o.resyncs, 0) << d.driftPpm << " ppm";
        // The fit leaves out the first 6 s, so a report that sits off early
        // in the window weighs more at first: 0.41 ms at worst here.
        EXPECT_LT(o.worstTrueNs, 450000) << d.driftPpm << " ppm, report off by " << d.stepNs / 1000
                                         << " us at times: the device was " << o.worstTrueNs / 1000 << " us off";
        // Never more than 500 ppm of frames.
        EXPECT_LE(o.corrections, 180LL * 48000 * 500 / 1000000 + 1) << d.driftPpm << " ppm";
    }
}

TEST(SyncControl, LeavesADeviceInStepAlone)
{
    const Outcome o = RunDevice({0, 40000, 0, 0}, 120);
    EXPECT_EQ(o.corrections, 0);
    EXPECT_EQ(o.resyncs, 0);
}

TEST(SyncControl, MovesAtOnceOnlyPastItsBounds)
{
    struct Row {
        std::vector<int64_t> errorsNs;
        bool resync;  // on the last one
    };
    const Row rows[] = {
        {std::vector<int64_t>(20, 25500000), true},   // median past 25 ms late
        {std::vector<int64_t>(20, -25500000), false}, // early: repeated frames, not silence
        {std::vector<int64_t>(20, 21333333), false},  // one write's worth: dropped frames, 500 ppm at most
        {{0, 0, 40000000, 40000000, 40000000}, true},  // 30 ms three times in a row
        {{0, 40000000, 0, 40000000, 40000000}, false}, // a spike is not a jump
        {{0, 0, 0, 0, -40000000, -40000000, -40000000}, true},
    };
    for (const Row &r : rows) {
        SyncControl c;
        SyncControlReset(&c);
        int last = 0;
        int64_t now = 1000000000;
        for (int64_t e : r.errorsNs)
            last = SyncControlStep(&c, now += 21333333, e, 1024, 48000);
        EXPECT_EQ(last == SYNC_RESYNC, r.resync) << "last error " << r.errorsNs.back();
    }
}

TEST(SyncSettings, DecimalsParseExactlyAndRejectWhatIsNotANumber)
{
    struct Row {
        const char *text;
        int digits;
        int rc;
        int64_t value;
    };
    const Row rows[] = {
        {"7.000", 6, 0, 7000000}, {"7.25", 6, 0, 7250000}, {"-0.5", 3, 0, -500}, {" 12 ", 3, 0, 12000},
        {"0.0000019", 6, 0, 1},   {"", 6, -1, 0},          {"7ms", 6, -1, 0},    {"1.2.3", 6, -1, 0},
        {"-", 6, -1, 0},
    };
    for (const Row &r : rows) {
        int64_t v = -99;
        EXPECT_EQ(ParseDecimal(r.text, r.digits, &v), r.rc) << r.text;
        if (r.rc == 0) {
            EXPECT_EQ(v, r.value) << r.text;
        }
    }
}

} // namespace
