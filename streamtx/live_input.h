// Live PCM from outside the process (standard input or an ALSA capture
// device), read by its own thread into a bounded buffer that the stream
// takes from.
#ifndef STREAMTX_LIVE_INPUT_H
#define STREAMTX_LIVE_INPUT_H

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class LiveInput {
public:
    using Clock = std::chrono::steady_clock;
    enum Result { kData, kTimeout, kEnded };

    virtual ~LiveInput();

    // Starts the reading thread; false with the reason when the input cannot be opened.
    bool Start(std::string *error);
    void Stop();

    // Waits until `bytes` are buffered (kData: exactly `bytes` taken into
    // out), the input has ended (kEnded: whatever was left, maybe nothing),
    // or `until` has passed (kTimeout: what there was, fewer bytes or none).
    Result Take(size_t bytes, Clock::time_point until, std::vector<unsigned char> *out);

    // A device has its own clock, which the stream follows; a pipe has none
    // (a decoder writes as fast as it may), so the stream paces it at its rate.
    virtual bool HasOwnClock() const = 0;
    virtual const char *Describe() const = 0;

protected:
    // Frame size in bytes and the buffer's depth.
    LiveInput(size_t frameBytes, size_t capacity) : frameBytes_(frameBytes), capacity_(capacity) {}
    virtual bool Open(std::string *error) = 0;
    virtual void Run() = 0;  // the reading thread; returns when stopping_ or at the input's end

    // Adds what was read. A pipe waits for room (the writer is held back);
    // a device must keep reading, so the oldest audio is dropped (an overrun).
    void Push(const unsigned char *data, size_t size, bool wait);
    void MarkEnded();
    bool stopping() const { return stopping_; }

    const size_t frameBytes_;

private:
    const size_t capacity_;
    std::mutex lock_;
    std::condition_variable changed_;
    std::vector<unsigned char> buffer_;
    bool ended_ = false;
    std::atomic<bool> stopping_{false};
    size_t droppedBytes_ = 0;
    Clock::time_point lastDropLog_;
    std::thread thread_;
};

// Raw interleaved s16le on standard input.
std::unique_ptr<LiveInput> MakeStdinInput(int rate, int channels);
// An ALSA capture device, opened at rate and channels.
std::unique_ptr<LiveInput> MakeCaptureInput(const std::string &device, int rate, int channels);

#endif
