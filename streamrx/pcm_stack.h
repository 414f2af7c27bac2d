// Play-out stack: fixed-size PCM slots between the producer (receive or
// decode thread) and the playback loop of the main thread.
#ifndef PCM_STACK_H
#define PCM_STACK_H

#include <atomic>
#include <cstdint>
#include <pthread.h>

struct VarSize {
    int32_t bufferSize;  // slots in 100 ms of audio; reported only
    int32_t slotSize;    // bytes per slot: the chunk size of the first stream
    int32_t mbScale;     // /config/client/buf_size
    int32_t bufRate;     // /config/client/buf_rate, seconds
    int32_t bufRateMs;   // /config/client/buf_rate_ms, milliseconds
    int32_t maxMb;       // /config/client/buf_max_mb: bound on slots x slot size
};

struct QueueStack {
    int32_t writeIndex;  // [producer] next slot to fill
    int32_t sendCount;
    int32_t stackSize;   // number of slots
    unsigned char **slots;
};

extern VarSize gtVarSize;
extern QueueStack gtQueueStack;
extern std::atomic<int32_t> gStoreCnt;  // slots filled minus taken, from -1
extern pthread_mutex_t gStackMutex;     // guards the slot copy and gStoreCnt

enum { STACK_DEFAULT_MAX_MB = 32 };

struct PlayInfo;

// Reads buf_rate, buf_rate_ms, buf_size and buf_max_mb (missing or
// unreadable: STACK_DEFAULT_MAX_MB). 0 or -1.
int LoadStackSettings();
// Whether the stack can play a stream of this play information: its depth
// with room for a burst inside the slots, and the slots inside the memory
// bound. Reads the settings first when they are not loaded. Logs why not
// and returns -1.
int CheckStackFits(const PlayInfo &info);
// Sizes and allocates the stack from the play information and configuration.
int InitStack();
// Copies one slot of slotSize bytes from data (producer).
void SetQueueInStack(const unsigned char *data);
// Takes slot i (consumer, which keeps its own read index).
unsigned char *GetQueueIndex(int i);
int GetStoreCount();
int GetStackSize();
int GetSlotSize();
// Target depth in slots: configured buffering time plus one second.
int GetBufferChunk();
// The same depth as time: buffering time plus one second, in ms.
int GetBufferMs();
int GetBufferSize();
int GetMbScale();
void FreeStack();

#endif
