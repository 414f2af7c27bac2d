// Order port: one order per connection from local clients, JSON reports in
// reply; the same reports pushed to the gateway, and the monitor told when
// the process ends.
#include "pcm_extOrder.h"

#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "pcm_log.h"
#include "pcm_main.h"
#include "pcm_playfunc.h"
#include "pcm_rtprx.h"
#include "pcm_string.h"
#include "pcm_sync.h"

namespace {

// Order and reply header, 8 bytes, little-endian:
//   0 type (u8) | 1..3 zero | 4 length (i32) of the body that follows
const int kHeaderSize = 8;
// The play information report is the longest fixed-form one: with two ten-digit rates it comes to
// about 100 characters, so it fits. The sync and RTP session reports use larger buffers of their
// own.
const int kReportSize = 128;
// Orders carry a few bytes (a volume); anything longer is refused unread.
const int kMaxOrderBody = 64;
// Orders are served one at a time by a single thread, so clients that connect meanwhile wait in
// this queue.
const int kListenBacklog = 40;
const char kDefaultListen[] = "127.0.0.1";

// Some numbers match the WEB_ types of the gateway reports, but the direction differs: order 11
// brings a volume in, while WEB_VOLUME, also 11, reports the volume out.
enum {
    ORDER_ALIVE = 1,
    ORDER_REPORT_ALL = 10,
    ORDER_VOLUME = 11,
    ORDER_LEVEL = 12,
    ORDER_SYNC = 20,
    ORDER_RTP_SESSIONS = 21,
    ORDER_EXIT = 99,
};

// Last level reported; sent again while the level does not change.
std::atomic<int> gLastLevel{0};

// The length is written byte by byte, so the result does not depend on the byte order of the
// machine. A length of 300 (0x12C) becomes 2C 01 00 00 in bytes 4 to 7; bytes 1 to 3 stay zero
// from the memset.
void EncodeHeader(int type, int32_t length, unsigned char out[kHeaderSize])
{
    memset(out, 0, kHeaderSize);
    out[0] = static_cast<unsigned char>(type);
    uint32_t v = static_cast<uint32_t>(length);
    for (int i = 0; i < 4; ++i)
        out[4 + i] = static_cast<unsigned char>(v >> (8 * i));
}

// Each byte is widened to unsigned before the shift, because a top byte of 0x80 or more would
// overflow a signed int. Four FF bytes decode to -1, which ServeOrder() refuses as a length.
void DecodeHeader(const unsigned char in[kHeaderSize], int *type, int32_t *length)
{
    *type = in[0];
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i)
        v |= static_cast<uint32_t>(in[4 + i]) << (8 * i);
    *length = static_cast<int32_t>(v);
}

// Loops because send() may take only part of the data. With MSG_DONTWAIT in flags a full socket
// buffer ends the loop with -1, possibly after some bytes have already gone out. MSG_NOSIGNAL
// turns a closed peer into an error return; without it SIGPIPE could end the process.
int SendAll(int fd, const void *data, size_t length, int flags)
{
    const char *p = static_cast<const char *>(data);
    while (length > 0) {
        ssize_t n = send(fd, p, length, flags | MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return -1;
        p += n;
        length -= static_cast<size_t>(n);
    }
    return 0;
}

// Common part of the six report writers: header, then the body.
void SendReport(const char *writer, int type, int fd, const char *body, bool blockingBody)
{
    // The copy includes the terminating zero, but the header announces and the socket gets only
    // the characters before it.
    int length = static_cast<int>(strlen(body));
    char *data = static_cast<char *>(malloc(length + 1));
    if (data == nullptr) {
        LOG_ERROR("ProcExtOrder - %s() malloc() data failed : [%02d] %s\n", writer, errno, strerror(errno));
        return;
    }
    memcpy(data, body, length + 1);
    unsigned char head[kHeaderSize];
    EncodeHeader(type, length, head);
    // The header never waits for the peer; the body waits only when the caller asks for it. If the
    // header fails the body is not sent, since the receiver could not tell where it starts.
    // Failures are logged and not returned, so callers cannot see them.
    if (SendAll(fd, head, sizeof(head), MSG_DONTWAIT) < 0) {
        LOG_ERROR("ProcExtOrder - %s() send() head failed : [%02d] %s\n", writer, errno, strerror(errno));
    } else if (SendAll(fd, data, length, blockingBody ? 0 : MSG_DONTWAIT) < 0) {
        LOG_ERROR("ProcExtOrder - %s() send() body failed : [%02d] %s\n", writer, errno, strerror(errno));
    }
    free(data);
}

// A negative reading means no new level, and the last good one is repeated. After readings of 40
// and then -1 the report says 40 both times; before the first good reading it says 0.
int ReportLevel()
{
    int level = GetLevelValue();
    if (level < 0)
        return gLastLevel.load();
    gLastLevel.store(level);
    return level;
}

// Returns -1 so that an error path can close the socket and fail in one statement. A negative fd
// is left alone.
int CloseFd(int fd)
{
    if (fd >= 0)
        close(fd);
    return -1;
}

}  // namespace

