/*
 * Cuts a feed's chunks into RTP payloads, each stamped with the stream position and due time of
 * its first sample. PCM is buffered as bytes and cut by frame count; MPEG audio is queued by frame
 * and packed or fragmented by size. The sender calls Pop until it returns false, then pushes one
 * more chunk, and once the feed has ended calls Pop with end set until nothing is left. Bytes not
 * yet sent stay here between calls, so chunks must be pushed in stream order.
 */
#include "rtp_payloads.h"

#include <algorithm>
#include <deque>

#include "mp3_encoder.h"
#include "mp3_file.h"
#include "stamp_clock.h"

namespace {

// Samples go out in packets of their own size, not the chunks', so a
// packet may begin in one chunk and end in the next.
class PcmPacketizer : public RtpPacketizer {
public:
    PcmPacketizer(const RtpFormat &format, int packetFrames)
        : format_(format)
        , frameBytes_(2 * format.channels)
        , packetFrames_(packetFrames)
    {
    }

    // With 4096-byte stereo chunks (1024 frames) and 220-frame packets, four packets use 880
    // frames and the 144 left over wait for 76 from the next chunk.
    void Push(const std::vector<unsigned char> &body, const ChunkPlace &place) override
    {
        // While samples are left over, position_ runs on by the frames sent; a chunk's own place
        // sets it only when the buffer is empty.
        if (pcm_.empty())
            position_ = place.position;
        pcm_.insert(pcm_.end(), body.begin(), body.end());
        places_.push_back(place);
    }

    bool Pop(bool end, RtpPayload *out) override
    {
        const int64_t have = static_cast<int64_t>(pcm_.size() / frameBytes_);
        // Only at the end of the feed may a packet be shorter than packetFrames_.
        if (have == 0 || (have < packetFrames_ && !end))
            return false;
        const int frames = static_cast<int>(std::min<int64_t>(have, packetFrames_));
        out->bytes.resize(static_cast<size_t>(frames * RtpFrameBytes(format_)));
        RtpS16ToPcm(format_, pcm_.data(), frames, out->bytes.data(), static_cast<int>(out->bytes.size()));
        out->position = position_;
        out->dueNs = DueNs(position_);
        pcm_.erase(pcm_.begin(), pcm_.begin() + static_cast<std::ptrdiff_t>(frames * frameBytes_));
        position_ += frames;
        return true;
    }

private:
    // From the chunk that holds the frame at position.
    int64_t DueNs(int64_t position)
    {
        // Positions only grow between calls here, so passed chunks can go; the last one stays, as
        // later packets may still begin in it. If chunks start at 0 and 1024, frame 1100 is due 76
        // frames after the second one's due time.
        while (places_.size() > 1 && places_[1].position <= position)
            places_.pop_front();
        const ChunkPlace &p = places_.front();
        return p.dueNs + FramesToNs(position - p.position, format_.clockRate);
    }

    const RtpFormat format_;
    const size_t frameBytes_; // of the feed's s16le
    const int packetFrames_;
    std::vector<unsigned char> pcm_; // not yet sent
    int64_t position_ = 0;           // of pcm_'s first frame
    std::deque<ChunkPlace> places_;
};

struct MpaFrame {
    std::vector<unsigned char> bytes;
    int64_t position;
    int64_t dueNs;
};

class MpaPacketizer : public RtpPacketizer {
public:
    explicit MpaPacketizer(int frameRate)
        : rate_(frameRate)
    {
    }

    void Push(const std::vector<unsigned char> &body, const ChunkPlace &place) override
    {
        int64_t samples = 0;
        for (const std::vector<unsigned char> &frame : Split(body)) {
            // Later frames of a chunk are placed by the samples before them: at 44100 Hz, a second
            // frame after one of 1152 samples is due about 26 ms after the chunk.
            frames_.push_back({frame, place.position + samples, place.dueNs + FramesToNs(samples, rate_)});
            samples += frame.size() >= 4 ? Mp3FrameSamples(frame.data()) : 0;
        }
    }

