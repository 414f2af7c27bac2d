// RTP: a feed's audio in packets to a group on its own thread, paced on
// the sender's clock as the feed's due times say, with RTCP sender reports
// every 2 s or so and a SAP announcement every 5 s; at the end of the feed
// or at Stop, the SAP deletion and an RTCP BYE.
#ifndef STREAMTX_RTP_SENDER_H
#define STREAMTX_RTP_SENDER_H

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <random>
#include <thread>

#include "feed.h"
#include "options.h"
#include "rtp_payloads.h"
#include "rtp_session.h"
#include "stream_format.h"

class RtpSender {
public:
    // sourceChannels: of the PCM the feed carries (the announced count may differ).
    RtpSender(const Options &o, const StreamFormat &f, int sourceChannels);
    ~RtpSender();

    // Checks the source's format against RTP's and opens the session;
    // false after saying why.
    bool Open();
    // What a file's feed for RTP is made with: one MP3 frame a chunk, so
    // that packets can be filled frame by frame.
    const Options &fileOptions() const { return fileOptions_; }
    void Start(std::unique_ptr<Feed> feed);
    // Ends the stream now, with its goodbyes, and waits for that.
    void Stop();
    bool done() const { return done_; }
    bool failed() const { return failed_; }

private:
    bool MakeFormat();
    void LogStart() const;
    void Run();
    bool NextChunk(RtpPacketizer *packets);
    bool SendPaced(const RtpPayload &p);
    int64_t LiveMarginNs() const;
    void SendControl(int64_t nowNs);
    int64_t Ticks(int64_t frames) const;
    int64_t NsToTicks(int64_t ns) const;
    int64_t TicksAt(int64_t nowNs) const;
    bool Stopping();
    // Until the realtime instant ns, or Stop; false at Stop.
    bool SleepUntil(int64_t ns);

    const Options &opt_;
    Options fileOptions_;
    const StreamFormat format_;
    const int sourceChannels_;
    RtpFormat rtp_{};
    int packetFrames_ = 0;
    RtpSession session_;
    std::unique_ptr<Feed> feed_;

    // the sending thread's
    long chunks_ = 0;
    int64_t shiftNs_ = 0; // --stall-after's pause, added to every due time after it
    bool started_ = false;
    int64_t lagNs_ = 0;      // from due time to sending time
    int64_t skipTicks_ = 0;  // pauses: RTP time goes on while nothing is sent
    int64_t lastSendNs_ = 0; // when the last packet was to go
    int64_t lastPosition_ = 0;
    int64_t lastTicks_ = 0;
    int64_t nextReportNs_ = 0;
    int64_t nextAnnounceNs_ = 0;
    std::minstd_rand random_;
    // sleeps are on the steady clock, from this instant of CLOCK_REALTIME
    std::chrono::steady_clock::time_point steadyStart_;
    int64_t realStart_ = 0;

    std::mutex lock_;
    std::condition_variable wake_;
    bool stopping_ = false;
    std::atomic<bool> done_{false};
    std::atomic<bool> failed_{false};
    std::thread thread_;
};

#endif
