// installation-relay: carries one multicast group from the sender's link to
// the units' bridge, and is where the network's datagram faults happen:
// loss, duplication, reordering and delay, each with a probability or size
// set at run time by lines on standard input:
//
//   loss P | dup P | reorder P | delay MS | clear | stats
//
// P is a probability (0..1); delay holds each datagram back by a random time
// of up to MS milliseconds, keeping the order. Decisions come from --seed,
// so a run can be replayed. stats prints what it did so far, in datagrams
// and in chunks: a header (its stamp's seq when it carries one) and the
// body after it are one chunk, so that what was lost can be set beside what
// the units say they concealed (a unit conceals a run of lost chunks as
// one hole: lost_runs counts those). With --rtp every datagram is one chunk,
// named by its SSRC and sequence number, as a unit places RTP packets; the
// RTCP of PORT+1 is carried too, untouched by the faults, for units that
// take the sender's clock from its reports.
//
//   installation-relay --group G:PORT --from ADDR --to ADDR --seed N [--rtp]
//
// ADDR is this host's address on the sender's side (where it joins the
// group) and on the bridge's side (where it sends). It ends at the end of
// standard input, after a last stats line.
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <deque>
#include <netinet/in.h>
#include <poll.h>
#include <random>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

#include "pcm_rtp.h"
#include "pcm_stamp.h"

namespace {

constexpr size_t kHeaderBytes = 64;  // the sender's header; its body follows it

using Clock = std::chrono::steady_clock;

struct Faults {
    double loss = 0, dup = 0, reorder = 0;
    int delayMs = 0;
};

struct Counts {
    long received = 0, sent = 0, lost = 0, duplicated = 0, reordered = 0, delayed = 0;
    long chunks = 0, stamped = 0, lostChunks = 0, duplicatedChunks = 0, reorderedChunks = 0;
    long lostRuns = 0;  // lost chunks after one that came: the holes a unit conceals
    long rtp = 0, rtcp = 0, largest = 0;  // RTP packets read as such, RTCP carried, the largest datagram
};

// A chunk hit by one kind of fault counts once, whichever of its datagrams.
struct ChunkMark {
    int64_t last = -1;
    bool Mark(int64_t chunk)
    {
        if (chunk == last)
            return false;
        last = chunk;
        return true;
    }
};

struct Held {
    Clock::time_point due;
    std::vector<unsigned char> data;
};

[[noreturn]] void Fail(const std::string &why)
{
    fprintf(stderr, "installation-relay: %s: %s\n", why.c_str(), strerror(errno));
    exit(1);
}

in_addr Address(const std::string &text)
{
    in_addr a{};
    if (inet_pton(AF_INET, text.c_str(), &a) != 1) {
        errno = EINVAL;
        Fail("not an IPv4 address [" + text + "]");
    }
    return a;
}

class Relay {
public:
    Relay(const std::string &group, int port, const std::string &from, const std::string &to, unsigned seed, bool rtp)
        : rtp_(rtp), rng_(seed)
    {
        group_ = {};
        group_.sin_family = AF_INET;
        group_.sin_port = htons(static_cast<uint16_t>(port));
        group_.sin_addr = Address(group);
        in_ = Join(group, port, from);
        if (rtp_) {
            rtcpGroup_ = group_;
            rtcpGroup_.sin_port = htons(static_cast<uint16_t>(port + 1));
            rtcpIn_ = Join(group, port + 1, from);
        }
        out_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        in_addr via = Address(to);
        unsigned char ttl = 1, loop = 0;
        if (setsockopt(out_, IPPROTO_IP, IP_MULTICAST_IF, &via, sizeof(via)) != 0 ||
            setsockopt(out_, IPPROTO_IP, IP_MULTICAST_TTL, &ttl, sizeof(ttl)) != 0 ||
            setsockopt(out_, IPPROTO_IP, IP_MULTICAST_LOOP, &loop, sizeof(loop)) != 0)
            Fail("cannot send multicast through " + to);
    }

