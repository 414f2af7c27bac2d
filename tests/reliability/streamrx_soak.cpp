// Soak runs of the stream player against misbehaving surroundings.
//
// Unicast: three streamtx servers (one clean, one with bursts of bad CRCs,
// one that stalls past the heartbeat limit) killed, restarted and paused at
// random; floods of orders and of idle connections on the order port; a
// status receiver and a gateway that accept and never read; SIGTERM at
// random moments followed by a fresh start.
// Multicast: a sender in a private network namespace paused past the
// heartbeat limit, killed and restarted at random, with SIGTERMs as above.
// The player must never crash, must end with status 0 on every SIGTERM and
// whenever it gives up, must play again when a server comes back, and must
// keep its memory, threads and descriptors flat.
//
// STREAMRX_SOAK_SECONDS sets the unicast run's length (90 s by default; an
// hour by hand), STREAMRX_SOAK_MULTICAST_SECONDS the multicast run's (40 s),
// STREAMRX_SOAK_SEED the random sequence; STREAMRX_SOAK_MEMORY_CHECK=0 leaves
// memory unjudged (sanitizer builds, whose runtimes hold freed memory).
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <arpa/inet.h>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <memory>
#include <netinet/in.h>
#include <poll.h>
#include <random>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "harness.h"
#include "sink_environment.h"
#include "sound_sink.h"
#include "timescale.h"

KESTRA_REGISTER_NULL_SINK()

namespace {

using namespace srxtest;
using Clock = std::chrono::steady_clock;

long long MsSince(Clock::time_point t)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count();
}

// Accepts every connection and never reads from it, so whatever is sent to
// it fills the socket buffers.
class DeafListener {
public:
    DeafListener()
    {
        // Close-on-exec: the players and servers started meanwhile must not
        // inherit these sockets.
        fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof(a);
        if (bind(fd_, reinterpret_cast<sockaddr *>(&a), sizeof(a)) != 0 || listen(fd_, 64) != 0 ||
            getsockname(fd_, reinterpret_cast<sockaddr *>(&a), &len) != 0)
            return;
        port_ = ntohs(a.sin_port);
        thread_ = std::thread([this] {
            while (!stop_) {
                pollfd p = {fd_, POLLIN, 0};
                if (poll(&p, 1, 100) == 1) {
                    int c = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
                    if (c >= 0) {
                        held_.push_back(c);
                        ++heldCount_;
                    }
                }
            }
        });
    }
    ~DeafListener()
    {
        stop_ = true;
        if (thread_.joinable())
            thread_.join();
        for (int c : held_)
            close(c);
        close(fd_);
    }
    int port() const { return port_; }
    size_t held() const { return heldCount_; }

private:
    int fd_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::vector<int> held_;  // the accepting thread's own
    std::atomic<size_t> heldCount_{0};
    std::thread thread_;
};

struct ProcSample {
    long rssKb = -1;
    int threads = -1;
    int fds = -1;
};

ProcSample Sample(pid_t pid)
{
    ProcSample s;
    std::string status = ReadFile("/proc/" + std::to_string(pid) + "/status");
    auto field = [&](const char *name) {
        size_t at = status.find(name);
        return at == std::string::npos ? -1L : atol(status.c_str() + at + strlen(name));
    };
    s.rssKb = field("VmRSS:");
    s.threads = static_cast<int>(field("Threads:"));
    if (DIR *d = opendir(("/proc/" + std::to_string(pid) + "/fd").c_str())) {
        s.fds = 0;
        while (dirent *e = readdir(d))
            s.fds += e->d_name[0] != '.';
        closedir(d);
    }
    return s;
}

std::string Tail(const std::string &log)
{
    return log.substr(log.size() > 3000 ? log.size() - 3000 : 0);
}

void ExpectNoSanitizerReport(const std::string &log)
{
    EXPECT_EQ("", SanitizerReport(log)) << "in the player's log:\n" << Tail(log);
}

int EnvSeconds(const char *name, int fallback)
{
    const char *s = getenv(name);
    return s != nullptr && atoi(s) > 0 ? atoi(s) : fallback;
}