// The type is repeated inside the JSON body, so one writer serves both an order reply and a
// gateway push. stat is the termination flag: 0 while the process runs.
void GetClientAlive(int type, int fd)
{
    char body[kReportSize];
    snprintf(body, sizeof(body), "{\"type\":\"%d\", \"data\":{\"stat\":\"%d\"}}", type, GetFlagTerm());
    SendReport("GetClientAlive", type, fd, body, false);
}

void GetClientVolume(int type, int fd)
{
    char body[kReportSize];
    snprintf(body, sizeof(body), "{\"type\":\"%d\", \"data\":{\"volume\":\"%d\"}}", type, GetPlayVolume());
    SendReport("GetClientVolume", type, fd, body, true);
}

void GetClientLevelStat(int type, int fd)
{
    char body[kReportSize];
    snprintf(body, sizeof(body), "{\"type\":\"%d\", \"data\":{\"level\":\"%d\"}}", type, ReportLevel());
    SendReport("GetClientLevelStat", type, fd, body, false);
}

// The address is terminated by force before %s reads it, so an ip field filled to its last byte
// cannot run on into the memory behind it.
void GetClientConnInfo(int type, int fd)
{
    ConnInfo conn;
    GetCurrentConnInfo(&conn);
    conn.ip[sizeof(conn.ip) - 1] = '\0';
    char body[kReportSize];
    snprintf(body, sizeof(body), "{\"type\":\"%d\", \"data\":{\"ipAddr\":\"%s\", \"port\":\"%d\"}}", type, conn.ip,
             conn.port);
    SendReport("GetClientConnInfo", type, fd, body, false);
}

void GetClientPlayInfo(int type, int fd)
{
    char body[kReportSize];
    // The second snprintf() continues at the terminating zero of the first. For type 14 the
    // opening part is 22 characters, which leaves 106 bytes of the buffer. MP3 reports end with a
    // bit rate, PCM reports with a channel count.
    int used = snprintf(body, sizeof(body), "{\"type\":\"%d\", \"data\":{", type);
    if (GetEncodeMode()) {
        snprintf(body + used, sizeof(body) - used,
                 "\"cast\":\"%d\", \"encode\":\"%s\", \"sampleRate\":\"%d\", \"bitRate\":\"%d\"}}", GetCastType(),
                 "mp3", GetEncodeSampleRate(), GetEncodeBitRate());
    } else {
        snprintf(body + used, sizeof(body) - used,
                 "\"cast\":\"%d\", \"encode\":\"%s\", \"sampleRate\":\"%d\", \"channel\":\"%d\"}}", GetCastType(),
                 "pcm", GetRate(), GetChannels());
    }
    SendReport("GetClientPlayInfo", type, fd, body, false);
}

void GetClientSyncStat(int type, int fd)
{
    char body[1024];
    SyncReport(type, body, sizeof(body));
    SendReport("GetClientSyncStat", type, fd, body, false);
}

