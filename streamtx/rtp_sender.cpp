#include "rtp_sender.h"

#include <algorithm>

#include "log.h"
#include "pcm_sdp.h"
#include "stamp_clock.h"

namespace {

const int64_t kSecondNs = 1000000000;
const int64_t kReportNs = 2 * kSecondNs;
const int64_t kAnnounceNs = 5 * kSecondNs;
// A packet due this much later than the one before says is the first after a pause.
const int64_t kPauseNs = 20000000;
const int kIpUdpRtpHeaders = 20 + 8 + RTP_HEADER_SIZE;

} // namespace

RtpSender::RtpSender(const Options &o, const StreamFormat &f, int sourceChannels)
    : opt_(o)
    , fileOptions_(o)
    , format_(f)
    , sourceChannels_(sourceChannels)
    , random_(std::random_device{}())
{
    fileOptions_.framesPerChunk = 1;
}

RtpSender::~RtpSender()
{
    Stop();
}

// RFC 3551 6: a static payload type names one format; 96-127 are free.
bool RtpSender::MakeFormat()
{
    if (opt_.rtpFormat == "mp3") {
        rtp_ = {RTP_ENC_MPA, opt_.rtpPt >= 0 ? opt_.rtpPt : 14, 90000, 0};
    } else {
        if (sourceChannels_ < 1 || sourceChannels_ > 2) {
            Log("RTP sends L16 and L24 in 1 or 2 channels; the source has %d", sourceChannels_);
            return false;
        }
        const bool l16 = opt_.rtpFormat == "l16";
        const int fixed = l16 && format_.frameRate == 44100 ? (sourceChannels_ == 2 ? 10 : 11) : 96;
        rtp_ = {l16 ? RTP_ENC_L16 : RTP_ENC_L24, opt_.rtpPt >= 0 ? opt_.rtpPt : fixed, format_.frameRate,
                sourceChannels_};
        packetFrames_ = std::max(1, format_.frameRate * opt_.rtpPtimeMs / 1000);
    }
    RtpFormat assigned;
    if (rtp_.payloadType < 96 &&
        (RtpStaticFormat(rtp_.payloadType, &assigned) != 0 || assigned.encoding != rtp_.encoding ||
         assigned.clockRate != rtp_.clockRate || assigned.channels != rtp_.channels)) {
        char name[32] = "?";
        RtpFormatEncoding(rtp_, name, sizeof(name));
        Log("--rtp-pt %d is not %s among RFC 3551's static payload types: use a dynamic one, 96..127",
            rtp_.payloadType, name);
        return false;
    }
    return true;
}

bool RtpSender::Open()
{
    if (!MakeFormat())
        return false;
    const int ptimeUs =
        packetFrames_ > 0 ? static_cast<int>(FramesToNs(packetFrames_, rtp_.clockRate) / 1000) : 0;
    if (!session_.Open(opt_, rtp_, ptimeUs))
        return false;
    LogStart();
    return true;
}

void RtpSender::LogStart() const
{
    char encoding[32] = "?";
    RtpFormatEncoding(rtp_, encoding, sizeof(encoding));
    char packets[96];
    if (rtp_.encoding == RTP_ENC_MPA)
        snprintf(packets, sizeof(packets), "MP3 of %d Hz in whole frames up to %d bytes a packet",
                 format_.frameRate, RTP_MAX_PAYLOAD);
    else
        snprintf(packets, sizeof(packets), "%d frames (%.3f ms) a packet", packetFrames_,
                 FramesToNs(packetFrames_, rtp_.clockRate) / 1e6);
    char sap[192];
    if (opt_.sap)
        snprintf(sap, sizeof(sap), "SAP announces [%s] to %s and %s port %d", session_.name().c_str(),
                 kRtpSapGroups[0], kRtpSapGroups[1], SAP_PORT);
    else
        snprintf(sap, sizeof(sap), "no SAP");
    Log("RTP %s (payload type %d), %s, to %s:%d, RTCP to port %d, TTL %d; %s", encoding, rtp_.payloadType,
        packets, opt_.rtpGroup.c_str(), opt_.rtpPort, opt_.rtpPort + 1, opt_.rtpTtl, sap);
    const int packetBytes = kIpUdpRtpHeaders + packetFrames_ * RtpFrameBytes(rtp_);
    if (packetBytes > 1500)
        Log("RTP packets of %d bytes exceed a 1500-byte Ethernet MTU, so IP fragments them: "
            "a shorter --rtp-ptime avoids that",
            packetBytes);
}

void RtpSender::Start(std::unique_ptr<Feed> feed)
{
    feed_ = std::move(feed);
    thread_ = std::thread([this] { Run(); });
}

void RtpSender::Stop()
{
    {
        std::lock_guard<std::mutex> guard(lock_);
        stopping_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable())
        thread_.join();
}

