/* System information: the software version, identity and model, failover,
 * file-system health, the FCP, iSCSI, NFS and CIFS services, the NVRAM battery,
 * the RAID group size limits and the volume and LUN limits of a storage
 * system; the queries that ask it and the getters that copy the cached values. */
#ifndef WBEMULDARI_SYSTEM_H
#define WBEMULDARI_SYSTEM_H

#include <stdint.h>

#include <wbemuldari/export.h>
#include <wbemuldari/filer.h>
#include <wbemuldari/list.h>
#include <wbemuldari/status.h>

WBEMULDARI_BEGIN_DECLS

/* Declared in full by the system-record and cache headers. */
typedef struct ULDARSysInfo ULDARSysInfo;
typedef struct CFStatus CFStatus;
typedef struct CIFSServerInfo CIFSServerInfo;
typedef struct FilerSpecificData FilerSpecificData;

/* The NVRAM battery: texts owned. */
typedef struct BatteryInfo {
    char *name;        /* "NVRAM Battery" */
    char *description; /* "Current NVRAM Battery Status" */
    uint16_t status;
} BatteryInfo;

/* RAID group sizes: minimum, default and maximum for RAID 0, RAID 4, RAID-DP. */
typedef struct FilerRAIDConfigInfo {
    int32_t raid0Min;
    int32_t raid0Default;
    int32_t raid0Max;
    int32_t raid4Min;
    int32_t raid4Default;
    int32_t raid4Max;
    int32_t raidDPMin;
    int32_t raidDPDefault;
    int32_t raidDPMax;
} FilerRAIDConfigInfo;

/* --- Queries of the storage system (safe from several threads on separate
 *     handles; one handle is used by one thread at a time) ----------------- */

/* Asks "system-get-version". Fills major, minor and third (each required) from
 * the first number of the version text, sets *clustered to 1 when
 * "is-clustered" is exactly "true" (else leaves it), and, when `version` is not
 * NULL, stores a new copy of the text there (free with wsifree). On failure the
 * outputs are left as they were and `status` is set. */
WBEMULDARI_API void getSystemVersionVREX(Filer *filer, char **version, int32_t *major,
                                         int32_t *minor, int32_t *third, int32_t *clustered,
                                         ULDARStatus *status);

/* A new ULDARSysInfo (free with freeULDARSysInfo) from "system-get-info", or
 * from "vserver-get" for a cluster-mode Filer; NULL with `status` set on
 * failure. A cluster-mode failure still returns a record with NULL texts. */
WBEMULDARI_API ULDARSysInfo *getULDARSysInfoVREX(Filer *filer, ULDARStatus *status);

/* A new CFStatus (free with freeCFStatus) from "cf-status"; after a failed
 * reply {0, the failure text} with `status` set; NULL when memory runs out. */
WBEMULDARI_API CFStatus *getCFStatusVREX(ServerInfo *server, ULDARStatus *status);
/* A new CFStatus {1, "connected"}, or NULL when memory runs out. */
WBEMULDARI_API CFStatus *getCFStatusVREXCMode(void);

/* 5 (healthy) or 10 (degraded); 0 with `status` set when the read fails. */
WBEMULDARI_API uint16_t getFileSystemStatusVREX(ServerInfo *server, ULDARStatus *status);
/* Always 10. */
WBEMULDARI_API uint16_t getFileSystemStatusVREXCMode(void);

/* 1 when the service runs, else 0. A failed reply is only posted as a warning:
 * `status` is left clear. */
WBEMULDARI_API int getFCPStatusVREX(ServerInfo *server, ULDARStatus *status);
WBEMULDARI_API int getISCSIStatusVREX(ServerInfo *server, ULDARStatus *status);
WBEMULDARI_API int getNFSStatusVREX(ServerInfo *server, ULDARStatus *status);

/* A new CIFSServerInfo (free with freeCIFSServerInfo), or NULL. The 7-Mode form
 * posts a failed reply as a warning and leaves `status` clear; the cluster-mode
 * form sets `status`, and returns NULL without failure when there is no server. */
WBEMULDARI_API CIFSServerInfo *getCIFSServerInfoVREX(ServerInfo *server, ULDARStatus *status);
WBEMULDARI_API CIFSServerInfo *getCIFSServerInfoVREXCMode(ServerInfo *server,
                                                          ULDARStatus *status);
