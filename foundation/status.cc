// The status record, the two message sinks and the memory wrappers.
#include "wbemuldari/status.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <atomic>

#include "foundation/platform.h"

namespace {

// Written once by the host before any call, read without a lock.
std::atomic<MessageFunc> gDebugSink{nullptr};
std::atomic<MessageFunc> gWarningSink{nullptr};

}  // namespace

extern "C" {

WBEMULDARI_API void *wsicalloc(size_t count, size_t size) {
    if (wsi::allocationShouldFail()) return nullptr;
    return calloc(count, size);
}

WBEMULDARI_API void *wsirealloc(void *block, size_t size) {
    if (wsi::allocationShouldFail()) return nullptr;
    // realloc to zero bytes may free the block and return null, which the
    // caller would take for a failure with the old block still valid.
    return realloc(block, size ? size : 1);
}

WBEMULDARI_API void wsifree(void *block) { free(block); }

WBEMULDARI_API char *wsistrdup(const char *text) {
    if (!text) return nullptr;
    size_t n = strlen(text);
    char *copy = static_cast<char *>(wsicalloc(n + 1, 1));
    if (copy) memcpy(copy, text, n);
    return copy;
}

WBEMULDARI_API void clearULDARStatus(ULDARStatus *status) {
    if (!status) return;
    status->ok = 1;
    wsifree(status->message);
    status->message = nullptr;
}

WBEMULDARI_API void _setULDARStatus(ULDARStatus *status, uint16_t ok, const char *message,
                                    const char *function, const char *file, unsigned int line) {
    if (!status) return;
    // Copy before clearing: the new text may be the record's own.
    char *copy = wsistrdup(message);
    clearULDARStatus(status);
    status->ok = ok;
    status->message = copy;
    logFormattedWarningMessage(function, file, line, "ULDARStatus", status->message);
}

WBEMULDARI_API void _setULDARStatusMemory(ULDARStatus *status, const char *function,
                                          const char *file, unsigned int line) {
    _setULDARStatus(status, 0, "Insufficient memory", function, file, line);
}

WBEMULDARI_API int checkStatus(const ULDARStatus *status) {
    return (!status || status->ok == 0) ? 1 : 0;
}

WBEMULDARI_API void logFormattedWarningMessage(const char *function, const char *file,
                                               unsigned int line, const char *source,
                                               const char *message) {
    if (!function || !file || !source || !message) return;
    char buffer[4096];
    // snprintf cuts at 4095 characters and always terminates.
    snprintf(buffer, sizeof buffer, "At %s:%u in %s(): %s", file, line, function, message);
    postWarningMessage(source, buffer);
}

WBEMULDARI_API void setMessageFuncs(MessageFunc debugFunc, MessageFunc warningFunc) {
    gDebugSink.store(debugFunc);
    gWarningSink.store(warningFunc);
}

WBEMULDARI_API int postDebugMessage(const char *source, const char *message) {
    MessageFunc f = gDebugSink.load();
    return f ? f(source, message) : 0;
}

WBEMULDARI_API int postWarningMessage(const char *source, const char *message) {
    MessageFunc f = gWarningSink.load();
    return f ? f(source, message) : 0;
}

}  // extern "C"
