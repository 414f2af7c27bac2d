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

std::vector<unsigned char> HeaderDatagram(int rate, int channels, int bodyLength)
{
    ChunkHeader h{};
    h.rate = rate;
    h.channels = static_cast<int16_t>(channels);
    h.bodyLength = static_cast<int16_t>(bodyLength);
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
