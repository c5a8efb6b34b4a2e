// Filer records: making, copying, comparing and freeing them.
#include "registry/filer.h"

#include <limits.h>
#include <stdlib.h>
#include <string.h>

#include <memory>

#include <wbemuldari/strutil.h>

#include "registry/filer_handle.h"

namespace {

// The leading decimal integer of a text (blanks and a sign allowed), 0 when
// there is none; out-of-range values are clamped rather than overflowing.
int32_t leadingInt(const char *text) {
    if (!text) return 0;
    // strtol saturates at the limits of long, so digits beyond any range still arrive as a number
    // that the two tests can narrow to 32 bits; "12ab" reads as 12.
    long v = strtol(text, nullptr, 10);
    if (v > INT32_MAX) return INT32_MAX;
    if (v < INT32_MIN) return INT32_MIN;
    return static_cast<int32_t>(v);
}

int32_t isOne(const char *text) { return text && strCompare(text, "1") == 0 ? 1 : 0; }

}  // namespace

Filer *registry::filerFromText(const char *text, ULDARStatus *status, bool *outOfMemory) {
    *outOfMemory = false;
    // strtok_r writes terminators into the text it cuts, so the split runs on a duplicate. Every
    // field pointer below points into it and dies with it on return, which is why createFiler has
    // to copy what the record keeps.
    std::unique_ptr<char, decltype(&wsifree)> copy(wsistrdup(text), &wsifree);
    if (!copy) {
        *outOfMemory = text != nullptr;
        _setULDARStatus(status, 0, "Unable to duplicate filer string", "getStringAsFiler",
                        __FILE__, __LINE__);
        return nullptr;
    }
    static const char *const kFailures[] = {
        "Unable to decode System ID",   "Unable to decode host name",
        "Unable to decode user name",   "Unable to decode com type",
        "Unable to decode port",        "Unable to decode device type",
        "Unable to decode password",    "Unable to decode filer type",
    };
    // The message table also sets the field count: entry i names field i, so a new field in the
    // text needs its message at the same position.
    constexpr int kFields = sizeof kFailures / sizeof kFailures[0];
    char *field[kFields] = {};
    char *save = nullptr;
    for (int i = 0; i < kFields; i++) {
        // The last field is all that follows the password's separator.
        const char *delims = i == kFields - 1 ? "" : ":";
        field[i] = strtok_r(i == 0 ? copy.get() : nullptr, delims, &save);
        if (!field[i]) {
            _setULDARStatus(status, 0, kFailures[i], "getStringAsFiler", __FILE__, __LINE__);
            return nullptr;
        }
    }
    // The host "fe80--1" becomes "fe80::1". This has to follow the split, or the restored colons
    // would be taken for field separators.
    for (char *c = field[1]; *c; c++) {
        if (*c == '-') *c = ':';
    }
    // The indexes are out of sequence because the text has com type at 3 and password at 6, while
    // createFiler takes the password fourth and com type after the device type.
    Filer *f = createFiler(status, field[0], field[1], field[2], field[6], field[4], field[5],
                           field[3], field[7]);
    *outOfMemory = f == nullptr;
    // With all eight fields present, a null record counts as outOfMemory, even if it was the
    // handle that failed to open; readRecords then stops instead of repairing the file.
    return f;
}

extern "C" {

WBEMULDARI_API int copyStringEx(char **out, const char *source, int *success) {
    // A 0 left by an earlier copy makes this call do nothing, so callers run a series of copies
    // and test the flag once at the end.
    if (!success || *success == 0) return 0;
    if (!out) {
        *success = 0;
        return 0;
    }
    // A null source is a success that leaves *out untouched; the callers here start from zeroed
    // records, so the field stays null.
    if (!source) {
        *success = 1;
        return 1;
    }
    *out = wsistrdup(source);
    *success = *out ? 1 : 0;
    return *success;
}

Filer *createFiler(ULDARStatus *status, const char *systemId, const char *host,
                   const char *userName, const char *password, const char *port,
                   const char *deviceType, const char *comType, const char *filerType) {
    // Zeroed memory keeps each field not yet reached null, which lets freeFiler take a half-filled
    // record when a later step fails.
    Filer *f = static_cast<Filer *>(wsicalloc(1, sizeof(Filer)));
    if (!f) {
        setULDARStatusMemory(status);
        return nullptr;
    }
    int ok = 1;
    copyStringEx(&f->systemId, systemId, &ok);
    copyStringEx(&f->hostName, host, &ok);
    copyStringEx(&f->userName, userName, &ok);
    copyStringEx(&f->password, password, &ok);
    if (ok) {
        f->comType = isOne(comType);
        f->deviceType = leadingInt(deviceType);
        f->port = leadingInt(port);
        f->filerType = isOne(filerType);
        // The handle comes last because it is opened from the host, user, password and number
        // fields set above.
        ok = filerOpenHandle(f);
    }
    if (!ok) {
        freeFiler(f);
        setULDARStatusMemory(status);
        return nullptr;
    }
    return f;
}

Filer *getStringAsFiler(const char *text, ULDARStatus *status) {
    bool outOfMemory = false;
    return registry::filerFromText(text, status, &outOfMemory);
}

WBEMULDARI_API Filer *copyFiler(const Filer *filer) {
    if (!filer) return nullptr;
    Filer *f = static_cast<Filer *>(wsicalloc(1, sizeof(Filer)));
    if (!f) return nullptr;
    int ok = 1;
    copyStringEx(&f->systemId, filer->systemId, &ok);
    copyStringEx(&f->hostName, filer->hostName, &ok);
    copyStringEx(&f->userName, filer->userName, &ok);
    copyStringEx(&f->password, filer->password, &ok);
    f->comType = filer->comType;
    f->port = filer->port;
    f->deviceType = filer->deviceType;
    f->filerType = filer->filerType;
    // The source's serverInfo is not taken over: freeFiler destroys the handle of the record it
    // frees, so two records sharing one would destroy it twice.
    if (!ok || !filerOpenHandle(f)) {
        freeFiler(f);
        return nullptr;
    }
    return f;
}

WBEMULDARI_API int areFilersSame(const Filer *a, const Filer *b) {
    if (!a || !b) return 0;
    // Only systemId decides, whatever the host or credentials; listedFrom relies on this to list a
    // storage system once after a repair.
    return strCompare(a->systemId, b->systemId) == 0 ? 1 : 0;
}

WBEMULDARI_API int representsSameFiler(const Filer *filer, const char *systemId) {
    if (!filer) return 0;
    return strCompare(filer->systemId, systemId) == 0 ? 1 : 0;
}

WBEMULDARI_API void freeFiler(Filer *filer) {
    if (!filer) return;
    wsifree(filer->systemId);
    wsifree(filer->hostName);
    wsifree(filer->userName);
    // The password is a secret: it leaves no copy behind in freed memory.
    if (filer->password) explicit_bzero(filer->password, strlen(filer->password));
    wsifree(filer->password);
    filerCloseHandle(filer);
    wsifree(filer);
}

WBEMULDARI_API void freeFilers(WSIList *filers) {
    // Elements go through freeFiler, so passwords are wiped and handles closed; the list must
    // therefore hold nothing but Filer records.
    WSIList_free(filers, [](void *f) { freeFiler(static_cast<Filer *>(f)); });
}

}  // extern "C"
