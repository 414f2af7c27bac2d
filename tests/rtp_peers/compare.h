// What was played set beside what was sent: WAV files and raw recordings
// as samples, the player's own sample arithmetic (L24 taken to 16 bits,
// volume) done here independently, alignment by cross-correlation, and the
// two comparisons the tests make: frame for frame (PCM through a player
// that should not touch it but for its drift correction and its fades) and
// window by window (through a decoder or a resampler).
#ifndef RTP_PEERS_COMPARE_H
#define RTP_PEERS_COMPARE_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace rtppeers {

struct Audio {
    int rate = 0;
    int channels = 0;
    int bits = 16;
    std::vector<int32_t> samples;  // interleaved, at their own bit depth
    size_t frames() const { return channels > 0 ? samples.size() / static_cast<size_t>(channels) : 0; }
};

// A PCM WAV file of 16 or 24 bits.
bool LoadWav(const std::string &path, Audio *out, std::string *error);
// A raw s16le recording of the given rate and channels.
Audio LoadRaw(const std::string &path, int rate, int channels);

// 24-bit samples as a player takes them to 16: to the nearest value, a half
// upwards, 32767 at most.
Audio RoundTo16(const Audio &in);
// 16-bit samples at a volume in percent: the product divided by 100 toward
// zero, held to the 16-bit range.
Audio AtVolume(const Audio &in, int volume);

// The offset (in frames) at which ref best lines up in rec: rec frame f +
// offset plays ref frame f. From the left channels' cross-correlation.
long long Align(const Audio &rec, const Audio &ref);

// Frame by frame, block by block: where the source was played as it is (at
// the volume), from the first frame played to the last. A block lies at the
// offset of the one before (rec frame = source frame + offset), or steps by
// one frame somewhere inside it (a frame the drift correction dropped or
// played twice). What is not the source is silence where sound was sent,
// or a fade of the player's (k / (fadeFrames + 1) of the frame, toward zero,
// before the volume), or wrong; a wrong block is then looked for elsewhere
// (a jump of the play-out). searchFrames: how far from the recording's
// best overall alignment its first block may lie.
struct Piecewise {
    bool found = false;
    size_t blockFrames = 0;
    size_t startFrame = 0, endFrame = 0;  // of the source
    long long firstOffset = 0, lastOffset = 0, minOffset = 0, maxOffset = 0;
    size_t steps = 0;
    size_t equalFrames = 0, silentFrames = 0, holes = 0, fadedFrames = 0;
    size_t strayFaded = 0;   // faded with no silence within a fade's length
    size_t wrongBlocks = 0;
    std::string firstWrongText;
    std::vector<std::pair<size_t, long long>> jumps;  // source frame, frames
    size_t soundBefore = 0, soundAfter = 0;  // recorded frames not silent outside what was played
    std::string Describe(const Audio &rec, const Audio &source) const;
};
Piecewise MatchPiecewise(const Audio &rec, const Audio &source, int volume, size_t blockFrames, int fadeFrames,
                         long long searchFrames);

// Each window of ref fitted where it lies best in rec, within searchFrames
// of where the last one lay, else (a jump) anywhere within wideFrames of it;
// from offset. A window where rec is silent all round is left unfitted.
struct WindowFit {
    size_t frame = 0;      // of ref
    long long lag = 0;     // rec frame - ref frame
    double correlation = 0;
    double snrDb = 0;      // ref against the difference at that lag
    double recRms = 0;
};
std::vector<WindowFit> FitWindows(const Audio &rec, const Audio &ref, long long offset, size_t windowFrames,
                                  long long searchFrames, long long wideFrames);
std::string Describe(const std::vector<WindowFit> &fits);

} // namespace rtppeers

#endif
