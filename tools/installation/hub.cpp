// installation-hub: the ears of an installation run. It records the
// monitor of every clock sink of the sound servers, on which each unit has
// one channel (its left), so that every unit of one sink is timed by one
// sample clock; follows each unit's channel chunk by chunk (chunk_tracker),
// maps the recording to CLOCK_MONOTONIC (monitor_clock; units of one sink
// share it, so their differences are whole samples), gathers the play-out
// times of the same chunk across all units (offset_rounds), and serves each
// unit's status, gateway and monitor receivers inside the unit's network
// namespace (unit_listeners). What it finds goes to standard output, one
// event per line:
//
//   <kind> <time> <unit> [fields]     time in seconds of CLOCK_MONOTONIC
//
// kinds: play, stop, gap, cut, corrupt, skip, repeat, back, recgap, status,
// gateway, monitor, round, sync, asked, tick, counts. Events of the
// recording are held back a second so that their times use a settled clock.
// Every unit is asked for its sync report once a second, and all of them at
// once on a line "ask" on standard input ("asked" when all have answered):
//
//   sync <time> <unit> name=value ...        its report
//   sync <time> <unit> none                  a player without sync reports
//   sync <time> <unit> unanswered <why>
//
//   installation-hub --make-signal FILE.wav
//   installation-hub --units FILE [--raw DIR] [--adjust-max N]
//
// --raw keeps every unit's recorded channel (s16le mono, 48 kHz) as
// DIR/NAME.raw. --adjust-max: frames of one chunk a player may drop or play
// twice to keep in step (1). FILE lists one unit a line: name sink volume cast(m|u)
// netns status gateway monitor order (ports) server (unix:PATH of its sound
// server)
// clock (the sink whose monitor is recorded) channel (the unit's channel of
// it). The hub ends at the end of its standard input or on SIGTERM, after
// the final counts.
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cinttypes>
#include <cstdarg>
#include <cstdint>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <sys/time.h>
#include <unistd.h>
#include <vector>

#include <pulse/pulseaudio.h>

#include "chunk_tracker.h"
#include "monitor_clock.h"
#include "offset_rounds.h"
#include "test_signal.h"
#include "unit_listeners.h"
#include "unit_orders.h"

using namespace installation;

namespace {

double Now()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + ts.tv_nsec / 1e9;
}

struct UnitEntry {
    std::string name, sink, netns, server, clock;
    int volume = 100;
    bool multicast = true;
    int statusPort = 6000, gatewayPort = 0, monitorPort = 0, orderPort = 0;
    int channel = 0;
};

struct Server {
    std::string address;
    pa_context *context = nullptr;
};

// The monitor of one clock sink: one channel a unit.
struct Recording {
    std::string sink;
    size_t server = 0;            // index into the hub's servers
    std::vector<size_t> units;    // by channel
    pa_stream *stream = nullptr;
    MonitorClock clock{kRate};
    int64_t received = 0;         // frames
    std::string carry;            // part of a frame left over from a delivery
};

struct Unit {
    UnitEntry entry;
    size_t recording = 0;
    std::unique_ptr<ChunkTracker> tracker;
    std::deque<TrackEvent> pending;  // waiting for a settled clock
    FILE *raw = nullptr;             // the recorded channel itself, when asked for
    int64_t levelReports = 0;
};

struct Hub {
    pa_mainloop *loop = nullptr;
    pa_mainloop_api *api = nullptr;
    std::vector<Server> servers;
    std::vector<Recording> recordings;
    const TestSignal *signal = nullptr;
    std::vector<Unit> units;
    std::unique_ptr<OffsetRounds> rounds;
    std::unique_ptr<UnitListeners> listeners;
    std::unique_ptr<UnitOrders> orders;
    std::string stdinLine;
    std::string rawDir;
    int adjustMax = 1;
    bool finishing = false;
};

Hub gHub;

void Out(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
void Out(const char *fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    vprintf(fmt, args);
    va_end(args);
    putchar('\n');
    fflush(stdout);
}

void Fail(const std::string &why)
{
    fprintf(stderr, "installation-hub: %s\n", why.c_str());
    exit(1);
}

bool ReadUnits(const std::string &path, std::vector<UnitEntry> *out, std::string *error)
{
    std::ifstream in(path);
    if (!in) {
        *error = "cannot read the unit list " + path + ": " + strerror(errno);
        return false;
    }
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#')
            continue;
        std::istringstream f(line);
        UnitEntry u;
        std::string cast;
        if (!(f >> u.name >> u.sink >> u.volume >> cast >> u.netns >> u.statusPort >> u.gatewayPort >> u.monitorPort >>
              u.orderPort >> u.server >> u.clock >> u.channel) ||
            u.volume < 1 || u.volume > 100 || u.channel < 0 || u.channel >= static_cast<int>(PA_CHANNELS_MAX)) {
            *error = "bad unit line [" + line + "] (volume must be 1..100, channel 0.." +
                     std::to_string(PA_CHANNELS_MAX - 1) + ")";
            return false;
        }
        u.multicast = cast == "m";
        out->push_back(u);
    }
    return true;
}

