/*
 * Turns the command line into an Options and refuses settings that cannot work together.
 * ParseOptions walks the arguments with getopt_long: text and flag options are stored directly,
 * while numeric ones go through NumberTarget, which names the field, and ParseInt, which fills it.
 * Only when the whole line has been read does Check compare the settings and fill in defaults that
 * depend on others, so the order of options does not matter to it. Each refusal prints a reason,
 * the usage text or both, and returns false.
 */
#include "options.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <getopt.h>

#include "log.h"
#include "pcm_playfunc.h"
#include "pcm_sdp.h"

// Defaults are given in parentheses. The text is written by hand, so a change to an option, a
// default or a limit in the checks below has to be repeated here.
const char *const kUsage =
    "Usage: streamtx SOURCE [options]\n"
    "sources (one):\n"
    "  -w, --wav FILE          16-bit PCM WAV file to serve\n"
    "      --mp3 FILE          MP3 file to serve (chunks of whole frames, encode 1)\n"
    "      --stdin             live raw s16le PCM on standard input (needs --rate and --channels)\n"
    "      --capture DEVICE    live input from an ALSA capture device (48000 Hz, 2 ch unless given)\n"
    "live and MP3:\n"
    "      --encode            send the PCM source as MP3, encoded with libmp3lame\n"
    "      --bitrate KBPS      bit rate of the encoded MP3 (128)\n"
    "      --mp3-rate HZ       sample rate of the encoded MP3 (the input's)\n"
    "      --frames-per-chunk N  MP3 frames in each chunk (1)\n"
    "      --slot-size BYTES   MP3 slot size announced (two decoded frames)\n"
    "      --underrun-ms MS    live input: send silence after MS without input (200)\n"
    "listeners (unicast and a multicast group may be served at once):\n"
    "  -a, --bind ADDR         unicast listen address (127.0.0.1)\n"
    "  -p, --port N            unicast TCP port (0: any free port)\n"
    "      --port-file FILE    write the port in use to FILE\n"
    "  -m, --multicast G:P     send to multicast group G, UDP port P (alone: no unicast)\n"
    "      --clients N         exit after N unicast clients\n"
    "      --chunk BYTES       PCM bytes per chunk (4096)\n"
    "      --rate HZ --channels N        files: play information overrides; live: the input's format\n"
    "      --buffer-time US --period-time US --reconnect-delay N\n"
    "      --burst-ms MS       send the first MS of audio unpaced (live: the last MS sent)\n"
    "      --loop              repeat the file\n"
    "      --broadcast         a WAV file looped as one broadcast on the wall clock: every listener, and\n"
    "                          every streamtx serving the same file, sends the same sample at the same time\n"
    "      --latency-ms MS     stamped play-out latency: units play a chunk MS after its due time (1000)\n"
    "      --stamps            stamp every chunk (session, seq, position, due time) so that units play\n"
    "                          together at the sender's time\n"
    "      --no-stamps         leave the chunk headers unstamped, as plain senders do (the default)\n"
    "      --greeting TEXT     first message of the handshake\n"
    "RTP (RFC 3550/3551), beside the listeners above or alone:\n"
    "      --rtp G:P           send RTP to group (or address) G, even UDP port P; RTCP to P+1\n"
    "      --rtp-format F      l16 or l24 (a PCM source), mp3 (an MP3 file or --encode) (l16)\n"
    "      --rtp-ptime MS      L16/L24 packet duration, 1..20 ms (5)\n"
    "      --rtp-pt N          payload type (10/11 for L16 at 44100 Hz stereo/mono, 14 for MP3, else 96)\n"
    "      --rtp-name NAME     session name announced by SAP (streamtx on HOSTNAME)\n"
    "      --rtp-ttl N         multicast TTL of RTP, RTCP and SAP (16)\n"
    "      --no-sap            no SAP announcements (to 224.2.127.254 and 224.0.0.56, port 9875)\n"
    "  faults (for each unicast client, and for the group; --stall-after for RTP too):\n"
    "      --bad-crc K:N       wrong CRC in chunks K..K+N-1 (may be repeated)\n"
    "      --stall-after K --stall-ms MS        pause before chunk K\n"
    "      --drop-after N      close the connection after N chunks\n"
    "      --refuse            accept and close every connection at once\n"
    "      --header-size N     bytes sent for each header (64)\n"
    "      --body-size N       bytes sent for each body (the chunk size)\n"
    "      --bad-layer K       MP3: reserved layer field in the first frame of chunk K\n";

