// Play information and encode information as they come off the socket, for
// unicast (a byte stream) and multicast (datagrams). The first input byte
// picks the cast type and whether a stream has already fixed the slot size;
// for multicast the rest is cut into datagrams at each "\n--\n".
#include "pcm_main.h"
#include "pcm_playfunc.h"
#include "pcm_stack.h"
#include "streamrxfuzz.h"

#include <sys/socket.h>
#include <unistd.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const std::string root = fuzz::initStreamrx("playinfo");
    if (size < 1)
        return 0;
    const bool unicast = data[0] & 1;
    gtCastInfo.castType = unicast ? CAST_UNICAST : CAST_MULTICAST;
    gStartMode = (data[0] & 2) ? (data[0] >> 2 & 1) : -1;
    gtVarSize.slotSize = (data[0] & 8) ? 4608 : 0;
    memset(&gtPlayInfo, 0, sizeof gtPlayInfo);
    memset(&gtEncInfo, 0, sizeof gtEncInfo);
    ++data;
    --size;

    int fds[2];
    if (socketpair(AF_UNIX, unicast ? SOCK_STREAM : SOCK_SEQPACKET, 0, fds) != 0)
        abort();
    if (unicast) {
        if (size > 0 && write(fds[1], data, size) != ssize_t(size))
            abort();
    } else {
        fuzz::Split rest{nullptr, 0, data, size};
        while (rest.second != data + size || rest.secondSize > 0) {
            rest = fuzz::splitInput(rest.second, rest.secondSize);
            // A full queue drops the rest, as a network would.
            if (send(fds[1], rest.first, rest.firstSize, MSG_DONTWAIT) < 0)
                break;
            if (rest.secondSize == 0)
                break;
        }
    }
    shutdown(fds[1], SHUT_WR);
    gSockFd = fds[0];
    if (RecvPlayInfo() == 0) {
        // Accepted information can size the stack and the receive buffer.
        if (gtPlayInfo.chunkSize <= 0 || gtPlayInfo.chunkSize > MAX_BODY_LENGTH)
            abort();
        // Slots are played as whole frames: PCM chunks are made of them, the
        // played half of an MP3 slot holds one at least.
        const int frame = gtPlayInfo.channels * 2;
        const bool mp3 = gtVarFlag.mp3Mode != 0;
        if (frame <= 0 || (mp3 ? gtPlayInfo.chunkSize / MP3_PLAY_DIVISOR < frame : gtPlayInfo.chunkSize % frame != 0))
            abort();
        // The chunk queue's unit is at most a frame of the slowest MP3 stream.
        if (mp3 && Mp3QueueUnit(gtEncInfo.bitRate, gtEncInfo.sampleRate) > 640 * 144000 / 8000)
            abort();
    }
    close(fds[0]);
    close(fds[1]);
    gSockFd = -1;
    return 0;
}