/* Sets the two SMB flags of `info` from "cifs-options-get-iter". */
WBEMULDARI_API void getCIFSVersionsVREXCMode(ServerInfo *server, ULDARStatus *status,
                                             CIFSServerInfo *info);

/* Sets the nine RAID group sizes of `data` from "aggr-get-filer-info"; the
 * cluster-mode form sets fixed sizes without asking. */
WBEMULDARI_API void getSystemRAIDConfigVREX(ServerInfo *server, FilerSpecificData *data,
                                            ULDARStatus *status);
WBEMULDARI_API void getSystemRAIDConfigVREXCMode(ServerInfo *server, FilerSpecificData *data);

/* Sets *maxVolumes and *maxLuns from the model, the release and the family
 * (clusterMode: the Filer's filerType); leaves them where the rules say
 * nothing, and entirely for a NULL model. No I/O; safe from several threads. */
WBEMULDARI_API void getVolLunLimits(const char *model, int32_t major, int32_t minor,
                                    int32_t clusterMode, int32_t *maxVolumes,
                                    int32_t *maxLuns);

/* Appends one new BatteryInfo to `out` (free the list with freeBatteryInfo),
 * read through a connection of its own; a failed read appends status 0 with
 * `status` set. `unused` is not read. */
WBEMULDARI_API void getBatteryInfo(void *unused, ULDARStatus *status, Filer *filer,
                                   WSIList *out);
/* Appends a BatteryInfo with status 1 without asking. */
WBEMULDARI_API void getBatteryInfoCMode(void *unused, ULDARStatus *status, Filer *unusedFiler,
                                        WSIList *out);

/* --- Cached getters (hold the cache entry only while they copy; safe from
 *     several threads) --------------------------------------------------- */

/* The cached release; each output may be NULL; *version gets a new copy (free
 * with wsifree) or NULL. */
WBEMULDARI_API void getSystemVersion(Filer *filer, ULDARStatus *status, int32_t *major,
                                     int32_t *minor, int32_t *third, char **version);
/* Copies of the cached records (free with their free operations), or NULL. */
WBEMULDARI_API ULDARSysInfo *getULDARSysInfo(ULDARStatus *status, Filer *filer);
WBEMULDARI_API CFStatus *getCFStatus(Filer *filer, ULDARStatus *status);
WBEMULDARI_API CIFSServerInfo *getCIFSServerInfo(Filer *filer, ULDARStatus *status);
/* The cached service flags; 0 on failure. */
WBEMULDARI_API int getFCPStatus(Filer *filer, ULDARStatus *status);
WBEMULDARI_API int getISCSIStatus(Filer *filer, ULDARStatus *status);
WBEMULDARI_API int getNFSStatus(Filer *filer, ULDARStatus *status);
/* A CIM OperatingStatus code (0 Unknown, 2 Servicing, 3 Starting, 4 Stopping,
 * 5 Stopped) for "cifs", "nfs", "iscsi" or "fcp" (without case); 5 for any
 * other name, 0 for a NULL name or Filer. */
WBEMULDARI_API int getServiceOperatingStatus(Filer *filer, const char *service,
                                             ULDARStatus *status);
/* The cached limits; 200 and 1048 when the entry cannot be locked. */
WBEMULDARI_API int32_t getMaxVolumes(Filer *filer, ULDARStatus *status);
WBEMULDARI_API int32_t getMaxLuns(Filer *filer, ULDARStatus *status);
/* A new record of the cached RAID group sizes (free with
 * freeFilerRAIDConfigInfo): zero-filled when the entry cannot be locked, NULL
 * when memory runs out. */
WBEMULDARI_API FilerRAIDConfigInfo *getFilerRAIDConfigInfo(ULDARStatus *status, Filer *filer);

/* --- Records -------------------------------------------------------------- */

/* Frees a list of BatteryInfo with their texts; NULL is ignored. */
WBEMULDARI_API void freeBatteryInfo(WSIList *batteries);
WBEMULDARI_API void freeFilerRAIDConfigInfo(FilerRAIDConfigInfo *info);

/* "ULDAR:" followed by the Filer's systemId, a new text (free with wsifree);
 * NULL with `status` set for a NULL Filer or when memory runs out. */
WBEMULDARI_API char *encodeSystemNameULDAR(Filer *filer, ULDARStatus *status);

WBEMULDARI_END_DECLS

#endif
