// streamtx as an RTP sender, heard by this process off real sockets: the
// payloads of each format against the source, sequence numbers, timestamps
// and markers, the sender reports against the packets' arrival and the BYE
// at the end; in a private network, the SAP announcement of a session on a
// group and, at SIGTERM, its deletion before the BYE.
#include <gtest/gtest.h>

#include <algorithm>
#include <arpa/inet.h>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <functional>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "harness.h"
#include "mp3_encoder.h"
#include "mp3_file.h"
#include "pcm_rtp.h"
#include "pcm_sdp.h"
#include "timescale.h"

namespace {

using namespace srxtest;

const int64_t kSecondNs = 1000000000;
const int kChunkBytes = 4096; // streamtx's default: a file's last chunk is padded to it

// A datagram as it came: the kernel's receive time (CLOCK_REALTIME) and its IP TTL.
struct Datagram {
    int64_t arrivalNs = 0;
    int ttl = -1;
    std::vector<unsigned char> bytes;
};

// Deadlines use the monotonic clock, which setting the time of day does not move. Arrival times
// use the wall clock instead, because they are compared with the NTP times in the sender reports.
int64_t MonotonicMs()
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// The sockets this process reads, and what each has heard.
class Ears {
public:
    // A descriptor given to Add belongs to this object from then on, so callers must not close it.
    ~Ears()
    {
        for (int fd : fds_)
            close(fd);
    }
    // Both lists grow together, so a socket's index is its place in the order of the Add calls.
    // The tests rely on that order when they ask heard() for RTP, RTCP or SAP. The two options
    // make the kernel attach the receive time and the TTL to each datagram, where ReadAll picks
    // them up.
    void Add(int fd)
    {
        int on = 1;
        setsockopt(fd, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof(on));
        setsockopt(fd, IPPROTO_IP, IP_RECVTTL, &on, sizeof(on));
        fds_.push_back(fd);
        heard_.emplace_back();
    }
    // Reads until done() or timeoutMs; false on the timeout.
    bool Listen(const std::function<bool()> &done, int timeoutMs)
    {
        // The end is fixed once, so a steady flow of packets cannot stretch the wait. done() is
        // tested before the first poll and after each round of reading, so a condition that
        // already holds returns at once.
        const int64_t end = MonotonicMs() + timeoutMs;
        while (!done()) {
            const int64_t left = end - MonotonicMs();
            if (left <= 0)
                return false;
            std::vector<pollfd> polls;
            for (int fd : fds_)
                polls.push_back({fd, POLLIN, 0});
            // A timeout or an interrupted poll goes round again: done() gets another look and the
            // deadline decides whether to give up.
            if (poll(polls.data(), polls.size(), static_cast<int>(left)) <= 0)
                continue;
            for (size_t i = 0; i < polls.size(); ++i) {
                if (polls[i].revents & POLLIN)
                    ReadAll(i);
            }
        }
        return true;
    }
    const std::vector<Datagram> &heard(size_t socket) const { return heard_[socket]; }

private:
    // Empties one socket into its list. The sockets are blocking, so MSG_DONTWAIT is what ends the
    // loop: once nothing is queued, recvmsg fails and the method returns. An empty datagram gives
    // 0, not an error, and is kept with no bytes.
    void ReadAll(size_t socket)
    {
        for (;;) {
            Datagram d;
            // Larger than the biggest UDP payload over IPv4 (65507 bytes), so no datagram is cut
            // short; the buffer shrinks to the real length after the read.
            d.bytes.resize(65536);
            // The CMSG macros read headers straight from this buffer, so it needs their alignment.
            alignas(cmsghdr) char control[256];
            iovec iov{d.bytes.data(), d.bytes.size()};
            msghdr msg{};
            msg.msg_iov = &iov;
            msg.msg_iovlen = 1;
            msg.msg_control = control;
            msg.msg_controllen = sizeof(control);
            ssize_t n = recvmsg(fds_[socket], &msg, MSG_DONTWAIT);
            if (n < 0)
                return;
            d.bytes.resize(static_cast<size_t>(n));
            // Where no kernel stamp comes (user-mode emulation passes none
            // on), the time it was read.
            struct timespec now;
            clock_gettime(CLOCK_REALTIME, &now);
            // Set first as a fallback; the kernel's stamp replaces it below when there is one.
            d.arrivalNs = static_cast<int64_t>(now.tv_sec) * kSecondNs + now.tv_nsec;
            for (cmsghdr *c = CMSG_FIRSTHDR(&msg); c != nullptr; c = CMSG_NXTHDR(&msg, c)) {
                if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_TIMESTAMPNS) {
                    struct timespec ts;
                    // Copied out rather than read through a cast pointer, because the data of a
                    // control message need not be aligned for a timespec.
                    memcpy(&ts, CMSG_DATA(c), sizeof(ts));
                    d.arrivalNs = static_cast<int64_t>(ts.tv_sec) * kSecondNs + ts.tv_nsec;
                } else if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_TTL) {
                    memcpy(&d.ttl, CMSG_DATA(c), sizeof(d.ttl));
                }
            }
            heard_[socket].push_back(std::move(d));
        }
    }

    // Parallel lists: heard_[i] holds what came in on fds_[i].
    std::vector<int> fds_;
    std::vector<std::vector<Datagram>> heard_;
};

