// One streamtx serves a multicast group and three unicast players from one
// live input; when one player hangs, the others and the group play on
// without a gap, and the hung one is dropped only once the player's own
// heartbeat rules would have given up on the server.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "harness.h"
#include "live_support.h"
#include "sink_environment.h"
#include "sound_sink.h"

KESTRA_REGISTER_NULL_SINK()

namespace {

using namespace srxtest;
using namespace txtest;
using Clock = std::chrono::steady_clock;

const int kRate = kestra::kSinkRate;

double SecondsSince(Clock::time_point t)
{
    return std::chrono::duration<double>(Clock::now() - t).count();
}

std::vector<int16_t> Tone(double seconds, double frequency)
{
    std::vector<int16_t> s(static_cast<size_t>(seconds * kRate) * 2);
    for (size_t i = 0; i < s.size() / 2; ++i)
        s[2 * i] = s[2 * i + 1] = static_cast<int16_t>(12000 * std::sin(2 * M_PI * frequency * i / kRate));
    return s;
}

TEST(Listeners, ThreeClientsAndAGroupPlayOnWhileOneClientHangs)
{
    KESTRA_NEED_PRIVATE_NETWORK();
    UnitRoot root;
    Netns netns;
    ASSERT_TRUE(netns.Start(root.Path("/netns.log"))) << ReadFile(root.Path("/netns.log"));
    for (const char *sink : {"uni_a", "uni_b", "uni_hung", "group"})
        ASSERT_TRUE(AddSink(sink)) << sink;

    PipeSender tx;
    ASSERT_TRUE(tx.Start(netns.Enter(),
                         // a device buffer of 400 ms rides out a busy machine
                         {"--rate", std::to_string(kRate), "--channels", "2", "--buffer-time", "400000", "-m",
                          "239.7.7.10:5010", "-p", "0",
                          "--port-file", root.Path("/tx.port")},
                         root.dir(), root.Path("/tx.log")));
    ASSERT_TRUE(tx.tx().WaitForLog("listening on", 5000)) << tx.tx().Log();
    int port = atoi(ReadFile(root.Path("/tx.port")).c_str());
    ASSERT_GT(port, 0);

    std::vector<std::string> heard = {"uni_a", "uni_b", "group"};
    SinkRecorder recorders[3];
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(recorders[i].Start(heard[i], root.Path("/" + heard[i] + ".raw")));
    ClientConfig unicast;
    unicast.servers = {{"127.0.0.1", port}};
    ClientConfig group;
    group.type = "multicast";
    group.mcastIp = "239.7.7.10";
    group.mcastPort = 5010;
    group.servers = {{"127.0.0.1", UnusedPort()}};  // read at start-up, not used
    Player a, b, hung, member;
    ASSERT_TRUE(a.Start(unicast, "uni_a", netns.Enter()));
    ASSERT_TRUE(b.Start(unicast, "uni_b", netns.Enter()));
    ASSERT_TRUE(member.Start(group, "group", netns.Enter()));
    ASSERT_TRUE(tx.tx().WaitForLog("client connected", 8000, 2)) << tx.tx().Log();
    ASSERT_TRUE(hung.Start(unicast, "uni_hung", netns.Enter()));
    for (Player *p : {&a, &b, &hung, &member})
        ASSERT_TRUE(p->rx().WaitForLog("Client - PCM handler init success..", 8000)) << p->rx().Log();

    std::vector<int16_t> tone = Tone(30.0, 1000.0);
    Clock::time_point toneStart = Clock::now();
    tx.Write(tone, 2, 0, 0);
    std::this_thread::sleep_for(std::chrono::seconds(3));

    // The hung player keeps its connection but acknowledges nothing more.
    hung.rx().Signal(SIGSTOP);
    Clock::time_point hangStart = Clock::now();
    ASSERT_TRUE(tx.tx().WaitForLog("the client is dropped", 12000)) << tx.tx().Log();
    double droppedAfter = SecondsSince(hangStart);
    std::this_thread::sleep_for(std::chrono::seconds(1));
    double toneSeconds = SecondsSince(toneStart);

    std::string txLog = tx.tx().Log();
    EXPECT_GE(droppedAfter, 7.5) << txLog;  // the player gives up after 4 header waits of 2 s
    EXPECT_LE(droppedAfter, 10.0) << txLog;
    EXPECT_EQ(1, CountOf(txLog, "the client is dropped")) << txLog;
    EXPECT_EQ(3, CountOf(txLog, "client connected")) << txLog;
    for (int i = 0; i < 3; ++i) {
        std::vector<int16_t> left = LeftOf(recorders[i].Stop());
        kestra::ToneStats stats = kestra::MeasureTone(left, kRate, 500);
        // From the tone's arrival (after the player's buffering) to the end of the recording.
        EXPECT_GT(stats.seconds, toneSeconds - 2.5) << heard[i] << "\n" << txLog;
        EXPECT_NEAR(1000.0, stats.frequency, 10.0) << heard[i];
        EXPECT_LT(kestra::LongestSilence(left, kRate, 500), 0.005) << heard[i] << "\n" << txLog;
    }
    for (Player *p : {&a, &b, &member}) {
        EXPECT_EQ(std::string::npos, p->rx().Log().find("Client - Disconnected by server..")) << p->rx().Log();
        EXPECT_EQ("", SanitizerReport(p->rx().Log())) << p->rx().Log();
    }
    EXPECT_EQ("", SanitizerReport(txLog)) << txLog;
    hung.rx().Signal(SIGKILL);
}

} // namespace