// The static buffer is shared by every call, so two threads must not run this at the same time; in
// this file only DispatchOrder() calls it. The body is sent blocking because a list of this size
// may not fit the socket buffer at once, and a non-blocking send would cut it short.
void GetClientRtpSessions(int type, int fd)
{
    static char body[20000];
    // Stays empty unless the cast mode is RTP, so SapReport() gets an empty name when no RTP
    // session is being played.
    char playing[XML_VALUE_SIZE + 16] = "";
    if (GetCastType() == CAST_RTP)
        RtpPlayingName(playing, sizeof(playing));
    SapReport(type, playing, body, sizeof(body));
    SendReport("GetClientRtpSessions", type, fd, body, true);
}

void GetOrderUnknown(int type, int fd)
{
    SendReport("GetOrderUnknown", type, fd, "unknown", false);
}

// The results are not checked here. The users of the ports do that: OpenOrderPort() refuses a
// number outside 1..65535, and SendToWebBlock() gives up when the gateway port is not positive.
void InitExtPortList()
{
    GetXmlInt("/config/client/ext_port/ext_id", &gtExtPortList.extId);
    GetXmlInt("/config/client/ext_port/gateway", &gtExtPortList.gateway);
    GetXmlInt("/config/client/ext_port/monitor", &gtExtPortList.monitor);
}

namespace {

// The caller must keep length within kMaxOrderBody, as ServeOrder() does; text has one byte more
// for the terminator. "35\r\n" is trimmed to "35" and gives 35, while "35x", "-1" and a body of
// blanks give -1 and leave *volume untouched.
int ParseVolumeOrder(const char *body, int length, int *volume)
{
    if (body == nullptr || length <= 0)
        return -1;
    char text[kMaxOrderBody + 1];
    memcpy(text, body, length);
    text[length] = '\0';
    // Clients may end the number with a NUL or a line end.
    int end = length;
    while (end > 0 && (text[end - 1] == '\0' || text[end - 1] == '\n' || text[end - 1] == '\r' ||
                       text[end - 1] == ' '))
        text[--end] = '\0';
    if (end == 0)
        return -1;
    // strtol() reports overflow only through errno, so errno must be cleared first or an older
    // error would reject a good number. stop equal to text means that no digit was found.
    errno = 0;
    char *stop = nullptr;
    long v = strtol(text, &stop, 10);
    if (errno != 0 || stop == text || *stop != '\0' || v < 0 || v > INT_MAX)
        return -1;
    *volume = static_cast<int>(v);
    return 0;
}

// A bad body is logged and the volume stays as it was. The ordering client gets no reply; the new
// volume goes to the gateway over a connection of its own.
void SetVolumeOrder(const char *body, int length)
{
    int volume = 0;
    if (ParseVolumeOrder(body, length, &volume) < 0) {
        // The body has no terminating zero, so the precision has to limit how much of it is
        // printed.
        LOG_ERROR("Client - ProcExtOrder() volume order ignored : body [%.*s] is not a volume\n",
                  body != nullptr ? length : 0, body != nullptr ? body : "");
        return;
    }
    SetClientVolume(volume);
    SendToWebBlock(WEB_VOLUME);
}

// Replies go to fd only for alive, level, sync, RTP session and unknown orders. Report-all answers
// through the gateway instead, with one connection per report, and exit only raises a flag that
// ProcExtOrder() finds on its next pass.
void DispatchOrder(int fd, int type, const char *body, int length)
{
    switch (type) {
    case ORDER_ALIVE:
        GetClientAlive(type, fd);
        break;
    case ORDER_REPORT_ALL:
        SendToWebBlock(WEB_ALIVE);
        SendToWebBlock(WEB_CONN_INFO);
        SendToWebBlock(WEB_PLAY_INFO);
        break;
    case ORDER_VOLUME:
        SetVolumeOrder(body, length);
        break;
    case ORDER_LEVEL:
        GetClientLevelStat(type, fd);
        break;
    case ORDER_SYNC:
        GetClientSyncStat(type, fd);
        break;
    case ORDER_RTP_SESSIONS:
        GetClientRtpSessions(type, fd);
        break;
    case ORDER_EXIT:
        LOG_INFO("Client - Exit process.. \n");
        SetFlagExtOrder();
        break;
    default:
        GetOrderUnknown(type, fd);
        break;
    }
}

// Reads one order from a fresh connection and answers it.
void ServeOrder(int fd)
{
    // close() may wait up to a second for the reply to be delivered. The receive timeout below
    // likewise limits each read to a second, because while one client is served no other order is
    // accepted.
    struct linger lg = {1, 1};
    if (setsockopt(fd, SOL_SOCKET, SO_LINGER, &lg, sizeof(lg)) < 0)
        LOG_ERROR("setsockopt() SO_LINGER failed : [%02d] %s\n", errno, strerror(errno));
    struct timeval tv = {1, 0};
    if (setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv)) < 0)
        LOG_ERROR("setsockopt() SO_RCVTIMEO failed : [%02d] %s\n", errno, strerror(errno));

    // Zeroed because a client that closes without sending gives n == 0 and passes the check below.
    // It is then handled as type 0 with no body, which DispatchOrder() answers as unknown.
    unsigned char head[kHeaderSize] = {0};
    ssize_t n = recv(fd, head, sizeof(head), MSG_WAITALL);
    if (n < 0 || (n > 0 && n < kHeaderSize)) {
        // A short read does not set errno, so a reset connection is logged in its place.
        int err = n < 0 ? errno : ECONNRESET;
        LOG_ERROR("Client - ProcExtOrder() recv() headLen failed : [%02d] %s\n", err, strerror(err));
        return;
    }
    int type = 0;
    int32_t length = 0;
    DecodeHeader(head, &type, &length);
    // This check must come before the body is read: it is what keeps recv() within body and
    // ParseVolumeOrder() within its text buffer.
    if (length < 0 || length > kMaxOrderBody) {
        LOG_ERROR("Client - ProcExtOrder() order [%d] refused : body length [%d] outside 0..%d\n", type, length,
                  kMaxOrderBody);
        return;
    }
    char body[kMaxOrderBody];
    if (length > 0) {
        n = recv(fd, body, length, MSG_WAITALL);
        if (n != length) {
            int err = n < 0 ? errno : ECONNRESET;
            LOG_ERROR("Client - ProcExtOrder() recv() body failed : [%02d] %s\n", err, strerror(err));
            return;
        }
    }
    DispatchOrder(fd, type, length > 0 ? body : nullptr, length);
}

