// MP3 decode thread: gathers queued chunks into an 8192-byte window, lets the
// frame decoder work through it in place and hands every decoded frame to the
// play-out stack.
#include "pcm_mp3dec.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "pcm_log.h"
#include "pcm_main.h"
#include "pcm_playfunc.h"
#include "pcm_stack.h"
#include "pcm_sync.h"

DecConfig *gtDecConfig = nullptr;
unsigned char *gPcmFrame = nullptr;
int gMemInfoNumReqs = 0;

namespace {

const int kWindowSize = 8192;
const int kLowWater = 2889;

// The thread's input window. The entry at the queue's read position may be
// partly in the window (remainder bytes) without being consumed; its bytes
// are kept so that every entry is fetched from the queue exactly once.
struct Window {
    unsigned char data[kWindowSize];
    int fill = 0;
    int remainder = 0;
    int consumedTotal = 0;
    const unsigned char *pending = nullptr;  // fetched, not yet consumed
    int pendingSize = 0;
};

// Decoded PCM is gathered into the part of a slot that the playback loop
// plays (slot size / divisor, whole sample frames), so every decoded sample
// is played exactly once whatever slot size the server announced.
unsigned char *gMp3Slot = nullptr;
int gSlotPlayBytes = 0;
int gSlotUsed = 0;

Window gWindow;  // the decode thread's only
std::atomic<bool> gDecodeFreed{false};
bool gLowWaterLogged = false;
bool gFormatLogged = false;

ChunkQueue *Queue()
{
    return GetMp3QueuePtr();
}

void *SetUpFailed()
{
    gtVarFlag.decodeStopped = 1;
    CloseProcess();
    return nullptr;
}

// Fetches the entry at the read position once; later calls reuse it until
// it is consumed, so the queue's count follows the entries really taken.
const unsigned char *FetchEntry(Window *w)
{
    if (w->pending == nullptr) {
        w->pendingSize = Queue()->GetQueueSize(Queue());
        w->pending = Queue()->GetQueue(Queue());
    }
    return w->pending;
}

void ConsumeEntry(Window *w)
{
    Queue()->IncQueueIndex(Queue());
    w->pending = nullptr;
    w->pendingSize = 0;
    w->remainder = 0;
}

int EntrySize(Window *w)
{
    return w->pending != nullptr ? w->pendingSize : Queue()->GetQueueSize(Queue());
}

void WaitForEntries(Window *w)
{
    if (w->pending == nullptr)
        Queue()->BufferingQueue(Queue(), 1);
}

// Step 1 of the window loop: whole entries, then the head of the next one.
void FillWindow(Window *w)
{
    w->fill = 0;
    w->remainder = 0;
    w->consumedTotal = 0;
    while (!GetFlagTerm()) {
        WaitForEntries(w);
        int n = EntrySize(w);
        if (n > kWindowSize && w->fill == 0) {
            // Such an entry could never be decoded whole: drop it instead of
            // rebuilding the same window for ever.
            LOG_ERROR("Client - ProcMp3Decode() MP3 chunk of [%d] bytes exceeds the decode window [%d], dropped..\n",
                      n, kWindowSize);
            FetchEntry(w);
            ConsumeEntry(w);
            continue;
        }
        if (n <= 0 || w->fill + n > kWindowSize)
            break;
        const unsigned char *p = FetchEntry(w);
        if (p != nullptr)
            memcpy(w->data + w->fill, p, n);
        else
            n = 0;
        w->fill += n;
        ConsumeEntry(w);
    }
    if (w->fill < kWindowSize && !GetFlagTerm()) {
        const unsigned char *p = FetchEntry(w);
        if (p == nullptr)
            return;
        w->remainder = kWindowSize - w->fill;
        memcpy(w->data + w->fill, p, w->remainder);
        w->fill = kWindowSize;
    }
}

// Moves the undecoded bytes to the window start and tops the window up with
// the rest of a pending entry and whole entries that fit.
void CompactAndRefill(Window *w)
{
    int len = gtDecConfig->bitstreamLength;
    memmove(w->data, gtDecConfig->bitstream, len);
    if (w->remainder != 0) {
        int rest = w->pendingSize - w->remainder;
        memcpy(w->data + len, w->pending + w->remainder, rest);
        len += rest;
        ConsumeEntry(w);
    }
    while (Queue()->GetBufferCount(Queue()) > 1) {
        int n = Queue()->GetQueueSize(Queue());
        if (n <= 0 || len + n > kWindowSize)
            break;
        const unsigned char *p = FetchEntry(w);
        if (p != nullptr) {
            memcpy(w->data + len, p, n);
            len += n;
        }
        ConsumeEntry(w);
    }
    gtDecConfig->bitstream = w->data;
    gtDecConfig->bitstreamLength = static_cast<int16_t>(len);
    w->consumedTotal = 0;
}

// Step 3.5: the window keeps more than the low-water mark.
void AdvanceWindow(Window *w, int left)
{
    int consumed = gtDecConfig->consumed;
    gtDecConfig->bitstream += consumed;
    gtDecConfig->bitstreamLength = static_cast<int16_t>(left);
    w->consumedTotal += consumed;
    WaitForEntries(w);
    int m = w->remainder != 0 ? w->remainder : EntrySize(w);
    // The bytes that compaction appends must fit as well, not only m. An
    // entry that exactly fills the space consumed is taken too: with one
    // frame per chunk a strict test refills only every other frame, so the
    // window drains to the low-water mark and decoding turns bursty.
    int appended = w->remainder != 0 ? w->pendingSize - w->remainder : 0;
    if (m <= w->consumedTotal && left + m < kWindowSize && left + appended <= kWindowSize)
        CompactAndRefill(w);
}

// Step 3.6: below the low-water mark the rest is decoded from the window start.
void ShiftWindow(Window *w, int left)
{
    if (!gLowWaterLogged) {
        LOG_ERROR("Client - Incorrect routine... can not play..\n");
        gLowWaterLogged = true;
    }
    memmove(w->data, gtDecConfig->bitstream + gtDecConfig->consumed, left);
    gtDecConfig->bitstream = w->data;
    gtDecConfig->bitstreamLength = static_cast<int16_t>(left);
}

void CheckFormat(const DecFrameInfo &info)
{
    if (gFormatLogged || (info.sampleRate == GetRate() && info.channels == GetChannels()))
        return;
    gFormatLogged = true;
    LOG_ERROR("Client - ProcMp3Decode() decoded [%d Hz/%d ch] differs from play information [%d Hz/%d ch]\n",
              info.sampleRate, info.channels, GetRate(), GetChannels());
}

// Appends one decoded frame to the slot being gathered; full slots go to the
// play-out stack.
void StoreFrame(const DecFrameInfo &info)
{
    CheckFormat(info);
    int bytes = info.samples * info.channels * 2;
    if (bytes <= 0 || bytes > MP3D_MAX_FRAME_BYTES)
        return;
    int off = 0;
    while (off < bytes) {
        int n = std::min(bytes - off, gSlotPlayBytes - gSlotUsed);
        memcpy(gMp3Slot + gSlotUsed, gPcmFrame + off, n);
        gSlotUsed += n;
        off += n;
        if (gSlotUsed == gSlotPlayBytes) {
            SetQueueInStack(gMp3Slot);
            gSlotUsed = 0;
        }
    }
}

bool IsFatal(int result)
{
    return static_cast<unsigned>(result) >= MP3D_FATAL;
}

// Samples of one frame by its header's layer and rate, so that a frame that
// gives no sound still keeps the later ones in place.
int FrameSamples(const DecFrameInfo &info)
{
    if (info.layer == 1)
        return 384;
    return info.layer == 3 && info.sampleRate < 32000 ? 576 : 1152;
}

int64_t gStampedNext = -1;  // position the next stamped frame should have

// A stamped chunk holds whole frames: it is decoded by itself and every
// frame lands at its own position, so a lost chunk is a hole of its length.
void DecodeStamped(const unsigned char *entry, int length, int64_t pos)
{
    bool afterLoss = gStampedNext >= 0 && pos > gStampedNext;
    gtDecConfig->bitstream = const_cast<unsigned char *>(entry);
    gtDecConfig->bitstreamLength = static_cast<int16_t>(length);
    gtDecConfig->consumed = 0;
    while (gtDecConfig->bitstreamLength > 0 && !GetFlagTerm()) {
        DecFrameInfo info;
        memset(&info, 0, sizeof(info));
        int r = mp3d_decode_frame(gtDecConfig, &info, gPcmFrame);
        if (IsFatal(r)) {
            LOG_ERROR("Client - ProcMp3Decode() mp3d_decode_frame failed : [%d], decoder reset..\n", r);
            mp3d_decode_init(gtDecConfig, 0, 0);
            break;
        }
        if (r == MP3D_NEED_DATA || gtDecConfig->consumed <= 0)
            break;
        if (r == MP3D_OK && info.samples > 0 && info.layer >= 1 && info.layer <= 3) {
            CheckFormat(info);
            // The bit reservoir of the frame after a loss is gone: it may
            // sound wrong once, which is counted, not mended.
            if (afterLoss)
                SyncNoteAfterLoss();
            afterLoss = false;
            SyncPutDecoded(pos, gPcmFrame, info.samples);
        }
        if (info.layer >= 1 && info.layer <= 3)
            pos += FrameSamples(info);
        gtDecConfig->bitstream += gtDecConfig->consumed;
        gtDecConfig->bitstreamLength = static_cast<int16_t>(gtDecConfig->bitstreamLength - gtDecConfig->consumed);
        gtDecConfig->consumed = 0;
    }
    gStampedNext = pos;
}

// Takes the next queue entry when it is a stamped one; false leaves it for
// the window.
bool TakeStampedEntry(Window *w)
{
    // A stamped entry is decoded by itself: it need not wait for the next
    // one, which a long packet brings only tens of ms later.
    if (w->pending == nullptr)
        Queue()->BufferingQueue(Queue(), SyncActive() ? 0 : 1);
    if (GetFlagTerm())
        return false;
    const unsigned char *p = FetchEntry(w);
    int64_t pos = 0;
    if (p == nullptr || !SyncMp3Entry(p, w->pendingSize, &pos))
        return false;
    DecodeStamped(p + SYNC_MP3_PREFIX, w->pendingSize - SYNC_MP3_PREFIX, pos);
    ConsumeEntry(w);
    return true;
}

// Frame loop over one window; returns the last decoder result.
int DecodeWindow(Window *w, int last)
{
    gtDecConfig->bitstream = w->data;
    gtDecConfig->bitstreamLength = static_cast<int16_t>(w->fill);
    gtDecConfig->consumed = 0;
    while (!IsFatal(last) && !GetFlagTerm()) {
        DecFrameInfo info;
        memset(&info, 0, sizeof(info));
        last = mp3d_decode_frame(gtDecConfig, &info, gPcmFrame);
        if (last == MP3D_OK) {
            if (info.layer < 1 || info.layer > 3) {
                LOG_ERROR("Invalid Layer identified \n");
                break;
            }
            StoreFrame(info);
        } else if (last == MP3D_NEED_DATA) {
            break;
        }
        // A call that used nothing would be repeated on the same bytes for ever.
        if (gtDecConfig->consumed <= 0)
            break;
        int left = gtDecConfig->bitstreamLength - gtDecConfig->consumed;
        if (left < 0)
            break;
        if (left > kLowWater)
            AdvanceWindow(w, left);
        else
            ShiftWindow(w, left);
        gtDecConfig->consumed = 0;
    }
    return last;
}

void *DecodeAllocAligned(size_t size)
{
    void *p = nullptr;
    if (posix_memalign(&p, 16, size) != 0) {
        errno = ENOMEM;
        return nullptr;
    }
    return p;
}

// Asks the decoder for its memory and prepares it; logs the failing step.
int SetUpDecoder()
{
    gDecodeFreed = false;
    gtDecConfig = static_cast<DecConfig *>(DecodeAllocFast(sizeof(DecConfig)));
    if (gtDecConfig == nullptr) {
        LOG_ERROR("Client - ProcMp3Decode() gtDecConfig failed : [%02d] %s\n", errno, strerror(errno));
        return -1;
    }
    memset(gtDecConfig, 0, sizeof(DecConfig));
    int r = mp3d_query_dec_mem(gtDecConfig);
    if (r != 0 || gtDecConfig->numReqs < 0 || gtDecConfig->numReqs > MP3D_MAX_MEM_REQS) {
        LOG_ERROR("Client - ProcMp3Decode() mp3d_query_dec_mem failed : [%02d] %s\n", r,
                  "decoder refused the memory query");
        return -1;
    }
    LOG_INFO("Client - Decode MP3 info : num req [%d]\n", gtDecConfig->numReqs);
    for (int i = 0; i < gtDecConfig->numReqs; ++i) {
        DecMemReq &req = gtDecConfig->memReq[i];
        if (req.type == MP3D_MEM_FAST) {
            req.base = DecodeAllocFast(req.size);
            if (req.base == nullptr) {
                LOG_ERROR("Client - ProcMp3Decode() DecodeAllocFast() app_base_ptr info failed..\n");
                return -1;
            }
            memset(req.base, 0xFE, req.size);
        } else {
            req.base = DecodeAllocSlow(req.size);
            if (req.base == nullptr) {
                LOG_ERROR("Client - ProcMp3Decode() DecodeAllocSlow() app_base_ptr info failed..\n");
                return -1;
            }
        }
        gMemInfoNumReqs = i + 1;
    }
    // Room for the largest frame whatever the stream announced, so a frame
    // of another format can never run past the buffer.
    gPcmFrame = static_cast<unsigned char *>(DecodeAllocFast(MP3D_MAX_FRAME_BYTES));
    if (gPcmFrame == nullptr) {
        LOG_ERROR("Client - ProcMp3Decode() gPcmFrame failed : [%02d] %s\n", errno, strerror(errno));
        return -1;
    }
    LOG_INFO("Client - Decode MP3 info : pcm frame size [%d]\n", GetEncodeSampleRate() <= 24000 ? 576 : 1152);
    r = mp3d_decode_init(gtDecConfig, 0, 0);
    if (r != 0) {
        LOG_ERROR("Client - ProcMp3Decode() mp3d_decode_init failed : [%02d]\n", r);
        return -1;
    }
    return 0;
}

// The played part of a slot: slot size / divisor, in whole sample frames.
int SetUpSlot()
{
    int frameBytes = GetChannels() * 2;
    int divisor = MP3_PLAY_DIVISOR;
    int slotSize = GetSlotSize();
    gSlotPlayBytes = frameBytes > 0 ? slotSize / frameBytes / divisor * frameBytes : 0;
    if (gSlotPlayBytes <= 0) {
        LOG_ERROR("Client - ProcMp3Decode() slot of [%d] bytes cannot hold [%d] channels\n", slotSize,
                  GetChannels());
        return -1;
    }
    gMp3Slot = static_cast<unsigned char *>(calloc(1, slotSize));
    if (gMp3Slot == nullptr) {
        LOG_ERROR("Client - ProcMp3Decode() slot buffer failed : [%02d] %s\n", errno, strerror(errno));
        return -1;
    }
    gSlotUsed = 0;
    return 0;
}

}  // namespace

