// Log records of the unit's logging library. A record names its channel and
// carries the writer entries; callers pass the record itself to each writer:
//   writeLog.info("INFO", writeLog, "format %d\n", value);
#ifndef JOURNAL_H
#define JOURNAL_H

struct LogRecord;

// Writers take the level word, the record by value, then printf arguments.
// They never fail the caller; the result carries no meaning.
typedef int (*LogWriter)(const char *level, LogRecord record, const char *format, ...);
typedef int (*LogSetLevel)(LogRecord *record, const char *levelName);

struct LogRecord {
    char name[32];          // channel name printed on every line
    int threshold;          // lines below this level are not shown
    LogWriter verbose;
    LogWriter info;
    LogWriter error;
    LogWriter comm;
    LogSetLevel setLevel;   // names: dump verbose info warn error system comm slient
};

// Fills a record for the channel `name`; every level is shown until set-level.
int InitWriteLog(LogRecord *record, const char *name);

#endif
