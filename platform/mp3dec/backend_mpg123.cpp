// libmpg123 fed whole frames: it keeps the reservoir between frames itself.
#include "mp3d_backend.h"

#include <mpg123.h>

#include <cstring>
#include <mutex>

// One decoder's mpg123 handle, opened in feed mode. Mp3dBackendNew configures it, each
// Mp3dBackendDecode call feeds one frame and takes out its PCM, and Mp3dBackendDelete frees it.
// Calls must follow stream order, because the handle carries the reservoir.
struct Mp3dBackend {
    mpg123_handle *handle;
};

Mp3dBackend *Mp3dBackendNew()
{
    static std::once_flag once;
    std::call_once(once, [] { mpg123_init(); });
    int err = MPG123_OK;
    mpg123_handle *handle = mpg123_new(nullptr, &err);
    if (handle == nullptr)
        return nullptr;
    // Whole frames out, as they are in the stream: no gapless trimming, no
    // read-ahead past the frame just fed, 16-bit output at the stream's rate.
    bool ok = mpg123_param(handle, MPG123_FLAGS, MPG123_QUIET | MPG123_NO_READAHEAD, 0) == MPG123_OK &&
              mpg123_format_none(handle) == MPG123_OK;
    const long *rates = nullptr;
    size_t rateCount = 0;
    mpg123_rates(&rates, &rateCount);
    // mpg123_format_none cleared every output format, so each rate must be allowed again, in
    // 16-bit only. The first refusal ends the loop and the handle is deleted below.
    for (size_t i = 0; ok && i < rateCount; ++i)
        ok = mpg123_format(handle, rates[i], MPG123_MONO | MPG123_STEREO, MPG123_ENC_SIGNED_16) == MPG123_OK;
    if (!ok || mpg123_open_feed(handle) != MPG123_OK) {
        mpg123_delete(handle);
        return nullptr;
    }
    return new Mp3dBackend{handle};
}

void Mp3dBackendDelete(Mp3dBackend *backend)
{
    if (backend == nullptr)
        return;
    mpg123_delete(backend->handle);
    delete backend;
}

int Mp3dBackendDecode(Mp3dBackend *backend, const unsigned char *frame, int bytes, int16_t *pcm,
                      DecFrameInfo *info)
{
    if (mpg123_feed(backend->handle, frame, static_cast<size_t>(bytes)) != MPG123_OK)
        return MP3D_DECODER_FAILED;
    // A format change is reported without audio, so the same frame needs another call. The limit
    // keeps repeated reports from looping forever.
    for (int tries = 0; tries < 4; ++tries) {
        off_t frameNumber = 0;
        unsigned char *audio = nullptr;
        size_t got = 0;
        int r = mpg123_decode_frame(backend->handle, &frameNumber, &audio, &got);
        if (r == MPG123_NEW_FORMAT)
            continue;
        if (r == MPG123_OUT_OF_MEM)
            return MP3D_DECODER_FAILED;
        // Also ends the call when the library wants more input. The size check keeps the copy
        // within the caller's pcm buffer.
        if (r != MPG123_OK || got == 0 || got > MP3D_MAX_FRAME_BYTES)
            return MP3D_NO_OUTPUT;
        long rate = 0;
        int channels = 0;
        int encoding = 0;
        mpg123_getformat(backend->handle, &rate, &channels, &encoding);
        if (channels < 1)
            return MP3D_NO_OUTPUT;
        memcpy(pcm, audio, got);
        info->sampleRate = static_cast<int32_t>(rate);
        info->channels = channels;
        // Bytes to samples per channel: 4608 bytes of stereo give 4608 / (2 * 2) = 1152.
        info->samples = static_cast<int32_t>(got / (2 * static_cast<size_t>(channels)));
        return MP3D_OK;
    }
    return MP3D_NO_OUTPUT;
}
