// Configuration store over any file: every key the player reads, then a
// write of one key (text that needs escaping) and a read of it back. The input is the file.
#include "streamrxfuzz.h"

#include <cstdlib>
#include <unistd.h>

// The store waits 20 ms between parse attempts of a file that may be half
// rewritten; a fuzz input never becomes valid by waiting (see the link options).
extern "C" int __wrap_usleep(useconds_t)
{
    return 0;
}

namespace {
const char *const kKeys[] = {
    "/config/client/buf_size",   "/config/client/buf_rate", "/config/client/buf_rate_ms",
    "/config/client/volume/value", "/config/client/server/ip", "/config/client/ext_port/gateway",
    "/config",                   "/",                        "",
    "/config/client/a/b/c/d/e/f/g/h/i/j/k/l/m/n/o/p/q/r/s/t/u/v/w/x/y/z",
};
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const std::string file = fuzz::initStreamrx("config") + "/opt/kestra/conf/fuzz.xml";
    fuzz::writeFile(file, data, size);
    XmlResult result;
    for (const char *key : kKeys) {
        memset(&result, 0, sizeof result);
        if (XmlDocRead(file.c_str(), key, &result) == 0 && memchr(result.value, '\0', sizeof result.value) == nullptr)
            abort();
    }
    memset(&result, 0, sizeof result);
    if (XmlDocWrite(file.c_str(), "/config/client/volume/value", &result, "37 & <38>") == 0) {
        memset(&result, 0, sizeof result);
        XmlDocRead(file.c_str(), "/config/client/volume/value", &result);
    }
    return 0;
}
