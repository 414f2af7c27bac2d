// Interface to the unit's logging library: the two log channels of the
// program and short names for the writer calls every module makes.
#ifndef PCM_LOG_H
#define PCM_LOG_H

#include <journal.h>

extern LogRecord writeLog;     // program log, channel "streamrx"
extern LogRecord writeWebLog;  // system log shown to users, channel "system"

#define LOG_VERBOSE(...) writeLog.verbose("VERBOSE", writeLog, __VA_ARGS__)
#define LOG_INFO(...) writeLog.info("INFO", writeLog, __VA_ARGS__)
#define LOG_ERROR(...) writeLog.error("ERROR", writeLog, __VA_ARGS__)
#define LOG_COMM(...) writeWebLog.comm("COMM", writeWebLog, __VA_ARGS__)

#endif
