/* The connection handle for one storage system, the numbers that choose how
 * it talks, and the "results" elements that every API call returns. The
 * handle is opened and used through the invocation exports (invoke.h); here
 * the host meets its name and the two builders of results elements. */
#ifndef WBEMULDARI_SERVER_H
#define WBEMULDARI_SERVER_H

#include <wbemuldari/element.h>
#include <wbemuldari/export.h>

WBEMULDARI_BEGIN_DECLS

/* Opaque to the host: made by createServerInfo, freed by destroyServerInfo
 * (or by freeFiler for the handle a Filer owns). */
typedef struct ServerInfo ServerInfo;

/* Transport types, the transportType of createServerInfo and the comType of a
 * Filer. HTTPS always verifies the storage system's certificate against
 * WBEMULDARI_CA_FILE / WBEMULDARI_CA_DIR (else the system's store) and its
 * host name or address. The daemon socket ("ULDARI-D/1.0") has no default
 * port: give one. Failure texts name HTTP and HTTPS "HTTP POST" and the
 * daemon socket "VSM". */
enum {
    KESTRO_TRANSPORT_HTTP = 0,
    KESTRO_TRANSPORT_HTTPS = 1,
    KESTRO_TRANSPORT_DAEMON = 2,
    KESTRO_TRANSPORT_DAEMON_ALT = 3 /* the daemon socket too, handled exactly as 2 */
};

/* Server types, the serverType of createServerInfo and the deviceType of a
 * Filer: each chooses the request path and the document type named in the
 * envelope. Storage systems are asked as KESTRO_SERVER_FILER (7-Mode) or
 * KESTRO_SERVER_CLUSTER (cluster mode); other values are refused, and the
 * handle then stays KESTRO_SERVER_FILER. */
enum {
    KESTRO_SERVER_FILER = 0,   /* /servlets/kestro.servlets.admin.XMLrequest_filer */
    KESTRO_SERVER_GENERIC = 1, /* /servlets/kestro.servlets.admin.XMLrequest */
    KESTRO_SERVER_AGENT = 2,   /* /apis/XMLrequest */
    KESTRO_SERVER_OMX = 3,     /* /apis/XMLrequest */
    KESTRO_SERVER_CLUSTER = 4  /* /servlets/kestro.servlets.admin.XMLrequest_filer */
};

/* A new "results" element: "status" = status, "reason" = reason entity-encoded
 * (none when reason is NULL), "errno" = errnum in decimal when errnum >= 0.
 * NULL for a NULL status or when memory runs out. The caller frees it with
 * freeElement. Safe from several threads. */
WBEMULDARI_API Element *_createResults(const char *status, const char *reason, int errnum,
                                       const char *file, unsigned int line);
#define createResults(status, reason, errnum) \
    _createResults((status), (reason), (errnum), __FILE__, __LINE__)

/* Turns a results element into a failure: frees its children, sets "status"
 * to "failed", "errno" to errnum and, when reason is not NULL, "reason" to the
 * encoded reason. A NULL element is ignored. The element must not be read by
 * another thread meanwhile. */
WBEMULDARI_API void setResultsFailed(Element *results, int errnum, const char *reason);

WBEMULDARI_END_DECLS

#endif
