// Receive threads: chunk headers and bodies from the server, CRC check, and
// hand-off to the play-out stack (PCM) or the chunk queue (MP3).
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include "pcm_crc.h"
#include "pcm_log.h"
#include "pcm_main.h"
#include "pcm_playfunc.h"
#include "pcm_queue.h"
#include "pcm_stack.h"
#include "pcm_sync.h"

unsigned char *gRecvBodyData = nullptr;
std::atomic<int> gRecvThreadDone{1};

namespace {

const int kHeaderReadSize = 4096;
const int kCrcErrorLimit = 20;
const int kHeartbeatLimit = 2;

enum { kGoOn = 0, kReconnect = -1 };

struct RecvContext {
    bool mp3;
    const char *tag;       // "Pcm" or "Mp3" inside function names of messages
    const char *bodyName;  // "PCM" or "MP3"
    const char *proc;      // thread name in messages
    int crcErrors;         // consecutive bad bodies
    int retries;           // heartbeat requests since the last good header or body
    ChunkHeader header;
    int bodyLength;
    unsigned char raw[CHUNK_HEADER_SIZE];  // the header as it came, for its stamp
    int64_t recvNs;                        // CLOCK_REALTIME of its arrival
    // Multicast with stamps: datagrams paired by CRC (see DatagramPairer).
    bool paired;
    int unpaired;  // datagrams in a row that completed no chunk
    DatagramPairer pairer;
};

// Datagrams in a row that pair into nothing before the group is joined
// again, as the plain path does after its run of bad bodies.
const int kUnpairedLimit = 3 * kCrcErrorLimit;

void MarkDone(void *context)
{
    PairerFree(&static_cast<RecvContext *>(context)->pairer);
    gRecvThreadDone = 1;
}

int SendControl(unsigned char byte)
{
    return send(gSockFd, &byte, 1, MSG_NOSIGNAL) == 1 ? 0 : -1;
}

// Waits up to 2 s: 1 ready, 0 time-out, -1 error. poll, not select: the
// socket's number may be past FD_SETSIZE.
int WaitData()
{
    struct pollfd p = {gSockFd, POLLIN, 0};
    return poll(&p, 1, 2000);
}

[[noreturn]] void StopProcess()
{
    if (!ClaimOwnEnd(gtVarFlag.recvStopped))
        AwaitCancel();
    CloseProcess();
    pthread_exit(nullptr);
}

// Unicast wait with heartbeat requests after each silent 2 s.
int WaitUnicast(RecvContext &ctx, const char *part, const char *requestFailFmt)
{
    for (;;) {
        int ready = WaitData();
        if (ready < 0) {
            LOG_ERROR("Client - select() Recv%sUnicast() %s failed : [%02d] %s\n", ctx.tag, part, errno,
                      strerror(errno));
            return kReconnect;
        }
        if (ready > 0)
            return kGoOn;
        LOG_ERROR("Client - select() Recv%sUnicast() %s not response server..\n", ctx.tag, part);
        if (ctx.retries > kHeartbeatLimit)
            return kReconnect;
        ++ctx.retries;
        if (SendControl(CTRL_HEARTBEAT) != 0) {
            LOG_ERROR(requestFailFmt, errno, strerror(errno));
            return kReconnect;
        }
    }
}

int WaitMulticast(RecvContext &ctx, const char *part)
{
    int ready = WaitData();
    if (ready < 0) {
        LOG_ERROR("Client - select() Recv%sMulticast() %s failed : [%02d] %s\n", ctx.tag, part, errno,
                  strerror(errno));
        return kReconnect;
    }
    if (ready == 0) {
        LOG_ERROR("Client - select() Recv%sMulticast() %s not response server..\n", ctx.tag, part);
        return kReconnect;
    }
    return kGoOn;
}

// One receive where a header is awaited; a failure is logged. -1 then.
ssize_t RecvAwaited(RecvContext &ctx, bool unicast, unsigned char *buf, size_t size, int64_t *arrivalNs)
{
    const ssize_t n = RecvWithArrival(gSockFd, buf, size, arrivalNs);
    if (n > 0)
        return n;
    const int err = n < 0 ? errno : ECONNRESET;
    if (unicast && err == EAGAIN)
        LOG_ERROR("Client - Recv%sUnicast() header not received..\n", ctx.tag);
    else
        LOG_ERROR("Client - Recv head information failed : [%02d] %s\n", err, strerror(err));
    return -1;
}

// The 64 bytes at raw, arrived at recvNs, are the chunk header now.
void TakeHeader(RecvContext &ctx, const unsigned char *raw, int64_t recvNs)
{
    ReadChunkHeader(raw, &ctx.header);
    memcpy(ctx.raw, raw, CHUNK_HEADER_SIZE);
    ctx.recvNs = recvNs;
}

// Reads one header: a single receive that must give exactly 64 bytes.
int RecvHeader(RecvContext &ctx, bool unicast)
{
    unsigned char raw[kHeaderReadSize];
    int64_t recvNs = 0;
    const ssize_t n = RecvAwaited(ctx, unicast, raw, sizeof(raw), &recvNs);
    if (n < 0)
        return kReconnect;
    if (n != CHUNK_HEADER_SIZE) {
        LOG_ERROR("Client - Recv head information invalid length : [%d/%d]\n", static_cast<int>(n), CHUNK_HEADER_SIZE);
        return kReconnect;
    }
    TakeHeader(ctx, raw, recvNs);
    return kGoOn;
}

// Sizes the body: the play information's chunk size for PCM, the header's
// length for MP3 (a fresh buffer per chunk).
int PrepareBody(RecvContext &ctx)
{
    if (!ctx.mp3) {
        ctx.bodyLength = GetSlotSize();
        return kGoOn;
    }
    ctx.bodyLength = ctx.header.bodyLength;
    if (ctx.bodyLength <= 0) {
        LOG_ERROR("Client - Recv head information invalid body length : [%d]\n", ctx.bodyLength);
        return kReconnect;
    }
    free(gRecvBodyData);
    gRecvBodyData = static_cast<unsigned char *>(malloc(ctx.bodyLength));
    if (gRecvBodyData == nullptr) {
        LOG_ERROR("Client - MP3 malloc body data failed : [%02d] %s\n", errno, strerror(errno));
        return kReconnect;
    }
    return kGoOn;
}

int CheckCrc(RecvContext &ctx)
{
    uint16_t crc = GetCrcValue(gRecvBodyData, static_cast<int16_t>(ctx.bodyLength));
    if (crc == ctx.header.crc) {
        // A stamped chunk is placed by its stamp; any other goes by depth.
        if (SyncTakeChunk(ctx.raw, ctx.recvNs, gRecvBodyData, ctx.bodyLength, ctx.mp3) == 0) {
            if (ctx.mp3)
                gtMp3Queue.SetQueue(&gtMp3Queue, gRecvBodyData, ctx.bodyLength);
            else
                SetQueueInStack(gRecvBodyData);
        }
        ctx.crcErrors = 0;
        return kGoOn;
    }
    LOG_ERROR("Client - [%d] %s body data CRC error found.. recv/send - [%d]/[%d]\n", ctx.crcErrors, ctx.bodyName,
              crc, ctx.header.crc);
    return ctx.crcErrors++ >= kCrcErrorLimit ? kReconnect : kGoOn;
}

int UnicastChunk(RecvContext &ctx)
{
    if (gtVarFlag.term)
        return kReconnect;
    if (WaitUnicast(ctx, "header", "Client - Send head heart beat request failed : [%02d] %s\n") != kGoOn ||
        RecvHeader(ctx, true) != kGoOn)
        return kReconnect;
    ctx.retries = 0;
    if (SendControl(CTRL_READY) != 0) {
        LOG_ERROR("Client - Send head heart beat failed : [%02d] %s\n", errno, strerror(errno));
        return kReconnect;
    }
    if (PrepareBody(ctx) != kGoOn ||
        WaitUnicast(ctx, "body", "Client - Send body heart beat request failed : [%02d] %s\n") != kGoOn)
        return kReconnect;
    ssize_t n = recv(gSockFd, gRecvBodyData, ctx.bodyLength, MSG_WAITALL);
    if (n <= 0) {
        int err = n < 0 ? errno : ECONNRESET;
        if (err == EAGAIN)
            LOG_ERROR("Client - Recv%sUnicast() body not received..\n", ctx.tag);
        else
            LOG_ERROR("Client - Recv body data failed : [%02d] %s\n", err, strerror(err));
        return kReconnect;
    }
    if (n != ctx.bodyLength) {
        LOG_ERROR("Client - Recv body information invalid length : [%d/%d]\n", static_cast<int>(n), ctx.bodyLength);
        return kReconnect;
    }
    ctx.retries = 0;
    if (SendControl(CTRL_READY) != 0) {
        LOG_ERROR("Client - Send body heart beat failed : [%02d] %s\n", errno, strerror(errno));
        return kReconnect;
    }
    return CheckCrc(ctx);
}

// The body after the header in ctx, as the plain stream sends it.
int MulticastBody(RecvContext &ctx)
{
    if (PrepareBody(ctx) != kGoOn || WaitMulticast(ctx, "body") != kGoOn)
        return kReconnect;
    if (recv(gSockFd, gRecvBodyData, ctx.bodyLength, 0) < 0) {
        LOG_ERROR("Client - Recv body data failed : [%02d] %s\n", errno, strerror(errno));
        return kReconnect;
    }
    return CheckCrc(ctx);
}

// One datagram of a stamped stream, header or body, in whatever order.
int PairedDatagram(RecvContext &ctx)
{
    static thread_local unsigned char buf[MAX_BODY_LENGTH + 1];
    int64_t recvNs = 0;
    const ssize_t n = RecvAwaited(ctx, false, buf, sizeof(buf), &recvNs);
    if (n < 0)
        return kReconnect;
    PairedChunk chunk;
    switch (PairerOffer(&ctx.pairer, buf, static_cast<int>(n), recvNs, GetSlotSize(), ctx.mp3, &chunk)) {
    case PAIR_CHUNK:
        ctx.unpaired = 0;
        SyncTakeChunk(chunk.header, chunk.recvNs, chunk.body, chunk.length, ctx.mp3);
        return kGoOn;
    case PAIR_DUPLICATE: SyncNoteDuplicate(); return kGoOn;
    case PAIR_PLAIN:
        // The sender stopped stamping: its chunks go the plain way again.
        ctx.paired = false;
        TakeHeader(ctx, buf, recvNs);
        return MulticastBody(ctx);
    case PAIR_HELD: break;
    default: LOG_ERROR("Client - Sync : datagram of [%d] bytes not kept : out of memory\n", static_cast<int>(n)); break;
    }
    if (++ctx.unpaired < kUnpairedLimit)
        return kGoOn;
    LOG_ERROR("Client - Sync : [%d] datagrams in a row paired into no chunk, joining again\n", ctx.unpaired);
    return kReconnect;
}

int MulticastChunk(RecvContext &ctx)
{
    if (gtVarFlag.term)
        return kReconnect;
    if (WaitMulticast(ctx, "header") != kGoOn)
        return kReconnect;
    if (ctx.paired)
        return PairedDatagram(ctx);
    if (RecvHeader(ctx, false) != kGoOn)
        return kReconnect;
    ChunkStamp stamp;
    if (ReadChunkStamp(ctx.raw, &stamp) == 0) {
        ctx.paired = true;
        ctx.unpaired = 0;
        PairedChunk unused;
        PairerOffer(&ctx.pairer, ctx.raw, CHUNK_HEADER_SIZE, ctx.recvNs, GetSlotSize(), ctx.mp3, &unused);
        return kGoOn;
    }
    return MulticastBody(ctx);
}

// Runs one connection until it must be replaced.
void ReceiveUntilLost(RecvContext &ctx)
{
    // Arrival times tell a stamped stream's unit where the sender's clock is.
    int on = 1;
    setsockopt(gSockFd, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof(on));
    if (GetCastType() == CAST_UNICAST) {
        if (SendControl(CTRL_READY) != 0) {
            LOG_ERROR("Client - %s send RecvPlayInfo() heart beat failed : [%02d] %s\n", ctx.proc, errno,
                      strerror(errno));
            StopProcess();
        }
        while (UnicastChunk(ctx) == kGoOn) {
        }
    } else {
        ctx.paired = false;
        PairerReset(&ctx.pairer);
        while (MulticastChunk(ctx) == kGoOn) {
        }
    }
}

void RunReceiver(RecvContext &ctx)
{
    pthread_setcancelstate(PTHREAD_CANCEL_ENABLE, nullptr);
    pthread_setcanceltype(PTHREAD_CANCEL_DEFERRED, nullptr);
    if (!ctx.mp3) {
        gRecvBodyData = static_cast<unsigned char *>(malloc(GetSlotSize()));
        if (gRecvBodyData == nullptr) {
            LOG_ERROR("Client - PCM malloc body data failed : [%02d] %s\n", errno, strerror(errno));
            StopProcess();
        }
    }
    for (;;) {
        ReceiveUntilLost(ctx);
        // Shutdown has begun: leave, never reconnect.
        if (gtVarFlag.term)
            return;
        LOG_INFO("Client - Disconnected by server.. \n");
        LOG_INFO("         Find next server.. \n");
        if (ReconnSocket() != 0) {
            free(gRecvBodyData);
            gRecvBodyData = nullptr;
            StopProcess();
        }
        PrintClientInfo();
    }
}

void *ReceiverThread(bool mp3)
{
    static RecvContext pcm = {false, "Pcm", "PCM", "ProcRecvPcmData()", 0, 0, {}, 0, {}, 0, false, 0, {}};
    // The MP3 error count survives reconnections like the thread itself.
    static RecvContext mp3ctx = {true, "Mp3", "MP3", "ProcRecvMp3Data()", 0, 0, {}, 0, {}, 0, false, 0, {}};
    RecvContext &ctx = mp3 ? mp3ctx : pcm;
    pthread_cleanup_push(MarkDone, &ctx);
    RunReceiver(ctx);
    pthread_cleanup_pop(1);
    return nullptr;
}

} // namespace

