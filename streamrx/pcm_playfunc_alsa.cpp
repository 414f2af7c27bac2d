// Sound output: device set-up and recovery, the playback loop with its
// depth trimming and silence, the volume and the level.
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include "pcm_log.h"
#include "pcm_main.h"
#include "pcm_playfunc.h"
#include "pcm_stack.h"
#include "pcm_string.h"
#include "pcm_sync.h"

snd_pcm_t *playbackHandle = nullptr;
std::atomic<unsigned char *> gFeedPcmData{nullptr};
unsigned char *gFeedNullData = nullptr;
std::atomic<int> gPlayVolume{100};
int gPlayDivisor = 1;

namespace {

const char *const kDevice = "default";
const char *const kDefaultRebootCmd = "su -c /sbin/reboot";
const unsigned int kPeriods = 12;
const int kRampSteps = 32;
const useconds_t kRampStepUs = 31250;
const snd_pcm_sframes_t kMaxWaitMs = 100;
const int kNoFeedSample = INT_MIN;
// Level sample of the slot being played; see PublishFeed.
std::atomic<int> gFeedSample{kNoFeedSample};

// Play information the open device was set up with. A reconnection that
// brings the same values keeps the device: closing and reopening it changes
// nothing but is heard as a gap of some 30 ms.
struct DeviceSettings {
    int32_t rate, channels, bufferTime, periodTime;
};
DeviceSettings gDeviceSettings{};

DeviceSettings SettingsOf(const PlayInfo &info)
{
    return {info.rate, info.channels, info.bufferTime, info.periodTime};
}

bool DeviceFitsPlayInfo()
{
    const DeviceSettings want = SettingsOf(CurrentPlayInfo());
    return playbackHandle != nullptr && want.rate == gDeviceSettings.rate &&
           want.channels == gDeviceSettings.channels && want.bufferTime == gDeviceSettings.bufferTime &&
           want.periodTime == gDeviceSettings.periodTime;
}

void RunRebootCommand()
{
    const char *cmd = getenv("STREAMRX_REBOOT_CMD");
    if (cmd == nullptr || cmd[0] == '\0')
        cmd = kDefaultRebootCmd;
    int rc = system(cmd);
    if (rc != 0)
        LOG_ERROR("ALSA - device reboot command [%s] returned [%d]\n", cmd, rc);
}

// Logs fmt with the ALSA error text when err is negative; true on failure.
bool AlsaFailed(int err, const char *fmt)
{
    if (err >= 0)
        return false;
    LOG_ERROR(fmt, snd_strerror(err));
    return true;
}

int SetHardwareParams(snd_pcm_t *handle, const PlayInfo &info, snd_pcm_uframes_t *bufferSize,
                      snd_pcm_uframes_t *periodSize)
{
    snd_pcm_hw_params_t *params = nullptr;
    if (AlsaFailed(snd_pcm_hw_params_malloc(&params), "ALSA - Cannot allocate hardware parameter structure : %s\n"))
        return -1;
    int rc = -1;
    unsigned int rate = static_cast<unsigned int>(info.rate);
    unsigned int bufferTime = static_cast<unsigned int>(info.bufferTime);
    unsigned int periodTime = static_cast<unsigned int>(info.periodTime);
    do {
        if (AlsaFailed(snd_pcm_hw_params_any(handle, params),
                       "ALSA - Cannot initialize hardware parameter structure : %s\n") ||
            AlsaFailed(snd_pcm_hw_params_set_rate_resample(handle, params, 0), "ALSA - Cannot set rate resample : %s\n") ||
            AlsaFailed(snd_pcm_hw_params_set_access(handle, params, SND_PCM_ACCESS_RW_INTERLEAVED),
                       "ALSA - Cannot set access type : %s\n") ||
            AlsaFailed(snd_pcm_hw_params_set_format(handle, params, SND_PCM_FORMAT_S16_LE),
                       "ALSA - Cannot set sample format : %s\n"))
            break;
        if (AlsaFailed(snd_pcm_hw_params_set_rate(handle, params, rate, 0), "ALSA - Cannot set sample rate : %s\n") &&
            AlsaFailed(snd_pcm_hw_params_set_rate_near(handle, params, &rate, nullptr),
                       "ALSA - Cannot set near sample rate : %s\n"))
            break;
        if (AlsaFailed(snd_pcm_hw_params_set_channels(handle, params, info.channels),
                       "ALSA - Cannot set channel count : %s\n") ||
            AlsaFailed(snd_pcm_hw_params_set_buffer_time_near(handle, params, &bufferTime, nullptr),
                       "cannot set buffer time : %s\n") ||
            AlsaFailed(snd_pcm_hw_params_set_period_time_near(handle, params, &periodTime, nullptr),
                       "ALSA - cannot set period size : %s\n") ||
            AlsaFailed(snd_pcm_nonblock(handle, 0), "ALSA - nonblock failed : %s\n"))
            break;
        AlsaFailed(snd_pcm_hw_params_set_periods(handle, params, kPeriods, 0), "ALSA - error setting periods: %s\n");
        if (AlsaFailed(snd_pcm_hw_params(handle, params), "ALSA - Cannot set parameters : %s\n"))
            break;
        snd_pcm_hw_params_get_buffer_size(params, bufferSize);
        snd_pcm_hw_params_get_period_size(params, periodSize, nullptr);
        rc = 0;
    } while (false);
    snd_pcm_hw_params_free(params);
    return rc;
}

int SetSoftwareParams(snd_pcm_t *handle, snd_pcm_uframes_t bufferSize, snd_pcm_uframes_t periodSize)
{
    snd_pcm_sw_params_t *params = nullptr;
    if (snd_pcm_sw_params_malloc(&params) < 0)
        return -1;
    int rc = -1;
    if (!AlsaFailed(snd_pcm_sw_params_current(handle, params),
                    "ALSA - Unable to determine current swparams for playback : %s\n") &&
        !AlsaFailed(snd_pcm_sw_params_set_start_threshold(handle, params, bufferSize - periodSize),
                    "ALSA - Unable to set start threshold mode for playback : %s\n") &&
        !AlsaFailed(snd_pcm_sw_params_set_avail_min(handle, params, periodSize),
                    "ALSA - Unable to set avail min for playback : %s\n") &&
        !AlsaFailed(snd_pcm_sw_params(handle, params), "ALSA - Unable to set sw params for playback : %s\n"))
        rc = 0;
    snd_pcm_sw_params_free(params);
    return rc;
}

// Takes the slot at the read index and moves the index on.
unsigned char *TakeSlot(int *readIndex)
{
    unsigned char *slot = GetQueueIndex(*readIndex);
    *readIndex = *readIndex + 1 >= GetStackSize() ? 0 : *readIndex + 1;
    return slot;
}

} // namespace