    int Run()
    {
        for (;;) {
            pollfd p[3] = {{in_, POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}, {rtcpIn_, POLLIN, 0}};
            if (poll(p, rtcpIn_ >= 0 ? 3 : 2, WaitMs()) < 0 && errno != EINTR)
                Fail("poll failed");
            if (p[0].revents & POLLIN)
                Receive();
            if (rtcpIn_ >= 0 && (p[2].revents & POLLIN))
                CarryRtcp();
            if ((p[1].revents & (POLLIN | POLLHUP)) && !Command())
                break;
            SendDue();
        }
        Stats();
        return 0;
    }

private:
    static int Join(const std::string &group, int port, const std::string &from)
    {
        int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        int one = 1;
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
        int big = 4 << 20;
        setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &big, sizeof(big));
        sockaddr_in any{};
        any.sin_family = AF_INET;
        any.sin_port = htons(static_cast<uint16_t>(port));
        if (bind(fd, reinterpret_cast<sockaddr *>(&any), sizeof(any)) != 0)
            Fail("cannot bind port " + std::to_string(port));
        ip_mreq join{Address(group), Address(from)};
        if (setsockopt(fd, IPPROTO_IP, IP_ADD_MEMBERSHIP, &join, sizeof(join)) != 0)
            Fail("cannot join " + group + " on " + from);
        return fd;
    }

    // Sender reports are few and carry the clock: faults here would only
    // stall a LAN-clock unit, not test how it places packets.
    void CarryRtcp()
    {
        unsigned char buf[65536];
        ssize_t n;
        while ((n = recv(rtcpIn_, buf, sizeof(buf), MSG_DONTWAIT)) >= 0) {
            if (sendto(out_, buf, static_cast<size_t>(n), 0, reinterpret_cast<sockaddr *>(&rtcpGroup_),
                       sizeof(rtcpGroup_)) >= 0)
                ++counts_.rtcp;
        }
    }

    int WaitMs() const
    {
        Clock::time_point next = Clock::now() + std::chrono::seconds(1);
        if (!held_.empty())
            next = std::min(next, held_.front().due);
        if (passBy_.due != Clock::time_point{})
            next = std::min(next, passBy_.due);
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(next - Clock::now()).count();
        return left < 0 ? 0 : static_cast<int>(left) + 1;
    }

    bool Chance(double p) { return p > 0 && std::uniform_real_distribution<double>(0, 1)(rng_) < p; }

    void Receive()
    {
        unsigned char buf[65536];
        ssize_t n;
        while ((n = recv(in_, buf, sizeof(buf), MSG_DONTWAIT)) >= 0) {
            ++counts_.received;
            counts_.largest = std::max(counts_.largest, static_cast<long>(n));
            const int64_t chunk = rtp_ ? RtpChunkOf(buf, static_cast<size_t>(n)) : ChunkOf(buf, static_cast<size_t>(n));
            if (chunk != runChunk_) {
                runChunk_ = chunk;
                lastChunkLost_ = chunkLost_;
                chunkLost_ = false;
            }
            if (Chance(f_.loss)) {
                ++counts_.lost;
                counts_.lostChunks += lostMark_.Mark(chunk);
                if (!chunkLost_ && !lastChunkLost_)
                    ++counts_.lostRuns;
                chunkLost_ = true;
                continue;
            }
            std::vector<unsigned char> data(buf, buf + n);
            Clock::time_point due = Clock::now();
            if (f_.delayMs > 0) {
                due += std::chrono::microseconds(std::uniform_int_distribution<long>(0, f_.delayMs * 1000L)(rng_));
                ++counts_.delayed;
            }
            const bool twice = Chance(f_.dup);
            Queue(due, data);
            if (twice) {
                Queue(due, data);
                ++counts_.duplicated;
                counts_.duplicatedChunks += dupMark_.Mark(chunk);
            }
            // A datagram held back for reordering goes out behind this one.
            if (passBy_.due != Clock::time_point{}) {
                Queue(due, passBy_.data);
                passBy_ = Held{};
            } else if (Chance(f_.reorder)) {
                passBy_ = {Clock::now() + std::chrono::milliseconds(50), held_.back().data};
                held_.pop_back();
                ++counts_.reordered;
                counts_.reorderedChunks += reorderMark_.Mark(chunk);
            }
        }
    }

    // The chunk a datagram belongs to: a header starts one, the body is of
    // the header before it.
    int64_t ChunkOf(const unsigned char *d, size_t n)
    {
        if (n != kHeaderBytes)
            return chunk_;
        ++counts_.chunks;
        ChunkStamp stamp;
        if (ReadChunkStamp(d, &stamp) == 0) {
            ++counts_.stamped;
            chunk_ = static_cast<int64_t>(stamp.sessionId) << 32 | stamp.seq;
        } else {
            chunk_ = counts_.chunks;
        }
        return chunk_;
    }

    // A unit places every RTP packet by itself: each datagram is a chunk.
    int64_t RtpChunkOf(const unsigned char *d, size_t n)
    {
        ++counts_.chunks;
        RtpPacket p;
        if (RtpRead(d, static_cast<int>(n), &p) != RTP_OK)
            return -1 - counts_.chunks;  // never an RTP packet's name
        ++counts_.rtp;
        return static_cast<int64_t>(p.ssrc) << 16 | p.seq;
    }