// RTP and RTCP sockets on an even port of 127.0.0.1 and the one above it.
bool BindLoopbackPair(Ears *ears, int *port)
{
    // Binding to port 0 lets the kernel pick a port. If it picks 40001, the pair is dropped as
    // odd; 40002 is kept if 40003 can be bound too. Each attempt needs new sockets, since a bound
    // one cannot be bound again.
    for (int attempt = 0; attempt < 50; ++attempt) {
        int fds[2] = {socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0),
                      socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)};
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof(a);
        // getsockname writes the picked port into the address, where the parity test and the
        // second bind read it, so the order of these conditions matters.
        bool ok = bind(fds[0], reinterpret_cast<sockaddr *>(&a), sizeof(a)) == 0 &&
                  getsockname(fds[0], reinterpret_cast<sockaddr *>(&a), &length) == 0 &&
                  ntohs(a.sin_port) % 2 == 0;
        *port = ntohs(a.sin_port);
        // An even port is at most 65534, so the one above it still fits 16 bits. For an odd 65535
        // the sum wraps to 0, but `ok` is then false and the second bind is not tried.
        a.sin_port = htons(static_cast<uint16_t>(*port + 1));
        if (ok && bind(fds[1], reinterpret_cast<sockaddr *>(&a), sizeof(a)) == 0) {
            // RTP becomes socket 0 and RTCP socket 1, the indices the format test uses.
            ears->Add(fds[0]);
            ears->Add(fds[1]);
            return true;
        }
        close(fds[0]);
        close(fds[1]);
    }
    return false;
}

struct Membership {
    std::string group;
    int port;
};

// fd bound to the group's port and joined to it, or -1 (closed).
int JoinGroup(int fd, const Membership &m)
{
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(m.port));
    // Bound to the group's address rather than to every address, the socket hears just what is
    // sent to that group. The two SAP groups share a port, so this is what keeps their
    // announcements apart.
    inet_pton(AF_INET, m.group.c_str(), &a.sin_addr);
    ip_mreq join{};
    join.imr_multiaddr = a.sin_addr;
    join.imr_interface.s_addr = htonl(INADDR_ANY);
    int on = 1;
    // Must come before bind to have an effect on it.
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
    if (bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof(a)) != 0 ||
        setsockopt(fd, IPPROTO_IP, IP_ADD_MEMBERSHIP, &join, sizeof(join)) != 0) {
        // The descriptor is closed here on failure, so the caller must not close it again.
        close(fd);
        return -1;
    }
    return fd;
}

// Sockets that joined the groups in the network namespace of pid (a socket
// stays in the namespace it was made in). Empty on failure.
std::vector<int> JoinInNetns(pid_t pid, const std::vector<Membership> &groups)
{
    // The descriptors come back in the order of the groups, and callers use the same index for
    // both.
    std::vector<int> fds;
    for (const Membership &m : groups) {
        std::string error;
        const int fd = srxtest::SocketInNamespace(pid, SOCK_DGRAM, &error);
        // If joining failed, JoinGroup has already closed this descriptor; the loop below closes
        // those of the earlier groups, so nothing stays open when the empty list is returned.
        if (fd < 0 || JoinGroup(fd, m) < 0) {
            for (int f : fds)
                close(f);
            return {};
        }
        fds.push_back(fd);
    }
    return fds;
}

// Takes the process id from the word after "-t" in the command that enters the namespace. The loop
// stops one word early, so there is a word to read after a match; without "-t" the result is -1.
pid_t HolderPid(const std::vector<std::string> &enter)
{
    for (size_t i = 0; i + 1 < enter.size(); ++i) {
        if (enter[i] == "-t")
            return static_cast<pid_t>(atoi(enter[i + 1].c_str()));
    }
    return -1;
}

// A tone as a WAV file, and its samples as sox writes them raw (s16le).
bool MakeTone(const std::string &dir, int rate, int channels, double seconds)
{
    // The raw file is converted from the WAV, not synthesised a second time, so both hold the same
    // samples and the raw one can stand for what the sender read. The && makes a failure of either
    // step fail the whole.
    std::string cmd = "sox -q -n -r " + std::to_string(rate) + " -c " + std::to_string(channels) +
                      " -b 16 -e signed-integer " + dir + "/tone.wav synth " + std::to_string(seconds) +
                      " sine 440 vol 0.5 && sox " + dir + "/tone.wav -t raw " + dir + "/tone.raw";
    return system(cmd.c_str()) == 0;
}

bool MakeMp3(const std::string &dir, int rate, int channels, double seconds, int kbps)
{
    // Without the variable the script is looked for under the current directory, so the test must
    // then run from the source root.
    const char *src = getenv("KESTRA_SOURCE_DIR");
    std::string cmd = std::string(src ? src : ".") + "/tests/mp3dec/make_tone_mp3.sh " + dir + "/tone.mp3 " +
                      std::to_string(rate) + " " + std::to_string(channels) + " 440 " +
                      std::to_string(seconds) + " " + std::to_string(kbps);
    return system(cmd.c_str()) == 0;
}

struct Packet {
    RtpPacket rtp;
    int64_t arrivalNs;
    int ttl;
};

// The datagrams as RTP packets of one source; "" or what was wrong.
std::string ReadPackets(const std::vector<Datagram> &heard, std::vector<Packet> *out)
{
    // Cleared first, because the format test calls this again and again with the same vector while
    // packets are still coming in; each call reads the list from its start.
    out->clear();
    for (const Datagram &d : heard) {
        Packet p{};
        int error = RtpRead(d.bytes.data(), static_cast<int>(d.bytes.size()), &p.rtp);
        if (error != RTP_OK)
            return "datagram " + std::to_string(out->size()) + ": " + RtpErrorText(error);
        // The first packet sets the SSRC that the others must carry. Both messages can use the
        // size of the output as the index, since one packet is added per datagram.
        if (!out->empty() && p.rtp.ssrc != out->front().rtp.ssrc)
            return "packet " + std::to_string(out->size()) + ": another SSRC";
        p.arrivalNs = d.arrivalNs;
        p.ttl = d.ttl;
        out->push_back(p);
    }
    // Having no packets counts as an error, so after an empty report the caller may use
    // packets[0].
    return out->empty() ? "no RTP packets" : "";
}