namespace {

// Accepts only text that is a number to its end: "12" passes, while "12x" and "" are refused. *out
// is left alone on failure, so the field keeps its earlier value.
bool ParseInt(const char *text, int *out)
{
    char *end = nullptr;
    // strtol reports overflow through errno but does not clear it on success, so an old error
    // would otherwise look like a new one.
    errno = 0;
    long v = strtol(text, &end, 10);
    // The range test matters where long is wider than int: 3000000000 fits a 64-bit long but not
    // the target. Where long has 32 bits, errno catches it instead.
    if (errno != 0 || end == text || *end != '\0' || v < -2147483647L || v > 2147483647L)
        return false;
    *out = static_cast<int>(v);
    return true;
}

// Codes for options with no short letter. They start at 256, above any character value, so they
// cannot collide with 'w', 'a', 'p', 'm' or 'h'.
enum {
    kPortFile = 256, kChunk, kRate, kChannels, kBufferTime, kPeriodTime, kReconnect, kBurst, kLoop, kClients,
    kGreeting, kBadCrc, kStallAfter, kStallMs, kDropAfter, kRefuse, kHeaderSize, kBodySize, kMp3,
    kFramesPerChunk, kSlotSize, kBadLayer, kStdin, kCapture, kEncode, kBitRate, kMp3Rate, kUnderrunMs,
    kLatencyMs, kNoStamps, kBroadcast, kStamps, kRtp, kRtpFormat, kRtpPtime, kRtpPt, kRtpName, kRtpTtl, kNoSap
};

// Long names that have a short form return the same letter, so both take one path in ParseOptions.
// A new option needs its entry here and either a case in ParseOptions or, if numeric, one in
// NumberTarget; with neither it ends in the usage text. The entry of zeros marks the table's end
// for getopt_long.
const struct option kLongOptions[] = {
    {"wav", required_argument, nullptr, 'w'},        {"bind", required_argument, nullptr, 'a'},
    {"port", required_argument, nullptr, 'p'},       {"multicast", required_argument, nullptr, 'm'},
    {"port-file", required_argument, nullptr, kPortFile}, {"chunk", required_argument, nullptr, kChunk},
    {"rate", required_argument, nullptr, kRate},     {"channels", required_argument, nullptr, kChannels},
    {"buffer-time", required_argument, nullptr, kBufferTime},
    {"period-time", required_argument, nullptr, kPeriodTime},
    {"reconnect-delay", required_argument, nullptr, kReconnect},
    {"burst-ms", required_argument, nullptr, kBurst}, {"loop", no_argument, nullptr, kLoop},
    {"broadcast", no_argument, nullptr, kBroadcast},
    {"clients", required_argument, nullptr, kClients}, {"greeting", required_argument, nullptr, kGreeting},
    {"bad-crc", required_argument, nullptr, kBadCrc},
    {"stall-after", required_argument, nullptr, kStallAfter}, {"stall-ms", required_argument, nullptr, kStallMs},
    {"drop-after", required_argument, nullptr, kDropAfter}, {"refuse", no_argument, nullptr, kRefuse},
    {"header-size", required_argument, nullptr, kHeaderSize},
    {"body-size", required_argument, nullptr, kBodySize},    {"help", no_argument, nullptr, 'h'},
    {"mp3", required_argument, nullptr, kMp3},
    {"frames-per-chunk", required_argument, nullptr, kFramesPerChunk},
    {"slot-size", required_argument, nullptr, kSlotSize}, {"bad-layer", required_argument, nullptr, kBadLayer},
    {"stdin", no_argument, nullptr, kStdin},         {"capture", required_argument, nullptr, kCapture},
    {"encode", no_argument, nullptr, kEncode},       {"bitrate", required_argument, nullptr, kBitRate},
    {"mp3-rate", required_argument, nullptr, kMp3Rate}, {"underrun-ms", required_argument, nullptr, kUnderrunMs},
    {"latency-ms", required_argument, nullptr, kLatencyMs}, {"no-stamps", no_argument, nullptr, kNoStamps},
    {"stamps", no_argument, nullptr, kStamps},
    {"rtp", required_argument, nullptr, kRtp},       {"rtp-format", required_argument, nullptr, kRtpFormat},
    {"rtp-ptime", required_argument, nullptr, kRtpPtime}, {"rtp-pt", required_argument, nullptr, kRtpPt},
    {"rtp-name", required_argument, nullptr, kRtpName}, {"rtp-ttl", required_argument, nullptr, kRtpTtl},
    {"no-sap", no_argument, nullptr, kNoSap},
    {nullptr, 0, nullptr, 0}};

// "5:3" stores {5, 3}, which means chunks 5, 6 and 7. Ranges are appended, so repeated options add
// up where other options let the last one win.
bool ParseBadCrc(const char *arg, Options *o)
{
    int first = 0;
    int count = 0;
    std::string value = arg;
    size_t colon = value.find(':');
    // Splitting at the first colon leaves "2:3" as the count of "1:2:3", which ParseInt refuses.
    if (colon == std::string::npos || !ParseInt(value.substr(0, colon).c_str(), &first) ||
        !ParseInt(value.c_str() + colon + 1, &count) || first < 0 || count < 0) {
        Log("--bad-crc takes FIRST:COUNT, got [%s]", arg);
        return false;
    }
    o->badCrc.push_back({first, count});
    return true;
}

// Splits at the last colon and checks only that the port is a number. Whether the group is an
// address is found out later: by CheckRtp for RTP, and by OpenGroupSocket for the multicast group.
bool ParseTarget(const char *what, const char *arg, std::string *group, int *port)
{
    std::string value = arg;
    size_t colon = value.rfind(':');
    if (colon == std::string::npos || !ParseInt(value.c_str() + colon + 1, port)) {
        Log("%s target must be GROUP:PORT, got [%s]", what, arg);
        return false;
    }
    *group = value.substr(0, colon);
    return true;
}

// Maps an option code to the int it sets, or null when the option is not a numeric one. Each code
// listed here must be declared with an argument in the option tables, because ParseOptions hands
// optarg to ParseInt without testing it.
int *NumberTarget(int opt, Options *o)
{
    switch (opt) {
    // Port 0 is a valid request for any free port, so the value alone may not tell that -p was
    // used; the flag records it.
    case 'p': o->portGiven = true; return &o->port;
    case kChunk: return &o->chunk;
    case kRate: return &o->rate;
    case kChannels: return &o->channels;
    case kBufferTime: return &o->bufferTime;
    case kPeriodTime: return &o->periodTime;
    case kReconnect: return &o->reconnectDelay;
    case kBurst: return &o->burstMs;
    case kClients: return &o->clients;
    case kStallAfter: return &o->stallAfter;
    case kStallMs: return &o->stallMs;
    case kDropAfter: return &o->dropAfter;
    case kHeaderSize: return &o->headerSize;
    case kBodySize: return &o->bodySize;
    case kFramesPerChunk: return &o->framesPerChunk;
    case kSlotSize: return &o->slotSize;
    case kBadLayer: return &o->badLayer;
    case kBitRate: return &o->bitRate;
    case kMp3Rate: return &o->mp3Rate;
    case kUnderrunMs: return &o->underrunMs;
    case kLatencyMs: return &o->latencyMs;
    case kRtpPtime: return &o->rtpPtimeMs;
    case kRtpPt: return &o->rtpPt;
    case kRtpTtl: return &o->rtpTtl;
    default: return nullptr;
    }
}

// A name that fits one SDP line.
bool PrintableName(const std::string &name)
{
    // Taken as unsigned, since where char is signed the bytes of UTF-8 text would be negative and
    // fail the test below 0x20. Bytes from 0x80 up are let through.
    for (unsigned char c : name) {
        if (c < 0x20 || c == 0x7f)
            return false;
    }
    // The limit counts bytes, not characters, so a name in UTF-8 may hold fewer letters than the
    // limit suggests.
    return name.size() < SDP_NAME_SIZE;
}

// What RTP needs of the command line; the source's format is checked once it is open.
bool CheckRtp(const Options &o)
{
    // Only the success of the conversion counts here; the converted address is discarded.
    struct in_addr address;
    if (inet_pton(AF_INET, o.rtpGroup.c_str(), &address) != 1) {
        Log("--rtp address [%s] is not an IPv4 address", o.rtpGroup.c_str());
        return false;
    }
    // RFC 3550 11: RTP on an even port, its RTCP on the odd one above.
    if (o.rtpPort < 2 || o.rtpPort > 65534 || o.rtpPort % 2 != 0) {
        // 65534 is the highest usable value because its RTCP port, 65535, is the last one there
        // is.
        Log("--rtp port must be even, 2..65534 (RTCP goes to the port above), got %d", o.rtpPort);
        return false;
    }
    if (o.rtpFormat != "l16" && o.rtpFormat != "l24" && o.rtpFormat != "mp3") {
        Log("--rtp-format must be l16, l24 or mp3, got [%s]", o.rtpFormat.c_str());
        return false;
    }
    // The payload has to match what the source delivers, as nothing is converted for RTP: MP3
    // frames go only with mp3, PCM only with l16 or l24. Since l16 is the default, an MP3 source
    // needs --rtp-format mp3 spelled out.
    const bool mp3Source = !o.mp3Path.empty() || o.encode;
    if (mp3Source && o.rtpFormat != "mp3") {
        Log("--rtp-format %s sends PCM, but the source is MP3 (--mp3 or --encode): use --rtp-format mp3",
            o.rtpFormat.c_str());
        return false;
    }
    if (!mp3Source && o.rtpFormat == "mp3") {
        Log("--rtp-format mp3 needs an MP3 source: --mp3 FILE, or a PCM source with --encode");
        return false;
    }
    if (o.rtpPtimeMs < 1 || o.rtpPtimeMs > 20) {
        Log("--rtp-ptime must be 1..20 ms, got %d", o.rtpPtimeMs);
        return false;
    }
    // RFC 5761 4: 72-76 would read as RTCP.
    if (o.rtpPt != -1 && (o.rtpPt < 0 || o.rtpPt > 127 || (o.rtpPt >= 72 && o.rtpPt <= 76))) {
        Log("--rtp-pt must be 0..127 and not 72..76 (those read as RTCP), got %d", o.rtpPt);
        return false;
    }
    // The TTL field of an IPv4 packet is one byte.
    if (o.rtpTtl < 0 || o.rtpTtl > 255) {
        Log("--rtp-ttl must be 0..255, got %d", o.rtpTtl);
        return false;
    }
    // An empty name means none was given and is accepted; the usage text states the default used
    // then.
    if (!o.rtpName.empty() && !PrintableName(o.rtpName)) {
        Log("--rtp-name must be 1..%d bytes without control characters", SDP_NAME_SIZE - 1);
        return false;
    }
    return true;
}

// The settings together make sense; says what does not.
bool Check(Options *o)
{
    // Each term counts as 0 or 1, so the sum is the number of sources named. Both none and two or
    // more are refused.
    int sources = !o->wavPath.empty() + !o->mp3Path.empty() + o->stdinPcm + !o->captureDevice.empty();
    if (sources != 1) {
        Log("name exactly one source: -w FILE, --mp3 FILE, --stdin or --capture DEVICE");
        fputs(kUsage, stderr);
        return false;
    }
    // The chunk size may not exceed the largest body a chunk can have. It is checked before
    // bodySize takes it over as a default at the end.
    if (o->chunk <= 0 || o->chunk > MAX_BODY_LENGTH || o->headerSize <= 0 || o->headerSize > 4096) {
        Log("chunk must be 1..%d bytes and header size 1..4096", MAX_BODY_LENGTH);
        return false;
    }
    // The broadcast option has already switched on looping, so only the kind of source is left to
    // check.
    if (o->broadcast && (o->wavPath.empty() || o->encode)) {
        Log("--broadcast takes a WAV file sent as PCM (-w FILE, no --encode)");
        return false;
    }
    if (o->framesPerChunk <= 0) {
        Log("frames per chunk must be at least 1");
        return false;
    }
    if (o->encode && !o->mp3Path.empty()) {
        Log("--encode takes a PCM source (a WAV file, --stdin or --capture), not an MP3 file");
        return false;
    }
    // Must come before the live defaults below, which would otherwise fill in a missing rate or
    // channel count. A pipe of raw samples says nothing about its format, so a guess could not be
    // noticed.
    if (o->stdinPcm && (o->rate <= 0 || o->channels <= 0)) {
        Log("--stdin needs the input's format: --rate HZ --channels N");
        return false;
    }
    if (o->live()) {
        // A negative value means the option was not given. An explicit 0 is not replaced and fails
        // the range check that follows: --capture with --rate 0 is an error, not 48000 Hz.
        if (o->rate < 0)
            o->rate = 48000;
        if (o->channels < 0)
            o->channels = 2;
        if (o->rate < 8000 || o->rate > 192000 || o->channels < 1 || o->channels > 8) {
            Log("live input must be 8000..192000 Hz and 1..8 channels, got %d Hz, %d ch", o->rate, o->channels);
            return false;
        }
        if (o->underrunMs < 10) {
            Log("--underrun-ms must be at least 10");
            return false;
        }
    }
    // Looked at only with --encode, since without it no encoder uses the bit rate. These are the
    // outer limits; LAME may still refuse the pairing with a sample rate when the encoder is
    // opened.
    if (o->encode && (o->bitRate < 8 || o->bitRate > 320)) {
        Log("--bitrate must be 8..320 kbit/s, got %d", o->bitRate);
        return false;
    }
    // The stamp carries it in 16 bits.
    if (o->latencyMs < 1 || o->latencyMs > 65535) {
        Log("--latency-ms must be 1..65535 ms, got %d", o->latencyMs);
        return false;
    }
    // Negative means not given, so an explicit 0 is kept. PCM bodies default to the chunk size,
    // for example 4096 bytes, while MP3 bodies vary with their frames and get the largest size
    // allowed.
    if (o->bodySize < 0)
        o->bodySize = (o->mp3Path.empty() && !o->encode) ? o->chunk : MAX_BODY_LENGTH;
    // RTP settings are checked only when RTP is in use, and last, so the source is already known
    // to be a single, consistent one.
    return !o->rtp() || CheckRtp(*o);
}

} // namespace

