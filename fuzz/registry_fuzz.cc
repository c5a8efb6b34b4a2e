// Fuzz entry point for the registry reader: the input becomes the registry
// file and its backup (split where its first byte says), and the whole load,
// repair included, must end in records or a failure text, never a crash.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

#include <wbemuldari/filer.h>

#include "fuzz/fuzz_support.h"

namespace {

const std::string &home() {
    static const std::string dir = [] {
        char tmpl[] = "/tmp/registry-fuzz-XXXXXX";
        const char *made = mkdtemp(tmpl);
        std::string d = made ? made : "/tmp";
        setenv("PEGASUS_HOME", d.c_str(), 1);
        return d;
    }();
    // Every input's files are removed after it; the folder goes at exit.
    static const bool cleanup = atexit([] { rmdir(home().c_str()); }) == 0;
    (void)cleanup;
    return dir;
}

void put(const std::string &path, const uint8_t *data, size_t size) {
    FILE *f = fopen(path.c_str(), "wb");
    if (!f) return;
    if (size) fwrite(data, 1, size, f);
    fclose(f);
}

void freeElement(void *f) { freeFiler(static_cast<Filer *>(f)); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string &dir = home();
    size_t split = size ? data[0] % (size + 1) : 0;
    if (size) {
        data++;
        size--;
        if (split > size) split = size;
    }
    // Once as it is, once with an allocation failing somewhere; the first
    // load may have repaired the files, so both are written afresh.
    for (long failAt : {0L, fuzz::failurePoint(data, size)}) {
        put(dir + "/cfilers.dat", data, split);
        put(dir + "/cfilers.dat.back", data + split, size - split);
        fuzz::FailingAllocation failing(failAt);
        ULDARStatus st{1, nullptr};
        WSIList *filers = WSIList_new();
        getFilersFromDiskFile(&st, filers);
        WSIList_free(filers, freeElement);
        clearULDARStatus(&st);
        for (const char *name : {"/cfilers.dat", "/cfilers.dat.back", "/cfilers.dat.err", "/cfilers.dat.tmp"})
            unlink((dir + name).c_str());
    }
    return 0;
}