std::string At(const std::vector<Packet> &packets, size_t i)
{
    return "packet " + std::to_string(i) + " (seq " + std::to_string(packets[i].rtp.seq) + ", timestamp " +
           std::to_string(packets[i].rtp.timestamp) + "): ";
}

// One payload type, seq +1 from packet to packet.
std::string SequenceReport(const std::vector<Packet> &packets, int payloadType)
{
    for (size_t i = 0; i < packets.size(); ++i) {
        if (packets[i].rtp.payloadType != payloadType)
            return At(packets, i) + "payload type " + std::to_string(packets[i].rtp.payloadType);
        // The sum is an int, so the cast is what lets 65535 be followed by 0; without it the
        // expected number would be 65536.
        if (i > 0 && packets[i].rtp.seq != static_cast<uint16_t>(packets[i - 1].rtp.seq + 1))
            return At(packets, i) + "after seq " + std::to_string(packets[i - 1].rtp.seq);
    }
    return "";
}

// An RTCP compound packet holds a BYE of ssrc.
bool HasBye(const Datagram &d, uint32_t ssrc)
{
    // Walks the packets joined in one datagram. Eight bytes are needed for the common header and
    // the first SSRC, so a shorter remainder ends the walk.
    for (size_t at = 0; at + 8 <= d.bytes.size();) {
        const unsigned char *p = d.bytes.data() + at;
        const uint32_t source = static_cast<uint32_t>(p[4]) << 24 | p[5] << 16 | p[6] << 8 | p[7];
        // Type 203 is BYE, and the low five bits of the first byte count the sources it names. The
        // first of them is compared, which is enough for a sender with one SSRC.
        if (p[1] == 203 && (p[0] & 0x1f) >= 1 && source == ssrc)
            return true;
        // The length field counts 32-bit words less one: a sender report without report blocks has
        // 6, so the next packet begins 4 * 7 = 28 bytes on. The added one also moves the walk
        // forward when the field is 0.
        at += 4 * (static_cast<size_t>(p[2] << 8 | p[3]) + 1);
    }
    return false;
}

enum SourceKind { kWav, kStdin, kMp3File };

struct FormatCase {
    const char *name;
    SourceKind source;
    const char *format; // --rtp-format
    int rate;
    int channels;
    int kbps; // MP3 file
    std::vector<std::string> options;
    int payloadType;
    int packetMs;   // L16/L24: every packet but the last holds this long
    // Counted in chunks of kChunkBytes, not in packets: 20 chunks of 16-bit stereo are 20480
    // frames.
    int stallAfter; // --stall-after: RTP time runs on through the pause; -1: none
    int stallMs;
};

// GoogleTest finds this function by its name and prints the case with it; otherwise it would show
// the raw bytes of the struct.
void PrintTo(const FormatCase &c, std::ostream *os)
{
    *os << c.name;
}

// L16 big-endian; L24 with the 16-bit sample in its upper two bytes.
std::vector<unsigned char> OnTheWire(std::string s16le, bool l24)
{
    // Pads with zeros to whole chunks, as the sender does. One second of 48000 Hz stereo is 192000
    // bytes, which becomes 47 chunks or 192512 bytes.
    s16le.resize((s16le.size() + kChunkBytes - 1) / kChunkBytes * kChunkBytes, '\0');
    std::vector<unsigned char> out;
    for (size_t i = 0; i + 1 < s16le.size(); i += 2) {
        // Swaps each pair of bytes: the sample 0x1234 lies in the file as 34 12 and goes out as 12
        // 34, or as 12 34 00 in L24.
        out.push_back(static_cast<unsigned char>(s16le[i + 1]));
        out.push_back(static_cast<unsigned char>(s16le[i]));
        if (l24)
            out.push_back(0);
    }
    return out;
}

// Frames of the packet duration, timestamps + the frames before (and a
// pause's length at the one marked packet after it), the samples in order.
std::string PcmReport(const std::vector<Packet> &packets, const std::vector<unsigned char> &wire,
                      const FormatCase &c)
{
    const int frameBytes = (std::string(c.format) == "l24" ? 3 : 2) * c.channels;
    // Rounds down to whole frames: 5 ms at 48000 Hz is 240 frames, 5 ms at 44100 Hz is 220 and 3
    // ms at 22050 Hz is 66.
    const int packetFrames = c.rate * c.packetMs / 1000;
    // The frame at which the sender pauses. With stallAfter -1 the value is negative and means
    // nothing, so the test for a pause looks at stallAfter first.
    const int64_t pauseAt = c.stallAfter * static_cast<int64_t>(kChunkBytes / (2 * c.channels));
    std::vector<unsigned char> carried;
    int64_t position = 0;
    bool paused = false;
    for (size_t i = 0; i < packets.size(); ++i) {
        const RtpPacket &p = packets[i].rtp;
        const int frames = p.payloadLength / frameBytes;
        const bool last = i + 1 == packets.size();
        // The last packet may be short because the padded source rarely divides evenly: 48128
        // frames in packets of 240 make 200 full ones and a last one of 128.
        if (p.payloadLength % frameBytes != 0 || frames < 1 || frames > packetFrames ||
            (!last && frames != packetFrames))
            return At(packets, i) + std::to_string(p.payloadLength) + " bytes, not " +
                   std::to_string(packetFrames) + " frames of " + std::to_string(frameBytes);
        // The pause shows at the first packet that begins at or after pauseAt. With 220 frames a
        // packet and pauseAt 20480 that is packet 94, which begins at frame 20680. The flag keeps
        // later packets from counting as further pauses.
        const bool pause = c.stallAfter >= 0 && !paused && position >= pauseAt;
        if (p.marker != (i == 0 || pause))
            return At(packets, i) + (p.marker ? "marked" : "not marked");
        if (i > 0) {
            // Unsigned subtraction gives the right step even where the timestamp wraps past 32
            // bits.
            const uint32_t step = p.timestamp - packets[i - 1].rtp.timestamp;
            // In the stalled case the step is 220 frames plus 300 ms at 44100 Hz, 13230 more, so
            // 13450 in all. Elsewhere it is the plain packet length.
            const uint32_t want =
                static_cast<uint32_t>(packetFrames + (pause ? c.stallMs * c.rate / 1000 : 0));
            if (step != want)
                return At(packets, i) + "timestamp moved " + std::to_string(step) + ", not " +
                       std::to_string(want);
        }
        paused = paused || pause;
        carried.insert(carried.end(), p.payload, p.payload + p.payloadLength);
        position += frames;
    }
    // Reached when the stream ended before any packet began at pauseAt; otherwise such a run would
    // pass without having tested the pause.
    if (c.stallAfter >= 0 && !paused)
        return "no pause";
    // The comparison stops at the shorter of the two, so both ends are checked: lost bytes leave
    // part of the source over, extra ones part of the payloads.
    auto diff = std::mismatch(carried.begin(), carried.end(), wire.begin(), wire.end());
    if (diff.first != carried.end() || diff.second != wire.end())
        return std::to_string(carried.size()) + " payload bytes, the source's " +
               std::to_string(wire.size()) + "; first difference at byte " +
               std::to_string(diff.first - carried.begin());
    return "";
}

