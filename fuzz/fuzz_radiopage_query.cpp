// The station picker's whole response for any query string, with a command
// block that no player ever clears (the hand-over gives up at once).
#include "radiopage.h"

#include <cstdlib>
#include <cstring>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static FILE *sink = fopen("/dev/null", "w");
    const std::string query(reinterpret_cast<const char *>(data), size);
    radiopage::CommandBlock block;
    memset(&block, 0x5a, sizeof block);
    block.flag = 0;
    radiopage::serve_page(sink, query.c_str(), &block, 0);
    // Whatever was handed over is a terminated text inside its field.
    if (block.flag == 1 && memchr(block.text, '\0', sizeof block.text) == nullptr)
        abort();
    return 0;
}