int SetPcmHandle()
{
    if (gtVarFlag.term)
        return 0;
    // One copy sets the device up and is recorded as what it was set up
    // with: a reconnection may replace the play information meanwhile.
    const PlayInfo info = CurrentPlayInfo();
    if (playbackHandle != nullptr) {
        LOG_INFO("Client - playbackHandle resetting..\n");
        snd_pcm_drain(playbackHandle);
        snd_pcm_close(playbackHandle);
        playbackHandle = nullptr;
    }
    snd_pcm_t *handle = nullptr;
    int err = snd_pcm_open(&handle, kDevice, SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK);
    if (err < 0) {
        LOG_ERROR("ALSA - Cannot open audio device %s (%s)\n", kDevice, snd_strerror(err));
        LOG_ERROR("ALSA - device reboot..\n");
        RunRebootCommand();
        // Without a device there is nothing to play: end in order rather
        // than write to a closed handle.
        CloseProcess();
        return -1;
    }
    playbackHandle = handle;
    snd_pcm_drain(handle);
    snd_pcm_uframes_t bufferSize = 0;
    snd_pcm_uframes_t periodSize = 0;
    if (SetHardwareParams(handle, info, &bufferSize, &periodSize) != 0 ||
        SetSoftwareParams(handle, bufferSize, periodSize) != 0 ||
        AlsaFailed(snd_pcm_prepare(handle), "ALSA - Cannot prepare audio interface for use : %s\n")) {
        CloseProcess();
        return -1;
    }
    gDeviceSettings = SettingsOf(info);
    gtVarFlag.rateChanged = 1;
    LOG_INFO("Client - PCM handler init success..\n");
    return 0;
}