void RtpSender::Run()
{
    std::unique_ptr<RtpPacketizer> packets = MakeRtpPacketizer(rtp_, format_.frameRate, packetFrames_);
    steadyStart_ = std::chrono::steady_clock::now();
    realStart_ = RealtimeNs();
    if (opt_.sap) {
        session_.Announce(false);
        nextAnnounceNs_ = realStart_ + kAnnounceNs;
    }
    const char *why = "stopped";
    bool end = false;
    RtpPayload p;
    while (!Stopping()) {
        if (packets->Pop(end, &p)) {
            if (!SendPaced(p))
                break;
        } else if (end) {
            why = feed_->EndText();
            break;
        } else {
            end = !NextChunk(packets.get());
        }
    }
    const int64_t nowNs = RealtimeNs();
    if (opt_.sap)
        session_.Announce(true);
    session_.SendReport(nowNs, TicksAt(nowNs), true);
    Log("RTP to %s:%d: %s; BYE sent%s", opt_.rtpGroup.c_str(), opt_.rtpPort, failed_ ? "send failed" : why,
        opt_.sap ? ", SAP announcement deleted" : "");
    done_ = true;
}

bool RtpSender::NextChunk(RtpPacketizer *packets)
{
    std::vector<unsigned char> body;
    ChunkPlace place;
    if (!feed_->Next(&body, &place))
        return false;
    if (chunks_++ == opt_.stallAfter) {
        Log("RTP: stalling %d ms before chunk %ld", opt_.stallMs, chunks_ - 1);
        SleepUntil(RealtimeNs() + static_cast<int64_t>(opt_.stallMs) * 1000000);
        shiftNs_ += static_cast<int64_t>(opt_.stallMs) * 1000000;
    }
    if (size_t lost = feed_->Dropped())
        Log("RTP fell behind the live stream: %zu chunks were dropped for it", lost);
    place.dueNs += shiftNs_;
    packets->Push(body, place);
    return true;
}

// Each packet goes when its first sample is due, as much later as a live
// feed needs to have every packet's data by then (a live chunk comes
// complete, after its due time). A file's feed has its data at once.
bool RtpSender::SendPaced(const RtpPayload &p)
{
    bool marker = !started_;
    const int64_t lateNs = RealtimeNs() - p.dueNs;
    if (!started_) {
        lagNs_ = std::max<int64_t>(0, lateNs) + (opt_.live() ? LiveMarginNs() : 0);
        started_ = true;
    } else if (opt_.live()) {
        lagNs_ = std::max(lagNs_, lateNs);
    }
    const int64_t sendNs = p.dueNs + lagNs_;
    // RTP time runs on through a pause, as through silence not sent, and
    // the marker starts the next talkspurt (RFC 3551 4.1).
    const int64_t pauseNs = sendNs - lastSendNs_ - FramesToNs(p.position - lastPosition_, format_.frameRate);
    if (!marker && pauseNs > kPauseNs) {
        skipTicks_ += NsToTicks(pauseNs);
        marker = true;
    }
    lastSendNs_ = sendNs;
    lastPosition_ = p.position;
    lastTicks_ = Ticks(p.position) + skipTicks_;
    if (!SleepUntil(sendNs))
        return false;
    if (!session_.SendData(p.bytes, marker, lastTicks_)) {
        failed_ = true;
        return false;
    }
    SendControl(RealtimeNs());
    return true;
}

// How much later than the first packet's a live packet's data may come:
// the rest of the packet (PCM), or a chunk of frames and the input block
// the encoder made them from (MP3).
int64_t RtpSender::LiveMarginNs() const
{
    if (rtp_.encoding != RTP_ENC_MPA)
        return FramesToNs(packetFrames_, rtp_.clockRate);
    const int64_t chunkFrames = static_cast<int64_t>(opt_.framesPerChunk) * format_.samplesPerFrame;
    return FramesToNs(opt_.chunk / (2 * opt_.channels), opt_.rate) +
           FramesToNs(chunkFrames, format_.frameRate);
}

// RFC 3550 6.3.1: report intervals vary, 0.5 to 1.5 times the mean.
void RtpSender::SendControl(int64_t nowNs)
{
    if (nowNs >= nextReportNs_) {
        session_.SendReport(nowNs, TicksAt(nowNs), false);
        std::uniform_int_distribution<int64_t> interval(kReportNs / 2, kReportNs * 3 / 2);
        nextReportNs_ = nowNs + interval(random_);
    }
    if (opt_.sap && nowNs >= nextAnnounceNs_) {
        session_.Announce(false);
        nextAnnounceNs_ = nowNs + kAnnounceNs;
    }
}

int64_t RtpSender::Ticks(int64_t frames) const
{
    if (rtp_.encoding != RTP_ENC_MPA)
        return frames;
    return frames / format_.frameRate * rtp_.clockRate +
           frames % format_.frameRate * rtp_.clockRate / format_.frameRate;
}

// To the nearest tick, so that a pause of whole ticks never loses one to a nanosecond.
int64_t RtpSender::NsToTicks(int64_t ns) const
{
    return ns / kSecondNs * rtp_.clockRate + (ns % kSecondNs * rtp_.clockRate + kSecondNs / 2) / kSecondNs;
}

// The sample being sent at nowNs, as the last packet's schedule runs on.
int64_t RtpSender::TicksAt(int64_t nowNs) const
{
    return started_ ? lastTicks_ + NsToTicks(nowNs - lastSendNs_) : 0;
}

bool RtpSender::Stopping()
{
    std::lock_guard<std::mutex> guard(lock_);
    return stopping_;
}

bool RtpSender::SleepUntil(int64_t ns)
{
    const auto until = steadyStart_ + std::chrono::nanoseconds(ns - realStart_);
    std::unique_lock<std::mutex> guard(lock_);
    return !wake_.wait_until(guard, until, [this] { return stopping_; });
}
