// The registry file: length-prefixed scrambled records, read with repair from
// the backup, and the backup copy itself.
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <memory>

#include <wbemuldari/filer.h>

#include "registry/filer.h"

namespace {

constexpr const char *kSource = "Filer Data: ";
constexpr const char *kBothCorrupt = "Corrupt FILER_FILE AND FILER_BAK\n";

// Failure and warning texts are kept to 127 characters.
struct Text128 {
    char s[128];
};

__attribute__((format(printf, 1, 2))) Text128 format128(const char *format, ...) {
    Text128 t;
    va_list ap;
    va_start(ap, format);
    vsnprintf(t.s, sizeof t.s, format, ap);
    va_end(ap);
    return t;
}

// 1: a record is in the buffer; 0: clean end of file; -1: failure (status set).
// Only a length read that finds nothing at all is the end: a file that stops
// inside a length or a text is damaged.
int readRecord(ULDARStatus *status, FILE *file, char *buffer) {
    unsigned char len[4];
    errno = 0;
    size_t got = file ? fread(len, 1, sizeof len, file) : 0;
    if (got != sizeof len) {
        if (file && got == 0 && feof(file)) return 0;
        _setULDARStatus(status, 0,
                        format128("Unable to read string length, errno: %d", file ? errno : EBADF).s,
                        "readFilerFromDisk", __FILE__, __LINE__);
        return -1;
    }
    uint32_t n = uint32_t(len[0]) | uint32_t(len[1]) << 8 | uint32_t(len[2]) << 16 |
                 uint32_t(len[3]) << 24;
    if (n > FILER_RECORD_MAX || fread(buffer, 1, n, file) != n) {
        _setULDARStatus(status, 0, format128("Unable to read Filer string, errno: %d", errno).s,
                        "readFilerFromDisk", __FILE__, __LINE__);
        return -1;
    }
    return 1;
}

// Files the library creates are its owner's alone from the first moment.
FILE *createOwnerOnly(const char *path) {
    int fd = open(path, O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return nullptr;
    FILE *f = fdopen(fd, "w+b");
    if (!f) close(fd);
    return f;
}

bool renamePath(const char *from, const char *to) {
    return from && to && rename(from, to) == 0;
}

void removePath(const char *path) {
    if (path) remove(path);
}

// Posts the status text (or a stock text) as a warning, then clears it.
void postAndClear(ULDARStatus *status) {
    if (status->message) {
        postWarningMessage(kSource, format128("%s\n", status->message).s);
    } else {
        postWarningMessage(kSource, "File FILER_FILE is corrupted\n");
    }
    clearULDARStatus(status);
}

using Path = std::unique_ptr<char, decltype(&wsifree)>;

enum class ReadEnd { kClean, kDamaged, kStopped };

// Whether a record for the same storage system stands in the list at or after
// position `from`.
bool listedFrom(WSIList *filers, int from, const Filer *filer) {
    int at = 0;
    for (WSIList *p = WSIList_getFirst(filers); p; p = WSIList_getNext(p), ++at)
        if (at >= from && areFilersSame(static_cast<const Filer *>(WSIList_getElement(p)), filer)) return true;
    return false;
}

// Appends the records of an open registry file to the list. With skipFrom 0 or
// more, a record for a storage system already listed at or after that position
// is passed over.
ReadEnd readRecords(ULDARStatus *status, FILE *file, WSIList *filers, int skipFrom) {
    for (;;) {
        char buffer[FILER_RECORD_BUFFER] = {};
        int rc = readRecord(status, file, buffer);
        if (rc == 0) return ReadEnd::kClean;
        if (rc < 0) return ReadEnd::kDamaged;
        basicDecode(buffer);
        bool outOfMemory = false;
        Filer *filer = registry::filerFromText(buffer, status, &outOfMemory);
        // Lack of memory says nothing about the file: stop without repairing it.
        if (outOfMemory) return ReadEnd::kStopped;
        if (!filer) return ReadEnd::kDamaged;
        if (skipFrom >= 0 && listedFrom(filers, skipFrom, filer)) {
            freeFiler(filer);
            continue;
        }
        if (!WSIList_append(filers, filer)) {
            freeFiler(filer);
            _setULDARStatusMemory(status, "getFilersFromDiskFile", __FILE__, __LINE__);
            return ReadEnd::kStopped;
        }
    }
}

// How far a repair from the backup got.
enum class Restore { kDamagedStillInPlace, kNoRegistry, kRestored };

Restore restoreFromBackup(ULDARStatus *status, FILE *damaged, const char *datPath,
                          const char *backPath, const char *errPath) {
    clearULDARStatus(status);
    postWarningMessage(kSource, "Corrupt FILER_FILE, trying backup file.\n");
    if (damaged) fclose(damaged);
    removePath(errPath);
    if (!renamePath(datPath, errPath)) {
        _setULDARStatus(status, 0, "Failed to rename .dat file to .err file", "prepareBackupRestore", __FILE__, __LINE__);
        return Restore::kDamagedStillInPlace;
    }
    removePath(datPath);
    if (!renamePath(backPath, datPath)) {
        _setULDARStatus(status, 0, "Failed to rename FILER_BAK to FILER_FILE ", "prepareBackupRestore", __FILE__, __LINE__);
        return Restore::kNoRegistry;
    }
    copyFilerDat(status, datPath, backPath);
    return Restore::kRestored;
}

}  // namespace

extern "C" {

WBEMULDARI_API void writeFilerToDisk(ULDARStatus *status, FILE *file, const char *text) {
    if (!text) return;
    size_t n = strlen(text);
    // A longer record would make the reader set the whole file aside.
    if (n > FILER_RECORD_MAX) {
        setULDARStatus(status, 0, format128("Unable to write string, length %zu is above %d",
                                            n, FILER_RECORD_MAX).s);
        return;
    }
    unsigned char len[4] = {static_cast<unsigned char>(n), static_cast<unsigned char>(n >> 8),
                            static_cast<unsigned char>(n >> 16),
                            static_cast<unsigned char>(n >> 24)};
    errno = 0;
    if (!file || fwrite(len, 1, sizeof len, file) != sizeof len) {
        setULDARStatus(status, 0,
                       format128("Unable to write string length, errno: %d", file ? errno : EBADF).s);
        return;
    }
    if (fwrite(text, 1, n, file) != n) {
        setULDARStatus(status, 0, format128("Unable to write string, errno: %d", errno).s);
    }
}

WBEMULDARI_API void readFilerFromDisk(ULDARStatus *status, FILE *file, char *buffer) {
    // Without a buffer the record cannot be taken; leave the file where it is.
    if (!buffer) {
        setULDARStatus(status, 0, format128("Unable to read Filer string, errno: %d", EINVAL).s);
        return;
    }
    readRecord(status, file, buffer);
}

WBEMULDARI_API void copyFilerDat(ULDARStatus *status, const char *sourcePath,
                                 const char *targetPath) {
    FILE *in = sourcePath ? fopen(sourcePath, "rbe") : nullptr;
    if (!in) return;
    FILE *out = targetPath ? createOwnerOnly(targetPath) : nullptr;
    if (!out) {
        fclose(in);
        setULDARStatus(status, 0, format128("Unable to open %s", targetPath ? targetPath : "").s);
        return;
    }
    for (;;) {
        char buffer[FILER_RECORD_BUFFER] = {};
        if (readRecord(status, in, buffer) <= 0) break;
        writeFilerToDisk(status, out, buffer);
        if (checkStatus(status)) break;
    }
    fclose(in);
    // A write lost at close would leave a short backup that looks sound.
    errno = 0;
    if (fclose(out) != 0 && !checkStatus(status)) {
        setULDARStatus(status, 0, format128("Unable to write string, errno: %d", errno).s);
    }
}

WBEMULDARI_API void prepareBackupRestore(ULDARStatus *status, FILE *damaged, const char *datPath,
                                         const char *backPath, const char *errPath) {
    restoreFromBackup(status, damaged, datPath, backPath, errPath);
}

WBEMULDARI_API void getFilersFromDiskFile(ULDARStatus *status, WSIList *filers) {
    if (!status || !filers) return;
    Path dat(buildFilerDatPath(status), &wsifree);
    if (!dat) return;
    Path back(buildFilerBackPath(status), &wsifree);
    if (!back) return;
    Path err(buildFilerErrPath(status), &wsifree);
    if (!err) return;

    // The records read before a damage stay, and those of the restored file
    // follow them, each storage system once: a system registered only in the
    // newer, damaged file is not lost.
    const int first = WSIList_getLength(filers);
    for (int damage = 0;;) {
        FILE *file = fopen(dat.get(), "rbe");
        if (!file) {
            if (errno != ENOENT) {
                setULDARStatus(status, 0,
                               format128("Unable to open %s, errno: %d", dat.get(), errno).s);
            }
            return;
        }
        ReadEnd end = readRecords(status, file, filers, damage > 0 ? first : -1);
        if (end != ReadEnd::kDamaged) {
            fclose(file);
            return;
        }
        postAndClear(status);
        Restore restored = restoreFromBackup(status, file, dat.get(), back.get(), err.get());
        if (checkStatus(status)) postAndClear(status);
        // The damaged file could not be set aside: reading it again would count
        // it as damaged twice and remove a backup that was never tried.
        if (restored == Restore::kDamagedStillInPlace) return;
        if (++damage == 2) {
            removePath(dat.get());
            removePath(back.get());
            postDebugMessage(kSource, kBothCorrupt);
            postWarningMessage(kSource, kBothCorrupt);
            setULDARStatus(status, 0, kBothCorrupt);
            return;
        }
    }
}

}  // extern "C"
