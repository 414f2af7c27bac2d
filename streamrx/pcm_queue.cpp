/*
 * Keeps chunks in a byte ring, with a second ring of descriptors that say where each one lies. A
 * chunk that runs past the end of the area is stored in two pieces under neighbouring descriptors,
 * and the reader gets it back joined. Set-up runs InitQueueInfo, then the size and scale setters,
 * then SetQueueInfo, which allocates from them. A reader waits in BufferingQueue, asks
 * GetQueueSize and GetQueue about the same entry, and only then moves on with IncQueueIndex.
 * SetQueue and GetQueue run under the lock, and count tells the reader how many chunks are
 * waiting.
 */
#include "pcm_queue.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <unistd.h>

#include "pcm_log.h"
#include "pcm_pages.h"

ChunkQueue gtMp3Queue;

namespace {

const int kMebibyte = 1048576;

int NextIndex(const ChunkQueue *q, int index)
{
    return index + 1 >= q->slotCount ? 0 : index + 1;
}

void PutEntry(ChunkQueue *q, const unsigned char *data, int length, uint8_t split)
{
    q->entries[q->writeIndex] = QueueEntry{length, q->writeOffset, split};
    memcpy(q->area + q->writeOffset, data, length);
}

// Signalled by SetQueue, so that a waiting reader wakes once per entry
// instead of polling every 10 ms; the time-out only bounds a lost wake-up.
pthread_cond_t gQueueFilled = PTHREAD_COND_INITIALIZER;

void UnlockQueue(void *lock)
{
    pthread_mutex_unlock(static_cast<pthread_mutex_t *>(lock));
}

// Returns once more than n chunks are queued, so n = 0 waits for one. The first test takes no
// lock; the loop tests again under it, so a chunk added in between is not missed.
void BufferingQueue(ChunkQueue *q, int n)
{
    if (__atomic_load_n(&q->count, __ATOMIC_ACQUIRE) > n)
        return;
    pthread_mutex_lock(q->lock);
    // The wait is a cancellation point: a cancelled reader must not keep the lock.
    pthread_cleanup_push(UnlockQueue, q->lock);
    while (__atomic_load_n(&q->count, __ATOMIC_ACQUIRE) <= n) {
        struct timespec until;
        clock_gettime(CLOCK_REALTIME, &until);
        until.tv_nsec += 100000000;
        // The wait takes an absolute time whose nanoseconds must stay below one second: 950000000
        // plus 100 ms gives 1050000000, which becomes 50000000 in the next second.
        if (until.tv_nsec >= 1000000000) {
            until.tv_nsec -= 1000000000;
            ++until.tv_sec;
        }
        pthread_cond_timedwait(&gQueueFilled, q->lock, &until);
    }
    pthread_cleanup_pop(1);
}

void FreeQueueInfo(ChunkQueue *q)
{
    UnmapPages(q->area);
    free(q->entries);
    free(q->joined);
    q->area = nullptr;
    q->entries = nullptr;
    q->joined = nullptr;
    if (q->dump != nullptr) {
        fclose(q->dump);
        q->dump = nullptr;
    }
    if (q->lock != nullptr) {
        pthread_mutex_destroy(q->lock);
        free(q->lock);
        q->lock = nullptr;
    }
}

// Reads the current descriptor to learn whether to step over one or two, so it comes after
// GetQueue, which lowers count but leaves readIndex alone.
void IncQueueIndex(ChunkQueue *q)
{
    int step = q->entries[q->readIndex].split ? 2 : 1;
    for (int i = 0; i < step; ++i)
        q->readIndex = NextIndex(q, q->readIndex);
}

void SetOutputFile(ChunkQueue *q, const unsigned char *data, int length)
{
    if (q->dump == nullptr)
        return;
    LOG_INFO("write : %d\n", length);
    fwrite(data, 1, length, q->dump);
}

void SetQueueSize(ChunkQueue *q, int unitSize)
{
    q->unitSize = unitSize;
}

int SetOutputPath(ChunkQueue *q, const char *path)
{
    q->dump = fopen(path, "wb");
    if (q->dump == nullptr) {
        LOG_ERROR("Open file [%s] failed : [%02d] %s\n", path, errno, strerror(errno));
        return -1;
    }
    return 0;
}

void SetQueueCurrentIndex(ChunkQueue *q, int index)
{
    q->readIndex = index;
}

void SetQueueScale(ChunkQueue *q, int scale)
{
    q->scale = scale;
}

// Never waits for the reader: a writer that laps it overwrites the oldest data.
int SetQueue(ChunkQueue *q, const unsigned char *data, int length)
{
    if (length <= 0 || length > q->areaSize) {
        LOG_ERROR("SetQueue() chunk of [%d] bytes does not fit the queue of [%d] bytes, dropped\n", length,
                  q->areaSize);
        return -1;
    }
    pthread_mutex_lock(q->lock);
    // With 1000 bytes to store at offset 1048000 of 1048576, 576 go to the end and 424 to the
    // start, and the next chunk begins at 424. When the offset equals areaSize the first piece is
    // empty, and the joined chunk is still whole.
    if (q->writeOffset + length > q->areaSize) {
        int first = q->areaSize - q->writeOffset;
        PutEntry(q, data, first, 1);
        q->writeOffset = 0;
        q->writeIndex = NextIndex(q, q->writeIndex);
        q->rewind ^= 1;
        PutEntry(q, data + first, length - first, 0);
        q->writeOffset = length - first;
    } else {
        PutEntry(q, data, length, 0);
        q->writeOffset += length;
    }
    q->writeIndex = NextIndex(q, q->writeIndex);
    NoteWritten(q->area, static_cast<size_t>(q->writeOffset));
    // Counted last, once bytes and descriptors are in place; a split chunk counts once.
    __atomic_add_fetch(&q->count, 1, __ATOMIC_RELEASE);
    pthread_cond_broadcast(&gQueueFilled);
    pthread_mutex_unlock(q->lock);
    return 0;
}

int SetQueueInfo(ChunkQueue *q)
{
    if (q->unitSize <= 0)
        q->unitSize = 1024;
    if (q->scale <= 0)
        q->scale = 1;
    // A unit of 1500 bytes at scale 2 gives 699 * 2 = 1398 descriptors and 2097000 bytes. At least
    // two are kept because a split chunk takes two.
    q->slotCount = (kMebibyte / q->unitSize) * q->scale;
    if (q->slotCount < 2)
        q->slotCount = 2;
    q->areaSize = q->unitSize * q->slotCount;
    // Pages that cost nothing until written and go back once read.
    q->area = MapPages(static_cast<size_t>(q->areaSize));
    if (q->area == nullptr) {
        LOG_ERROR("Create queue failed : [%02d] %s\n", errno, strerror(errno));
        return -1;
    }
    q->entries = static_cast<QueueEntry *>(calloc(q->slotCount, sizeof(QueueEntry)));
    if (q->entries == nullptr) {
        LOG_ERROR("Create queue info failed : [%02d] %s\n", errno, strerror(errno));
        return -1;
    }
    return 0;
}

int GetQueueCurrentIndex(ChunkQueue *q)
{
    return q->readIndex;
}

int GetBufferCount(ChunkQueue *q)
{
    return __atomic_load_n(&q->count, __ATOMIC_ACQUIRE);
}

int GetQueueSize(ChunkQueue *q)
{
    const QueueEntry &entry = q->entries[q->readIndex];
    if (!entry.split)
        return entry.length;
    return entry.length + q->entries[NextIndex(q, q->readIndex)].length;
}

int GetRewindFlag(ChunkQueue *q)
{
    return q->rewind;
}

// The result points into the area, where a later write can overwrite it, or for a split entry to a
// copy that lives until the next GetQueue or FreeQueueInfo. The caller makes sure a chunk is
// waiting, as count is not tested here. A failed malloc gives null, yet the chunk still counts as
// taken.
unsigned char *GetQueue(ChunkQueue *q)
{
    free(q->joined);
    q->joined = nullptr;
    pthread_mutex_lock(q->lock);
    const QueueEntry &entry = q->entries[q->readIndex];
    // What this entry and the writer leave free of unread data goes back.
    ReleaseBehind(q->area, static_cast<size_t>(entry.offset));
    unsigned char *out = q->area + entry.offset;
    if (entry.split) {
        const QueueEntry &rest = q->entries[NextIndex(q, q->readIndex)];
        q->joined = static_cast<unsigned char *>(malloc(entry.length + rest.length));
        if (q->joined == nullptr) {
            LOG_ERROR("GetQueue() malloc failed : [%02d] %s\n", errno, strerror(errno));
        } else {
            memcpy(q->joined, q->area + entry.offset, entry.length);
            memcpy(q->joined + entry.length, q->area + rest.offset, rest.length);
        }
        out = q->joined;
    }
    __atomic_sub_fetch(&q->count, 1, __ATOMIC_RELEASE);
    pthread_mutex_unlock(q->lock);
    return out;
}

} // namespace

