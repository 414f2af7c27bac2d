/*
 * Builds MP3 frames from PCM when libmp3lame is compiled in; without it, the same methods exist
 * but opening and encoding fail with a reason. Open settles the encoder's settings, then each
 * Encode splits the samples by channel, runs them through LAME and passes the resulting bytes to
 * the splitter, which appends finished frames to the caller's list. Flush sends LAME's remainder
 * down the same path, so it comes after the last Encode. The splitter finds frame ends with
 * Mp3FrameLength and keeps an unfinished tail between calls.
 */
#include "mp3_encoder.h"

#include <algorithm>

#if STREAMTX_HAVE_LAME
#include <lame/lame.h>
#endif

// Computes the length from the header alone. MPEG-1 at 128 kbit/s and 44100 Hz gives 144000 * 128
// / 44100 = 417 after integer division, or 418 with the padding bit set. The factor is halved for
// MPEG-2 and 2.5, whose frames hold 576 samples instead of 1152.
size_t Mp3FrameLength(const unsigned char *p)
{
    static const int kBitRates[2][16] = {
        {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 0},  // MPEG-1
        {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0}};     // MPEG-2 and 2.5
    static const int kRates[4][3] = {
        {11025, 12000, 8000}, {0, 0, 0}, {22050, 24000, 16000}, {44100, 48000, 32000}};
    // The first eleven bits of a header are all ones; anything else is no frame start.
    if (p[0] != 0xFF || (p[1] & 0xE0) != 0xE0)
        return 0;
    int version = (p[1] >> 3) & 3;  // 3 MPEG-1, 2 MPEG-2, 0 MPEG-2.5
    int layer = (p[1] >> 1) & 3;    // 1 = Layer III
    int bitIndex = p[2] >> 4;
    int rateIndex = (p[2] >> 2) & 3;
    // Version 1 and rate index 3 are reserved. Refusing them here also keeps the zero row of
    // kRates from becoming a divisor below.
    if (version == 1 || layer != 1 || rateIndex == 3)
        return 0;
    int kbps = kBitRates[version == 3 ? 0 : 1][bitIndex];
    int rate = kRates[version][rateIndex];
    // Bit rate index 0 (free format) and 15 (invalid) are both zero in the table: neither gives a
    // length to cut by.
    if (kbps == 0)
        return 0;
    int padding = (p[2] >> 1) & 1;
    return static_cast<size_t>((version == 3 ? 144000 : 72000) * kbps / rate + padding);
}

// Input may be cut anywhere, even inside a header: what does not yet make a whole frame stays in
// pending_ for the next call. Frames are appended, so those already in the list stay.
void Mp3FrameSplitter::Push(const unsigned char *data, size_t size, std::vector<Mp3Frame> *frames)
{
    pending_.insert(pending_.end(), data, data + size);
    size_t at = 0;
    // Mp3FrameLength reads up to four bytes, so a shorter tail has to wait.
    while (pending_.size() - at >= 4) {
        size_t length = Mp3FrameLength(pending_.data() + at);
        if (length == 0) {
            // Moves on a single byte, so that a header right behind stray bytes is still found.
            ++at;
            ++skipped_;
            continue;
        }
        if (pending_.size() - at < length)
            break;
        frames->emplace_back(pending_.begin() + at, pending_.begin() + at + length);
        at += length;
    }
    // Erasing once after the loop, rather than per frame, moves the remaining bytes only one time.
    pending_.erase(pending_.begin(), pending_.begin() + at);
}

#if STREAMTX_HAVE_LAME

bool Mp3EncoderAvailable()
{
    return true;
}

Mp3Encoder::~Mp3Encoder()
{
    // Open stores the handle before it can still fail, so this also frees an encoder whose
    // settings were refused.
    if (lame_ != nullptr)
        lame_close(static_cast<lame_global_flags *>(lame_));
}

namespace {

// Text for the error messages; it has to name the same rates as the list in IsMp3Rate.
const char *const kMp3Rates = "8000 11025 12000 16000 22050 24000 32000 44100 48000";

bool IsMp3Rate(int rate)
{
    for (int r : {8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100, 48000}) {
        if (rate == r)
            return true;
    }
    return false;
}

} // namespace