// One player at a time, as the unit's monitor keeps it: started again
// whenever it ends. Every end is judged, and the longest-lived instance's
// figures are kept.
class PlayerRun {
public:
    PlayerRun(const UnitRoot &root, int statusPort, std::vector<std::string> prefix, bool memoryCheck)
        : root_(root), statusPort_(statusPort), prefix_(std::move(prefix)), memoryCheck_(memoryCheck)
    {
    }

    void Start()
    {
        rx_ = std::make_unique<Child>();
        std::vector<std::string> argv = prefix_;
        argv.push_back(BinDir() + "/streamrx");
        ASSERT_TRUE(rx_->Start(argv, StreamrxEnv(root_, statusPort_),
                               root_.Path("/rx" + std::to_string(instances_) + ".log")));
        ++instances_;
        startedAt_ = Clock::now();
        warm_ = ProcSample{};
        deviceOpenAtMs_ = -1;
    }

    // SIGTERM: the player must end in order, with status 0, and say nothing
    // a sanitizer would.
    void Stop()
    {
        // Before its handlers exist (the first milliseconds after exec) a
        // SIGTERM ends the process by the default action; nothing is open
        // by then, so the run leaves that moment out.
        const long long age = MsSince(startedAt_);
        if (age < 300)
            std::this_thread::sleep_for(std::chrono::milliseconds(300 - age));
        ProcSample before = Sample(rx_->pid());
        rx_->Signal(SIGTERM);
        ++sigterms;
        int status = rx_->Wait(10000);
        std::string log = rx_->Log();
        EXPECT_EQ(0, status) << "SIGTERM " << sigterms << " after " << MsSince(startedAt_) << " ms; log tail:\n"
                             << Tail(log);
        ExpectNoSanitizerReport(log);
        if (before.rssKb > 0)
            CheckFlat(before);
        rx_.reset();
    }

    // The player gives up by itself when no server answers: it must do so in
    // order, within timeoutMs.
    void ExpectOrderlyEnd(int timeoutMs)
    {
        int status = rx_->Wait(timeoutMs);
        std::string log = rx_->Log();
        EXPECT_EQ(0, status) << "the player did not end in order; log tail:\n" << Tail(log);
        EXPECT_NE(std::string::npos, log.find("Process termed")) << "not an orderly end:\n" << Tail(log);
        ExpectNoSanitizerReport(log);
        ++selfStops;
        rx_.reset();
    }

    // Samples the running player; one that has ended by itself is judged and
    // started again.
    void Watch()
    {
        if (!rx_)
            return;
        ProcSample now = Sample(rx_->pid());
        if (now.rssKb < 0) {
            ExpectOrderlyEnd(5000);
            Start();
            return;
        }
        peakRssKb = std::max(peakRssKb, now.rssKb);
        // The baseline is taken once the player has its sound device open
        // (which brings the sound library's buffers and sockets), and has
        // played a few seconds.
        if (warm_.rssKb < 0 && MsSince(startedAt_) > 5000 &&
            rx_->Log().find("PCM handler init success") != std::string::npos) {
            if (deviceOpenAtMs_ < 0)
                deviceOpenAtMs_ = MsSince(startedAt_);
            else if (MsSince(startedAt_) - deviceOpenAtMs_ > 3000)
                warm_ = now;
        }
    }

    // Records the sink for a few seconds: the tone must be heard again.
    void ExpectTone(const std::string &recording)
    {
        std::string error;
        ASSERT_TRUE(kestra::Sink().sink.StartRecording(recording, &error)) << error;
        std::this_thread::sleep_for(std::chrono::seconds(4));
        kestra::Sink().sink.StopRecording();
        kestra::ToneStats tone = kestra::MeasureTone(kestra::LoadLeftChannel(recording), kestra::kSinkRate, 500);
        EXPECT_GT(tone.seconds, 2.5) << "no sound after the server came back; log tail:\n" << Tail(rx_->Log());
        EXPECT_NEAR(1000.0, tone.frequency, 20.0);
    }

