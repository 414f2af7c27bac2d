// Status messages, system-log entries, the reset marker, signals and the
// orderly shutdown.
#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "pcm_extOrder.h"
#include "pcm_log.h"
#include "pcm_main.h"
#include "pcm_mp3dec.h"
#include "pcm_playfunc.h"
#include "pcm_queue.h"
#include "pcm_stack.h"
#include "pcm_sync.h"
#include "pcm_string.h"

std::atomic<int> gMainBusy{0};
std::atomic<int> gDecodeThreadDone{1};

namespace {

const int kDefaultStatusPort = 6000;
const int kWorkerStopWaitMs = 1000;
const int kWorkerLeaveWaitMs = 300;
const int kMainStopWaitMs = 500;
pthread_t gMainThread;
pthread_t gSignalThread;

int StatusPort()
{
    const char *text = getenv("STREAMRX_STATUS_PORT");
    if (text == nullptr || text[0] == '\0')
        return kDefaultStatusPort;
    char *end = nullptr;
    long port = strtol(text, &end, 10);
    if (end == text || *end != '\0' || port <= 0 || port > 65535) {
        LOG_ERROR("statInfo port [%s] is not a port number, using %d\n", text, kDefaultStatusPort);
        return kDefaultStatusPort;
    }
    return static_cast<int>(port);
}

// Exchanges the message on a connected socket as the receiver expects:
// answer pending data first, then send when writable.
int ExchangeStatus(int fd, const unsigned char *message, size_t size)
{
    // poll, not select: the socket's number may be past FD_SETSIZE.
    struct pollfd p = {fd, POLLIN | POLLOUT, 0};
    int ready = poll(&p, 1, 1000);
    if (ready < 0) {
        LOG_ERROR("Client - SendStatInfo() select() failed : [%02d] %s\n", errno, strerror(errno));
        return -1;
    }
    if (ready == 0)
        return -1;
    if (p.revents & (POLLIN | POLLHUP | POLLERR)) {
        char reply[1024];
        if (recv(fd, reply, sizeof(reply), 0) <= 0)
            return -1;
    }
    if ((p.revents & (POLLOUT | POLLERR)) &&
        send(fd, message, size, MSG_NOSIGNAL) != static_cast<ssize_t>(size))
        return -1;
    return 0;
}

bool WaitFor(const std::atomic<int> &flag, int expected, int timeoutMs)
{
    for (int waited = 0; flag != expected; ++waited) {
        if (waited >= timeoutMs)
            return false;
        usleep(1000);
    }
    return true;
}

bool OnThread(const pthread_t &thread)
{
    return pthread_equal(pthread_self(), thread) != 0;
}

void *SignalThread(void *arg)
{
    sigset_t *set = static_cast<sigset_t *>(arg);
    int signal = 0;
    while (sigwait(set, &signal) != 0) {
    }
    LOG_INFO("Client - signal [%d] received..\n", signal);
    CloseProcess();
    return nullptr;
}

// Set when a worker had to be cancelled: the shutdown then frees nothing it
// used, since a thread cancelled inside a blocking call gives no ordering
// the sanitizers (or a reader of this code) can follow; the process ends a
// moment later anyway.
bool gRecvCancelled = false;
bool gDecodeCancelled = false;

// With the term flag set and the connection shut down a worker leaves by
// itself within milliseconds; one held elsewhere (a connect, a full queue)
// is cancelled. Returns whether it ended by itself.
bool EndWorker(pthread_t thread, const std::atomic<int> &done)
{
    if (WaitFor(done, 1, kWorkerLeaveWaitMs))
        return true;
    pthread_cancel(thread);
    WaitFor(done, 1, kWorkerStopWaitMs);
    return false;
}

// Ends the workers whose stopped flag is clear and waits until they have
// really ended, so nothing they use is freed under them.
// The flag is claimed atomically, so a worker ending by itself at the same
// moment is either left alone or waits for this cancel (ClaimOwnEnd).
void StopWorkers()
{
    if (gtVarFlag.recvStopped.exchange(1) == 0) {
        LOG_INFO("recv queue thread cancel..\n");
        gRecvCancelled = !EndWorker(gRecvThread, gRecvThreadDone);
    }
    if (gtVarFlag.extOrderStopped.exchange(1) == 0) {
        LOG_INFO("ext order thread cancel..\n");
        pthread_cancel(gExtOrderThread);
    }
    if (gtVarFlag.decodeStopped.exchange(1) == 0) {
        LOG_INFO("mp3 decode thread cancel..\n");
        gDecodeCancelled = !EndWorker(gDecodeThread, gDecodeThreadDone);
        if (GetEncodeMode() && !gDecodeCancelled) {
            FreeMp3Decode();
            LOG_INFO("free mp3 queue & parameter..\n");
            gtMp3Queue.FreeQueueInfo(&gtMp3Queue);
        }
    }
}

void FreeBuffers(bool mainIdle)
{
    bool recvQuiet = (gRecvThreadDone && !gRecvCancelled) || OnThread(gRecvThread);
    bool decodeQuiet = (gDecodeThreadDone && !gDecodeCancelled) || OnThread(gDecodeThread);
    // The main thread (start-up) and the receive thread (reconnection) may
    // still be inside a connect that returns later and marks the entry.
    if (mainIdle && recvQuiet)
        FreeServerList();
    if (mainIdle && recvQuiet && decodeQuiet) {
        FreeStack();
        SyncFree();
    }
    if (!GetEncodeMode() && recvQuiet) {
        free(gRecvBodyData);
        gRecvBodyData = nullptr;
    }
    if (mainIdle) {
        free(gFeedNullData);
        gFeedNullData = nullptr;
    }
}

} // namespace

