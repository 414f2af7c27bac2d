/*
 * Runs the outside programs of a live test and checks what they played. A test adds a sink, starts
 * the sender, then the recorder on the sink's monitor, then the player, so that the recording
 * covers the whole signal. PCM goes through a named pipe from a thread that the sender object
 * owns, so the test can wait for it or end the input. The recorded samples are then compared frame
 * by frame with the signal, which has no silent frame, so leading silence can be skipped.
 */
#include "live_support.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "sink_environment.h"
#include "sound_sink.h"

namespace txtest {

using namespace srxtest;

bool AddSink(const std::string &name)
{
    std::string cmd = "pactl load-module module-null-sink sink_name=" + name + " rate=" +
                      std::to_string(kestra::kSinkRate) + " channels=2 >/dev/null";
    if (system(cmd.c_str()) == 0)
        return true;
    // The daemon's own log says why it stopped answering.
    const std::string dir = kestra::Sink().sink.dir();
    const std::string log = ReadFile(dir + "/pulse.log");
    // Prints the last 2000 characters: a log of 5000 starts at 3000, and a shorter one at 0, where
    // the bare subtraction would wrap.
    fprintf(stderr, "cannot add the sink %s; the sound daemon's log (%s/pulse.log) ends:\n%s\n", name.c_str(),
            dir.c_str(), log.substr(log.size() > 2000 ? log.size() - 2000 : 0).c_str());
    return false;
}

bool SinkRecorder::Start(const std::string &sink, const std::string &path)
{
    path_ = path;
    if (!parec_.Start({"/usr/bin/parec", "-d", sink + ".monitor", "--raw", "--format=s16le",
                       "--rate=" + std::to_string(kestra::kSinkRate), "--channels=2", "--latency-msec=20", path},
                      {}, path + ".log"))
        return false;
    usleep(300000);  // connected before anything plays
    return true;
}

std::vector<int16_t> SinkRecorder::Stop()
{
    parec_.Signal(SIGTERM);
    parec_.Wait(3000);
    std::string raw = ReadFile(path_);
    // Halving drops an odd last byte, so 7 bytes give 3 samples. The plain copy needs a
    // little-endian host, as the recording is s16le.
    std::vector<int16_t> samples(raw.size() / 2);
    memcpy(samples.data(), raw.data(), samples.size() * 2);
    return samples;
}

bool Player::Start(ClientConfig config, const std::string &sink, const std::vector<std::string> &prefix)
{
    root_.WriteAudioXml(config);
    std::vector<std::string> argv = prefix;
    argv.insert(argv.end(), {BinDir() + "/streamrx", "-f", root_.Path("/opt/kestra/conf/audio.xml")});
    auto env = StreamrxEnv(root_, status_.port());
    // PULSE_SINK picks the default sink for the sound server's clients, so the player's own
    // configuration need not name one.
    env["PULSE_SINK"] = sink;
    return rx_.Start(argv, env, root_.Path("/rx.log"));
}

PipeSender::~PipeSender()
{
    // A sender that stopped reading must not keep the writer waiting.
    tx_.Signal(SIGKILL);
    // The order matters: with the reader dead a blocked write fails, so the join returns, and the
    // descriptor is closed when no thread uses it any more. Destroying a thread that was not
    // joined would end the test program.
    tx_.Wait(2000);
    if (writer_.joinable())
        writer_.join();
    if (fd_ >= 0)
        close(fd_);
}

bool PipeSender::Start(const std::vector<std::string> &prefix, const std::vector<std::string> &args,
                       const std::string &dir, const std::string &logPath)
{
    fifo_ = dir + "/pcm.fifo";
    if (mkfifo(fifo_.c_str(), 0600) != 0)
        return false;
    std::vector<std::string> argv = prefix;
    // The word sh fills $0 and the pipe is $1; after the shift "$@" is the streamtx command. exec
    // puts streamtx in the shell's place, with the pipe as its standard input.
    argv.insert(argv.end(), {"/bin/sh", "-c", "f=$1; shift; exec \"$@\" < \"$f\"", "sh", fifo_,
                             BinDir() + "/streamtx", "--stdin"});
    argv.insert(argv.end(), args.begin(), args.end());
    // The child must run before the pipe is opened here, or the open would wait for ever.
    // O_CLOEXEC keeps the writing end out of children started later, which would otherwise hold
    // the input open after Close.
    if (!tx_.Start(argv, {}, logPath))
        return false;
    // Opening for writing waits for the sender to open the reading end.
    fd_ = open(fifo_.c_str(), O_WRONLY | O_CLOEXEC);
    return fd_ >= 0;
}

void PipeSender::Write(const std::vector<int16_t> &samples, int channels, size_t pauseAt, int pauseMs)
{
    signal(SIGPIPE, SIG_IGN);  // a sender that has gone ends the writing, not the test
    samples_ = samples;  // the writer may outlive the caller's copy
    writer_ = std::thread([this, channels, pauseAt, pauseMs] {
        const char *p = reinterpret_cast<const char *>(samples_.data());
        size_t total = samples_.size() * 2;
        size_t pauseByte = pauseAt * channels * 2;
        size_t done = 0;
        while (done < total) {
            // Writes stop exactly at the pause, or a block of 8192 could step over it and the test
            // below would never match. A pause after 72000 stereo frames is at byte 288000, so the
            // 36th write is cut to 1280 bytes.
            size_t end = done < pauseByte ? pauseByte : total;
            ssize_t n = write(fd_, p + done, std::min<size_t>(end - done, 8192));
            if (n <= 0 && errno != EINTR)
                break;
            done += n > 0 ? static_cast<size_t>(n) : 0;
            if (done == pauseByte && pauseMs > 0)
                usleep(static_cast<useconds_t>(pauseMs) * 1000);
        }
    });
}

void PipeSender::Close()
{
    // Joining first lets the rest of the signal go out before the end of the input.
    WaitWritten();
    if (fd_ >= 0)
        close(fd_);
    // Keeps the destructor from closing the same number again, which may by then belong to another
    // file.
    fd_ = -1;
}

void PipeSender::WaitWritten()
{
    if (writer_.joinable())
        writer_.join();
}

std::vector<int16_t> KnownSignal(int rate, double seconds)
{
    size_t frames = static_cast<size_t>(rate * seconds);
    std::vector<int16_t> s(frames * 2);
    for (size_t i = 0; i < frames; ++i) {
        double t = static_cast<double>(i) / rate;
        // The left value stays within -9150 and 9150, so it fits 16 bits. Frame 0 is 5798 + 0 -
        // 150 = 5648 on the left and 6745 on the right.
        int left = static_cast<int>(std::lround(9000 * std::sin(2 * M_PI * 523 * t + 0.7))) + static_cast<int>(i * 37 % 301) - 150;
        int right = static_cast<int>(std::lround(7000 * std::sin(2 * M_PI * 811 * t + 1.3))) - static_cast<int>(i * 53 % 199);
        // A left value of 0 becomes 1, so no frame is (0, 0) and CompareFrom cannot take the
        // signal's start for silence.
        s[2 * i] = static_cast<int16_t>(left == 0 ? 1 : left);
        s[2 * i + 1] = static_cast<int16_t>(right);
    }
    return s;
}

namespace {

// Where the eight frames played from `at` were sent, if anywhere.
std::string WhereSent(const std::vector<int16_t> &recorded, size_t at, const std::vector<int16_t> &expected)
{
    const size_t run = 8;
    if (2 * (at + run) > recorded.size())
        return "";
    for (size_t k = 0; 2 * (k + run) <= expected.size(); ++k) {
        // The frame number tells the kind of fault: if frame 990 differs and frame 1000 was played
        // there, ten frames were lost.
        if (std::equal(recorded.begin() + 2 * at, recorded.begin() + 2 * (at + run), expected.begin() + 2 * k))
            return "; what was played there was sent as frame " + std::to_string(k);
    }
    return "; what was played there was never sent";
}

} // namespace

size_t CompareFrom(const std::vector<int16_t> &recorded, size_t from, const std::vector<int16_t> &expected,
                   std::string *report)
{
    size_t frames = recorded.size() / 2;
    size_t start = from;
    while (start < frames && recorded[2 * start] == 0 && recorded[2 * start + 1] == 0)
        ++start;
    size_t want = expected.size() / 2;
    // With 100000 frames recorded, a start at 40000 and 72000 sent, this reports 60000. The min
    // keeps the count at 0 when `from` lies past the end.
    if (start + want > frames) {
        *report = "the recording holds " + std::to_string(frames - std::min(start, frames)) +
                  " frames from the signal's start (frame " + std::to_string(start) + "), " + std::to_string(want) +
                  " were sent";
        return frames;
    }
    for (size_t i = 0; i < want; ++i) {
        if (recorded[2 * (start + i)] != expected[2 * i] || recorded[2 * (start + i) + 1] != expected[2 * i + 1]) {
            *report = "frame " + std::to_string(i) + " of " + std::to_string(want) + " differs: played (" +
                      std::to_string(recorded[2 * (start + i)]) + ", " + std::to_string(recorded[2 * (start + i) + 1]) +
                      "), sent (" + std::to_string(expected[2 * i]) + ", " + std::to_string(expected[2 * i + 1]) +
                      ")" + WhereSent(recorded, start + i, expected);
            // On a difference the result is the differing frame, not the end of the span, so a
            // second comparison goes on from there.
            return start + i;
        }
    }
    report->clear();
    return start + want;
}

std::vector<int16_t> LeftOf(const std::vector<int16_t> &stereo)
{
    std::vector<int16_t> left(stereo.size() / 2);
    for (size_t i = 0; i < left.size(); ++i)
        left[i] = stereo[2 * i];
    return left;
}

} // namespace txtest
