// MP3 decode thread: chunk queue in, play-out stack slots out.
#ifndef PCM_MP3DEC_H
#define PCM_MP3DEC_H

#include "pcm_queue.h"

#include <atomic>
#include <cstddef>

#include <mp3d.h>

extern DecConfig *gtDecConfig;   // shared with the decoder library
extern unsigned char *gPcmFrame; // one decoded frame
extern int gMemInfoNumReqs;      // memory requests allocated, for freeing

// 1 while no decode thread runs; the thread sets it when it ends (also when
// cancelled), main clears it before starting the thread.
extern std::atomic<int> gDecodeThreadDone;

void *ProcMp3Decode(void *arg);
// Frees the decoder memory; later calls do nothing.
void FreeMp3Decode();
ChunkQueue *GetMp3QueuePtr();
// Decoder memory: size + 4 bytes, 4-byte aligned (fast), or size bytes (slow).
void *DecodeAllocFast(size_t size);
void *DecodeAllocSlow(size_t size);

#endif