// RFC 2250: after the 4-byte header, the frames in order, as many whole
// frames as fit 1400 bytes, a larger frame in fragments that say where in
// it they begin; timestamps at 90 kHz. Without the frames (a live
// encoder's), the payloads are measured by the frames' headers.
std::string MpaReport(const std::vector<Packet> &packets, std::vector<std::vector<unsigned char>> frames,
                      int rate)
{
    // Counts the whole payload with its 4-byte header, so a packet carries at most 1396 bytes of
    // frames.
    const size_t kMax = 1400;
    // With no frames given, they are cut out of the joined payloads by the lengths in their
    // headers. The byte comparison below then holds by itself, but fragment offsets, timestamps
    // and the filling of packets are still put to the test.
    if (frames.empty()) {
        std::vector<unsigned char> all;
        for (const Packet &p : packets)
            all.insert(all.end(), p.rtp.payload + RTP_MPA_HEADER_SIZE, p.rtp.payload + p.rtp.payloadLength);
        for (size_t at = 0; at < all.size(); at += frames.back().size()) {
            // Fewer than four bytes cannot hold a frame header, so they count as no frame. A
            // length of 0 returns here, which also keeps the loop from standing still.
            const size_t length = all.size() - at >= 4 ? Mp3FrameLength(all.data() + at) : 0;
            if (length == 0 || length > all.size() - at)
                return "the payloads are not whole frames from byte " + std::to_string(at);
            frames.emplace_back(all.begin() + static_cast<long>(at),
                                all.begin() + static_cast<long>(at + length));
        }
    }
    size_t frame = 0;
    size_t offset = 0; // bytes of `frame` already carried
    // Samples per channel in the frames completed so far. It moves on when a frame is complete, so
    // every fragment of a frame is expected at the same timestamp.
    int64_t position = 0;
    for (size_t i = 0; i < packets.size(); ++i) {
        const RtpPacket &p = packets[i].rtp;
        int fragmentOffset = -1;
        if (RtpReadMpaHeader(p.payload, p.payloadLength, &fragmentOffset) != 0 ||
            static_cast<size_t>(p.payloadLength) > kMax)
            return At(packets, i) + std::to_string(p.payloadLength) +
                   " bytes: no RFC 2250 header or over 1400";
        // For a 1440-byte frame the first packet says 0 and carries 1396 bytes, and the second
        // says 1396 and carries the other 44.
        if (static_cast<size_t>(fragmentOffset) != offset)
            return At(packets, i) + "fragment offset " + std::to_string(fragmentOffset) + ", but " +
                   std::to_string(offset) + " bytes of frame " + std::to_string(frame) + " came before";
        // Worked out from the total position each time, so rounding does not add up: at 44100 Hz
        // frames of 1152 samples begin at ticks 0, 2351 and 4702. The difference from the first
        // packet is unsigned and so survives a wrap.
        const uint32_t want = static_cast<uint32_t>(position * 90000 / rate);
        if (p.timestamp - packets[0].rtp.timestamp != want || p.marker != (i == 0))
            return At(packets, i) + "not at 90 kHz tick " + std::to_string(want) +
                   " of its frame, or marked wrongly";
        const unsigned char *data = p.payload + RTP_MPA_HEADER_SIZE;
        size_t left = static_cast<size_t>(p.payloadLength) - RTP_MPA_HEADER_SIZE;
        while (left > 0) {
            if (frame == frames.size())
                return At(packets, i) + "more than the source's " + std::to_string(frames.size()) + " frames";
            const std::vector<unsigned char> &f = frames[frame];
            // Takes what is left of the packet or of the frame, whichever ends first, so one loop
            // handles several frames in a packet and one frame over several packets.
            const size_t n = std::min(left, f.size() - offset);
            if (memcmp(data, f.data() + offset, n) != 0)
                return At(packets, i) + "differs from frame " + std::to_string(frame) + " at its byte " +
                       std::to_string(offset);
            data += n;
            left -= n;
            offset += n;
            if (offset == f.size()) {
                position += Mp3FrameSamples(f.data());
                ++frame;
                offset = 0;
            }
        }
        const bool cut = offset != 0;
        // A frame may be cut only where the packet is full; a shorter packet that ends inside a
        // frame wasted room.
        if (cut && static_cast<size_t>(p.payloadLength) != kMax)
            return At(packets, i) + "a fragment of " + std::to_string(p.payloadLength) +
                   " bytes ends inside frame " + std::to_string(frame);
        // The packet must not stop early either. With 418-byte frames, two make a payload of 840
        // bytes and a third still fits at 1258, but a fourth would need 1676. A packet that began
        // with a later fragment is exempt.
        if (!cut && fragmentOffset == 0 && frame < frames.size() &&
            p.payloadLength + frames[frame].size() <= kMax)
            return At(packets, i) + "has room for frame " + std::to_string(frame) + " too";
    }
    // Catches a stream that broke off, between two frames or inside one.
    if (frame != frames.size() || offset != 0)
        return "frames " + std::to_string(frame) + " of " + std::to_string(frames.size()) + " arrived";
    return "";
}

