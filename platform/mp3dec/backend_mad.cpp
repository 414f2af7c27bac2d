// libmad: fixed point throughout (Debian builds it with the ARM long
// multiply on armel and 64-bit products on amd64), so the board decodes
// without the floating-point emulation that libmpg123's float build costs.
#include "mp3d_backend.h"

#include <mad.h>

#include <cstring>

namespace {

// The longest frame mp3d.cpp hands over (layer II, 160 kbit/s at 8 kHz).
const int kMaxFrameBytes = 2884;

// Reads `count` bits from p at bit offset *bit.
unsigned Bits(const unsigned char *p, int *bit, int count)
{
    unsigned v = 0;
    for (int i = 0; i < count; ++i, ++*bit)
        v = v << 1 | ((p[*bit >> 3] >> (7 - (*bit & 7))) & 1);
    return v;
}

// Bytes at a layer III frame's end that its own main data leaves unused:
// the most the next frame can take from the reservoir.
int UnusedTail(const unsigned char *frame, int bytes)
{
    bool mpeg1 = (frame[1] & 0x08) != 0;
    bool mono = (frame[3] >> 6) == 3;
    int channels = mono ? 1 : 2;
    int bit = (4 + ((frame[1] & 1) ? 0 : 2)) * 8;
    int sideInfo = mpeg1 ? (mono ? 17 : 32) : (mono ? 9 : 17);
    if ((bit >> 3) + sideInfo > bytes)
        return 0;
    int mainDataBegin = static_cast<int>(Bits(frame, &bit, mpeg1 ? 9 : 8));
    bit += mpeg1 ? (mono ? 5 : 3) + 4 * channels : (mono ? 1 : 2);
    long mainBits = 0;
    for (int gr = 0; gr < (mpeg1 ? 2 : 1); ++gr)
        for (int ch = 0; ch < channels; ++ch) {
            mainBits += Bits(frame, &bit, 12);
            bit += mpeg1 ? 47 : 51;
        }
    int space = bytes - 4 - ((frame[1] & 1) ? 0 : 2) - sideInfo;
    long unused = mainDataBegin + space - (mainBits + 7) / 8;
    long most = mpeg1 ? 511 : 255;
    return static_cast<int>(unused < 0 ? 0 : unused > most ? most : unused);
}

// libmad (0.15.1b) learns how much of a layer III frame to keep for the
// next one from the next frame's header, which the caller may not have yet.
// A stand-in header after the frame names everything this frame leaves
// unused: more than the next frame can ask for, and exactly what it may.
void PutNextHeader(const unsigned char *frame, int bytes, unsigned char *after)
{
    memset(after, 0, MAD_BUFFER_GUARD);
    if (((frame[1] >> 1) & 3) != 1)
        return;
    unsigned unused = static_cast<unsigned>(UnusedTail(frame, bytes));
    memcpy(after, frame, 4);
    after[1] |= 1;  // no CRC, so main_data_begin follows at once
    if (frame[1] & 0x08) {
        after[4] = static_cast<unsigned char>(unused >> 1);
        after[5] = static_cast<unsigned char>((unused & 1) << 7);
    } else {
        after[4] = static_cast<unsigned char>(unused);
    }
}

}  // namespace

struct Mp3dBackend {
    mad_stream stream;
    mad_frame frame;
    mad_synth synth;
    // libmad reads up to MAD_BUFFER_GUARD bytes past a frame's end.
    unsigned char input[kMaxFrameBytes + MAD_BUFFER_GUARD];
};

Mp3dBackend *Mp3dBackendNew()
{
    auto *backend = new Mp3dBackend;
    mad_stream_init(&backend->stream);
    mad_frame_init(&backend->frame);
    mad_synth_init(&backend->synth);
    return backend;
}

void Mp3dBackendDelete(Mp3dBackend *backend)
{
    if (backend == nullptr)
        return;
    mad_synth_finish(&backend->synth);
    mad_frame_finish(&backend->frame);
    mad_stream_finish(&backend->stream);
    delete backend;
}

namespace {

// Rounds a sample of 28 fraction bits to 16 bits and clips it. No dither:
// the same input always gives the same output.
int16_t ToS16(mad_fixed_t sample)
{
    const int shift = MAD_F_FRACBITS + 1 - 16;
    sample += 1L << (shift - 1);
    if (sample >= MAD_F_ONE)
        sample = MAD_F_ONE - 1;
    else if (sample < -MAD_F_ONE)
        sample = -MAD_F_ONE;
    return static_cast<int16_t>(sample >> shift);
}

}  // namespace

int Mp3dBackendDecode(Mp3dBackend *backend, const unsigned char *frame, int bytes, int16_t *pcm,
                      DecFrameInfo *info)
{
    if (bytes <= 0 || bytes > kMaxFrameBytes)
        return MP3D_NO_OUTPUT;
    memcpy(backend->input, frame, static_cast<size_t>(bytes));
    PutNextHeader(frame, bytes, backend->input + bytes);
    mad_stream_buffer(&backend->stream, backend->input, static_cast<unsigned long>(bytes) + MAD_BUFFER_GUARD);
    if (mad_frame_decode(&backend->frame, &backend->stream) != 0) {
        if (backend->stream.error == MAD_ERROR_NOMEM)
            return MP3D_DECODER_FAILED;
        // A frame with a good header but a body that cannot be decoded (its
        // reservoir went with a lost frame or came before a join, or it is
        // damaged) plays as silence of its length, as libmpg123 plays it, so
        // the frames after it keep their place.
        if (backend->stream.error < MAD_ERROR_BADCRC)
            return MP3D_NO_OUTPUT;
        mad_frame_mute(&backend->frame);
    }
    mad_synth_frame(&backend->synth, &backend->frame);
    const mad_pcm &out = backend->synth.pcm;
    int channels = out.channels;
    int samples = out.length;
    if (channels < 1 || channels > 2 || samples <= 0 || samples * channels * 2 > MP3D_MAX_FRAME_BYTES)
        return MP3D_NO_OUTPUT;
    for (int i = 0; i < samples; ++i)
        for (int ch = 0; ch < channels; ++ch)
            pcm[i * channels + ch] = ToS16(out.samples[ch][i]);
    info->sampleRate = static_cast<int32_t>(out.samplerate);
    info->channels = channels;
    info->samples = samples;
    return MP3D_OK;
}