int RecoverAlsaHandle(snd_pcm_t *handle, int error)
{
    if (error == -EPIPE) {
        AlsaFailed(snd_pcm_prepare(handle), "ALSA - Can't recovery from under-run, prepare failed : %s\n");
    } else if (error == -ESTRPIPE) {
        int err;
        while ((err = snd_pcm_resume(handle)) == -EAGAIN)
            sleep(1);
        if (err < 0)
            AlsaFailed(snd_pcm_prepare(handle), "AlSA - Can't recovery from suspend, prepare failed : %s\n");
    } else {
        SetPcmHandle();
    }
    return 0;
}

void ApplyPcmReset()
{
    // Cleared before the play information is read: a reconnection that
    // lands after this sets it again for the next pass.
    if (gtVarFlag.pcmReset.exchange(0) != 0 && !DeviceFitsPlayInfo())
        SetPcmHandle();
}

namespace {

template <class Number> void ScaleSamples(unsigned char *samples, int count, Number volume)
{
    for (int i = 0; i < count; ++i) {
        unsigned char *p = samples + 2 * i;
        const Number sample = static_cast<int16_t>(p[0] | p[1] << 8);
        Number scaled = volume * sample / 100;
        if (scaled > SHRT_MAX)
            scaled = SHRT_MAX;
        if (scaled < SHRT_MIN)
            scaled = SHRT_MIN;
        uint16_t out = static_cast<uint16_t>(static_cast<int16_t>(scaled));
        p[0] = out & 0xFF;
        p[1] = out >> 8;
    }
}

} // namespace

// The unit's ARM9 has no divide instruction: per sample, a 64-bit division
// is a library call of some fifty instructions, a 32-bit division by 100 a
// multiplication. Any volume up to 65535 in size keeps the product within
// 32 bits; larger ones take the wide path, with the same results.
void ScaleVolume(unsigned char *samples, int count, int volume)
{
    if (volume >= -65535 && volume <= 65535)
        ScaleSamples<int32_t>(samples, count, volume);
    else
        ScaleSamples<int64_t>(samples, count, volume);
}

namespace {

// Scales, publishes and writes one block, then waits for room in the device.
void WriteBlock(unsigned char *feed, snd_pcm_sframes_t frames, int bytes)
{
    int volume = gPlayVolume;
    if (volume != 100)
        ScaleVolume(feed, bytes / 2, volume);
    PublishFeed(feed, bytes);

    if (snd_pcm_avail_update(playbackHandle) == -EPIPE)
        snd_pcm_prepare(playbackHandle);
    snd_pcm_sframes_t written = snd_pcm_writei(playbackHandle, feed, frames);
    if (written < 0) {
        LOG_ERROR("ALSA - [pcm] read from audio interface failed : [%d/%d] [%02d] %s\n", static_cast<int>(written),
                  static_cast<int>(frames), static_cast<int>(-written), snd_strerror(static_cast<int>(written)));
        RecoverAlsaHandle(playbackHandle, static_cast<int>(written));
    }
    snd_pcm_sframes_t avail = 0;
    snd_pcm_sframes_t delay = 0;
    // The delay in frames stands for the wait in ms; it is capped so that
    // a device that stops waking the loop cannot hold up shutdown.
    if (playbackHandle != nullptr && snd_pcm_avail_delay(playbackHandle, &avail, &delay) == 0 && delay > 0)
        snd_pcm_wait(playbackHandle, static_cast<int>(delay < kMaxWaitMs ? delay : kMaxWaitMs));
}

// A stamped stream: what the device holds decides which frames go next.
void WriteStamped(snd_pcm_sframes_t frames, ssize_t bytesPerFrame)
{
    snd_pcm_sframes_t avail = 0;
    snd_pcm_sframes_t delay = 0;
    if (snd_pcm_avail_delay(playbackHandle, &avail, &delay) < 0)
        delay = 0;
    const bool running = snd_pcm_state(playbackHandle) == SND_PCM_STATE_RUNNING;
    SyncWrite w = SyncNextWrite(static_cast<int>(frames), delay, running);
    if (w.data == nullptr || w.frames <= 0) {
        if (w.data == nullptr)
            usleep(1000);
        return;
    }
    WriteBlock(w.data, w.frames, static_cast<int>(w.frames * bytesPerFrame));
}

} // namespace

