// streamtx: serves a WAV file to streamrx, to one client at a time over the
// unicast lock-step protocol, or to a multicast group; fault options make it
// misbehave in the ways a real server or network does.
#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cstdarg>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <getopt.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <string>
#include <sys/select.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

#include "pcm_crc.h"
#include "pcm_playfunc.h"
#include "mp3_file.h"
#include "wav_file.h"

namespace {

using Clock = std::chrono::steady_clock;

// The MP3 file being served (no frames when serving WAV).
Mp3Audio gMp3;

// Filled once by ParseOptions and only read afterwards. Where 0 is a meaningful value, -1 stands
// for "not given".
struct Options {
    std::string wavPath;
    std::string mp3Path;    // MP3 stream when set
    int framesPerChunk = 1;
    int slotSize = -1;      // announced MP3 slot size; -1: two decoded frames
    std::string bindAddr = "127.0.0.1";
    int port = 0;
    std::string portFile;
    std::string mcastGroup;  // multicast when set
    int mcastPort = 0;
    int chunk = 4096;
    int rate = -1;  // play information overrides; -1: from the file
    int channels = -1;
    int bufferTime = 200000;
    int periodTime = 20000;
    int reconnectDelay = 0;
    int burstMs = 0;
    bool loop = false;
    int clients = 0;  // 0: serve forever
    std::string greeting = "streamtx";
    // faults
    std::vector<std::pair<long, long>> badCrc;  // first chunk, count
    // Chunk numbers start at 0, so the -1 here and in dropAfter and badLayer matches no chunk and
    // leaves the fault off.
    int stallAfter = -1;
    int stallMs = 0;
    int dropAfter = -1;
    bool refuse = false;
    int headerSize = CHUNK_HEADER_SIZE;
    int bodySize = -1;  // -1: the chunk size
    int badLayer = -1;  // MP3: reserved layer in the first frame of this chunk
};

// Declared apart from its definition to carry the attribute, which lets the compiler check the
// arguments against the format.
void Log(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
void Log(const char *fmt, ...)
{
    // A longer message is cut to 511 characters by vsnprintf, not overrun.
    char line[512];
    va_list args;
    va_start(args, fmt);
    vsnprintf(line, sizeof(line), fmt, args);
    va_end(args);
    fprintf(stderr, "streamtx: %s\n", line);
}

const char *const kUsage =
    "Usage: streamtx -w file.wav | --mp3 file.mp3 [options]\n"
    "  -w, --wav FILE          16-bit PCM WAV file to serve\n"
    "      --mp3 FILE          MP3 file to serve (chunks of whole frames, encode 1)\n"
    "      --frames-per-chunk N  MP3 frames in each chunk (1)\n"
    "      --slot-size BYTES   MP3 slot size announced (two decoded frames)\n"
    "  -a, --bind ADDR         unicast listen address (127.0.0.1)\n"
    "  -p, --port N            unicast TCP port (0: any free port)\n"
    "      --port-file FILE    write the port in use to FILE\n"
    "  -m, --multicast G:P     send to multicast group G, UDP port P\n"
    "      --chunk BYTES       PCM bytes per chunk (4096)\n"
    "      --rate HZ --channels N        play information overrides\n"
    "      --buffer-time US --period-time US --reconnect-delay N\n"
    "      --burst-ms MS       send the first MS of audio unpaced\n"
    "      --loop              repeat the file\n"
    "      --clients N         exit after N unicast clients\n"
    "      --greeting TEXT     first message of the handshake\n"
    "  faults:\n"
    "      --bad-crc K:N       wrong CRC in chunks K..K+N-1 (may be repeated)\n"
    "      --stall-after K --stall-ms MS        pause before chunk K\n"
    "      --drop-after N      close the connection after N chunks\n"
    "      --refuse            accept and close every connection at once\n"
    "      --header-size N     bytes sent for each header (64)\n"
    "      --body-size N       bytes sent for each body (the chunk size)\n"
    "      --bad-layer K       MP3: reserved layer field in the first frame of chunk K\n";

// Accepts a decimal number only if it fills the whole text: "12x" and "" fail. On failure *out
// keeps its old value, so a default survives.
bool ParseInt(const char *text, int *out)
{
    char *end = nullptr;
    // strtol reports overflow through errno but does not clear it on success, so an old error
    // would look like a bad number.
    errno = 0;
    long v = strtol(text, &end, 10);
    if (errno != 0 || end == text || *end != '\0' || v < -2147483647L || v > 2147483647L)
        return false;
    *out = static_cast<int>(v);
    return true;
}

bool ParseOptions(int argc, char **argv, Options *o)
{
    // The codes start at 256 so that none can equal a short option's character, which getopt_long
    // returns through the same value.
    enum { kPortFile = 256, kChunk, kRate, kChannels, kBufferTime, kPeriodTime, kReconnect, kBurst, kLoop, kClients,
           kGreeting, kBadCrc, kStallAfter, kStallMs, kDropAfter, kRefuse, kHeaderSize, kBodySize,
           kMp3, kFramesPerChunk, kSlotSize, kBadLayer };
    static const struct option longOptions[] = {
        {"wav", required_argument, nullptr, 'w'},        {"bind", required_argument, nullptr, 'a'},
        {"port", required_argument, nullptr, 'p'},       {"multicast", required_argument, nullptr, 'm'},
        {"port-file", required_argument, nullptr, kPortFile}, {"chunk", required_argument, nullptr, kChunk},
        {"rate", required_argument, nullptr, kRate},     {"channels", required_argument, nullptr, kChannels},
        {"buffer-time", required_argument, nullptr, kBufferTime},
        {"period-time", required_argument, nullptr, kPeriodTime},
        {"reconnect-delay", required_argument, nullptr, kReconnect},
        {"burst-ms", required_argument, nullptr, kBurst}, {"loop", no_argument, nullptr, kLoop},
        {"clients", required_argument, nullptr, kClients}, {"greeting", required_argument, nullptr, kGreeting},
        {"bad-crc", required_argument, nullptr, kBadCrc},
        {"stall-after", required_argument, nullptr, kStallAfter}, {"stall-ms", required_argument, nullptr, kStallMs},
        {"drop-after", required_argument, nullptr, kDropAfter}, {"refuse", no_argument, nullptr, kRefuse},
        {"header-size", required_argument, nullptr, kHeaderSize},
        {"body-size", required_argument, nullptr, kBodySize},    {"help", no_argument, nullptr, 'h'},
        {"mp3", required_argument, nullptr, kMp3},
        {"frames-per-chunk", required_argument, nullptr, kFramesPerChunk},
        {"slot-size", required_argument, nullptr, kSlotSize}, {"bad-layer", required_argument, nullptr, kBadLayer},
        {nullptr, 0, nullptr, 0}};
    int opt;
    while ((opt = getopt_long(argc, argv, "w:a:p:m:h", longOptions, nullptr)) != -1) {
        // Two ways through the switch: text, flags and pairs are stored in their case and
        // `continue` with the next option, while plain integers only set target and break, to
        // share the ParseInt call below it.
        int *target = nullptr;
        switch (opt) {
        case 'w': o->wavPath = optarg; continue;
        case kMp3: o->mp3Path = optarg; continue;
        case 'a': o->bindAddr = optarg; continue;
        case kPortFile: o->portFile = optarg; continue;
        case kGreeting: o->greeting = optarg; continue;
        case kLoop: o->loop = true; continue;
        case kRefuse: o->refuse = true; continue;
        case kBadCrc: {
            int first = 0;
            int count = 0;
            std::string value = optarg;
            size_t colon = value.find(':');
            // The first half is copied out by substr because ParseInt refuses trailing text such
            // as the colon. A count of 0 is accepted and hits no chunk.
            if (colon == std::string::npos || !ParseInt(value.substr(0, colon).c_str(), &first) ||
                !ParseInt(value.c_str() + colon + 1, &count) || first < 0 || count < 0) {
                Log("--bad-crc takes FIRST:COUNT, got [%s]", optarg);
                return false;
            }
            o->badCrc.push_back({first, count});
            continue;
        }
        case 'm': {
            std::string value = optarg;
            // Splits at the last colon. The group is kept as text here and is first checked as an
            // address in ServeMulticast.
            size_t colon = value.rfind(':');
            if (colon == std::string::npos || !ParseInt(value.c_str() + colon + 1, &o->mcastPort)) {
                Log("multicast target must be GROUP:PORT, got [%s]", optarg);
                return false;
            }
            o->mcastGroup = value.substr(0, colon);
            continue;
        }
        case 'p': target = &o->port; break;
        case kChunk: target = &o->chunk; break;
        case kRate: target = &o->rate; break;
        case kChannels: target = &o->channels; break;
        case kBufferTime: target = &o->bufferTime; break;
        case kPeriodTime: target = &o->periodTime; break;
        case kReconnect: target = &o->reconnectDelay; break;
        case kBurst: target = &o->burstMs; break;
        case kClients: target = &o->clients; break;
        case kStallAfter: target = &o->stallAfter; break;
        case kStallMs: target = &o->stallMs; break;
        case kDropAfter: target = &o->dropAfter; break;
        case kHeaderSize: target = &o->headerSize; break;
        case kBodySize: target = &o->bodySize; break;
        case kFramesPerChunk: target = &o->framesPerChunk; break;
        case kSlotSize: target = &o->slotSize; break;
        case kBadLayer: target = &o->badLayer; break;
        // --help, unknown options and missing arguments all end here; main turns the false into
        // exit status 2.
        default: fputs(kUsage, stderr); return false;
        }
        if (!ParseInt(optarg, target)) {
            Log("option value [%s] is not a number", optarg);
            return false;
        }
    }
    // The two emptiness tests are equal when both files or neither were given; exactly one is
    // required. Words left over after the options are refused too.
    if (o->wavPath.empty() == o->mp3Path.empty() || optind != argc) {
        fputs(kUsage, stderr);
        return false;
    }
    // The 4096 limit on the header size is the size of the raw buffer in ServeClient and
    // ServeMulticast, from which headerSize bytes are sent. Raise one only with the other.
    if (o->chunk <= 0 || o->chunk > MAX_BODY_LENGTH || o->headerSize <= 0 || o->headerSize > 4096) {
        Log("chunk must be 1..%d bytes and header size 1..4096", MAX_BODY_LENGTH);
        return false;
    }
    if (o->framesPerChunk <= 0) {
        Log("frames per chunk must be at least 1");
        return false;
    }
    // Settled after the loop, so that --chunk counts wherever it stands on the command line. MP3
    // bodies vary in length, so their default is the largest body, which cuts nothing.
    if (o->bodySize < 0)
        o->bodySize = o->mp3Path.empty() ? o->chunk : MAX_BODY_LENGTH;
    return true;
}

// Cuts the audio into chunks and paces them at the audio's own speed.
class ChunkSource {
public:
    // Works out how long one chunk plays. PCM: 4096 bytes at 48000 Hz stereo are 4096 / 192000 =
    // 21.33 ms. MP3: one frame of 1152 samples at 48000 Hz is 24 ms. The file's own rate is used,
    // so --rate changes what is announced but not the pace.
    ChunkSource(const WavAudio &audio, const Options &o) : audio_(audio), opt_(o)
    {
        int bytesPerSecond = audio.rate * audio.channels * 2;
        chunkSeconds_ = bytesPerSecond > 0 ? static_cast<double>(o.chunk) / bytesPerSecond : 0.0;
        if (!gMp3.frames.empty())
            chunkSeconds_ = static_cast<double>(o.framesPerChunk) * gMp3.samplesPerFrame / gMp3.rate;
    }

    // Next body, zero-padded at the end of the file; false when done.
    bool Next(std::vector<unsigned char> *body)
    {
        // Loaded MP3 frames are what selects MP3 mode, here and in the functions below; the PCM
        // path then goes unused.
        if (!gMp3.frames.empty())
            return NextFrames(body);
        if (offset_ >= audio_.samples.size()) {
            // An empty file ends the stream even with --loop, which would otherwise send chunks of
            // pure padding for ever.
            if (!opt_.loop || audio_.samples.empty())
                return false;
            offset_ = 0;
        }
        // The body is always a full chunk, zeroed first. A file of 10000 bytes in chunks of 4096
        // gives 4096, 4096, then 1808 bytes of audio and 2288 zeros.
        body->assign(opt_.chunk, 0);
        size_t take = std::min(static_cast<size_t>(opt_.chunk), audio_.samples.size() - offset_);
        memcpy(body->data(), audio_.samples.data() + offset_, take);
        offset_ += take;
        return true;
    }

    // Rewinds and sets the time from which WaitDue counts. Call it right before the first chunk:
    // any delay in between makes the early chunks late, and they then go out without a wait.
    void Restart()
    {
        offset_ = 0;
        frame_ = 0;
        start_ = Clock::now();
    }

    // Sleeps until chunk n is due; the burst goes out at once.
    void WaitDue(long n, double shiftSeconds)
    {
        // The deadline is counted from start_ and not from the previous chunk, so time spent
        // sending does not add up. With 24 ms chunks and a burst of 100 ms, chunks 0 to 4 go at
        // once (4 * 24 = 96) and chunk 5 is due at 20 ms. n keeps growing when the file loops, so
        // the pace runs on across the seam.
        double due = n * chunkSeconds_ - opt_.burstMs / 1000.0 + shiftSeconds;
        if (due > 0)
            std::this_thread::sleep_until(start_ + std::chrono::duration_cast<Clock::duration>(
                                                       std::chrono::duration<double>(due)));
    }

private:
    // MP3: whole frames, so that every chunk starts on a frame.
    bool NextFrames(std::vector<unsigned char> *body)
    {
        // The wrap happens only here, between chunks, so no chunk mixes the end of the file with
        // its start; the last one may hold fewer frames.
        if (frame_ >= gMp3.frames.size()) {
            if (!opt_.loop)
                return false;
            frame_ = 0;
        }
        body->clear();
        for (int i = 0; i < opt_.framesPerChunk && frame_ < gMp3.frames.size(); ++i, ++frame_) {
            const std::vector<unsigned char> &f = gMp3.frames[frame_];
            // Leaving by break does not advance frame_, so the frame that did not fit is the first
            // of the next chunk.
            if (body->size() + f.size() > static_cast<size_t>(MAX_BODY_LENGTH))
                break;
            body->insert(body->end(), f.begin(), f.end());
        }
        // Empty only if the very first frame is longer than MAX_BODY_LENGTH. Returning false ends
        // the stream there; otherwise the caller would get empty bodies from the same frame again
        // and again.
        return !body->empty();
    }

    // Both refer to objects that main owns and that outlive every source.
    const WavAudio &audio_;
    const Options &opt_;
    double chunkSeconds_ = 0.0;
    size_t offset_ = 0;
    size_t frame_ = 0;
    Clock::time_point start_ = Clock::now();
};

// Slot size announced for MP3: the player plays half of each slot (divisor
// 2), so a slot of two decoded frames plays exactly one frame.
int Mp3SlotSize(const Options &o)
{
    // A given 0 is announced as it is; only a negative value selects the default. For 576 samples
    // in mono that is 2 * 576 * 1 * 2 = 2304 bytes.
    return o.slotSize >= 0 ? o.slotSize : 2 * gMp3.samplesPerFrame * gMp3.channels * 2;
}

// Describes the body as passed in, with its full length and CRC. It must therefore run after
// BreakLayer, and it knows nothing of a cut by --body-size.
ChunkHeader MakeHeader(const Options &o, const WavAudio &audio, const std::vector<unsigned char> &body, long n)
{
    ChunkHeader h;
    // Leaves the MP3 fields at zero for a WAV stream, where nothing below sets them.
    memset(&h, 0, sizeof(h));
    h.rate = o.rate >= 0 ? o.rate : audio.rate;
    h.channels = static_cast<int16_t>(o.channels >= 0 ? o.channels : audio.channels);
    h.bodyLength = static_cast<int16_t>(body.size());
    h.crc = GetCrcValue(body.data(), static_cast<int16_t>(body.size()));
    for (const auto &range : o.badCrc) {
        // The second number is a count, so --bad-crc 5:3 spoils chunks 5, 6 and 7. The body itself
        // is not touched.
        if (n >= range.first && n < range.first + range.second)
            h.crc ^= 0x5A5A;
    }
    h.encode = 0;
    if (!gMp3.frames.empty()) {
        h.encode = 1;
        h.mp3SampleRate = gMp3.rate;
        h.mp3BitRate = static_cast<int16_t>(gMp3.bitRate);
        h.mp3ChunkSize = static_cast<int16_t>(Mp3SlotSize(o));
    }
    h.bufferTime = o.bufferTime;
    h.periodTime = o.periodTime;
    return h;
}

// Fault: the first frame of chunk n names the reserved layer (the CRC is
// computed afterwards, so the chunk itself arrives intact).
void BreakLayer(const Options &o, long n, std::vector<unsigned char> *body)
{
    // Bits 1 and 2 of an MPEG audio header's second byte hold the layer, and 00 is the reserved
    // value: 0xFB becomes 0xF9. The sync bits stay, so the frame is still found as one.
    if (n == o.badLayer && !gMp3.frames.empty() && body->size() > 1)
        (*body)[1] &= static_cast<unsigned char>(~0x06);
}

// Sends the whole buffer or fails with the reason logged. A size of 0, as from an empty greeting,
// succeeds without sending.
bool SendAll(int fd, const void *data, size_t size)
{
    const char *p = static_cast<const char *>(data);
    while (size > 0) {
        // send may take only part of the data, hence the loop. MSG_NOSIGNAL turns a write to a
        // closed connection into an error; without it SIGPIPE would end the server along with the
        // client.
        ssize_t n = send(fd, p, size, MSG_NOSIGNAL);
        if (n <= 0) {
            Log("send failed: %s", strerror(errno));
            return false;
        }
        p += n;
        size -= n;
    }
    return true;
}

// Waits for the acknowledgement 0x01; heartbeat requests (0x00) are noted.
bool WaitAck(int fd, const char *what)
{
    for (;;) {
        fd_set set;
        FD_ZERO(&set);
        FD_SET(fd, &set);
        // Set anew on each pass, since select may change it on Linux. Each byte received thus
        // starts a fresh 15 s, and a client that keeps sending heartbeats is waited for without
        // limit.
        struct timeval tv = {15, 0};
        int ready = select(fd + 1, &set, nullptr, nullptr, &tv);
        if (ready <= 0) {
            Log("no acknowledgement of the %s within 15 s", what);
            return false;
        }
        unsigned char byte = 0xFF;
        // Reads a single byte, so that anything the client sent behind it stays queued for the
        // next wait.
        if (recv(fd, &byte, 1, 0) != 1) {
            Log("client closed the connection while the %s was acknowledged", what);
            return false;
        }
        if (byte == CTRL_READY)
            return true;
        // Neither a heartbeat nor an unknown byte ends the wait; nothing is sent in reply to
        // either.
        if (byte == CTRL_HEARTBEAT)
            Log("heartbeat request received");
        else
            Log("unexpected control byte 0x%02x", byte);
    }
}

// Fixed order: greeting out, host-name message in, play information out, for MP3 also the encoder
// information, then the client's acknowledgement. ServeClient sends no chunk unless all of it
// succeeds.
bool Handshake(int fd, const Options &o, const WavAudio &audio)
{
    if (!SendAll(fd, o.greeting.data(), o.greeting.size()))
        return false;
    unsigned char hello[HOSTNAME_MSG_SIZE];
    struct timeval tv = {10, 0};
    // Bounds the recv below, which with MSG_WAITALL waits for the full message, so a silent client
    // cannot hold the server for ever. The timeout stays on the socket afterwards.
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
    ssize_t n = recv(fd, hello, sizeof(hello), MSG_WAITALL);
    if (n != static_cast<ssize_t>(sizeof(hello))) {
        Log("host-name message incomplete: %zd of %zu bytes", n, sizeof(hello));
        return false;
    }
    // Ends both halves with a zero, as the client's bytes need not contain one and are printed as
    // C strings.
    hello[HOSTNAME_HALF_SIZE - 1] = 0;
    hello[HOSTNAME_MSG_SIZE - 1] = 0;
    Log("client [%s] mac [%s]", reinterpret_cast<char *>(hello), reinterpret_cast<char *>(hello + HOSTNAME_HALF_SIZE));
    PlayInfo info;
    // The same choice between override and file as in MakeHeader; keep the two alike, or the
    // headers contradict the announcement.
    info.rate = o.rate >= 0 ? o.rate : audio.rate;
    info.channels = o.channels >= 0 ? o.channels : audio.channels;
    info.chunkSize = gMp3.frames.empty() ? o.chunk : 0;  // 0 announces MP3
    info.reconnectDelay = o.reconnectDelay;
    info.bufferTime = o.bufferTime;
    info.periodTime = o.periodTime;
    unsigned char raw[PLAY_INFO_SIZE];
    WritePlayInfo(info, raw);
    if (!SendAll(fd, raw, sizeof(raw)))
        return false;
    // Follows only a chunk size of 0, the sign by which the client can tell that these extra bytes
    // come.
    if (!gMp3.frames.empty()) {
        EncInfo enc{Mp3SlotSize(o), static_cast<int16_t>(gMp3.bitRate), gMp3.rate};
        unsigned char encRaw[ENC_INFO_SIZE];
        WriteEncInfo(enc, encRaw);
        if (!SendAll(fd, encRaw, sizeof(encRaw)))
            return false;
    }
    return WaitAck(fd, "play information");
}

// Plays the file from its start to one client. It returns at the end of the file, on a fault or on
// any error, and leaves closing fd to the caller.
void ServeClient(int fd, const Options &o, const WavAudio &audio)
{
    if (!Handshake(fd, o, audio))
        return;
    ChunkSource source(audio, o);
    source.Restart();
    std::vector<unsigned char> body;
    // Total of the stalls so far. It moves the later deadlines back by the same amount; without it
    // the chunks after a pause would rush out to catch up.
    double shift = 0.0;
    for (long n = 0; source.Next(&body); ++n) {
        // At this point chunks 0 to n-1 have been sent, which makes n their count. With
        // --drop-after 0 the connection closes right after the handshake.
        if (n == o.dropAfter) {
            Log("dropping the connection after %ld chunks", n);
            return;
        }
        if (n == o.stallAfter) {
            Log("stalling %d ms before chunk %ld", o.stallMs, n);
            std::this_thread::sleep_for(std::chrono::milliseconds(o.stallMs));
            shift += o.stallMs / 1000.0;
        }
        source.WaitDue(n, shift);
        // Has to come before MakeHeader, so that the CRC matches the changed body and only the MP3
        // decoder meets the fault.
        BreakLayer(o, n, &body);
        unsigned char raw[4096];
        // With a --header-size above the real header, the extra bytes are zeros and not leftovers
        // of the stack.
        memset(raw, 0, sizeof(raw));
        WriteChunkHeader(MakeHeader(o, audio, body, n), raw);
        // The header still names the full length, so a smaller --body-size leaves the client short
        // of bytes. A larger one has no effect.
        size_t bodyBytes = std::min(static_cast<size_t>(o.bodySize), body.size());
        // The lock-step: each part goes out only after the one before it was acknowledged, and the
        // first failure ends the session.
        if (!SendAll(fd, raw, o.headerSize) || !WaitAck(fd, "header") || !SendAll(fd, body.data(), bodyBytes) ||
            !WaitAck(fd, "body"))
            return;
    }
    Log("end of file");
}

// Returns the listening socket, or -1 with the reason logged.
int Listen(const Options &o)
{
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    // Lets a restarted server take the same port while connections of the last run are still in
    // TIME_WAIT.
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
    struct sockaddr_in addr;
    memset(&addr, 0, sizeof(addr));
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(o.port));
    if (inet_pton(AF_INET, o.bindAddr.c_str(), &addr.sin_addr) != 1) {
        Log("bind address [%s] is not an IPv4 address", o.bindAddr.c_str());
        return -1;
    }
    if (bind(fd, reinterpret_cast<struct sockaddr *>(&addr), sizeof(addr)) < 0 || listen(fd, 4) < 0) {
        Log("cannot listen on %s:%d: %s", o.bindAddr.c_str(), o.port, strerror(errno));
        close(fd);
        return -1;
    }
    socklen_t len = sizeof(addr);
    // With port 0 the system picks the port, and only the bound socket can tell which.
    getsockname(fd, reinterpret_cast<struct sockaddr *>(&addr), &len);
    int port = ntohs(addr.sin_port);
    Log("listening on %s:%d", o.bindAddr.c_str(), port);
    if (!o.portFile.empty()) {
        // Written under another name and renamed, so that whoever waits for the file never reads
        // it half written. The socket already listens by then, so a client may connect as soon as
        // the file appears.
        std::string temp = o.portFile + ".tmp";
        FILE *f = fopen(temp.c_str(), "w");
        if (f == nullptr || fprintf(f, "%d\n", port) < 0 || fclose(f) != 0 || rename(temp.c_str(), o.portFile.c_str()) != 0) {
            Log("cannot write port file %s: %s", o.portFile.c_str(), strerror(errno));
            close(fd);
            return -1;
        }
    }
    return fd;
}

int ServeUnicast(const Options &o, const WavAudio &audio)
{
    int listenFd = Listen(o);
    if (listenFd < 0)
        return 1;
    // Clients are served one after the other; a second one waits in the listen queue. A refused
    // connection counts towards --clients too, as `continue` still runs ++served.
    for (int served = 0; o.clients == 0 || served < o.clients; ++served) {
        int fd = accept(listenFd, nullptr, nullptr);
        if (fd < 0) {
            Log("accept failed: %s", strerror(errno));
            continue;
        }
        if (o.refuse) {
            Log("refusing a client");
            // Lingering for 0 seconds makes close reset the connection instead of ending it in the
            // normal way.
            struct linger lg = {1, 0};
            setsockopt(fd, SOL_SOCKET, SO_LINGER, &lg, sizeof(lg));
            close(fd);
            continue;
        }
        Log("client connected");
        int one = 1;
        // Lets small writes such as a header leave at once instead of being held back to be joined
        // with later data.
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
        ServeClient(fd, o, audio);
        close(fd);
        Log("client closed");
    }
    close(listenFd);
    return 0;
}

// Sends without a handshake or acknowledgements: receivers learn the format from the chunk headers
// alone. Pacing, stalls, bad CRCs, bad layers and cut sizes work as in ServeClient; --drop-after,
// --refuse, --clients and --greeting have no effect here.
int ServeMulticast(const Options &o, const WavAudio &audio)
{
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    struct sockaddr_in group;
    memset(&group, 0, sizeof(group));
    group.sin_family = AF_INET;
    group.sin_port = htons(static_cast<uint16_t>(o.mcastPort));
    if (fd < 0 || inet_pton(AF_INET, o.mcastGroup.c_str(), &group.sin_addr) != 1) {
        Log("cannot send to multicast group [%s]: %s", o.mcastGroup.c_str(), strerror(errno));
        return 1;
    }
    // A TTL of 1 keeps the packets on the local network, and the loop flag lets receivers on this
    // same machine hear them.
    unsigned char ttl = 1;
    unsigned char loop = 1;
    setsockopt(fd, IPPROTO_IP, IP_MULTICAST_TTL, &ttl, sizeof(ttl));
    setsockopt(fd, IPPROTO_IP, IP_MULTICAST_LOOP, &loop, sizeof(loop));
    Log("sending to %s:%d", o.mcastGroup.c_str(), o.mcastPort);
    ChunkSource source(audio, o);
    source.Restart();
    std::vector<unsigned char> body;
    double shift = 0.0;
    for (long n = 0; source.Next(&body); ++n) {
        if (n == o.stallAfter) {
            Log("stalling %d ms before chunk %ld", o.stallMs, n);
            std::this_thread::sleep_for(std::chrono::milliseconds(o.stallMs));
            shift += o.stallMs / 1000.0;
        }
        source.WaitDue(n, shift);
        BreakLayer(o, n, &body);
        unsigned char raw[4096];
        WriteChunkHeader(MakeHeader(o, audio, body, n), raw);
        size_t bodyBytes = std::min(static_cast<size_t>(o.bodySize), body.size());
        const sockaddr *to = reinterpret_cast<const sockaddr *>(&group);
        // Header and body travel as two datagrams, in this order. A send error ends the program
        // with status 1, whereas in unicast it costs only the one client.
        if (sendto(fd, raw, o.headerSize, 0, to, sizeof(group)) < 0 ||
            sendto(fd, body.data(), bodyBytes, 0, to, sizeof(group)) < 0) {
            Log("multicast send failed: %s", strerror(errno));
            close(fd);
            return 1;
        }
    }
    Log("end of file");
    close(fd);
    return 0;
}

} // namespace

