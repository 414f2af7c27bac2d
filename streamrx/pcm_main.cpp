// Start-up: options, run-state flags, thread set-up, the order in which the
// parts are brought up, and the settings table.
#include "pcm_main.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <getopt.h>
#include <climits>
#include <libgen.h>
#include <unistd.h>

#include "pcm_extOrder.h"
#include "pcm_log.h"
#include "pcm_mp3dec.h"
#include "pcm_playfunc.h"
#include "pcm_queue.h"
#include "pcm_rtprx.h"
#include "pcm_stack.h"
#include "pcm_sync.h"
#include "pcm_string.h"

// Run state shared by main, the worker threads and the shutdown. InitGlobalFlag() sets the
// starting values and has to run before any thread is started.
VarFlag gtVarFlag;
CastInfo gtCastInfo = {CAST_UNICAST, 1};
ExtPortList gtExtPortList;
// Filled by InitThreadAttr() and used by StartThread() for each worker, so it must be ready before
// StartPlayback().
pthread_attr_t gThreadAttr;
pthread_t gRecvThread;
pthread_t gExtOrderThread;
pthread_t gDecodeThread;

namespace {

// The numbered %1$s lets the single name argument fill every place in the text.
const char *const kUsage =
    "Usage : %1$s [-f config file] [-c] [-l log level]\n"
    "\t-f : config file path.                  ex) %1$s -f %1$s.xml\n"
    "\t-c : log message change to cvs          ex) %1$s -c\n"
    "\t-l : change log level.                  ex) %1$s -l (dump, verbose, info, warn, error, system, comm, slient)\n";
// Handed to LOG_INFO as the format itself, so it must not contain a percent sign.
const char *const kRule = "-------------------------------\n";

// Workers run detached, so nobody joins them; their end is tracked through the stopped flags in
// gtVarFlag. The pthread calls return the error number instead of setting errno, which is why err
// is what gets logged.
int InitThreadAttr()
{
    LOG_INFO("Client - Initial thread attribute called... \n");
    int err = pthread_attr_init(&gThreadAttr);
    if (err != 0) {
        LOG_ERROR("Client - Initial thread attribute failed : [%02d] %s\n", err, strerror(err));
        return -1;
    }
    LOG_INFO("Client - Set thread detach attribute called ... \n");
    err = pthread_attr_setdetachstate(&gThreadAttr, PTHREAD_CREATE_DETACHED);
    if (err != 0) {
        LOG_ERROR("Client - Set thread detach attribute failed : [%02d] %s\n", err, strerror(err));
        return -1;
    }
    size_t stackSize = 0;
    err = pthread_attr_getstacksize(&gThreadAttr, &stackSize);
    if (err != 0) {
        LOG_ERROR("Client - Get thread stack size failed : [%02d] %s\n", err, strerror(err));
        return -1;
    }
    LOG_INFO("Client - Current thread stack size : [%d] kbytes\n", static_cast<int>(stackSize / 1024));
    // Workers get a tenth of the default stack: 8192 kbytes become 819. Large local buffers in a
    // thread body must fit in that. The floor is needed because pthread_attr_setstacksize()
    // rejects anything below PTHREAD_STACK_MIN.
    stackSize /= 10;
    if (stackSize < static_cast<size_t>(PTHREAD_STACK_MIN))
        stackSize = PTHREAD_STACK_MIN;
    err = pthread_attr_setstacksize(&gThreadAttr, stackSize);
    if (err != 0) {
        LOG_ERROR("Client - Set thread stack size failed : [%02d] %s\n", err, strerror(err));
        return -1;
    }
    LOG_INFO("Client - Resized thread stack size : [%d] kbytes\n", static_cast<int>(stackSize / 1024));
    return 0;
}

// The stopped flag is cleared before the thread exists, so a thread that
// fails at once can still claim its own end (ClaimOwnEnd).
int StartThread(pthread_t *thread, void *(*body)(void *), std::atomic<uint8_t> &stoppedFlag)
{
    stoppedFlag = 0;
    int err = pthread_create(thread, &gThreadAttr, body, nullptr);
    if (err != 0)
        stoppedFlag = 1;
    // After a failed create the flag is back at 1, the value InitGlobalFlag() gives to a thread
    // that is not running.
    return err;
}

// The receive thread of the cast mode: MP3 or PCM, or RTP for either.
void *(*ReceiverOf(bool mp3))(void *)
{
    // The RTP test comes first, so in that mode the mp3 argument makes no difference and one
    // thread body receives both encodings.
    if (GetCastType() == CAST_RTP)
        return ProcRecvRtpData;
    return mp3 ? ProcRecvMp3Data : ProcRecvPcmData;
}

// Builds the queue first and starts the threads afterwards, receiver before decoder, so neither
// meets a queue without its size. If the decoder fails to start, the receiver is already running;
// the -1 leads StreamrxMain() to EndFromMain(), which shuts everything down.
int StartMp3Threads()
{
    LOG_INFO("Client - Initialize MP3 queue & parameter... \n");
    int unit = Mp3QueueUnit(GetEncodeBitRate(), GetEncodeSampleRate());
    int scale = 0;
    if (GetXmlInt("/config/client/buf_size", &scale) != 0 || InitQueueInfo(&gtMp3Queue) != 0) {
        LOG_ERROR("Client - Initialize Mp3 queue error...\n");
        return -1;
    }
    // Size and scale are only handed over here; SetQueueInfo() must come after both, and its
    // result decides whether start-up goes on.
    gtMp3Queue.SetQueueSize(&gtMp3Queue, unit);
    gtMp3Queue.SetQueueScale(&gtMp3Queue, scale);
    if (gtMp3Queue.SetQueueInfo(&gtMp3Queue) != 0) {
        LOG_ERROR("Client - Initialize Mp3 queue error...\n");
        return -1;
    }
    LOG_INFO("Client - Initialize Mp3 queue success...\n");
    LOG_INFO("Client - ProcRecvMp3Data() thread called... \n");
    // Cleared before the thread is created, so that this store cannot overwrite anything the new
    // thread puts there. The decode flag below follows the same rule.
    gRecvThreadDone = 0;
    int err = StartThread(&gRecvThread, ReceiverOf(true), gtVarFlag.recvStopped);
    if (err != 0) {
        LOG_ERROR("ProcRecvMp3Data() thread failed : [%02d]\n", err);
        return -1;
    }
    LOG_INFO("Client - ProcMp3Decode() thread called... \n");
    // Set before the decode thread starts: it sizes its slots from it.
    gPlayDivisor = MP3_PLAY_DIVISOR;
    gDecodeThreadDone = 0;
    err = StartThread(&gDecodeThread, ProcMp3Decode, gtVarFlag.decodeStopped);
    if (err != 0) {
        LOG_ERROR("ProcMp3Deocde() thread failed : [%02d]\n", err);
        return -1;
    }
    return 0;
}

// The order thread comes first, so orders can be served while the audio threads are still
// starting. MP3 then needs a receiver and a decoder; PCM has a receive thread only.
int StartWorkers()
{
    LOG_INFO("Client - ProcExtOrder() thread called... \n");
    int err = StartThread(&gExtOrderThread, ProcExtOrder, gtVarFlag.extOrderStopped);
    if (err != 0) {
        LOG_ERROR("ProcExtOrder() thread failed : [%02d] %s\n", err, strerror(err));
        return -1;
    }
    if (GetEncodeMode())
        return StartMp3Threads();
    LOG_INFO("Client - ProcRecvPcmData() thread called... \n");
    gRecvThreadDone = 0;
    err = StartThread(&gRecvThread, ReceiverOf(false), gtVarFlag.recvStopped);
    if (err != 0) {
        LOG_ERROR("ProcRecvPcmData() thread failed : [%02d]\n", err);
        return -1;
    }
    return 0;
}

// The connection and the handshake; the RTP cast mode learns its play
// information from the session instead.
int Connect()
{
    if (GetCastType() == CAST_RTP) {
        LOG_INFO("Client - Find the RTP session and join it... \n");
        if (RtpPrepare() == 0) {
            gtVarFlag.connected = 1;
            return 0;
        }
        // A failure caused by a shutdown already under way is not reported as a failed connection.
        if (!GetFlagTerm())
            SendStatInfo(STAT_CONNECT_FAILED);
        return -1;
    }
    LOG_INFO("Client - Init socket server list... \n");
    if (SetServerList() != 0)
        return -1;
    LOG_INFO("Client - Init socket && connection to server... \n");
    gSockFd = InitSocket();
    // A shutdown begun while the connection was being made ends the start-up.
    if (GetFlagTerm())
        return -1;
    if (gSockFd < 0) {
        SendStatInfo(STAT_CONNECT_FAILED);
        return -1;
    }
    // Set as soon as the socket is connected, before the handshake, so it stays 1 even if a later
    // step fails.
    gtVarFlag.connected = 1;
    LOG_INFO("Client - Send hostname to server... \n");
    if (InitSocketOption() != 0)
        return -1;
    LOG_INFO("Client - Recv play information from server... \n");
    return RecvPlayInfo();
}

// Steps 5 to 10 of start-up: connection, handshake, device and stack. The
// sync settings come first: an RTP session's due times depend on the clock.
int ConnectAndPrepare()
{
    if (LoadSyncSettings() != 0 || Connect() != 0)
        return -1;
    // The order matters: the device, the stack and the sync code work from the play information
    // that Connect() obtained, so none of them may move ahead of it.
    if (SetPcmHandle() != 0)
        return -1;
    gtVarFlag.pcmReset = 0;
    if (InitStack() != 0) {
        LOG_ERROR("Client - InitStack() failed... \n");
        return -1;
    }
    if (SyncInit(GetRate(), GetChannels(), GetBufferMs()) != 0)
        return -1;
    return 0;
}

// Brings the parts up in order and then enters GetStreamrx(), whose result it returns. Any step
// that fails returns -1 with earlier parts still running; nothing is undone here, because
// StreamrxMain() ends with EndFromMain() in that case.
int StartPlayback()
{
    if (ConnectAndPrepare() != 0)
        return -1;
    // Before the order thread starts: a volume order compares with, and
    // ramps from, the volume that is played.
    gPlayVolume = GetPlayVolume();
    // The termination flag is tested again because connecting can take a while, and no worker
    // should be started once a shutdown has begun.
    if (GetFlagTerm() || StartWorkers() != 0)
        return -1;
    PrintClientInfo();
    SendStatInfo(STAT_PLAYING);
    // Two slots of zero bytes, which is silence in signed PCM. calloc() does the clearing and also
    // checks the multiplication for overflow.
    gFeedNullData = static_cast<unsigned char *>(calloc(2, GetSlotSize()));
    if (gFeedNullData == nullptr) {
        LOG_ERROR("malloc() feedNullData failed : [%02d]\n", errno);
        return -1;
    }
    // The results are ignored on purpose of the flow: playback starts whether or not a gateway is
    // listening.
    SendToWebBlock(WEB_ALIVE);
    SendToWebBlock(WEB_PLAY_INFO);
    return GetStreamrx();
}

} // namespace

