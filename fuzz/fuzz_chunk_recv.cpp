// Chunk headers and bodies as the receive thread takes them off the socket:
// the wait, the 64-byte header, the body sized from the play information
// (PCM) or the header (MP3), the CRC check and the hand-off to the play-out
// stack or the chunk queue. The module is compiled into this target so that
// one chunk step can be driven without the thread's reconnect loop. The first
// input byte picks unicast or multicast and PCM or MP3; the rest is cut into
// messages at each "\n--\n" and sent over a datagram socket pair.
#include "../streamrx/pcm_playfunc_recv.cpp"

#include "streamrxfuzz.h"

#include <fcntl.h>

namespace {
void setUpStream()
{
    fuzz::initStreamrx("chunks");
    gtPlayInfo = PlayInfo{48000, 2, 4608, 0, 500000, 100000};
    if (InitStack() != 0 || InitQueueInfo(&gtMp3Queue) != 0 || gtMp3Queue.SetQueueInfo(&gtMp3Queue) != 0)
        abort();
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static bool ready = (setUpStream(), true);
    (void)ready;
    if (size < 1)
        return 0;
    const bool unicast = data[0] & 1;
    const bool mp3 = data[0] & 2;
    gtCastInfo.castType = unicast ? CAST_UNICAST : CAST_MULTICAST;
    gtVarFlag.term = 0;
    RecvContext ctx = {mp3, mp3 ? "Mp3" : "Pcm", mp3 ? "MP3" : "PCM", "fuzz", 0, 0, {}, 0};
    free(gRecvBodyData);
    gRecvBodyData = mp3 ? nullptr : static_cast<unsigned char *>(malloc(GetSlotSize()));

    int fds[2];
    if (socketpair(AF_UNIX, SOCK_SEQPACKET, 0, fds) != 0)
        abort();
    fuzz::Split rest{nullptr, 0, data + 1, size - 1};
    for (;;) {
        rest = fuzz::splitInput(rest.second, rest.secondSize);
        if (send(fds[1], rest.first, rest.firstSize, MSG_DONTWAIT) < 0 || rest.secondSize == 0)
            break;
    }
    shutdown(fds[1], SHUT_WR);
    // Acknowledgements nobody reads must not block the step.
    fcntl(fds[0], F_SETFL, fcntl(fds[0], F_GETFL) | O_NONBLOCK);
    gSockFd = fds[0];
    const int before = gtMp3Queue.GetBufferCount(&gtMp3Queue) + GetStoreCount();
    int steps = 0;
    while ((unicast ? UnicastChunk(ctx) : MulticastChunk(ctx)) == kGoOn)
        ++steps;
    // Each step stores at most one chunk.
    if (gtMp3Queue.GetBufferCount(&gtMp3Queue) + GetStoreCount() - before > steps)
        abort();
    close(fds[0]);
    close(fds[1]);
    gSockFd = -1;
    return 0;
}
