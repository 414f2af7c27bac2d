/*
 * Buffers 16-bit PCM between a thread that reads standard input or an ALSA capture device and a
 * consumer that takes it in pieces of the size it asks for. Start opens the source on the caller's
 * thread, so a failure is returned there, and then the new thread runs the source's read loop,
 * which pushes into the buffer. When that loop returns, the input is marked as ended, and the
 * consumer gets what is left without waiting for more. Both sides share the buffer under one lock
 * and one condition variable, which signals new data as well as new room. With the buffer full,
 * standard input waits, while a capture loses its oldest sound.
 */
#include "live_input.h"

#include <alsa/asoundlib.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include "log.h"

LiveInput::~LiveInput()
{
    Stop();
}

bool LiveInput::Start(std::string *error)
{
    if (!Open(error))
        return false;
    thread_ = std::thread([this] {
        Run();
        MarkEnded();
    });
    return true;
}

void LiveInput::Stop()
{
    stopping_ = true;
    changed_.notify_all();
    // After the join the thread is no longer joinable, so the second Stop, from the base
    // destructor, does nothing here.
    if (thread_.joinable())
        thread_.join();
}

LiveInput::Result LiveInput::Take(size_t bytes, Clock::time_point until, std::vector<unsigned char> *out)
{
    std::unique_lock<std::mutex> guard(lock_);
    bool ready = changed_.wait_until(guard, until, [&] { return buffer_.size() >= bytes || ended_; });
    // A short buffer is handed over too, not kept. With 1000 bytes there and 1764 asked for, out
    // gets the 1000, with kTimeout if the time ran out or kEnded if the input ended. While enough
    // is buffered the answer is kData even after the end, so the rest is still played.
    size_t take = std::min(bytes, buffer_.size());
    out->assign(buffer_.begin(), buffer_.begin() + take);
    buffer_.erase(buffer_.begin(), buffer_.begin() + take);
    // Wakes a Push that waits for room.
    changed_.notify_all();
    return !ready ? kTimeout : take == bytes ? kData : kEnded;
}

void LiveInput::Push(const unsigned char *data, size_t size, bool wait)
{
    std::unique_lock<std::mutex> guard(lock_);
    // A waiting caller must push no more than capacity_ at a time, or the room it waits for never
    // comes.
    if (wait)
        changed_.wait(guard, [&] { return buffer_.size() + size <= capacity_ || stopping_; });
    buffer_.insert(buffer_.end(), data, data + size);
    if (buffer_.size() > capacity_) {
        // Rounded up to whole frames, so the buffer still starts on a frame and the channels do
        // not swap: 6 bytes too many with 4-byte frames drop 8.
        size_t drop = (buffer_.size() - capacity_ + frameBytes_ - 1) / frameBytes_ * frameBytes_;
        buffer_.erase(buffer_.begin(), buffer_.begin() + std::min(drop, buffer_.size()));
        droppedBytes_ += drop;
        Clock::time_point now = Clock::now();
        if (now - lastDropLog_ >= std::chrono::seconds(1)) {
            Log("input overrun: the stream fell behind the input, %zu bytes of the oldest input dropped so far",
                droppedBytes_);
            lastDropLog_ = now;
        }
    }
    changed_.notify_all();
}

void LiveInput::MarkEnded()
{
    // Set under the lock, so a Take that has just tested ended_ and is about to sleep cannot miss
    // the wake-up.
    std::lock_guard<std::mutex> guard(lock_);
    ended_ = true;
    changed_.notify_all();
}

