// One diagnostic line on standard error, whole, from any thread.
#ifndef STREAMTX_LOG_H
#define STREAMTX_LOG_H

void Log(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

#endif