// Address the order port listens on: the unit itself unless
// STREAMRX_ORDER_LISTEN names another.
in_addr ListenAddress()
{
    in_addr addr;
    inet_aton(kDefaultListen, &addr);
    // An unset or empty variable keeps the loopback address, and so does one that inet_aton()
    // cannot read, which is logged as well.
    const char *wanted = getenv("STREAMRX_ORDER_LISTEN");
    if (wanted == nullptr || wanted[0] == '\0')
        return addr;
    in_addr other;
    if (inet_aton(wanted, &other) == 0) {
        LOG_ERROR("Client - ProcExtOrder() listen address [%s] invalid, using [%s]\n", wanted, kDefaultListen);
        return addr;
    }
    return other;
}

int OpenOrderPort()
{
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) {
        LOG_ERROR("Client - ProcExtOrder() socket() failed : [%02d] %s\n", errno, strerror(errno));
        return -1;
    }
    // Lets a restarted process bind the port while connections of the previous run are still in
    // TIME_WAIT.
    int on = 1;
    if (setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on)) < 0) {
        LOG_ERROR("Client - ProcExtOrder() setsockopt() SO_REUSEADDR failed : [%02d]\n", errno);
        return CloseFd(fd);
    }
    int port = gtExtPortList.extId;
    sockaddr_in sa;
    memset(&sa, 0, sizeof(sa));
    sa.sin_family = AF_INET;
    sa.sin_addr = ListenAddress();
    sa.sin_port = htons(static_cast<uint16_t>(port));
    // Refused before bind() because the cast to 16 bits would quietly turn 70000 into 4464, and
    // with port 0 the kernel would pick any free port.
    if (port <= 0 || port > 65535) {
        LOG_ERROR("Client - ProcExtOrder() bind() failed : [%02d] %s\n", EINVAL, "order port not configured");
        return CloseFd(fd);
    }
    if (bind(fd, reinterpret_cast<sockaddr *>(&sa), sizeof(sa)) < 0) {
        LOG_ERROR("Client - ProcExtOrder() bind() failed : [%02d] %s\n", errno, strerror(errno));
        return CloseFd(fd);
    }
    if (listen(fd, kListenBacklog) < 0) {
        LOG_ERROR("Client - ProcExtOrder() listen() failed : [%02d] %s\n", errno, strerror(errno));
        return CloseFd(fd);
    }
    return fd;
}