namespace {

// At most a second is read ahead of the stream, so a decoder feeding the
// pipe waits there and the sender's pace is what the listeners hear; the
// second in hand rides out a decoder that is held up for a moment.
class StdinInput : public LiveInput {
public:
    StdinInput(int rate, int channels)
        : LiveInput(static_cast<size_t>(channels) * 2, static_cast<size_t>(rate) * channels * 2)
    {
    }
    // Stops here and not just in the base class, because the thread runs this class's Run, which
    // must have returned before this part of the object is gone.
    ~StdinInput() override { Stop(); }
    bool HasOwnClock() const override { return false; }
    const char *Describe() const override { return "standard input"; }

protected:
    bool Open(std::string *) override { return true; }
    void Run() override
    {
        unsigned char buf[4096];
        size_t carry = 0;  // bytes of an incomplete frame, kept for the next read
        while (!stopping()) {
            struct pollfd p = {STDIN_FILENO, POLLIN, 0};
            // The 200 ms limit lets the loop see stopping() even when nothing arrives. A timeout
            // and an interrupted poll both just go round again.
            int ready = poll(&p, 1, 200);
            if (ready < 0 && errno != EINTR) {
                Log("standard input cannot be polled: %s", strerror(errno));
                return;
            }
            if (ready <= 0)
                continue;
            ssize_t n = read(STDIN_FILENO, buf + carry, sizeof(buf) - carry);
            if (n < 0 && (errno == EINTR || errno == EAGAIN))
                continue;
            if (n < 0) {
                Log("standard input cannot be read: %s", strerror(errno));
                return;
            }
            if (n == 0) {
                Log("end of standard input");
                if (carry > 0)
                    Log("the last %zu bytes of standard input were not a whole frame and are left out", carry);
                return;
            }
            size_t have = carry + static_cast<size_t>(n);
            // A pipe may split a frame anywhere. With 4-byte frames, 4095 bytes give 4092 to push
            // and 3 to carry; the next read lands right behind those 3.
            size_t whole = have / frameBytes_ * frameBytes_;
            Push(buf, whole, true);
            carry = have - whole;
            memmove(buf, buf + whole, carry);
        }
    }
};

class CaptureInput : public LiveInput {
public:
    CaptureInput(const std::string &device, int rate, int channels)
        : LiveInput(static_cast<size_t>(channels) * 2, static_cast<size_t>(rate) * channels * 2),
          device_(device), rate_(rate), channels_(channels)
    {
    }
    ~CaptureInput() override
    {
        // The thread uses pcm_ until Stop has joined it, so the device is closed after that.
        Stop();
        Close();
    }
    bool HasOwnClock() const override { return true; }
    const char *Describe() const override { return device_.c_str(); }

protected:
    bool Open(std::string *error) override
    {
        // Non-blocking, so a read with no data returns -EAGAIN and the waiting is left to
        // snd_pcm_wait with its time limit.
        int err = snd_pcm_open(&pcm_, device_.c_str(), SND_PCM_STREAM_CAPTURE, SND_PCM_NONBLOCK);
        if (err < 0) {
            *error = "cannot open capture device " + device_ + ": " + snd_strerror(err);
            pcm_ = nullptr;
            return false;
        }
        std::string failed = SetParams();
        if (!failed.empty()) {
            *error = "capture device " + device_ + " does not take " + std::to_string(rate_) + " Hz, " +
                     std::to_string(channels_) + " ch, 16-bit: " + failed;
            Close();
            return false;
        }
        // Started here, so that a device that cannot run is reported by Start and not found out
        // later by the thread.
        if ((err = snd_pcm_start(pcm_)) < 0) {
            *error = "capture device " + device_ + " does not start: " + snd_strerror(err);
            Close();
            return false;
        }
        return true;
    }

