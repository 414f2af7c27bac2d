// Chunk queue: a byte ring of variable-length entries between the MP3
// receive thread (the only writer) and the decode thread (the only reader).
#ifndef PCM_QUEUE_H
#define PCM_QUEUE_H

#include <cstdint>
#include <cstdio>
#include <pthread.h>

struct QueueEntry {
    int32_t length;
    int32_t offset;  // into the area
    uint8_t split;   // 1: continues at offset 0 in the next descriptor
};

struct ChunkQueue;

struct ChunkQueue {
    int32_t unitSize;     // bytes per unit; 0 means 1024
    int32_t scale;        // area size in MiB; 0 means 1
    int32_t slotCount;    // number of descriptors
    int32_t writeOffset;  // [W] where the next entry starts
    int32_t writeIndex;   // [W] descriptor of the next entry
    int32_t readIndex;    // [R] oldest entry not yet consumed
    int32_t areaSize;
    int32_t count;        // [W/R under lock] entries put minus GetQueue calls
    uint8_t rewind;       // [W] toggles each time the writer wraps
    unsigned char *joined;  // [R] copy of the last split entry
    unsigned char *area;
    QueueEntry *entries;
    pthread_mutex_t *lock;
    FILE *dump;

    void (*BufferingQueue)(ChunkQueue *q, int n);
    void (*FreeQueueInfo)(ChunkQueue *q);
    void (*IncQueueIndex)(ChunkQueue *q);
    void (*SetOutputFile)(ChunkQueue *q, const unsigned char *data, int length);
    void (*SetQueueSize)(ChunkQueue *q, int unitSize);
    int (*SetOutputPath)(ChunkQueue *q, const char *path);
    void (*SetQueueCurrentIndex)(ChunkQueue *q, int index);
    void (*SetQueueScale)(ChunkQueue *q, int scale);
    int (*SetQueue)(ChunkQueue *q, const unsigned char *data, int length);
    int (*SetQueueInfo)(ChunkQueue *q);
    int (*GetQueueCurrentIndex)(ChunkQueue *q);
    int (*GetBufferCount)(ChunkQueue *q);
    int (*GetQueueSize)(ChunkQueue *q);
    int (*GetRewindFlag)(ChunkQueue *q);
    unsigned char *(*GetQueue)(ChunkQueue *q);
};

extern ChunkQueue gtMp3Queue;

// Zeroes q, fills the operation table and creates the lock. 0 or -1.
int InitQueueInfo(ChunkQueue *q);

#endif
