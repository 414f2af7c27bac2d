/*
 * Reads an MP3 file through libmpg123 without decoding it, keeping each frame as its original
 * header and body bytes. The stream's rate, channels and bit rate are taken from the first frame
 * kept. A separate helper tells from a header how many samples a frame stands for.
 */
#include "mp3_file.h"

#include <mpg123.h>

#include <algorithm>

namespace {

// Frees the mpg123 handle on each return path of LoadMp3.
struct Handle {
    mpg123_handle *h = nullptr;
    ~Handle()
    {
        if (h != nullptr)
            mpg123_delete(h);
    }
};

}  // namespace

// Expects out->frames to be empty, since the format fields are filled in only before the first
// frame is added. A read error midway returns false with the earlier frames still in out.
bool LoadMp3(const std::string &path, Mp3Audio *out, std::string *error)
{
    mpg123_init();
    int err = MPG123_OK;
    Handle mh;
    mh.h = mpg123_new(nullptr, &err);
    if (mh.h == nullptr) {
        *error = std::string("cannot create an MP3 reader: ") + mpg123_plain_strerror(err);
        return false;
    }
    mpg123_param(mh.h, MPG123_FLAGS, MPG123_QUIET, 0);
    // Gapless handling trims decoded samples; here the compressed frames are passed on whole.
    mpg123_param(mh.h, MPG123_REMOVE_FLAGS, MPG123_GAPLESS, 0);
    if (mpg123_open(mh.h, path.c_str()) != MPG123_OK) {
        *error = path + ": " + mpg123_strerror(mh.h);
        return false;
    }
    for (;;) {
        int r = mpg123_framebyframe_next(mh.h);
        if (r == MPG123_DONE)
            break;
        // MPG123_NEW_FORMAT is no error: mpg123 reports it with the first frame and when the
        // format changes.
        if (r != MPG123_OK && r != MPG123_NEW_FORMAT) {
            *error = path + ": " + mpg123_plain_strerror(r);
            return false;
        }
        unsigned long header = 0;
        unsigned char *body = nullptr;
        size_t bodyBytes = 0;
        if (mpg123_framedata(mh.h, &header, &body, &bodyBytes) != MPG123_OK)
            continue;
        // The body belongs to mpg123 and is valid only until the next frame is read, hence the
        // copy. The header comes as a number and is written back high byte first: 0xFFFB9064
        // becomes FF FB 90 64.
        std::vector<unsigned char> frame(4 + bodyBytes);
        for (int i = 0; i < 4; ++i)
            frame[i] = static_cast<unsigned char>(header >> (24 - 8 * i));
        std::copy(body, body + bodyBytes, frame.begin() + 4);
        if (out->frames.empty()) {
            mpg123_frameinfo info;
            mpg123_info(mh.h, &info);
            out->rate = static_cast<int>(info.rate);
            out->channels = info.mode == MPG123_M_MONO ? 1 : 2;
            out->bitRate = info.bitrate;
            out->samplesPerFrame = static_cast<int>(mpg123_spf(mh.h));
        }
        out->frames.push_back(std::move(frame));
    }
    if (out->frames.empty()) {
        *error = path + ": no MPEG audio frames";
        return false;
    }
    return true;
}

// Needs only the first two bytes, and unlike Mp3FrameLength accepts all three layers. FF FB
// (MPEG-1 Layer III) gives 1152, FF F3 (MPEG-2 Layer III) gives 576.
int Mp3FrameSamples(const unsigned char *p)
{
    if (p[0] != 0xFF || (p[1] & 0xE0) != 0xE0)
        return 0;
    int version = (p[1] >> 3) & 3;  // 3 MPEG-1, 2 MPEG-2, 0 MPEG-2.5
    int layer = (p[1] >> 1) & 3;    // 3 Layer I, 2 Layer II, 1 Layer III
    if (version == 1 || layer == 0)
        return 0;
    if (layer == 3)
        return 384;
    return layer == 1 && version != 3 ? 576 : 1152;
}