pa_context *ContextOf(const Recording &r)
{
    return gHub.servers[r.server].context;
}

const char *KindName(TrackEvent::Kind k)
{
    switch (k) {
    case TrackEvent::kChunk: return "chunk";
    case TrackEvent::kPlay: return "play";
    case TrackEvent::kStop: return "stop";
    case TrackEvent::kGap: return "gap";
    case TrackEvent::kCut: return "cut";
    case TrackEvent::kCorrupt: return "corrupt";
    case TrackEvent::kSkip: return "skip";
    case TrackEvent::kRepeat: return "repeat";
    case TrackEvent::kBack: return "back";
    }
    return "?";
}

// Every chunk: when each unit played it, after the first, in ms (whole
// samples between units of one clock sink).
void ReportRound(const RoundResult &r)
{
    std::string line;
    char item[48];
    for (size_t u = 0; u < r.afterFirstMs.size(); ++u) {
        if (std::isnan(r.afterFirstMs[u]))
            continue;
        snprintf(item, sizeof(item), " %zu=%.4f", u, r.afterFirstMs[u]);
        line += item;
    }
    Out("round %.6f - %d %d%s", r.firstTime, r.chunk, r.units, line.c_str());
}

void EmitTrack(size_t index, const TrackEvent &e)
{
    const Unit &u = gHub.units[index];
    const double t = gHub.recordings[u.recording].clock.TimeOf(e.frame);
    if (e.kind == TrackEvent::kChunk) {
        gHub.rounds->Add(static_cast<int>(index), e.chunk, t, ReportRound);
        return;
    }
    if (e.kind == TrackEvent::kGap)
        Out("gap %.6f %zu %.6f %s", t, index, static_cast<double>(e.length) / kRate,
            e.insideChunk ? "inside" : "between");
    else if (e.kind == TrackEvent::kCut)
        Out("cut %.6f %zu %d %" PRId64 " %s", t, index, e.chunk, e.length, e.insideChunk ? "head" : "tail");
    else
        Out("%s %.6f %zu %d %" PRId64, KindName(e.kind), t, index, e.chunk, e.length);
}

// Sends on the events whose frames lie a second or more behind the recording.
void Release(size_t index, bool all)
{
    Unit &u = gHub.units[index];
    const int64_t settled = u.tracker->position() - kRate;
    while (!u.pending.empty() && (all || u.pending.front().frame < settled)) {
        EmitTrack(index, u.pending.front());
        u.pending.pop_front();
    }
}

// Splits whole frames of the recording into each unit's channel.
void Feed(Recording &r, const unsigned char *data, size_t bytes)
{
    const size_t channels = r.units.size();
    const size_t frameBytes = 2 * channels;
    std::string whole = std::move(r.carry);
    whole.append(reinterpret_cast<const char *>(data), bytes);
    const size_t frames = whole.size() / frameBytes;
    r.carry.assign(whole, frames * frameBytes, std::string::npos);
    const unsigned char *p = reinterpret_cast<const unsigned char *>(whole.data());
    std::vector<int16_t> samples(frames);
    for (size_t c = 0; c < channels; ++c) {
        for (size_t i = 0; i < frames; ++i) {
            const unsigned char *at = p + i * frameBytes + 2 * c;
            samples[i] = static_cast<int16_t>(at[0] | at[1] << 8);
        }
        Unit &u = gHub.units[r.units[c]];
        if (u.raw != nullptr)
            fwrite(samples.data(), sizeof(int16_t), frames, u.raw);
        std::vector<TrackEvent> events;
        u.tracker->Feed(samples.data(), frames, &events);
        u.pending.insert(u.pending.end(), events.begin(), events.end());
    }
    r.received += static_cast<int64_t>(frames);
}

// What the recording lost is lost to every unit on it.
void Lost(const Recording &r, int64_t frames)
{
    for (size_t index : r.units) {
        gHub.units[index].tracker->Discontinuity(frames);
        Out("recgap %.6f %zu %.6f", Now(), index, static_cast<double>(frames) / kRate);
    }
}

