/* Quotas: the cluster-mode quota report (read after quotas were switched off
 * and on for every volume with quota rules), the queries on the cached quotas,
 * and the space figures of one quota. */
#ifndef WBEMULDARI_QUOTAS_H
#define WBEMULDARI_QUOTAS_H

#include <stdint.h>

#include <wbemuldari/export.h>
#include <wbemuldari/filer.h>
#include <wbemuldari/list.h>
#include <wbemuldari/status.h>

WBEMULDARI_BEGIN_DECLS

/* Declared in full by the cache header. */
typedef struct FilerDeviceLists FilerDeviceLists;

/* One quota as the system reports it (sizes in kilobytes, "-" for no limit);
 * every text owned and never NULL in a listed record. */
typedef struct QuotaInfo {
    char *target;         /* "quota-target" without its parenthesised part */
    char *volume;
    char *tree;
    char *diskLimit;
    char *diskUsed;
    char *fileLimit;
    char *filesUsed;
    char *quotaType;
    char *softDiskLimit;
    char *softFileLimit;
} QuotaInfo;

/* The quota report of a cluster-mode system: of the volume path `volumePath`
 * ("/vol/<volume>[/<qtree>]"), or of every volume after quotas were switched
 * off and on for each volume of `lists` that has quota rules. A 7-Mode system
 * gives an empty list without asking anything. A new list of QuotaInfo (free
 * each with freeQuotaInfo, then the list), or NULL with `status` set. Can
 * block for a long time while quotas come on. */
WBEMULDARI_API WSIList *getQuotaInfosVREX(Filer *filer, const char *volumePath,
                                          FilerDeviceLists *lists, ULDARStatus *status);

/* A new list of copies of the cached quotas whose target, volume and quota
 * type equal the filters exactly (NULL = any), or NULL with `status` set.
 * Safe from several threads. */
WBEMULDARI_API WSIList *getQuotaInfo(Filer *filer, const char *targetFilter, const char *volumeFilter,
                                     const char *quotaTypeFilter, ULDARStatus *status);

/* A copy (free with freeQuotaInfo) of the first cached quota whose target is
 * `target`, or, without a target, the absolute path of the local file system
 * named `fsName`; NULL when none matches, both are NULL, or with `status` set. */
WBEMULDARI_API QuotaInfo *findQuotaInfo(Filer *filer, const char *target, const char *fsName,
                                        ULDARStatus *status);

/* The disk limit in bytes; 0 for no limit ("-") or a NULL quota. A limit that
 * is no number sets `status` and gives 0. */
WBEMULDARI_API uint64_t getMaxQuotaSpace(const QuotaInfo *quota, ULDARStatus *status);
/* Disk limit minus disk used, in bytes; 0 when either is no number, when
 * there is no limit, or when more is used than allowed. */
WBEMULDARI_API uint64_t getAvailableQuotaSpace(const QuotaInfo *quota, ULDARStatus *status);

/* Frees the record and its texts; NULL is ignored. */
WBEMULDARI_API void freeQuotaInfo(QuotaInfo *quota);

WBEMULDARI_END_DECLS

#endif
