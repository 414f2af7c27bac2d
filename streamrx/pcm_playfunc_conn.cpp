// Server list, connection, handshake and play information.
#include <chrono>
#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "pcm_extOrder.h"
#include "pcm_log.h"
#include "pcm_main.h"
#include "pcm_playfunc.h"
#include "pcm_stack.h"
#include "pcm_string.h"

// Takes a network audio player from configured addresses to a checked stream description that
// other threads can read. In unicast mode SetServerList must run before InitSocket, and the
// descriptor InitSocket returns must be in gSockFd before InitSocketOption and RecvPlayInfo, which
// work on that global. Unicast connects to a listed server, answers its greeting with the host
// name and receives one or two fixed-size messages; multicast joins a group and takes the same
// facts from a chunk header. Both results pass the same checks before they are stored under
// gPlayInfoMutex, from where the getters copy them. ReconnSocket runs the sequence again, and the
// first accepted stream fixes PCM or MP3 for the later ones.
ServerEntry *gtServerList = nullptr;
ClientParams gtClientParams;
ConnInfo gtCurrentConnInfo;
char gIpAddr[128];
// Holds -1 while there is no connection. It is atomic because CloseSocket and ShutdownSocket may
// run while another thread uses the descriptor.
std::atomic<int> gSockFd{-1};
PlayInfo gtPlayInfo;
EncInfo gtEncInfo;
// -1 until the first play information is accepted, then 0 for PCM or 1 for MP3. CheckPlayInfo
// refuses a later stream of the other kind.
int gStartMode = -1;

namespace {
pthread_mutex_t gPlayInfoMutex = PTHREAD_MUTEX_INITIALIZER;
} // namespace

// The order thread and the shutdown read the connection record while the
// receive thread replaces it at a reconnection.
void SetCurrentConn(const char *address, int port)
{
    pthread_mutex_lock(&gPlayInfoMutex);
    snprintf(gIpAddr, sizeof(gIpAddr), "%s", address);
    snprintf(gtCurrentConnInfo.ip, sizeof(gtCurrentConnInfo.ip), "%s", address);
    gtCurrentConnInfo.port = port;
    pthread_mutex_unlock(&gPlayInfoMutex);
}

namespace {

// Reads one field of the play information under its lock.
template <class T> T Locked(const T &field)
{
    pthread_mutex_lock(&gPlayInfoMutex);
    // The parameter is a reference, so the read happens here with the lock held. Taken by value,
    // the field would be copied at the call, before the lock.
    T value = field;
    pthread_mutex_unlock(&gPlayInfoMutex);
    return value;
}

const int kMaxChannels = 32;
const int kMaxRate = 384000;
// Rates MPEG audio has (free-format bit rates included).
const int kMinMp3BitRate = 8;
const int kMaxMp3BitRate = 640;
const int kMinMp3SampleRate = 8000;
const int kMaxMp3SampleRate = 48000;

// Assembles the value byte by byte, so neither the host's byte order nor the alignment of p
// matters. Bytes 44 AC 00 00 (hex) give 44100. Each byte is widened to unsigned first because
// shifting a promoted int left by 24 would overflow for 0x80 and above.
int32_t Le32(const unsigned char *p)
{
    return static_cast<int32_t>(static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
                                static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24);
}

uint16_t LeU16(const unsigned char *p)
{
    return static_cast<uint16_t>(p[0] | p[1] << 8);
}

// Takes the same two bytes as signed: 40 9C (hex) is 40000 in LeU16 but -25536 here.
int16_t Le16(const unsigned char *p)
{
    return static_cast<int16_t>(LeU16(p));
}

void PutLe32(unsigned char *p, int32_t v)
{
    uint32_t u = static_cast<uint32_t>(v);
    p[0] = u & 0xFF;
    p[1] = (u >> 8) & 0xFF;
    p[2] = (u >> 16) & 0xFF;
    p[3] = (u >> 24) & 0xFF;
}

// Callers cast signed fields to uint16_t, which keeps the low 16 bits, so a negative 16-bit value
// comes back unchanged through Le16.
void PutLe16(unsigned char *p, uint16_t v)
{
    p[0] = v & 0xFF;
    p[1] = (v >> 8) & 0xFF;
}

// Waits up to seconds for fd to become readable: 1 ready, 0 time-out, -1 error.
// poll, not select: FD_SET on a descriptor numbered past FD_SETSIZE writes
// outside the set, on the stack.
int WaitReadableLocal(int fd, int seconds)
{
    struct pollfd p = {fd, POLLIN, 0};
    return poll(&p, 1, seconds * 1000);
}

// Turns lingering on with a time of zero. On a TCP socket, close then drops unsent data and resets
// the connection at once instead of going through the normal shutdown and TIME_WAIT.
int SetLingerOff(int fd)
{
    struct linger lg = {1, 0};
    return setsockopt(fd, SOL_SOCKET, SO_LINGER, &lg, sizeof(lg));
}

// Creates the socket for either mode; the caller owns the descriptor and must close it on its own
// failures. Only a failed socket() is fatal, as a receive buffer of default size still works.
int NewSocket()
{
    int type = gtCastInfo.sockType == 2 ? SOCK_DGRAM : SOCK_STREAM;
    int fd = socket(AF_INET, type, 0);
    if (fd < 0) {
        LOG_ERROR("intsocket() failed : [%02d] %s\n", errno, strerror(errno));
        return -1;
    }
    int rcvbuf = 0;
    socklen_t len = sizeof(rcvbuf);
    if (getsockopt(fd, SOL_SOCKET, SO_RCVBUF, &rcvbuf, &len) < 0) {
        LOG_ERROR("getsockopt() SO_RCVBUF failed : [%02d] %s\n", errno, strerror(errno));
    } else {
        // Asks for ten times the current buffer, so a reported 131072 becomes a request for
        // 1310720. Linux silently limits the request to its configured maximum, so success does
        // not mean the full size was granted.
        rcvbuf *= 10;
        if (setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &rcvbuf, sizeof(rcvbuf)) < 0)
            LOG_ERROR("setsockopt() SO_RCVBUF failed : [%02d] %s\n", errno, strerror(errno));
    }
    return fd;
}

