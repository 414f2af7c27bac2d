#include "pcm_stack.h"

#include <cerrno>
#include <climits>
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

const long long kMebibyte = 1048576;
const int kSlotsPerScale = 1024;

// Slots that hold `seconds` of audio, counted as the depth is: slots of
// slotSize / 2 samples (integer division), truncated; INT_MAX at most.
int SlotsFor(int rate, int channels, int slotSize, double seconds)
{
    int half = slotSize / 2;
    if (half <= 0)
        return 0;
    double slots = static_cast<double>(rate) * channels * seconds / half;
    return slots >= INT_MAX ? INT_MAX : static_cast<int>(slots);
}

double DepthSeconds()
{
    return gtVarSize.bufRate + gtVarSize.bufRateMs / 1000.0 + 1.0;
}

// The bound on the stack's memory in MiB: a missing key is the default;
// a value that is not a positive number is logged and the default too.
int ReadMaxMb()
{
    const char *key = "/config/client/buf_max_mb";
    XmlResult result;
    memset(&result, 0, sizeof(result));
    if (XmlDocRead(gConfigFile, key, &result) != 0)
        return STACK_DEFAULT_MAX_MB;
    char *end = nullptr;
    errno = 0;
    long value = strtol(result.value, &end, 10);
    while (end != nullptr && *end == ' ')
        ++end;
    if (errno != 0 || end == result.value || *end != '\0' || value <= 0 || value > INT_MAX) {
        LOG_ERROR("InitStack() memory bound [%s] is not a number of MiB, [%d] used : parameter[%s]\n", result.value,
                  STACK_DEFAULT_MAX_MB, key);
        return STACK_DEFAULT_MAX_MB;
    }
    return static_cast<int>(value);
}

} // namespace

int LoadStackSettings()
{
    int bufRate = 0;
    int bufRateMs = 0;
    int mbScale = 0;
    if (GetXmlInt("/config/client/buf_rate", &bufRate) != 0 ||
        GetXmlInt("/config/client/buf_rate_ms", &bufRateMs) != 0 || GetXmlInt("/config/client/buf_size", &mbScale) != 0)
        return -1;
    if (mbScale <= 0 || mbScale > 1024) {
        LOG_ERROR("InitStack() buffer scale out of range (1..1024) : [%d]\n", mbScale);
        return -1;
    }
    gtVarSize.bufRate = bufRate;
    gtVarSize.bufRateMs = bufRateMs;
    gtVarSize.mbScale = mbScale;
    gtVarSize.maxMb = ReadMaxMb();
    return 0;
}

// The playback loop keeps the depth and drops what is more; the producer
// never waits. A server catching up after a pause sends a burst before the
// loop trims again, so the stack holds one second more than the depth
// (counted as the depth is) and the slot being played; otherwise the
// producer would overwrite slots not yet played, down to the one playing.
int CheckStackFits(const PlayInfo &info)
{
    if (gtVarSize.mbScale <= 0 && LoadStackSettings() != 0)
        return -1;
    const int slots = gtVarSize.mbScale * kSlotsPerScale;
    const double seconds = DepthSeconds();
    const long long depth = SlotsFor(info.rate, info.channels, info.chunkSize, seconds);
    const long long burst = SlotsFor(info.rate, info.channels, info.chunkSize, seconds + 1.0) - depth;
    if (depth + burst >= slots) {
        LOG_ERROR("Client - play information needs [%lld] slots of buffering and [%lld] for a burst, the stack holds "
                  "[%d] : parameter[%s] = [%d]\n",
                  depth, burst, slots, "/config/client/buf_size", gtVarSize.mbScale);
        return -1;
    }
    const long long bytes = static_cast<long long>(slots) * info.chunkSize;
    if (bytes > gtVarSize.maxMb * kMebibyte) {
        LOG_ERROR("Client - play information needs a stack of [%lld] MiB, more than the [%d] MiB allowed : "
                  "parameter[%s]\n",
                  (bytes + kMebibyte - 1) / kMebibyte, gtVarSize.maxMb, "/config/client/buf_max_mb");
        return -1;
    }
    return 0;
}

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
    if (LoadStackSettings() != 0)
        return -1;
    const PlayInfo info = CurrentPlayInfo();
    gtVarSize.bufferSize =
        static_cast<int32_t>(static_cast<double>(info.rate) * 0.1 * info.channels / gtVarSize.slotSize);
    if (CheckStackFits(info) != 0)
        return -1;
    gtQueueStack.stackSize = gtVarSize.mbScale * kSlotsPerScale;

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
    return SlotsFor(GetRate(), GetChannels(), gtVarSize.slotSize, DepthSeconds());
}

int GetBufferMs()
{
    return gtVarSize.bufRate * 1000 + gtVarSize.bufRateMs + 1000;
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