    void Run() override
    {
        std::vector<unsigned char> buf(period_ * frameBytes_);
        long overruns = 0;
        while (!stopping()) {
            if (pcm_ == nullptr && !Reopen())
                continue;
            int ready = snd_pcm_wait(pcm_, 200);
            // A failed wait goes through n into the same error handling as a failed read. After a
            // mere timeout the read finds nothing and gives -EAGAIN.
            snd_pcm_sframes_t n = ready < 0 ? ready : snd_pcm_readi(pcm_, buf.data(), period_);
            if (n == 0 || n == -EAGAIN)
                continue;
            if (n > 0) {
                Push(buf.data(), static_cast<size_t>(n) * frameBytes_, false);
                continue;
            }
            if (n == -EPIPE) {
                // The device filled its buffer before it was read.
                Log("input overrun: capture device %s overran (%ld so far); audio was lost", device_.c_str(),
                    ++overruns);
            } else {
                Log("capture device %s failed: %s", device_.c_str(), snd_strerror(static_cast<int>(n)));
            }
            // Recovering from an overrun leaves the device prepared but not running, hence the
            // start. Errors that snd_pcm_recover does not handle come back negative and lead to
            // Close; the null pcm_ then sends the loop to Reopen.
            if (snd_pcm_recover(pcm_, static_cast<int>(n), 1) < 0 || snd_pcm_start(pcm_) < 0) {
                Log("capture device %s cannot be recovered; opening it again", device_.c_str());
                Close();
            }
        }
    }

private:
    // Short periods, since the capture's own latency adds to every
    // listener's; a deep buffer, so a busy machine does not overrun it.
    std::string SetParams()
    {
        snd_pcm_hw_params_t *hw = nullptr;
        snd_pcm_hw_params_alloca(&hw);
        unsigned rate = static_cast<unsigned>(rate_);
        unsigned bufferUs = 200000;
        unsigned periodUs = 10000;
        int err = 0;
        const char *step = "";
        // The chain stops at the first call that fails, and step names it for the error text.
        // Format, channels and rate must be met exactly; buffer and period time may come out near
        // the wish. At 48000 Hz the wishes are 9600 and 480 frames.
        if ((err = snd_pcm_hw_params_any(pcm_, hw)) < 0)
            step = "no parameters";
        else if ((err = snd_pcm_hw_params_set_access(pcm_, hw, SND_PCM_ACCESS_RW_INTERLEAVED)) < 0)
            step = "interleaved access";
        else if ((err = snd_pcm_hw_params_set_format(pcm_, hw, SND_PCM_FORMAT_S16_LE)) < 0)
            step = "format S16_LE";
        else if ((err = snd_pcm_hw_params_set_channels(pcm_, hw, static_cast<unsigned>(channels_))) < 0)
            step = "channels";
        else if ((err = snd_pcm_hw_params_set_rate(pcm_, hw, rate, 0)) < 0)
            step = "rate";
        else if ((err = snd_pcm_hw_params_set_buffer_time_near(pcm_, hw, &bufferUs, nullptr)) < 0)
            step = "buffer time";
        else if ((err = snd_pcm_hw_params_set_period_time_near(pcm_, hw, &periodUs, nullptr)) < 0)
            step = "period time";
        else if ((err = snd_pcm_hw_params(pcm_, hw)) < 0)
            step = "installing the parameters";
        if (err < 0)
            return std::string(step) + ": " + snd_strerror(err);
        snd_pcm_uframes_t buffer = 0;
        // Read back, since the device may have settled on another period than the one asked for.
        snd_pcm_hw_params_get_period_size(hw, &period_, nullptr);
        snd_pcm_hw_params_get_buffer_size(hw, &buffer);
        Log("capturing from %s: %d Hz, %d ch, period %lu frames, buffer %lu frames", device_.c_str(), rate_,
            channels_, static_cast<unsigned long>(period_), static_cast<unsigned long>(buffer));
        return "";
    }

    // A device that went away is tried again every second; the stream sends silence meanwhile.
    bool Reopen()
    {
        // Sleeps before the attempt, so a device that stays away does not make Run spin. A Stop
        // during this can take the whole second.
        std::this_thread::sleep_for(std::chrono::seconds(1));
        std::string error;
        if (!Open(&error)) {
            Log("%s", error.c_str());
            return false;
        }
        return true;
    }
    void Close()
    {
        if (pcm_ != nullptr)
            snd_pcm_close(pcm_);
        // Null marks the device as closed, for Run and for a second Close.
        pcm_ = nullptr;
    }

    std::string device_;
    int rate_;
    int channels_;
    snd_pcm_t *pcm_ = nullptr;
    snd_pcm_uframes_t period_ = 0;
};

} // namespace

std::unique_ptr<LiveInput> MakeStdinInput(int rate, int channels)
{
    return std::make_unique<StdinInput>(rate, channels);
}

// Nothing is opened yet: a wrong device name shows up in Start, not here.
std::unique_ptr<LiveInput> MakeCaptureInput(const std::string &device, int rate, int channels)
{
    return std::make_unique<CaptureInput>(device, rate, channels);
}