// False for an empty list too, which stops ConnectUnicast before it would index a list without
// entries.
bool AnyServerAlive()
{
    for (int i = 0; i < gtClientParams.serverCount; ++i) {
        if (gtServerList[i].alive)
            return true;
    }
    return false;
}

int ConnectTo(int fd, const char *ip, int port)
{
    struct sockaddr_in addr;
    memset(&addr, 0, sizeof(addr));
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    if (inet_pton(AF_INET, ip, &addr.sin_addr) != 1) {
        // inet_pton does not set errno for malformed text, so it is set here for the caller's log
        // line. ConnectUnicast then treats a bad address like a refused connection and goes on to
        // the next entry.
        errno = EINVAL;
        return -1;
    }
    return connect(fd, reinterpret_cast<struct sockaddr *>(&addr), sizeof(addr));
}

// Tries the servers from the rotating index on; each refusal marks the entry
// and moves on, a success makes every entry usable again.
int ConnectUnicast(const char **ip, int *port)
{
    // Kept between calls and already moved past the server that accepted, so a reconnection starts
    // with the next one. With three servers and a connection to entry 0, the next call begins at
    // entry 1, then tries 2 and 0.
    static int index = 0;
    for (;;) {
        // Checked before each attempt: every refusal clears one alive mark, so the loop ends once
        // the whole list has refused, and a termination request stops it between attempts.
        if (gtVarFlag.term || !AnyServerAlive())
            return -1;
        if (index >= gtClientParams.serverCount)
            index = 0;
        ServerEntry &entry = gtServerList[index];
        // A new socket is made for every attempt, since one whose connect failed cannot be relied
        // on for another.
        int fd = NewSocket();
        if (fd < 0)
            return -1;
        if (SetLingerOff(fd) < 0) {
            LOG_ERROR("setsockopt() SO_LINGER failed : [%02d] %s\n", errno, strerror(errno));
            close(fd);
            return -1;
        }
        if (ConnectTo(fd, entry.ip, entry.port) < 0) {
            // Logged before close, which could overwrite the errno of the failed connect.
            LOG_ERROR("Server info[%s/%d] connect failed : [%02d] %s\n", entry.ip, entry.port, errno, strerror(errno));
            close(fd);
            entry.alive = 0;
            ++index;
            continue;
        }
        ++index;
        for (int i = 0; i < gtClientParams.serverCount; ++i)
            gtServerList[i].alive = 1;
        *ip = entry.ip;
        *port = entry.port;
        return fd;
    }
}

} // namespace

int JoinGroup(const char *group, int port, bool shared)
{
    struct in_addr groupAddr;
    if (inet_aton(group, &groupAddr) == 0 || port <= 0 || port > 65535) {
        LOG_ERROR("Client - group [%s] port [%d] is not an IPv4 address and port\n", group, port);
        return -1;
    }
    int fd = NewSocket();
    if (fd < 0)
        return -1;
    // Every RTP receiver of a host (a sound server, a desk tool) takes every
    // datagram of the group.
    int on = 1;
    if (shared && setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on)) < 0)
        LOG_ERROR("setsockopt() SO_REUSEADDR failed : [%02d] %s\n", errno, strerror(errno));
    struct sockaddr_in addr;
    memset(&addr, 0, sizeof(addr));
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_ANY);
    addr.sin_port = htons(static_cast<uint16_t>(port));
    if (bind(fd, reinterpret_cast<struct sockaddr *>(&addr), sizeof(addr)) < 0) {
        LOG_ERROR("bind() failed : [%02d] %s\n", errno, strerror(errno));
        close(fd);
        return -1;
    }
    if (!IN_MULTICAST(ntohl(groupAddr.s_addr)))
        return fd;
    struct ip_mreq mreq;
    mreq.imr_multiaddr = groupAddr;
    mreq.imr_interface.s_addr = htonl(INADDR_ANY);
    if (setsockopt(fd, IPPROTO_IP, IP_ADD_MEMBERSHIP, &mreq, sizeof(mreq)) < 0) {
        LOG_ERROR("setsockopt() IP_ADD_MEMBERSHIP failed : [%02d] %s\n", errno, strerror(errno));
        close(fd);
        return -1;
    }
    unsigned char loop = 0;
    if (setsockopt(fd, IPPROTO_IP, IP_MULTICAST_LOOP, &loop, sizeof(loop)) < 0) {
        LOG_ERROR("setsockopt() MULTICAST_LOOP failed : [%02d] %s\n", errno, strerror(errno));
        close(fd);
        return -1;
    }
    return fd;
}

