/*
 * Prints levelled diagnostic lines through qDebug, dropping those below a threshold that starts at
 * 0, and turns a command-line argument into that threshold.
 */
#include "debug.h"

#include <QtGlobal>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

int debugLevel = 0;

namespace {

struct LevelString {
    const char *name;
    const char *colour;
};

const LevelString lvlString[6] = {
    {"", ""},
    {"", ""},
    {"INFO ", "\x1b[36m"},
    {"WARN ", "\x1b[34m"},
    {"ERROR", "\x1b[35m"},
    {"", ""},
};

const char kTag[] = "frontview";
const char kReset[] = "\x1b[0m";
const int kLineBuffer = 8192;

} // namespace

void DPRINTF(int level, const char *fmt, ...)
{
    if (level < debugLevel)
        return;

    char line[kLineBuffer];
    int used = 0;
    // The range check keeps the index on the prefixed rows of lvlString; other levels print
    // without a prefix.
    if (level >= 2 && level <= 4) {
        used = std::snprintf(line, sizeof line, "[ %s%s@%s%s ] ", lvlString[level].colour,
                             lvlString[level].name, kTag, kReset);
        if (used < 0)
            used = 0;
    }

    va_list args;
    va_start(args, fmt);
    // vsnprintf stops at the buffer's end, so an over-long line is cut, not overrun.
    std::vsnprintf(line + used, sizeof line - used, fmt, args);
    va_end(args);

    qDebug("%s", line);
}

int debugLevelFromArgument(const char *arg)
{
    if (!arg)
        return 4;
    int level = std::atoi(arg);
    // Only the upper end is clamped: "9" gives 5, which silences levels 0 to 4, while "-3" stays
    // -3.
    return level > 5 ? 5 : level;
}
