/* Status record, message sinks, memory wrappers, time, pause and threads. */
#ifndef WBEMULDARI_STATUS_H
#define WBEMULDARI_STATUS_H

#include <stddef.h>
#include <stdint.h>

#include <wbemuldari/export.h>

WBEMULDARI_BEGIN_DECLS

/* The caller-owned outcome of an operation. A fresh record is {1, NULL}; a
 * record that failed owns its message, so clear it (clearULDARStatus) before it
 * goes out of scope. A record belongs to one thread. */
typedef struct ULDARStatus {
    uint16_t ok;   /* 1 = succeeded, 0 = failed */
    char *message; /* owned; NULL while ok is 1, else the failure text */
} ULDARStatus;

/* A message sink: source prefix and message, both valid only during the call
 * (copy what you keep). It is called on whichever thread reports, possibly on
 * several at once, so it must be safe for concurrent calls. Its result is
 * handed back to the caller of postDebugMessage / postWarningMessage. */
typedef int (*MessageFunc)(const char *source, const char *message);

/* Sets ok to 1 and frees the message. A NULL status is ignored. */
WBEMULDARI_API void clearULDARStatus(ULDARStatus *status);
/* Stores ok and a copy of message (the old message is freed first; the text
 * may be the record's own message), then posts "At file:line in function():
 * message" to the warning sink. A NULL status is ignored; a NULL message
 * stores NULL and posts nothing. Use the setULDARStatus macro below. */
WBEMULDARI_API void _setULDARStatus(ULDARStatus *status, uint16_t ok, const char *message,
                                    const char *function, const char *file, unsigned int line);
/* _setULDARStatus with ok 0 and "Insufficient memory". */
WBEMULDARI_API void _setULDARStatusMemory(ULDARStatus *status, const char *function,
                                          const char *file, unsigned int line);
/* 1 when the operation failed (ok is 0) or status is NULL; 0 when it
 * succeeded. Test it after every call that takes a status and stop on 1. */
WBEMULDARI_API int checkStatus(const ULDARStatus *status);
/* Posts "At file:line in function(): message" (cut to 4095 characters) to the
 * warning sink under source; nothing when any of the texts is NULL. */
WBEMULDARI_API void logFormattedWarningMessage(const char *function, const char *file,
                                               unsigned int line, const char *source,
                                               const char *message);

/* Call-site forms: fill in the function, file and line of the caller. */
#define setULDARStatus(status, ok, message) \
    _setULDARStatus((status), (ok), (message), __func__, __FILE__, __LINE__)
#define setULDARStatusMemory(status) _setULDARStatusMemory((status), __func__, __FILE__, __LINE__)
#define logWarningHere(source, message) \
    logFormattedWarningMessage(__func__, __FILE__, __LINE__, (source), (message))

/* Installs the debug and the warning sink (either may be NULL: those
 * messages are dropped). Call it once, before any other call and before any
 * thread of yours uses the library: the slots are read without a lock. */
WBEMULDARI_API void setMessageFuncs(MessageFunc debugFunc, MessageFunc warningFunc);
/* Hands the texts to the installed sink and returns its result; 0 when no
 * sink is installed. Safe from several threads once the sinks are set. */
WBEMULDARI_API int postDebugMessage(const char *source, const char *message);
WBEMULDARI_API int postWarningMessage(const char *source, const char *message);

/* Every block the library hands out comes from, and goes back to, these;
 * a text the library hands out "freed with wsifree" must not go to free().
 * All are safe from several threads. */
/* A zero-filled block of count * size bytes, or NULL (also on overflow). */
WBEMULDARI_API void *wsicalloc(size_t count, size_t size);
/* The block resized, or NULL with the old block still valid. A NULL block
 * allocates; a size of 0 gives a small usable block, never a freed one. */
WBEMULDARI_API void *wsirealloc(void *block, size_t size);
/* Frees a block from these functions; NULL is ignored. */
WBEMULDARI_API void wsifree(void *block);
/* A copy of text freed with wsifree; NULL for NULL or when memory runs out. */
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

/* Fills whichever of tv and tz is not NULL from the system clock; returns 0. */
WBEMULDARI_API int wsi_gettimeofday(WSITimeVal *tv, WSITimeZone *tz);
/* Blocks the calling thread, and only it, for that many seconds. */
WBEMULDARI_API void waitSeconds(unsigned int seconds);

/* Start routine of a detached thread; its result is ignored. */
typedef unsigned int (*WSIThreadFunc)(void *argument);
/* Starts start(argument) on a new detached thread (nothing can join it).
 * 0 on success, with a non-zero token in *threadId; 1 when threadId is NULL
 * or the thread cannot start. */
WBEMULDARI_API int wsi_thread_create(uintptr_t *threadId, WSIThreadFunc start, void *argument);

WBEMULDARI_END_DECLS

#endif
