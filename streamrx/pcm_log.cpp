#include "pcm_log.h"

LogRecord writeLog;
LogRecord writeWebLog;

namespace {
// The records are usable before main fills them again, so code linked into
// tests can log without any set-up.
struct EarlyLogInit {
    EarlyLogInit()
    {
        InitWriteLog(&writeLog, "streamrx");
        InitWriteLog(&writeWebLog, "system");
    }
} gEarlyLogInit;
} // namespace
