// mp3d-decode IN.mp3 [OUT.raw] [--mark]
// Decodes IN with the unit's decoder (8 KiB windows, one frame per call, as
// the player does) and writes interleaved 16-bit PCM to OUT. --mark enters
// mp3d_frame_mark() after every frame, so that an instruction counter in
// the emulator (bench/board/insn_count.c, mark=mp3d_frame_mark) can tell
// each frame's cost.
#include "mp3d.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

// Kept out of line and named in C, so that the counter finds it by name.
extern "C" __attribute__((noinline)) void mp3d_frame_mark()
{
    // The empty asm counts as a side effect, without which the compiler could drop calls to this
    // empty function.
    asm volatile("");
}

namespace {

bool ReadFile(const char *path, std::vector<unsigned char> *data)
{
    FILE *f = fopen(path, "rb");
    if (f == nullptr)
        return false;
    unsigned char buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0)
        data->insert(data->end(), buf, buf + n);
    // fread() returns 0 at the end of the file and on an error alike; ferror() tells them apart.
    bool ok = ferror(f) == 0;
    fclose(f);
    return ok;
}

// rate and channels come from the latest frame with PCM; the counters add up over the whole input.
struct Totals {
    long frames = 0;
    long silent = 0;  // consumed without PCM
    long samples = 0;
    int rate = 0;
    int channels = 0;
};

int Decode(const std::vector<unsigned char> &in, FILE *out, bool mark, Totals *t)
{
    DecConfig cfg;
    memset(&cfg, 0, sizeof cfg);
    mp3d_query_dec_mem(&cfg);
    // The decoder works in memory its caller provides. blocks owns it and must live as long as cfg
    // is used; growing the outer vector moves the inner ones, which keeps the base pointers valid.
    std::vector<std::vector<unsigned char>> blocks;
    for (int i = 0; i < cfg.numReqs; ++i) {
        blocks.emplace_back(cfg.memReq[i].size);
        cfg.memReq[i].base = blocks.back().data();
    }
    if (mp3d_decode_init(&cfg, 0, 0) != 0) {
        fprintf(stderr, "mp3d-decode: the decoder would not start\n");
        return -1;
    }
    static int16_t pcm[MP3D_MAX_FRAME_BYTES / 2];
    size_t pos = 0;
    while (pos < in.size()) {
        // A 10000-byte input gets a window of 8192 first; if that call consumes 417, the next
        // starts at 417 with 9583 left and again gets 8192. The limit also fits the int16_t
        // length.
        size_t window = in.size() - pos < 8192 ? in.size() - pos : 8192;
        cfg.bitstream = const_cast<unsigned char *>(in.data() + pos);
        cfg.bitstreamLength = static_cast<int16_t>(window);
        DecFrameInfo info;
        int r = mp3d_decode_frame(&cfg, &info, pcm);
        if (mark)
            mp3d_frame_mark();
        if (r >= MP3D_FATAL) {
            fprintf(stderr, "mp3d-decode: decoder failed (%d) at byte %zu\n", r, pos);
            return -1;
        }
        // Without progress the loop would hand over the same window for ever, so a call that
        // consumed nothing ends it, as does a request for more data; neither counts as an error.
        if (r == MP3D_NEED_DATA || cfg.consumed <= 0)
            break;
        pos += static_cast<size_t>(cfg.consumed);
        // Input consumed without PCM is skipped; of these results just MP3D_NO_OUTPUT adds to
        // silent.
        if (r != MP3D_OK || info.samples == 0) {
            t->silent += r == MP3D_NO_OUTPUT;
            continue;
        }
        ++t->frames;
        t->samples += info.samples;
        t->rate = info.sampleRate;
        t->channels = info.channels;
        size_t values = static_cast<size_t>(info.samples) * static_cast<size_t>(info.channels);
        if (out != nullptr && fwrite(pcm, sizeof(int16_t), values, out) != values) {
            fprintf(stderr, "mp3d-decode: cannot write the PCM: %s\n", strerror(errno));
            return -1;
        }
    }
    return 0;
}

}  // namespace

int main(int argc, char **argv)
{
    std::vector<std::string> args(argv + 1, argv + argc);
    bool mark = false;
    std::vector<std::string> paths;
    // Both arms must be void, as push_back() is, hence the cast. --mark may stand anywhere among
    // the arguments.
    for (const std::string &a : args)
        (a == "--mark" ? (void)(mark = true) : paths.push_back(a));
    if (paths.empty() || paths.size() > 2) {
        fprintf(stderr, "usage: mp3d-decode IN.mp3 [OUT.raw] [--mark]\n");
        return 2;
    }
    std::vector<unsigned char> in;
    if (!ReadFile(paths[0].c_str(), &in)) {
        fprintf(stderr, "mp3d-decode: cannot read %s: %s\n", paths[0].c_str(), strerror(errno));
        return 1;
    }
    FILE *out = nullptr;
    if (paths.size() == 2 && (out = fopen(paths[1].c_str(), "wb")) == nullptr) {
        fprintf(stderr, "mp3d-decode: cannot write %s: %s\n", paths[1].c_str(), strerror(errno));
        return 1;
    }
    Totals t;
    int r = Decode(in, out, mark, &t);
    // fclose() flushes what stdio still buffers, so a full disk may show up only here; after a
    // decoding failure its own message is enough.
    if (out != nullptr && fclose(out) != 0 && r == 0) {
        fprintf(stderr, "mp3d-decode: cannot write %s: %s\n", paths[1].c_str(), strerror(errno));
        r = -1;
    }
    if (r != 0)
        return 1;
    printf("frames %ld silent %ld samples %ld rate %d channels %d\n", t.frames, t.silent, t.samples, t.rate,
           t.channels);
    return 0;
}
