#include "journal.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <unistd.h>

namespace {

// Level names in rising order; a level name lets through its own level and
// every level after it, so "slient" silences everything.
const char *const kLevelNames[] = {"dump", "verbose", "info", "warn", "error", "system", "comm", "slient"};
const int kLevelCount = sizeof(kLevelNames) / sizeof(kLevelNames[0]);

int LevelOfWord(const char *word)
{
    for (int i = 0; i < kLevelCount; ++i) {
        if (word != nullptr && strcasecmp(word, kLevelNames[i]) == 0)
            return i;
    }
    return -1;
}

// One write() per record keeps lines of concurrent threads whole without a
// lock, so a writer interrupted by thread cancellation leaves nothing held.
void EmitLine(const char *channel, const char *level, const char *format, va_list args)
{
    char line[2048];
    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    struct tm tmNow;
    localtime_r(&now.tv_sec, &tmNow);
    int used = snprintf(line, sizeof(line), "%02d:%02d:%02d.%03ld [%s] %s: ", tmNow.tm_hour, tmNow.tm_min,
                        tmNow.tm_sec, now.tv_nsec / 1000000L, channel, level);
    if (used < 0)
        return;
    int room = static_cast<int>(sizeof(line)) - used - 1;
    int text = vsnprintf(line + used, room + 1, format, args);
    if (text < 0)
        text = 0;
    if (text > room)
        text = room;
    int end = used + text;
    // One record per line: the record's own line end is replaced by ours.
    while (end > used && (line[end - 1] == '\n' || line[end - 1] == '\r'))
        --end;
    line[end++] = '\n';
    ssize_t off = 0;
    while (off < end) {
        ssize_t n = write(STDERR_FILENO, line + off, end - off);
        if (n <= 0)
            return;
        off += n;
    }
}

int WriteAt(const char *level, const LogRecord &record, const char *format, va_list args)
{
    int lvl = LevelOfWord(level);
    if (lvl >= 0 && lvl < record.threshold)
        return 0;
    EmitLine(record.name, level != nullptr ? level : "?", format, args);
    return 0;
}

// The level word decides the filtering, so one body serves all four entries.
int WriteRecord(const char *level, LogRecord record, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    WriteAt(level, record, format, args);
    va_end(args);
    return 0;
}

int SetLevel(LogRecord *record, const char *levelName)
{
    if (record == nullptr)
        return -1;
    int lvl = LevelOfWord(levelName);
    if (lvl < 0) {
        char note[160];
        int n = snprintf(note, sizeof(note), "[%s] journal: unknown log level [%s], level unchanged\n", record->name,
                         levelName != nullptr ? levelName : "(null)");
        if (n > 0)
            (void)!write(STDERR_FILENO, note, n < static_cast<int>(sizeof(note)) ? n : sizeof(note) - 1);
        return -1;
    }
    record->threshold = lvl;
    return 0;
}

} // namespace

int InitWriteLog(LogRecord *record, const char *name)
{
    if (record == nullptr)
        return -1;
    memset(record, 0, sizeof(*record));
    snprintf(record->name, sizeof(record->name), "%s", name != nullptr ? name : "");
    record->threshold = 0;
    record->verbose = WriteRecord;
    record->info = WriteRecord;
    record->error = WriteRecord;
    record->comm = WriteRecord;
    record->setLevel = SetLevel;
    return 0;
}
