// Start-up, run-state flags, status reporting and the orderly shutdown.
#ifndef PCM_MAIN_H
#define PCM_MAIN_H

#include <atomic>
#include <cstdint>
#include <pthread.h>

// Run-state flags shared by every thread; each has one writer at a time.
struct VarFlag {
    std::atomic<uint8_t> recvStopped;      // 1 while no receive thread needs cancelling
    std::atomic<uint8_t> decodeStopped;    // 1 while no decode thread needs cancelling
    std::atomic<uint8_t> extOrderStopped;  // 1 while no order thread needs cancelling
    std::atomic<uint8_t> extOrderExit;     // the order thread is asked to end the process (order 99)
    std::atomic<uint8_t> term;             // shutdown has begun
    std::atomic<uint8_t> rateChanged;      // playback loop recomputes bytes per frame
    std::atomic<uint8_t> pcmReset;         // playback loop reopens the device
    std::atomic<uint8_t> connected;        // gates the disconnect entry of the system log
    std::atomic<uint8_t> mp3Mode;          // stream is MP3
    std::atomic<uint8_t> closed;           // last step of shutdown
};

enum { CAST_MULTICAST = 0, CAST_UNICAST = 1, CAST_RTP = 2 };

struct CastInfo {
    int castType;  // CAST_UNICAST over TCP, CAST_MULTICAST over UDP, CAST_RTP: RTP over UDP
    int sockType;  // 1 stream, 2 datagram
};

struct ExtPortList {
    int32_t extId;    // order port, also the identity sent to the gateway
    int32_t gateway;
    int32_t monitor;
};

enum { STAT_STOPPED = 0, STAT_PLAYING = 1, STAT_CONNECT_FAILED = 2 };

extern VarFlag gtVarFlag;
extern CastInfo gtCastInfo;
extern ExtPortList gtExtPortList;
extern pthread_attr_t gThreadAttr;
extern pthread_t gRecvThread;
extern pthread_t gExtOrderThread;
extern pthread_t gDecodeThread;

// Whole start-up sequence and playback; the process's exit status.
int StreamrxMain(int argc, char **argv);

int InitArgOption(int argc, char **argv);
void InitGlobalFlag();
int GetFlagTerm();
void SetFlagTerm();
int GetFlagExtOrder();
void SetFlagExtOrder();
int GetEncodeMode();
void SetCastMode();
int GetCastType();
// Unit size of the MP3 chunk queue: one frame of the stream less one byte
// (bit rate x 144000 / sample rate - 1); 0, the queue's default, when the
// rates do not give a positive size.
int Mp3QueueUnit(int bitRate, int sampleRate);
void PrintClientInfo();
void GetParameterInfo(const char *label, const char *key, const char *unit);

// Status message to the status receiver (STREAMRX_STATUS_PORT). 0 or -1.
int SendStatInfo(int code);
// System-log entry name (from lang_stat.xml) with its argument.
void WriteWebLog(const char *name, const char *arg);
// 0, or -1 when the reset marker was found (and removed).
int GetStreamrx();
int InitSignal();
void ResetHandler(int signal);
// A worker that ends on its own calls this before ending: true when it may
// end; false when shutdown has already claimed it for cancellation, in which
// case it must not end by itself (its thread id would go stale under the
// cancel) and waits in AwaitCancel instead.
bool ClaimOwnEnd(std::atomic<uint8_t> &stoppedFlag);
[[noreturn]] void AwaitCancel();

// Orderly shutdown; the first call ends the process, later calls return.
void CloseProcess();

// 1 while the main thread runs start-up or the playback loop.
extern std::atomic<int> gMainBusy;
// Tells shutdown that the main thread has left the playback loop.
void MarkMainIdle();

// Ends the process at once with status (used where nothing is to be reported).
[[noreturn]] void ExitProcess(int status);

#endif
