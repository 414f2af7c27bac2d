// CRC, chunk queue, play-out stack, volume and level.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <set>
#include <string>
#include <sys/mman.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "harness.h"
#include "pcm_crc.h"
#include "pcm_main.h"
#include "pcm_playfunc.h"
#include "pcm_queue.h"
#include "pcm_stack.h"
#include "pcm_string.h"

namespace {

// Pages of [base, base + bytes) that are resident.
size_t ResidentPages(const unsigned char *base, size_t bytes)
{
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    const auto start = reinterpret_cast<uintptr_t>(base) / page * page;
    const size_t pages = (reinterpret_cast<uintptr_t>(base) + bytes - start + page - 1) / page;
    std::vector<unsigned char> in(pages);
    if (mincore(reinterpret_cast<void *>(start), pages * page, in.data()) != 0)
        return SIZE_MAX;
    size_t n = 0;
    for (unsigned char v : in)
        n += v & 1;
    return n;
}

struct CrcCase {
    const char *data;
    int16_t length;
    uint16_t crc;
};

class Crc : public ::testing::TestWithParam<CrcCase> {};

TEST_P(Crc, MatchesCcittFalse)
{
    const CrcCase &c = GetParam();
    EXPECT_EQ(c.crc, GetCrcValue(reinterpret_cast<const unsigned char *>(c.data), c.length));
}

INSTANTIATE_TEST_SUITE_P(Values, Crc,
                         ::testing::Values(CrcCase{"123456789", 9, 0x29B1}, CrcCase{"A", 1, 0xB915},
                                           CrcCase{"", 0, 0xFFFF}, CrcCase{"123456789", -1, 0xFFFF}));

// Bodies of every length up to a little past the largest chunk, against the
// definition worked bit by bit: polynomial 0x1021, initial 0xFFFF, most
// significant bit first, no final XOR.
TEST(CrcBodies, EveryLengthMatchesTheBitwiseDefinition)
{
    std::vector<unsigned char> body(9300);
    uint32_t x = 12345;
    for (unsigned char &b : body) {
        x = x * 1103515245u + 12345u;
        b = static_cast<unsigned char>(x >> 16);
    }
    auto bitwise = [&](int length) {
        uint16_t crc = 0xFFFF;
        for (int i = 0; i < length; ++i) {
            crc ^= static_cast<uint16_t>(body[static_cast<size_t>(i)] << 8);
            for (int bit = 0; bit < 8; ++bit)
                crc = static_cast<uint16_t>(crc & 0x8000 ? (crc << 1) ^ 0x1021 : crc << 1);
        }
        return crc;
    };
    for (int length = 0; length < static_cast<int>(body.size()); length += length < 64 ? 1 : 97)
        ASSERT_EQ(bitwise(length), GetCrcValue(body.data(), static_cast<int16_t>(length))) << "length " << length;
    for (int length : {4096, 9216, 4095, 4097})
        ASSERT_EQ(bitwise(length), GetCrcValue(body.data(), static_cast<int16_t>(length))) << "length " << length;
}

class Queue : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(0, InitQueueInfo(&q)); }
    void TearDown() override { q.FreeQueueInfo(&q); }
    ChunkQueue q;
};

TEST_F(Queue, DefaultsGive1024UnitsOverOneMebibyte)
{
    ASSERT_EQ(0, q.SetQueueInfo(&q));
    EXPECT_EQ(1024, q.slotCount);
    EXPECT_EQ(1048576, q.areaSize);
}

TEST_F(Queue, EntryPastTheEndIsSplitAndJoined)
{
    q.SetQueueSize(&q, 262144);  // four units of 256 KiB
    q.SetQueueScale(&q, 1);
    ASSERT_EQ(0, q.SetQueueInfo(&q));
    std::vector<unsigned char> a(600000), b(600000);
    for (size_t i = 0; i < b.size(); ++i) {
        a[i] = static_cast<unsigned char>(i * 7);
        b[i] = static_cast<unsigned char>(i * 13 + 1);
    }
    ASSERT_EQ(0, q.SetQueue(&q, a.data(), static_cast<int>(a.size())));
    EXPECT_EQ(600000, q.GetQueueSize(&q));
    EXPECT_EQ(0, memcmp(a.data(), q.GetQueue(&q), a.size()));
    q.IncQueueIndex(&q);
    EXPECT_EQ(1, q.GetQueueCurrentIndex(&q));

    // B no longer fits before the end: its rest lands where A was.
    ASSERT_EQ(0, q.SetQueue(&q, b.data(), static_cast<int>(b.size())));
    EXPECT_EQ(1, q.GetRewindFlag(&q));
    EXPECT_EQ(1, q.GetBufferCount(&q));
    EXPECT_EQ(600000, q.GetQueueSize(&q));
    EXPECT_EQ(0, memcmp(b.data(), q.GetQueue(&q), b.size()));
    q.IncQueueIndex(&q);
    EXPECT_EQ(3, q.GetQueueCurrentIndex(&q));  // past both parts
    EXPECT_EQ(0, q.GetBufferCount(&q));
}

