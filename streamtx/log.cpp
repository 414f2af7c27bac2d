#include "log.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <unistd.h>

void Log(const char *fmt, ...)
{
    char line[600];
    va_list args;
    va_start(args, fmt);
    int n = vsnprintf(line + 10, sizeof(line) - 11, fmt, args);
    va_end(args);
    // One write per line, so lines of several threads never interleave.
    memcpy(line, "streamtx: ", 10);
    size_t len = 10 + (n < 0 ? 0 : n >= static_cast<int>(sizeof(line) - 11) ? sizeof(line) - 12 : static_cast<size_t>(n));
    line[len++] = '\n';
    ssize_t ignored = write(STDERR_FILENO, line, len);
    (void)ignored;
}
