/* The connection handle for one storage system and the "results" elements that
 * every API call returns. The handle is opened and used through the
 * invocation exports; here the host meets its name and the two builders of
 * results elements. */
#ifndef WBEMULDARI_SERVER_H
#define WBEMULDARI_SERVER_H

#include <wbemuldari/element.h>
#include <wbemuldari/export.h>

WBEMULDARI_BEGIN_DECLS

/* Opaque to the host. */
typedef struct ServerInfo ServerInfo;

/* A new "results" element: "status" = status, "reason" = reason entity-encoded
 * (none when reason is NULL), "errno" = errnum in decimal when errnum >= 0.
 * NULL for a NULL status or when memory runs out. Free it with freeElement. */
WBEMULDARI_API Element *_createResults(const char *status, const char *reason, int errnum,
                                       const char *file, unsigned int line);
#define createResults(status, reason, errnum) \
    _createResults((status), (reason), (errnum), __FILE__, __LINE__)

/* Turns a results element into a failure: frees its children, sets "status"
 * to "failed", "errno" to errnum and, when given, "reason" to the encoded
 * reason. A NULL element is ignored. */
WBEMULDARI_API void setResultsFailed(Element *results, int errnum, const char *reason);

WBEMULDARI_END_DECLS

#endif
