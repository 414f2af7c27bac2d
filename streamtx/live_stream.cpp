#include "live_stream.h"

#include <algorithm>
#include <cmath>

#include "log.h"

using Clock = std::chrono::steady_clock;

void Subscription::Put(const SharedChunk &chunk)
{
    std::lock_guard<std::mutex> guard(lock_);
    chunks_.push_back(chunk);
    while (chunks_.size() > capacity_) {
        chunks_.pop_front();
        ++dropped_;
    }
    ready_.notify_all();
}

bool Subscription::Take(std::vector<unsigned char> *body, ChunkPlace *place)
{
    std::unique_lock<std::mutex> guard(lock_);
    ready_.wait(guard, [&] { return !chunks_.empty() || ended_; });
    if (chunks_.empty())
        return false;
    *body = chunks_.front()->body;
    *place = chunks_.front()->place;
    chunks_.pop_front();
    return true;
}

void Subscription::End()
{
    std::lock_guard<std::mutex> guard(lock_);
    ended_ = true;
    ready_.notify_all();
}

size_t Subscription::TakeDropped()
{
    std::lock_guard<std::mutex> guard(lock_);
    size_t n = dropped_;
    dropped_ = 0;
    return n;
}

class LiveFeed : public Feed {
public:
    LiveFeed(LiveStream *stream, std::shared_ptr<Subscription> sub) : stream_(stream), sub_(std::move(sub)) {}
    ~LiveFeed() override { stream_->Unsubscribe(sub_); }
    bool Next(std::vector<unsigned char> *body, ChunkPlace *place) override
    {
        return sub_->Take(body, place);
    }
    void WaitDue(ChunkPlace *, int64_t) override {}
    const char *EndText() const override { return "end of the live input"; }
    size_t Dropped() override { return sub_->TakeDropped(); }

private:
    LiveStream *stream_;
    std::shared_ptr<Subscription> sub_;
};

LiveStream::LiveStream(LiveInput *input, Mp3Encoder *encoder, const StreamFormat &format, const Options &o)
    : input_(input), encoder_(encoder), format_(format), opt_(o), anchor_(o.rate)
{
    size_t frameBytes = static_cast<size_t>(o.channels) * 2;
    blockBytes_ = std::max<size_t>(1, static_cast<size_t>(o.chunk) / frameBytes) * frameBytes;
    blockSeconds_ = static_cast<double>(blockBytes_) / (static_cast<double>(o.rate) * frameBytes);
    double chunkSeconds = format.mp3 ? o.framesPerChunk * format.chunkSeconds : blockSeconds_;
    historyChunks_ = static_cast<size_t>(std::ceil(o.burstMs / 1000.0 / chunkSeconds));
    // A listener may fall four seconds (or its burst and one second) behind
    // before it loses audio; one that stops for longer is dropped anyway.
    queueChunks_ = static_cast<size_t>(std::ceil(std::max(4.0, o.burstMs / 1000.0 + 1.0) / chunkSeconds));
}

LiveStream::~LiveStream()
{
    if (thread_.joinable())
        thread_.join();
}

void LiveStream::Start()
{
    thread_ = std::thread([this] { Run(); });
}

std::unique_ptr<Feed> LiveStream::Subscribe(bool history)
{
    auto sub = std::make_shared<Subscription>(queueChunks_);
    std::lock_guard<std::mutex> guard(lock_);
    if (history) {
        for (const SharedChunk &chunk : history_)
            sub->Put(chunk);
    }
    if (ended_)
        sub->End();
    subs_.push_back(sub);
    return std::make_unique<LiveFeed>(this, sub);
}

void LiveStream::Unsubscribe(const std::shared_ptr<Subscription> &s)
{
    std::lock_guard<std::mutex> guard(lock_);
    subs_.remove(s);
}

bool LiveStream::ended() const
{
    std::lock_guard<std::mutex> guard(lock_);
    return ended_;
}

void LiveStream::WaitEnded()
{
    std::unique_lock<std::mutex> guard(lock_);
    endedCv_.wait(guard, [&] { return ended_; });
}

