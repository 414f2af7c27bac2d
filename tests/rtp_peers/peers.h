// RTP implementations written elsewhere (PulseAudio, GStreamer, ffmpeg) as
// child processes inside a test's own network namespaces: starting them with
// the commands that work headless, knowing when they send, and stopping
// them; and the sound they are given, made at test time with sox and lame.
#ifndef RTP_PEERS_H
#define RTP_PEERS_H

#include <map>
#include <string>
#include <sys/types.h>
#include <vector>

namespace rtppeers {

// Full path of a program on PATH, or "" when it is not installed.
std::string FindTool(const std::string &name);

// A child process with stdout and stderr in a log file; its stdin is a pipe
// kept open when asked for (the relay ends at the end of its input), else
// /dev/null.
class Process {
public:
    Process() = default;
    ~Process();
    Process(const Process &) = delete;
    Process &operator=(const Process &) = delete;

    bool Start(const std::vector<std::string> &argv, const std::map<std::string, std::string> &env,
               const std::string &logPath, bool pipeStdin = false);
    bool Write(const std::string &text);
    // Exit status once it ended within timeoutMs; -1 while it still runs.
    int Wait(int timeoutMs);
    // signal, then up to timeoutMs for it to end, then SIGKILL. Its exit
    // status, or -1 when it had to be killed.
    int Stop(int signal, int timeoutMs);
    bool Running();
    std::string Log() const;
    pid_t pid() const { return pid_; }

private:
    pid_t pid_ = -1;
    int stdin_ = -1;
    std::string logPath_;
};

// Where installation-relay carries a group across, and what it does to it.
struct Carried {
    std::string group;
    int port = 0;
    bool faulty = false;  // the faults below apply; else it passes all
};
struct Faults {
    double loss = 0;
    double reorder = 0;
    int delayMs = 0;
    unsigned seed = 1;
};

// The namespaces of one test. Start: one, loopback with a multicast route,
// where senders and receivers all run. StartRelayed: the senders' and the
// receivers', each linked by veth to a third between them where one
// installation-relay per carried group takes it across: no other
// multicast passes.
class PeerNet {
public:
    PeerNet() = default;
    ~PeerNet();
    PeerNet(const PeerNet &) = delete;
    PeerNet &operator=(const PeerNet &) = delete;

    bool Start(const std::string &dir, std::string *error);
    bool StartRelayed(const std::string &dir, const std::vector<Carried> &carried, const Faults &faults,
                      std::string *error);
    // Command prefixes that run a program on either side.
    std::vector<std::string> SendSide() const;
    std::vector<std::string> ReceiveSide() const;
    pid_t sendHolder() const { return send_.pid(); }
    pid_t receiveHolder() const { return relayed_ ? receive_.pid() : send_.pid(); }
    // What the faulty relays did so far (their "stats"), summed; false when
    // one did not answer.
    bool Stats(long *lost, long *reordered, long *sent);

private:
    bool relayed_ = false;
    std::string dir_;
    Process send_, receive_, mid_;
    std::vector<Process *> relays_;
    std::vector<bool> faulty_;
};

// The first datagram to group:port seen inside the namespace within
// timeoutMs; "" when none came.
std::string WaitForDatagram(pid_t nsPid, const std::string &group, int port, int timeoutMs);
// Order type (8-byte header, body) to 127.0.0.1:port inside the namespace;
// the reply's body, or "" when none came.
std::string OrderIn(pid_t nsPid, int port, int type, const std::string &body, int timeoutMs);

// A private PulseAudio daemon: its own HOME and runtime folder, a native
// socket in dir (a path, so reachable from any namespace), modules from
// scriptLines. Runs inside the namespace of prefix.
class PulseDaemon {
public:
    PulseDaemon() = default;
    ~PulseDaemon();
    bool Start(const std::vector<std::string> &prefix, const std::string &dir,
               const std::vector<std::string> &scriptLines, std::string *error);
    void Stop();
    std::map<std::string, std::string> ClientEnv() const;
    // Runs a PulseAudio client (pactl, paplay, ...) against this daemon to
    // its end; its exit status, -1 when it outlived timeoutMs.
    int Run(const std::vector<std::string> &argv, int timeoutMs, std::string *output);
    // Plays a WAV file into sink, to its end.
    bool Play(const std::string &sink, const std::string &wav, std::string *error);
    // Records source (s16le, 48000 Hz, stereo) into path until StopRecording.
    bool StartRecording(const std::string &source, const std::string &path, std::string *error);
    void StopRecording();
    std::string Log() const;

private:
    std::string dir_;
    Process daemon_, recorder_;
};

// module-rtp-send of a null sink "rtpsend" (48000 Hz, stereo): L16 big-endian
// to destination:port (PulseAudio's default destination, 224.0.0.56, when
// empty), announced by SAP as name on the destination group, port 9875.
std::vector<std::string> PulseSendScript(const std::string &destination, int port, const std::string &name);
// module-rtp-recv into a null sink "rtprecv" (48000 Hz, stereo); it finds
// sessions by SAP on sapGroup only.
std::vector<std::string> PulseRecvScript(const std::string &sapGroup, int latencyMs);

// gst-launch-1.0 pipelines (argv after the program), paced in real time.
// L24 from a WAV file; ptimeMs 0 leaves the payloader's own packet size.
std::vector<std::string> GstSendL24(const std::string &wav, const std::string &group, int port, int payloadType,
                                    int ptimeMs);
// MPEG audio by RFC 2250 (payload type 14) from an MP3 file.
std::vector<std::string> GstSendMp3(const std::string &mp3, const std::string &group, int port);
// A receiver of encoding "L16", "L24" or "MPA" into a 16-bit WAV file; stop
// it with SIGINT (an end of stream, so the WAV header is written).
std::vector<std::string> GstReceive(const std::string &group, int port, const std::string &encoding, int rate,
                                    int channels, int payloadType, const std::string &wav);

// ffmpeg -f rtp of a file (codec "pcm_s16be" or "copy" for MP3); -f sap
// announcing it as title when sapTitle is set (to 224.2.127.254:9875).
std::vector<std::string> FfmpegSend(const std::string &file, const std::string &codec, const std::string &group,
                                    int port, const std::string &sapTitle);

// ---- sound ------------------------------------------------------------

// Noise made by sox, white on the left, pink on the right, below 1 kHz:
// no two stretches alike, the channels told apart, and a resampler's slow
// slide of a frame or two across a window leaves it all but whole.
bool MakeNoiseWav(const std::string &path, int rate, int bits, double seconds, std::string *error);
bool EncodeMp3(const std::string &wav, const std::string &mp3, int kbps, std::string *error);
// The MP3 decoded by lame, as a 16-bit WAV file.
bool DecodeMp3(const std::string &mp3, const std::string &wav, std::string *error);

} // namespace rtppeers

#endif
