// The API client's diagnostic log: lines appended to <home>/log/application.log,
// rotated at 3,000,000 bytes, with the client's home directory taken from the
// environment.
#pragma once

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

enum {
    KESTRO_LOG_EMERG = 0,
    KESTRO_LOG_ALERT = 1,
    KESTRO_LOG_CRIT = 2,
    KESTRO_LOG_ERROR = 3,
    KESTRO_LOG_WARN = 4,
    KESTRO_LOG_NOTICE = 5,
    KESTRO_LOG_INFO = 6,
    KESTRO_LOG_DEBUG = 7,
};

// Settles the client's home directory from KESTRO_DIR, else SCRIPT_FILENAME.
// Called once at client start-up; calling it again reads the environment anew.
void kestro_settle_home(void);
// Copies the home directory into buf; 0 when the client has none.
int kestro_home(char *buf, size_t size);
// The path of the live log file (or of old copy n when n >= 0); 0 when none.
int kestro_log_path(int copy, char *buf, size_t size);

// Appends one line at the given level (0 to 7) and echoes it to the terminal.
void kestro_log(int level, const char *format, ...) __attribute__((format(printf, 2, 3)));

// Trace lines: written only while tracing is on (off unless switched on).
void kestro_set_tracing(int on);
void kestro_trace(const char *format, ...) __attribute__((format(printf, 1, 2)));

#ifdef __cplusplus
}
#endif
