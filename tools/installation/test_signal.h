// The installation's test signal: 48 kHz stereo 16-bit, cut into chunks of
// the sender's size, each of which can be found and checked bit for bit in
// a recording of any unit's output at that unit's volume.
//
// Frame 0 of a chunk is a marker (+30000, -30000) that no other frame
// reaches; frames 1..11 carry the chunk's number, one bit each in the sign
// of a +-20000 pair; the rest is a tone under noise whose every sample lies
// between 256 and 12000 in magnitude, so that no frame of the signal is
// silence, even at a volume of 1 %. All of that holds for the left channel
// alone, which is what the recording hears of a unit: every unit has one
// channel of a shared sink, so that all are recorded on one sample clock.
#ifndef INSTALLATION_TEST_SIGNAL_H
#define INSTALLATION_TEST_SIGNAL_H

#include <cstdint>
#include <string>
#include <vector>

namespace installation {

constexpr int kRate = 48000;
constexpr int kChannels = 2;
constexpr int kChunkFrames = 1024;  // 4096-byte chunks, the sender's default
constexpr int kIdBits = 11;
constexpr int kChunkCount = 1 << kIdBits;  // 43.7 s, then the sender loops
constexpr int kFirstContentFrame = 1 + kIdBits;
constexpr int16_t kMarker = 30000;
constexpr int16_t kBit = 20000;
// The players fade the edges of a hole (a chunk that never came, played as
// silence) over 2 ms: the k-th frame from the hole is scaled by
// k / (kFadeFrames + 1), before the volume.
constexpr int kFadeFrames = kRate / 500;

struct Frame {
    int16_t left;
    int16_t right;
    bool operator==(const Frame &o) const { return left == o.left && right == o.right; }
    bool operator!=(const Frame &o) const { return !(*this == o); }
    bool Silent() const { return left == 0 && right == 0; }
};

// The sample the player writes for v at volume percent (its own rule:
// truncated toward zero, saturated).
int16_t Scale(int16_t v, int volume);

// The signal as sent, and as a unit at a given volume plays it.
class TestSignal {
public:
    TestSignal();
    Frame At(int chunk, int frame) const { return frames_[static_cast<size_t>(chunk) * kChunkFrames + frame]; }
    // Writes the whole signal as a WAV file; false with errno set on failure.
    bool WriteWav(const std::string &path) const;

private:
    std::vector<Frame> frames_;
};

// Expected samples of the left channel at one volume, with the marker and
// bit values it yields.
class ScaledSignal {
public:
    ScaledSignal(const TestSignal &signal, int volume);
    int16_t At(int chunk, int frame) const
    {
        const int16_t v = signal_.At(chunk, frame).left;
        return volume_ == 100 ? v : Scale(v, volume_);
    }
    // Frame `frame` of a chunk, k frames from a hole's edge (1..kFadeFrames).
    int16_t FadedAt(int chunk, int frame, int k) const
    {
        return Faded(signal_.At(chunk, frame).left, k);
    }
    int16_t Faded(int16_t v, int k) const
    {
        return Scale(static_cast<int16_t>(v * k / (kFadeFrames + 1)), volume_);
    }
    bool IsMarker(int16_t v) const { return v == marker_; }
    // The bit a sample carries: 1, 0, or -1 when it is no bit sample.
    int BitOf(int16_t v) const { return v == one_ ? 1 : v == zero_ ? 0 : -1; }
    int volume() const { return volume_; }

private:
    const TestSignal &signal_;
    int volume_;
    int16_t marker_, one_, zero_;
};

} // namespace installation

#endif
