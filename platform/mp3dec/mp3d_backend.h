// The decoder library under mp3d.cpp. mp3d.cpp finds and measures frames;
// a backend turns one whole frame, handed over in stream order, into 16-bit
// PCM and keeps whatever it needs between frames (the layer III reservoir).
// One backend is compiled in, chosen at configure time (KESTRA_MP3_DECODER).
#ifndef MP3D_BACKEND_H
#define MP3D_BACKEND_H

#include "mp3d.h"

struct Mp3dBackend;

// A decoder at the start of a stream, or null when the library refuses one.
Mp3dBackend *Mp3dBackendNew();
void Mp3dBackendDelete(Mp3dBackend *backend);

// Decodes frame[0..bytes). On MP3D_OK sets sampleRate, channels and samples
// in info and writes samples x channels values to pcm (MP3D_MAX_FRAME_BYTES).
// MP3D_NO_OUTPUT for a frame that gives no PCM (damaged, or the reservoir it
// refers to is missing after a join), MP3D_DECODER_FAILED when the library
// cannot go on.
int Mp3dBackendDecode(Mp3dBackend *backend, const unsigned char *frame, int bytes, int16_t *pcm,
                      DecFrameInfo *info);

#endif