void OnRead(pa_stream *s, size_t, void *userdata)
{
    Recording &r = gHub.recordings[reinterpret_cast<size_t>(userdata)];
    const void *data = nullptr;
    size_t bytes = 0;
    while (pa_stream_readable_size(s) > 0) {
        if (pa_stream_peek(s, &data, &bytes) < 0)
            Fail("reading the monitor of " + r.sink + ": " + pa_strerror(pa_context_errno(ContextOf(r))));
        if (bytes == 0)
            break;
        if (data == nullptr)
            Lost(r, static_cast<int64_t>(bytes / (2 * r.units.size())));
        else
            Feed(r, static_cast<const unsigned char *>(data), bytes);
        pa_stream_drop(s);
    }
    const int64_t lost = r.clock.Delivered(r.received, Now());
    if (lost > 0)
        Lost(r, lost);
    for (size_t index : r.units)
        Release(index, false);
}

void OnStreamState(pa_stream *s, void *userdata)
{
    const Recording &r = gHub.recordings[reinterpret_cast<size_t>(userdata)];
    if (pa_stream_get_state(s) == PA_STREAM_FAILED)
        Fail("recording the monitor of " + r.sink + " failed: " + pa_strerror(pa_context_errno(ContextOf(r))));
}

void StartRecording(size_t server)
{
    pa_context *context = gHub.servers[server].context;
    for (size_t k = 0; k < gHub.recordings.size(); ++k) {
        Recording &r = gHub.recordings[k];
        if (r.server != server)
            continue;
        const uint8_t channels = static_cast<uint8_t>(r.units.size());
        const pa_sample_spec format = {PA_SAMPLE_S16LE, kRate, channels};
        pa_channel_map map;
        map.channels = channels;
        for (uint8_t c = 0; c < channels; ++c)
            map.map[c] = static_cast<pa_channel_position_t>(PA_CHANNEL_POSITION_AUX0 + c);
        pa_buffer_attr attr;
        memset(&attr, 0xFF, sizeof(attr));
        attr.maxlength = kRate * 2 * channels * 4;   // 4 s in the server before anything is lost
        attr.fragsize = kRate * 2 * channels / 40;   // 25 ms deliveries
        r.stream = pa_stream_new(context, ("monitor of " + r.sink).c_str(), &format, &map);
        if (r.stream == nullptr)
            Fail("cannot make a record stream: " + std::string(pa_strerror(pa_context_errno(context))));
        pa_stream_set_read_callback(r.stream, OnRead, reinterpret_cast<void *>(k));
        pa_stream_set_state_callback(r.stream, OnStreamState, reinterpret_cast<void *>(k));
        const std::string source = r.sink + ".monitor";
        // Channels by index, never mixed: each is a unit of its own.
        const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_DONT_MOVE |
                                                          PA_STREAM_NO_REMAP_CHANNELS | PA_STREAM_NO_REMIX_CHANNELS);
        if (pa_stream_connect_record(r.stream, source.c_str(), &attr, flags) < 0)
            Fail("cannot record " + source + ": " + pa_strerror(pa_context_errno(context)));
    }
    // Recording once every server records.
    static size_t ready = 0;
    if (++ready == gHub.servers.size())
        Out("recording %.6f - %zu", Now(), gHub.units.size());
}

void OnContextState(pa_context *c, void *userdata)
{
    const size_t server = reinterpret_cast<size_t>(userdata);
    switch (pa_context_get_state(c)) {
    case PA_CONTEXT_READY:
        StartRecording(server);
        break;
    case PA_CONTEXT_FAILED:
    case PA_CONTEXT_TERMINATED:
        if (!gHub.finishing)
            Fail("lost the sound server " + gHub.servers[server].address + ": " + pa_strerror(pa_context_errno(c)));
        break;
    default:
        break;
    }
}

void PrintCounts()
{
    for (size_t i = 0; i < gHub.units.size(); ++i) {
        const Unit &u = gHub.units[i];
        const TrackCounts &c = u.tracker->counts();
        Out("counts %.6f %zu chunks=%" PRId64 " cut=%" PRId64 " corrupt=%" PRId64 " corrupt_frames=%" PRId64
            " skipped=%" PRId64 " repeated=%" PRId64 " back=%" PRId64 " gaps=%" PRId64 " stops=%" PRId64
            " restarts=%" PRId64 " adjusted=%" PRId64 " faded=%" PRId64 " level_reports=%" PRId64 " recorded_s=%.3f",
            Now(), i, c.chunks, c.cut, c.corrupt, c.corruptFrames, c.skipped, c.repeated, c.back, c.gaps, c.stops,
            c.restarts, c.adjusted, c.faded, u.levelReports, static_cast<double>(gHub.recordings[u.recording].received) / kRate);
    }
}

