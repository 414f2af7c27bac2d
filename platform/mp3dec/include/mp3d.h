// MP3 frame decoder for the unit. The caller owns every byte of memory: it
// asks which blocks the decoder needs, allocates them, and hands the decoder
// a window of MPEG audio that it decodes one frame per call.
//
//   DecConfig cfg;                       // caller-allocated
//   mp3d_query_dec_mem(&cfg);            // fills numReqs, size, type
//   cfg.memReq[i].base = <size bytes>;   // for i < numReqs
//   mp3d_decode_init(&cfg, 0, 0);
//   cfg.bitstream = window; cfg.bitstreamLength = n; cfg.consumed = 0;
//   r = mp3d_decode_frame(&cfg, &info, pcm);   // advance by cfg.consumed
//
// Layout of DecConfig (on a 32-bit target; pointers widen on 64-bit hosts):
//
//   0         4                   24                  44       52         56    58    60
//   +---------+-------------------+-------------------+--------+----------+-----+-----+
//   | numReqs | memReq[0]         | memReq[1]         | (rsvd) | bitstream| len | used|
//   +---------+-------------------+-------------------+--------+----------+-----+-----+
//
//   memReq: 0 size | 4 type | 8..15 reserved | 16 base
#ifndef MP3D_H
#define MP3D_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

enum {
    MP3D_MEM_SLOW = 0,
    MP3D_MEM_FAST = 1,  // the decoder's hot state
    MP3D_MAX_MEM_REQS = 2
};

// Results of mp3d_decode_frame. Anything from MP3D_FATAL up stops decoding
// of the current window; mp3d_decode_init makes the decoder usable again.
enum {
    MP3D_OK = 0,           // one frame of 16-bit PCM in the output buffer
    MP3D_NEED_DATA = 1,    // no whole frame left in the window: rebuild it
    MP3D_NO_OUTPUT = 2,    // a frame was consumed but gave no PCM (tag frame, damaged frame)
    MP3D_FATAL = 250,
    MP3D_BAD_ARGUMENT = 250,
    MP3D_NOT_INITIALISED = 251,
    MP3D_DECODER_FAILED = 252
};

// Largest frame that mp3d_decode_frame writes: 1152 samples x 2 channels x 2 bytes.
enum { MP3D_MAX_FRAME_BYTES = 1152 * 2 * 2 };

typedef struct DecMemReq {
    int32_t size;          // bytes wanted, set by the decoder
    int32_t type;          // MP3D_MEM_FAST or MP3D_MEM_SLOW, set by the decoder
    int32_t reserved[2];
    void *base;            // set by the caller
} DecMemReq;

typedef struct DecConfig {
    int32_t numReqs;                     // set by mp3d_query_dec_mem
    DecMemReq memReq[MP3D_MAX_MEM_REQS];
    uint8_t reserved[8];
    unsigned char *bitstream;            // start of the undecoded input, set by the caller
    int16_t bitstreamLength;             // bytes available from bitstream, set by the caller
    int16_t consumed;                    // bytes used by the last mp3d_decode_frame call
} DecConfig;

// Written by mp3d_decode_frame for every frame it finds.
typedef struct DecFrameInfo {
    int32_t sampleRate;    // Hz
    int32_t channels;      // 1 or 2
    int32_t bitRate;       // kbit/s
    int32_t samples;       // per channel in the output buffer (0 when none)
    int32_t layer;         // 1, 2 or 3; 0 for a header naming the reserved layer
    int32_t frameBytes;    // length of the MPEG frame in the input
} DecFrameInfo;

#if UINTPTR_MAX == 0xFFFFFFFFu
#ifdef __cplusplus
#define MP3D_LAYOUT_ASSERT static_assert
#else
#define MP3D_LAYOUT_ASSERT _Static_assert
#endif
MP3D_LAYOUT_ASSERT(sizeof(DecMemReq) == 20, "memory request is 20 bytes on the unit");
MP3D_LAYOUT_ASSERT(sizeof(DecConfig) == 60, "decoder configuration is 60 bytes on the unit");
MP3D_LAYOUT_ASSERT(__builtin_offsetof(DecConfig, bitstream) == 52, "bitstream at offset 52");
MP3D_LAYOUT_ASSERT(__builtin_offsetof(DecConfig, consumed) == 58, "consumed at offset 58");
#undef MP3D_LAYOUT_ASSERT
#endif

// Fills numReqs and the size and type of each request. Returns 0, or
// MP3D_BAD_ARGUMENT for a null configuration.
int mp3d_query_dec_mem(DecConfig *config);

// Prepares the decoder in the caller's memory; every requested base must be
// set. mode and flags are reserved and must be 0. Calling it again on the same
// memory starts a fresh stream. Returns 0 or a result >= MP3D_FATAL.
int mp3d_decode_init(DecConfig *config, int mode, int flags);

// Decodes the frame at bitstream. Sets consumed to the bytes the caller may
// drop (junk before the frame included), fills info and, on MP3D_OK, writes
// info->samples x info->channels 16-bit samples to pcm (which must hold
// MP3D_MAX_FRAME_BYTES). A header whose layer field is reserved is answered
// with MP3D_OK, layer 0 and no samples so that the caller can resynchronise.
int mp3d_decode_frame(DecConfig *config, DecFrameInfo *info, void *pcm);

#ifdef __cplusplus
}
#endif

#endif