struct Report {
    RtcpSenderReport sr;
    int64_t arrivalNs;
};

// Each sender report: its counts are of the packets before it, its NTP
// time its sending time, and its RTP time that of the sample being sent
// then, on the line along which the packets are sent: none of them
// arrives before its time on that line, and most arrive on it, within a
// few ms (a sender busy elsewhere is late, never early).
std::string ReportsReport(const std::vector<Packet> &packets, const std::vector<Datagram> &rtcp,
                          int clockRate)
{
    // Used twice: as the limit on how far a report's NTP time may be from its arrival, and as the
    // limit on the median lateness of the packets.
    const int64_t fewNs = kestra::ScaledMs(3) * 1000000LL;
    const int64_t earlyNs = 500000;  // the RTP time is rounded to a tick
    std::vector<Report> reports;
    for (const Datagram &d : rtcp) {
        Report r{};
        const char *why = nullptr;
        if (RtcpReadSenderReport(d.bytes.data(), static_cast<int>(d.bytes.size()), &r.sr, &why) != 0)
            return "RTCP packet " + std::to_string(reports.size()) + ": " + why;
        r.arrivalNs = d.arrivalNs;
        reports.push_back(r);
    }
    if (reports.size() < 2)
        return std::to_string(reports.size()) + " sender reports";
    for (size_t k = 0; k < reports.size(); ++k) {
        const RtcpSenderReport &sr = reports[k].sr;
        const std::string at = "sender report " + std::to_string(k) + ": ";
        // This range also guards the code below, which reads the packet at index sr.packets - 1.
        if (sr.ssrc != packets[0].rtp.ssrc || sr.packets < 1 || sr.packets > packets.size())
            return at + "SSRC or " + std::to_string(sr.packets) + " packets of " +
                   std::to_string(packets.size());
        // The octet count is of payload bytes alone, without RTP headers. For MP3 the 4-byte
        // header in front of the frames belongs to the payload and is counted.
        uint32_t octets = 0;
        for (size_t i = 0; i < sr.packets; ++i)
            octets += static_cast<uint32_t>(packets[i].rtp.payloadLength);
        // The signed difference holds across a wrap: a last packet at 0xFFFFFFF0 and a report at
        // 0x10 give 32 ticks. A negative lead would mean the report lies before a packet it
        // already counts.
        const int32_t lead = static_cast<int32_t>(sr.rtpTimestamp - packets[sr.packets - 1].rtp.timestamp);
        if (sr.octets != octets || lead < 0)
            return at + std::to_string(sr.octets) + " octets, RTP time " + std::to_string(lead) +
                   " ticks after the last packet's";
        const int64_t ntpNs = NtpToUnixNs(sr.ntp);
        // Sender and test run on one machine and read the same wall clock, so the difference is
        // the way through the socket, not an offset between clocks.
        if (std::llabs(reports[k].arrivalNs - ntpNs) > fewNs)
            return at + "NTP time " + std::to_string((reports[k].arrivalNs - ntpNs) / 1000) +
                   " us off its arrival";
        std::vector<int64_t> late;
        for (const Packet &p : packets) {
            // Negative for packets sent before the report. A packet 480 ticks after it at 48000 Hz
            // is due 10 ms after the NTP time; if it arrives after 10.2 ms, it is 200000 ns late.
            const int64_t ticks = static_cast<int32_t>(p.rtp.timestamp - sr.rtpTimestamp);
            late.push_back(p.arrivalNs - ntpNs - ticks * kSecondNs / clockRate);
        }
        std::sort(late.begin(), late.end());
        // After sorting, the front is the earliest packet and the middle one the median. One early
        // packet fails the report, while a few late ones on a busy machine do not move the median.
        // A stalled stream fits the same line, because its RTP time runs on through the pause.
        if (late.front() < -earlyNs || late[late.size() / 2] > fewNs)
            return at + "by its mapping, packets arrived from " + std::to_string(late.front() / 1000) +
                   " us late, half of them over " + std::to_string(late[late.size() / 2] / 1000) + " us";
    }
    return "";
}

class RtpFormats : public ::testing::TestWithParam<FormatCase> {
};

