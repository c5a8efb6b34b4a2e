/* The bundle of 7-Mode list replies (and their per-object bulk results) that
 * one device-cache build or update works from. */
#ifndef WBEMULDARI_VREXINFO_H
#define WBEMULDARI_VREXINFO_H

#include <stdint.h>

#include <wbemuldari/export.h>
#include <wbemuldari/filer.h>
#include <wbemuldari/invoke.h>
#include <wbemuldari/list.h>
#include <wbemuldari/status.h>

WBEMULDARI_BEGIN_DECLS

/* Asked while a bulk run waits; 0 makes it stop. */
typedef int (*VREXContinueCheck)(ULDARStatus *status);

/* Created zero-filled; whoever asked for it frees it with freeFilerVREXInfo. */
typedef struct FilerVREXInfo {
    Filer *filer;                  /* borrowed */
    ServerInfo *server;            /* borrowed: the filer's own handle */
    uint16_t threadCount;          /* workers the bulk runs may use */
    VREXContinueCheck continueCheck;
    char *rootVolumeName;          /* owned, once the volumes were loaded */
    VREXResult disks;              /* "disk-list-info" */
    VREXResult aggregates;         /* "aggr-list-info" */
    VREXResult volumes;            /* "volume-list-info" */
    VREXResult reserveInstances;   /* the volume reserve performance query */
    VREXResult luns;               /* "lun-list-info" */
    VREXResult lunStats;           /* "lun-stats-list-info" */
    VREXResult igroups;            /* "igroup-list-info" */
    WSIList *volumeBulk;           /* owned bulk results, per volume */
    WSIList *lunBulk;              /* per LUN */
    WSIList *igroupBulk;           /* per LUN mapping */
    WSIList *reserveBulk;          /* per volume raw reserve */
} FilerVREXInfo;

WBEMULDARI_END_DECLS

#endif