TEST_F(Queue, EntryLargerThanTheAreaIsRefused)
{
    q.SetQueueSize(&q, 524288);
    ASSERT_EQ(0, q.SetQueueInfo(&q));
    std::vector<unsigned char> big(q.areaSize + 1);
    EXPECT_EQ(-1, q.SetQueue(&q, big.data(), static_cast<int>(big.size())));
    EXPECT_EQ(-1, q.SetQueue(&q, big.data(), 0));
    EXPECT_EQ(0, q.GetBufferCount(&q));
}

// The writer goes round the whole area again and again while the reader
// keeps 20 entries unread: what stays resident is about those entries, and
// every entry reads back whole.
TEST_F(Queue, ResidentMemoryFollowsWhatIsUnread)
{
    const int unit = 417;  // one 128 kbit/s MP3 frame at 44.1 kHz, minus 1
    q.SetQueueSize(&q, unit);
    ASSERT_EQ(0, q.SetQueueInfo(&q));
    std::vector<unsigned char> entry(unit);
    auto fill = [&](int n) {
        for (int i = 0; i < unit; ++i)
            entry[static_cast<size_t>(i)] = static_cast<unsigned char>(n * 31 + i);
    };
    int written = 0;
    for (; written < 20; ++written) {
        fill(written);
        ASSERT_EQ(0, q.SetQueue(&q, entry.data(), unit));
    }
    size_t worst = 0;
    for (int read = 0; read < 3 * q.slotCount; ++read, ++written) {
        fill(written);
        ASSERT_EQ(0, q.SetQueue(&q, entry.data(), unit));
        fill(read);
        ASSERT_EQ(unit, q.GetQueueSize(&q));
        ASSERT_EQ(0, memcmp(entry.data(), q.GetQueue(&q), static_cast<size_t>(unit))) << "entry " << read;
        q.IncQueueIndex(&q);
        worst = std::max(worst, ResidentPages(q.area, static_cast<size_t>(q.areaSize)));
    }
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    // 21 entries; pages go back behind the reader and come ahead of the
    // writer in batches of 64 KiB: a batch not yet given back, the rest of
    // the writer's batch and the next one; and a page at each end.
    EXPECT_LE(worst * page, 21u * unit + 3 * 65536 + 2 * page) << "of an area of " << q.areaSize << " bytes";
}

// The MP3 queue is sized from the encode information: every one the player
// accepts gives frame-sized units over about one MiB per scale, so many
// descriptors that the writer stays far from the entry being read.
TEST(Mp3Queue, EveryAcceptedEncodeInformationGivesFrameSizedUnits)
{
    for (int bitRate : {0, 8, 128, 640}) {
        for (int sampleRate : {0, 8000, 44100, 48000}) {
            ASSERT_EQ(0, CheckEncInfo(EncInfo{4608, static_cast<int16_t>(bitRate), sampleRate}));
            ChunkQueue q;
            ASSERT_EQ(0, InitQueueInfo(&q));
            q.SetQueueSize(&q, Mp3QueueUnit(bitRate, sampleRate));
            q.SetQueueScale(&q, 1);
            ASSERT_EQ(0, q.SetQueueInfo(&q));
            EXPECT_GE(q.slotCount, 64) << bitRate << " kbit/s, " << sampleRate << " Hz";
            EXPECT_LE(q.areaSize, 1048576);
            q.FreeQueueInfo(&q);
        }
    }
    EXPECT_EQ(416, Mp3QueueUnit(128, 44100));  // 417.96 bytes a frame, less one
    // What the 16-bit field can carry is refused, and sized without overflow.
    EXPECT_EQ(-1, CheckEncInfo(EncInfo{4608, 32767, 8000}));
    EXPECT_EQ(589805, Mp3QueueUnit(32767, 8000));
    EXPECT_EQ(-1, CheckEncInfo(EncInfo{4608, 128, 44}));
}