// Runs one format from its source to the BYE. The sockets are bound before the sender starts, so
// its first packet is not missed. The packets are then checked one aspect at a time, and each
// check returns an empty string or the first thing that was wrong.
TEST_P(RtpFormats, PacketsCarryTheSourceOnTimeAndTheReportsMapItToTheWallClock)
{
    const FormatCase &c = GetParam();
    UnitRoot root;
    const bool mp3 = std::string(c.format) == "mp3";
    ASSERT_TRUE(c.source == kMp3File ? MakeMp3(root.dir(), c.rate, c.channels, 1.0, c.kbps)
                                     : MakeTone(root.dir(), c.rate, c.channels, 1.0));
    Ears ears;
    int port = 0;
    ASSERT_TRUE(BindLoopbackPair(&ears, &port));
    // A shell is needed for the input redirection. exec puts streamtx in its place, so the exit
    // status waited for below is the sender's own.
    std::string command = "exec " + BinDir() + "/streamtx --rtp 127.0.0.1:" + std::to_string(port) +
                          " --rtp-format " + c.format + " --no-sap";
    if (c.source == kWav)
        command += " -w " + root.Path("/tone.wav");
    else if (c.source == kMp3File)
        command += " --mp3 " + root.Path("/tone.mp3");
    else
        command += " --stdin --rate " + std::to_string(c.rate) + " --channels " + std::to_string(c.channels);
    for (const std::string &option : c.options)
        command += " " + option;
    if (c.source == kStdin)
        command += " < " + root.Path("/tone.raw");
    Child tx;
    ASSERT_TRUE(tx.Start({"/bin/sh", "-c", command}, {}, root.Path("/tx.log")));
    std::vector<Packet> packets;
    // The result is not tested here: after a timeout the checks below run on what did arrive and
    // say what is missing.
    ears.Listen(
        [&] {
            const std::vector<Datagram> &rtcp = ears.heard(1);
            // The order counts: ReadPackets must succeed before packets[0] can be used to look for
            // the BYE.
            return !rtcp.empty() && ReadPackets(ears.heard(0), &packets).empty() &&
                   HasBye(rtcp.back(), packets[0].rtp.ssrc);
        },
        kestra::ScaledMs(8000));
    EXPECT_EQ(0, tx.Wait(kestra::ScaledMs(3000))) << tx.Log();
    // Read once more, because the condition above may not have reached this call in its last
    // round, and a failure must show its reason.
    ASSERT_EQ("", ReadPackets(ears.heard(0), &packets)) << tx.Log();
    ASSERT_FALSE(ears.heard(1).empty());
    EXPECT_TRUE(HasBye(ears.heard(1).back(), packets[0].rtp.ssrc)) << "the last RTCP packet has no BYE";
    EXPECT_LT(packets.back().arrivalNs, ears.heard(1).back().arrivalNs) << "RTP after the BYE";
    EXPECT_EQ("", SequenceReport(packets, c.payloadType));
    if (mp3) {
        Mp3Audio file;
        std::string error;
        // For encoded standard input nothing is loaded, so the frame list stays empty and
        // MpaReport measures the payloads by their headers.
        ASSERT_TRUE(c.source != kMp3File || LoadMp3(root.Path("/tone.mp3"), &file, &error)) << error;
        EXPECT_EQ("", MpaReport(packets, file.frames, c.rate));
    } else {
        EXPECT_EQ("",
                  PcmReport(packets,
                            OnTheWire(ReadFile(root.Path("/tone.raw")), std::string(c.format) == "l24"), c));
    }
    // The RTP clock of MPEG audio is 90 kHz whatever the sample rate; that of L16 and L24 is the
    // sample rate itself.
    EXPECT_EQ("", ReportsReport(packets, ears.heard(1), mp3 ? 90000 : c.rate));
    EXPECT_EQ("", SanitizerReport(tx.Log())) << tx.Log();
}

// The expected payload types follow RFC 3551: 10 and 11 are L16 at 44100 Hz in stereo and mono,
// and 14 is MPEG audio. Formats without a static type are expected at 96, and one case sets its
// own, 120. The packet length is 0 for MP3, where the frames decide it.
INSTANTIATE_TEST_SUITE_P(
    Formats, RtpFormats,
    ::testing::Values(
        FormatCase{"l16_wav_48000_stereo", kWav, "l16", 48000, 2, 0, {}, 96, 5, -1, 0},
        FormatCase{"l16_wav_44100_mono_20ms", kWav, "l16", 44100, 1, 0, {"--rtp-ptime", "20"}, 11, 20, -1, 0},
        FormatCase{"l16_wav_44100_stereo_stalled",
                   kWav,
                   "l16",
                   44100,
                   2,
                   0,
                   {"--stall-after", "20", "--stall-ms", "300"},
                   10,
                   5,
                   20,
                   300},
        FormatCase{
            "l16_stdin_48000_stereo_2ms", kStdin, "l16", 48000, 2, 0, {"--rtp-ptime", "2"}, 96, 2, -1, 0},
        FormatCase{"l24_wav_48000_stereo_1ms", kWav, "l24", 48000, 2, 0, {"--rtp-ptime", "1"}, 96, 1, -1, 0},
        FormatCase{"l24_wav_22050_mono_pt_120",
                   kWav,
                   "l24",
                   22050,
                   1,
                   0,
                   {"--rtp-pt", "120", "--rtp-ptime", "3"},
                   120,
                   3,
                   -1,
                   0},
        FormatCase{"mp3_file_44100_stereo_128k", kMp3File, "mp3", 44100, 2, 128, {}, 14, 0, -1, 0},
        // 1440-byte frames: each in two fragments.
        FormatCase{"mp3_file_32000_stereo_320k", kMp3File, "mp3", 32000, 2, 320, {}, 14, 0, -1, 0},
        FormatCase{"mp3_stdin_encoded_48000_3_per_chunk",
                   kStdin,
                   "mp3",
                   48000,
                   2,
                   0,
                   {"--encode", "--frames-per-chunk", "3"},
                   14,
                   0,
                   -1,
                   0}),
    [](const ::testing::TestParamInfo<FormatCase> &i) { return std::string(i.param.name); });

