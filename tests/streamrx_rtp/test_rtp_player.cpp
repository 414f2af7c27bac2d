// streamrx in the RTP cast mode: packets as a network delivers them (lost,
// twice, out of order, malformed, from a second sender) placed sample for
// sample, sessions found by their SAP announcement, and the session list of
// the order port.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <unordered_map>
#include <vector>

#include "harness.h"
#include "pcm_rtp.h"
#include "pcm_rtprx.h"
#include "pcm_sdp.h"
#include "pcm_stamp.h"
#include "sink_environment.h"
#include "sound_sink.h"

KESTRA_REGISTER_NULL_SINK()

namespace {

using namespace srxtest;
using Clock = std::chrono::steady_clock;

const int kRate = 48000;
const int kPacketFrames = 240;  // 5 ms
const int kPackets = 1000;      // 5 s: a start settles for 2 s
const char kGroup[] = "239.9.8.7";
const int kPort = 5020;
const int kOrderPort = 7021;

// Left and right of frame n: noise that never repeats, so that two frames
// name their place in the signal.
int16_t Noise(uint32_t n)
{
    n *= 2654435761u;
    n ^= n >> 15;
    n *= 2246822519u;
    n ^= n >> 13;
    return static_cast<int16_t>(static_cast<int>(n % 32768u) - 16384);
}
int16_t Left(int n)
{
    return Noise(static_cast<uint32_t>(2 * n));
}
int16_t Right(int n)
{
    return Noise(static_cast<uint32_t>(2 * n + 1));
}

// The payload of packet i: L16, or L24 with a low byte that rounds the
// 16-bit sample up on every second frame.
std::vector<unsigned char> Payload(int i, bool l24)
{
    std::vector<unsigned char> out;
    for (int f = i * kPacketFrames; f < (i + 1) * kPacketFrames; ++f) {
        for (int16_t v : {Left(f), Right(f)}) {
            int16_t top = v;
            unsigned char low = 0;
            if (l24 && f % 2 == 1) {  // v - 1 and a low byte of 0x80 round to v
                top = static_cast<int16_t>(v - 1);
                low = 0x80;
            }
            out.push_back(static_cast<unsigned char>(static_cast<uint16_t>(top) >> 8));
            out.push_back(static_cast<unsigned char>(top & 0xFF));
            if (l24)
                out.push_back(low);
        }
    }
    return out;
}

struct Frame {
    int16_t l, r;
};

std::vector<Frame> LoadStereo(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::vector<Frame> out;
    Frame f;
    while (in.read(reinterpret_cast<char *>(&f), sizeof(f)))
        out.push_back(f);
    return out;
}

uint64_t KeyAt(const Frame *f)
{
    uint64_t k = 0;
    for (int i = 0; i < 2; ++i)
        k = k * 1000003u + static_cast<uint16_t>(f[i].l) * 65537u + static_cast<uint16_t>(f[i].r);
    return k;
}

// Where each packet's frames are found in the recording, exactly: the
// recording index of its first frame, or -1 when they are not there whole.
std::vector<long> PlacePackets(const std::vector<Frame> &rec, int packets = kPackets)
{
    std::unordered_map<uint64_t, long> where;
    for (long r = 0; r + 2 <= static_cast<long>(rec.size()); ++r)
        where.emplace(KeyAt(&rec[static_cast<size_t>(r)]), r);
    std::vector<long> placed(static_cast<size_t>(packets), -1);
    for (int i = 0; i < packets; ++i) {
        const int first = i * kPacketFrames;
        Frame probe[2] = {{Left(first), Right(first)}, {Left(first + 1), Right(first + 1)}};
        auto it = where.find(KeyAt(probe));
        if (it == where.end() || it->second + kPacketFrames > static_cast<long>(rec.size()))
            continue;
        bool whole = true;
        for (int f = 0; f < kPacketFrames && whole; ++f) {
            const Frame &got = rec[static_cast<size_t>(it->second + f)];
            whole = got.l == Left(first + f) && got.r == Right(first + f);
        }
        placed[static_cast<size_t>(i)] = whole ? it->second : -1;
    }
    return placed;
}

class RtpSender {
public:
    RtpSender(int fd, const char *group, int port) : fd_(fd)
    {
        memset(&to_, 0, sizeof(to_));
        to_.sin_family = AF_INET;
        to_.sin_port = htons(static_cast<uint16_t>(port));
        inet_aton(group, &to_.sin_addr);
    }
    void Raw(const std::vector<unsigned char> &bytes)
    {
        sendto(fd_, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr *>(&to_), sizeof(to_));
    }
    void Packet(int pt, uint16_t seq, uint32_t ts, uint32_t ssrc, const std::vector<unsigned char> &payload)
    {
        std::vector<unsigned char> out(RTP_HEADER_SIZE + payload.size());
        const int n = RtpWrite(pt, false, seq, ts, ssrc, payload.data(), static_cast<int>(payload.size()), out.data(),
                               static_cast<int>(out.size()));
        out.resize(static_cast<size_t>(n > 0 ? n : 0));
        Raw(out);
    }

private:
    int fd_;
    sockaddr_in to_;
};

// Sends an order inside the namespace and reads the answer's body.
std::string Order(const Netns &ns, int type)
{
    const int fd = ns.Socket(SOCK_STREAM);
    sockaddr_in to;
    memset(&to, 0, sizeof(to));
    to.sin_family = AF_INET;
    to.sin_port = htons(kOrderPort);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::string answer;
    if (fd >= 0 && connect(fd, reinterpret_cast<const sockaddr *>(&to), sizeof(to)) == 0) {
        const unsigned char head[8] = {static_cast<unsigned char>(type), 0, 0, 0, 0, 0, 0, 0};
        send(fd, head, sizeof(head), MSG_NOSIGNAL);
        char buf[4096];
        for (;;) {
            pollfd p = {fd, POLLIN, 0};
            if (poll(&p, 1, 2000) <= 0)
                break;
            const ssize_t n = recv(fd, buf, sizeof(buf), 0);
            if (n <= 0)
                break;
            answer.append(buf, static_cast<size_t>(n));
        }
    }
    if (fd >= 0)
        close(fd);
    return answer.size() > 8 ? answer.substr(8) : answer;
}

class RtpPlayer : public ::testing::Test {
protected:
    void SetUp() override
    {
        KESTRA_NEED_PRIVATE_NETWORK();
        ASSERT_TRUE(ns.Start(root.Path("/ns.log")));
        fd = ns.Socket(SOCK_DGRAM);
        ASSERT_GE(fd, 0) << "no socket inside the namespace";
        unsigned char ttl = 1;
        setsockopt(fd, IPPROTO_IP, IP_MULTICAST_TTL, &ttl, sizeof(ttl));
    }
    void TearDown() override
    {
        if (fd >= 0)
            close(fd);
    }
    void StartRx(const std::string &rtpXml)
    {
        ClientConfig config;
        config.type = "rtp";
        config.bufRateMs = 0;  // the unit holds 1 s: as long as the start waits with the ring
        config.extId = kOrderPort;
        config.extraXml = "<rtp>" + rtpXml + "</rtp>";
        root.WriteAudioXml(config);
        std::string error;
        ASSERT_TRUE(kestra::Sink().sink.StartRecording(root.Path("/rec.raw"), &error)) << error;
        std::vector<std::string> argv = ns.Enter();
        argv.push_back(BinDir() + "/streamrx");
        ASSERT_TRUE(rx.Start(argv, StreamrxEnv(root, 0), root.Path("/rx.log")));
    }
    std::vector<Frame> StopAll()
    {
        rx.Signal(SIGTERM);
        EXPECT_EQ(0, rx.Wait(5000)) << rx.Log();
        kestra::Sink().sink.StopRecording();
        EXPECT_EQ("", SanitizerReport(rx.Log()));
        return LoadStereo(root.Path("/rec.raw"));
    }

