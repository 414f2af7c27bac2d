// Pairs the header and body datagrams of a stamped multicast stream by the
// body's CRC and length, whatever order they came in.
#include <cstdlib>
#include <cstring>

#include "pcm_crc.h"
#include "pcm_playfunc.h"
#include "pcm_sync.h"

namespace {

// The entries from 0 to doneCount - 1 are valid in whatever order: the list fills from the front,
// and once PAIR_DONE pairs are in it, each new pair overwrites the oldest. A header repeated later
// than that is no longer known here.
bool WasPaired(const DatagramPairer *p, uint32_t session, uint32_t seq)
{
    for (int i = 0; i < p->doneCount; ++i)
        if (p->done[i].session == session && p->done[i].seq == seq)
            return true;
    return false;
}

bool BodyWasPaired(const DatagramPairer *p, uint16_t crc, int length)
{
    for (int i = 0; i < p->doneCount; ++i)
        if (p->done[i].crc == crc && p->done[i].length == length)
            return true;
    return false;
}

// Hands out the chunk of header h and body b, and remembers it was paired.
int Give(DatagramPairer *p, PairHalf *h, PairHalf *b, PairedChunk *out)
{
    // The pairer keeps ownership of the body it hands out, and the previous one goes here, so a
    // caller must be done with a chunk's body before offering the next datagram.
    free(p->out.body);
    p->out = *h;
    p->out.body = b->body;
    p->out.length = b->length;
    // The buffer now belongs to p->out; a pointer left here would be freed a second time by Slot
    // or PairerFree.
    b->body = nullptr;
    h->used = false;
    b->used = false;
    p->done[p->doneNext] = {p->out.session, p->out.seq, p->out.crc, p->out.length};
    p->doneNext = (p->doneNext + 1) % PAIR_DONE;
    if (p->doneCount < PAIR_DONE)
        ++p->doneCount;
    *out = {p->out.header, p->out.recvNs, p->out.body, p->out.length};
    return PAIR_CHUNK;
}

// A free slot, or the oldest one (its half is given up: lost on the way).
PairHalf *Slot(PairHalf *slots)
{
    PairHalf *oldest = &slots[0];
    for (int i = 0; i < PAIR_SLOTS; ++i) {
        if (!slots[i].used)
            return &slots[i];
        if (slots[i].age < oldest->age)
            oldest = &slots[i];
    }
    // Age is the clock at storing, so the lowest is the oldest. Held headers have a null body,
    // which free ignores, so one function serves both arrays and callers may overwrite the whole
    // slot.
    free(oldest->body);
    oldest->body = nullptr;
    return oldest;
}

int OfferHeader(DatagramPairer *p, const unsigned char *data, const ChunkStamp &st, int64_t recvNs, int pcmLength,
                bool mp3, PairedChunk *out)
{
    ChunkHeader header;
    ReadChunkHeader(data, &header);
    for (const PairHalf &h : p->headers)
        if (h.used && h.session == st.sessionId && h.seq == st.seq)
            return PAIR_DUPLICATE;
    // Both duplicate checks come before Slot, or a repeated header could push out a half that
    // still waits.
    if (WasPaired(p, st.sessionId, st.seq))
        return PAIR_DUPLICATE;
    PairHalf *h = Slot(p->headers);
    *h = {true, ++p->clock, {}, recvNs, st.sessionId, st.seq, header.crc, mp3 ? header.bodyLength : pcmLength,
          nullptr};
    memcpy(h->header, data, CHUNK_HEADER_SIZE);
    for (PairHalf &b : p->bodies)
        if (b.used && b.length == h->length && b.crc == h->crc)
            return Give(p, h, &b, out);
    return PAIR_HELD;
}

int OfferBody(DatagramPairer *p, const unsigned char *data, int length, PairedChunk *out)
{
    if (length <= 0 || length > MAX_BODY_LENGTH)
        return PAIR_HELD;
    const uint16_t crc = GetCrcValue(data, static_cast<int16_t>(length));
    PairHalf *match = nullptr;
    // Equal chunks, such as silence, share CRC and length, so the oldest header wins: of ages 7
    // and 9, 7 is paired first.
    for (PairHalf &h : p->headers)
        if (h.used && h.length == length && h.crc == crc && (match == nullptr || h.age < match->age))
            match = &h;
    // Asked only when no header waits, since a new chunk may have the same content as one already
    // paired.
    if (match == nullptr && BodyWasPaired(p, crc, length))
        return PAIR_DUPLICATE;
    // As long as a header but matching none: the caller gets it back as a datagram without a
    // stamp.
    if (match == nullptr && length == CHUNK_HEADER_SIZE)
        return PAIR_PLAIN;
    unsigned char *copy = static_cast<unsigned char *>(malloc(static_cast<size_t>(length)));
    if (copy == nullptr)
        return -1;
    memcpy(copy, data, static_cast<size_t>(length));
    PairHalf body = {true, ++p->clock, {}, 0, 0, 0, crc, length, copy};
    if (match != nullptr)
        return Give(p, match, &body, out);
    // A 16-bit CRC can collide, so the bytes decide; different bodies with equal CRCs are both
    // held.
    for (const PairHalf &b : p->bodies)
        if (b.used && b.length == length && b.crc == crc && memcmp(b.body, data, static_cast<size_t>(length)) == 0) {
            free(copy);
            return PAIR_DUPLICATE;
        }
    *Slot(p->bodies) = body;
    return PAIR_HELD;
}

} // namespace

void PairerReset(DatagramPairer *p)
{
    // Frees first, while the pointers are still known. They must therefore be null or owned even
    // before the first reset.
    PairerFree(p);
    memset(p, 0, sizeof(*p));
}

void PairerFree(DatagramPairer *p)
{
    for (PairHalf &b : p->bodies) {
        free(b.body);
        b.body = nullptr;
        b.used = false;
    }
    free(p->out.body);
    p->out.body = nullptr;
}

int PairerOffer(DatagramPairer *p, const unsigned char *data, int length, int64_t recvNs, int pcmLength, bool mp3,
                PairedChunk *out)
{
    ChunkStamp st;
    if (length == CHUNK_HEADER_SIZE && ReadChunkStamp(data, &st) == 0)
        return OfferHeader(p, data, st, recvNs, pcmLength, mp3, out);
    return OfferBody(p, data, length, out);
}
