// Frame decoder behind mp3d.h. Frames are found and measured here, so that
// `consumed` is exact and a truncated frame is never handed on; the backend
// library then decodes each whole frame in stream order.
#include "mp3d.h"

#include "mp3d_backend.h"

#include <cstring>
#include <mutex>
#include <unordered_map>

namespace {

const uint64_t kStateMagic = 0x6d70336473746174ull;

// Lives in the caller's fast memory block.
struct DecoderState {
    uint64_t magic;
    Mp3dBackend *backend;
};

struct FrameHeader {
    int layer;        // 1..3, 0 for the reserved layer field
    int sampleRate;
    int channels;
    int bitRate;      // kbit/s
    int samples;      // per channel
    int bytes;        // whole frame
    bool mpeg1;
    bool crc;
};

// Decoders created per state block: a block that the caller frees and hands
// in again (or re-initialises) must not leak or reuse a stale decoder. Never
// destroyed, so the decoders stay reachable until the process ends.
std::mutex gRegistryLock;
std::unordered_map<void *, Mp3dBackend *> &Registry()
{
    static auto *registry = new std::unordered_map<void *, Mp3dBackend *>;
    return *registry;
}

const int kBitRates[2][3][16] = {
    // MPEG 1: layer I, II, III
    {{0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448, -1},
     {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384, -1},
     {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, -1}},
    // MPEG 2 and 2.5: layer I, II, III
    {{0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256, -1},
     {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, -1},
     {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, -1}},
};
const int kSampleRates[3] = {44100, 48000, 32000};

// Reads the 4-byte header at p. Returns false unless it is a sync word with a
// usable version, bit rate and sample rate. Free-format streams (bit-rate
// index 0) are not decodable frame by frame and count as no header.
bool ParseHeader(const unsigned char *p, FrameHeader *h)
{
    if (p[0] != 0xFF || (p[1] & 0xE0) != 0xE0)
        return false;
    int version = (p[1] >> 3) & 3;   // 0 = 2.5, 1 = reserved, 2 = 2, 3 = 1
    int layerBits = (p[1] >> 1) & 3;
    int rateIndex = p[2] >> 4;
    int srIndex = (p[2] >> 2) & 3;
    int padding = (p[2] >> 1) & 1;
    if (version == 1 || srIndex == 3 || rateIndex == 0 || rateIndex == 15)
        return false;
    h->layer = layerBits == 0 ? 0 : 4 - layerBits;
    h->sampleRate = kSampleRates[srIndex] >> (version == 3 ? 0 : version == 2 ? 1 : 2);
    h->channels = (p[3] >> 6) == 3 ? 1 : 2;
    h->mpeg1 = version == 3;
    h->crc = (p[1] & 1) == 0;
    h->bytes = 0;
    h->samples = 0;
    h->bitRate = 0;
    if (h->layer == 0)
        return true;
    bool mpeg1 = version == 3;
    h->bitRate = kBitRates[mpeg1 ? 0 : 1][h->layer - 1][rateIndex];
    int bps = h->bitRate * 1000;
    if (h->layer == 1) {
        h->samples = 384;
        h->bytes = (12 * bps / h->sampleRate + padding) * 4;
    } else if (h->layer == 2 || mpeg1) {
        h->samples = 1152;
        h->bytes = 144 * bps / h->sampleRate + padding;
    } else {
        h->samples = 576;
        h->bytes = 72 * bps / h->sampleRate + padding;
    }
    return true;
}

bool SameStream(const FrameHeader &a, const FrameHeader &b)
{
    return a.layer == b.layer && a.sampleRate == b.sampleRate;
}

// Finds the first frame at or after `from`. A header found after junk must be
// followed by a matching header (when the window holds it), so that a stray
// 0xFFE pattern inside damaged data does not pass for a frame. Returns the
// offset, or -1 when the window holds no candidate.
int FindFrame(const unsigned char *data, int length, FrameHeader *h)
{
    for (int off = 0; off + 4 <= length; ++off) {
        if (!ParseHeader(data + off, h))
            continue;
        if (off == 0)
            return 0;
        if (h->layer == 0)
            continue;
        int next = off + h->bytes;
        FrameHeader following;
        if (next + 4 > length)
            return off;
        if (ParseHeader(data + next, &following) && SameStream(*h, following))
            return off;
    }
    return -1;
}

DecoderState *StateOf(const DecConfig *config)
{
    if (config->numReqs < 1 || config->memReq[0].base == nullptr)
        return nullptr;
    return static_cast<DecoderState *>(config->memReq[0].base);
}

int Consumed(int bytes)
{
    return bytes > INT16_MAX ? INT16_MAX : bytes;
}

// The Xing/Info and VBRI frames that encoders put first carry no audio:
// some libraries would play them as a frame of silence.
bool IsTagFrame(const unsigned char *frame, const FrameHeader &h)
{
    if (h.layer != 3)
        return false;
    int sideInfo = h.mpeg1 ? (h.channels == 1 ? 17 : 32) : (h.channels == 1 ? 9 : 17);
    int at = 4 + (h.crc ? 2 : 0) + sideInfo;
    if (at + 4 <= h.bytes && (memcmp(frame + at, "Xing", 4) == 0 || memcmp(frame + at, "Info", 4) == 0))
        return true;
    return 36 + 4 <= h.bytes && memcmp(frame + 36, "VBRI", 4) == 0;
}

}  // namespace

