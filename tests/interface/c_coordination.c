/* A C host using the coordination registries and the mirror-location
 * splitter through the shared library, with the header's macros. */
#include <stdio.h>
#include <string.h>

#include <wbemuldari/coordination.h>
#include <wbemuldari/mirrors.h>

/* Each check returns a number of its own, so the exit code alone names the step that failed. */
int main(void) {
    ULDARStatus st = {1, NULL};
    char id[] = "sys1";
    Filer filer;
    memset(&filer, 0, sizeof filer);
    filer.systemId = id;

    initializePendingLUNList(&st);
    if (checkStatus(&st)) return 1;
    if (addPendingLUN(&filer, "/vol/v/lun0", &st) != 1) return 2;
    /* Adding the same path again returns 0 but leaves the status ok: a duplicate is an answer, not
       an error. */
    if (addPendingLUN(&filer, "/vol/v/lun0", &st) != 0 || checkStatus(&st)) return 3;
    if (deletePendingLUN(&filer, "/vol/v/lun0", &st) != 1) return 4;
    terminatePendingLUNList();

    if (addCloningMutexNode(&filer, &st) != 1) return 5;
    lockCloningMutex(&filer, &st);
    /* The same thread may lock twice, and has to unlock as often before the node is deleted. */
    lockCloningMutex(&filer, &st);
    unlockCloningMutex(&filer, &st);
    unlockCloningMutex(&filer, &st);
    if (checkStatus(&st)) return 6;
    if (deleteCloningMutexNode(&filer, &st) != 1) return 7;
    terminateCloningMutexList();

    char location[] = "sys1:/vol/vol1/qt1";
    char *system = NULL, *volume = NULL, *rest = NULL;
    /* "sys1:/vol/vol1/qt1" comes apart as "sys1", "vol1" and "qt1"; the "/vol/" and the separators
       belong to none of the parts. */
    decodeLocationName(&st, location, &system, &volume, &rest);
    if (checkStatus(&st) || strcmp(system, "sys1") || strcmp(volume, "vol1") || strcmp(rest, "qt1")) return 8;
    freeReplicor(NULL);
    freeVUnit(NULL);
    puts("c_coordination: ok");
    return 0;
}