class Stack : public ::testing::Test {
protected:
    void SetUp() override
    {
        srxtest::WriteFile(root.Path("/audio.xml"), "<config><client><buf_size>1</buf_size><buf_rate>2</buf_rate>"
                                                    "<buf_rate_ms>500</buf_rate_ms></client></config>");
        ASSERT_EQ(0, SetConfigPath(root.Path("/audio.xml").c_str()));
        gtPlayInfo = PlayInfo{44100, 2, 4096, 0, 0, 0};
        gtVarSize = VarSize{};
        ASSERT_EQ(0, InitStack());
    }
    void TearDown() override
    {
        FreeStack();
        gStackMutex = PTHREAD_MUTEX_INITIALIZER;
        gtVarSize = VarSize{};
    }
    srxtest::UnitRoot root;
};

TEST_F(Stack, DepthIsBufferTimePlusOneSecondInSlots)
{
    EXPECT_EQ(150, GetBufferChunk());  // 44100 * 2 * 3.5 / 2048
    EXPECT_EQ(1024, GetStackSize());
    EXPECT_EQ(4096, GetSlotSize());
}

TEST_F(Stack, CountStartsOneBelowTheSlotsStored)
{
    std::vector<unsigned char> slot(4096, 1);
    for (int i = 0; i < 5; ++i)
        SetQueueInStack(slot.data());
    EXPECT_EQ(4, GetStoreCount());
    GetQueueIndex(0);
    GetQueueIndex(1);
    EXPECT_EQ(2, GetStoreCount());
}

// Three laps of the stack while the playback keeps 150 slots, with now and
// then a burst of 700 more that the playback drops again (a server that
// sends its backlog): what stays resident is about the slots kept, for
// whole-page (PCM) and odd (MP3) slot sizes alike, and every slot taken
// holds what was stored.
TEST_F(Stack, ResidentMemoryFollowsTheDepth)
{
    for (int slotSize : {4096, 9216}) {
        SCOPED_TRACE(slotSize);
        FreeStack();
        gStackMutex = PTHREAD_MUTEX_INITIALIZER;
        gtPlayInfo.chunkSize = slotSize;
        gStoreCnt = -1;
        ASSERT_EQ(0, InitStack());
        std::vector<unsigned char> slot(static_cast<size_t>(slotSize));
        const int depth = 150;
        int stored = 0;
        for (; stored < depth; ++stored) {
            memset(slot.data(), stored & 0xFF, slot.size());
            SetQueueInStack(slot.data());
        }
        const size_t bytes = static_cast<size_t>(GetStackSize()) * slotSize;
        size_t worst = 0;
        auto store = [&] {
            memset(slot.data(), stored & 0xFF, slot.size());
            SetQueueInStack(slot.data());
            ++stored;
        };
        auto take = [&](int taken) {
            const unsigned char *played = GetQueueIndex(taken % GetStackSize());
            ASSERT_EQ(taken & 0xFF, played[0]) << "slot " << taken;
            ASSERT_EQ(taken & 0xFF, played[slotSize - 1]) << "slot " << taken;
        };
        int taken = 0;
        while (taken < 3 * GetStackSize()) {
            if (taken % 500 == 499) {
                for (int i = 0; i < 700; ++i)
                    store();
                for (int i = 0; i < 700; ++i)
                    ASSERT_NO_FATAL_FAILURE(take(taken++));
            }
            store();
            ASSERT_NO_FATAL_FAILURE(take(taken++));
            if (taken % 500 > 100)  // after a burst the kept slots are what counts
                worst = std::max(worst, ResidentPages(gtQueueStack.slots[0], bytes));
        }
        const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
        EXPECT_LE(worst * page, static_cast<size_t>(depth + 2) * slotSize + 3 * 65536 + 2 * page)
            << "of a stack of " << bytes << " bytes";
    }
}

TEST_F(Stack, WriteIndexWrapsToTheFirstSlot)
{
    std::vector<unsigned char> slot(4096);
    for (int i = 0; i <= GetStackSize(); ++i) {
        memset(slot.data(), i & 0xFF, slot.size());
        SetQueueInStack(slot.data());
    }
    EXPECT_EQ(1, gtQueueStack.writeIndex);
    EXPECT_EQ(GetStackSize() & 0xFF, GetQueueIndex(0)[0]);
    EXPECT_EQ(1, GetQueueIndex(1)[0]);
}

