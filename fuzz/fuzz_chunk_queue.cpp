// Chunk queue under any sequence of puts and gets, checked against a plain
// FIFO. The first byte picks the unit size (and so the number of
// descriptors); then each operation byte is a get (low bit 0) or a put whose
// length comes from the next two bytes. The writer never waits, so a put
// that would lap the reader is only made when the FIFO says it fits; every
// chunk read must be the one the FIFO expects, byte for byte.
#include "pcm_queue.h"
#include "streamrxfuzz.h"

#include <deque>
#include <utility>

namespace {
const int kUnitSizes[] = {1024, 4096, 65536, 262144, 349525, 524288, 1048576};

// Content of chunk number serial, made again when it is read back.
const unsigned char *chunkBytes(unsigned serial, int length)
{
    static unsigned char buf[16 * 65536];
    for (int i = 0; i < length; ++i)
        buf[i] = static_cast<unsigned char>(serial * 131 + i * 7);
    return buf;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const std::string root = fuzz::initStreamrx("queue");
    if (size < 1)
        return 0;
    // One queue per unit size for the whole run (the area is a MiB or two),
    // brought back to its state after start-up for every input.
    static ChunkQueue queues[sizeof kUnitSizes / sizeof kUnitSizes[0]];
    static bool made[sizeof kUnitSizes / sizeof kUnitSizes[0]];
    const size_t which = data[0] % (sizeof kUnitSizes / sizeof kUnitSizes[0]);
    ChunkQueue &q = queues[which];
    if (!made[which]) {
        if (InitQueueInfo(&q) != 0)
            abort();
        q.SetQueueSize(&q, kUnitSizes[which]);
        if (q.SetQueueInfo(&q) != 0)
            abort();
        made[which] = true;
    }
    q.writeOffset = q.writeIndex = q.readIndex = q.count = 0;
    q.rewind = 0;
    memset(q.entries, 0, sizeof(QueueEntry) * q.slotCount);

    std::deque<std::pair<unsigned, int>> fifo;  // serial and length of each unread chunk
    long unreadBytes = 0;
    int unreadDescriptors = 0;  // a put may take two (split at the end of the area)
    unsigned serial = 0;
    for (size_t pos = 1; pos < size;) {
        const uint8_t op = data[pos++];
        if ((op & 1) == 0) {
            if (fifo.empty() || q.GetBufferCount(&q) <= 0)
                continue;
            const int length = q.GetQueueSize(&q);
            const int wantLength = fifo.front().second;
            if (length != wantLength)
                abort();
            const unsigned char *got = q.GetQueue(&q);
            if (got == nullptr || memcmp(got, chunkBytes(fifo.front().first, wantLength), wantLength) != 0)
                abort();
            q.IncQueueIndex(&q);
            unreadBytes -= wantLength;
            unreadDescriptors -= 2;
            fifo.pop_front();
            continue;
        }
        if (pos + 2 > size)
            break;
        int length = data[pos] | (data[pos + 1] << 8);
        pos += 2;
        if (op & 2)
            length *= 16;  // up to about 1 MiB, beyond small areas
        const bool fits = unreadBytes + length <= q.areaSize && unreadDescriptors + 2 <= q.slotCount;
        if (!fits) {
            if (length <= 0 || length > q.areaSize) {
                if (q.SetQueue(&q, chunkBytes(serial, 0), length) == 0)
                    abort();  // an entry that cannot be stored is refused
            }
            continue;
        }
        const int rc = q.SetQueue(&q, chunkBytes(serial, length), length);
        if (length == 0) {
            if (rc == 0)
                abort();
            continue;
        }
        if (rc != 0)
            abort();
        unreadBytes += length;
        unreadDescriptors += 2;
        fifo.emplace_back(serial++, length);
    }
    return 0;
}
