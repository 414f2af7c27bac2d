// The live stream: one thread takes the input at its own pace (or, for a
// pipe, at the stated rate), cuts it into chunks (PCM, or MP3 frames from
// the encoder) and hands every chunk to every listener's queue. No listener
// can hold it up: a queue that is full loses its oldest chunks.
#ifndef STREAMTX_LIVE_STREAM_H
#define STREAMTX_LIVE_STREAM_H

#include <condition_variable>
#include <deque>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "feed.h"
#include "live_input.h"
#include "mp3_encoder.h"
#include "stamp_clock.h"

// A chunk is placed once, when it is made, so that every listener (and the
// history a new one starts with) gets the same stamp for it.
struct LiveChunk {
    std::vector<unsigned char> body;
    ChunkPlace place;
};
using SharedChunk = std::shared_ptr<const LiveChunk>;

// One listener's queue of chunks.
class Subscription {
public:
    explicit Subscription(size_t capacity) : capacity_(capacity) {}
    void Put(const SharedChunk &chunk);
    // Waits for the next chunk; false once the stream has ended and all was taken.
    bool Take(std::vector<unsigned char> *body, ChunkPlace *place);
    void End();
    // Chunks lost because this listener fell behind, since the last call.
    size_t TakeDropped();

private:
    const size_t capacity_;
    std::mutex lock_;
    std::condition_variable ready_;
    std::deque<SharedChunk> chunks_;
    bool ended_ = false;
    size_t dropped_ = 0;
};

class LiveStream {
public:
    // encoder: null for PCM, else opened for the input's format.
    LiveStream(LiveInput *input, Mp3Encoder *encoder, const StreamFormat &format, const Options &o);
    ~LiveStream();

    void Start();
    // A feed that begins with the last --burst-ms of the stream, or (no
    // history) with the next chunk.
    std::unique_ptr<Feed> Subscribe(bool history = true);
    bool ended() const;
    void WaitEnded();

private:
    friend class LiveFeed;
    void Unsubscribe(const std::shared_ptr<Subscription> &s);
    void Run();
    bool Publish(const std::vector<unsigned char> &pcm, bool last);
    void Send(std::vector<unsigned char> body, int64_t frames);
    void End();

    LiveInput *input_;
    Mp3Encoder *encoder_;
    const StreamFormat format_;
    const Options &opt_;
    size_t blockBytes_;   // input taken per step: one PCM chunk
    double blockSeconds_;
    size_t historyChunks_;
    size_t queueChunks_;

    mutable std::mutex lock_;
    std::condition_variable endedCv_;
    std::list<std::shared_ptr<Subscription>> subs_;
    std::deque<SharedChunk> history_;
    bool ended_ = false;
    std::vector<Mp3Frame> frames_;  // encoded, not yet sent
    // stamps, of the stream thread
    LiveAnchor anchor_;
    uint32_t seq_ = 0;
    int64_t position_ = 0;  // of the next chunk, in frames of format_.frameRate
    std::thread thread_;
};

#endif