// On false, *o may hold some of the options already, so the caller should not go on with it.
bool ParseOptions(int argc, char **argv, Options *o)
{
    int opt;
    while ((opt = getopt_long(argc, argv, "w:a:p:m:h", kLongOptions, nullptr)) != -1) {
        // Within this switch, continue goes straight to the next option. Only default leaves the
        // switch by break, to reach the numeric handling below it.
        switch (opt) {
        case 'w': o->wavPath = optarg; continue;
        case kMp3: o->mp3Path = optarg; continue;
        case kStdin: o->stdinPcm = true; continue;
        case kCapture: o->captureDevice = optarg; continue;
        case kEncode: o->encode = true; continue;
        case 'a': o->bindAddr = optarg; continue;
        case kPortFile: o->portFile = optarg; continue;
        case kGreeting: o->greeting = optarg; continue;
        case kLoop: o->loop = true; continue;
        // A broadcast repeats its file by definition, so it turns on looping whether or not --loop
        // is given.
        case kBroadcast: o->broadcast = o->loop = true; continue;
        case kRefuse: o->refuse = true; continue;
        // --stamps and --no-stamps write the same field, so the later one on the command line
        // wins.
        case kNoStamps: o->stamps = false; continue;
        case kStamps: o->stamps = true; continue;
        case kRtpFormat: o->rtpFormat = optarg; continue;
        case kRtpName: o->rtpName = optarg; continue;
        case kNoSap: o->sap = false; continue;
        case kBadCrc:
            if (!ParseBadCrc(optarg, o))
                return false;
            continue;
        case 'm':
            if (!ParseTarget("multicast", optarg, &o->mcastGroup, &o->mcastPort))
                return false;
            continue;
        case kRtp:
            if (!ParseTarget("--rtp", optarg, &o->rtpGroup, &o->rtpPort))
                return false;
            continue;
        default: break;
        }
        int *target = NumberTarget(opt, o);
        // Reached by --help and by what getopt_long could not accept, which it returns as '?'.
        // Both print the usage and return false, so asking for help also stops the start.
        if (target == nullptr) {
            fputs(kUsage, stderr);
            return false;
        }
        if (!ParseInt(optarg, target)) {
            Log("option value [%s] is not a number", optarg);
            return false;
        }
    }
    // Words left over that belong to no option are refused, so a file name without -w is not
    // silently ignored.
    if (optind != argc) {
        fputs(kUsage, stderr);
        return false;
    }
    return Check(o);
}
