// Reads MP3 files as a list of whole MPEG audio frames (tags and the encoder's
// info frame left out), for serving one or a few frames per chunk.
#ifndef MP3_FILE_H
#define MP3_FILE_H

#include <string>
#include <vector>

struct Mp3Audio {
    int rate = 0;             // Hz
    int channels = 0;
    int bitRate = 0;          // kbit/s of the first frame
    int samplesPerFrame = 0;  // per channel: 1152, or 576 at 24000 Hz and below
    std::vector<std::vector<unsigned char>> frames;  // each a whole frame, header included
};

// Loads path; on failure returns false and says why in error.
bool LoadMp3(const std::string &path, Mp3Audio *out, std::string *error);

// Samples per channel of the MPEG audio frame whose header starts at p (4
// bytes readable), or 0 when p holds no frame header.
int Mp3FrameSamples(const unsigned char *p);

#endif
