// The MP3 decode thread between a real chunk queue and the real play-out
// stack: what lands in the slots is what the decoder makes of the same file.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <pthread.h>
#include <string>
#include <thread>
#include <vector>

#include "mp3d.h"
#include "pcm_main.h"
#include "pcm_mp3dec.h"
#include "pcm_playfunc.h"
#include "pcm_queue.h"
#include "pcm_stack.h"
#include "pcm_string.h"
#include "timescale.h"

namespace {

using Bytes = std::vector<unsigned char>;

const int kSlotSize = 2 * 1152 * 2 * 2;  // what the server announces for 44.1 kHz stereo
const int kFrameBytes = 1152 * 2 * 2;

std::string gDir;
Bytes gMp3;
Bytes gReference;  // the decoder's own decoding of gMp3

Bytes ReadAll(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The whole file decoded in one go through mp3d.h, with none of the decode
// thread: builds of a decoder library may round a sample differently (the
// board's is another build), and only the slotting is tested here.
Bytes DecoderPcm(const Bytes &mp3)
{
    Bytes pcm;
    DecConfig cfg;
    memset(&cfg, 0, sizeof(cfg));
    mp3d_query_dec_mem(&cfg);
    std::vector<Bytes> blocks;
    for (int i = 0; i < cfg.numReqs; ++i) {
        blocks.emplace_back(cfg.memReq[i].size);
        cfg.memReq[i].base = blocks.back().data();
    }
    if (mp3d_decode_init(&cfg, 0, 0) != 0)
        return pcm;
    unsigned char out[MP3D_MAX_FRAME_BYTES];
    for (size_t pos = 0; pos < mp3.size();) {
        cfg.bitstream = const_cast<unsigned char *>(mp3.data() + pos);
        cfg.bitstreamLength = static_cast<int16_t>(std::min<size_t>(8192, mp3.size() - pos));
        DecFrameInfo info;
        int r = mp3d_decode_frame(&cfg, &info, out);
        if (r == MP3D_NEED_DATA || r >= MP3D_FATAL || cfg.consumed <= 0)
            break;
        pos += static_cast<size_t>(cfg.consumed);
        if (r == MP3D_OK)
            pcm.insert(pcm.end(), out, out + info.samples * info.channels * 2);
    }
    return pcm;
}

// Frames of the 128 kbit/s 44.1 kHz fixture are 417 bytes, plus the padding byte.
std::vector<Bytes> SplitFrames(const Bytes &mp3)
{
    std::vector<Bytes> frames;
    size_t pos = 0;
    while (pos + 4 <= mp3.size()) {
        size_t len = 417 + ((mp3[pos + 2] >> 1) & 1);
        len = std::min(len, mp3.size() - pos);
        frames.emplace_back(mp3.begin() + pos, mp3.begin() + pos + len);
        pos += len;
    }
    return frames;
}

std::vector<Bytes> Chunks(const std::vector<Bytes> &frames, int framesPerChunk)
{
    std::vector<Bytes> chunks;
    for (size_t i = 0; i < frames.size(); i += framesPerChunk) {
        Bytes c;
        for (size_t j = i; j < std::min(frames.size(), i + framesPerChunk); ++j)
            c.insert(c.end(), frames[j].begin(), frames[j].end());
        chunks.push_back(c);
    }
    return chunks;
}

// One stack and one fixture file for the whole program: the stack's lock is
// set up once and destroyed by FreeStack, as in the player.
class DecodeEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        char dir[] = "/tmp/decode_thread_test.XXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        gDir = dir;
        std::string mp3 = gDir + "/tone.mp3";
        const char *src = getenv("KESTRA_SOURCE_DIR");
        std::string cmd = std::string(src ? src : ".") + "/tests/mp3dec/make_tone_mp3.sh " + mp3 +
                          " 44100 2 1000 3 128 -t";
        ASSERT_EQ(system(cmd.c_str()), 0);
        gMp3 = ReadAll(mp3);
        gReference = DecoderPcm(gMp3);
        ASSERT_GT(gReference.size(), 100u * kFrameBytes);

        std::string config = gDir + "/audio.xml";
        std::ofstream(config) << "<config><client><buf_size>1</buf_size><buf_rate>2</buf_rate>"
                                 "<buf_rate_ms>0</buf_rate_ms></client></config>\n";
        ASSERT_EQ(SetConfigPath(config.c_str()), 0);
        gtPlayInfo = PlayInfo{44100, 2, kSlotSize, 0, 500000, 50000};
        gtEncInfo.mp3ChunkSize = kSlotSize;
        gtEncInfo.bitRate = 128;
        gtEncInfo.sampleRate = 44100;
        gtVarFlag.mp3Mode = 1;
        gPlayDivisor = MP3_PLAY_DIVISOR;
        ASSERT_EQ(InitStack(), 0);
    }
    void TearDown() override
    {
        FreeStack();
        EXPECT_EQ(system(("rm -rf " + gDir).c_str()), 0);
    }
};

::testing::Environment *const gEnvironment = ::testing::AddGlobalTestEnvironment(new DecodeEnvironment);

class DecodeThreadTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        gtQueueStack.writeIndex = 0;
        gStoreCnt = -1;
        ChunkQueue *q = GetMp3QueuePtr();
        ASSERT_EQ(InitQueueInfo(q), 0);
        q->SetQueueSize(q, 128 * 144000 / 44100 - 1);
        q->SetQueueScale(q, 1);
        ASSERT_EQ(q->SetQueueInfo(q), 0);
    }
    void TearDown() override
    {
        if (running_) {
            pthread_cancel(thread_);
            pthread_join(thread_, nullptr);
            FreeMp3Decode();
        }
        GetMp3QueuePtr()->FreeQueueInfo(GetMp3QueuePtr());
    }

    void Feed(const std::vector<Bytes> &chunks)
    {
        ChunkQueue *q = GetMp3QueuePtr();
        for (const Bytes &c : chunks)
            ASSERT_EQ(q->SetQueue(q, c.data(), static_cast<int>(c.size())), 0);
    }
    void Start()
    {
        gDecodeThreadDone = 0;
        ASSERT_EQ(pthread_create(&thread_, nullptr, ProcMp3Decode, nullptr), 0);
        running_ = true;
    }
    // Slots stored so far, once the thread has stopped producing.
    int SettledSlots()
    {
        int last = -2;
        for (int i = 0; i < 100; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(kestra::ScaledMs(50)));
            int now = GetStoreCount() + 1;
            if (now == last && now > 0)
                return now;
            last = now;
        }
        return last;
    }
    // The played part of every slot, in order.
    Bytes Played(int slots)
    {
        Bytes out;
        for (int i = 0; i < slots; ++i)
            out.insert(out.end(), gtQueueStack.slots[i], gtQueueStack.slots[i] + kSlotSize / 2);
        return out;
    }

    pthread_t thread_{};
    bool running_ = false;
};

struct ChunkCase {
    const char *name;
    int framesPerChunk;
};

class ChunkLayout : public DecodeThreadTest, public ::testing::WithParamInterface<ChunkCase> {};

TEST_P(ChunkLayout, EverySampleIsStoredOnceInOrder)
{
    std::vector<Bytes> frames = SplitFrames(gMp3);
    Feed(Chunks(frames, GetParam().framesPerChunk));
    Start();
    int slots = SettledSlots();
    // The thread keeps up to one window (about 20 frames) and the newest
    // entries back while it waits for more of the stream.
    EXPECT_GE(slots, static_cast<int>(frames.size()) - 30);
    Bytes played = Played(slots);
    ASSERT_LE(played.size(), gReference.size());
    EXPECT_TRUE(std::equal(played.begin(), played.end(), gReference.begin())) << "decoded audio differs";
}

INSTANTIATE_TEST_SUITE_P(Chunks, ChunkLayout,
                         ::testing::Values(ChunkCase{"one_frame", 1}, ChunkCase{"four_frames", 4},
                                           ChunkCase{"twelve_frames", 12}),
                         [](const ::testing::TestParamInfo<ChunkCase> &i) { return std::string(i.param.name); });

TEST_F(DecodeThreadTest, ReservedLayerEndsTheWindowAndDecodingGoesOn)
{
    std::vector<Bytes> frames = SplitFrames(gMp3);
    frames[30][1] &= ~0x06;
    testing::internal::CaptureStderr();
    Feed(Chunks(frames, 1));
    Start();
    int slots = SettledSlots();
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("Invalid Layer identified"), std::string::npos);
    // One window is dropped; the frames after it are still decoded.
    EXPECT_GE(slots, static_cast<int>(frames.size()) - 60);
    EXPECT_LT(slots, static_cast<int>(frames.size()));
}

TEST_F(DecodeThreadTest, ChunkLargerThanTheWindowIsDropped)
{
    std::vector<Bytes> frames = SplitFrames(gMp3);
    std::vector<Bytes> chunks = Chunks(frames, 1);
    chunks.insert(chunks.begin() + 10, Bytes(9000, 0x11));
    testing::internal::CaptureStderr();
    Feed(chunks);
    Start();
    int slots = SettledSlots();
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("exceeds the decode window"), std::string::npos);
    EXPECT_GE(slots, static_cast<int>(frames.size()) - 60);
}

TEST_F(DecodeThreadTest, DecoderThatGivesUpIsResetAndDecodingGoesOn)
{
    std::vector<Bytes> chunks = Chunks(SplitFrames(gMp3), 1);
    std::vector<Bytes> first(chunks.begin(), chunks.begin() + 40);
    std::vector<Bytes> rest(chunks.begin() + 40, chunks.end());
    testing::internal::CaptureStderr();
    Feed(first);
    Start();
    int before = SettledSlots();
    ASSERT_GT(before, 0);
    // The thread now waits for more entries. Spoil the decoder's own memory
    // so that its next call fails for good; the entries fed afterwards reach
    // the thread through the queue's lock.
    memset(gtDecConfig->memReq[0].base, 0, gtDecConfig->memReq[0].size);
    Feed(rest);
    int after = SettledSlots();
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("decoder reset"), std::string::npos) << log;
    EXPECT_GE(after, before + 40) << "decoding must go on after the reset";
}

}  // namespace