namespace {

int JoinMulticast(char *group, int *port)
{
    if (GetXmlNode("/config/client/mcast_ip", group) != 0) {
        LOG_ERROR("GetXmlNode() failed : parameter[%s]\n", "/config/client/mcast_ip");
        return -1;
    }
    if (GetXmlInt("/config/client/mcast_port", port) != 0)
        return -1;
    struct in_addr groupAddr;
    if (inet_aton(group, &groupAddr) == 0) {
        LOG_ERROR("inet_aton() failed : [%02d] %s\n", EINVAL, strerror(EINVAL));
        return -1;
    }
    if (!IN_MULTICAST(ntohl(groupAddr.s_addr))) {
        LOG_ERROR("Given address [%s] is not multicast...\n", group);
        return -1;
    }
    if (strlen(group) >= sizeof(gtCurrentConnInfo.ip)) {
        LOG_ERROR("Given address [%s] is not multicast...\n", group);
        return -1;
    }
    if (*port <= 0 || *port > 65535) {
        LOG_ERROR("bind() failed : [%02d] %s\n", EINVAL, strerror(EINVAL));
        return -1;
    }
    return JoinGroup(group, *port, false);
}

// Receives exactly size bytes of a handshake message; the messages name
// which message failed.
int RecvExact(unsigned char *buf, int size, const char *what, const char *resetWhat, const char *lengthWhat)
{
    // MSG_WAITALL keeps a message that arrives in several TCP segments together. The 2 s receive
    // time-out set in InitSocketOption still applies, so a peer that stalls midway yields a short
    // count, which the last check refuses.
    ssize_t n = recv(gSockFd, buf, size, MSG_WAITALL);
    if (n < 0) {
        // The text is used as a format and must take an int and a string, in that order. The other
        // two messages are logged without arguments and must contain no conversions.
        LOG_ERROR(what, errno, strerror(errno));
        return -1;
    }
    if (n == 0) {
        LOG_ERROR(resetWhat);
        return -1;
    }
    if (n != size) {
        LOG_ERROR(lengthWhat);
        return -1;
    }
    return 0;
}

int WaitPlayData(const char *failFmt, const char *timeoutText, int timeoutMs = 3000, short *events = nullptr)
{
    // POLLRDHUP is requested only when the caller wants the events, so that it can tell an ended
    // stream from an empty datagram.
    struct pollfd p = {gSockFd, static_cast<short>(events != nullptr ? POLLIN | POLLRDHUP : POLLIN), 0};
    // A time of zero or less counts as a time-out without polling. Passed on to poll, a negative
    // value would wait for ever, and RecvMulticastHeader can arrive here with its deadline already
    // past.
    int ready = timeoutMs > 0 ? poll(&p, 1, timeoutMs) : 0;
    if (ready < 0) {
        LOG_ERROR(failFmt, errno, strerror(errno));
        return -1;
    }
    if (ready == 0) {
        LOG_ERROR(timeoutText);
        return -1;
    }
    if (events != nullptr)
        *events = p.revents;
    return 0;
}

int RecvPlayInfoUnicast(PlayInfo *info, EncInfo *enc, int *mp3Mode)
{
    if (WaitPlayData("Client - RecvPlayInfo() select() failed : [%02d] %s\n",
                     "Client - RecvPlayInfo() not response server..\n") != 0)
        return -1;
    unsigned char raw[PLAY_INFO_SIZE];
    if (RecvExact(raw, sizeof(raw), "Client - recv() play information failed : [%02d] %s\n",
                  "Client - recv() play information connection reset by peer..\n",
                  "Client - recv() play information invalid length..\n") != 0)
        return -1;
    ReadPlayInfo(raw, info);
    // Refuses only a message where both values are zero. The finer limits are left to
    // CheckPlayInfo, which sees unicast and multicast results alike.
    if (info->rate == 0 && info->channels == 0) {
        LOG_ERROR("Client - recv() play information invalid data..\n");
        return -1;
    }
    *mp3Mode = info->chunkSize == 0 ? 1 : 0;
    // A chunk size of 0 is how the server announces MP3: a second message then follows and
    // supplies the real size. It is copied into info so that later checks find the chunk size in
    // one place for both modes.
    if (*mp3Mode) {
        if (WaitPlayData("Client - RecvPlayInfo() select() encode failed : [%02d] %s\n",
                         "Client - RecvPlayInfo() encode not response server..\n") != 0)
            return -1;
        unsigned char encRaw[ENC_INFO_SIZE];
        if (RecvExact(encRaw, sizeof(encRaw), "Client - recv() encode information failed : [%02d] %s\n",
                      "Client - recv() encode information connection reset by peer..\n",
                      "Client - recv() play encode information invalid length..\n") != 0)
            return -1;
        ReadEncInfo(encRaw, enc);
        info->chunkSize = enc->mp3ChunkSize;
    }
    return 0;
}

// A player that joins a running group may first see the body half of a
// header/body pair; taking it for a header would end the run. Body datagrams
// are passed over until a header-sized one arrives, within the same 3 s.
int RecvMulticastHeader(unsigned char *raw)
{
    // One deadline covers all skipped datagrams; a fresh 3 s for each would let a steady flow of
    // bodies hold the player here. The steady clock keeps changes of the system time out of the
    // wait.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        short events = 0;
        if (WaitPlayData("Client - RecvPlayInfo() select() encode failed : [%02d] %s\n",
                         "Client - RecvPlayInfo() not response multicast server..\n",
                         static_cast<int>(left.count()), &events) != 0)
            return -1;
        memset(raw, 0, CHUNK_HEADER_SIZE);
        // MSG_TRUNC makes recv return the datagram's real length even when it exceeds the buffer.
        // Without it a large body would be cut to exactly the header size and pass for a header.
        ssize_t n = recv(gSockFd, raw, CHUNK_HEADER_SIZE, MSG_TRUNC);
        if (n < 0) {
            LOG_ERROR("Client - read() headerInfo failed : [%02d] %s\n", errno, strerror(errno));
            return -1;
        }
        // An empty datagram is skipped like a body; an ended socket (never
        // a UDP one) would otherwise be read until the deadline.
        if (n == 0 && (events & (POLLHUP | POLLRDHUP))) {
            LOG_ERROR("Client - read() headerInfo failed : socket closed\n");
            return -1;
        }
        if (n == CHUNK_HEADER_SIZE)
            return 0;
        LOG_VERBOSE("Client - skipped a datagram of [%zd] bytes while waiting for a chunk header\n", n);
    }
}

