// Command line of streamtx.
#ifndef STREAMTX_OPTIONS_H
#define STREAMTX_OPTIONS_H

#include <string>
#include <utility>
#include <vector>

struct Options {
    // what is sent: exactly one source
    std::string wavPath;
    std::string mp3Path;      // MP3 file, served frame by frame
    bool stdinPcm = false;    // raw s16le on standard input
    std::string captureDevice;  // ALSA capture device
    bool encode = false;      // PCM source encoded to MP3 with libmp3lame
    int bitRate = 128;        // kbit/s of the encoded MP3
    int mp3Rate = 0;          // Hz of the encoded MP3; 0: the input's rate
    int framesPerChunk = 1;
    int slotSize = -1;      // announced MP3 slot size; -1: two decoded frames
    int underrunMs = 200;   // live input: silence goes out after this long without input
    // where it goes
    std::string bindAddr = "127.0.0.1";
    int port = 0;
    bool portGiven = false;
    std::string portFile;
    std::string mcastGroup;  // multicast when set
    int mcastPort = 0;
    // RTP (RFC 3550): to a group (or one address), RTCP to the next port
    std::string rtpGroup;  // RTP when set
    int rtpPort = 0;
    std::string rtpFormat = "l16";  // l16, l24 or mp3
    int rtpPtimeMs = 5;             // L16/L24 packet duration
    int rtpPt = -1;                 // -1: 10/11 for L16 at 44100 Hz stereo/mono, 14 for MP3, else 96
    std::string rtpName;            // SAP session name; empty: "streamtx on <hostname>"
    int rtpTtl = 16;
    bool sap = true;
    // play information
    int chunk = 4096;
    int rate = -1;  // files: overrides of the play information; live: the input's format
    int channels = -1;
    int bufferTime = 200000;
    int periodTime = 20000;
    int reconnectDelay = 0;
    int burstMs = 0;
    bool loop = false;
    bool broadcast = false;  // a looped WAV on one grid of the wall clock for every listener and sender
    int latencyMs = 1000;  // stamped: units play each chunk this long after its due time
    bool stamps = false;   // false: bytes 0-3 and 32-63 of headers stay zero, as plain senders leave them
    int clients = 0;  // 0: serve forever
    std::string greeting = "streamtx";
    // faults, per unicast client (and for the group)
    std::vector<std::pair<long, long>> badCrc;  // first chunk, count
    int stallAfter = -1;
    int stallMs = 0;
    int dropAfter = -1;
    bool refuse = false;
    int headerSize = 64;
    int bodySize = -1;  // -1: the chunk size
    int badLayer = -1;  // MP3: reserved layer in the first frame of this chunk

    bool live() const { return stdinPcm || !captureDevice.empty(); }
    bool multicast() const { return !mcastGroup.empty(); }
    bool rtp() const { return !rtpGroup.empty(); }
    // Unicast is served unless only a multicast group or RTP was asked for.
    bool unicast() const { return (!multicast() && !rtp()) || portGiven || !portFile.empty(); }
};

extern const char *const kUsage;

// Fills o from the command line; false (after saying why) when it is wrong.
bool ParseOptions(int argc, char **argv, Options *o);

#endif
