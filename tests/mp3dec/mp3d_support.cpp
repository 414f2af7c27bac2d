/*
 * Supplies the decoder tests with a scratch directory, file and command reading, and a wrapper
 * that owns the decoder's memory. The wrapper's constructor queries the memory needs, allocates
 * the blocks and initialises; frames can be decoded after that. The file walk then repeats
 * single-frame calls, moving on by the consumed count.
 */
#include "mp3d_support.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

namespace mp3dtest {

namespace {

// mkdtemp rewrites the X's in place, so this must be a writable array.
char gTempDir[] = "/tmp/mp3d_test.XXXXXX";

void RemoveTempDir()
{
    std::string cmd = std::string("rm -rf ") + gTempDir;
    if (system(cmd.c_str()) != 0)
        fprintf(stderr, "could not remove %s\n", gTempDir);
}

}  // namespace

std::string TempDir()
{
    static bool made = [] {
        if (mkdtemp(gTempDir) == nullptr)
            return false;
        // Registered after creation succeeds, so the /tmp fallback is never deleted.
        atexit(RemoveTempDir);
        return true;
    }();
    return made ? gTempDir : "/tmp";
}

std::string SourceDir()
{
    const char *dir = getenv("KESTRA_SOURCE_DIR");
    return dir ? dir : ".";
}

Bytes ReadAll(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

Bytes CommandOutput(const std::string &command)
{
    Bytes out;
    FILE *p = popen(command.c_str(), "r");
    if (!p)
        return out;
    unsigned char buf[8192];
    size_t n;
    while ((n = fread(buf, 1, sizeof(buf), p)) > 0)
        out.insert(out.end(), buf, buf + n);
    // A nonzero exit status discards partial output, so callers need test just for emptiness.
    if (pclose(p) != 0)
        out.clear();
    return out;
}

Decoder::Decoder()
{
    memset(&cfg_, 0, sizeof(cfg_));
    query_ = mp3d_query_dec_mem(&cfg_);
    for (int i = 0; i < cfg_.numReqs; ++i) {
        blocks_.emplace_back(new unsigned char[cfg_.memReq[i].size]);
        // The nonzero fill exposes a decoder that expects zeroed memory.
        memset(blocks_.back().get(), 0xFE, cfg_.memReq[i].size);
        cfg_.memReq[i].base = blocks_.back().get();
    }
    init_ = mp3d_decode_init(&cfg_, 0, 0);
}

int Decoder::Decode(const unsigned char *data, int length, DecFrameInfo *info, Bytes *pcm)
{
    cfg_.bitstream = const_cast<unsigned char *>(data);
    // The length must fit 16 signed bits; DecodeFile passes at most 8192.
    cfg_.bitstreamLength = static_cast<int16_t>(length);
    cfg_.consumed = 0;
    pcm->assign(MP3D_MAX_FRAME_BYTES, 0);
    return mp3d_decode_frame(&cfg_, info, pcm->data());
}

std::vector<Call> DecodeFile(Decoder &dec, const Bytes &file, Bytes *pcmOut)
{
    std::vector<Call> calls;
    size_t pos = 0;
    Bytes pcm;
    while (pos < file.size() && calls.size() < 100000) {
        int window = static_cast<int>(std::min<size_t>(8192, file.size() - pos));
        DecFrameInfo info;
        int r = dec.Decode(file.data() + pos, window, &info, &pcm);
        calls.push_back({r, dec.cfg().consumed, info});
        if (r == MP3D_OK)
            pcmOut->insert(pcmOut->end(), pcm.begin(), pcm.begin() + info.samples * info.channels * 2);
        // The call is already recorded, so the last entry shows why the walk stopped. Stopping on
        // zero consumption prevents an endless loop.
        if (r == MP3D_NEED_DATA || r >= MP3D_FATAL || dec.cfg().consumed <= 0)
            break;
        pos += dec.cfg().consumed;
    }
    return calls;
}

}  // namespace mp3dtest