// In a private network: RTP to a group, announced by SAP on both SAP
// groups with the session's TTL; SIGTERM withdraws the announcement, then
// the BYE comes, and no packet after it.
TEST(RtpMulticast, SapAnnouncesTheSessionAndSigtermDeletesItBeforeTheBye)
{
    KESTRA_NEED_PRIVATE_NETWORK();
    UnitRoot root;
    ASSERT_TRUE(MakeTone(root.dir(), 48000, 2, 0.5));
    Netns netns;
    ASSERT_TRUE(netns.Start(root.Path("/netns.log"))) << ReadFile(root.Path("/netns.log"));
    const std::string group = "239.255.40.2";
    // The order sets the socket indices used below: 0 is RTP, 1 is RTCP, 2 and 3 are the SAP
    // groups.
    const std::vector<Membership> joins = {
        {group, 5004}, {group, 5005}, {kSapGroups[0], SAP_PORT}, {kSapGroups[2], SAP_PORT}};
    // An address for the sender's origin: loopback's is of no use on a group.
    const std::string source = "192.0.2.7";
    std::vector<std::string> address = netns.Enter();
    address.insert(address.end(), {"/bin/sh", "-c", "ip addr add " + source + "/32 dev lo"});
    Child ip;
    ASSERT_TRUE(ip.Start(address, {}, root.Path("/ip.log")));
    // The address must be there before the sender starts, since the announcement is expected to
    // name it as its source.
    ASSERT_EQ(0, ip.Wait(kestra::ScaledMs(5000))) << ip.Log();
    // Joined before the sender starts, so the first announcement is already heard.
    std::vector<int> fds = JoinInNetns(HolderPid(netns.Enter()), joins);
    ASSERT_EQ(joins.size(), fds.size()) << "no sockets in the private network";
    Ears ears;
    for (int fd : fds)
        ears.Add(fd);
    // Spaces and a character outside ASCII, in UTF-8, check that the name reaches the announcement
    // byte for byte.
    const std::string name = "Hall B \xe2\x80\x94 paging";
    std::vector<std::string> argv = netns.Enter();
    // The tone lasts half a second; --loop keeps the session going until the test sends SIGTERM.
    argv.insert(argv.end(),
                {BinDir() + "/streamtx", "-w", root.Path("/tone.wav"), "--loop", "--rtp", group + ":5004",
                 "--rtp-format", "l24", "--rtp-ptime", "2", "--rtp-ttl", "3", "--rtp-name", name});
    Child tx;
    ASSERT_TRUE(tx.Start(argv, {}, root.Path("/tx.log")));
    ears.Listen(
        [&] {
            // At 2 ms a packet, 200 packets are 0.4 s of sound. One report and an announcement on
            // each SAP group must have come as well.
            return ears.heard(0).size() >= 200 && !ears.heard(1).empty() && !ears.heard(2).empty() &&
                   !ears.heard(3).empty();
        },
        kestra::ScaledMs(5000));

    std::vector<Packet> packets;
    ASSERT_EQ("", ReadPackets(ears.heard(0), &packets)) << tx.Log();
    EXPECT_EQ("", SequenceReport(packets, 96));
    EXPECT_EQ(3, packets[0].ttl);
    ASSERT_FALSE(ears.heard(1).empty()) << tx.Log();
    EXPECT_EQ(3, ears.heard(1)[0].ttl);
    // Kept from the first SAP group, to compare with the second group's announcement and later
    // with both deletions.
    SdpSession first{};
    SapPacket firstSap{};
    for (size_t s = 2; s < 4; ++s) {
        SCOPED_TRACE(joins[s].group);
        ASSERT_FALSE(ears.heard(s).empty()) << tx.Log();
        const Datagram &d = ears.heard(s)[0];
        SapPacket sap{};
        char why[128] = "";
        ASSERT_EQ(0, SapRead(d.bytes.data(), static_cast<int>(d.bytes.size()), &sap, why, sizeof(why)))
            << why;
        SdpSession sdp{};
        ASSERT_EQ(0, SdpRead(sap.sdp, sap.sdpLength, &sdp, why, sizeof(why))) << why;
        EXPECT_FALSE(sap.deletion);
        EXPECT_EQ(3, d.ttl);
        EXPECT_EQ(source, sap.source);
        EXPECT_EQ(name, sdp.name);
        EXPECT_EQ(group, sdp.group);
        EXPECT_EQ(3, sdp.ttl);
        EXPECT_EQ(5004, sdp.port);
        EXPECT_EQ(RTP_ENC_L24, sdp.format.encoding);
        EXPECT_EQ(96, sdp.format.payloadType);
        EXPECT_EQ(48000, sdp.format.clockRate);
        EXPECT_EQ(2, sdp.format.channels);
        EXPECT_EQ(2000, sdp.ptimeUs);
        const std::string origin = sdp.origin;
        const std::string host = " IN IP4 " + source;
        // Just the end of the origin is known beforehand, so it is compared as a suffix. The
        // length is tested first, because the subtraction would wrap for a shorter text.
        EXPECT_TRUE(origin.size() > host.size() &&
                    origin.compare(origin.size() - host.size(), host.size(), host) == 0)
            << origin;
        if (s == 2) {
            first = sdp;
            firstSap = sap;
        }
        // On the first group this compares the values with themselves; on the second it shows that
        // both groups got the same session.
        EXPECT_EQ(firstSap.msgIdHash, sap.msgIdHash);
        EXPECT_STREQ(first.origin, sdp.origin);
    }

    tx.Signal(SIGTERM);
    // Looks at the newest datagram of a SAP socket. back() needs a non-empty list, which the
    // checks above have made sure of.
    const auto deleted = [&](size_t s) {
        SapPacket sap{};
        const Datagram &d = ears.heard(s).back();
        return SapRead(d.bytes.data(), static_cast<int>(d.bytes.size()), &sap, nullptr, 0) == 0 &&
               sap.deletion;
    };
    ears.Listen([&] { return deleted(2) && deleted(3) && HasBye(ears.heard(1).back(), packets[0].rtp.ssrc); },
                kestra::ScaledMs(3000));
    // 143, the status a shell reports for a process ended by SIGTERM.
    EXPECT_EQ(128 + SIGTERM, tx.Wait(kestra::ScaledMs(3000))) << tx.Log();
    ASSERT_TRUE(HasBye(ears.heard(1).back(), packets[0].rtp.ssrc)) << tx.Log();
    const int64_t byeNs = ears.heard(1).back().arrivalNs;
    for (size_t s = 2; s < 4; ++s) {
        SCOPED_TRACE(joins[s].group);
        ASSERT_TRUE(deleted(s)) << tx.Log();
        const Datagram &d = ears.heard(s).back();
        SapPacket sap{};
        ASSERT_EQ(0, SapRead(d.bytes.data(), static_cast<int>(d.bytes.size()), &sap, nullptr, 0));
        // The deletion must carry the hash, source and origin of the announcement, as these tell a
        // listener which session has ended.
        EXPECT_EQ(firstSap.msgIdHash, sap.msgIdHash);
        EXPECT_EQ(source, sap.source);
        // The text of a deletion is the origin line alone, not the whole description.
        EXPECT_EQ("o=" + std::string(first.origin) + "\r\n",
                  std::string(sap.sdp, static_cast<size_t>(sap.sdpLength)));
        // Compared by arrival stamps, because Ears reads its sockets in index order and the order
        // of reading says nothing about the order of sending.
        EXPECT_LT(d.arrivalNs, byeNs) << "the deletion came after the BYE";
    }
    EXPECT_LT(ears.heard(0).back().arrivalNs, byeNs) << "RTP after the BYE";
    EXPECT_EQ("", SanitizerReport(tx.Log())) << tx.Log();
}

