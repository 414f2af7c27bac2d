// The stamps of the chunk headers streamtx sends, as listeners of a real
// sender read them off real sockets: a file's chunks on the schedule of the
// listener's pass through it, a live stream's alike for every listener, one
// session per process, and headers left plain when asked.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <tuple>
#include <unistd.h>
#include <vector>

#include "harness.h"
#include "mp3_encoder.h"
#include "pcm_stamp.h"
#include "timescale.h"

namespace {

using namespace srxtest;

const int64_t kSecondNs = 1000000000;

// A chunk as the listener heard it.
struct Heard {
    int64_t releasedNs = 0;  // the acknowledgement before its header; 0 for the group
    int64_t receivedNs = 0;  // its header had come
    std::vector<unsigned char> header;
    std::vector<unsigned char> body;
};

std::vector<Heard> ReadHeard(const std::string &path)
{
    std::string raw = ReadFile(path);
    std::vector<Heard> chunks;
    size_t at = 0;
    auto take = [&](void *out, size_t n) {
        if (raw.size() - at < n)
            return false;
        memcpy(out, raw.data() + at, n);
        at += n;
        return true;
    };
    for (;;) {
        Heard h;
        h.header.resize(64);
        uint32_t size = 0;
        if (!take(&h.releasedNs, 8) || !take(&h.receivedNs, 8) || !take(h.header.data(), 64) ||
            !take(&size, 4))
            break;
        h.body.resize(size);
        if (!take(h.body.data(), size))
            break;
        chunks.push_back(std::move(h));
    }
    return chunks;
}

// streamtx_stamp_listener in its own process, in the sender's network.
class Listener {
public:
    // target: {"--unicast", PORT} or {"--group", "ADDR:PORT"}; chunks 0: to the end.
    bool Start(const std::vector<std::string> &prefix, const std::vector<std::string> &target, long chunks,
               const std::string &path)
    {
        path_ = path;
        std::vector<std::string> argv = prefix;
        argv.push_back(BinDir() + "/streamtx_stamp_listener");
        argv.insert(argv.end(), target.begin(), target.end());
        argv.insert(argv.end(), {std::to_string(chunks), path});
        const char *ready = target[0] == "--group" ? "joined" : "connected";
        return child_.Start(argv, {}, path + ".log") && child_.WaitForLog(ready, kestra::ScaledMs(8000));
    }
    // What it heard, once it has ended.
    std::vector<Heard> Finish(int timeoutMs)
    {
        status_ = child_.Wait(timeoutMs);
        return ReadHeard(path_);
    }
    int status() const { return status_; }
    std::string Log() const { return child_.Log(); }

private:
    Child child_;
    std::string path_;
    int status_ = -1;
};

// A tone as a WAV file, or as raw s16le for standard input.
std::string MakeTone(const std::string &out, int rate, int channels, double seconds)
{
    std::string cmd = "sox -q -n -r " + std::to_string(rate) + " -c " + std::to_string(channels) +
                      " -b 16 -e signed-integer " + out + " synth " + std::to_string(seconds) +
                      " sine 440 vol 0.5";
    return system(cmd.c_str()) == 0 ? out : "";
}

std::string MakeWav(const std::string &dir, int rate, int channels, double seconds)
{
    return MakeTone(dir + "/tone.wav", rate, channels, seconds);
}

std::string MakeMp3(const std::string &dir, int rate, int channels, double seconds)
{
    std::string out = dir + "/tone.mp3";
    const char *src = getenv("KESTRA_SOURCE_DIR");
    std::string cmd = std::string(src ? src : ".") + "/tests/mp3dec/make_tone_mp3.sh " + out + " " +
                      std::to_string(rate) + " " + std::to_string(channels) + " 440 " +
                      std::to_string(seconds) + " 128";
    return system(cmd.c_str()) == 0 ? out : "";
}

// What a stream's chunks hold: frames of PCM, or MP3 frames of so many samples.
struct Audio {
    int channels;
    int samplesPerFrame;  // 0: PCM
};

// Frames a unit plays from the body; -1 when an MP3 body is not whole frames.
int64_t FramesOf(const std::vector<unsigned char> &body, const Audio &a)
{
    if (a.samplesPerFrame == 0)
        return static_cast<int64_t>(body.size()) / (2 * a.channels);
    int64_t frames = 0;
    size_t at = 0;
    while (at + 4 <= body.size()) {
        size_t length = Mp3FrameLength(body.data() + at);
        if (length == 0)
            return -1;
        at += length;
        ++frames;
    }
    return at == body.size() ? frames * a.samplesPerFrame : -1;
}

std::string Where(size_t i, const ChunkStamp &s)
{
    return "chunk " + std::to_string(i) + " (seq " + std::to_string(s.seq) + ", position " +
           std::to_string(s.position) + "): ";
}

// The first stamp of the chunks that does not follow from the one before
// (one session, seq +1, position + the frames before, the latency), or
// whose lead is not its due time less the moment it was sent, as the
// listener saw that moment; "" when there is none. Stamps go to *stamps.
std::string StreamReport(const std::vector<Heard> &chunks, const Audio &a, int latencyMs,
                         std::vector<ChunkStamp> *stamps)
{
    stamps->clear();
    if (chunks.empty())
        return "no chunks";
    for (size_t i = 0; i < chunks.size(); ++i) {
        const Heard &h = chunks[i];
        ChunkStamp s;
        if (ReadChunkStamp(h.header.data(), &s) != 0)
            return "chunk " + std::to_string(i) + ": no stamp";
        std::string at = Where(i, s);
        if (s.sessionId == 0 || (i > 0 && s.sessionId != stamps->front().sessionId))
            return at + "session " + std::to_string(s.sessionId);
        if (s.latencyMs != latencyMs)
            return at + "latency " + std::to_string(s.latencyMs) + " ms";
        if (i > 0) {
            const ChunkStamp &before = stamps->back();
            int64_t frames = FramesOf(chunks[i - 1].body, a);
            if (frames <= 0)
                return at + "the chunk before holds no whole frames";
            if (s.seq != before.seq + 1)
                return at + "seq after " + std::to_string(before.seq);
            if (s.position != before.position + frames)
                return at + "the chunk before began at " + std::to_string(before.position) + " and held " +
                       std::to_string(frames) + " frames";
        }
        // Written between those two moments, and rounded toward zero.
        int64_t leadNs = static_cast<int64_t>(s.leadUs) * 1000;
        bool early = leadNs <= s.dueNs - h.receivedNs - 1000;
        bool late = h.releasedNs != 0 && leadNs >= s.dueNs - h.releasedNs + 1000;
        if (early || late)
            return at + "lead " + std::to_string(s.leadUs) + " us, but it was sent between " +
                   std::to_string((s.dueNs - h.releasedNs) / 1000) + " and " +
                   std::to_string((s.dueNs - h.receivedNs) / 1000) + " us before its due time";
        stamps->push_back(s);
    }
    return "";
}

// A file's pass: from seq and position 0, each chunk due its position
// after the first, to the nanosecond, and the pause of --stall-after later.
std::string FileReport(const std::vector<Heard> &chunks, const Audio &a, int rate, int latencyMs,
                       long stallAt, int stallMs, std::vector<ChunkStamp> *stamps)
{
    std::string report = StreamReport(chunks, a, latencyMs, stamps);
    if (!report.empty())
        return report;
    const ChunkStamp &first = stamps->front();
    if (first.seq != 0 || first.position != 0)
        return Where(0, first) + "the pass does not begin at seq and position 0";
    for (size_t i = 0; i < stamps->size(); ++i) {
        const ChunkStamp &s = (*stamps)[i];
        int64_t want = s.position * kSecondNs / rate;  // positions here stay far below 2^63 / 1e9
        if (stallAt >= 0 && static_cast<long>(i) >= stallAt)
            want += static_cast<int64_t>(stallMs) * 1000000;
        if (s.dueNs - first.dueNs != want)
            return Where(i, s) + "due " + std::to_string(s.dueNs - first.dueNs) +
                   " ns after the first, not " + std::to_string(want);
    }
    return "";
}

bool AllZero(const std::vector<unsigned char> &header, size_t from, size_t to)
{
    for (size_t i = from; i < to; ++i) {
        if (header[i] != 0)
            return false;
    }
    return true;
}

struct FileCase {
    const char *name;
    bool mp3;
    int rate;
    int channels;
    double seconds;
    int samplesPerFrame;  // MP3: of every frame at that rate
    std::vector<std::string> options;
    long chunks;  // read so many (0: the whole pass)
    int latencyMs;
    long stallAt;
    int stallMs;
    bool multicast;  // the group, and a unicast listener of the same process
    bool stamped;
};

void PrintTo(const FileCase &c, std::ostream *os)
{
    *os << c.name;
}

class FileStamps : public ::testing::TestWithParam<FileCase> {};

TEST_P(FileStamps, EveryChunkIsStampedOnTheScheduleOfItsPass)
{
    const FileCase &c = GetParam();
    if (c.multicast)
        KESTRA_NEED_PRIVATE_NETWORK();
    UnitRoot root;
    std::string file = c.mp3 ? MakeMp3(root.dir(), c.rate, c.channels, c.seconds)
                             : MakeWav(root.dir(), c.rate, c.channels, c.seconds);
    ASSERT_FALSE(file.empty());
    Netns netns;
    std::vector<std::string> prefix;
    if (c.multicast) {
        ASSERT_TRUE(netns.Start(root.Path("/netns.log"))) << ReadFile(root.Path("/netns.log"));
        prefix = netns.Enter();
    }
    // The group's member joins before the sender starts, so that it hears the first chunk.
    Listener member;
    const std::string group = "239.7.7.11:5012";
    if (c.multicast) {
        ASSERT_TRUE(member.Start(prefix, {"--group", group}, c.chunks, root.Path("/group.heard")))
            << member.Log();
    }

    std::vector<std::string> argv = prefix;
    // Stamps are asked for; a case's own --no-stamps comes later and wins.
    argv.insert(argv.end(), {BinDir() + "/streamtx", c.mp3 ? "--mp3" : "-w", file, "-p", "0", "--port-file",
                             root.Path("/tx.port"), "--stamps"});
    if (c.multicast)
        argv.insert(argv.end(), {"-m", group});
    argv.insert(argv.end(), c.options.begin(), c.options.end());
    Child tx;
    ASSERT_TRUE(tx.Start(argv, {}, root.Path("/tx.log")));
    ASSERT_TRUE(tx.WaitForLog("listening on", kestra::ScaledMs(5000))) << tx.Log();
    Listener client;
    ASSERT_TRUE(client.Start(prefix, {"--unicast", ReadFile(root.Path("/tx.port"))}, c.chunks,
                             root.Path("/client.heard")))
        << client.Log();

    std::vector<std::pair<std::string, std::vector<Heard>>> heard;
    heard.push_back({"client", client.Finish(kestra::ScaledMs(20000))});
    EXPECT_EQ(0, client.status()) << client.Log();
    if (c.multicast) {
        heard.push_back({"group", member.Finish(kestra::ScaledMs(20000))});
        EXPECT_EQ(0, member.status()) << member.Log();
    }
    tx.Signal(SIGTERM);
    tx.Wait(3000);

    const Audio audio{c.channels, c.mp3 ? c.samplesPerFrame : 0};
    std::vector<uint32_t> sessions;
    for (const auto &h : heard) {
        SCOPED_TRACE(h.first);
        const std::vector<Heard> &chunks = h.second;
        ASSERT_GE(chunks.size(), static_cast<size_t>(c.chunks > 0 ? c.chunks : 10)) << tx.Log();
        if (!c.stamped) {
            for (size_t i = 0; i < chunks.size(); ++i)
                ASSERT_TRUE(AllZero(chunks[i].header, 0, 4) && AllZero(chunks[i].header, 32, 64))
                    << "chunk " << i;
            continue;
        }
        std::vector<ChunkStamp> stamps;
        EXPECT_EQ("", FileReport(chunks, audio, c.rate, c.latencyMs, c.stallAt, c.stallMs, &stamps))
            << tx.Log();
        if (!stamps.empty())
            sessions.push_back(stamps.front().sessionId);
    }
    // The group and the unicast listener of one process: one session.
    if (sessions.size() == 2) {
        EXPECT_EQ(sessions[0], sessions[1]);
    }
    EXPECT_EQ("", SanitizerReport(tx.Log())) << tx.Log();
}

const std::vector<std::string> kUnpaced = {"--burst-ms", "60000"};

std::vector<std::string> With(std::vector<std::string> options)
{
    options.insert(options.end(), kUnpaced.begin(), kUnpaced.end());
    return options;
}

INSTANTIATE_TEST_SUITE_P(
    Files, FileStamps,
    ::testing::Values(
        FileCase{"wav_unicast_48000_stereo", false, 48000, 2, 1.0, 0, kUnpaced, 0, 1000, -1, 0, false, true},
        // The padded end of each pass counts, and positions go on across passes.
        FileCase{"wav_unicast_22050_mono_looped_latency_250_stalled", false, 22050, 1, 0.5, 0,
                 With({"--loop", "--chunk", "3000", "--latency-ms", "250", "--stall-after", "30",
                       "--stall-ms", "300"}),
                 40, 250, 30, 300, false, true},
        FileCase{"mp3_unicast_44100_stereo_latency_65535", true, 44100, 2, 1.0, 1152,
                 With({"--frames-per-chunk", "3", "--latency-ms", "65535"}), 0, 65535, -1, 0, false, true},
        FileCase{"mp3_unicast_22050_mono_looped", true, 22050, 1, 0.5, 576,
                 With({"--frames-per-chunk", "2", "--loop", "--latency-ms", "1"}), 60, 1, -1, 0, false, true},
        FileCase{"wav_unicast_no_stamps", false, 48000, 2, 0.5, 0, With({"--no-stamps"}), 0, 1000, -1, 0,
                 false, false},
        // Paced: the group's member must keep up.
        FileCase{"wav_multicast_48000_stereo_latency_400", false, 48000, 2, 1.0, 0,
                 {"--burst-ms", "200", "--latency-ms", "400"}, 40, 400, -1, 0, true, true},
        FileCase{"mp3_multicast_48000_stereo_stalled", true, 48000, 2, 1.0, 1152,
                 {"--frames-per-chunk", "2", "--stall-after", "5", "--stall-ms", "200"}, 15, 1000, 5, 200,
                 true, true}),
    [](const ::testing::TestParamInfo<FileCase> &i) { return std::string(i.param.name); });

// Two listeners of one process share its session, each with a pass of its
// own; the next process has a session of its own.
TEST(Sessions, OnePerProcessAndEachListenerItsOwnPass)
{
    UnitRoot root;
    std::string wav = MakeWav(root.dir(), 48000, 2, 0.5);
    ASSERT_FALSE(wav.empty());
    const Audio audio{2, 0};
    std::vector<std::vector<ChunkStamp>> passes;
    for (int process = 0; process < 2; ++process) {
        StreamTx tx;
        ASSERT_TRUE(tx.Start(wav, With({"--stamps"}), root.dir(), "tx" + std::to_string(process)))
            << tx.child().Log();
        for (int client = 0; client < 2; ++client) {
            std::string name = "/heard." + std::to_string(process) + "." + std::to_string(client);
            Listener l;
            ASSERT_TRUE(l.Start({}, {"--unicast", std::to_string(tx.port())}, 0, root.Path(name))) << l.Log();
            std::vector<Heard> chunks = l.Finish(kestra::ScaledMs(10000));
            std::vector<ChunkStamp> stamps;
            EXPECT_EQ("", FileReport(chunks, audio, 48000, 1000, -1, 0, &stamps)) << name;
            ASSERT_FALSE(stamps.empty());
            passes.push_back(stamps);
        }
    }
    EXPECT_EQ(passes[0].front().sessionId, passes[1].front().sessionId);
    EXPECT_EQ(passes[2].front().sessionId, passes[3].front().sessionId);
    EXPECT_NE(passes[0].front().sessionId, passes[2].front().sessionId);
    // The second pass was anchored when it began.
    EXPECT_GT(passes[1].front().dueNs, passes[0].front().dueNs);
}

// Two senders of one file as a broadcast, started apart, send the same
// sample at the same time: same position, same due time (position / rate
// on the wall clock), same bytes.
TEST(Broadcast, TwoSendersOfOneFileSendTheSameChunkAtTheSameTime)
{
    UnitRoot root;
    std::string wav = MakeWav(root.dir(), 48000, 2, 0.3);
    ASSERT_FALSE(wav.empty());
    StreamTx tx[2];
    ASSERT_TRUE(tx[0].Start(wav, {"--broadcast", "--stamps"}, root.dir(), "tx0")) << tx[0].child().Log();
    usleep(700000);
    ASSERT_TRUE(tx[1].Start(wav, {"--broadcast", "--stamps"}, root.dir(), "tx1")) << tx[1].child().Log();
    Listener l[2];
    for (int i = 0; i < 2; ++i)
        ASSERT_TRUE(l[i].Start({}, {"--unicast", std::to_string(tx[i].port())}, 40,
                               root.Path("/heard." + std::to_string(i))))
            << l[i].Log();
    std::map<int64_t, std::pair<ChunkStamp, std::vector<unsigned char>>> first;
    std::vector<Heard> heard[2];
    for (int i = 0; i < 2; ++i)
        heard[i] = l[i].Finish(kestra::ScaledMs(10000));
    ASSERT_GE(heard[0].size(), 20u);
    for (const Heard &h : heard[0]) {
        ChunkStamp st;
        ASSERT_EQ(ReadChunkStamp(h.header.data(), &st), 0);
        EXPECT_EQ(st.dueNs, st.position / 48000 * kSecondNs + st.position % 48000 * kSecondNs / 48000);
        first[st.position] = {st, h.body};
    }
    int same = 0;
    for (const Heard &h : heard[1]) {
        ChunkStamp st;
        ASSERT_EQ(ReadChunkStamp(h.header.data(), &st), 0);
        auto it = first.find(st.position);
        if (it == first.end())
            continue;
        ++same;
        EXPECT_EQ(st.dueNs, it->second.first.dueNs) << "position " << st.position;
        EXPECT_EQ(h.body, it->second.second) << "position " << st.position;
        EXPECT_NE(st.sessionId, it->second.first.sessionId);
    }
    EXPECT_GE(same, 10) << "the two senders' chunks did not overlap";
}

struct LiveCase {
    const char *name;
    std::vector<std::string> options;
    Audio audio;
    long chunksFirst;
    long chunksSecond;
};

void PrintTo(const LiveCase &c, std::ostream *os)
{
    *os << c.name;
}

class LiveStamps : public ::testing::TestWithParam<LiveCase> {};

// The second listener comes a second later and begins with the history
// the first has heard already.
TEST_P(LiveStamps, TwoListenersGetTheSameStampForTheSameChunk)
{
    const LiveCase &c = GetParam();
    UnitRoot root;
    // A file on standard input is read as a pipe is: at the stream's pace.
    std::string input = MakeTone(root.Path("/tone.raw"), 48000, 2, 8.0);
    ASSERT_FALSE(input.empty());
    std::string command = "exec " + BinDir() +
                          "/streamtx --stdin --rate 48000 --channels 2 --burst-ms 500 --stamps --latency-ms 300 -p 0 "
                          "--port-file " + root.Path("/tx.port");
    for (const std::string &option : c.options)
        command += " " + option;
    Child tx;
    ASSERT_TRUE(tx.Start({"/bin/sh", "-c", command + " < " + input}, {}, root.Path("/tx.log")));
    ASSERT_TRUE(tx.WaitForLog("listening on", kestra::ScaledMs(5000))) << tx.Log();
    std::string port = ReadFile(root.Path("/tx.port"));

    Listener listeners[2];
    const long chunks[2] = {c.chunksFirst, c.chunksSecond};
    for (int i = 0; i < 2; ++i) {
        if (i > 0)
            usleep(1000000);
        std::string path = root.Path("/listener" + std::to_string(i) + ".heard");
        ASSERT_TRUE(listeners[i].Start({}, {"--unicast", port}, chunks[i], path)) << listeners[i].Log();
    }
    std::vector<Heard> heard[2];
    for (int i = 0; i < 2; ++i)
        heard[i] = listeners[i].Finish(kestra::ScaledMs(20000));
    tx.Signal(SIGTERM);
    tx.Wait(3000);

    std::vector<ChunkStamp> stamps[2];
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE("listener " + std::to_string(i));
        EXPECT_EQ("", StreamReport(heard[i], c.audio, 300, &stamps[i])) << tx.Log();
        ASSERT_FALSE(stamps[i].empty());
        // Its last chunk was live, sent as it was taken from the input.
        EXPECT_NEAR(0.0, (stamps[i].back().dueNs - heard[i].back().receivedNs) / 1e6, 250.0) << "ms";
    }
    std::map<uint32_t, std::tuple<uint32_t, int64_t, uint16_t, int64_t>> byFirst;
    for (const ChunkStamp &s : stamps[0])
        byFirst[s.seq] = std::make_tuple(s.sessionId, s.position, s.latencyMs, s.dueNs);
    size_t shared = 0;
    for (const ChunkStamp &s : stamps[1]) {
        auto it = byFirst.find(s.seq);
        if (it == byFirst.end())
            continue;
        ++shared;
        EXPECT_EQ(it->second, std::make_tuple(s.sessionId, s.position, s.latencyMs, s.dueNs))
            << "seq " << s.seq;
    }
    EXPECT_GE(shared, 10u) << "the second listener began at seq " << stamps[1].front().seq
                           << ", the first ended at " << stamps[0].back().seq;
    EXPECT_EQ("", SanitizerReport(tx.Log())) << tx.Log();
}

