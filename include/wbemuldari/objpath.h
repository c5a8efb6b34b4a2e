/* CIM object paths and the library's instance identifiers. Nothing here
 * keeps state: safe from several threads on different records. */
#ifndef WBEMULDARI_OBJPATH_H
#define WBEMULDARI_OBJPATH_H

#include <stddef.h>
#include <stdint.h>

#include <wbemuldari/export.h>
#include <wbemuldari/filer.h>
#include <wbemuldari/list.h>
#include <wbemuldari/status.h>

WBEMULDARI_BEGIN_DECLS

/* One key property of an object path. */
typedef struct URIKeyValue {
    char *key;   /* owned */
    char *value; /* owned; one enclosing pair of double quotes removed */
} URIKeyValue;

/* An object path in parts:
 *   [protocol ":"] "//" host [":" port] ["/" namespace [":" class ["." key "=" value {"," ...}]]]
 * or, without "//", "/namespace[:class...]" or "[:]class[.keys]". */
typedef struct ParsedURI {
    char *protocol;      /* owned, or NULL */
    char *host;          /* owned, or NULL; without the port */
    uint32_t port;       /* 0 when none was given */
    char *namespaceName; /* owned, or NULL */
    char *className;     /* owned, or NULL */
    WSIList *keys;       /* of URIKeyValue, in the order written; never NULL */
} ParsedURI;

/* 1 and the record in *uri, or 0 and the reason in message (cut to size). */
WBEMULDARI_API int parseURI(const char *text, ParsedURI **uri, char *message, size_t size);
/* Frees the record with all its texts and keys; NULL is ignored. */
WBEMULDARI_API void freeURI(ParsedURI *uri);

/* Fields borrowed from the record; NULL for a NULL record or a missing part. */
WBEMULDARI_API const char *getURIProtocol(const ParsedURI *uri);
WBEMULDARI_API const char *getURIHost(const ParsedURI *uri);
WBEMULDARI_API const char *getURINamespace(const ParsedURI *uri);
WBEMULDARI_API const char *getURIClass(const ParsedURI *uri);
/* The value of the first key equal to name without regard to case, or NULL. */
WBEMULDARI_API const char *getURIKeyValue(const ParsedURI *uri, const char *name);

/* "ULDAR:<systemId>:<name>", a new text freed with wsifree; NULL when an
 * argument is missing or memory runs out. */
WBEMULDARI_API char *encodeInstanceID(const Filer *filer, const char *name);
/* Splits an instance identifier in place; *systemId and *name point into it
 * (either pointer may be NULL when not wanted). On success status is set to
 * {1, NULL}; a missing part fails it ("Failed to identify filer ID from key",
 * ...). A NULL id does nothing. */
WBEMULDARI_API void decodeInstanceID(ULDARStatus *status, char *id, char **systemId, char **name);

WBEMULDARI_END_DECLS

#endif
