/*
 * Generates the looping signal, writes it out as a WAV file and works out what a unit plays at a
 * given volume. The noise state runs on from chunk to chunk, so changing the order or number of
 * draws changes all samples after it. ScaledSignal keeps a reference to its TestSignal, which must
 * outlive it.
 */
#include "test_signal.h"

#include <climits>
#include <cmath>
#include <cstdio>

namespace installation {

namespace {

// At 1 % volume 256 still scales to 2, not 0, and the ceiling stays well below kBit, so content is
// not taken for a bit or marker.
constexpr int16_t kFloor = 256;
constexpr int16_t kCeiling = 12000;

int16_t Shape(double v)
{
    long s = std::lround(v);
    if (s > kCeiling)
        s = kCeiling;
    if (s < -kCeiling)
        s = -kCeiling;
    if (s >= 0 && s < kFloor)
        s = kFloor;
    if (s < 0 && s > -kFloor)
        s = -kFloor;
    return static_cast<int16_t>(s);
}

// A small generator of its own, so the signal never depends on a library's.
uint32_t Next(uint32_t *state)
{
    // The state must not be zero, since shifts and xors would then yield zero forever.
    uint32_t x = *state;
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    *state = x;
    return x;
}

void PutLe(FILE *f, uint32_t v, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        fputc(static_cast<int>(v >> (8 * i) & 0xFF), f);
}

} // namespace

int16_t Scale(int16_t v, int volume)
{
    // Division truncates toward zero: -256 at 1 % gives -2.
    long long s = static_cast<long long>(volume) * v / 100;
    if (s > SHRT_MAX)
        s = SHRT_MAX;
    if (s < SHRT_MIN)
        s = SHRT_MIN;
    return static_cast<int16_t>(s);
}

TestSignal::TestSignal() : frames_(static_cast<size_t>(kChunkCount) * kChunkFrames)
{
    uint32_t noise = 0x9E3779B9u;
    const double pi = std::acos(-1.0);
    for (int c = 0; c < kChunkCount; ++c) {
        Frame *chunk = &frames_[static_cast<size_t>(c) * kChunkFrames];
        chunk[0] = {kMarker, static_cast<int16_t>(-kMarker)};
        for (int b = 0; b < kIdBits; ++b) {
            // Lowest bit first: chunk 5 has plus, minus, plus in frames 1 to 3, then minus.
            int16_t l = (c >> b & 1) ? kBit : static_cast<int16_t>(-kBit);
            chunk[1 + b] = {l, static_cast<int16_t>(-l)};
        }
        for (int i = kFirstContentFrame; i < kChunkFrames; ++i) {
            // Time counts from the start of the signal, so the tones run on across chunk borders.
            const double t = static_cast<double>(c * kChunkFrames + i) / kRate;
            const double n1 = static_cast<int>(Next(&noise) % 4001) - 2000;
            const double n2 = static_cast<int>(Next(&noise) % 4001) - 2000;
            chunk[i] = {Shape(7000 * std::sin(2 * pi * 440 * t) + n1), Shape(7000 * std::sin(2 * pi * 660 * t) + n2)};
        }
    }
}

bool TestSignal::WriteWav(const std::string &path) const
{
    FILE *f = fopen(path.c_str(), "wb");
    if (f == nullptr)
        return false;
    const uint32_t dataBytes = static_cast<uint32_t>(frames_.size() * 4);
    fputs("RIFF", f);
    // The RIFF size leaves out its own first 8 bytes: 4 for WAVE, 24 for the format chunk and 8
    // for the data header make 36.
    PutLe(f, 36 + dataBytes, 4);
    fputs("WAVEfmt ", f);
    PutLe(f, 16, 4);
    PutLe(f, 1, 2);  // PCM
    PutLe(f, kChannels, 2);
    PutLe(f, kRate, 4);
    PutLe(f, kRate * kChannels * 2, 4);
    PutLe(f, kChannels * 2, 2);
    PutLe(f, 16, 2);
    fputs("data", f);
    PutLe(f, dataBytes, 4);
    for (const Frame &fr : frames_) {
        PutLe(f, static_cast<uint16_t>(fr.left), 2);
        PutLe(f, static_cast<uint16_t>(fr.right), 2);
    }
    bool ok = !ferror(f);
    // Buffered data may fail to reach the disk only here, and the file gets closed even after an
    // earlier write error.
    return fclose(f) == 0 && ok;
}

ScaledSignal::ScaledSignal(const TestSignal &signal, int volume)
    : signal_(signal), volume_(volume), marker_(Scale(kMarker, volume)), one_(Scale(kBit, volume)),
      zero_(Scale(-kBit, volume))
{
}

} // namespace installation