void ExitProcess(int status)
{
    fflush(stdout);
    fflush(stderr);
    _exit(status & 0xFF);
}

int SendStatInfo(int code)
{
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) {
        LOG_ERROR("statInfo socket() failed : [%02d] %s\n", errno, strerror(errno));
        return -1;
    }
    if (ConnectLocal(fd, StatusPort()) < 0) {
        if (errno == ETIMEDOUT)
            LOG_ERROR("statInfo connect() failed : [%02d] %s\n", errno, strerror(errno));
        close(fd);
        return -1;
    }
    // 0 u16 17 | 2 u16 1 | 4 u8 code | 5 u8 0
    const unsigned char message[6] = {17, 0, 1, 0, static_cast<unsigned char>(code), 0};
    int rc = ExchangeStatus(fd, message, sizeof(message));
    close(fd);
    return rc;
}

void WriteWebLog(const char *name, const char *arg)
{
    char langFile[CONFIG_PATH_SIZE];
    char statFile[CONFIG_PATH_SIZE];
    if (UnitPath("/opt/kestra/conf/lang.xml", langFile, sizeof(langFile)) == nullptr ||
        UnitPath("/opt/kestra/conf/lang_stat.xml", statFile, sizeof(statFile)) == nullptr)
        return;
    XmlResult result;
    memset(&result, 0, sizeof(result));
    char lang[XML_VALUE_SIZE] = "eng";
    if (XmlDocRead(langFile, "/config/value", &result) != 0)
        LOG_ERROR("Parse error xml node : [%s - %s] %s\n", langFile, "/config/value", result.error);
    else
        memcpy(lang, result.value + 1, sizeof(lang) - 1);  // the first character is not part of the code

    char key[2 * XML_KEY_SIZE];
    int keyLen = snprintf(key, sizeof(key), "/config/%s/%s", lang, name);
    if (keyLen < 0 || keyLen >= XML_KEY_SIZE) {
        LOG_ERROR("Parse error xml node : [%s - %s] %s\n", statFile, name, "key too long.");
        return;
    }
    memset(&result, 0, sizeof(result));
    if (XmlDocRead(statFile, key, &result) != 0) {
        LOG_ERROR("Parse error xml node : [%s - %s] %s\n", statFile, key, result.error);
        return;
    }
    LOG_COMM("%s : [%s] \r\n", result.value, arg);
}

int GetStreamrx()
{
    char marker[CONFIG_PATH_SIZE];
    if (UnitPath("/tmp/resetStreamrx", marker, sizeof(marker)) == nullptr || access(marker, F_OK) != 0)
        return 0;
    unlink(marker);
    return -1;
}

void ResetHandler(int)
{
    LOG_ERROR("Client - playbackHandler cannot close but  killed..\n");
    kill(getpid(), SIGKILL);
}

int InitSignal()
{
    gMainThread = pthread_self();
    gMainBusy = 1;
    // SIGINT and SIGTERM go to one thread of their own, so the shutdown
    // never runs inside a handler or on a worker that it cancels.
    static sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    int err = pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    if (err != 0) {
        LOG_ERROR("Client - InitSignal() pthread_sigmask failed : [%02d] %s\n", err, strerror(err));
        return -1;
    }
    signal(SIGPIPE, SIG_IGN);
    struct sigaction alarmAction;
    memset(&alarmAction, 0, sizeof(alarmAction));
    alarmAction.sa_handler = ResetHandler;
    sigaction(SIGALRM, &alarmAction, nullptr);

    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    err = pthread_create(&gSignalThread, &attr, SignalThread, &stopSignals);
    pthread_attr_destroy(&attr);
    if (err != 0) {
        LOG_ERROR("Client - InitSignal() signal thread failed : [%02d] %s\n", err, strerror(err));
        return -1;
    }
    return 0;
}

bool ClaimOwnEnd(std::atomic<uint8_t> &stoppedFlag)
{
    return stoppedFlag.exchange(1) == 0;
}

void AwaitCancel()
{
    for (;;)
        pause();
}

void MarkMainIdle()
{
    gMainBusy = 0;
}

void CloseProcess()
{
    uint8_t running = 0;
    if (!gtVarFlag.term.compare_exchange_strong(running, 1))
        return;
    gPlayVolume = 0;
    SendStatInfo(STAT_STOPPED);
    SendTermToMonitor();
    SendToWebBlock(WEB_ALIVE);

    // Wakes a receive thread waiting on the server, so it can leave.
    ShutdownSocket();
    StopWorkers();

    // The main thread may be inside a device write; let it leave the loop
    // before its buffers and the device go away.
    bool mainIdle = OnThread(gMainThread) || WaitFor(gMainBusy, 0, kMainStopWaitMs);
    FreeBuffers(mainIdle);

    alarm(1);
    if (playbackHandle != nullptr && mainIdle) {
        LOG_INFO("playbackHandle close..\n");
        snd_pcm_drain(playbackHandle);
        snd_pcm_close(playbackHandle);
        playbackHandle = nullptr;
    }
    alarm(0);

    char now[TIME_TEXT_SIZE];
    GetTime(now);
    LOG_INFO("Process termed..\n");
    LOG_INFO("close time : %s \n", now);
    gtVarFlag.closed = 1;
    ExitProcess(0);
}