// Every second: rounds that can gain no more units are finished, and the
// time up to which every unit's events are out is announced.
void OnTick(pa_mainloop_api *api, pa_time_event *e, const struct timeval *, void *)
{
    double upTo = INFINITY;
    for (const Recording &r : gHub.recordings) {
        const int64_t position = gHub.units[r.units.front()].tracker->position();
        upTo = r.clock.known() ? std::min(upTo, r.clock.TimeOf(position - kRate)) : 0;
    }
    gHub.rounds->Expire(upTo - 1.0, ReportRound);
    Out("tick %.6f -", upTo == INFINITY ? 0.0 : upTo);
    gHub.orders->AskAll(nullptr);
    struct timeval tv;
    gettimeofday(&tv, nullptr);
    tv.tv_sec += 1;
    api->time_restart(e, &tv);
}

void Finish()
{
    if (gHub.finishing)
        return;
    gHub.finishing = true;
    for (size_t i = 0; i < gHub.units.size(); ++i) {
        std::vector<TrackEvent> events;
        gHub.units[i].tracker->Finish(&events);
        gHub.units[i].pending.insert(gHub.units[i].pending.end(), events.begin(), events.end());
        Release(i, true);
    }
    gHub.rounds->Expire(INFINITY, ReportRound);
    PrintCounts();
    for (Unit &u : gHub.units) {
        if (u.raw != nullptr)
            fclose(u.raw);
    }
    pa_mainloop_quit(gHub.loop, 0);
}

void OnStdin(pa_mainloop_api *, pa_io_event *, int fd, pa_io_event_flags_t, void *)
{
    char buf[256];
    ssize_t n = read(fd, buf, sizeof(buf));
    if (n <= 0) {
        Finish();
        return;
    }
    gHub.stdinLine.append(buf, static_cast<size_t>(n));
    size_t end;
    while ((end = gHub.stdinLine.find('\n')) != std::string::npos) {
        const std::string line = gHub.stdinLine.substr(0, end);
        gHub.stdinLine.erase(0, end + 1);
        if (line == "ask")
            gHub.orders->AskAll([] { Out("asked %.6f - %zu", Now(), gHub.units.size()); });
        else
            fprintf(stderr, "installation-hub: unknown command [%s]\n", line.c_str());
    }
}

void OnSyncAnswer(const SyncAnswer &a)
{
    if (a.report.state == SyncReport::kReport) {
        std::string line;
        for (const auto &f : a.report.fields) {
            // One word each, whatever a unit puts in its values.
            std::string value = f.second.empty() ? "-" : f.second;
            for (char &c : value) {
                if (isspace(static_cast<unsigned char>(c)) || c == '=')
                    c = '_';
            }
            line += " " + f.first + "=" + value;
        }
        Out("sync %.6f %d%s", Now(), a.unit, line.c_str());
    } else if (a.report.state == SyncReport::kNone) {
        Out("sync %.6f %d none", Now(), a.unit);
    } else {
        Out("sync %.6f %d unanswered %s", Now(), a.unit, a.why.c_str());
    }
}

void OnSignal(pa_mainloop_api *, pa_signal_event *, int, void *)
{
    Finish();
}

void OnMessage(const UnitMessage &m)
{
    if (m.receiver == Receiver::kGateway && m.value == 12) {
        ++gHub.units[static_cast<size_t>(m.unit)].levelReports;
        return;
    }
    const char *kind = m.receiver == Receiver::kStatus ? "status" : m.receiver == Receiver::kGateway ? "gateway" : "monitor";
    Out("%s %.6f %d %d", kind, Now(), m.unit, m.value);
}

// The recording of the unit's clock sink, made on first sight.
size_t RecordingOf(const UnitEntry &u)
{
    size_t server = 0;
    while (server < gHub.servers.size() && gHub.servers[server].address != u.server)
        ++server;
    if (server == gHub.servers.size())
        gHub.servers.push_back({u.server, nullptr});
    for (size_t k = 0; k < gHub.recordings.size(); ++k) {
        if (gHub.recordings[k].server == server && gHub.recordings[k].sink == u.clock)
            return k;
    }
    gHub.recordings.emplace_back();
    gHub.recordings.back().sink = u.clock;
    gHub.recordings.back().server = server;
    return gHub.recordings.size() - 1;
}