// 1 when a connection waits, 0 after the idle second, -1 on error. poll,
// not select: the socket's number may be past FD_SETSIZE.
int WaitForOrder(int listenFd)
{
    struct pollfd p = {listenFd, POLLIN, 0};
    // The one-second limit sets the pace of ProcExtOrder(): an idle port sends a level report
    // about once a second, and a flag raised by another thread is noticed within about that time.
    int r = poll(&p, 1, 1000);
    if (r < 0)
        LOG_ERROR("select() failed : [%02d] %s\n", errno, strerror(errno));
    return r < 0 ? -1 : r > 0 ? 1 : 0;
}

}  // namespace

namespace {

// The thread ends by itself only when it claims its stopped flag; when the
// shutdown has claimed it first, it waits for the shutdown's cancel, so
// that the cancel never reaches a thread that has already ended.
void ClaimOrderThreadEnd()
{
    if (!ClaimOwnEnd(gtVarFlag.extOrderStopped))
        AwaitCancel();
}

}  // namespace

// Serves one connection after another until the termination or the exit flag is up. If the port
// cannot be opened only this thread ends; StartThread() has already reported success, so playback
// goes on without an order port.
void *ProcExtOrder(void *)
{
    pthread_setcancelstate(PTHREAD_CANCEL_ENABLE, nullptr);
    int listenFd = OpenOrderPort();
    if (listenFd < 0) {
        ClaimOrderThreadEnd();
        return nullptr;
    }
    SendToWebBlock(WEB_CONN_INFO);
    for (;;) {
        // Both flags are tested at the top of each pass, so an exit order takes effect as soon as
        // its connection is closed. The thread claims its own end before it calls CloseProcess();
        // otherwise the shutdown would have to cancel the very thread that runs it.
        if (GetFlagTerm() || GetFlagExtOrder()) {
            close(listenFd);
            ClaimOrderThreadEnd();
            CloseProcess();
            return nullptr;
        }
        int r = WaitForOrder(listenFd);
        if (r < 0)
            continue;
        if (r == 0) {
            SendToWebBlock(WEB_LEVEL);
            continue;
        }
        int fd = accept(listenFd, nullptr, nullptr);
        if (fd < 0) {
            LOG_ERROR("Client - ProcExtOrder() accept() failed : [%02d] %s\n", errno, strerror(errno));
            continue;
        }
        ServeOrder(fd);
        close(fd);
    }
}

