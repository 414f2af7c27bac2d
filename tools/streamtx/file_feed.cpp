/*
 * Feeds a loaded audio file as chunk bodies: PCM cut into equal pieces, the last one zero-padded,
 * or MP3 as whole frames. Next moves a read position through the file, and WaitDue paces chunk n
 * against a clock that starts when the feed is made, so a feed should be made just before sending.
 */
#include <algorithm>
#include <cstring>
#include <thread>

#include "feed.h"

namespace {

using Clock = std::chrono::steady_clock;

class FileFeed : public Feed {
public:
    FileFeed(const FileAudio &audio, const StreamFormat &format, const Options &o)
        : audio_(audio), opt_(o), start_(Clock::now())
    {
        chunkSeconds_ = format.mp3 ? o.framesPerChunk * format.chunkSeconds : format.chunkSeconds;
    }

    bool Next(std::vector<unsigned char> *body) override
    {
        if (!audio_.mp3.frames.empty())
            return NextFrames(body);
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
        return true;
    }

    // The burst goes out at once.
    void WaitDue(long n, double shiftSeconds) override
    {
        // The burst moves every deadline forward. With chunks of 21.33 ms and a burst of 200 ms,
        // chunks 0 to 9 are due at once and chunk 10 after 13.3 ms.
        double due = n * chunkSeconds_ - opt_.burstMs / 1000.0 + shiftSeconds;
        if (due > 0)
            std::this_thread::sleep_until(start_ + std::chrono::duration_cast<Clock::duration>(
                                                       std::chrono::duration<double>(due)));
    }

    const char *EndText() const override { return "end of file"; }

private:
    // MP3: whole frames, so that every chunk starts on a frame.
    bool NextFrames(std::vector<unsigned char> *body)
    {
        const auto &frames = audio_.mp3.frames;
        if (frame_ >= frames.size()) {
            if (!opt_.loop)
                return false;
            frame_ = 0;
        }
        body->clear();
        for (int i = 0; i < opt_.framesPerChunk && frame_ < frames.size(); ++i, ++frame_) {
            const std::vector<unsigned char> &f = frames[frame_];
            // The break skips ++frame_, so a frame that does not fit opens the next chunk.
            if (body->size() + f.size() > static_cast<size_t>(MAX_BODY_LENGTH))
                break;
            body->insert(body->end(), f.begin(), f.end());
        }
        return !body->empty();
    }

    // Held by reference: the audio and the options must outlive the feed.
    const FileAudio &audio_;
    const Options &opt_;
    double chunkSeconds_ = 0.0;
    size_t offset_ = 0;
    size_t frame_ = 0;
    Clock::time_point start_;
};

} // namespace

std::unique_ptr<Feed> MakeFileFeed(const FileAudio &audio, const StreamFormat &format, const Options &o)
{
    return std::make_unique<FileFeed>(audio, format, o);
}
