// The registry directory: PEGASUS_HOME, or the directory above the one that
// holds the host executable. The four registry files are fixed names in it.
#include "registry/filer_paths.h"

#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <new>

#include <wbemuldari/filer.h>

#include "foundation/settings.h"

namespace registry {

std::string dirTwoLevelsUp(std::string_view exePath) {
    for (int i = 0; i < 2; i++) {
        size_t slash = exePath.rfind('/');
        if (slash == std::string_view::npos) break;
        exePath = exePath.substr(0, slash);
    }
    return std::string(exePath);
}

}  // namespace registry

namespace {

// Hosts expect room for a Windows-sized path; a longer one is never cut.
constexpr size_t kMinPathBuffer = 261;

// A copy of the directory; running out of memory is said, not left silent.
char *copyOrFail(const char *dir, ULDARStatus *status) {
    char *copy = wsistrdup(dir);
    if (!copy) _setULDARStatusMemory(status, "buildDatFilePath", __FILE__, __LINE__);
    return copy;
}

char *buildPath(ULDARStatus *status, const char *fileName, const char *function,
                const char *memoryText) {
    char *dir = buildDatFilePath(status);
    if (!dir) return nullptr;
    char *path = nullptr;
    if (!checkStatus(status)) {
        size_t need = strlen(dir) + 1 + strlen(fileName) + 1;
        size_t size = need < kMinPathBuffer ? kMinPathBuffer : need;
        path = static_cast<char *>(wsicalloc(size, 1));
        if (path) {
            snprintf(path, size, "%s/%s", dir, fileName);
        } else {
            _setULDARStatus(status, 0, memoryText, function, __FILE__, __LINE__);
        }
    }
    wsifree(dir);
    return path;
}

}  // namespace

extern "C" {

WBEMULDARI_API char *buildDatFilePath(ULDARStatus *status) {
    // An empty PEGASUS_HOME would put the registry in the filesystem root.
    if (const char *home = wsi::settings::registryHome()) return copyOrFail(home, status);
    char exe[PATH_MAX + 1];
    ssize_t n = readlink("/proc/self/exe", exe, PATH_MAX);
    if (n <= 0 || n >= PATH_MAX) {
        setULDARStatus(status, 0, "Cannot get to current working directory.");
        return nullptr;
    }
    try {
        return copyOrFail(registry::dirTwoLevelsUp(std::string_view(exe, size_t(n))).c_str(),
                          status);
    } catch (const std::bad_alloc &) {
        setULDARStatusMemory(status);
        return nullptr;
    }
}

WBEMULDARI_API char *buildFilerDatPath(ULDARStatus *status) {
    return buildPath(status, "cfilers.dat", "buildFilerDatPath", "Insufficient meomory");
}

WBEMULDARI_API char *buildFilerBackPath(ULDARStatus *status) {
    return buildPath(status, "cfilers.dat.back", "buildFilerBackPath", "Insufficient memory");
}

WBEMULDARI_API char *buildFilerTmpPath(ULDARStatus *status) {
    return buildPath(status, "cfilers.dat.tmp", "buildFilerTmpPath", "Insufficient memory");
}

WBEMULDARI_API char *buildFilerErrPath(ULDARStatus *status) {
    return buildPath(status, "cfilers.dat.err", "buildFilerErrPath", "Insufficient memory");
}

}  // extern "C"
