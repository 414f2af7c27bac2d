// The player's side of the mp3d.h contract, for the decoder's tests:
// caller-owned memory, a window of input, one frame per call.
#ifndef MP3D_SUPPORT_H
#define MP3D_SUPPORT_H

#include "mp3d.h"

#include <memory>
#include <string>
#include <vector>

namespace mp3dtest {

using Bytes = std::vector<unsigned char>;

// A folder of this test run, removed at exit.
std::string TempDir();
std::string SourceDir();
Bytes ReadAll(const std::string &path);
// Runs a shell command and returns its standard output ("" on failure).
Bytes CommandOutput(const std::string &command);

class Decoder {
public:
    Decoder();
    int query() const { return query_; }
    int init() const { return init_; }
    int reinit() { return mp3d_decode_init(&cfg_, 0, 0); }
    DecConfig &cfg() { return cfg_; }
    int Decode(const unsigned char *data, int length, DecFrameInfo *info, Bytes *pcm);

private:
    DecConfig cfg_;
    int query_ = -1;
    int init_ = -1;
    std::vector<std::unique_ptr<unsigned char[]>> blocks_;
};

struct Call {
    int result;
    int consumed;
    DecFrameInfo info;
};

// Walks a whole file in 8192-byte windows; returns every call and the PCM.
std::vector<Call> DecodeFile(Decoder &dec, const Bytes &file, Bytes *pcmOut);

}  // namespace mp3dtest

#endif