// Size of one queue unit for StartMp3Threads(). For a bit rate of 128 and a sample rate of 44100,
// 18432000 / 44100 is 417 in whole numbers, and minus 1 gives 416. A sample rate of zero or less
// returns 0 before the division.
int Mp3QueueUnit(int bitRate, int sampleRate)
{
    if (sampleRate <= 0)
        return 0;
    // 64-bit: the rates come from the server.
    long long unit = static_cast<long long>(bitRate) * 144000 / sampleRate - 1;
    // A result that is not positive or does not fit an int becomes 0 rather than a truncated
    // number.
    return unit > 0 && unit <= INT_MAX ? static_cast<int>(unit) : 0;
}

// A stopped flag of 1 means there is no thread to cancel, so a shutdown before the workers exist
// finds nothing to wait for; StartThread() clears each flag in turn. The config path must be set
// already, since InitExtPortList() reads the ports from the settings.
void InitGlobalFlag()
{
    gtVarFlag.recvStopped = 1;
    gtVarFlag.decodeStopped = 1;
    gtVarFlag.extOrderStopped = 1;
    gtVarFlag.extOrderExit = 0;
    gtVarFlag.term = 0;
    gtVarFlag.rateChanged = 0;
    gtVarFlag.pcmReset = 0;
    gtVarFlag.connected = 0;
    gtVarFlag.mp3Mode = 0;
    gtVarFlag.closed = 0;
    InitExtPortList();
}

