// Connection to the streaming server, the wire messages, the receive
// threads, and the sound output with volume and level.
#ifndef PCM_PLAYFUNC_H
#define PCM_PLAYFUNC_H

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <sys/types.h>
#include <netinet/in.h>

#include <alsa/asoundlib.h>

// ---- wire messages (little-endian) -----------------------------------

enum {
    PLAY_INFO_SIZE = 24,
    ENC_INFO_SIZE = 12,
    CHUNK_HEADER_SIZE = 64,
    HOSTNAME_MSG_SIZE = 256,
    HOSTNAME_HALF_SIZE = 128,
    MAX_BODY_LENGTH = 32767,  // the CRC length is a signed 16-bit count
};

enum { CTRL_HEARTBEAT = 0x00, CTRL_READY = 0x01 };

// Play information, unicast:
//  0 rate | 4 channels | 8 chunkSize (0: MP3, EncInfo follows)
// 12 reconnectDelay (x 50 us) | 16 bufferTime us | 20 periodTime us
struct PlayInfo {
    int32_t rate;
    int32_t channels;
    int32_t chunkSize;
    int32_t reconnectDelay;
    int32_t bufferTime;
    int32_t periodTime;
};

// Encode information: 0 mp3ChunkSize | 4 bitRate (int16) | 6 -- | 8 sampleRate
struct EncInfo {
    int32_t mp3ChunkSize;
    int16_t bitRate;
    int32_t sampleRate;
};

// Chunk header, 64 bytes:
//  0 --        | 4 rate       | 8 channels (i16) | 10 bodyLength (i16)
// 12 crc (u16) | 14 encode (i16, 1 = MP3) | 16 mp3SampleRate
// 20 mp3BitRate (i16) | 22 mp3ChunkSize (i16) | 24 bufferTime
// 28 periodTime | 32..63 --
struct ChunkHeader {
    int32_t rate;
    int16_t channels;
    int16_t bodyLength;
    uint16_t crc;
    int16_t encode;
    int32_t mp3SampleRate;
    int16_t mp3BitRate;
    int16_t mp3ChunkSize;
    int32_t bufferTime;
    int32_t periodTime;
};

void ReadPlayInfo(const unsigned char *in, PlayInfo *out);
void WritePlayInfo(const PlayInfo &in, unsigned char *out);
void ReadEncInfo(const unsigned char *in, EncInfo *out);
void WriteEncInfo(const EncInfo &in, unsigned char *out);
void ReadChunkHeader(const unsigned char *in, ChunkHeader *out);
void WriteChunkHeader(const ChunkHeader &in, unsigned char *out);

// ---- server list and connection -------------------------------------

struct ServerEntry {
    char ip[20];
    int32_t port;
    uint8_t alive;  // 0: refused since the last successful connection
};

struct ConnInfo {
    char ip[20];
    int32_t port;
};

struct ClientParams {
    int32_t serverCount;
};

extern ServerEntry *gtServerList;
extern ClientParams gtClientParams;
extern ConnInfo gtCurrentConnInfo;
extern char gIpAddr[128];
extern std::atomic<int> gSockFd;  // server connection; the receive thread replaces it
extern PlayInfo gtPlayInfo;
extern EncInfo gtEncInfo;
extern int gStartMode;  // -1, then 0 PCM / 1 MP3 for the whole run

// A datagram socket bound to port, in the group when it is a multicast
// address; shared: other sockets of the host may bind the port too. The
// descriptor, or -1 (logged).
int JoinGroup(const char *group, int port, bool shared);
// Replaces the connection record that the order port and the gateway report.
void SetCurrentConn(const char *address, int port);

int SetServerList();
void FreeServerList();
int InitSocket();
int InitSocketOption();
int SendHostName();
int RecvPlayInfo();
// Checks and stores play information however it was learnt, and tells the
// panel's file and the gateway. 0 or -1.
int ApplyPlayInfo(const PlayInfo &info, const EncInfo &enc, int mp3Mode);
int ReconnSocket();
void CloseSocket();
// For the shutdown, which ends the process right after.
void ShutdownSocket();

// Replaces the play information (and encode information) under its lock.
void StorePlayInfo(const PlayInfo &info, const EncInfo &enc);
// Copy of the play information taken under its lock: the receive thread
// replaces it at every reconnection while the playback loop and the order
// thread read it. The getters below read under the same lock.
PlayInfo CurrentPlayInfo();
int GetRate();
int GetChannels();
int GetChunkSize();
int GetEncodeBitRate();
int GetEncodeSampleRate();
void GetCurrentConnInfo(ConnInfo *out);

// Checks play information taken from the network before anything is sized
// from it; logs and returns -1 when it cannot be played.
int CheckPlayInfo(const PlayInfo &info, int mp3Mode);
// The same for the MP3 rates of the encode information, from which the
// chunk queue is sized.
int CheckEncInfo(const EncInfo &enc);

// Writes "<rate> Hz" to $UNIT_ROOT/tmp/sampleRate. 0 or -1.
int WriteSampleRateFile(int rate);

// ---- receive threads -------------------------------------------------

extern unsigned char *gRecvBodyData;
extern std::atomic<int> gRecvThreadDone;  // set when the receive thread has ended

// One receive from fd with the kernel's arrival time (CLOCK_REALTIME ns),
// or the time now where the socket gives none.
// from: the sender's address, when not null.
ssize_t RecvWithArrival(int fd, unsigned char *buf, size_t size, int64_t *arrivalNs,
                        struct sockaddr_in *from = nullptr);

void *ProcRecvPcmData(void *arg);
void *ProcRecvMp3Data(void *arg);

// ---- sound output ----------------------------------------------------

extern snd_pcm_t *playbackHandle;
extern std::atomic<unsigned char *> gFeedPcmData;
// Publishes the slot being played (null: none) with the sample its level is
// read from, taken after scaling: the order thread reads that copy, never
// the slot that the playback loop scales and the producer refills. Only the
// first bytes of the feed are read.
void PublishFeed(unsigned char *feed, int bytes);
extern unsigned char *gFeedNullData;
extern std::atomic<int> gPlayVolume;
// The playback loop plays slot size / divisor bytes of each slot: all of a
// PCM slot, half of an MP3 slot (the decode thread fills that half).
enum { PCM_PLAY_DIVISOR = 1, MP3_PLAY_DIVISOR = 2 };
extern int gPlayDivisor;  // PCM_PLAY_DIVISOR or MP3_PLAY_DIVISOR

int SetPcmHandle();
// The playback loop's answer to pcmReset: reopens the device when the play
// information asks for other settings than it was set up with.
void ApplyPcmReset();
int RecoverAlsaHandle(snd_pcm_t *handle, int error);
int GetPlayVolume();
int SetClientVolume(int volume);
int GetLevelValue();
// Level 0..9 of one sample value.
int LevelOfSample(int sample);
// Scales count samples by volume percent, saturating at the 16-bit limits.
void ScaleVolume(unsigned char *samples, int count, int volume);
// Playback loop of the main thread; returns when term is set.
void PlaybackLoop();

#endif