// Chunk n is due at anchor + n blocks. A device's own clock moves the anchor
// whenever its audio arrives; a pipe is held to the anchor and moves it only
// when it is late. When nothing comes for the underrun time, silence goes
// out at the anchor's pace, so no listener runs dry or gives up on us.
void LiveStream::Run()
{
    const auto block = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(blockSeconds_));
    const auto grace = std::chrono::milliseconds(opt_.underrunMs);
    Clock::time_point anchor = Clock::now();
    Clock::time_point underrunSince;
    long silentBlocks = 0;
    std::vector<unsigned char> pcm;
    const int64_t blockFrames = static_cast<int64_t>(blockBytes_) / (opt_.channels * 2);
    for (long n = 0;; ++n) {
        Clock::time_point due = anchor + n * block;
        if (!input_->HasOwnClock())
            std::this_thread::sleep_until(due);
        LiveInput::Result r = input_->Take(blockBytes_, due + grace, &pcm);
        Clock::time_point now = Clock::now();
        // A device's block is complete when its last sample comes; a pipe's
        // is taken at its due time, its first sample's.
        if (r != LiveInput::kEnded || !pcm.empty()) {
            int64_t taken = n * blockFrames + (input_->HasOwnClock() ? blockFrames : 0);
            anchor_.Follow(taken, blockFrames, RealtimeNs());
        }
        if (r == LiveInput::kEnded) {
            if (!pcm.empty())
                pcm.resize(blockBytes_, 0);
            Publish(pcm, true);
            break;
        }
        if (r == LiveInput::kTimeout) {
            if (silentBlocks++ == 0) {
                underrunSince = now;
                Log("input underrun: no full block from %s within %d ms; the listeners get silence until it comes back",
                    input_->Describe(), opt_.underrunMs);
            }
            // What came before the input stopped goes out now, not after the pause.
            pcm.resize(blockBytes_, 0);
        } else {
            // A sleep ends a little after its time, which is no lateness of the pipe's.
            if (input_->HasOwnClock() || now > due + std::chrono::milliseconds(5))
                anchor = now - n * block;
            if (silentBlocks > 0) {
                Log("input back after %.0f ms of underrun (%ld blocks of silence sent)",
                    std::chrono::duration<double, std::milli>(now - underrunSince).count() + opt_.underrunMs,
                    silentBlocks);
                silentBlocks = 0;
            }
        }
        if (!Publish(pcm, false))
            break;
    }
    End();
}

bool LiveStream::Publish(const std::vector<unsigned char> &pcm, bool last)
{
    if (encoder_ == nullptr) {
        if (!pcm.empty())
            Send(pcm, static_cast<int64_t>(pcm.size() / (opt_.channels * 2)));
        return true;
    }
    std::string error;
    bool ok = encoder_->Encode(reinterpret_cast<const int16_t *>(pcm.data()), pcm.size() / (opt_.channels * 2),
                               &frames_, &error) &&
              (!last || encoder_->Flush(&frames_, &error));
    if (!ok) {
        Log("MP3 encoding failed, the stream ends: %s", error.c_str());
        return false;
    }
    size_t at = 0;
    while (frames_.size() - at >= static_cast<size_t>(opt_.framesPerChunk) || (last && at < frames_.size())) {
        std::vector<unsigned char> body;
        int64_t samples = 0;
        for (int i = 0; i < opt_.framesPerChunk && at < frames_.size(); ++i, ++at) {
            if (!body.empty() && body.size() + frames_[at].size() > static_cast<size_t>(MAX_BODY_LENGTH))
                break;
            body.insert(body.end(), frames_[at].begin(), frames_[at].end());
            samples += Mp3FrameSamples(frames_[at].data());
        }
        Send(std::move(body), samples);
    }
    frames_.erase(frames_.begin(), frames_.begin() + at);
    return true;
}

void LiveStream::Send(std::vector<unsigned char> body, int64_t frames)
{
    auto made = std::make_shared<LiveChunk>();
    made->body = std::move(body);
    made->place.seq = seq_++;
    made->place.position = position_;
    // An MP3 position is due when the input sample it carries was taken:
    // the codec's delay earlier.
    const int64_t codecDelay = encoder_ != nullptr ? encoder_->codecDelay() : 0;
    made->place.dueNs = anchor_.DueNs(position_ - codecDelay, format_.frameRate);
    position_ += frames;
    SharedChunk chunk = std::move(made);
    std::lock_guard<std::mutex> guard(lock_);
    if (historyChunks_ > 0) {
        history_.push_back(chunk);
        if (history_.size() > historyChunks_)
            history_.pop_front();
    }
    for (const auto &sub : subs_)
        sub->Put(chunk);
}

void LiveStream::End()
{
    std::lock_guard<std::mutex> guard(lock_);
    ended_ = true;
    for (const auto &sub : subs_)
        sub->End();
    endedCv_.notify_all();
}