    bool running() const { return rx_ != nullptr; }
    std::string Log() const { return rx_ ? rx_->Log() : std::string(); }

    void PrintFigures(const char *run) const
    {
        printf("%s: %d SIGTERMs and %d ends with no server left, each followed by a fresh start; longest-lived "
               "player: memory %ld kB after warm-up, %ld kB at its end; threads %d -> %d; descriptors %d -> %d; "
               "peak memory of any player %ld kB\n",
               run, sigterms, selfStops, first.rssKb, last.rssKb, first.threads, last.threads, first.fds, last.fds,
               peakRssKb);
    }

    bool warm() const { return warm_.rssKb >= 0; }

    int sigterms = 0, selfStops = 0;
    int flatChecks = 0;      // instances judged by CheckFlat: the run means nothing without one
    ProcSample first, last;  // of the longest-lived instance: after warm-up and before its SIGTERM
    long peakRssKb = 0;

private:
    // Memory, threads and descriptors of the instance against its own
    // sample after warm-up.
    void CheckFlat(const ProcSample &now)
    {
        if (warm_.rssKb < 0)
            return;
        ++flatChecks;
        if (memoryCheck_) {
            EXPECT_LE(now.rssKb - warm_.rssKb, 4096 + warm_.rssKb / 10) << "memory grew";
        }
        // Main, order, receive and decode threads, and the sound library's.
        EXPECT_LE(now.threads, 8) << "threads grew";
        EXPECT_LE(now.fds, warm_.fds + 3) << "descriptors grew";
        if (MsSince(startedAt_) > longestLifeMs_) {
            longestLifeMs_ = MsSince(startedAt_);
            first = warm_;
            last = now;
        }
    }

    const UnitRoot &root_;
    int statusPort_;
    std::vector<std::string> prefix_;  // what the player is started through
    bool memoryCheck_;
    std::unique_ptr<Child> rx_;
    int instances_ = 0;
    Clock::time_point startedAt_;
    ProcSample warm_;
    long long deviceOpenAtMs_ = -1;
    long long longestLifeMs_ = -1;
};

struct Settings {
    unsigned seed = 0;
    bool memoryCheck = true;
};

Settings ReadSettings()
{
    Settings s;
    const char *seed = getenv("STREAMRX_SOAK_SEED");
    s.seed = seed != nullptr ? static_cast<unsigned>(strtoul(seed, nullptr, 10))
                             : static_cast<unsigned>(Clock::now().time_since_epoch().count());
    const char *memory = getenv("STREAMRX_SOAK_MEMORY_CHECK");
    s.memoryCheck = memory == nullptr || strcmp(memory, "0") != 0;
    return s;
}

struct Server {
    std::vector<std::string> faults;
    int port = 0;
    std::unique_ptr<StreamTx> tx;
    long long restartAtMs = -1;  // when killed: when to start again
    long long resumeAtMs = -1;   // when paused: when to continue
};

struct Figures {
    int kills = 0, restarts = 0, pauses = 0, orderFloods = 0, ordersSent = 0, idleConnections = 0;
};

class StreamrxSoak : public ::testing::Test {
protected:
    void SetUp() override
    {
        seconds = EnvSeconds("STREAMRX_SOAK_SECONDS", 90);
        rng.seed(settings.seed);
        printf("streamrx soak: %d s, seed %u (replay with STREAMRX_SOAK_SEED=%u)\n", seconds, settings.seed,
               settings.seed);
        wav = root.Path("/tone.wav");
        ASSERT_TRUE(MakeSineWav(wav, kestra::kSinkRate, 3, 1000, 0.5));
        servers.resize(3);
        servers[0].faults = {"--loop", "--burst-ms", "500"};
        servers[1].faults = {"--loop", "--bad-crc", "40:30", "--bad-crc", "200:5", "--bad-crc", "400:19"};
        servers[2].faults = {"--loop", "--stall-after", "120", "--stall-ms", "9000"};
        for (size_t i = 0; i < servers.size(); ++i)
            ASSERT_TRUE(StartServer(i));
        orderPort = UnusedPort();
        ClientConfig config;
        for (const Server &s : servers)
            config.servers.push_back({"127.0.0.1", s.port});
        root.WriteAudioXml(config);
        // The order port and the gateway take ports of their own.
        std::string xml = ReadFile(root.Path("/opt/kestra/conf/audio.xml"));
        Replace(xml, "<ext_id>0</ext_id>", "<ext_id>" + std::to_string(orderPort) + "</ext_id>");
        Replace(xml, "<gateway>0</gateway>", "<gateway>" + std::to_string(gateway.port()) + "</gateway>");
        WriteFile(root.Path("/opt/kestra/conf/audio.xml"), xml);
    }