// SO_TIMESTAMPNS gives the arrival time.
ssize_t RecvWithArrival(int fd, unsigned char *buf, size_t size, int64_t *arrivalNs, struct sockaddr_in *from)
{
    struct iovec iov = {buf, size};
    union {
        char space[CMSG_SPACE(sizeof(struct timespec))];
        struct cmsghdr align;
    } control;
    struct msghdr msg;
    memset(&msg, 0, sizeof(msg));
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_name = from;
    msg.msg_namelen = from != nullptr ? sizeof(*from) : 0;
    msg.msg_control = control.space;
    msg.msg_controllen = sizeof(control.space);
    ssize_t n = recvmsg(fd, &msg, 0);
    *arrivalNs = RealtimeNow();
    for (struct cmsghdr *c = CMSG_FIRSTHDR(&msg); n > 0 && c != nullptr; c = CMSG_NXTHDR(&msg, c)) {
        if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_TIMESTAMPNS) {
            struct timespec ts;
            memcpy(&ts, CMSG_DATA(c), sizeof(ts));
            *arrivalNs = static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
        }
    }
    return n;
}

void *ProcRecvPcmData(void *)
{
    return ReceiverThread(false);
}

void *ProcRecvMp3Data(void *)
{
    return ReceiverThread(true);
}