// Derives from one chunk header what unicast gets in its two messages. The MP3 slot size goes into
// info->chunkSize, and there is no reconnect delay, so ReconnSocket does not pause in this mode.
int RecvPlayInfoMulticast(PlayInfo *info, EncInfo *enc, int *mp3Mode)
{
    LOG_INFO("Client - Play information receive from multicast channel...\n");
    unsigned char raw[CHUNK_HEADER_SIZE];
    if (RecvMulticastHeader(raw) != 0)
        return -1;
    ChunkHeader header;
    ReadChunkHeader(raw, &header);
    info->rate = header.rate;
    info->channels = header.channels;
    info->bufferTime = header.bufferTime;
    info->periodTime = header.periodTime;
    info->reconnectDelay = 0;
    if (header.encode == 1) {
        *mp3Mode = 1;
        info->chunkSize = header.mp3ChunkSize;
        enc->mp3ChunkSize = 0;
        enc->bitRate = header.mp3BitRate;
        enc->sampleRate = header.mp3SampleRate;
    } else {
        *mp3Mode = 0;
        info->chunkSize = header.bodyLength;
    }
    // The body of that first chunk only completes the datagram pair; a
    // sender that stops after a header must not hold the player for ever.
    if (WaitPlayData("Client - read() body data failed : [%02d] %s\n",
                     "Client - RecvPlayInfo() not response multicast server..\n") != 0)
        return -1;
    // One recv consumes a whole datagram and the part beyond the buffer is dropped, so 64 bytes
    // suffice for a body of any size.
    unsigned char discard[64];
    if (recv(gSockFd, discard, sizeof(discard), 0) < 0) {
        LOG_ERROR("Client - read() body data failed : [%02d] %s\n", errno, strerror(errno));
        return -1;
    }
    return 0;
}

} // namespace

// The input must hold at least 24 bytes: six little-endian 32-bit values in the order
// WritePlayInfo emits them. Nothing is validated here; CheckPlayInfo does that.
void ReadPlayInfo(const unsigned char *in, PlayInfo *out)
{
    out->rate = Le32(in);
    out->channels = Le32(in + 4);
    out->chunkSize = Le32(in + 8);
    out->reconnectDelay = Le32(in + 12);
    out->bufferTime = Le32(in + 16);
    out->periodTime = Le32(in + 20);
}

void WritePlayInfo(const PlayInfo &in, unsigned char *out)
{
    PutLe32(out, in.rate);
    PutLe32(out + 4, in.channels);
    PutLe32(out + 8, in.chunkSize);
    PutLe32(out + 12, in.reconnectDelay);
    PutLe32(out + 16, in.bufferTime);
    PutLe32(out + 20, in.periodTime);
}