void *DecodeAllocFast(size_t size)
{
    // The first 4-byte aligned address of size + 4 bytes is their start: the
    // block is allocated aligned so that it can be freed as it is.
    return DecodeAllocAligned(size + 4);
}

void *DecodeAllocSlow(size_t size)
{
    return DecodeAllocAligned(size);
}

namespace {

void MarkDecodeDone(void *)
{
    gDecodeThreadDone = 1;
}

void *DecodeThread()
{
    if (SetUpDecoder() < 0 || SetUpSlot() < 0)
        return SetUpFailed();

    // Kept from one window to the next, as the decoder reported it.
    int last = 0;
    Window *w = &gWindow;
    while (!GetFlagTerm()) {
        if (TakeStampedEntry(w))
            continue;
        FillWindow(w);
        if (GetFlagTerm())
            break;
        last = DecodeWindow(w, last);
        if (IsFatal(last)) {
            // A decoder that gave up would otherwise drop every later window.
            LOG_ERROR("Client - ProcMp3Decode() mp3d_decode_frame failed : [%d], decoder reset..\n", last);
            last = mp3d_decode_init(gtDecConfig, 0, 0);
            if (last != 0) {
                LOG_ERROR("Client - ProcMp3Decode() mp3d_decode_init failed : [%02d]\n", last);
                return SetUpFailed();
            }
        }
        w->fill = 0;
        w->remainder = 0;
    }
    return nullptr;
}

}  // namespace

void *ProcMp3Decode(void *)
{
    pthread_setcancelstate(PTHREAD_CANCEL_ENABLE, nullptr);
    void *result = nullptr;
    pthread_cleanup_push(MarkDecodeDone, nullptr);
    result = DecodeThread();
    pthread_cleanup_pop(1);
    return result;
}

void FreeMp3Decode()
{
    if (gDecodeFreed.exchange(true))
        return;
    LOG_INFO("Free MP3 decode parameter..\n");
    if (gPcmFrame != nullptr) {
        LOG_INFO("  - pcm frame free..\n");
        free(gPcmFrame);
        gPcmFrame = nullptr;
    }
    if (gtDecConfig != nullptr) {
        for (int i = 0; i < gMemInfoNumReqs; ++i) {
            LOG_INFO("  - [%d] pcm num req ptr free..\n", i);
            free(gtDecConfig->memReq[i].base);
            gtDecConfig->memReq[i].base = nullptr;
        }
        LOG_INFO("  - decode config free..\n");
        free(gtDecConfig);
        gtDecConfig = nullptr;
    }
    free(gMp3Slot);
    gMp3Slot = nullptr;
}

ChunkQueue *GetMp3QueuePtr()
{
    return &gtMp3Queue;
}