    static void Replace(std::string &text, const std::string &from, const std::string &to)
    {
        size_t at = text.find(from);
        if (at != std::string::npos)
            text.replace(at, from.size(), to);
    }

    bool StartServer(size_t i)
    {
        Server &s = servers[i];
        std::vector<std::string> args = s.faults;
        if (s.port != 0) {
            args.push_back("-p");
            args.push_back(std::to_string(s.port));
        }
        s.tx = std::make_unique<StreamTx>();
        // The port file of the last run would be taken for the new one's.
        const std::string portFile = root.dir() + "/tx" + std::to_string(i) + ".port";
        // A port just closed can be busy for a moment.
        for (int attempt = 0; attempt < 20; ++attempt) {
            unlink(portFile.c_str());
            if (s.tx->Start(wav, args, root.dir(), "tx" + std::to_string(i))) {
                s.port = s.tx->port();
                return true;
            }
            s.tx = std::make_unique<StreamTx>();
            usleep(100000);
        }
        return false;
    }

    void FloodOrders()
    {
        ++fig.orderFloods;
        std::vector<int> idle;
        for (int i = 0; i < 60; ++i) {
            int fd = ConnectLoopback(orderPort);
            if (fd < 0)
                continue;
            if (i % 6 == 5) {  // says nothing and stays
                idle.push_back(fd);
                ++fig.idleConnections;
                continue;
            }
            static const unsigned char types[] = {1, 10, 11, 12, 55, 0, 255};
            unsigned char order[8 + 8] = {types[rng() % sizeof types], 0, 0, 0, 0, 0, 0, 0};
            size_t length = 8;
            if (order[0] == 11) {
                order[4] = 3;
                memcpy(order + 8, rng() % 2 ? "75\n" : "x9\n", 3);
                length = 11;
            } else if (rng() % 4 == 0) {
                order[4] = static_cast<unsigned char>(rng());
                order[7] = static_cast<unsigned char>(rng());  // a length far too large, or negative
            }
            if (rng() % 5 == 0)
                length = rng() % 8;  // cut short
            send(fd, order, length, MSG_NOSIGNAL);
            ++fig.ordersSent;
            RecvWithin(fd, 128, 20);
            close(fd);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(200 + rng() % 1500));
        for (int fd : idle)
            close(fd);
    }

    void RandomFault(long long nowMs)
    {
        Server &s = servers[rng() % servers.size()];
        switch (rng() % 4) {
        case 0:
        case 1:
            if (s.tx && s.resumeAtMs < 0) {
                s.tx->child().Signal(SIGKILL);
                s.tx.reset();
                s.restartAtMs = nowMs + 300 + static_cast<long long>(rng() % 5000);
                ++fig.kills;
            }
            break;
        case 2:
            if (s.tx && s.resumeAtMs < 0) {
                s.tx->child().Signal(SIGSTOP);  // a server that stops answering
                s.resumeAtMs = nowMs + 2000 + static_cast<long long>(rng() % 7000);
                ++fig.pauses;
            }
            break;
        default:
            FloodOrders();
            break;
        }
    }

    void Housekeeping(long long nowMs)
    {
        for (size_t i = 0; i < servers.size(); ++i) {
            Server &s = servers[i];
            if (!s.tx && s.restartAtMs >= 0 && nowMs >= s.restartAtMs) {
                ASSERT_TRUE(StartServer(i)) << "server " << i << " did not start again on port " << s.port;
                s.restartAtMs = -1;
                ++fig.restarts;
            }
            if (s.tx && s.resumeAtMs >= 0 && nowMs >= s.resumeAtMs) {
                s.tx->child().Signal(SIGCONT);
                s.resumeAtMs = -1;
            }
        }
        player.Watch();
    }