    void Queue(Clock::time_point due, const std::vector<unsigned char> &data)
    {
        // Order is kept: nothing leaves before what was queued earlier.
        if (!held_.empty() && due < held_.back().due)
            due = held_.back().due;
        held_.push_back({due, data});
    }

    void SendDue()
    {
        const Clock::time_point now = Clock::now();
        // Nothing came to pass the held datagram in time: it goes alone.
        if (passBy_.due != Clock::time_point{} && passBy_.due <= now) {
            Queue(now, passBy_.data);
            passBy_ = Held{};
        }
        while (!held_.empty() && held_.front().due <= now) {
            const std::vector<unsigned char> &d = held_.front().data;
            if (sendto(out_, d.data(), d.size(), 0, reinterpret_cast<sockaddr *>(&group_), sizeof(group_)) >= 0)
                ++counts_.sent;
            held_.pop_front();
        }
    }

    bool Command()
    {
        char line[128];
        if (fgets(line, sizeof(line), stdin) == nullptr)
            return false;
        char word[32] = {};
        double value = 0;
        int fields = sscanf(line, "%31s %lf", word, &value);
        const std::string w = word;
        if (w == "loss" && fields == 2)
            f_.loss = value;
        else if (w == "dup" && fields == 2)
            f_.dup = value;
        else if (w == "reorder" && fields == 2)
            f_.reorder = value;
        else if (w == "delay" && fields == 2)
            f_.delayMs = static_cast<int>(value);
        else if (w == "clear")
            f_ = Faults{};
        else if (w == "stats")
            Stats();
        else if (!w.empty())
            fprintf(stderr, "installation-relay: unknown command [%s]\n", w.c_str());
        return true;
    }

    void Stats() const
    {
        printf("relay received=%ld sent=%ld lost=%ld duplicated=%ld reordered=%ld delayed=%ld chunks=%ld stamped=%ld "
               "lost_chunks=%ld lost_runs=%ld duplicated_chunks=%ld reordered_chunks=%ld rtp=%ld rtcp=%ld largest=%ld\n",
               counts_.received, counts_.sent, counts_.lost, counts_.duplicated, counts_.reordered, counts_.delayed,
               counts_.chunks, counts_.stamped, counts_.lostChunks, counts_.lostRuns, counts_.duplicatedChunks,
               counts_.reorderedChunks,
               counts_.rtp, counts_.rtcp, counts_.largest);
        fflush(stdout);
    }

    const bool rtp_;
    int in_ = -1, out_ = -1, rtcpIn_ = -1;
    sockaddr_in group_, rtcpGroup_{};
    std::mt19937 rng_;
    Faults f_;
    Counts counts_;
    int64_t chunk_ = -1;  // of the last header
    ChunkMark lostMark_, dupMark_, reorderMark_;
    // Whether the chunk being received, and the one before it, lost a datagram.
    int64_t runChunk_ = -1;
    bool chunkLost_ = false, lastChunkLost_ = false;
    std::deque<Held> held_;
    Held passBy_;  // waiting for the next datagram to go ahead of it
};

} // namespace

int main(int argc, char **argv)
{
    std::string group, from, to;
    int port = 0;
    unsigned seed = 1;
    bool rtp = false;
    for (int i = 1; i < argc; i += 2) {
        const std::string opt = argv[i];
        if (opt == "--rtp") {
            rtp = true;
            i -= 1;  // a flag: no value after it
            continue;
        }
        if (i + 1 >= argc)
            break;
        const std::string value = argv[i + 1];
        if (opt == "--group") {
            size_t colon = value.rfind(':');
            group = value.substr(0, colon);
            port = colon == std::string::npos ? 0 : atoi(value.c_str() + colon + 1);
        } else if (opt == "--from") {
            from = value;
        } else if (opt == "--to") {
            to = value;
        } else if (opt == "--seed") {
            seed = static_cast<unsigned>(strtoul(value.c_str(), nullptr, 10));
        }
    }
    if (group.empty() || port <= 0 || from.empty() || to.empty()) {
        fprintf(stderr, "usage: installation-relay --group G:PORT --from ADDR --to ADDR [--seed N] [--rtp]\n");
        return 2;
    }
    setvbuf(stdin, nullptr, _IONBF, 0);
    return Relay(group, port, from, to, seed, rtp).Run();
}
