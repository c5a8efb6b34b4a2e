/* A C host writing the registry file and reading it back through the library. */
#define _POSIX_C_SOURCE 200809L
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <wbemuldari/filer.h>

static int check(int ok, int code) {
    if (!ok) fprintf(stderr, "c_filer: check %d failed\n", code);
    return ok ? 0 : code;
}

int main(void) {
    char dir[] = "/tmp/c_filer-XXXXXX";
    if (!mkdtemp(dir)) return 1;
    setenv("PEGASUS_HOME", dir, 1);

    ULDARStatus st = {1, NULL};
    char *dat = buildFilerDatPath(&st);
    char *back = buildFilerBackPath(&st);
    int rc = check(dat && back && checkStatus(&st) == 0, 2);

    /* The host's side: scramble each record text and write it. */
    FILE *f = rc ? NULL : fopen(dat, "wb");
    if (!rc) rc = check(f != NULL, 3);
    char record[] = "A1:10.0.0.5:root:1:443:0:secret:1";
    if (!rc) {
        basicEncode(record);
        writeFilerToDisk(&st, f, record);
        fclose(f);
        rc = check(checkStatus(&st) == 0, 4);
    }

    /* The backup copy holds the same scrambled record. */
    if (!rc) {
        copyFilerDat(&st, dat, back);
        f = fopen(back, "rb");
        rc = check(checkStatus(&st) == 0 && f != NULL, 5);
    }
    if (!rc) {
        char buffer[FILER_RECORD_BUFFER] = {0};
        readFilerFromDisk(&st, f, buffer);
        fclose(f);
        basicDecode(buffer);
        rc = check(checkStatus(&st) == 0 && strcmp(buffer, "A1:10.0.0.5:root:1:443:0:secret:1") == 0, 6);
    }

    /* The library's side: the records as Filer records. */
    if (!rc) {
        WSIList *filers = WSIList_new();
        getFilersFromDiskFile(&st, filers);
        WSIList *first = WSIList_getFirst(filers);
        Filer *a = first ? (Filer *)WSIList_getElement(first) : NULL;
        rc = check(checkStatus(&st) == 0 && WSIList_getLength(filers) == 1 && a &&
                       representsSameFiler(a, "a1") && a->port == 443 && a->filerType == 1,
                   7);
        freeFilers(filers);
    }

    if (dat) remove(dat);
    if (back) remove(back);
    rmdir(dir);
    wsifree(dat);
    wsifree(back);
    clearULDARStatus(&st);
    if (!rc) puts("c_filer: ok");
    return rc;
}
