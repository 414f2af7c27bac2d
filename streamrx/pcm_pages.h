// Memory of the two buffers (play-out stack, MP3 chunk queue): one mapping
// of anonymous pages that cost nothing until written, whose pages holding
// nothing unread go back to the system as the reader moves on. What stays
// resident follows what is buffered, not the size of the buffer.
#ifndef PCM_PAGES_H
#define PCM_PAGES_H

#include <cstddef>

// size bytes of zeroed memory, used as a ring; nullptr with errno set.
unsigned char *MapPages(size_t size);
// Unmaps what MapPages returned; nullptr is ignored.
void UnmapPages(unsigned char *area);
// The writer has written up to offset `end` of the ring.
void NoteWritten(unsigned char *area, size_t end);
// The reader now reads at offset `at`: the pages it has passed that hold
// nothing between it and the writer go back to the system. Both calls are
// made under the lock the writer copies under.
void ReleaseBehind(unsigned char *area, size_t at);

#endif
