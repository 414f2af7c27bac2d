#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

#include "feed.h"
#include "stamp_clock.h"

namespace {

using Clock = std::chrono::steady_clock;

// One pass through the file (or many, with --loop) on one schedule: chunk
// positions on the sender's clock from the start of the feed, by which the
// chunks are both stamped and paced. A broadcast has one schedule for all:
// position p is due at p / rate on the wall clock and holds the file's
// frame p modulo its length, from the next chunk of that grid on.
class FileFeed : public Feed {
public:
    FileFeed(const FileAudio &audio, const StreamFormat &format, const Options &o)
        : audio_(audio), opt_(o), rate_(format.frameRate), frameBytes_(2 * std::max(1, audio.pcm.channels)),
          start_(Clock::now()), startNs_(RealtimeNs()), anchorNs_(o.broadcast ? 0 : startNs_)
    {
        if (opt_.broadcast) {
            const int64_t chunkFrames = opt_.chunk / frameBytes_;
            const int64_t now = NsToFrames(startNs_);
            position_ = (now / chunkFrames + 1) * chunkFrames;
        }
    }

    bool Next(std::vector<unsigned char> *body, ChunkPlace *place) override
    {
        int64_t frames = 0;
        const bool more = opt_.broadcast             ? NextBroadcast(body, &frames)
                          : audio_.mp3.frames.empty() ? NextSamples(body, &frames)
                                                      : NextFrames(body, &frames);
        if (!more)
            return false;
        place->seq = seq_++;
        place->position = position_;
        place->dueNs = anchorNs_ + FramesToNs(position_, rate_);
        position_ += frames;
        return true;
    }

    // The burst goes out at once.
    void WaitDue(ChunkPlace *place, int64_t shiftNs) override
    {
        place->dueNs += shiftNs;
        int64_t sendAt = place->dueNs - startNs_ - static_cast<int64_t>(opt_.burstMs) * 1000000;
        if (sendAt > 0)
            std::this_thread::sleep_until(start_ + std::chrono::nanoseconds(sendAt));
    }

    const char *EndText() const override { return "end of file"; }

private:
    // Frames of the grid at a wall-clock time, rounded down.
    int64_t NsToFrames(int64_t ns) const
    {
        return ns / 1000000000 * rate_ + ns % 1000000000 * rate_ / 1000000000;
    }

    // The chunk at position_ of the endless loop of the file.
    bool NextBroadcast(std::vector<unsigned char> *body, int64_t *frames)
    {
        const std::vector<unsigned char> &samples = audio_.pcm.samples;
        const int64_t fileFrames = static_cast<int64_t>(samples.size()) / frameBytes_;
        const int64_t chunkFrames = opt_.chunk / frameBytes_;
        body->resize(static_cast<size_t>(chunkFrames * frameBytes_));
        int64_t at = position_ % fileFrames;
        for (int64_t done = 0; done < chunkFrames;) {
            const int64_t n = std::min(chunkFrames - done, fileFrames - at);
            memcpy(body->data() + done * frameBytes_, samples.data() + at * frameBytes_,
                   static_cast<size_t>(n * frameBytes_));
            done += n;
            at = (at + n) % fileFrames;
        }
        *frames = chunkFrames;
        return true;
    }

    // PCM: the padding of the last chunk is played, so it counts.
    bool NextSamples(std::vector<unsigned char> *body, int64_t *frames)
    {
        const std::vector<unsigned char> &samples = audio_.pcm.samples;
        if (offset_ >= samples.size()) {
            if (!opt_.loop || samples.empty())
                return false;
            offset_ = 0;
        }
        body->assign(opt_.chunk, 0);
        size_t take = std::min(static_cast<size_t>(opt_.chunk), samples.size() - offset_);
        memcpy(body->data(), samples.data() + offset_, take);
        offset_ += take;
        bytes_ += opt_.chunk;
        *frames = bytes_ / frameBytes_ - position_;
        return true;
    }

    // MP3: whole frames, so that every chunk starts on a frame.
    bool NextFrames(std::vector<unsigned char> *body, int64_t *samples)
    {
        const auto &frames = audio_.mp3.frames;
        if (frame_ >= frames.size()) {
            if (!opt_.loop)
                return false;
            frame_ = 0;
        }
        body->clear();
        *samples = 0;
        for (int i = 0; i < opt_.framesPerChunk && frame_ < frames.size(); ++i, ++frame_) {
            const std::vector<unsigned char> &f = frames[frame_];
            if (body->size() + f.size() > static_cast<size_t>(MAX_BODY_LENGTH))
                break;
            body->insert(body->end(), f.begin(), f.end());
            *samples += Mp3FrameSamples(f.data());
        }
        return !body->empty();
    }

    const FileAudio &audio_;
    const Options &opt_;
    const int rate_;
    const int64_t frameBytes_;
    size_t offset_ = 0;
    size_t frame_ = 0;
    uint32_t seq_ = 0;
    int64_t position_ = 0;
    int64_t bytes_ = 0;  // PCM sent, padding included
    const Clock::time_point start_;
    const int64_t startNs_;   // CLOCK_REALTIME at start_
    const int64_t anchorNs_;  // CLOCK_REALTIME of position 0
};

} // namespace

std::unique_ptr<Feed> MakeFileFeed(const FileAudio &audio, const StreamFormat &format, const Options &o)
{
    return std::make_unique<FileFeed>(audio, format, o);
}
