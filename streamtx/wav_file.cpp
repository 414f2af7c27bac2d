/*
 * Reads the whole file into memory, then walks its RIFF chunks in order, taking rate and channels
 * from the format chunk and returning at the first data chunk.
 */
#include "wav_file.h"

#include <cstring>
#include <fstream>
#include <iterator>

namespace {

uint32_t Le32(const unsigned char *p)
{
    // Without the cast, a top byte of 0x80 or more would be shifted into the sign bit of an int.
    return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24;
}

uint16_t Le16(const unsigned char *p)
{
    return static_cast<uint16_t>(p[0] | p[1] << 8);
}

} // namespace

bool LoadWav(const std::string &path, WavAudio *out, std::string *error)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        *error = "cannot open " + path + ": " + strerror(errno);
        return false;
    }
    std::vector<unsigned char> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (data.size() < 12 || memcmp(data.data(), "RIFF", 4) != 0 || memcmp(data.data() + 8, "WAVE", 4) != 0) {
        *error = path + " is not a RIFF/WAVE file";
        return false;
    }
    bool haveFormat = false;
    size_t pos = 12;
    while (pos + 8 <= data.size()) {
        const unsigned char *chunk = data.data() + pos;
        size_t size = Le32(chunk + 4);
        size_t body = pos + 8;
        // Cannot wrap below zero: the loop condition guarantees body <= data.size().
        size_t avail = data.size() - body;
        if (memcmp(chunk, "fmt ", 4) == 0) {
            // The fields read below end at chunk + 23, so 16 body bytes must be both declared and
            // present.
            if (size < 16 || avail < 16) {
                *error = path + ": format chunk too short";
                return false;
            }
            int format = Le16(chunk + 8);
            // Stored before the format is checked, so out may be changed even when false is
            // returned.
            out->channels = Le16(chunk + 10);
            out->rate = static_cast<int>(Le32(chunk + 12));
            int bits = Le16(chunk + 22);
            if ((format != 1 && format != 0xFFFE) || bits != 16) {
                *error = path + ": only 16-bit PCM is served (format " + std::to_string(format) + ", " +
                         std::to_string(bits) + " bits)";
                return false;
            }
            haveFormat = true;
        } else if (memcmp(chunk, "data", 4) == 0) {
            if (!haveFormat) {
                *error = path + ": data chunk before format chunk";
                return false;
            }
            size_t take = size < avail ? size : avail;  // tolerate a truncated file
            out->samples.assign(data.begin() + body, data.begin() + body + take);
            return true;
        }
        // Chunks are padded to even length: one of 5 bytes at 12 puts the next at 26.
        pos = body + size + (size & 1);
    }
    *error = path + ": no data chunk";
    return false;
}
