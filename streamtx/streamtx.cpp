// streamtx: the stream server of the desk. Serves a WAV or MP3 file, or live
// PCM from standard input or an ALSA capture device (as PCM, or as MP3
// encoded on the fly), to any number of unicast clients, each in its own
// lock-step exchange, and to a multicast group at the same time, and as
// standard RTP with RTCP and SAP; fault options make it misbehave in the
// ways a real server or network does.
// Every chunk header is stamped (streamrx/pcm_stamp.h) with the chunk's
// place in its feed and the time it is due, unless --no-stamps.
#include <atomic>
#include <csignal>
#include <memory>
#include <string>
#include <thread>
#include <unistd.h>

#include "feed.h"
#include "live_input.h"
#include "live_stream.h"
#include "log.h"
#include "mp3_encoder.h"
#include "multicast.h"
#include "options.h"
#include "rtp_sender.h"
#include "unicast.h"

namespace {

struct Source {
    FileAudio audio;
    StreamFormat format;
    std::unique_ptr<LiveInput> input;
    std::unique_ptr<Mp3Encoder> encoder;
    std::unique_ptr<LiveStream> live;
};

void SetMp3Format(const Options &o, int rate, int channels, int bitRate, int samplesPerFrame, StreamFormat *f)
{
    f->mp3 = true;
    f->rate = o.rate >= 0 && !o.live() ? o.rate : rate;
    f->channels = o.channels >= 0 && !o.live() ? o.channels : channels;
    f->mp3Rate = rate;
    f->mp3BitRate = bitRate;
    f->samplesPerFrame = samplesPerFrame;
    f->slotSize = o.slotSize >= 0 ? o.slotSize : DefaultSlotSize(samplesPerFrame, channels);
    f->chunkSeconds = static_cast<double>(samplesPerFrame) / rate;
    f->frameRate = rate;
}

bool OpenEncoder(const Options &o, int rate, int channels, Source *s)
{
    s->encoder = std::make_unique<Mp3Encoder>();
    std::string error;
    if (!s->encoder->Open(rate, channels, o.mp3Rate, o.bitRate, &error)) {
        Log("%s", error.c_str());
        return false;
    }
    const Mp3Encoder &e = *s->encoder;
    SetMp3Format(o, e.rate(), e.channels(), e.bitRate(), e.samplesPerFrame(), &s->format);
    return true;
}

bool OpenMp3File(const Options &o, Source *s)
{
    std::string error;
    Mp3Audio &mp3 = s->audio.mp3;
    if (!LoadMp3(o.mp3Path, &mp3, &error)) {
        Log("%s", error.c_str());
        return false;
    }
    SetMp3Format(o, mp3.rate, mp3.channels, mp3.bitRate, mp3.samplesPerFrame, &s->format);
    Log("serving %s: MP3 %d Hz, %d ch, %d kbit/s, %zu frames, %d per chunk, slot %d bytes", o.mp3Path.c_str(),
        mp3.rate, mp3.channels, mp3.bitRate, mp3.frames.size(), o.framesPerChunk, s->format.slotSize);
    return true;
}

// A WAV file, sent as it is or encoded to MP3 once, before anyone listens.
bool OpenWavFile(const Options &o, Source *s)
{
    std::string error;
    WavAudio &pcm = s->audio.pcm;
    if (!LoadWav(o.wavPath, &pcm, &error)) {
        Log("%s", error.c_str());
        return false;
    }
    if (o.encode) {
        if (!OpenEncoder(o, pcm.rate, pcm.channels, s))
            return false;
        size_t frameBytes = static_cast<size_t>(pcm.channels) * 2;
        if (!s->encoder->Encode(reinterpret_cast<const int16_t *>(pcm.samples.data()),
                                pcm.samples.size() / frameBytes, &s->audio.mp3.frames, &error) ||
            !s->encoder->Flush(&s->audio.mp3.frames, &error)) {
            Log("MP3 encoding of %s failed: %s", o.wavPath.c_str(), error.c_str());
            return false;
        }
        Log("serving %s encoded as MP3: %d Hz, %d ch, %d kbit/s, %zu frames, %d per chunk, slot %d bytes",
            o.wavPath.c_str(), s->format.mp3Rate, s->format.channels, s->format.mp3BitRate,
            s->audio.mp3.frames.size(), o.framesPerChunk, s->format.slotSize);
        return true;
    }
    if (o.broadcast && (pcm.samples.empty() || o.chunk % (2 * pcm.channels) != 0)) {
        Log("--broadcast needs a file with samples and chunks of whole frames: %d bytes is not a multiple of %d",
            o.chunk, 2 * pcm.channels);
        return false;
    }
    StreamFormat &f = s->format;
    f.rate = o.rate >= 0 ? o.rate : pcm.rate;
    f.channels = o.channels >= 0 ? o.channels : pcm.channels;
    f.chunk = o.chunk;
    int bytesPerSecond = pcm.rate * pcm.channels * 2;
    f.chunkSeconds = bytesPerSecond > 0 ? static_cast<double>(o.chunk) / bytesPerSecond : 0.0;
    f.frameRate = pcm.rate;
    Log("serving %s: %d Hz, %d ch, %zu bytes, %d-byte chunks", o.wavPath.c_str(), pcm.rate, pcm.channels,
        pcm.samples.size(), o.chunk);
    return true;
}

bool OpenLive(const Options &o, Source *s)
{
    s->input = o.stdinPcm ? MakeStdinInput(o.rate, o.channels) : MakeCaptureInput(o.captureDevice, o.rate, o.channels);
    if (o.encode && !OpenEncoder(o, o.rate, o.channels, s))
        return false;
    StreamFormat &f = s->format;
    if (!f.mp3) {
        int frameBytes = o.channels * 2;
        f.rate = o.rate;
        f.channels = o.channels;
        f.chunk = std::max(1, o.chunk / frameBytes) * frameBytes;
        f.chunkSeconds = static_cast<double>(f.chunk) / (o.rate * frameBytes);
        f.frameRate = o.rate;
    }
    std::string error;
    if (!s->input->Start(&error)) {
        Log("%s", error.c_str());
        return false;
    }
    if (f.mp3)
        Log("live %s: %d Hz, %d ch, sent as MP3 %d Hz, %d kbit/s, %d frames per chunk, slot %d bytes",
            s->input->Describe(), o.rate, o.channels, f.mp3Rate, f.mp3BitRate, o.framesPerChunk, f.slotSize);
    else
        Log("live %s: %d Hz, %d ch, %d-byte chunks", s->input->Describe(), o.rate, o.channels, f.chunk);
    // Started once RTP has subscribed, so that it gets the input from its first chunk.
    s->live = std::make_unique<LiveStream>(s->input.get(), s->encoder.get(), f, o);
    return true;
}

volatile std::sig_atomic_t gStopSignal = 0;

void OnStopSignal(int signal)
{
    gStopSignal = signal;
}

// An RTP session says goodbye before SIGINT or SIGTERM ends the process.
void CatchStopSignals()
{
    struct sigaction action = {};
    action.sa_handler = OnStopSignal;
    action.sa_flags = SA_RESTART;  // no thread's blocking call is cut short: the main loop acts
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

std::unique_ptr<RtpSender> StartRtp(const Options &o, Source *s)
{
    const int channels = o.live() ? o.channels : s->audio.pcm.channels;
    auto rtp = std::make_unique<RtpSender>(o, s->format, channels);
    if (!rtp->Open())
        return nullptr;
    CatchStopSignals();
    rtp->Start(s->live ? s->live->Subscribe(false) : MakeFileFeed(s->audio, s->format, rtp->fileOptions()));
    return rtp;
}

} // namespace

int main(int argc, char **argv)
{
    Options o;
    if (!ParseOptions(argc, argv, &o))
        return 2;
    Source s;
    if (o.stamps && !NewSessionId(&s.format.sessionId))
        return 1;
    bool opened = o.live() ? OpenLive(o, &s) : !o.mp3Path.empty() ? OpenMp3File(o, &s) : OpenWavFile(o, &s);
    if (!opened)
        return 1;
    FeedMaker makeFeed = [&]() -> std::unique_ptr<Feed> {
        return s.live ? s.live->Subscribe() : MakeFileFeed(s.audio, s.format, o);
    };

    std::unique_ptr<UnicastServer> server;
    if (o.unicast()) {
        server = std::make_unique<UnicastServer>(o, s.format, makeFeed);
        if (!server->Listen())
            return 1;
        server->Start();
    }
    std::unique_ptr<RtpSender> rtp;
    if (o.rtp() && !(rtp = StartRtp(o, &s)))
        return 1;
    if (s.live)
        s.live->Start();
    std::atomic<bool> groupDone{!o.multicast()};
    std::atomic<bool> groupFailed{false};
    std::thread group;
    if (o.multicast()) {
        group = std::thread([&] {
            std::unique_ptr<Feed> feed = makeFeed();
            groupFailed = !ServeMulticast(o, s.format, *feed);
            groupDone = true;
        });
    }
    // Files end for each listener on its own; a live input ends for all.
    while (!groupDone || (rtp && !rtp->done()) || (server && !server->done())) {
        if (gStopSignal != 0 && rtp) {
            rtp->Stop();
            signal(gStopSignal, SIG_DFL);
            raise(gStopSignal);
        }
        if (s.live && s.live->ended() && server)
            server->Stop();
        usleep(100000);
    }
    if (group.joinable())
        group.join();
    server.reset();
    const bool rtpFailed = rtp && rtp->failed();
    rtp.reset();
    if (s.input)
        s.input->Stop();
    s.live.reset();
    return groupFailed || rtpFailed ? 1 : 0;
}