int GetFlagTerm()
{
    return gtVarFlag.term;
}

void SetFlagTerm()
{
    gtVarFlag.term = 1;
}

// The request to end is a flag of its own: the stopped flag is the claim
// that decides whether the thread ends by itself or is cancelled.
int GetFlagExtOrder()
{
    return gtVarFlag.extOrderExit;
}

// Nothing is woken by this. The order thread sees the flag when its current wait or order is
// finished, and then closes the process itself.
void SetFlagExtOrder()
{
    gtVarFlag.extOrderExit = 1;
}

int GetEncodeMode()
{
    return gtVarFlag.mp3Mode;
}

void SetCastMode()
{
    char protocol[XML_VALUE_SIZE];
    char type[XML_VALUE_SIZE];
    // The default is set before anything is read, so a missing setting or an unknown type leaves
    // the receiver in unicast mode.
    gtCastInfo = {CAST_UNICAST, 1};
    if (GetXmlNode("/config/client/protocol", protocol) != 0) {
        LOG_ERROR("GetXmlNode() failed : parameter[%s]\n", "/config/client/protocol");
        return;
    }
    if (GetXmlNode("/config/client/type", type) != 0) {
        LOG_ERROR("GetXmlNode() failed : parameter[%s]\n", "/config/client/type");
        return;
    }
    if (strcmp(type, "multicast") == 0 && strcmp(protocol, "tcp") == 0)
        gtCastInfo = {CAST_MULTICAST, 2};
    // RTP takes no protocol setting: it is datagrams whatever that says.
    if (strcmp(type, "rtp") == 0)
        gtCastInfo = {CAST_RTP, 2};
}

