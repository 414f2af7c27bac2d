// Configuration store over any file: every key the player reads, then two
// writes of one key (text that needs escaping), each read back. The input is
// the file.
#include "streamrxfuzz.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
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
const char kKey[] = "/config/client/volume/value";

// The value read, or a text no value can be when the read fails (a later
// sibling too long to read).
std::string readBack(const std::string &file)
{
    XmlResult result;
    memset(&result, 0, sizeof result);
    if (XmlDocRead(file.c_str(), kKey, &result) != 0)
        return std::string(1, '\0');
    return result.value;
}

// A write goes to the first element of the key, a read takes the last of
// its same-named siblings. Two writes of different values tell which case
// this file is: a read that follows the writes has found the written
// element and must give each value back exactly; one that does not has
// found a later sibling, and the saved file must hold the value escaped.
void writeAndReadBack(const std::string &file)
{
    const char *values[] = {"37 & <38>", "39 & <40>"};
    std::string read[2];
    for (int i = 0; i < 2; ++i) {
        XmlResult result;
        memset(&result, 0, sizeof result);
        if (XmlDocWrite(file.c_str(), kKey, &result, values[i]) != 0)
            return;
        read[i] = readBack(file);
    }
    if (read[0] != read[1]) {
        if (read[0] != values[0] || read[1] != values[1])
            abort();
        return;
    }
    std::ifstream in(file);
    std::stringstream saved;
    saved << in.rdbuf();
    if (saved.str().find("39 &amp; &lt;40&gt;") == std::string::npos)
        abort();
}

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
    writeAndReadBack(file);
    return 0;
}
