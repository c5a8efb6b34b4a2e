/* Status record, message sinks, memory wrappers, time, pause and threads. */
#ifndef WBEMULDARI_STATUS_H
#define WBEMULDARI_STATUS_H

#include <stddef.h>
#include <stdint.h>

#include <wbemuldari/export.h>

WBEMULDARI_BEGIN_DECLS

/* The caller-owned outcome of an operation. A fresh record is {1, NULL}. */
typedef struct ULDARStatus {
    uint16_t ok;   /* 1 = succeeded, 0 = failed */
    char *message; /* owned; NULL while ok is 1, else the failure text */
} ULDARStatus;

/* A message sink: source prefix and message, both valid only during the call. */
typedef int (*MessageFunc)(const char *source, const char *message);

WBEMULDARI_API void clearULDARStatus(ULDARStatus *status);
WBEMULDARI_API void _setULDARStatus(ULDARStatus *status, uint16_t ok, const char *message,
                                    const char *function, const char *file, unsigned int line);
WBEMULDARI_API void _setULDARStatusMemory(ULDARStatus *status, const char *function,
                                          const char *file, unsigned int line);
WBEMULDARI_API int checkStatus(const ULDARStatus *status);
WBEMULDARI_API void logFormattedWarningMessage(const char *function, const char *file,
                                               unsigned int line, const char *source,
                                               const char *message);

/* Call-site forms: fill in the function, file and line of the caller. */
#define setULDARStatus(status, ok, message) \
    _setULDARStatus((status), (ok), (message), __func__, __FILE__, __LINE__)
#define setULDARStatusMemory(status) _setULDARStatusMemory((status), __func__, __FILE__, __LINE__)
#define logWarningHere(source, message) \
    logFormattedWarningMessage(__func__, __FILE__, __LINE__, (source), (message))

WBEMULDARI_API void setMessageFuncs(MessageFunc debugFunc, MessageFunc warningFunc);
WBEMULDARI_API int postDebugMessage(const char *source, const char *message);
WBEMULDARI_API int postWarningMessage(const char *source, const char *message);

/* Every block the library hands out comes from, and goes back to, these. */
WBEMULDARI_API void *wsicalloc(size_t count, size_t size);
WBEMULDARI_API void *wsirealloc(void *block, size_t size);
WBEMULDARI_API void wsifree(void *block);
WBEMULDARI_API char *wsistrdup(const char *text);

/* {seconds since 1970-01-01 UTC, microseconds}; millisecond resolution. */
typedef struct WSITimeVal {
    int64_t tv_sec;
    int32_t tv_usec;
} WSITimeVal;

/* {minutes west of UTC, 1 while daylight saving time is in force}. */
typedef struct WSITimeZone {
    int32_t tz_minuteswest;
    int32_t tz_dsttime;
} WSITimeZone;

WBEMULDARI_API int wsi_gettimeofday(WSITimeVal *tv, WSITimeZone *tz);
WBEMULDARI_API void waitSeconds(unsigned int seconds);

/* Start routine of a detached thread. */
typedef unsigned int (*WSIThreadFunc)(void *argument);
WBEMULDARI_API int wsi_thread_create(uintptr_t *threadId, WSIThreadFunc start, void *argument);

WBEMULDARI_END_DECLS

#endif
