// Play information as RecvPlayInfo takes it off a multicast socket. A player
// that joins a running group sees the stream at any point of a header/body
// pair, so what comes first may be a body.
#include "harness.h"
#include "pcm_log.h"
#include "pcm_main.h"
#include "pcm_playfunc.h"
#include "pcm_stack.h"
#include "pcm_string.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace {

using namespace srxtest;

std::vector<unsigned char> HeaderDatagram(int rate, int channels, int bodyLength, int mp3BitRate = 0,
                                          int mp3SampleRate = 0)
{
    ChunkHeader h{};
    h.rate = rate;
    h.channels = static_cast<int16_t>(channels);
    h.bodyLength = static_cast<int16_t>(bodyLength);
    if (mp3SampleRate != 0) {
        h.encode = 1;
        h.mp3BitRate = static_cast<int16_t>(mp3BitRate);
        h.mp3SampleRate = mp3SampleRate;
        h.mp3ChunkSize = 4608;
    }
    h.bufferTime = 200000;
    h.periodTime = 20000;
    std::vector<unsigned char> out(CHUNK_HEADER_SIZE, 0);
    WriteChunkHeader(h, out.data());
    return out;
}

class MulticastPlayInfo : public ::testing::Test {
protected:
    void SetUp() override
    {
        setenv("UNIT_ROOT", root.dir().c_str(), 1);
        root.WriteAudioXml(ClientConfig{});
        ASSERT_EQ(SetConfigPath(root.Path("/opt/kestra/conf/audio.xml").c_str()), 0);
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET, 0, fds), 0);
        gtCastInfo.castType = CAST_MULTICAST;
        gStartMode = -1;
        gSockFd = fds[0];
    }
    void TearDown() override
    {
        close(fds[0]);
        close(fds[1]);
        gSockFd = -1;
        unsetenv("UNIT_ROOT");
    }
    void Send(const std::vector<unsigned char> &d) { ASSERT_EQ(send(fds[1], d.data(), d.size(), 0), ssize_t(d.size())); }

    UnitRoot root;
    int fds[2] = {-1, -1};
};

struct JoinCase {
    const char *name;
    std::vector<int> leadingBodies; // sizes of body datagrams seen before the first header
};

class MulticastJoin : public MulticastPlayInfo, public ::testing::WithParamInterface<JoinCase> {};

TEST_P(MulticastJoin, BodiesBeforeTheFirstHeaderArePassedOver)
{
    for (int size : GetParam().leadingBodies)
        Send(std::vector<unsigned char>(size, 0x5a));
    Send(HeaderDatagram(48000, 2, 1920));
    Send(std::vector<unsigned char>(1920, 0));

    ASSERT_EQ(RecvPlayInfo(), 0);
    EXPECT_EQ(gtPlayInfo.rate, 48000);
    EXPECT_EQ(gtPlayInfo.channels, 2);
    EXPECT_EQ(gtPlayInfo.chunkSize, 1920);
    EXPECT_EQ(ReadFile(root.Path("/tmp/sampleRate")), "48000 Hz");
}

INSTANTIATE_TEST_SUITE_P(Join, MulticastJoin,
                         ::testing::Values(JoinCase{"header_first", {}}, JoinCase{"after_one_body", {1920}},
                                           JoinCase{"after_short_and_long_bodies", {63, 65, 418, 1920}},
                                           JoinCase{"after_an_empty_datagram", {0, 1920}}),
                         [](const auto &info) { return std::string(info.param.name); });

struct RefusedHeaderCase {
    const char *name;
    int channels;
    int bodyLength;
    int mp3BitRate;     // with the sample rate: an MP3 stream
    int mp3SampleRate;  // 0: PCM
};

class MulticastRefused : public MulticastPlayInfo, public ::testing::WithParamInterface<RefusedHeaderCase> {};

// The first header describes the stream: a PCM body that is not a whole
// number of frames, or MP3 rates no MP3 stream has, cannot be played.
TEST_P(MulticastRefused, HeaderThatCannotBePlayedIsRefused)
{
    const RefusedHeaderCase &c = GetParam();
    Send(HeaderDatagram(48000, c.channels, c.bodyLength, c.mp3BitRate, c.mp3SampleRate));
    Send(std::vector<unsigned char>(c.bodyLength > 0 ? c.bodyLength : 1, 0));
    EXPECT_EQ(RecvPlayInfo(), -1);
    EXPECT_NE(0, access(root.Path("/tmp/sampleRate").c_str(), F_OK)) << "refused play information was published";
}

INSTANTIATE_TEST_SUITE_P(Table, MulticastRefused,
                         ::testing::Values(RefusedHeaderCase{"one_byte_body", 2, 1, 0, 0},
                                           RefusedHeaderCase{"one_sample_of_a_stereo_frame", 2, 2, 0, 0},
                                           RefusedHeaderCase{"half_frame_at_the_end", 2, 1922, 0, 0},
                                           RefusedHeaderCase{"odd_mono_body", 1, 1921, 0, 0},
                                           RefusedHeaderCase{"mp3_bit_rate_overflowing", 2, 418, 20000, 44100},
                                           RefusedHeaderCase{"mp3_sample_rate_in_khz", 2, 418, 128, 44}),
                         [](const auto &info) { return std::string(info.param.name); });

struct StallCase {
    const char *name;
    bool headerSent;
};

class MulticastStall : public MulticastPlayInfo, public ::testing::WithParamInterface<StallCase> {};

// A sender that stops (only bodies, or a header without its body) ends the
// wait after three seconds instead of holding the player.
TEST_P(MulticastStall, GivesUpAfterThreeSeconds)
{
    Send(std::vector<unsigned char>(1920, 0));
    if (GetParam().headerSent)
        Send(HeaderDatagram(48000, 2, 1920));
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(RecvPlayInfo(), -1);
    const double waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_GT(waited, 2.5);
    EXPECT_LT(waited, 4.5);
}

INSTANTIATE_TEST_SUITE_P(Stall, MulticastStall,
                         ::testing::Values(StallCase{"only_bodies", false}, StallCase{"header_without_body", true}),
                         [](const auto &info) { return std::string(info.param.name); });

// Only a socket that has ended reads as empty with a hang-up; the wait ends
// there instead of reading nothing until the deadline.
TEST_F(MulticastPlayInfo, AnEndedSocketEndsTheWaitAtOnce)
{
    Send(std::vector<unsigned char>(1920, 0));
    ASSERT_EQ(shutdown(fds[1], SHUT_WR), 0);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(RecvPlayInfo(), -1);
    EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 1.0);
}

} // namespace
