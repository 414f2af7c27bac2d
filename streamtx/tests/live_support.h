// Helpers for the tests of the live sender: sinks of their own for each
// player in the test program's sound server, their recordings, players in
// their own unit roots, a sender reading a named pipe, and the signal the
// tests send, known sample by sample.
#ifndef STREAMTX_LIVE_SUPPORT_H
#define STREAMTX_LIVE_SUPPORT_H

#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "harness.h"

namespace txtest {

// A null sink named `name` (48000 Hz stereo) in the program's sound server.
bool AddSink(const std::string &name);

// Records a sink's monitor (s16le, 48000 Hz, stereo) until Stop.
class SinkRecorder {
public:
    bool Start(const std::string &sink, const std::string &path);
    std::vector<int16_t> Stop();  // interleaved stereo samples

private:
    srxtest::Child parec_;
    std::string path_;
};

// A stream player in its own unit root, playing into `sink`.
class Player {
public:
    bool Start(srxtest::ClientConfig config, const std::string &sink, const std::vector<std::string> &prefix);
    srxtest::Child &rx() { return rx_; }
    srxtest::UnitRoot &root() { return root_; }

private:
    srxtest::UnitRoot root_;
    srxtest::StatusReceiver status_;
    srxtest::Child rx_;
};

// streamtx reading its standard input from a named pipe that the test writes.
class PipeSender {
public:
    ~PipeSender();
    // Starts `prefix` streamtx --stdin `args` < pipe; logs to logPath.
    bool Start(const std::vector<std::string> &prefix, const std::vector<std::string> &args, const std::string &dir,
               const std::string &logPath);
    // Writes the frames (interleaved s16le) in a thread, pausing pauseMs
    // after the first pauseAt frames. The input goes on (silent) until Close.
    void Write(const std::vector<int16_t> &samples, int channels, size_t pauseAt, int pauseMs);
    void WaitWritten();
    // The end of the input.
    void Close();
    srxtest::Child &tx() { return tx_; }

private:
    srxtest::Child tx_;
    std::string fifo_;
    int fd_ = -1;
    std::vector<int16_t> samples_;
    std::thread writer_;
};

// Interleaved stereo test signal: two tones a little noisy, never a silent
// frame, so every sample of it can be found again in a recording.
std::vector<int16_t> KnownSignal(int rate, double seconds);

// Compares `expected` with the recording from its first frame that is not
// silent at or after frame `from`. Returns the frame after the compared
// span and says in `report` where the first difference is (empty: none).
size_t CompareFrom(const std::vector<int16_t> &recorded, size_t from, const std::vector<int16_t> &expected,
                   std::string *report);

// Left channel of interleaved stereo samples.
std::vector<int16_t> LeftOf(const std::vector<int16_t> &stereo);

} // namespace txtest

#endif