// Exit status: 2 for bad options, 1 when the file cannot be loaded or serving fails, 0 when
// serving is done.
int main(int argc, char **argv)
{
    Options o;
    if (!ParseOptions(argc, argv, &o))
        return 2;
    WavAudio audio;
    std::string error;
    if (!o.mp3Path.empty()) {
        if (!LoadMp3(o.mp3Path, &gMp3, &error)) {
            Log("%s", error.c_str());
            return 1;
        }
        // For MP3 the samples stay empty, but rate and channels are copied so that the header and
        // the play information can read them from audio in both modes.
        audio.rate = gMp3.rate;
        audio.channels = gMp3.channels;
        Log("serving %s: MP3 %d Hz, %d ch, %d kbit/s, %zu frames, %d per chunk, slot %d bytes", o.mp3Path.c_str(),
            gMp3.rate, gMp3.channels, gMp3.bitRate, gMp3.frames.size(), o.framesPerChunk, Mp3SlotSize(o));
    } else if (!LoadWav(o.wavPath, &audio, &error)) {
        Log("%s", error.c_str());
        return 1;
    } else {
        Log("serving %s: %d Hz, %d ch, %zu bytes, %d-byte chunks", o.wavPath.c_str(), audio.rate, audio.channels,
            audio.samples.size(), o.chunk);
    }
    return o.mcastGroup.empty() ? ServeUnicast(o, audio) : ServeMulticast(o, audio);
}