int GetCastType()
{
    return gtCastInfo.castType;
}

// Parses the options, then reads the settings that depend on them. An -f path takes effect before
// SetCastMode() and the log level are read, wherever it stands on the command line.
int InitArgOption(int argc, char **argv)
{
    char nameBuf[256];
    // basename() may modify the string it is given, so it works on a copy and argv[0] stays
    // intact.
    snprintf(nameBuf, sizeof(nameBuf), "%s", argc > 0 ? argv[0] : "streamrx");
    const char *name = basename(nameBuf);
    // Running without arguments is allowed. Arguments without a single option, such as a bare file
    // name, end in the usage text.
    bool optionsSeen = argc <= 1;
    bool haveConfig = false;
    bool haveLevel = false;
    // Silences getopt()'s own messages; the default case prints the usage text instead.
    opterr = 0;
    int opt;
    while ((opt = getopt(argc, argv, "cf:l:")) != -1) {
        switch (opt) {
        case 'f':
            if (SetConfigPath(optarg) != 0)
                return -1;
            haveConfig = true;
            optionsSeen = true;
            break;
        case 'l':
            writeLog.setLevel(&writeLog, optarg);
            LOG_INFO("Server - Current Log level : [%s]\n", optarg);
            haveLevel = true;
            optionsSeen = true;
            break;
        case 'c':
            optionsSeen = true;
            break;
        default:
            fprintf(stderr, kUsage, name);
            return -1;
        }
    }
    if (!optionsSeen) {
        fprintf(stderr, kUsage, name);
        return -1;
    }
    if (!haveConfig && SetConfigPath(nullptr) != 0)
        return -1;
    SetCastMode();
    // A level from -l wins, and the configured one is then not even read. Without -l the setting
    // is required, and its absence ends the start-up.
    if (haveLevel)
        return 0;
    char level[XML_VALUE_SIZE];
    if (GetXmlNode("/config/client/log/level", level) != 0) {
        LOG_ERROR("GetXmlNode() failed : parameter[%s]\n", "/config/client/log/level");
        return -1;
    }
    writeLog.setLevel(&writeLog, level);
    LOG_INFO("Server - Log level [%s]\n", level);
    return 0;
}

// Prints one row of the settings table. A missing key ends the whole process, so only settings the
// receiver cannot do without belong here. unit may be null.
void GetParameterInfo(const char *label, const char *key, const char *unit)
{
    char value[XML_VALUE_SIZE];
    if (GetXmlNode(key, value) != 0) {
        LOG_ERROR("GetXmlNode() failed : parameter[%s]\n", key);
        ExitProcess(-1);
    }
    LOG_INFO("%-17s = %s %s\n", label, value, unit != nullptr ? unit : "");
}