// The bit rate takes two bytes at offset 4 and the sample rate starts at 8, so bytes 6 and 7 are
// skipped.
void ReadEncInfo(const unsigned char *in, EncInfo *out)
{
    out->mp3ChunkSize = Le32(in);
    out->bitRate = Le16(in + 4);
    out->sampleRate = Le32(in + 8);
}

void WriteEncInfo(const EncInfo &in, unsigned char *out)
{
    // Clears the message first so that the two unused bytes go out as zero, not as leftover
    // memory.
    memset(out, 0, ENC_INFO_SIZE);
    PutLe32(out, in.mp3ChunkSize);
    PutLe16(out + 4, static_cast<uint16_t>(in.bitRate));
    PutLe32(out + 8, in.sampleRate);
}

// Reads fields from offset 4 up to byte 31 and ignores the first four bytes. The crc is read
// unsigned, unlike the other 16-bit fields, so values from 0x8000 up keep their magnitude.
void ReadChunkHeader(const unsigned char *in, ChunkHeader *out)
{
    out->rate = Le32(in + 4);
    out->channels = Le16(in + 8);
    out->bodyLength = Le16(in + 10);
    out->crc = LeU16(in + 12);
    out->encode = Le16(in + 14);
    out->mp3SampleRate = Le32(in + 16);
    out->mp3BitRate = Le16(in + 20);
    out->mp3ChunkSize = Le16(in + 22);
    out->bufferTime = Le32(in + 24);
    out->periodTime = Le32(in + 28);
}

void WriteChunkHeader(const ChunkHeader &in, unsigned char *out)
{
    // The first four bytes have no field in ChunkHeader and stay zero through this clearing.
    memset(out, 0, CHUNK_HEADER_SIZE);
    PutLe32(out + 4, in.rate);
    PutLe16(out + 8, static_cast<uint16_t>(in.channels));
    PutLe16(out + 10, static_cast<uint16_t>(in.bodyLength));
    PutLe16(out + 12, in.crc);
    PutLe16(out + 14, static_cast<uint16_t>(in.encode));
    PutLe32(out + 16, in.mp3SampleRate);
    PutLe16(out + 20, static_cast<uint16_t>(in.mp3BitRate));
    PutLe16(out + 22, static_cast<uint16_t>(in.mp3ChunkSize));
    PutLe32(out + 24, in.bufferTime);
    PutLe32(out + 28, in.periodTime);
}

// Loads the servers from the configuration. The global pointer is overwritten, so an earlier list
// must be released with FreeServerList first. A failure after the allocation leaves the array in
// gtServerList, where FreeServerList can release it.
int SetServerList()
{
    int count = 0;
    if (GetXmlInt("/config/client/server_cnt", &count) != 0)
        return -1;
    // Multicast needs no server; unicast at least one.
    if (count < 0 || (count == 0 && GetCastType() == CAST_UNICAST)) {
        LOG_ERROR("Client - server count must be at least 1 : parameter[%s] = [%d]\n", "/config/client/server_cnt",
                  count);
        return -1;
    }
    // At least one element is requested because calloc may return null for a size of zero, which
    // would look like a lack of memory in multicast mode.
    gtServerList = static_cast<ServerEntry *>(calloc(count > 0 ? count : 1, sizeof(ServerEntry)));
    if (gtServerList == nullptr) {
        LOG_ERROR("malloc() gtServerList failed : [%02d]\n", errno);
        return -1;
    }
    gtClientParams.serverCount = count;
    for (int i = 0; i < count; ++i) {
        char ipKey[64];
        char portKey[64];
        // The first server's keys carry no number and the others count from 1: three servers are
        // read from ip, ip1 and ip2, with port, port1 and port2 beside them.
        if (i == 0) {
            snprintf(ipKey, sizeof(ipKey), "%s", "/config/client/ip");
            snprintf(portKey, sizeof(portKey), "%s", "/config/client/port");
        } else {
            snprintf(ipKey, sizeof(ipKey), "%s%d", "/config/client/ip", i);
            snprintf(portKey, sizeof(portKey), "%s%d", "/config/client/port", i);
        }
        char ip[XML_VALUE_SIZE];
        if (GetXmlNode(ipKey, ip) != 0) {
            LOG_ERROR("GetXmlNode() failed : parameter[%s]\n", ipKey);
            return -1;
        }
        if (strlen(ip) >= sizeof(gtServerList[i].ip)) {
            LOG_ERROR("Client - server address longer than %d characters : parameter[%s]\n",
                      static_cast<int>(sizeof(gtServerList[i].ip)) - 1, ipKey);
            return -1;
        }
        int port = 0;
        if (GetXmlInt(portKey, &port) != 0)
            return -1;
        if (port <= 0 || port > 65535) {
            LOG_ERROR("Client - server port out of range : parameter[%s] = [%d]\n", portKey, port);
            return -1;
        }
        snprintf(gtServerList[i].ip, sizeof(gtServerList[i].ip), "%s", ip);
        gtServerList[i].port = port;
        gtServerList[i].alive = 1;
    }
    return 0;
}