// Settings that can be refused without LAME are checked first, so those failures leave lame_ null.
// All the setters must run before lame_init_params, which works out the final configuration from
// them.
bool Mp3Encoder::Open(int inRate, int inChannels, int outRate, int kbps, std::string *error)
{
    // The encoder would quietly pick a near rate; the announced one must be exact.
    if (outRate != 0 && !IsMp3Rate(outRate)) {
        *error = "MP3 has no sample rate of " + std::to_string(outRate) + " Hz (MP3 rates: " + kMp3Rates + ")";
        return false;
    }
    if (inChannels != 1 && inChannels != 2) {
        *error = "MP3 carries 1 or 2 channels, the input has " + std::to_string(inChannels);
        return false;
    }
    lame_global_flags *gf = lame_init();
    if (gf == nullptr) {
        *error = "lame_init failed";
        return false;
    }
    lame_ = gf;
    lame_set_in_samplerate(gf, inRate);
    lame_set_num_channels(gf, inChannels);
    lame_set_out_samplerate(gf, outRate > 0 ? outRate : inRate);
    lame_set_brate(gf, kbps);
    // Constant bit rate, so that the single bitRate_ holds for the whole stream.
    lame_set_VBR(gf, vbr_off);
    lame_set_mode(gf, inChannels == 1 ? MONO : JOINT_STEREO);
    lame_set_quality(gf, 5);
    lame_set_bWriteVbrTag(gf, 0);  // a stream has no end to patch an info frame into
    // Every frame stands alone: a listener may join, and a decoder may start
    // its window again, at any frame without losing the next one.
    lame_set_disable_reservoir(gf, 1);
    if (lame_init_params(gf) < 0) {
        *error = "libmp3lame refuses " + std::to_string(inRate) + " Hz, " + std::to_string(inChannels) + " ch in, " +
                 std::to_string(outRate > 0 ? outRate : inRate) + " Hz, " + std::to_string(kbps) +
                 " kbit/s out (MP3 rates: " + kMp3Rates + ")";
        return false;
    }
    inChannels_ = inChannels;
    // Read back from LAME after its init, so the getters report what the encoder really uses
    // rather than what was asked for. With an encoder delay of 576, for example, codecDelay_
    // becomes 576 + 529 = 1105 samples.
    rate_ = lame_get_out_samplerate(gf);
    channels_ = lame_get_num_channels(gf);
    bitRate_ = lame_get_brate(gf);
    samplesPerFrame_ = lame_get_framesize(gf);
    // A decoder's synthesis adds 528 + 1 samples to the encoder's own delay.
    codecDelay_ = lame_get_encoder_delay(gf) + 529;
    return true;
}

bool Mp3Encoder::Encode(const int16_t *pcm, size_t frames, std::vector<Mp3Frame> *out, std::string *error)
{
    // LAME takes one buffer per channel here, so the interleaved input is pulled apart. For two
    // channels, pcm {L0, R0, L1, R1} becomes left {L0, L1} and right {R0, R1}; mono leaves the
    // right side at zero.
    left_.resize(frames);
    right_.resize(frames);
    for (size_t i = 0; i < frames; ++i) {
        left_[i] = pcm[i * inChannels_];
        right_[i] = inChannels_ == 2 ? pcm[i * 2 + 1] : 0;
    }
    out_.resize(frames * 5 / 4 + 7200);  // the size lame asks for
    int n = lame_encode_buffer(static_cast<lame_global_flags *>(lame_), left_.data(), right_.data(),
                               static_cast<int>(frames), out_.data(), static_cast<int>(out_.size()));
    if (n < 0) {
        *error = "lame_encode_buffer failed: " + std::to_string(n);
        return false;
    }
    // LAME holds samples back until it has enough for a frame, so n can be 0 and a successful call
    // may add no frame.
    splitter_.Push(out_.data(), static_cast<size_t>(n), out);
    return true;
}

bool Mp3Encoder::Flush(std::vector<Mp3Frame> *out, std::string *error)
{
    out_.resize(7200);
    int n = lame_encode_flush(static_cast<lame_global_flags *>(lame_), out_.data(), static_cast<int>(out_.size()));
    if (n < 0) {
        *error = "lame_encode_flush failed: " + std::to_string(n);
        return false;
    }
    splitter_.Push(out_.data(), static_cast<size_t>(n), out);
    return true;
}

#else

bool Mp3EncoderAvailable()
{
    return false;
}

// Nothing to free: no method of this build sets lame_.
Mp3Encoder::~Mp3Encoder() = default;

bool Mp3Encoder::Open(int, int, int, int, std::string *error)
{
    *error = "this streamtx was built without libmp3lame (Debian: libmp3lame-dev), so it cannot encode MP3";
    return false;
}

bool Mp3Encoder::Encode(const int16_t *, size_t, std::vector<Mp3Frame> *, std::string *error)
{
    *error = "no MP3 encoder";
    return false;
}

bool Mp3Encoder::Flush(std::vector<Mp3Frame> *, std::string *error)
{
    *error = "no MP3 encoder";
    return false;
}

#endif