// What the stack needs for a stream: its depth (buffering time plus one
// second) with another second of room for a burst, inside the slots that
// buf_size gives, and slots x chunk size inside the memory allowed.
struct StackBoundCase {
    const char *name;
    const char *settings;  // elements of /config/client
    PlayInfo info;
    int expected;          // CheckPlayInfo's result
};

class StackBounds : public ::testing::TestWithParam<StackBoundCase> {
protected:
    void SetUp() override
    {
        gtVarSize = VarSize{};
        gStartMode = -1;
    }
    srxtest::UnitRoot root;
};

TEST_P(StackBounds, PlayInformationFitsTheStackOrIsRefused)
{
    const StackBoundCase &c = GetParam();
    srxtest::WriteFile(root.Path("/audio.xml"), std::string("<config><client>") + c.settings + "</client></config>");
    ASSERT_EQ(0, SetConfigPath(root.Path("/audio.xml").c_str()));
    EXPECT_EQ(c.expected, CheckPlayInfo(c.info, 0));
    gtPlayInfo = c.info;
    EXPECT_EQ(c.expected, InitStack()) << "the stack must hold what the play information was accepted for";
    FreeStack();
    gStackMutex = PTHREAD_MUTEX_INITIALIZER;
    gtVarSize = VarSize{};
}

const char kOneScale[] = "<buf_size>1</buf_size><buf_rate>2</buf_rate><buf_rate_ms>500</buf_rate_ms>";

INSTANTIATE_TEST_SUITE_P(
    Table, StackBounds,
    ::testing::Values(
        StackBoundCase{"cd_quality_4096", kOneScale, {44100, 2, 4096, 0, 0, 0}, 0},
        // 48 kHz stereo in 512-byte chunks, 3.5 s: 1312 slots of 1024.
        StackBoundCase{"depth_past_the_stack", kOneScale, {48000, 2, 512, 0, 0, 0}, -1},
        StackBoundCase{"depth_with_twice_the_slots",
                       "<buf_size>2</buf_size><buf_rate>2</buf_rate><buf_rate_ms>500</buf_rate_ms>",
                       {48000, 2, 512, 0, 0, 0}, 0},
        // 984 slots of depth fit 1024, but not with a second (47 slots) on top.
        StackBoundCase{"depth_without_room_for_a_burst",
                       "<buf_size>1</buf_size><buf_rate>20</buf_rate><buf_rate_ms>0</buf_rate_ms>",
                       {48000, 2, 4096, 0, 0, 0}, -1},
        // 1024 slots of 16384 bytes: 16 MiB, inside the default bound.
        StackBoundCase{"sixteen_mib_by_default", kOneScale, {48000, 2, 16384, 0, 0, 0}, 0},
        StackBoundCase{"sixteen_mib_past_a_bound_of_8",
                       "<buf_size>1</buf_size><buf_rate>2</buf_rate><buf_rate_ms>500</buf_rate_ms>"
                       "<buf_max_mb>8</buf_max_mb>",
                       {48000, 2, 16384, 0, 0, 0}, -1},
        StackBoundCase{"eight_mib_within_a_bound_of_8",
                       "<buf_size>1</buf_size><buf_rate>2</buf_rate><buf_rate_ms>500</buf_rate_ms>"
                       "<buf_max_mb>8</buf_max_mb>",
                       {48000, 2, 8192, 0, 0, 0}, 0},
        // 4096 slots of 32764 bytes: 128 MiB.
        StackBoundCase{"largest_chunk_at_scale_4",
                       "<buf_size>4</buf_size><buf_rate>2</buf_rate><buf_rate_ms>500</buf_rate_ms>",
                       {48000, 2, 32764, 0, 0, 0}, -1},
        // An unreadable bound is the default, not a refusal of everything.
        StackBoundCase{"unreadable_bound_is_the_default",
                       "<buf_size>1</buf_size><buf_rate>2</buf_rate><buf_rate_ms>500</buf_rate_ms>"
                       "<buf_max_mb>lots</buf_max_mb>",
                       {48000, 2, 16384, 0, 0, 0}, 0}),
    [](const ::testing::TestParamInfo<StackBoundCase> &info) { return std::string(info.param.name); });

struct VolumeCase {
    int volume;
    int16_t in;
    int16_t out;
};

class Volume : public ::testing::TestWithParam<VolumeCase> {};