int InitQueueInfo(ChunkQueue *q)
{
    // Clearing drops any pointers q held, so a queue already in use goes through FreeQueueInfo
    // first.
    memset(q, 0, sizeof(*q));
    q->BufferingQueue = BufferingQueue;
    q->FreeQueueInfo = FreeQueueInfo;
    q->IncQueueIndex = IncQueueIndex;
    q->SetOutputFile = SetOutputFile;
    q->SetQueueSize = SetQueueSize;
    q->SetOutputPath = SetOutputPath;
    q->SetQueueCurrentIndex = SetQueueCurrentIndex;
    q->SetQueueScale = SetQueueScale;
    q->SetQueue = SetQueue;
    q->SetQueueInfo = SetQueueInfo;
    q->GetQueueCurrentIndex = GetQueueCurrentIndex;
    q->GetBufferCount = GetBufferCount;
    q->GetQueueSize = GetQueueSize;
    q->GetRewindFlag = GetRewindFlag;
    q->GetQueue = GetQueue;
    q->lock = static_cast<pthread_mutex_t *>(malloc(sizeof(pthread_mutex_t)));
    if (q->lock == nullptr) {
        LOG_ERROR("Create queue lock failed : [%02d] %s\n", errno, strerror(errno));
        return -1;
    }
    pthread_mutex_init(q->lock, nullptr);
    return 0;
}