// Runs after the workers have started, so the rates shown are those in use. The address rows
// depend on the cast mode: RTP shows the session joined, multicast and unicast show the configured
// address and port.
void PrintClientInfo()
{
    char now[TIME_TEXT_SIZE];
    GetTime(now);
    if (system("clear") != 0) {
        // No terminal to clear (a service or a test): the table follows anyway.
    }
    LOG_INFO("[Client information]\n");
    LOG_INFO(kRule);
    LOG_INFO("- %s \n", now);
    LOG_INFO(kRule);
    LOG_INFO("%-17s = %s\n", "DEVICE_NAME", "default");
    LOG_INFO("%-17s = %s\n", "ENCODE_MODE", GetEncodeMode() ? "MP3" : "PCM");
    bool multicast = GetCastType() == CAST_MULTICAST;
    const char *mode = GetCastType() == CAST_RTP ? "RTP (UDP)" : multicast ? "MULTI-CAST (UDP)" : "UNI-CAST (TCP)";
    LOG_INFO("%-17s = %s\n", "CAST_MODE", mode);
    if (GetCastType() == CAST_RTP) {
        char name[XML_VALUE_SIZE + 16];
        RtpPlayingName(name, sizeof(name));
        ConnInfo conn;
        GetCurrentConnInfo(&conn);
        LOG_INFO("%-17s = %s\n", "RTP_SESSION", name);
        LOG_INFO("%-17s = %s:%d\n", "RTP_GROUP", conn.ip, conn.port);
    } else if (multicast) {
        char group[XML_VALUE_SIZE];
        char port[XML_VALUE_SIZE];
        // Like GetParameterInfo(), a missing group or port ends the process instead of leaving a
        // gap in the table.
        if (GetXmlNode("/config/client/mcast_ip", group) != 0) {
            LOG_ERROR("GetXmlNode() failed : parameter[%s]\n", "/config/client/mcast_ip");
            ExitProcess(-1);
        }
        LOG_INFO("%-17s = %s\n", "MCAST_IPADDR", group);
        LOG_INFO(kRule);
        if (GetXmlNode("/config/client/mcast_port", port) != 0) {
            LOG_ERROR("GetXmlNode() failed : parameter[%s]\n", "/config/client/mcast_port");
            ExitProcess(-1);
        }
        LOG_INFO("%-17s = %s\n", "MCAST_PORT", port);
    } else {
        GetParameterInfo("SERVER_IPADDR", "/config/client/ip", "");
        GetParameterInfo("SERVER_PORT", "/config/client/port", "");
    }
    LOG_INFO(kRule);
    LOG_INFO("%-17s = %d hz\n", "RATE", GetRate());
    LOG_INFO("%-17s = %d ch\n", "CHANNELS", GetChannels());
    if (GetEncodeMode()) {
        LOG_INFO("%-17s = %d hz\n", "MP3_SAMPLE_RATE", GetEncodeSampleRate());
        LOG_INFO("%-17s = %d bps\n", "BIT_RATE", GetEncodeBitRate());
    }
    LOG_INFO(kRule);
    GetParameterInfo("MBYTE_SCALE", "/config/client/buf_size", "mega byte");
    GetParameterInfo("BUFFER_TIME(Sec)", "/config/client/buf_rate", "Seconds");
    GetParameterInfo("BUFFER_TIME(Msec)", "/config/client/buf_rate_ms", "Milli seconds");
    LOG_INFO("%-17s = %d byte\n", "CHUNK_SIZE", GetChunkSize());
    LOG_INFO(kRule);
}

namespace {

// When a signal or a worker has begun the shutdown, CloseProcess returns at
// once here; main must not return (and run the libraries' exit handlers)
// while that shutdown still uses them.
void EndFromMain()
{
    MarkMainIdle();
    CloseProcess();
    // Checks once a millisecond until the shutdown is marked as finished, whichever thread carried
    // it out.
    while (!gtVarFlag.closed)
        usleep(1000);
}

} // namespace

// Returns -1 only for bad options, when no thread or connection exists yet. From then on each way
// out goes through EndFromMain(), and a failed start also returns 0.
int StreamrxMain(int argc, char **argv)
{
    InitWriteLog(&writeLog, "streamrx");
    InitWriteLog(&writeWebLog, "system");
    LOG_INFO("Client - InitLogMsg() called... \n");
    LOG_INFO("Client - InitArgOption() called... \n");
    if (InitArgOption(argc, argv) != 0)
        return -1;
    // Must follow InitArgOption(), which sets the config path, and precede InitSignal(), so that a
    // signal cannot raise the termination flag only to have it cleared again.
    InitGlobalFlag();
    // The chain stops at the first failure, so StartPlayback() runs only with the signals and
    // thread attributes in place.
    if (InitSignal() != 0 || InitThreadAttr() != 0 || StartPlayback() != 0) {
        EndFromMain();
        return 0;
    }
    PlaybackLoop();
    EndFromMain();
    LOG_INFO("End of main function...\n");
    return 0;
}