void PlaybackLoop()
{
    int readIndex = 0;
    bool refilling = false;
    int slotSize = GetSlotSize();
    ssize_t bytesPerFrame = snd_pcm_frames_to_bytes(playbackHandle, 1);
    while (GetStoreCount() <= GetBufferChunk() && !gtVarFlag.term && !SyncActive())
        usleep(1000);

    while (!gtVarFlag.term) {
        ApplyPcmReset();
        if (gtVarFlag.rateChanged) {
            bytesPerFrame = snd_pcm_frames_to_bytes(playbackHandle, 1);
            gtVarFlag.rateChanged = 0;
        }
        if (playbackHandle == nullptr || bytesPerFrame <= 0)
            break;
        // Zero frames would be written at once without waiting for the device:
        // the loop would spin. Play information is checked for this; a slot
        // that still holds no whole frame stops playback.
        const snd_pcm_sframes_t frames = slotSize / bytesPerFrame / gPlayDivisor;
        if (frames < 1) {
            LOG_ERROR("Client - slot of [%d] bytes holds no whole frame of [%d] bytes, playback stopped\n", slotSize,
                      static_cast<int>(bytesPerFrame * gPlayDivisor));
            break;
        }
        if (SyncActive()) {
            WriteStamped(frames, bytesPerFrame);
            continue;
        }
        int depth = GetBufferChunk();
        int stored = GetStoreCount();
        unsigned char *feed = gFeedNullData;
        if (stored > depth) {
            refilling = false;
            for (int drop = stored - depth; drop > 0; --drop)
                TakeSlot(&readIndex);
            feed = TakeSlot(&readIndex);
        } else if (stored < 1) {
            refilling = true;
        } else if (!refilling) {
            feed = TakeSlot(&readIndex);
        } else if (GetStoreCount() > depth) {
            refilling = false;
        }
        WriteBlock(feed, frames, slotSize / gPlayDivisor);
    }
    PublishFeed(nullptr, 0);
}

int GetPlayVolume()
{
    char value[XML_VALUE_SIZE];
    const char *failedKey = nullptr;
    if (GetXmlNode("/config/client/volume/enable", value) != 0) {
        failedKey = "/config/client/volume/enable";
    } else if (strcmp(value, "no") == 0) {
        LOG_ERROR("Client - Set default volume. (%d%%)\n", 100);
        return 100;
    } else if (GetXmlNode("/config/client/volume/value", value) != 0) {
        failedKey = "/config/client/volume/value";
    } else {
        return atoi(value);
    }
    LOG_ERROR("Client - GetXmlNode() failed : parameter[%s]\n", failedKey);
    LOG_ERROR("Client - Set default volume. (%d%%)\n", 100);
    return 100;
}

int SetClientVolume(int volume)
{
    int old = gPlayVolume;
    if (volume == old)
        return 0;
    // Stored before it is played: a volume that cannot be stored is not
    // played either, so the volume reported (the stored one), the one heard
    // and the one the next start plays stay the same.
    char text[16];
    snprintf(text, sizeof(text), "%d", volume);
    if (SetXmlNode("/config/client/volume/value", text) != 0) {
        LOG_ERROR("Client - Volume [%d] not stored, [%d] kept : [%02d] %s\n", volume, old, errno, strerror(errno));
        return -1;
    }
    LOG_INFO("Client - Volume changed : [%d] -> [%d]\n", old, volume);
    int step = (volume - old) / kRampSteps;
    if (step != 0) {
        for (int i = 0; i < kRampSteps; ++i) {
            gPlayVolume += step;
            usleep(kRampStepUs);
        }
    }
    usleep(kRampStepUs);
    gPlayVolume = volume;
    return 0;
}

int LevelOfSample(int sample)
{
    int a = sample < 0 ? -sample : sample;
    if (a > 1000)
        return 9;
    static const int kFloors[] = {600, 500, 400, 300, 200, 150, 50, 16};
    for (int i = 0; i < 8; ++i) {
        if (a >= kFloors[i])
            return 8 - i;
    }
    return 0;
}

void PublishFeed(unsigned char *feed, int bytes)
{
    int sample = kNoFeedSample;
    if (feed != nullptr && bytes >= 2) {
        sample = static_cast<int16_t>(feed[0] | feed[1] << 8);
        if (sample == 0 && bytes >= 4)
            sample = static_cast<int16_t>(feed[2] | feed[3] << 8);
    }
    gFeedSample = sample;
    gFeedPcmData = feed;
}

int GetLevelValue()
{
    static int last = -1;
    const int a = gFeedSample;
    if (a == kNoFeedSample)
        return -1;
    int level = LevelOfSample(a);
    if (level == last)
        return -1;
    last = level;
    return level;
}