INSTANTIATE_TEST_SUITE_P(
    Live, LiveStamps,
    ::testing::Values(LiveCase{"stdin_pcm", {}, {2, 0}, 150, 100},
                      LiveCase{"stdin_mp3", {"--encode", "--frames-per-chunk", "2"}, {2, 1152}, 80, 50}),
    [](const ::testing::TestParamInfo<LiveCase> &i) { return std::string(i.param.name); });

TEST(LatencyOption, OutOfRangeIsRefusedWithTheReason)
{
    UnitRoot root;
    std::string wav = MakeWav(root.dir(), 48000, 2, 0.5);
    ASSERT_FALSE(wav.empty());
    struct Case {
        const char *value;
        bool accepted;
    };
    const Case cases[] = {{"0", false}, {"65536", false}, {"-20", false}, {"1", true}, {"65535", true}};
    for (const Case &c : cases) {
        Child tx;
        std::string log = root.Path(std::string("/latency_") + c.value + ".log");
        std::vector<std::string> argv = {BinDir() + "/streamtx", "-w", wav, "-p", "0", "--latency-ms",
                                         c.value};
        ASSERT_TRUE(tx.Start(argv, {}, log));
        if (c.accepted) {
            EXPECT_TRUE(tx.WaitForLog("listening on", kestra::ScaledMs(5000))) << c.value << "\n" << tx.Log();
            tx.Signal(SIGTERM);
            tx.Wait(3000);
        } else {
            EXPECT_EQ(2, tx.Wait(kestra::ScaledMs(5000))) << c.value;
            std::string reason = "--latency-ms must be 1..65535 ms, got " + std::string(c.value);
            EXPECT_NE(std::string::npos, tx.Log().find(reason)) << tx.Log();
        }
    }
}

} // namespace
