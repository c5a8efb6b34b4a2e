// Listing the files of one directory that match a wildcard pattern.
#include <dirent.h>
#include <fnmatch.h>
#include <stdio.h>
#include <string.h>

#include <string>

#include "foundation/crash.h"
#include "wbemuldari/status.h"

extern "C" {

// Splits the pattern at its last slash, opens the part before it and keeps a copy of each entry
// name that fits the part after it. Entry types are not checked, so matching subdirectories are
// listed too.
WSIList *getMatchingFiles(const char *pattern) {
    if (!pattern || !*pattern) return nullptr;
    const char *slash = strrchr(pattern, '/');
    std::string dir;
    const char *wild = pattern;
    try {
        if (slash) {
            // A slash at index 0 is kept, so "/a*" opens "/" and not an empty name; "logs/a*"
            // gives the first 4 characters, "logs".
            dir.assign(pattern, slash == pattern ? 1 : size_t(slash - pattern));
            wild = slash + 1;
        } else {
            dir = ".";
        }
    } catch (const std::bad_alloc &) {
        postWarningMessage("wbemuldari", "Insufficient memory: get matching files");
        return nullptr;
    }
    WSIList *list = WSIList_new();
    if (!list) {
        postWarningMessage("wbemuldari", "Insufficient memory: get matching files");
        return nullptr;
    }
    // A pattern ending in a slash has no wildcard part: nothing is opened and the list stays
    // empty.
    DIR *d = *wild ? opendir(dir.c_str()) : nullptr;
    if (!d) return list;
    bool outOfMemory = false;
    while (struct dirent *e = readdir(d)) {
        if (strcmp(e->d_name, ".") == 0 || strcmp(e->d_name, "..") == 0) continue;
        // With no flags set, "*" also matches names that begin with a period.
        if (fnmatch(wild, e->d_name, 0) != 0) continue;
        char *name = wsistrdup(e->d_name);
        if (!name || !WSIList_append(list, name)) {
            // This copy never got into the list, so freeing the list below would miss it.
            wsifree(name);
            outOfMemory = true;
            break;
        }
    }
    closedir(d);
    if (outOfMemory) {
        postWarningMessage("wbemuldari", "Insufficient memory: get matching files");
        WSIList_free(list, wsifree);
        return nullptr;
    }
    return list;
}

WSIList *findFilesInDirectory(const char *directory, const char *pattern) {
    if (!directory || !*directory) return nullptr;
    // A pattern is matched inside the directory only: one holding a "/"
    // would name another directory ("../*").
    if (pattern && strchr(pattern, '/')) return nullptr;
    char path[512];
    // snprintf returns the full length even when it cuts: a 509-character directory with "*" gives
    // 511 and fits, 510 gives 512 and is refused.
    int n = snprintf(path, sizeof path, "%s/%s", directory, pattern ? pattern : "*");
    // A cut path would list another directory, or match other names.
    if (n < 0 || size_t(n) >= sizeof path) return nullptr;
    // The pattern holds no slash, so the split falls on the one inserted above and wildcards in
    // the directory stay literal.
    return getMatchingFiles(path);
}

}