void FreeServerList()
{
    LOG_INFO("free server list..\n");
    free(gtServerList);
    gtServerList = nullptr;
    // The count goes to zero with the pointer, so loops over the list run no times instead of
    // reading through null.
    gtClientParams.serverCount = 0;
}

// Returns the new descriptor without storing it; the caller must put it in gSockFd before the next
// steps. The web log entry, the connection record and the web block follow only after success, so
// a failed attempt leaves the old record in place.
int InitSocket()
{
    char address[XML_VALUE_SIZE];
    int port = 0;
    int fd;
    if (GetCastType() == CAST_UNICAST) {
        const char *ip = nullptr;
        // ip points into the server list on success, and the address is copied out so that both
        // modes continue with the same local buffer.
        fd = ConnectUnicast(&ip, &port);
        if (fd >= 0)
            snprintf(address, sizeof(address), "%s", ip);
    } else {
        fd = JoinMulticast(address, &port);
    }
    if (fd < 0)
        return -1;
    WriteWebLog("streamrx_conn", address);
    // Both paths above bound the address to the connection record's size.
    SetCurrentConn(address, port);
    SendToWebBlock(WEB_CONN_INFO);
    return fd;
}

// Works on gSockFd. The time-out and no-delay settings are optional and only logged when refused,
// as TCP_NODELAY is on a datagram socket. In unicast mode this call also carries out the host name
// exchange, so it blocks until the server has greeted.
int InitSocketOption()
{
    int result = 0;
    if (SetLingerOff(gSockFd) < 0) {
        LOG_ERROR("setsockopt() SO_LINGER failed : [%02d] %s\n", errno, strerror(errno));
        result = -1;
    }
    // Limits each blocking receive to 2 s, so a silent peer cannot hold the thread inside recv; a
    // receive that got nothing then fails with EAGAIN.
    struct timeval tv = {2, 0};
    if (setsockopt(gSockFd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv)) < 0)
        LOG_ERROR("setsockopt() SO_RCVTIMEO failed : [%02d] %s\n", errno, strerror(errno));
    int one = 1;
    if (setsockopt(gSockFd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one)) < 0)
        LOG_ERROR("setsockopt() SO_NODELAY failed : [%02d] %s\n", errno, strerror(errno));
    if (GetCastType() == CAST_UNICAST) {
        LOG_INFO("Client - Send client hostname..\n");
        result = SendHostName();
    }
    return result;
}

// Builds the whole reply before waiting for the server, so a missing host name or MAC address
// fails at once. The first half of the message holds the name and the second half the MAC address,
// each zero-terminated.
int SendHostName()
{
    unsigned char message[HOSTNAME_MSG_SIZE];
    memset(message, 0, sizeof(message));
    char host[XML_VALUE_SIZE];
    if (GetXmlNode("/config/hostname", host) != 0) {
        LOG_ERROR("GetXmlNode() failed : parameter[%s]\n", "/config/hostname");
        return -1;
    }
    int n = snprintf(reinterpret_cast<char *>(message), HOSTNAME_HALF_SIZE, "hostName:%s", host);
    if (n < 0 || n >= HOSTNAME_HALF_SIZE) {
        // The prefix "hostName:" takes 9 characters and the terminator 1, which leaves the half
        // size minus 10 for the name itself.
        LOG_ERROR("SendHostName() host name longer than %d characters..\n", HOSTNAME_HALF_SIZE - 10);
        return -1;
    }

    const char *netIf = getenv("UNIT_NET_IF");
    if (netIf == nullptr || netIf[0] == '\0')
        netIf = "eth0";
    char relative[256];
    char macPath[CONFIG_PATH_SIZE];
    snprintf(relative, sizeof(relative), "/sys/class/net/%s/address", netIf);
    int macFd = UnitPath(relative, macPath, sizeof(macPath)) != nullptr ? open(macPath, O_RDONLY) : -1;
    if (macFd < 0) {
        LOG_ERROR("SendHostName() Get mac address failed..\n");
        return -1;
    }
    char mac[HOSTNAME_HALF_SIZE];
    ssize_t got = read(macFd, mac, sizeof(mac));
    close(macFd);
    if (got <= 0) {
        LOG_ERROR("SendHostName() Get mac address failed..\n");
        return -1;
    }
    // The address file ends in a newline, which becomes the terminator: 18 bytes read give 17
    // characters of address. As got is at least 1 and at most one half, the index is valid and the
    // copy below stays within the second half.
    mac[got - 1] = '\0';  // the line end
    memcpy(message + HOSTNAME_HALF_SIZE, mac, got);

    int ready = WaitReadableLocal(gSockFd, 10);
    if (ready < 0) {
        LOG_ERROR("Client - SendHostName() select() failed : [%02d] %s\n", errno, strerror(errno));
        return -1;
    }
    if (ready == 0) {
        LOG_ERROR("Client - SendHostName() not response server..\n");
        return -1;
    }
    // The server speaks first. Any non-empty greeting will do, as its content is not examined; it
    // only has to arrive before the reply is sent.
    char greeting[128];
    ssize_t r = recv(gSockFd, greeting, sizeof(greeting), 0);
    if (r < 0) {
        LOG_ERROR("SendHostName() recv failed : [%02d] %s\n", errno, strerror(errno));
        return -1;
    }
    if (r == 0) {
        LOG_ERROR("SendHostName() reset by peer\n");
        return -1;
    }
    // MSG_NOSIGNAL turns a write to a closed connection into an EPIPE error instead of a SIGPIPE
    // that would end the process. A partial send counts as failure.
    if (send(gSockFd, message, sizeof(message), MSG_NOSIGNAL) != static_cast<ssize_t>(sizeof(message))) {
        LOG_ERROR("SendHostName() send hostname failed : [%02d] %s\n", errno, strerror(errno));
        return -1;
    }
    return 0;
}