int Run(const std::vector<UnitEntry> &entries)
{
    static TestSignal signal;
    gHub.signal = &signal;
    gHub.loop = pa_mainloop_new();
    gHub.api = pa_mainloop_get_api(gHub.loop);
    gHub.rounds = std::make_unique<OffsetRounds>(static_cast<int>(entries.size()), kChunkCount, 10.0);
    gHub.listeners = std::make_unique<UnitListeners>(gHub.api, OnMessage);
    gHub.orders = std::make_unique<UnitOrders>(gHub.api, OnSyncAnswer);
    for (const UnitEntry &s : entries) {
        Unit u;
        u.entry = s;
        u.recording = RecordingOf(s);
        Recording &r = gHub.recordings[u.recording];
        if (r.units.size() <= static_cast<size_t>(s.channel))
            r.units.resize(static_cast<size_t>(s.channel) + 1, SIZE_MAX);
        if (r.units[static_cast<size_t>(s.channel)] != SIZE_MAX)
            Fail("unit " + s.name + ": channel " + std::to_string(s.channel) + " of " + s.clock + " is taken");
        r.units[static_cast<size_t>(s.channel)] = gHub.units.size();
        u.tracker = std::make_unique<ChunkTracker>(signal, s.volume, kRate / 5, gHub.adjustMax);
        if (!gHub.rawDir.empty()) {
            const std::string path = gHub.rawDir + "/" + s.name + ".raw";
            u.raw = fopen(path.c_str(), "wb");
            if (u.raw == nullptr)
                Fail("cannot write " + path + ": " + strerror(errno));
        }
        gHub.units.push_back(std::move(u));
        std::string error;
        if (!gHub.listeners->Open(static_cast<int>(gHub.units.size() - 1), s.netns, s.statusPort, s.gatewayPort,
                                  s.monitorPort, &error))
            Fail("unit " + s.name + ": " + error);
        gHub.orders->Add(static_cast<int>(gHub.units.size() - 1), s.netns, s.orderPort);
    }
    for (const Recording &r : gHub.recordings) {
        for (size_t c = 0; c < r.units.size(); ++c) {
            if (r.units[c] == SIZE_MAX)
                Fail("channel " + std::to_string(c) + " of " + r.sink + " has no unit");
        }
    }
    gHub.api->io_new(gHub.api, STDIN_FILENO, PA_IO_EVENT_INPUT, OnStdin, nullptr);
    pa_signal_init(gHub.api);
    pa_signal_new(SIGTERM, OnSignal, nullptr);
    pa_signal_new(SIGINT, OnSignal, nullptr);
    struct timeval tv;
    gettimeofday(&tv, nullptr);
    tv.tv_sec += 1;
    gHub.api->time_new(gHub.api, &tv, OnTick, nullptr);
    for (size_t k = 0; k < gHub.servers.size(); ++k) {
        Server &srv = gHub.servers[k];
        srv.context = pa_context_new(gHub.api, "installation-hub");
        pa_context_set_state_callback(srv.context, OnContextState, reinterpret_cast<void *>(k));
        if (pa_context_connect(srv.context, srv.address.c_str(), PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
            Fail("cannot connect to the sound server " + srv.address + ": " + pa_strerror(pa_context_errno(srv.context)));
    }
    int result = 0;
    pa_mainloop_run(gHub.loop, &result);
    return result;
}

} // namespace

int main(int argc, char **argv)
{
    std::string unitsFile, signalFile;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string opt = argv[i];
        if (opt == "--units")
            unitsFile = argv[i + 1];
        else if (opt == "--make-signal")
            signalFile = argv[i + 1];
        else if (opt == "--raw")
            gHub.rawDir = argv[i + 1];
        else if (opt == "--adjust-max")
            gHub.adjustMax = std::max(1, atoi(argv[i + 1]));
        else
            Fail("unknown option " + opt);
    }
    if (!signalFile.empty()) {
        TestSignal signal;
        if (!signal.WriteWav(signalFile))
            Fail("cannot write " + signalFile + ": " + strerror(errno));
        return 0;
    }
    if (unitsFile.empty())
        Fail("usage: installation-hub --make-signal FILE | --units FILE [--raw DIR] [--adjust-max N]");
    std::vector<UnitEntry> entries;
    std::string error;
    if (!ReadUnits(unitsFile, &entries, &error))
        Fail(error);
    return Run(entries);
}