    Settings settings = ReadSettings();
    UnitRoot root;
    DeafListener status;   // status messages to 127.0.0.1:STREAMRX_STATUS_PORT
    DeafListener gateway;  // reports pushed to the gateway
    PlayerRun player{root, status.port(), {}, settings.memoryCheck};
    std::string wav;
    std::vector<Server> servers;
    int orderPort = 0;
    int seconds = 90;
    std::mt19937 rng;
    Figures fig;
};

TEST_F(StreamrxSoak, SurvivesFaultsAndShutsDownInOrder)
{
    player.Start();
    const auto begin = Clock::now();
    const long long faultsEndMs = std::max(20, seconds - 12) * 1000LL;
    long long nextFault = 1000, nextTerm = 15000 + static_cast<long long>(rng() % 20000);
    while (MsSince(begin) < faultsEndMs && !HasFatalFailure()) {
        const long long now = MsSince(begin);
        Housekeeping(now);
        if (now >= nextFault) {
            RandomFault(now);
            nextFault = now + 300 + static_cast<long long>(rng() % 1500);
        }
        if (now >= nextTerm) {
            player.Stop();
            player.Start();
            nextTerm = now + 10000 + static_cast<long long>(rng() % 25000);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ASSERT_FALSE(HasFatalFailure());

    // Every server gone: the player ends by itself, in order.
    for (Server &s : servers) {
        if (s.tx) {
            s.tx->child().Signal(SIGCONT);
            s.tx->child().Signal(SIGKILL);
            s.tx.reset();
        }
        s.restartAtMs = s.resumeAtMs = -1;
    }
    player.ExpectOrderlyEnd(20000);

    // A server back and the player started again: sound within seconds.
    servers[0].faults = {"--loop"};
    ASSERT_TRUE(StartServer(0));
    ++fig.restarts;
    player.Start();
    std::this_thread::sleep_for(std::chrono::milliseconds(kestra::ScaledMs(3000)));
    player.ExpectTone(root.Path("/rec.raw"));
    Housekeeping(MsSince(begin));
    player.Stop();

    printf("streamrx soak: %lld s; faults: %d server kills (%d restarts), %d pauses, %d order floods "
           "(%d orders, %d idle connections); %zu status and %zu gateway connections held unread\n",
           MsSince(begin) / 1000, fig.kills, fig.restarts, fig.pauses, fig.orderFloods, fig.ordersSent,
           fig.idleConnections, status.held(), gateway.held());
    player.PrintFigures("streamrx soak");
    EXPECT_GT(player.flatChecks, 0) << "no player lived past its warm-up to a SIGTERM: nothing was judged flat";
}

class MulticastSoak : public ::testing::Test {
protected:
    void SetUp() override
    {
        KESTRA_NEED_PRIVATE_NETWORK();
        seconds = EnvSeconds("STREAMRX_SOAK_MULTICAST_SECONDS", 40);
        rng.seed(settings.seed);
        printf("streamrx multicast soak: %d s, seed %u (replay with STREAMRX_SOAK_SEED=%u)\n", seconds,
               settings.seed, settings.seed);
        wav = root.Path("/tone.wav");
        ASSERT_TRUE(MakeSineWav(wav, kestra::kSinkRate, 3, 1000, 0.5));
        ASSERT_TRUE(netns.Start(root.Path("/netns.log"))) << ReadFile(root.Path("/netns.log"));
        ClientConfig config;
        config.type = "multicast";
        config.mcastIp = "239.7.7.7";
        config.mcastPort = 5004;
        root.WriteAudioXml(config);
        player = std::make_unique<PlayerRun>(root, UnusedPort(), netns.Enter(), settings.memoryCheck);
    }

    void StartSender()
    {
        sender = std::make_unique<Child>();
        std::vector<std::string> argv = netns.Enter();
        argv.insert(argv.end(), {BinDir() + "/streamtx", "-w", wav, "-m", "239.7.7.7:5004", "--loop"});
        ASSERT_TRUE(sender->Start(argv, {}, root.Path("/tx" + std::to_string(senderRuns++) + ".log")));
    }

    void RandomFault(long long nowMs)
    {
        if (!sender || resumeAtMs >= 0)
            return;
        if (rng() % 2 == 0) {
            // Short pauses are ridden out; past the heartbeat limit the
            // player rejoins, and gives up when nothing comes.
            sender->Signal(SIGSTOP);
            resumeAtMs = nowMs + 500 + static_cast<long long>(rng() % 6000);
            ++pauses;
        } else {
            sender->Signal(SIGKILL);
            sender->Wait(2000);
            sender.reset();
            restartAtMs = nowMs + 300 + static_cast<long long>(rng() % 4000);
            ++kills;
        }
    }

    void Housekeeping(long long nowMs)
    {
        if (!sender && restartAtMs >= 0 && nowMs >= restartAtMs) {
            StartSender();
            restartAtMs = -1;
            ++restarts;
        }
        if (sender && resumeAtMs >= 0 && nowMs >= resumeAtMs) {
            sender->Signal(SIGCONT);
            resumeAtMs = -1;
        }
        player->Watch();
    }

    Settings settings = ReadSettings();
    UnitRoot root;
    Netns netns;
    std::unique_ptr<PlayerRun> player;
    std::unique_ptr<Child> sender;
    int senderRuns = 0;
    long long restartAtMs = -1, resumeAtMs = -1;
    int kills = 0, restarts = 0, pauses = 0;
    std::string wav;
    int seconds = 40;
    std::mt19937 rng;
};

TEST_F(MulticastSoak, SenderPausedAndRestartedAtRandom)
{
    StartSender();
    player->Start();
    const auto begin = Clock::now();
    const long long faultsEndMs = std::max(20, seconds - 10) * 1000LL;
    long long nextFault = 3000, nextTerm = 12000 + static_cast<long long>(rng() % 15000);
    while (MsSince(begin) < faultsEndMs && !HasFatalFailure()) {
        const long long now = MsSince(begin);
        Housekeeping(now);
        if (now >= nextFault) {
            RandomFault(now);
            nextFault = now + 1500 + static_cast<long long>(rng() % 4000);
        }
        if (now >= nextTerm) {
            player->Stop();
            player->Start();
            nextTerm = now + 10000 + static_cast<long long>(rng() % 20000);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ASSERT_FALSE(HasFatalFailure());

    // The sender steady again: a player that gave up meanwhile is started
    // again, and the tone must be heard.
    if (!sender)
        StartSender();
    else if (resumeAtMs >= 0)
        sender->Signal(SIGCONT);
    resumeAtMs = restartAtMs = -1;
    // Watched all along, so that the instance playing now gets its warm-up
    // sample and its SIGTERM below is judged flat, whatever the random part
    // left running.
    const long long steadyEndMs = MsSince(begin) + 5000 + kestra::ScaledMs(3000);
    const long long warmLimitMs = steadyEndMs + kestra::ScaledMs(10000);
    while ((MsSince(begin) < steadyEndMs || (!player->warm() && MsSince(begin) < warmLimitMs)) &&
           !HasFatalFailure()) {
        Housekeeping(MsSince(begin));
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    player->ExpectTone(root.Path("/rec.raw"));
    player->Stop();

    // And with the sender gone for good the player gives up in order.
    sender->Signal(SIGKILL);
    player->Start();
    player->ExpectOrderlyEnd(20000);

    printf("streamrx multicast soak: %lld s; faults: %d sender kills (%d restarts), %d pauses\n",
           MsSince(begin) / 1000, kills, restarts, pauses);
    player->PrintFigures("streamrx multicast soak");
    EXPECT_GT(player->flatChecks, 0) << "no player lived past its warm-up to a SIGTERM: nothing was judged flat";
}

} // namespace