// Decides whether a received description can be played in the buffers this run already has. It
// changes nothing, so a refusal leaves the current stream information valid.
int CheckPlayInfo(const PlayInfo &info, int mp3Mode)
{
    if (info.rate < 0 || info.rate > kMaxRate || info.channels < 0 || info.channels > kMaxChannels) {
        LOG_ERROR("Client - play information invalid rate/channels : [%d/%d]\n", info.rate, info.channels);
        return -1;
    }
    if (info.chunkSize <= 0 || info.chunkSize > MAX_BODY_LENGTH) {
        LOG_ERROR("Client - play information invalid chunk size : [%d] (1..%d)\n", info.chunkSize, MAX_BODY_LENGTH);
        return -1;
    }
    // Slots are played as whole frames of 16-bit samples: a PCM chunk must be
    // made of them (a partial frame would shift every later one), and the
    // played half of an MP3 slot must hold at least one (none would write
    // nothing and the playback loop would spin).
    const int frameBytes = info.channels * 2;
    const int played = mp3Mode ? info.chunkSize / MP3_PLAY_DIVISOR : info.chunkSize;
    // With 2 channels a frame is 4 bytes, so a PCM chunk of 1024 passes and one of 1022 fails with
    // 2 bytes left over. The frameBytes test comes first because 0 channels pass the range check
    // above and would make the remainder divide by zero.
    if (frameBytes <= 0 || played < frameBytes || (!mp3Mode && info.chunkSize % frameBytes != 0)) {
        LOG_ERROR("Client - play information invalid chunk size : [%d] for [%d] channels (whole frames of [%d] bytes)\n",
                  info.chunkSize, info.channels, frameBytes);
        return -1;
    }
    if (gStartMode != -1 && mp3Mode != gStartMode)
        return -1;
    // The stack slots and the receive buffer keep the size of the run's first
    // stream; a different size could only be played by cutting or overrunning.
    if (GetSlotSize() > 0 && info.chunkSize != GetSlotSize()) {
        LOG_ERROR("Client - play information chunk size changed : [%d/%d]\n", info.chunkSize, GetSlotSize());
        return -1;
    }
    return CheckStackFits(info);
}

// Called for MP3 streams only. 128 kbit/s at 44100 Hz passes, as do two zeros, while 7 kbit/s is
// refused.
int CheckEncInfo(const EncInfo &enc)
{
    // 0 means not given: the chunk queue then takes its default unit.
    const bool bitRateOk = enc.bitRate == 0 || (enc.bitRate >= kMinMp3BitRate && enc.bitRate <= kMaxMp3BitRate);
    const bool sampleRateOk =
        enc.sampleRate == 0 || (enc.sampleRate >= kMinMp3SampleRate && enc.sampleRate <= kMaxMp3SampleRate);
    if (bitRateOk && sampleRateOk)
        return 0;
    LOG_ERROR("Client - play information invalid encode information : [%d kbit/s, %d Hz] (%d..%d kbit/s, %d..%d Hz)\n",
              enc.bitRate, enc.sampleRate, kMinMp3BitRate, kMaxMp3BitRate, kMinMp3SampleRate, kMaxMp3SampleRate);
    return -1;
}

int WriteSampleRateFile(int rate)
{
    char path[CONFIG_PATH_SIZE];
    if (UnitPath("/tmp/sampleRate", path, sizeof(path)) == nullptr) {
        LOG_ERROR("Client - Open file [%s] failed : [%02d] %s\n", "/tmp/sampleRate", ENAMETOOLONG,
                  strerror(ENAMETOOLONG));
        return -1;
    }
    // Replaced whole: the panel reads this file at any moment, and a full
    // /tmp must not leave it torn while the write is reported done.
    char text[32];
    // The longest int with " Hz" takes 14 characters, so the text is never cut and length is its
    // true size; 44100 gives "44100 Hz", 8 bytes.
    int length = snprintf(text, sizeof(text), "%d Hz", rate);
    if (ReplaceFile(path, text, static_cast<size_t>(length)) != 0) {
        LOG_ERROR("Client - Write file [%s] failed : [%02d] %s\n", path, errno, strerror(errno));
        return -1;
    }
    return 0;
}