// Each bad value is refused with what was wrong, before anything is sent.
TEST(RtpOptions, BadValuesAreRefusedWithTheReason)
{
    UnitRoot root;
    ASSERT_TRUE(MakeTone(root.dir(), 48000, 2, 0.2));
    ASSERT_TRUE(MakeMp3(root.dir(), 44100, 2, 0.2, 128));
    struct Case {
        std::vector<std::string> options;
        // In this table 2 goes with values refused for what the command line says, and 1 with a
        // payload type that is wrong for the format found in the file.
        int status;
        // Searched for anywhere in the log, so a case may give just the part of the message that
        // matters.
        const char *reason;
    };
    const std::string longName(SDP_NAME_SIZE, 'n');
    const Case cases[] = {
        {{"--rtp", "239.1.2:5004"}, 2, "--rtp address [239.1.2] is not an IPv4 address"},
        {{"--rtp", "239.1.2.3"}, 2, "--rtp target must be GROUP:PORT, got [239.1.2.3]"},
        {{"--rtp", "239.1.2.3:5005"},
         2,
         "--rtp port must be even, 2..65534 (RTCP goes to the port above), got 5005"},
        {{"--rtp", "239.1.2.3:65536"}, 2, "--rtp port must be even, 2..65534"},
        {{"--rtp", "239.1.2.3:5004", "--rtp-format", "pcmu"},
         2,
         "--rtp-format must be l16, l24 or mp3, got [pcmu]"},
        {{"--rtp", "239.1.2.3:5004", "--rtp-format", "mp3"}, 2, "--rtp-format mp3 needs an MP3 source"},
        {{"--mp3", "MP3", "--rtp", "239.1.2.3:5004"}, 2, "--rtp-format l16 sends PCM, but the source is MP3"},
        {{"--rtp", "239.1.2.3:5004", "--rtp-ptime", "21"}, 2, "--rtp-ptime must be 1..20 ms, got 21"},
        {{"--rtp", "239.1.2.3:5004", "--rtp-ptime", "0"}, 2, "--rtp-ptime must be 1..20 ms, got 0"},
        {{"--rtp", "239.1.2.3:5004", "--rtp-pt", "128"}, 2, "--rtp-pt must be 0..127 and not 72..76"},
        {{"--rtp", "239.1.2.3:5004", "--rtp-pt", "73"}, 2, "--rtp-pt must be 0..127 and not 72..76"},
        {{"--rtp", "239.1.2.3:5004", "--rtp-ttl", "256"}, 2, "--rtp-ttl must be 0..255, got 256"},
        {{"--rtp", "239.1.2.3:5004", "--rtp-name", longName}, 2, "--rtp-name must be 1..127 bytes"},
        // A static type of another format: the file's is 48000 Hz.
        {{"--rtp", "239.1.2.3:5004", "--rtp-pt", "10"},
         1,
         "--rtp-pt 10 is not L16/48000/2 among RFC 3551's static payload types"},
    };
    for (const Case &c : cases) {
        std::vector<std::string> argv = {BinDir() + "/streamtx"};
        // Cases get the WAV file unless their first option is --mp3, so a case with its own source
        // must put that option first.
        if (c.options[0] != "--mp3")
            argv.insert(argv.end(), {"-w", root.Path("/tone.wav")});
        // The word MP3 stands for the path of the test's MP3 file, which is not known until the
        // unit root exists.
        for (const std::string &option : c.options)
            argv.push_back(option == "MP3" ? root.Path("/tone.mp3") : option);
        Child tx;
        ASSERT_TRUE(tx.Start(argv, {}, root.Path("/options.log")));
        // A wrong status or message is noted without stopping the loop, so one run shows each case
        // that fails.
        EXPECT_EQ(c.status, tx.Wait(kestra::ScaledMs(5000))) << c.reason;
        EXPECT_NE(std::string::npos, tx.Log().find(c.reason)) << tx.Log();
    }
}

} // namespace
