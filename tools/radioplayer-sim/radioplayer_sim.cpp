// radioplayer-sim: stands in for the unit's radio player on a desktop. It
// attaches the picker's command block, prints every command it takes (one
// line on stdout: the stream URL or "stop") and clears the request flag.
//
//   radioplayer-sim [--count N] [--poll-ms MS]
//
// --count N   exit after N commands (default: run until SIGINT/SIGTERM)
// --poll-ms   how often the flag is read (default 100)
// The block's key is the picker's: 5678, or RADIOPAGE_SHM_KEY when set.
#include "radiopage.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <sys/shm.h>

namespace {

volatile std::sig_atomic_t gStop = 0;

void onSignal(int)
{
    gStop = 1;
}

bool parseCount(const char *text, long &out)
{
    char *end = nullptr;
    errno = 0;
    out = std::strtol(text, &end, 10);
    return errno == 0 && end != text && *end == '\0' && out > 0;
}

void sleepMs(long ms)
{
    timespec ts{ms / 1000, (ms % 1000) * 1000000L};
    nanosleep(&ts, nullptr);
}

}  // namespace

int main(int argc, char **argv)
{
    long count = 0, pollMs = 100;
    for (int i = 1; i < argc; ++i) {
        const bool hasValue = i + 1 < argc;
        if (std::strcmp(argv[i], "--count") == 0 && hasValue && parseCount(argv[i + 1], count)) {
            ++i;
        } else if (std::strcmp(argv[i], "--poll-ms") == 0 && hasValue && parseCount(argv[i + 1], pollMs)) {
            ++i;
        } else {
            std::fprintf(stderr, "radioplayer-sim: bad argument \"%s\"\nusage: radioplayer-sim [--count N] [--poll-ms MS]\n",
                         argv[i]);
            return 2;
        }
    }

    struct sigaction sa {};
    sa.sa_handler = onSignal;
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);

    if (radiopage::init_shmem() == reinterpret_cast<void *>(-1))
        return 1;  // init_shmem has said why
    radiopage::CommandBlock *block = radiopage::msg;
    std::fprintf(stderr, "radioplayer-sim: watching command block key 0x%x\n",
                 static_cast<unsigned>(radiopage::shm_key()));

    long taken = 0;
    while (!gStop && (count == 0 || taken < count)) {
        if (__atomic_load_n(&block->flag, __ATOMIC_SEQ_CST) == 0) {
            sleepMs(pollMs);
            continue;
        }
        char text[sizeof block->text + 1] = {};
        std::memcpy(text, block->text, sizeof block->text);
        std::printf("%s\n", text);
        std::fflush(stdout);
        __atomic_store_n(&block->flag, 0, __ATOMIC_SEQ_CST);
        ++taken;
    }
    shmdt(block);
    return 0;
}
