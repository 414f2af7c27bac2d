#include "pcm_pages.h"

#include <sys/mman.h>
#include <unistd.h>

#ifndef MADV_POPULATE_WRITE
#define MADV_POPULATE_WRITE 23
#endif

namespace {

// Pages go back, and come again ahead of the writer, in batches: a call per
// batch instead of a fault per page.
const size_t kBatch = 64 * 1024;

// Kept in a page of its own just before the area.
struct PageBook {
    size_t size;     // bytes of the ring
    size_t mapped;   // the same in whole pages
    size_t passed;   // page where the reader's passage not yet given back starts
    size_t reader;   // the reader's offset
    size_t writer;   // the writer's offset: [reader, writer) is unread
    size_t ahead;    // pages from the writer's batch up to here are mapped in
    bool populate;   // the kernel maps in ranges (Linux 5.14 on); else page faults do
};

size_t PageSize()
{
    static const size_t size = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    return size;
}

PageBook *BookOf(unsigned char *area)
{
    return reinterpret_cast<PageBook *>(area - PageSize());
}

// Whether ring offset x lies in the ring interval [from, to).
bool Within(size_t from, size_t to, size_t x)
{
    return from <= to ? from <= x && x < to : x >= from || x < to;
}

// Whether the page at p holds unread bytes.
bool HoldsUnread(const PageBook *b, size_t p)
{
    if (b->reader == b->writer)
        return false;
    const size_t last = (p + PageSize() < b->size ? p + PageSize() : b->size) - 1;
    // The unread interval touches the page when it starts on it or runs into it.
    return (b->reader >= p && b->reader <= last) || Within(b->reader, b->writer, p) ||
           Within(b->reader, b->writer, last);
}

// Gives back the pages from `from` up to (not including) the page at `to`,
// going round the end, that hold nothing unread.
void GiveBack(unsigned char *area, PageBook *b, size_t from, size_t to)
{
    size_t run = 0;
    size_t start = from;
    for (size_t p = from; p != to; p = p + PageSize() >= b->mapped ? 0 : p + PageSize()) {
        if (HoldsUnread(b, p)) {
            if (run > 0)
                madvise(area + start, run, MADV_DONTNEED);
            run = 0;
            start = p + PageSize() >= b->mapped ? 0 : p + PageSize();
            continue;
        }
        if (run > 0 && p == 0) {  // round the end: a run cannot go on through it
            madvise(area + start, run, MADV_DONTNEED);
            run = 0;
            start = 0;
        }
        run += PageSize();
    }
    if (run > 0)
        madvise(area + start, run, MADV_DONTNEED);
}

} // namespace

unsigned char *MapPages(size_t size)
{
    const size_t page = PageSize();
    const size_t mapped = (size + page - 1) / page * page;
    void *p = mmap(nullptr, mapped + page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED)
        return nullptr;
    unsigned char *area = static_cast<unsigned char *>(p) + page;
    *BookOf(area) = PageBook{size, mapped, 0, 0, 0, 0, true};
    return area;
}

void UnmapPages(unsigned char *area)
{
    if (area != nullptr)
        munmap(area - PageSize(), BookOf(area)->mapped + PageSize());
}

void NoteWritten(unsigned char *area, size_t end)
{
    PageBook *b = BookOf(area);
    b->writer = end >= b->size ? end - b->size : end;
    const size_t from = b->writer / kBatch * kBatch;
    if (!b->populate || from == b->ahead)
        return;
    // The writer entered a new batch: the next one is mapped in at once.
    b->ahead = from;
    const size_t next = from + kBatch >= b->mapped ? 0 : from + kBatch;
    const size_t length = next + kBatch > b->mapped ? b->mapped - next : kBatch;
    if (madvise(area + next, length, MADV_POPULATE_WRITE) != 0)
        b->populate = false;
}

void ReleaseBehind(unsigned char *area, size_t at)
{
    PageBook *b = BookOf(area);
    b->reader = at;
    const size_t here = at / PageSize() * PageSize();
    const size_t distance = here >= b->passed ? here - b->passed : b->mapped - b->passed + here;
    if (distance < kBatch)
        return;
    GiveBack(area, b, b->passed, here);
    b->passed = here;
}
