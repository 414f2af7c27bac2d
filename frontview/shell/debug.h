#ifndef DEBUG_H
#define DEBUG_H

// Diagnostic levels; a line is printed when its level >= debugLevel.
enum { DBG_DUMP = 0, DBG_VERBOSE = 1, DBG_INFO = 2, DBG_WARN = 3, DBG_ERROR = 4 };

extern int debugLevel;

// printf-style diagnostic line; levels 2..4 carry a coloured prefix.
void DPRINTF(int level, const char *fmt, ...) __attribute__((format(printf, 2, 3)));

// Threshold from the first remaining command-line argument: none gives 4,
// non-numbers read as 0, values above 5 are clamped to 5.
int debugLevelFromArgument(const char *arg);

#endif // DEBUG_H
