// Test fixture for real sound without a card: a private PulseAudio null
// sink behind ALSA's "default" (through null-sink.sh), a recorder of its
// monitor, and the measurements tests make on a recording.
#ifndef KESTRA_SOUND_SINK_H
#define KESTRA_SOUND_SINK_H

#include <cstdint>
#include <string>
#include <sys/types.h>
#include <vector>

namespace kestra {

// The sink and the recordings run at this rate, stereo, 16-bit.
constexpr int kSinkRate = 48000;

class NullSink {
public:
    NullSink() = default;
    ~NullSink();
    NullSink(const NullSink &) = delete;
    NullSink &operator=(const NullSink &) = delete;

    // Starts the daemon and points this process's environment (inherited by
    // every child) at it. False with the reason in error.
    bool Start(std::string *error);
    void Stop();

    // Records the sink's monitor into path until StopRecording.
    bool StartRecording(const std::string &path, std::string *error);
    void StopRecording();

    const std::string &dir() const { return dir_; }

private:
    std::string script_;
    std::string dir_;
    pid_t recorder_ = -1;
};

// Left channel of a raw s16le stereo recording.
std::vector<int16_t> LoadLeftChannel(const std::string &path);

struct ToneStats {
    double frequency = 0.0;  // Hz, from rising zero crossings
    double peak = 0.0;       // largest |sample|
    double seconds = 0.0;    // from the first to the last loud sample
};

// Measures the tone between the first and last sample louder than threshold.
ToneStats MeasureTone(const std::vector<int16_t> &samples, int rate, int threshold);

// Longest run of samples quieter than threshold inside the loud region, in seconds.
double LongestSilence(const std::vector<int16_t> &samples, int rate, int threshold);

// Stretches of a recording where a tone of about `frequency` Hz plays (loud
// 20 ms windows within 60 Hz of it): their total length, and the samples of
// the longest one.
struct ToneRuns {
    double seconds = 0.0;
    std::vector<int16_t> longest;
};
ToneRuns RunsNear(const std::vector<int16_t> &samples, int rate, double frequency);

} // namespace kestra

#endif