extern "C" int mp3d_query_dec_mem(DecConfig *config)
{
    if (config == nullptr)
        return MP3D_BAD_ARGUMENT;
    memset(config->memReq, 0, sizeof(config->memReq));
    config->numReqs = 1;
    config->memReq[0].size = sizeof(DecoderState);
    config->memReq[0].type = MP3D_MEM_FAST;
    return 0;
}

extern "C" int mp3d_decode_init(DecConfig *config, int mode, int flags)
{
    if (config == nullptr || mode != 0 || flags != 0)
        return MP3D_BAD_ARGUMENT;
    DecoderState *state = StateOf(config);
    if (state == nullptr || config->memReq[0].size < static_cast<int32_t>(sizeof(DecoderState)))
        return MP3D_BAD_ARGUMENT;
    Mp3dBackend *backend = Mp3dBackendNew();
    if (backend == nullptr)
        return MP3D_DECODER_FAILED;
    std::lock_guard<std::mutex> lock(gRegistryLock);
    auto old = Registry().find(state);
    if (old != Registry().end())
        Mp3dBackendDelete(old->second);
    Registry()[state] = backend;
    state->backend = backend;
    state->magic = kStateMagic;
    config->consumed = 0;
    return 0;
}

extern "C" int mp3d_decode_frame(DecConfig *config, DecFrameInfo *info, void *pcm)
{
    if (config == nullptr || info == nullptr || pcm == nullptr)
        return MP3D_BAD_ARGUMENT;
    config->consumed = 0;
    DecoderState *state = StateOf(config);
    if (state == nullptr || state->magic != kStateMagic || state->backend == nullptr)
        return MP3D_NOT_INITIALISED;
    memset(info, 0, sizeof(*info));
    int length = config->bitstreamLength;
    if (length <= 0)
        return MP3D_NEED_DATA;
    if (config->bitstream == nullptr)
        return MP3D_BAD_ARGUMENT;

    FrameHeader h;
    int off = FindFrame(config->bitstream, length, &h);
    if (off < 0) {
        // Keep the last bytes: they may be the start of a header.
        config->consumed = static_cast<int16_t>(length > 3 ? length - 3 : 0);
        return MP3D_NEED_DATA;
    }
    info->layer = h.layer;
    info->sampleRate = h.sampleRate;
    info->channels = h.channels;
    info->bitRate = h.bitRate;
    if (h.layer == 0) {
        config->consumed = static_cast<int16_t>(off + 4);
        return MP3D_OK;
    }
    info->frameBytes = h.bytes;
    if (off + h.bytes > length) {
        config->consumed = static_cast<int16_t>(off);
        return MP3D_NEED_DATA;
    }
    config->consumed = static_cast<int16_t>(Consumed(off + h.bytes));
    const unsigned char *frame = config->bitstream + off;
    if (IsTagFrame(frame, h))
        return MP3D_NO_OUTPUT;
    int result = Mp3dBackendDecode(state->backend, frame, h.bytes, static_cast<int16_t *>(pcm), info);
    info->layer = h.layer;
    return result;
}
