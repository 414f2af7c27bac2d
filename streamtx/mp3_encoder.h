// Live MP3: 16-bit PCM encoded with libmp3lame (constant bit rate, no info
// frame), handed out as whole MPEG audio frames.
#ifndef STREAMTX_MP3_ENCODER_H
#define STREAMTX_MP3_ENCODER_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

using Mp3Frame = std::vector<unsigned char>;

// Length in bytes of the Layer III frame whose header starts at p (4 bytes
// readable), or 0 when p holds no such header.
size_t Mp3FrameLength(const unsigned char *p);

// Cuts a byte stream of MPEG Layer III frames into whole frames.
class Mp3FrameSplitter {
public:
    void Push(const unsigned char *data, size_t size, std::vector<Mp3Frame> *frames);
    // Bytes skipped because they did not start a frame.
    size_t skipped() const { return skipped_; }

private:
    std::vector<unsigned char> pending_;
    size_t skipped_ = 0;
};

class Mp3Encoder {
public:
    Mp3Encoder() = default;
    ~Mp3Encoder();
    Mp3Encoder(const Mp3Encoder &) = delete;
    Mp3Encoder &operator=(const Mp3Encoder &) = delete;

    // Input of inRate Hz and inChannels (1 or 2); outRate 0 keeps the input's
    // rate. False with the reason when the encoder refuses the settings.
    bool Open(int inRate, int inChannels, int outRate, int kbps, std::string *error);
    // Interleaved samples, `frames` per channel; finished MP3 frames are appended.
    bool Encode(const int16_t *pcm, size_t frames, std::vector<Mp3Frame> *out, std::string *error);
    // The last frames, padded with silence.
    bool Flush(std::vector<Mp3Frame> *out, std::string *error);

    int rate() const { return rate_; }
    int channels() const { return channels_; }
    int bitRate() const { return bitRate_; }
    int samplesPerFrame() const { return samplesPerFrame_; }
    // Samples from an input sample to where a decoder of these frames plays it.
    int codecDelay() const { return codecDelay_; }

private:
    void *lame_ = nullptr;  // lame_global_flags
    int inChannels_ = 0;
    int rate_ = 0;
    int channels_ = 0;
    int bitRate_ = 0;
    int samplesPerFrame_ = 0;
    int codecDelay_ = 0;
    std::vector<short> left_;
    std::vector<short> right_;
    std::vector<unsigned char> out_;
    Mp3FrameSplitter splitter_;
};

// True when this streamtx was built with libmp3lame.
bool Mp3EncoderAvailable();

#endif
