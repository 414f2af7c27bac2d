/*
 * Reads recordings and reference audio into interleaved samples, then measures how well a
 * recording reproduces its source. MatchPiecewise handles a play-out that should be sample-exact:
 * it aligns the two by an FFT cross-correlation, finds a block played unaltered and walks from
 * there in both directions, sorting frames into kinds. FitWindows handles sound that is only
 * similar, giving each window of the reference the lag with the highest normalized correlation.
 * Throughout, an offset or lag is the recording's frame minus the source's, so a positive one
 * means the sound comes later in the recording. The two Describe functions turn the results into
 * text for a test's message.
 */
#include "compare.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <complex>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>

namespace rtppeers {

namespace {

// Builds the value from the last byte down, so the bytes 0x34 0x12 give 0x1234. More than four
// bytes would push the higher ones out of the 32 bits.
uint32_t Le(const unsigned char *p, int n)
{
    uint32_t v = 0;
    for (int i = n - 1; i >= 0; --i)
        v = v << 8 | p[i];
    return v;
}

// A file that can't be opened yields an empty vector rather than an error. LoadWav then rejects it
// as too short, while LoadRaw returns audio with no samples.
std::vector<unsigned char> ReadBytes(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<unsigned char>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// In-place radix-2 transform, whose length must be a power of two. The inverse is not divided by
// n, which is enough for Align because it looks only for the largest value.
void Fft(std::vector<std::complex<double>> &a, bool inverse)
{
    const size_t n = a.size();
    // Puts the elements in bit-reversed order, with j counting along as the mirror image of i.
    // With eight elements, index 1 (001) trades places with 4 (100). The test i < j makes each
    // pair swap once; a second swap would undo the first.
    for (size_t i = 1, j = 0; i < n; ++i) {
        size_t bit = n >> 1;
        for (; j & bit; bit >>= 1)
            j ^= bit;
        j ^= bit;
        if (i < j)
            std::swap(a[i], a[j]);
    }
    // Joins neighbouring transforms of half the length into one of length len, doubling until the
    // whole array is covered. w holds the current root of unity and turns by one step per
    // butterfly.
    for (size_t len = 2; len <= n; len <<= 1) {
        const double angle = 2 * M_PI / static_cast<double>(len) * (inverse ? 1 : -1);
        const std::complex<double> step(std::cos(angle), std::sin(angle));
        for (size_t i = 0; i < n; i += len) {
            std::complex<double> w(1);
            for (size_t k = 0; k < len / 2; ++k) {
                const std::complex<double> u = a[i + k], v = a[i + k + len / 2] * w;
                a[i + k] = u + v;
                a[i + k + len / 2] = u - v;
                w *= step;
            }
        }
    }
}

// A frame outside the audio reads as INT32_MIN, a value that 16- and 24-bit samples can't take, so
// it can't pass for sound or silence. The channel is not checked and has to be below a.channels.
int32_t At(const Audio &a, long long frame, int channel)
{
    if (frame < 0 || static_cast<size_t>(frame) >= a.frames())
        return INT32_MIN;
    return a.samples[static_cast<size_t>(frame) * static_cast<size_t>(a.channels) + static_cast<size_t>(channel)];
}

} // namespace

// Walks the RIFF chunks and stops at the first data chunk. On failure it returns false with *error
// set, and *out may already hold the format fields read so far.
bool LoadWav(const std::string &path, Audio *out, std::string *error)
{
    std::vector<unsigned char> b = ReadBytes(path);
    if (b.size() < 12 || memcmp(b.data(), "RIFF", 4) != 0 || memcmp(b.data() + 8, "WAVE", 4) != 0) {
        *error = path + " is not a WAV file";
        return false;
    }
    int format = 0;
    out->samples.clear();
    for (size_t at = 12; at + 8 <= b.size();) {
        const uint32_t size = Le(&b[at + 4], 4);
        const unsigned char *body = &b[at + 8];
        const size_t room = b.size() - at - 8;
        // Both the declared size and the bytes really present are checked, so a file cut short in
        // its format chunk is not read past its end.
        if (memcmp(&b[at], "fmt ", 4) == 0 && size >= 16 && room >= 16) {
            format = static_cast<int>(Le(body, 2));
            out->channels = static_cast<int>(Le(body + 2, 2));
            out->rate = static_cast<int>(Le(body + 4, 4));
            out->bits = static_cast<int>(Le(body + 14, 2));
            // WAVE_FORMAT_EXTENSIBLE: the sub-format's first two bytes.
            if (format == 0xFFFE && size >= 26 && room >= 26)
                format = static_cast<int>(Le(body + 24, 2));
        } else if (memcmp(&b[at], "data", 4) == 0) {
            // format is still 0 until a format chunk has been read, so a data chunk that comes
            // first is refused here as well.
            if (format != 1 || (out->bits != 16 && out->bits != 24) || out->channels < 1) {
                *error = path + ": not 16- or 24-bit PCM";
                return false;
            }
            const size_t width = static_cast<size_t>(out->bits / 8);
            // A header left unfinished (a recorder stopped) says 0 or too much.
            const size_t n = (size == 0 || size > room ? room : size) / width;
            // The division rounds down: 1001 bytes of 16-bit samples make 500 samples and the odd
            // byte is left out.
            out->samples.resize(n);
            for (size_t i = 0; i < n; ++i) {
                uint32_t v = Le(body + i * width, static_cast<int>(width));
                // Carries the sign bit into the unused upper bits. The 24-bit value 0xFFFFFF
                // becomes 0xFFFFFFFF, which is -1, and 0x7FFFFF is left as it is.
                if (v & (1u << (out->bits - 1)))
                    v |= ~0u << out->bits;
                out->samples[i] = static_cast<int32_t>(v);
            }
            // Cuts off an incomplete last frame, so that At finds a sample for each channel of a
            // frame it accepts.
            out->samples.resize(out->frames() * static_cast<size_t>(out->channels));
            return true;
        }
        // Chunks are padded to an even length and the padding is not part of size. A chunk of 5
        // bytes at 12 is followed by one at 12 + 8 + 5 + 1 = 26.
        at += 8 + size + (size & 1);
    }
    *error = path + ": no data chunk";
    return false;
}

// Takes headerless 16-bit little-endian samples, so rate and channels come from the caller.
// channels must not be 0, as it divides here. Bytes beyond the last whole frame are ignored.
Audio LoadRaw(const std::string &path, int rate, int channels)
{
    std::vector<unsigned char> b = ReadBytes(path);
    Audio a;
    a.rate = rate;
    a.channels = channels;
    const size_t frames = b.size() / (2 * static_cast<size_t>(channels));
    a.samples.resize(frames * static_cast<size_t>(channels));
    for (size_t i = 0; i < a.samples.size(); ++i)
        a.samples[i] = static_cast<int16_t>(b[2 * i] | b[2 * i + 1] << 8);
    return a;
}

// Divides by 256 and rounds to nearest, halves upward: 127 gives 0, 128 gives 1, -128 gives 0 and
// -129 gives -1. The top needs the limit, since 8388607 would round to 32768; the lowest 24-bit
// value comes to -32768 by itself. The input's bits are not checked, so 16-bit samples would be
// divided as well.
Audio RoundTo16(const Audio &in)
{
    Audio out = in;
    out.bits = 16;
    for (int32_t &s : out.samples)
        s = std::min<int32_t>(32767, static_cast<int32_t>(std::floor((s + 128) / 256.0)));
    return out;
}

// volume is a percentage. The division truncates toward zero, so -3 at 50 becomes -1, and 20000 at
// 200 is held at 32767. Scaled does the same sum for one sample; keep the two alike, because
// MatchPiecewise aligns with this one and compares with the other.
Audio AtVolume(const Audio &in, int volume)
{
    Audio out = in;
    for (int32_t &s : out.samples) {
        const long long scaled = static_cast<long long>(s) * volume / 100;
        s = static_cast<int32_t>(std::max<long long>(-32768, std::min<long long>(32767, scaled)));
    }
    return out;
}

// Returns the lag at which the first channels correlate most strongly, with the sum over all lags
// computed at once by multiplying spectra. The sum is not normalized, so loud passages weigh most.
// If either side is empty the answer is 0.
long long Align(const Audio &rec, const Audio &ref)
{
    const size_t nr = rec.frames(), nf = ref.frames();
    if (nr == 0 || nf == 0)
        return 0;
    // The transform correlates in a circle. A length of at least nr + nf keeps positive and
    // negative lags from falling on the same index.
    size_t n = 1;
    while (n < nr + nf)
        n <<= 1;
    std::vector<std::complex<double>> a(n), b(n);
    for (size_t i = 0; i < nr; ++i)
        a[i] = At(rec, static_cast<long long>(i), 0);
    for (size_t i = 0; i < nf; ++i)
        b[i] = At(ref, static_cast<long long>(i), 0);
    Fft(a, false);
    Fft(b, false);
    // Multiplying by the conjugate gives correlation instead of convolution: after the inverse,
    // a[lag] is the sum of rec[i + lag] * ref[i].
    for (size_t i = 0; i < n; ++i)
        a[i] *= std::conj(b[i]);
    Fft(a, true);
    size_t best = 0;
    for (size_t i = 1; i < n; ++i)
        if (a[i].real() > a[best].real())
            best = i;
    // Past the recording's length the lag wraps round: ref began earlier.
    return best < nr ? static_cast<long long>(best) : static_cast<long long>(best) - static_cast<long long>(n);
}

namespace {

// A window fitted this well is where the sound is.
const double kFitFound = 0.9;

// How far a wrong block is looked for elsewhere in the recording.
const long long kJumpFrames = 9600;

int32_t Scaled(int32_t s, int volume)
{
    const long long v = static_cast<long long>(s) * volume / 100;
    return static_cast<int32_t>(std::max<long long>(-32768, std::min<long long>(32767, v)));
}

// What rec holds at one frame of the source, seen from offset: the frame
// played at the volume, silence where there was sound, the frame at one
// step of a fade (the player's k / (fade + 1), toward zero, before the
// volume), or anything else.
enum Kind : char { kEqual = 'e', kSilent = 's', kFaded = 'f', kBad = 'x', kDropped = 'd' };

// The order of the tests decides: silence where the source is silent too counts as equal, and
// kSilent is left for sound that went missing. A recording frame out of range is kBad. kDropped
// does not come from here; MatchPiecewise sets it.
Kind KindAt(const Audio &rec, const Audio &source, int volume, int fade, size_t f, long long offset)
{
    const int ch = source.channels;
    const long long r = static_cast<long long>(f) + offset;
    if (r < 0 || static_cast<size_t>(r) >= rec.frames())
        return kBad;
    bool equal = true, silent = true, sourceSilent = true;
    for (int c = 0; c < ch; ++c) {
        const int32_t got = At(rec, r, c), src = At(source, static_cast<long long>(f), c);
        equal = equal && got == Scaled(src, volume);
        silent = silent && got == 0;
        sourceSilent = sourceSilent && Scaled(src, volume) == 0;
    }
    if (equal)
        return kEqual;
    if (silent && !sourceSilent)
        return kSilent;
    // All channels must fit the same step k. With fade 3 and volume 100, a source sample of 1000
    // may appear as 250, 500 or 750. A fade of 0 skips the search.
    for (int k = 1; k <= fade; ++k) {
        bool fits = true;
        for (int c = 0; c < ch && fits; ++c)
            fits = At(rec, r, c) == Scaled(At(source, static_cast<long long>(f), c) * k / (fade + 1), volume);
        if (fits)
            return kFaded;
    }
    return kBad;
}

// True when the whole block is played exactly at this offset and holds at least one sample that is
// not zero at this volume.
bool BlockEqual(const Audio &rec, const Audio &source, int volume, size_t from, size_t n, long long offset)
{
    bool sound = false;
    for (size_t f = from; f < from + n; ++f) {
        if (KindAt(rec, source, volume, 0, f, offset) != kEqual)
            return false;
        for (int c = 0; c < source.channels; ++c)
            sound = sound || Scaled(At(source, static_cast<long long>(f), c), volume) != 0;
    }
    return sound;  // silence found where silence was sent proves nothing
}

std::vector<Kind> Classify(const Audio &rec, const Audio &source, int volume, int fade, size_t from, size_t n,
                           long long offset)
{
    std::vector<Kind> k(n);
    for (size_t i = 0; i < n; ++i)
        k[i] = KindAt(rec, source, volume, fade, from + i, offset);
    return k;
}

size_t CountOf(const std::vector<Kind> &k, Kind kind)
{
    return static_cast<size_t>(std::count(k.begin(), k.end(), kind));
}

size_t SoundIn(const Audio &rec, long long from, long long to)
{
    size_t n = 0;
    for (long long f = std::max(0LL, from); f < std::min(to, static_cast<long long>(rec.frames())); ++f)
        for (int c = 0; c < rec.channels; ++c)
            if (At(rec, f, c) != 0) {
                ++n;
                break;
            }
    return n;
}

} // namespace

// blockFrames must not be 0, and source frames beyond the last whole block are not examined. If no
// block is found intact, the result comes back early without found being set.
Piecewise MatchPiecewise(const Audio &rec, const Audio &source, int volume, size_t blockFrames, int fadeFrames,
                         long long searchFrames)
{
    Piecewise m;
    m.blockFrames = blockFrames;
    const size_t n = blockFrames, blocks = source.frames() / n;
    const long long guess = Align(rec, AtVolume(source, volume));
    long long o = guess;
    // The first block played as it is anchors the walk.
    size_t anchor = blocks;
    for (size_t b = 0; b < blocks && anchor == blocks; ++b)
        for (long long d = 0; d <= searchFrames; d = d > 0 ? -d : 1 - d)
            if (BlockEqual(rec, source, volume, b * n, n, guess + d)) {
                anchor = b;
                o = guess + d;
                break;
            }
    if (anchor == blocks)
        return m;
    m.found = true;
    // Frames ahead of the start keep this kBad, and the later counts begin at startFrame.
    std::vector<Kind> kinds(blocks * n, kBad);
    struct Block {
        long long offset = 0, after = 0;  // at its first frame, past its last
        bool stepped = false, wrong = false;
        long long jump = 0;
        std::string what;
    };
    std::vector<Block> walked(blocks);
    // Stores a block's kinds from one frame on, together with the current offset. It serves the
    // backward walk, during which o is still the anchor's offset.
    auto keep = [&](size_t b, const std::vector<Kind> &k, size_t from) {
        std::copy(k.begin() + static_cast<long>(from), k.end(), kinds.begin() + static_cast<long>(b * n + from));
        walked[b].offset = walked[b].after = o;
    };
    // Back from the anchor while blocks hold some of the source (with
    // holes, say), then into the block where the play-out's fade-in is.
    size_t first = anchor;
    while (first > 0) {
        const std::vector<Kind> k = Classify(rec, source, volume, fadeFrames, (first - 1) * n, n, o);
        if (CountOf(k, kBad) > 0 || CountOf(k, kEqual) == 0)
            break;
        keep(--first, k, 0);
    }
    m.startFrame = first * n;
    if (first > 0) {
        // Takes the longest run without kBad that reaches the block's end, then skips silence at
        // its head. If frames 0 to 99 of 160 are bad, 100 to 109 silent and the rest faded,
        // playing starts at frame 110 of the block.
        const std::vector<Kind> k = Classify(rec, source, volume, fadeFrames, (first - 1) * n, n, o);
        size_t i = n;
        while (i > 0 && k[i - 1] != kBad)
            --i;
        while (i < n && k[i] == kSilent)
            ++i;
        if (i < n) {
            keep(first - 1, k, i);
            m.startFrame = (first - 1) * n + i;
        }
    }
    // A block kept whole may open with a hole, which is not yet the start. The loop ends because
    // such a block has at least one equal frame, and because the anchor's kinds are still kBad at
    // this point.
    while (kinds[m.startFrame] == kSilent)
        ++m.startFrame;
    // On from the anchor: each block at the offset of the one before, or
    // one frame either side from some frame in it on (a frame the drift
    // correction dropped or played twice); what is not the source is
    // silence or a fade, else wrong.
    for (size_t b = anchor; b < blocks; ++b) {
        const size_t from = b * n;
        Block &w = walked[b];
        w.offset = o;
        std::vector<Kind> here = Classify(rec, source, volume, fadeFrames, from, n, o);
        if (CountOf(here, kBad) > 0) {
            // Counts the frames that fit before the first bad one at the old offset; suffix below
            // counts those that fit up to the block's end at the new one. Together they must cover
            // the block for a single step to explain it.
            size_t prefix = 0;
            while (prefix < n && here[prefix] != kBad)
                ++prefix;
            for (long long d : {-1LL, 1LL}) {
                std::vector<Kind> after = Classify(rec, source, volume, fadeFrames, from, n, o + d);
                size_t suffix = 0;
                while (suffix < n && after[n - 1 - suffix] != kBad)
                    ++suffix;
                // A frame dropped is in neither; one played twice, in both.
                if (prefix + suffix + (d < 0 ? 1 : 0) >= n) {
                    for (size_t i = prefix; i < n; ++i)
                        here[i] = after[i];
                    if (prefix + suffix < n)
                        here[prefix] = kDropped;
                    o += d;
                    w.stepped = true;
                    break;
                }
            }
            if (!w.stepped) {
                w.wrong = true;
                std::ostringstream t;
                size_t at = 0;
                while (here[at] != kBad)
                    ++at;
                t << "frame " << from + at << " (" << static_cast<double>(from + at) / source.rate << " s) played as";
                for (size_t f = from + at; f < std::min(from + at + 4, source.frames()); ++f)
                    t << " [" << At(rec, static_cast<long long>(f) + o, 0) << " for "
                      << Scaled(At(source, static_cast<long long>(f), 0), volume) << "]";
                w.what = t.str();
                // Where the source goes on, if it does: a jump of the play-out.
                for (long long d = 1; d <= kJumpFrames; d = d > 0 ? -d : 1 - d)
                    if (BlockEqual(rec, source, volume, from, n, o + d)) {
                        w.jump = d;
                        o += d;
                        break;
                    }
            }
        }
        // A wrong block keeps the kinds seen at the old offset even when a jump was found; only
        // after, and the blocks that follow, take the new one.
        std::copy(here.begin(), here.end(), kinds.begin() + static_cast<long>(from));
        w.after = o;
    }
    // The end: the last frame played as the source, or faded; after it the
    // stream's end, silence.
    m.endFrame = m.startFrame;
    for (size_t f = m.startFrame; f < kinds.size(); ++f)
        if (kinds[f] == kEqual || kinds[f] == kFaded || kinds[f] == kDropped)
            m.endFrame = f + 1;
    const size_t firstBlock = m.startFrame / n, lastBlock = (m.endFrame - 1) / n;
    m.firstOffset = walked[firstBlock].offset;
    m.lastOffset = walked[lastBlock].after;
    m.minOffset = m.maxOffset = m.firstOffset;
    // Blocks past the last played one are left out, so a recording that stops early doesn't count
    // all the rest of the source as wrong.
    for (size_t b = firstBlock; b <= lastBlock; ++b) {
        const Block &w = walked[b];
        m.minOffset = std::min({m.minOffset, w.offset, w.after});
        m.maxOffset = std::max({m.maxOffset, w.offset, w.after});
        m.steps += w.stepped;
        if (w.jump != 0)
            m.jumps.push_back({b * n, w.jump});
        if (w.wrong && m.wrongBlocks++ == 0)
            m.firstWrongText = w.what;
    }
    // Both bounds are turned into frames of the recording, the start by the first offset and the
    // end by the last, as steps and jumps may have moved it.
    m.soundBefore = SoundIn(rec, 0, static_cast<long long>(m.startFrame) + m.firstOffset);
    m.soundAfter = SoundIn(rec, static_cast<long long>(m.endFrame) + m.lastOffset, static_cast<long long>(rec.frames()));
    // A fade belongs at a hole's edges, or the stream's: a frame faded with
    // no silence within a fade's length is a fade the source had no reason for.
    const size_t reach = static_cast<size_t>(fadeFrames) + 1;
    for (size_t f = m.startFrame; f < m.endFrame; ++f) {
        m.equalFrames += kinds[f] == kEqual;
        m.silentFrames += kinds[f] == kSilent;
        // A hole is counted at its first silent frame, so a run of any length adds one.
        if (kinds[f] == kSilent && (f == m.startFrame || kinds[f - 1] != kSilent))
            ++m.holes;
        if (kinds[f] != kFaded)
            continue;
        ++m.fadedFrames;
        // With a fade of 3, reach is 4: a faded frame passes within 4 frames of either end of the
        // stream, or with a silent frame at most 4 away. The lower bound of the loop is chosen so
        // that the unsigned f - reach can't go below zero.
        bool beside = f < m.startFrame + reach || f + reach >= m.endFrame;
        for (size_t g = f >= m.startFrame + reach ? f - reach : m.startFrame; g < std::min(m.endFrame, f + reach + 1) && !beside;
             ++g)
            beside = kinds[g] == kSilent;
        m.strayFaded += !beside;
    }
    return m;
}

// Wrong-block text, jumps and stray sound are added only when there are some, so an exact play-out
// gives a short line.
std::string Piecewise::Describe(const Audio &rec, const Audio &source) const
{
    std::ostringstream s;
    s.precision(4);
    const double rate = source.rate;
    s << "source " << source.frames() << " frames, recorded " << rec.frames();
    if (!found)
        return s.str() + ": no block of " + std::to_string(blockFrames) + " frames of the source was played as it is";
    s << "; played from frame " << startFrame << " (" << startFrame / rate << " s) to " << endFrame << " ("
      << endFrame / rate << " s) at offset " << firstOffset << " to " << lastOffset << " (between " << minOffset
      << " and " << maxOffset << ", " << steps << " steps of one frame)";
    s << "; " << equalFrames << " frames equal, " << silentFrames << " silent in " << holes << " holes, " << fadedFrames
      << " faded (" << strayFaded << " of them beside no hole)";
    s << "; " << wrongBlocks << " blocks of " << blockFrames << " wrong";
    if (wrongBlocks > 0)
        s << ", the first at " << firstWrongText;
    for (const auto &j : jumps)
        s << "; jumped by " << j.second << " frames at frame " << j.first << " (" << j.first / rate << " s)";
    if (soundBefore > 0)
        s << "; " << soundBefore << " frames of sound before the start";
    if (soundAfter > 0)
        s << "; " << soundAfter << " frames of sound after the end";
    return s.str();
}

namespace {

// Tries each lag from from to to, both included, and keeps the first with the highest correlation.
// The caller must make sure the window lies within ref. Correlation ignores a change of volume,
// while snrDb, taken from the plain difference, does not.
WindowFit FitAt(const Audio &rec, const Audio &ref, size_t f, size_t n, long long from, long long to)
{
    const int ch = std::min(rec.channels, ref.channels);
    WindowFit best;
    best.frame = f;
    // Below any real correlation, so the first lag that fits into the recording replaces it. If
    // none does, -2 remains and FitWindows recognizes it.
    best.correlation = -2;
    double refEnergy = 0;
    for (size_t i = f; i < f + n; ++i)
        for (int c = 0; c < ch; ++c)
            refEnergy += static_cast<double>(At(ref, static_cast<long long>(i), c)) * At(ref, static_cast<long long>(i), c);
    for (long long lag = from; lag <= to; ++lag) {
        const long long start = static_cast<long long>(f) + lag;
        if (start < 0 || static_cast<size_t>(start) + n > rec.frames())
            continue;
        double cross = 0, recEnergy = 0, diff = 0;
        for (size_t i = 0; i < n; ++i)
            for (int c = 0; c < ch; ++c) {
                const double r = At(rec, start + static_cast<long long>(i), c);
                const double e = At(ref, static_cast<long long>(f + i), c);
                cross += r * e;
                recEnergy += r * r;
                diff += (r - e) * (r - e);
            }
        // Silence on either side would divide by zero, so it counts as no correlation.
        const double corr = recEnergy > 0 && refEnergy > 0 ? cross / std::sqrt(recEnergy * refEnergy) : 0;
        if (corr > best.correlation) {
            best.correlation = corr;
            best.lag = lag;
            // A difference with a hundredth of the reference's energy gives 20 dB. An exact match
            // has no finite ratio and is entered as 200.
            best.snrDb = diff > 0 ? 10 * std::log10(refEnergy / diff) : 200;
            best.recRms = std::sqrt(recEnergy / static_cast<double>(n * static_cast<size_t>(ch)));
        }
    }
    return best;
}

// The range is cut to the recording, and one that lies wholly outside it counts as silent.
bool Silent(const Audio &rec, long long from, long long to)
{
    for (long long f = std::max(0LL, from); f < std::min(to, static_cast<long long>(rec.frames())); ++f)
        for (int c = 0; c < rec.channels; ++c)
            if (At(rec, f, c) != 0)
                return false;
    return true;
}

} // namespace

// center follows the recording from window to window, so a slow drift stays within the narrow
// search even when it adds up to more than searchFrames. windowFrames must be above 0, since the
// loop advances by it, and a shorter remainder of ref is not fitted.
std::vector<WindowFit> FitWindows(const Audio &rec, const Audio &ref, long long offset, size_t windowFrames,
                                  long long searchFrames, long long wideFrames)
{
    std::vector<WindowFit> fits;
    long long center = offset;
    for (size_t f = 0; f + windowFrames <= ref.frames(); f += windowFrames) {
        const long long at = static_cast<long long>(f) + center;
        WindowFit best;
        best.frame = f;
        best.lag = center;
        // Where the recording is silent even across the wide range no search is made, and the
        // window is reported at the current center.
        if (!Silent(rec, at - wideFrames, at + static_cast<long long>(windowFrames) + wideFrames)) {
            best = FitAt(rec, ref, f, windowFrames, center - searchFrames, center + searchFrames);
            // Lost near where the last window lay: anywhere in the wide
            // range, a fit taken only where it is a good one.
            if (best.correlation < kFitFound && wideFrames > searchFrames) {
                const WindowFit wide = FitAt(rec, ref, f, windowFrames, center - wideFrames, center + wideFrames);
                if (wide.correlation >= kFitFound)
                    best = wide;
            }
            if (best.correlation < -1) {
                best.correlation = 0;  // the window lies outside the recording
                best.lag = center;
            } else if (best.correlation >= kFitFound) {
                center = best.lag;
            }
        }
        fits.push_back(best);
    }
    return fits;
}

// Windows at 0, 480 and 960 with one lag make a single line, "frames 0-960", where the second
// number is the last window's first frame. No windows give an empty string.
std::string Describe(const std::vector<WindowFit> &fits)
{
    // Runs of windows alike (the same lag, all fitting or all not): a
    // recording that slid or fell silent shows where.
    std::ostringstream s;
    s.precision(3);
    // Stricter than kFitFound: a window at 0.95 moves the center in FitWindows but is listed here
    // as no fit.
    auto fitting = [](const WindowFit &w) { return w.correlation >= 0.98; };
    for (size_t i = 0; i < fits.size();) {
        size_t j = i + 1;
        double worst = fits[i].correlation, rms = fits[i].recRms;
        // Fitting windows must share their lag to stay in one run. For the others the lag means
        // little, so they are joined whatever it is.
        while (j < fits.size() && fitting(fits[j]) == fitting(fits[i]) &&
               (!fitting(fits[i]) || fits[j].lag == fits[i].lag)) {
            worst = std::min(worst, fits[j].correlation);
            rms = std::max(rms, fits[j].recRms);
            ++j;
        }
        s << "\n  frames " << fits[i].frame << "-" << fits[j - 1].frame << ": ";
        if (fitting(fits[i]))
            s << "lag " << fits[i].lag << ", correlation " << worst << " at worst";
        else
            s << "no fit (correlation " << worst << " at worst, rms up to " << rms << ")";
        i = j;
    }
    return s.str();
}

} // namespace rtppeers