TEST_P(Volume, ScalesAndSaturates)
{
    const VolumeCase &c = GetParam();
    unsigned char sample[2] = {static_cast<unsigned char>(c.in & 0xFF), static_cast<unsigned char>((c.in >> 8) & 0xFF)};
    ScaleVolume(sample, 1, c.volume);
    EXPECT_EQ(c.out, static_cast<int16_t>(sample[0] | sample[1] << 8));
}

INSTANTIATE_TEST_SUITE_P(Table, Volume,
                         ::testing::Values(VolumeCase{50, -3, -1}, VolumeCase{50, 1001, 500}, VolumeCase{0, 1234, 0},
                                           VolumeCase{200, 30000, 32767}, VolumeCase{200, -30000, -32768},
                                           VolumeCase{150, -32768, -32768},
                                           // Where 32-bit products end and 64-bit ones begin.
                                           VolumeCase{65535, 3, 1966}, VolumeCase{65535, -32768, -32768},
                                           VolumeCase{-65535, -32768, 32767}, VolumeCase{-65536, -32768, 32767},
                                           VolumeCase{65536, 1, 655}, VolumeCase{-65536, 1, -655},
                                           VolumeCase{2147483647, -1, -32768}, VolumeCase{2147483647, 2, 32767}));

TEST(Level, FollowsTheTableAndReportsOnlyChanges)
{
    int16_t samples[2] = {0, -1200};
    unsigned char *feed = reinterpret_cast<unsigned char *>(samples);
    PublishFeed(feed, 4);
    EXPECT_EQ(9, GetLevelValue());
    EXPECT_EQ(-1, GetLevelValue());
    samples[0] = 15;
    EXPECT_EQ(-1, GetLevelValue()) << "a slot changed after it was published must not be read";
    PublishFeed(feed, 4);
    EXPECT_EQ(0, GetLevelValue());
    samples[0] = 600;
    PublishFeed(feed, 4);
    EXPECT_EQ(8, GetLevelValue());
    PublishFeed(nullptr, 0);
    EXPECT_EQ(-1, GetLevelValue());
    // A slot of one sample has no second one to read.
    samples[0] = 0;
    PublishFeed(feed, 2);
    EXPECT_EQ(0, GetLevelValue());
    const int boundaries[][2] = {{1001, 9}, {1000, 8}, {599, 7}, {500, 7}, {499, 6}, {399, 5}, {299, 4},
                                 {199, 3}, {150, 3}, {149, 2}, {50, 2}, {49, 1}, {16, 1}, {15, 0}};
    for (const auto &b : boundaries)
        EXPECT_EQ(b[1], LevelOfSample(-b[0])) << b[0];
}

class VolumeConfig : public ::testing::Test {
protected:
    void Use(const char *enable, const char *value)
    {
        std::string volume = std::string("<volume>") + (enable ? std::string("<enable>") + enable + "</enable>" : "") +
                             "<value>" + value + "</value></volume>";
        srxtest::WriteFile(root.Path("/audio.xml"), "<config><client>" + volume + "</client></config>");
        ASSERT_EQ(0, SetConfigPath(root.Path("/audio.xml").c_str()));
    }
    srxtest::UnitRoot root;
};

TEST_F(VolumeConfig, EnableNoOrMissingGivesFullVolume)
{
    Use("no", "30");
    EXPECT_EQ(100, GetPlayVolume());
    Use(nullptr, "30");
    EXPECT_EQ(100, GetPlayVolume());
    Use("yes", "30");
    EXPECT_EQ(30, GetPlayVolume());
}

TEST_F(VolumeConfig, RampStepsThenStoresTheNewVolume)
{
    Use("yes", "100");
    gPlayVolume = 100;
    std::set<int> seen;
    std::atomic<bool> done{false};
    std::thread watcher([&] {
        while (!done) {
            seen.insert(gPlayVolume.load());
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });
    SetClientVolume(20);
    done = true;
    watcher.join();
    EXPECT_EQ(20, gPlayVolume.load());
    for (int v : seen)
        EXPECT_TRUE(v == 20 || (v >= 36 && v <= 100 && v % 2 == 0)) << v;
    EXPECT_GT(seen.size(), 10u);
    char value[XML_VALUE_SIZE];
    ASSERT_EQ(0, GetXmlNode("/config/client/volume/value", value));
    EXPECT_STREQ("20", value);
}

} // namespace