// Every report uses a fresh connection: first the 4-byte order port number, then the header and
// body from a report writer. The return value of 0 covers only the connection and the port number,
// because the writers just log their failures.
int SendToWebBlock(int type)
{
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) {
        LOG_VERBOSE("SendToWebBlock() socket() failed : [%02d] %s\n", errno, strerror(errno));
        return -1;
    }
    if (gtExtPortList.gateway <= 0)
        return CloseFd(fd);
    if (ConnectLocal(fd, gtExtPortList.gateway) < 0) {
        // Only a timeout is logged. A refused connection returns -1 silently; otherwise a gateway
        // that is not running would add an error line with every idle second's level report.
        if (errno == ETIMEDOUT)
            LOG_ERROR("SendToWebBlock() connect() failed : [%02d] %s\n", errno, strerror(errno));
        return CloseFd(fd);
    }
    // Tells the gateway which order port the report belongs to, lowest byte first: port 5000
    // (0x1388) is sent as 88 13 00 00.
    unsigned char id[4];
    uint32_t extId = static_cast<uint32_t>(gtExtPortList.extId);
    for (int i = 0; i < 4; ++i)
        id[i] = static_cast<unsigned char>(extId >> (8 * i));
    if (SendAll(fd, id, sizeof(id), 0) < 0) {
        LOG_ERROR("SendToWebBlock() send() port failed : [%02d] %s\n", errno, strerror(errno));
        return CloseFd(fd);
    }
    switch (type) {
    case WEB_ALIVE:
        GetClientAlive(type, fd);
        break;
    case WEB_VOLUME:
        GetClientVolume(type, fd);
        break;
    case WEB_LEVEL:
        GetClientLevelStat(type, fd);
        break;
    case WEB_CONN_INFO:
        GetClientConnInfo(type, fd);
        break;
    case WEB_PLAY_INFO:
        GetClientPlayInfo(type, fd);
        break;
    // Sends nothing after the port number; it raises the same flag as an exit order, and the order
    // thread then starts the shutdown.
    case WEB_EXIT:
        LOG_INFO("Client - Exit process.. \n");
        SetFlagExtOrder();
        break;
    default:
        GetOrderUnknown(type, fd);
        break;
    }
    close(fd);
    return 0;
}

// The message is 9 bytes: a header of type 1 and length 1, then the character '0'. Errors are
// logged and the call returns, so a monitor that is absent does not stop the process from ending.
void SendTermToMonitor()
{
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) {
        fprintf(stderr, "SendTermToMonitor() socket() failed : [%02d] %s\n", errno, strerror(errno));
        return;
    }
    if (ConnectLocal(fd, gtExtPortList.monitor) < 0) {
        fprintf(stderr, "SendTermToMonitor() connect() failed : [%02d] %s\n", errno, strerror(errno));
        close(fd);
        return;
    }
    char *data = static_cast<char *>(malloc(2));
    if (data == nullptr) {
        LOG_ERROR("ProcExtOrder - SendTermToMonitor() malloc() data failed : [%02d] %s\n", errno, strerror(errno));
        close(fd);
        return;
    }
    // The size of 2 holds the digit and its terminator; only the digit is sent.
    snprintf(data, 2, "%d", 0);
    unsigned char head[kHeaderSize];
    EncodeHeader(1, 1, head);
    if (SendAll(fd, head, sizeof(head), 0) < 0)
        LOG_ERROR("ProcExtOrder - SendTermToMonitor() send() head failed : [%02d] %s\n", errno, strerror(errno));
    else if (SendAll(fd, data, 1, 0) < 0)
        LOG_ERROR("ProcExtOrder - SendTermToMonitor() send() body failed : [%02d] %s\n", errno, strerror(errno));
    free(data);
    close(fd);
}

int ConnectLocal(int fd, int port)
{
    sockaddr_in sa;
    memset(&sa, 0, sizeof(sa));
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    sa.sin_port = htons(static_cast<uint16_t>(port));
    // The socket is made non-blocking only for the connect, so that poll() can limit the wait. The
    // old flags are restored at the end because callers rely on blocking sends afterwards.
    int flags = fcntl(fd, F_GETFL);
    if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0)
        return -1;
    int rc = connect(fd, reinterpret_cast<sockaddr *>(&sa), sizeof(sa));
    if (rc < 0 && errno == EINPROGRESS) {
        // Writable only means that the attempt is over, not that it succeeded; SO_ERROR holds the
        // result. A signal starts the wait again with the full interval.
        struct pollfd p = {fd, POLLOUT, 0};
        int ready;
        do {
            ready = poll(&p, 1, kLocalConnectMs);
        } while (ready < 0 && errno == EINTR);
        int err = 0;
        socklen_t len = sizeof(err);
        if (ready == 0)
            err = ETIMEDOUT;
        else if (ready < 0)
            err = errno;
        else if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) < 0)
            err = errno;
        rc = err == 0 ? 0 : -1;
        errno = err;
    }
    // fcntl() may change errno, and SendToWebBlock() tells a timeout from a refusal by it, so the
    // value is kept across the call.
    int saved = errno;
    fcntl(fd, F_SETFL, flags);
    errno = saved;
    return rc;
}