    // May already have set the position and due time in out when it returns false, so out counts
    // only on true.
    bool Pop(bool end, RtpPayload *out) override
    {
        if (frames_.empty())
            return false;
        const MpaFrame &first = frames_.front();
        out->position = first.position;
        out->dueNs = first.dueNs;
        // Each fragment repeats its frame's position and due time, because the frame stays at the
        // front until its last byte is taken.
        if (first.bytes.size() > kRoom)
            return PopFragment(out);
        size_t count = 0;
        size_t bytes = 0;
        // Takes at least one frame, since the first is known to fit. Frames of 417 bytes go three
        // to a packet (1251 bytes), which is complete once a fourth is queued and would overrun
        // kRoom.
        while (count < frames_.size() && bytes + frames_[count].bytes.size() <= kRoom)
            bytes += frames_[count++].bytes.size();
        // The next frame may still fit.
        if (count == frames_.size() && !end)
            return false;
        out->bytes.resize(RTP_MPA_HEADER_SIZE);
        RtpWriteMpaHeader(0, out->bytes.data());
        for (size_t i = 0; i < count; ++i)
            out->bytes.insert(out->bytes.end(), frames_[i].bytes.begin(), frames_[i].bytes.end());
        frames_.erase(frames_.begin(), frames_.begin() + static_cast<std::ptrdiff_t>(count));
        return true;
    }

private:
    static const size_t kRoom = RTP_MAX_PAYLOAD - RTP_MPA_HEADER_SIZE;

    // A file's feed for RTP has one frame a chunk, of any layer; the live
    // encoder's chunks are Layer III frames, which their headers measure.
    static std::vector<std::vector<unsigned char>> Split(const std::vector<unsigned char> &body)
    {
        std::vector<std::vector<unsigned char>> frames;
        size_t at = 0;
        while (body.size() - at >= 4) {
            const size_t length = Mp3FrameLength(body.data() + at);
            if (length == 0 || length > body.size() - at)
                break;
            frames.emplace_back(body.begin() + static_cast<std::ptrdiff_t>(at),
                                body.begin() + static_cast<std::ptrdiff_t>(at + length));
            at += length;
        }
        // If the headers don't measure the body to its last byte, it is kept whole as one frame
        // and no byte is lost.
        if (at != body.size())
            return {body};
        return frames;
    }

    // RFC 2250 3.5: each fragment says where in its frame it begins.
    bool PopFragment(RtpPayload *out)
    {
        const std::vector<unsigned char> &frame = frames_.front().bytes;
        // With the 4-byte header of RFC 2250 kRoom is 1396, so a 1440-byte frame goes as 1396
        // bytes at offset 0 and 44 at offset 1396.
        const size_t n = std::min(kRoom, frame.size() - fragmentAt_);
        out->bytes.resize(RTP_MPA_HEADER_SIZE);
        RtpWriteMpaHeader(static_cast<int>(fragmentAt_), out->bytes.data());
        out->bytes.insert(out->bytes.end(), frame.begin() + static_cast<std::ptrdiff_t>(fragmentAt_),
                          frame.begin() + static_cast<std::ptrdiff_t>(fragmentAt_ + n));
        fragmentAt_ += n;
        if (fragmentAt_ == frame.size()) {
            frames_.pop_front();
            fragmentAt_ = 0;
        }
        return true;
    }

    const int rate_;
    std::deque<MpaFrame> frames_;
    size_t fragmentAt_ = 0; // bytes of frames_.front() sent as fragments
};

} // namespace

// MPEG audio needs frameRate as its RTP clock is not its sample rate; PCM times its frames by the
// format's clockRate.
std::unique_ptr<RtpPacketizer> MakeRtpPacketizer(const RtpFormat &format, int frameRate, int packetFrames)
{
    if (format.encoding == RTP_ENC_MPA)
        return std::make_unique<MpaPacketizer>(frameRate);
    return std::make_unique<PcmPacketizer>(format, packetFrames);
}