int RecvPlayInfo()
{
    PlayInfo info;
    EncInfo enc;
    memset(&info, 0, sizeof(info));
    memcpy(&enc, &gtEncInfo, sizeof(enc));
    int mp3Mode = 0;
    int rc = GetCastType() == CAST_UNICAST ? RecvPlayInfoUnicast(&info, &enc, &mp3Mode)
                                           : RecvPlayInfoMulticast(&info, &enc, &mp3Mode);
    return rc != 0 ? -1 : ApplyPlayInfo(info, enc, mp3Mode);
}

int ApplyPlayInfo(const PlayInfo &info, const EncInfo &enc, int mp3Mode)
{
    if (CheckPlayInfo(info, mp3Mode) != 0 || (mp3Mode && CheckEncInfo(enc) != 0))
        return -1;
    StorePlayInfo(info, enc);
    gtVarFlag.mp3Mode = static_cast<uint8_t>(mp3Mode);
    if (gStartMode == -1)
        gStartMode = mp3Mode;
    if (WriteSampleRateFile(info.rate) != 0)
        return -1;
    SendToWebBlock(WEB_PLAY_INFO);
    return 0;
}

// Repeats the connection sequence in its fixed order. Each step uses the result of the one before,
// so the first failure ends the attempt with -1.
int ReconnSocket()
{
    // The server's delay counts in units of 50 microseconds: 2000 gives a pause of 100000
    // microseconds, or 0.1 s. Zero and negative values mean no pause.
    long long delay = gtPlayInfo.reconnectDelay > 0 ? static_cast<long long>(gtPlayInfo.reconnectDelay) * 50 : 0;
    LOG_INFO("Client - Sleep for [%d] usec\n", static_cast<int>(delay));
    usleep(static_cast<useconds_t>(delay));
    LOG_INFO("Client - Close current socket..\n");
    CloseSocket();
    LOG_INFO("Client - Init new socket..\n");
    gSockFd = InitSocket();
    if (gSockFd < 0)
        return -1;
    LOG_INFO("Client - Set new socket option..\n");
    if (InitSocketOption() != 0)
        return -1;
    LOG_INFO("Client - Recv play information from server..\n");
    if (RecvPlayInfo() != 0)
        return -1;
    LOG_INFO("Client - SetPcmHandle called..\n");
    // Set last, so the reset is requested only once the new play information has been accepted and
    // stored.
    gtVarFlag.pcmReset = 1;
    return 0;
}

namespace {

void NoteDisconnect()
{
    // The exchange lets one caller alone see the non-zero flag, so a disconnection is logged once
    // even when CloseSocket and ShutdownSocket both run.
    if (gtVarFlag.connected.exchange(0) != 0) {
        char ip[sizeof(gIpAddr)];
        pthread_mutex_lock(&gPlayInfoMutex);
        // Copied under the lock so that the log call below runs without holding it.
        memcpy(ip, gIpAddr, sizeof(ip));
        pthread_mutex_unlock(&gPlayInfoMutex);
        WriteWebLog("streamrx_dis_conn", ip);
    }
    LOG_INFO("CloseSocket called..\n");
}

} // namespace

void CloseSocket()
{
    NoteDisconnect();
    // Taking the descriptor and leaving -1 is one atomic step, so two simultaneous calls cannot
    // close the same number twice. Calling this without a connection closes nothing.
    int fd = gSockFd.exchange(-1);
    if (fd != -1)
        close(fd);
}

// Another thread may be inside a call on the socket: closing it there could
// hand its number to the next file opened, so the connection is only shut
// down and the descriptor goes with the process.
void ShutdownSocket()
{
    NoteDisconnect();
    // Only loaded, not exchanged: gSockFd keeps its number, and a thread blocked in recv on the
    // connection is woken by the shutdown.
    int fd = gSockFd.load();
    if (fd != -1)
        shutdown(fd, SHUT_RDWR);
}

// Replaces both records in one locked step, so play information from one stream cannot be stored
// beside encode information from another.
void StorePlayInfo(const PlayInfo &info, const EncInfo &enc)
{
    pthread_mutex_lock(&gPlayInfoMutex);
    gtPlayInfo = info;
    gtEncInfo = enc;
    pthread_mutex_unlock(&gPlayInfoMutex);
}

// Returns all fields from one moment. Separate calls such as GetRate and GetChannels take the lock
// each time, and a reconnection between them can mix two streams.
PlayInfo CurrentPlayInfo()
{
    return Locked(gtPlayInfo);
}

int GetRate()
{
    return Locked(gtPlayInfo.rate);
}

int GetChannels()
{
    return Locked(gtPlayInfo.channels);
}

int GetChunkSize()
{
    return Locked(gtPlayInfo.chunkSize);
}

int GetEncodeBitRate()
{
    return Locked(gtEncInfo.bitRate);
}

int GetEncodeSampleRate()
{
    return Locked(gtEncInfo.sampleRate);
}

void GetCurrentConnInfo(ConnInfo *out)
{
    *out = Locked(gtCurrentConnInfo);
}
