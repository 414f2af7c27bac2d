// Reads 16-bit PCM WAV files.
#ifndef WAV_FILE_H
#define WAV_FILE_H

#include <cstdint>
#include <string>
#include <vector>

struct WavAudio {
    int rate = 0;
    int channels = 0;
    std::vector<unsigned char> samples;  // interleaved signed 16-bit little-endian
};

// Loads path; on failure returns false and says why in error.
bool LoadWav(const std::string &path, WavAudio *out, std::string *error);

#endif
