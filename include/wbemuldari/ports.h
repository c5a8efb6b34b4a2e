/* Network-facing ports of a storage system: IP interfaces, Fibre Channel
 * target ports and iSCSI protocol endpoints, read from the system in both
 * families and copied out of the cache. Every list-returning query returns
 * NULL with the status set on failure, never half a list. */
#ifndef WBEMULDARI_PORTS_H
#define WBEMULDARI_PORTS_H

#include <stdint.h>

#include <wbemuldari/export.h>
#include <wbemuldari/filer.h>
#include <wbemuldari/list.h>
#include <wbemuldari/server.h>
#include <wbemuldari/status.h>

WBEMULDARI_BEGIN_DECLS

/* One network interface; texts owned. Status values: 2 up / enabled, 0 not. */
typedef struct IPInfo {
    char *interfaceName;
    char *address;
    char *macAddress;  /* 7-Mode only */
    char *netmask;
    int32_t reserved;
    char *wwn;         /* the MAC address in WWN form (7-Mode only) */
    int32_t noMediaType;
    int32_t operationalStatus;
    int32_t administrativeStatus;
    int32_t isIPv6;
    char *role;
    uint8_t servesISCSI;
    uint8_t servesCIFS;
    uint8_t servesFCP;
    uint8_t servesNFS;
} IPInfo;

/* Interface filter: a NULL text or a field at its "any" value sets no condition. */
typedef struct IPInfoFilter {
    int32_t addressRequired;      /* 2: the interface must have an address */
    const char *name;             /* equal with case */
    const char *address;          /* equal without case */
    const char *macAddress;       /* equal without case */
    const char *netmask;          /* equal without case */
    int32_t noMediaType;          /* 2 = any */
    int32_t operationalStatus;    /* 3 = any */
    int32_t administrativeStatus; /* 3 = any */
    int32_t skipLoopback;         /* 1: drop the interface with address 127.0.0.1 */
    const char *role;             /* equal without case */
    uint8_t needsISCSI;
    uint8_t needsCIFS;
    uint8_t needsFCP;
    uint8_t needsNFS;
} IPInfoFilter;

/* One FC target port; texts owned. */
typedef struct FCTPInfo {
    char *interfaceName;
    char *nodeName;
    int32_t portAddress;
    int32_t portId;
    int64_t packetSize;
    int64_t dataLinkRate;
    char *portName;          /* WWN form */
    char *state;             /* 7-Mode only */
    char *encodedSystemName; /* "ULDAR:" + the system identifier */
} FCTPInfo;

/* One iSCSI portal; texts and list owned. */
typedef struct ISCSIProtEndPt {
    char *interfaceName;
    int32_t portalGroupTag;
    char *ipAddress;
    int32_t ipPort;
    char *nodeName;          /* the system's iSCSI target node name */
    uint16_t reserved;
    int32_t snmpPortalIndex; /* 7-Mode: row of the SNMP portal table, else 0 */
    WSIList *interfaceNames; /* of char *: one copy of interfaceName */
} ISCSIProtEndPt;

/* Endpoint filter: six texts, NULL matches anything. Used: the portal group
 * tag (decimal), the interface name, the IP address and the port (the decimal
 * number after any leading non-digits, so "10.0.0.1:3260" matches port 3260). */
typedef struct ISCSIEndpointFilter {
    const char *portalGroupTag;
    const char *interfaceName;
    const char *unused1;
    const char *ipAddress;
    const char *unused2;
    const char *port;
} ISCSIEndpointFilter;

/* The text up to its end or first line feed without ':' and ' ', lower-case
 * letters made upper case: "00:a0:98:1b:2c:3d" gives "00A0981B2C3D". A new
 * text (wsifree), or NULL for a NULL text or when memory runs out. */
WBEMULDARI_API char *getWWNfromMACAddress(const char *text);

/* The system's interfaces (either family, chosen by filer->filerType): a new
 * list of IPInfo (free the records with freeIPInfo), or NULL. */
WBEMULDARI_API WSIList *getIPInfoVREX(ULDARStatus *status, Filer *filer);
/* Copies of the cached interfaces passing filter (NULL: all), or NULL on failure. */
WBEMULDARI_API WSIList *getIPInfo(Filer *filer, const IPInfoFilter *filter, ULDARStatus *status);
/* A copy of the first cached interface passing filter (freeIPInfo), or NULL. */
WBEMULDARI_API IPInfo *findIPInfo(Filer *filer, const IPInfoFilter *filter, ULDARStatus *status);
WBEMULDARI_API void freeIPInfo(IPInfo *info);

/* The system's FC node name in WWN form (wsifree), or NULL with the status set. */
WBEMULDARI_API char *getFCPNodeNameVREX(ServerInfo *server, ULDARStatus *status);
/* The FC target ports of a 7-Mode / cluster-mode system: a new list of
 * FCTPInfo (freeFCTPInfo each), or NULL with the status set. */
WBEMULDARI_API WSIList *getFCPInterfaceInfoVREX(Filer *filer, ULDARStatus *status);
WBEMULDARI_API WSIList *getFCPInterfaceInfoVREXCMode(Filer *filer, ULDARStatus *status);
WBEMULDARI_API void freeFCTPInfo(FCTPInfo *info);
/* Copies of the cached FC target ports whose port name and adapter name pass
 * the filters (NULL: any; compared without case), or NULL on failure. */
WBEMULDARI_API WSIList *getFCTPList(Filer *filer, const char *portNameFilter,
                                    const char *adapterFilter, ULDARStatus *status);

/* The iSCSI endpoints of a 7-Mode / cluster-mode system: a new list of
 * ISCSIProtEndPt (freeISCSIProtEndPt each), or NULL (also when the system has
 * no iSCSI node name). */
WBEMULDARI_API WSIList *getISCSIInterfaceInfoVREX(Filer *filer, ULDARStatus *status);
WBEMULDARI_API WSIList *getISCSIInterfaceInfoVREXCMode(Filer *filer, ULDARStatus *status);
WBEMULDARI_API void freeISCSIProtEndPt(ISCSIProtEndPt *endpoint);
/* The first endpoint of list whose portal group tag equals tag (borrowed), or NULL. */
WBEMULDARI_API ISCSIProtEndPt *findPortalInList(WSIList *list, int32_t tag);
/* Copies of the cached endpoints passing filter (NULL: all), or NULL on
 * failure. unused is not read. */
WBEMULDARI_API WSIList *getISCSIList(Filer *filer, const ISCSIEndpointFilter *filter, void *unused,
                                     ULDARStatus *status);

WBEMULDARI_END_DECLS

#endif
