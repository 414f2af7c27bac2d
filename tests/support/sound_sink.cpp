/*
 * Drives a shell script that sets up a sound sink in a temporary directory, and measures what was
 * recorded from it. Starting the sink changes this process's environment, so child processes must
 * be started after it to inherit the settings. A recording runs as a child process of its own and
 * is stopped before the sink it belongs to. The measuring functions keep no state: they take the
 * left channel's samples and judge loudness, pitch and gaps from sample values and sign changes.
 */
#include "sound_sink.h"

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sys/wait.h>
#include <unistd.h>

namespace kestra {

namespace {

std::string ScriptPath()
{
    const char *source = getenv("KESTRA_SOURCE_DIR");
    return std::string(source != nullptr ? source : ".") + "/tests/support/null-sink.sh";
}

// Standard error joins the output so that a failure can be reported with its cause. Reading goes
// on until every process holding the pipe has closed it, so whatever the script leaves running
// must not keep its standard output.
bool RunScript(const std::string &script, const std::string &args, std::string *output)
{
    std::string cmd = "bash '" + script + "' " + args + " 2>&1";
    FILE *pipe = popen(cmd.c_str(), "r");
    if (pipe == nullptr)
        return false;
    char buf[512];
    while (fgets(buf, sizeof(buf), pipe) != nullptr)
        output->append(buf);
    return pclose(pipe) == 0;
}

} // namespace

NullSink::~NullSink()
{
    StopRecording();
    Stop();
}

bool NullSink::Start(std::string *error)
{
    script_ = ScriptPath();
    char tmpl[] = "/tmp/kestra-sink.XXXXXX";
    if (mkdtemp(tmpl) == nullptr) {
        *error = std::string("mkdtemp failed: ") + strerror(errno);
        return false;
    }
    // Set before the script runs, so that Stop() also removes the directory after a failed start.
    dir_ = tmpl;
    std::string output;
    if (!RunScript(script_, "start '" + dir_ + "'", &output)) {
        *error = "null-sink.sh start failed: " + output;
        return false;
    }
    setenv("PULSE_SERVER", ("unix:" + dir_ + "/native").c_str(), 1);
    setenv("ALSA_CONFIG_PATH", ("/usr/share/alsa/alsa.conf:" + dir_ + "/asound.conf").c_str(), 1);
    setenv("PULSE_SINK", "kestra_null", 1);
    return true;
}

void NullSink::Stop()
{
    // An empty dir_ means there is nothing to stop, which makes repeated calls harmless, such as
    // the destructor's after an explicit Stop().
    if (dir_.empty())
        return;
    std::string output;
    RunScript(script_, "stop '" + dir_ + "'", &output);
    std::string cleanup = "rm -rf '" + dir_ + "'";
    if (system(cleanup.c_str()) != 0)
        fprintf(stderr, "sound fixture: could not remove %s\n", dir_.c_str());
    dir_.clear();
}

bool NullSink::StartRecording(const std::string &path, std::string *error)
{
    pid_t pid = fork();
    if (pid < 0) {
        *error = std::string("fork failed: ") + strerror(errno);
        return false;
    }
    if (pid == 0) {
        execl("/bin/bash", "bash", script_.c_str(), "record", dir_.c_str(), path.c_str(), static_cast<char *>(nullptr));
        // _exit skips the exit handlers and stdio buffers copied from the parent.
        _exit(127);
    }
    recorder_ = pid;
    usleep(300000);  // parec connects before the tests start playing
    return true;
}

void NullSink::StopRecording()
{
    // kill() with 0 or -1 would signal a whole group of processes, not one recorder.
    if (recorder_ <= 0)
        return;
    kill(recorder_, SIGTERM);
    int status = 0;
    waitpid(recorder_, &status, 0);
    recorder_ = -1;
}

// Reads 4-byte frames of two 16-bit little-endian samples and keeps the first; an incomplete last
// frame is dropped. The bytes go through unsigned char to avoid sign extension: 0x34, 0xFF gives
// 0xFF34, which is -204.
std::vector<int16_t> LoadLeftChannel(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::vector<char> raw((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<int16_t> left;
    for (size_t i = 0; i + 4 <= raw.size(); i += 4) {
        auto lo = static_cast<unsigned char>(raw[i]);
        auto hi = static_cast<unsigned char>(raw[i + 1]);
        left.push_back(static_cast<int16_t>(lo | hi << 8));
    }
    return left;
}

namespace {

// Finds the first and last samples above the threshold. False, with the outputs untouched, when
// there are none or the input is empty.
bool LoudRegion(const std::vector<int16_t> &s, int threshold, size_t *first, size_t *last)
{
    size_t i = 0;
    while (i < s.size() && std::abs(s[i]) <= threshold)
        ++i;
    if (i == s.size())
        return false;
    size_t j = s.size() - 1;
    while (j > i && std::abs(s[j]) <= threshold)
        --j;
    *first = i;
    *last = j;
    return true;
}

} // namespace

ToneStats MeasureTone(const std::vector<int16_t> &samples, int rate, int threshold)
{
    ToneStats stats;
    size_t first = 0;
    size_t last = 0;
    if (!LoudRegion(samples, threshold, &first, &last))
        return stats;
    stats.seconds = static_cast<double>(last - first) / rate;
    // Pitch from loud 10 ms blocks only, so gaps of silence do not count.
    const size_t block = static_cast<size_t>(rate / 100);
    long crossings = 0;
    size_t loudSamples = 0;
    for (size_t start = first; start + block <= last; start += block) {
        int blockPeak = 0;
        long blockCrossings = 0;
        // Starting at 1 keeps samples[i - 1] in range when the first block begins at 0.
        for (size_t i = std::max<size_t>(start, 1); i < start + block; ++i) {
            if (samples[i - 1] < 0 && samples[i] >= 0)
                ++blockCrossings;
            blockPeak = std::max(blockPeak, std::abs(static_cast<int>(samples[i])));
        }
        if (blockPeak <= threshold)
            continue;
        crossings += blockCrossings;
        loudSamples += block;
        stats.peak = std::max(stats.peak, static_cast<double>(blockPeak));
    }
    // Each rising zero crossing is one cycle: 440 of them in 48000 loud samples at 48000 Hz give
    // 440 Hz.
    stats.frequency = loudSamples > 0 ? crossings * static_cast<double>(rate) / loudSamples : 0.0;
    return stats;
}

double LongestSilence(const std::vector<int16_t> &samples, int rate, int threshold)
{
    size_t first = 0;
    size_t last = 0;
    if (!LoudRegion(samples, threshold, &first, &last))
        return 0.0;
    size_t longest = 0;
    size_t run = 0;
    for (size_t i = first; i <= last; ++i) {
        run = std::abs(samples[i]) < threshold ? run + 1 : 0;
        longest = std::max(longest, run);
    }
    return static_cast<double>(longest) / rate;
}

namespace {

// Whether the window at `at` holds a loud tone within 60 Hz of frequency.
bool WindowNear(const std::vector<int16_t> &samples, size_t at, size_t window, int rate, double frequency)
{
    int crossings = 0;
    int peak = 0;
    for (size_t i = at + 1; i < at + window; ++i) {
        if (samples[i - 1] < 0 && samples[i] >= 0)
            ++crossings;
        peak = std::max(peak, std::abs(static_cast<int>(samples[i])));
    }
    // One crossing in a 20 ms window stands for 50 Hz, so a 440 Hz tone, with 8 or 9 crossings,
    // reads as 400 or 450. The 60 Hz tolerance absorbs that step.
    return peak > 1000 && std::abs(crossings * static_cast<double>(rate) / window - frequency) < 60.0;
}

} // namespace

ToneRuns RunsNear(const std::vector<int16_t> &samples, int rate, double frequency)
{
    const size_t window = static_cast<size_t>(rate / 50);  // 20 ms
    ToneRuns runs;
    size_t start = 0;
    size_t bestStart = 0;
    size_t bestEnd = 0;
    bool in = false;
    for (size_t at = 0; at + window <= samples.size(); at += window) {
        bool near = WindowNear(samples, at, window, rate, frequency);
        if (near)
            runs.seconds += static_cast<double>(window) / rate;
        if (near && !in)
            start = at;
        // Strictly longer, so the earlier of two equal runs is kept.
        if (!near && in && at - start > bestEnd - bestStart) {
            bestStart = start;
            bestEnd = at;
        }
        in = near;
    }
    // A run still open at the end was never closed in the loop; it also takes the samples left
    // over after the last whole window.
    if (in && samples.size() - start > bestEnd - bestStart) {
        bestStart = start;
        bestEnd = samples.size();
    }
    runs.longest.assign(samples.begin() + bestStart, samples.begin() + bestEnd);
    return runs;
}

} // namespace kestra
