/* The three records that describe a storage system as a whole: its identity
 * and model, its cluster failover state and its CIFS server. The queries of
 * the system-information family fill them; the device cache keeps one of each
 * per storage system, starting from the empty forms made here. */
#ifndef WBEMULDARI_SYSINFO_RECORDS_H
#define WBEMULDARI_SYSINFO_RECORDS_H

#include <stdint.h>

#include <wbemuldari/export.h>
#include <wbemuldari/filer.h>
#include <wbemuldari/status.h>

WBEMULDARI_BEGIN_DECLS

/* Identity and model. Texts are owned; hosts read the fields in this order. */
typedef struct ULDARSysInfo {
    int32_t isRunning;
    char *systemModel;
    char *systemId;
    char *systemRevision;
    char *systemName;
    char *serialNumber;
    char *hostName;
    int32_t port;
    char *productType;
} ULDARSysInfo;

/* Cluster failover state; state is owned ("Unknown" when there was no text). */
typedef struct CFStatus {
    int32_t isEnabled;
    char *state;
} CFStatus;

/* The CIFS server; the four texts are owned and may be NULL. */
typedef struct CIFSServerInfo {
    char *status;
    char *authStyle;
    char *serverName;
    char *domainWorkgroup;
    int32_t isSMB2Enabled;
    int32_t isSMB3Enabled;
} CIFSServerInfo;

/* A new placeholder: "unknown" as model, revision, name, serial number and
 * product type, the filer's systemId, hostName and port, isRunning 0. NULL
 * with "Insufficient memory" in status on failure (filer NULL counts as no
 * texts to copy). Free with freeULDARSysInfo. Safe from any thread. */
WBEMULDARI_API ULDARSysInfo *getULDARSysInfoEmpty(const Filer *filer, ULDARStatus *status);
/* A deep copy (NULL texts stay NULL); NULL for a NULL record or when memory
 * runs out, with no status. Free with freeULDARSysInfo. */
WBEMULDARI_API ULDARSysInfo *copyULDARSysInfo(const ULDARSysInfo *info);
/* Frees the seven texts and the record; NULL is ignored. */
WBEMULDARI_API void freeULDARSysInfo(ULDARSysInfo *info);

/* A new {0, "ERROR"}, or NULL with "Insufficient memory". Free with freeCFStatus. */
WBEMULDARI_API CFStatus *getCFStatusEmpty(ULDARStatus *status);
/* Frees state and the record; NULL is ignored. */
WBEMULDARI_API void freeCFStatus(CFStatus *cf);

/* A new zero-filled record, or NULL with "Insufficient memory". Free with
 * freeCIFSServerInfo. */
WBEMULDARI_API CIFSServerInfo *newCIFSServerInfo(ULDARStatus *status);
/* Frees the four texts and the record; NULL is ignored. */
WBEMULDARI_API void freeCIFSServerInfo(CIFSServerInfo *info);

WBEMULDARI_END_DECLS

#endif
