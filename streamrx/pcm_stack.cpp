#include "pcm_stack.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "pcm_log.h"
#include "pcm_pages.h"
#include "pcm_playfunc.h"
#include "pcm_string.h"

VarSize gtVarSize;
QueueStack gtQueueStack;
std::atomic<int32_t> gStoreCnt{-1};
pthread_mutex_t gStackMutex = PTHREAD_MUTEX_INITIALIZER;

namespace {

// The slots live in one area whose pages go back to the system once played:
// a unit holds what it buffers, not the stack's full size.
unsigned char *gSlotArea = nullptr;

} // namespace

int InitStack()
{
    gtVarSize.slotSize = GetChunkSize();
    gtVarSize.bufferSize = 0;
    gtQueueStack.writeIndex = 0;
    gtQueueStack.sendCount = 0;
    if (gtVarSize.slotSize <= 0) {
        LOG_ERROR("InitStack() invalid slot size : [%d]\n", gtVarSize.slotSize);
        return -1;
    }

    int bufRate = 0;
    int bufRateMs = 0;
    if (GetXmlInt("/config/client/buf_rate", &bufRate) != 0 || GetXmlInt("/config/client/buf_rate_ms", &bufRateMs) != 0)
        return -1;
    gtVarSize.bufferSize =
        static_cast<int32_t>(static_cast<double>(GetRate()) * 0.1 * GetChannels() / gtVarSize.slotSize);
    gtVarSize.bufRate = bufRate;
    gtVarSize.bufRateMs = bufRateMs;

    int mbScale = 0;
    if (GetXmlInt("/config/client/buf_size", &mbScale) != 0)
        return -1;
    if (mbScale <= 0 || mbScale > 1024) {
        LOG_ERROR("InitStack() buffer scale out of range (1..1024) : [%d]\n", mbScale);
        return -1;
    }
    gtVarSize.mbScale = mbScale;
    gtQueueStack.stackSize = mbScale * 1024;

    gtQueueStack.slots = static_cast<unsigned char **>(calloc(gtQueueStack.stackSize, sizeof(unsigned char *)));
    if (gtQueueStack.slots == nullptr) {
        LOG_ERROR("malloc() stack[] failed : [%02d]\n", errno);
        return -1;
    }
    gSlotArea = MapPages(static_cast<size_t>(gtQueueStack.stackSize) * gtVarSize.slotSize);
    if (gSlotArea == nullptr) {
        LOG_ERROR("malloc() stack[][] failed : [%02d]\n", errno);
        return -1;
    }
    for (int i = 0; i < gtQueueStack.stackSize; ++i)
        gtQueueStack.slots[i] = gSlotArea + static_cast<size_t>(i) * gtVarSize.slotSize;
    gStoreCnt = -1;
    return 0;
}

void SetQueueInStack(const unsigned char *data)
{
    if (gtQueueStack.writeIndex >= gtQueueStack.stackSize)
        gtQueueStack.writeIndex = 0;
    pthread_mutex_lock(&gStackMutex);
    memcpy(gtQueueStack.slots[gtQueueStack.writeIndex], data, gtVarSize.slotSize);
    ++gtQueueStack.writeIndex;
    NoteWritten(gSlotArea, static_cast<size_t>(gtQueueStack.writeIndex) * gtVarSize.slotSize);
    ++gStoreCnt;
    pthread_mutex_unlock(&gStackMutex);
}

unsigned char *GetQueueIndex(int i)
{
    pthread_mutex_lock(&gStackMutex);
    --gStoreCnt;
    // Slot i is about to be played; those before it were played or dropped.
    ReleaseBehind(gSlotArea, static_cast<size_t>(i) * gtVarSize.slotSize);
    pthread_mutex_unlock(&gStackMutex);
    return gtQueueStack.slots[i];
}

int GetStoreCount()
{
    return gStoreCnt.load();
}

int GetStackSize()
{
    return gtQueueStack.stackSize;
}

int GetSlotSize()
{
    return gtVarSize.slotSize;
}

int GetBufferChunk()
{
    int half = gtVarSize.slotSize / 2;
    if (half <= 0)
        return 0;
    double seconds = gtVarSize.bufRate + gtVarSize.bufRateMs / 1000.0 + 1.0;
    return static_cast<int>(static_cast<double>(GetRate()) * GetChannels() * seconds / half);
}

int GetBufferSize()
{
    return gtVarSize.bufferSize;
}

int GetMbScale()
{
    return gtVarSize.mbScale;
}

void FreeStack()
{
    LOG_INFO("FreeStack called..\n");
    // A producer cancelled inside the copy may have left the lock taken.
    pthread_mutex_trylock(&gStackMutex);
    pthread_mutex_unlock(&gStackMutex);
    pthread_mutex_destroy(&gStackMutex);
    UnmapPages(gSlotArea);
    gSlotArea = nullptr;
    free(gtQueueStack.slots);
    gtQueueStack.slots = nullptr;
}