    UnitRoot root;
    Netns ns;
    Child rx;
    int fd = -1;
};

struct FaultCase {
    const char *name;
    bool l24;
    const char *format;  // the format setting
};

class RtpFaults : public RtpPlayer, public ::testing::WithParamInterface<FaultCase> {};

// Malformed packets from anywhere, each sent twice: each is logged once,
// and nothing of them is played.
struct BadPacket {
    const char *why;  // what the log line says
    std::vector<unsigned char> bytes;
};
std::vector<BadPacket> BadPackets(int pt)
{
    const unsigned char p = static_cast<unsigned char>(pt);
    return {
        {"shorter than the 12-byte header", {0x80, p, 0, 1}},
        {"RTP version is not 2", {0x40, p, 0, 1, 0, 0, 0, 0, 0, 0, 0, 9, 1, 2, 3, 4}},
        {"CSRC list runs past the packet", {0x8F, p, 0, 1, 0, 0, 0, 0, 0, 0, 0, 9, 1, 2, 3, 4}},
        {"header extension runs past the packet", {0x90, p, 0, 1, 0, 0, 0, 0, 0, 0, 0, 9, 0xBE, 0xDE, 0x7F, 0xFF}},
        {"padding count is 0 or runs past the payload", {0xA0, p, 0, 1, 0, 0, 0, 0, 0, 0, 0, 9, 1, 2, 3, 0xF0}},
    };
}

TEST_P(RtpFaults, EveryPacketLandsAtItsTimeWhateverTheNetworkDidAndBadOnesAreLoggedOnce)
{
    const FaultCase &c = GetParam();
    const int pt = 97;
    StartRx(std::string("<group>") + kGroup + "</group><port>" + std::to_string(kPort) + "</port><format>" + c.format +
            "</format><payload_type>97</payload_type>");
    RtpSender tx(fd, kGroup, kPort);
    const uint32_t ssrc = 0x5eed1234, seq0 = 65500, ts0 = 0xFFFF0000u;  // both wrap during the run
    auto send = [&](int i) { tx.Packet(pt, static_cast<uint16_t>(seq0 + i), ts0 + i * kPacketFrames, ssrc, Payload(i, c.l24)); };
    const int lost = 700, twice = 750, swapped = 800, resentLate = 600;
    auto next = Clock::now();
    for (int i = 0; i < kPackets; ++i) {
        next += std::chrono::microseconds(5000);
        std::this_thread::sleep_until(next);
        if (i == lost || i == swapped)
            continue;
        send(i);
        if (i == swapped + 1)
            send(swapped);
        if (i == twice)
            send(twice);
        if (i == 950)
            send(resentLate);
        if (i == 620 || i == 630) {
            for (const BadPacket &b : BadPackets(pt))
                tx.Raw(b.bytes);
            tx.Packet(0, 7, 7, ssrc, Payload(i, c.l24));                   // a type the session does not carry
            tx.Packet(pt, 7, 7, 0x0badf00d, Payload(i, c.l24));            // a second sender
        }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    const std::string sync = Order(ns, 20);
    const std::vector<Frame> rec = StopAll();
    const std::string log = rx.Log();

    const std::vector<long> placed = PlacePackets(rec);
    // The start drops what is already late; from the first packet played
    // every one is where the first one's place says, but the lost one and
    // the fades beside it. The drift correction drops or repeats a single
    // frame now and then while it settles (the sound clock is not the
    // sender's): a packet with one in it is not there whole, and later ones
    // move by a frame: by half a millisecond at most, where a packet placed
    // by arrival would move them by its 240.
    const long kSlack = kRate / 2000;
    int first = 0;
    while (first < kPackets && placed[static_cast<size_t>(first)] < 0)
        ++first;
    ASSERT_LT(first, 600) << "the first 600 packets were not played whole\n" << log;
    auto want = [&](int i) { return placed[static_cast<size_t>(first)] + static_cast<long>(i - first) * kPacketFrames; };
    int broken = 0;
    for (int i = first; i < kPackets - 20; ++i) {
        const long got = placed[static_cast<size_t>(i)];
        if (i >= lost - 1 && i <= lost + 1)
            continue;  // the hole and the fades either side
        if (got < 0)
            ++broken;
        else
            EXPECT_LE(std::labs(got - want(i)), kSlack) << "packet " << i << " at " << got << ", expected " << want(i);
    }
    EXPECT_LE(broken, kSlack) << "packets not played whole";
    // The lost packet's time is silence, not another packet's audio.
    int near = lost - 2;
    while (near > first && placed[static_cast<size_t>(near)] < 0)
        --near;
    const long hole = placed[static_cast<size_t>(near)] + static_cast<long>(lost - near) * kPacketFrames;
    ASSERT_LE(hole + kPacketFrames, static_cast<long>(rec.size()));
    for (long f = hole + 2; f < hole + kPacketFrames - 2; ++f)
        ASSERT_TRUE(rec[static_cast<size_t>(f)].l == 0 && rec[static_cast<size_t>(f)].r == 0) << "frame " << f;

    for (const BadPacket &b : BadPackets(pt))
        EXPECT_EQ(1, CountOf(log, std::string("dropped : ") + b.why)) << b.why << "\n" << log;
    EXPECT_EQ(1, CountOf(log, "payload type not announced for the session")) << log;
    EXPECT_EQ(1, CountOf(log, "second sender on the group ignored")) << log;
    EXPECT_NE(std::string::npos, sync.find("\"concealed\":\"1\"")) << sync;
    EXPECT_NE(std::string::npos, sync.find("\"reordered\":\"1\"")) << sync;
    EXPECT_NE(std::string::npos, sync.find("\"duplicate\":\"2\"")) << sync;
    EXPECT_NE(std::string::npos, sync.find("\"resyncs\":\"0\"")) << sync;
    // One start: waiting for the device to settle never fills the unit up
    // until the stream looks like it jumped.
    EXPECT_NE(std::string::npos, sync.find("\"restarts\":\"0\"")) << sync;
    EXPECT_EQ(1, CountOf(log, "Client - Sync : stamped stream, session")) << log;
}

INSTANTIATE_TEST_SUITE_P(Formats, RtpFaults,
                         ::testing::Values(FaultCase{"L16", false, "L16/48000/2"}, FaultCase{"L24", true, "L24/48000/2"}),
                         [](const ::testing::TestParamInfo<FaultCase> &info) { return std::string(info.param.name); });

// A SAP announcement on the global scope group, from this process.
void Announce(RtpSender &sap, const char *name, bool deletion)
{
    SdpSession s;
    memset(&s, 0, sizeof(s));
    snprintf(s.name, sizeof(s.name), "%s", name);
    snprintf(s.origin, sizeof(s.origin), "test 4242 1 IN IP4 127.0.0.1");
    snprintf(s.group, sizeof(s.group), "%s", kGroup);
    s.ttl = 1;
    s.port = kPort;
    s.format = {RTP_ENC_L16, 10, 44100, 2};
    char sdp[SDP_MAX_TEXT];
    const int n = SdpWrite(s, sdp, sizeof(sdp));
    ASSERT_GT(n, 0);
    std::vector<unsigned char> packet(SDP_MAX_TEXT + 64);
    const int m = SapWrite(deletion, 0x4242, 0x7f000001, sdp, n, packet.data(), static_cast<int>(packet.size()));
    ASSERT_GT(m, 0);
    packet.resize(static_cast<size_t>(m));
    sap.Raw(packet);
}

TEST_F(RtpPlayer, ASessionFoundByItsAnnouncedNameIsPlayedListedAndWithdrawn)
{
    StartRx("<session>Hall \"A\"</session>");
    RtpSender sap(fd, kSapGroups[0], SAP_PORT);
    RtpSender tx(fd, kGroup, kPort);
    ASSERT_TRUE(rx.WaitForLog("Client - Rtp : waiting for session [Hall \"A\"] to be announced", 5000)) << rx.Log();
    // An announcer repeats itself; a bad announcement is logged once.
    for (int i = 0; i < 25 && !rx.WaitForLog("Client - Rtp : playing session", 200); ++i) {
        sap.Raw({0x20, 0, 0, 0, 127, 0, 0, 1, 'v', '=', '0'});  // a description with nothing in it
        Announce(sap, "Hall \"A\"", false);
    }
    ASSERT_TRUE(rx.WaitForLog("Client - Rtp : playing session [Hall \"A\"] on [239.9.8.7:5020]", 100)) << rx.Log();
    auto next = Clock::now();
    for (int i = 0; i < 300; ++i) {
        next += std::chrono::microseconds(5000);
        std::this_thread::sleep_until(next);
        tx.Packet(10, static_cast<uint16_t>(i), static_cast<uint32_t>(i * kPacketFrames), 77, Payload(i, false));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const std::string listed = Order(ns, 21);
    Announce(sap, "Hall \"A\"", true);
    ASSERT_TRUE(rx.WaitForLog("Client - Rtp : session [Hall \"A\"] withdrawn by its announcer", 3000)) << rx.Log();
    const std::string withdrawn = Order(ns, 21);
    StopAll();
    EXPECT_NE(std::string::npos, rx.Log().find("[44100] Hz [2] ch")) << rx.Log();
    EXPECT_EQ(1, CountOf(rx.Log(), "announcement from [")) << rx.Log();
    EXPECT_NE(std::string::npos, listed.find("\"playing\":\"Hall \\\"A\\\"\"")) << listed;
    EXPECT_NE(std::string::npos, listed.find("\"name\":\"Hall \\\"A\\\"\", \"group\":\"239.9.8.7\", \"port\":\"5020\", "
                                             "\"format\":\"L16/44100/2\""))
        << listed;
    EXPECT_NE(std::string::npos, listed.find("\"state\":\"announced\"")) << listed;
    EXPECT_NE(std::string::npos, withdrawn.find("\"state\":\"withdrawn\"")) << withdrawn;
}

TEST_F(RtpPlayer, ASenderThatTakesTheSessionOverIsPlayedOnItsOwnClockAtOnce)
{
    StartRx(std::string("<group>") + kGroup + "</group><port>" + std::to_string(kPort) +
            "</port><format>L16/48000/2</format><payload_type>96</payload_type>");
    RtpSender tx(fd, kGroup, kPort);
    // The second sender's timestamps start anywhere: hours before the first's.
    struct Run {
        uint32_t ssrc, ts0;
        int from, to;
    };
    const Run runs[] = {{0xA1, 0x9e000000u, 0, 600}, {0xB2, 1000, 700, 1300}};
    auto next = Clock::now();
    for (const Run &r : runs) {
        for (int i = r.from; i < r.to; ++i) {
            next += std::chrono::microseconds(5000);
            std::this_thread::sleep_until(next);
            tx.Packet(96, static_cast<uint16_t>(i * 7), r.ts0 + static_cast<uint32_t>((i - r.from) * kPacketFrames),
                      r.ssrc, Payload(i, false));
        }
        next += std::chrono::milliseconds(1200);  // silent for longer than a takeover waits
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    const std::string sync = Order(ns, 20);
    const std::vector<Frame> rec = StopAll();
    const std::vector<long> placed = PlacePackets(rec, 1300);
    int played = 0;
    for (int i = 800; i < 1280; ++i)
        played += placed[static_cast<size_t>(i)] >= 0 ? 1 : 0;
    // Everything from 0.5 s after the takeover plays, at once and whole.
    EXPECT_GE(played, 470) << rx.Log();
    EXPECT_NE(std::string::npos, sync.find("\"restarts\":\"1\"")) << sync;
    EXPECT_EQ(2, CountOf(rx.Log(), "Client - Sync : stamped stream, session")) << rx.Log();
}

// ---- one session's packets, in this process -------------------------------

struct Taken {
    int verdict;
    ChunkStamp stamp;
    int length;
    std::vector<unsigned char> body;
};

Taken Take(RtpStream *s, int pt, uint16_t seq, uint32_t ts, uint32_t ssrc, const std::vector<unsigned char> &payload,
           int64_t recvNs)
{
    std::vector<unsigned char> packet(RTP_HEADER_SIZE + payload.size());
    RtpWrite(pt, false, seq, ts, ssrc, payload.data(), static_cast<int>(payload.size()), packet.data(),
             static_cast<int>(packet.size()));
    Taken t;
    unsigned char header[64];
    t.body.resize(65536);
    t.length = 0;
    t.verdict = RtpStreamTake(s, packet.data(), static_cast<int>(packet.size()), recvNs, "test", header, t.body.data(),
                              static_cast<int>(t.body.size()), &t.length);
    memset(&t.stamp, 0, sizeof(t.stamp));
    if (t.verdict == RTP_TAKE_CHUNK) {
        EXPECT_EQ(0, ReadChunkStamp(header, &t.stamp));
    }
    t.body.resize(static_cast<size_t>(t.length));
    return t;
}

TEST(RtpStream, StampsCarryTheSessionsPositionAndTimeAndASecondSenderWaitsItsTurn)
{
    RtpStream s;
    RtpStreamReset(&s, RtpFormat{RTP_ENC_L16, 96, 48000, 2}, 48000, 2, 150, false);
    const std::vector<unsigned char> pcm = {0x12, 0x34, 0xAB, 0xCD};  // one frame, big-endian
    const Taken a = Take(&s, 96, 10, 48000, 0xA, pcm, 1000000000);
    const Taken b = Take(&s, 96, 11, 96000, 0xA, pcm, 1010000000);
    ASSERT_EQ(RTP_TAKE_CHUNK, a.verdict);
    ASSERT_EQ(RTP_TAKE_CHUNK, b.verdict);
    EXPECT_EQ((std::vector<unsigned char>{0x34, 0x12, 0xCD, 0xAB}), a.body);
    EXPECT_EQ(0xAu, a.stamp.sessionId);
    EXPECT_EQ(1u, b.stamp.seq - a.stamp.seq);
    EXPECT_EQ(48000, b.stamp.position - a.stamp.position);       // sample frames
    EXPECT_EQ(1000000000, b.stamp.dueNs - a.stamp.dueNs);        // on the RTP clock
    EXPECT_EQ(150, a.stamp.latencyMs);
    // Another sender while the first sends is dropped; a second after the
    // first fell silent it is the session.
    EXPECT_EQ(RTP_TAKE_OTHER_SSRC, Take(&s, 96, 500, 7, 0xB, pcm, 1500000000).verdict);
    EXPECT_EQ(RTP_TAKE_OTHER_PT, Take(&s, 97, 12, 144000, 0xA, pcm, 1020000000).verdict);
    const Taken c = Take(&s, 96, 500, 7, 0xB, pcm, 2100000000);
    ASSERT_EQ(RTP_TAKE_CHUNK, c.verdict);
    EXPECT_EQ(0xBu, c.stamp.sessionId);
    EXPECT_EQ(RTP_TAKE_BAD_PAYLOAD, Take(&s, 96, 501, 8, 0xB, {1, 2, 3}, 2110000000).verdict);
}

TEST(RtpStream, MpegTimestampsAt90kHzBecomeSampleFramesAndFragmentsAreDropped)
{
    RtpStream s;
    RtpStreamReset(&s, RtpFormat{RTP_ENC_MPA, 14, 90000, 0}, 48000, 2, 200, false);
    // RFC 2250 header, then a layer III frame header: MPEG-1, 48 kHz, stereo.
    const std::vector<unsigned char> frame = {0, 0, 0, 0, 0xFF, 0xFB, 0x94, 0x00, 0, 0, 0};
    const Taken a = Take(&s, 14, 1, 90000, 5, frame, 1000000000);
    const Taken b = Take(&s, 14, 2, 90000 + 2160, 5, frame, 1024000000);  // 1152 frames at 48 kHz
    ASSERT_EQ(RTP_TAKE_CHUNK, a.verdict);
    ASSERT_EQ(RTP_TAKE_CHUNK, b.verdict);
    EXPECT_EQ(1152, b.stamp.position - a.stamp.position);
    EXPECT_EQ(24000000, b.stamp.dueNs - a.stamp.dueNs);
    EXPECT_EQ((std::vector<unsigned char>(frame.begin() + 4, frame.end())), a.body);
    std::vector<unsigned char> fragment = frame;
    fragment[3] = 100;  // the payload begins 100 bytes into a frame
    EXPECT_EQ(RTP_TAKE_FRAGMENT, Take(&s, 14, 3, 94320, 5, fragment, 1048000000).verdict);
}

TEST(RtpStream, OnALanClockDueTimesComeFromTheSenderReport)
{
    RtpStream s;
    RtpStreamReset(&s, RtpFormat{RTP_ENC_L16, 10, 44100, 2}, 44100, 2, 200, true);
    const std::vector<unsigned char> pcm = {0, 1, 0, 2};
    EXPECT_EQ(RTP_TAKE_NO_REPORT, Take(&s, 10, 1, 1000, 9, pcm, 1000000000).verdict);
    // The report: RTP time 1000 was wall clock time T.
    const int64_t t = 1798000000123456789LL;
    RtcpSenderReport sr = {9, UnixNsToNtp(t), 1000, 1, 4};
    unsigned char rtcp[256];
    const int n = RtcpWriteSenderReport(sr, "test@host", rtcp, sizeof(rtcp));
    ASSERT_GT(n, 0);
    RtpStreamReport(&s, rtcp, n, "test");
    const Taken a = Take(&s, 10, 2, 1000 + 44100, 9, pcm, 1010000000);
    ASSERT_EQ(RTP_TAKE_CHUNK, a.verdict);
    EXPECT_NEAR(static_cast<double>(t + 1000000000), static_cast<double>(a.stamp.dueNs), 1000.0);
}

TEST(RtpStream, OnALanClockAnAes67MediaClockGivesDueTimesWithoutReports)
{
    RtpStream s;
    RtpStreamReset(&s, RtpFormat{RTP_ENC_L24, 98, 48000, 2}, 48000, 2, 100, true);
    RtpStreamUseMediaClock(&s, 12345);
    // The timestamp of a packet sent 10 ms ago: PTP (TAI) time at 48 kHz.
    timespec tai, real;
    clock_gettime(CLOCK_TAI, &tai);
    clock_gettime(CLOCK_REALTIME, &real);
    const int64_t sentTaiNs = static_cast<int64_t>(tai.tv_sec) * 1000000000 + tai.tv_nsec - 10000000;
    const int64_t ticks = sentTaiNs / 1000000000 * 48000 + sentTaiNs % 1000000000 * 48000 / 1000000000;
    const uint32_t ts = static_cast<uint32_t>(ticks) + 12345u;
    const Taken a = Take(&s, 98, 1, ts, 3, std::vector<unsigned char>(6, 0), 0);
    const Taken b = Take(&s, 98, 2, ts + 480, 3, std::vector<unsigned char>(6, 0), 0);
    ASSERT_EQ(RTP_TAKE_CHUNK, a.verdict);
    const int64_t sentRealNs = static_cast<int64_t>(real.tv_sec) * 1000000000 + real.tv_nsec - 10000000;
    EXPECT_NEAR(static_cast<double>(sentRealNs), static_cast<double>(a.stamp.dueNs), 1e5);
    EXPECT_EQ(10000000, b.stamp.dueNs - a.stamp.dueNs);
}

} // namespace
