/* A C host using the share, file-system and quota records through the shared
 * library: a file share identifier made from a Filer and split again, the
 * fixed shares, a /vol/ path split, and a quota's space figures. */
#include <stdio.h>
#include <string.h>

#include <wbemuldari/filer.h>
#include <wbemuldari/filesystems.h>
#include <wbemuldari/quotas.h>
#include <wbemuldari/shares.h>
#include <wbemuldari/status.h>

int main(void) {
    ULDARStatus st = {1, NULL};
    Filer filer;
    ShareInfo share;
    ShareFilter filter;
    QuotaInfo quota;
    WSIList *fixed;
    char *id, *systemId = NULL, *path = NULL, *name = NULL, *volume = NULL, *rest = NULL;
    char sid[] = "F1", spath[] = "/vol/vol0/home", sname[] = "HOME", limit[] = "100", used[] = "40";
    int32_t protocol = 0;

    memset(&filer, 0, sizeof filer);
    filer.systemId = sid;
    memset(&share, 0, sizeof share);
    share.protocol = SHARE_PROTOCOL_CIFS;
    share.name = sname;
    share.path = spath;
    /* A Filer pointer stands for the address of its identifier text. */
    id = encodeFileShareID(&filer.systemId, &share);
    if (!id || strcmp(id, "ULDAR:F1:cifs:/vol/vol0/home:(HOME)") != 0) return 1;
    decodeFileShareID(id, &systemId, NULL, &protocol, &path, &name, &st);
    if (checkStatus(&st) || strcmp(systemId, "F1") || protocol != 1 || strcmp(path, spath) || strcmp(name, sname))
        return 2;
    wsifree(id);

    memset(&filter, 0, sizeof filter);
    filter.protocol = SHARE_PROTOCOL_NFS;
    filter.staticOnly = 1;
    fixed = getShareInfo(&filer, &filter, &st);
    if (!fixed || WSIList_getLength(fixed) != 1) return 3;
    if (strcmp(((ShareInfo *)WSIList_getFirstElement(fixed, 0, NULL))->name, "/") != 0) return 4;
    freeShareInfo((ShareInfo *)WSIList_getFirstElement(fixed, 0, NULL));
    WSIList_free(fixed, NULL);

    decodeVolDirName("/vol/vol1/q1", &volume, &rest);
    if (!volume || strcmp(volume, "vol1") || !rest || strcmp(rest, "q1")) return 5;
    wsifree(volume);
    wsifree(rest);

    memset(&quota, 0, sizeof quota);
    quota.diskLimit = limit;
    quota.diskUsed = used;
    if (getMaxQuotaSpace(&quota, &st) != 100 * 1024 || getAvailableQuotaSpace(&quota, &st) != 60 * 1024) return 6;
    puts("shares, file systems and quotas from C: ok");
    return 0;
}
