/* Text comparison with the library's null rules, list filters, bounded copying,
 * new texts built from others, search and replace, trimming, volume paths and a
 * checked decimal conversion. New texts are freed by the caller with wsifree.
 * None keeps state: all are safe from several threads on different texts. */
#ifndef WBEMULDARI_STRUTIL_H
#define WBEMULDARI_STRUTIL_H

#include <stddef.h>
#include <stdint.h>

#include <wbemuldari/export.h>
#include <wbemuldari/status.h>

WBEMULDARI_BEGIN_DECLS

/* 0 when equal regardless of letter case, else -1 or 1. Two NULLs are equal;
 * NULL against a text gives 1. */
WBEMULDARI_API int strCompare(const char *a, const char *b);

/* 1 when the filter is NULL or the value matches it (without / with case). */
WBEMULDARI_API int passesStringFilter(const char *filter, const char *value);
WBEMULDARI_API int passesStringFilterWithCase(const char *filter, const char *value);

/* 1 when names is NULL (no property list: everything is wanted) or one of the
 * NULL-terminated names matches name regardless of case. */
WBEMULDARI_API int isPropertyPresent(const char *name, const char **names);

/* Bounded copy / append that always terminate; both return the length the
 * whole text would have had, so a result >= size means it was cut. A size
 * below 1 copies nothing and gives 0. */
WBEMULDARI_API size_t strlcpy_safe(char *dst, const char *src, int size);
WBEMULDARI_API size_t strlcat_safe(char *dst, const char *src, int size);

/* New texts; a NULL part counts as empty. NULL when memory runs out. */
WBEMULDARI_API char *newDelimitedStringCat(const char *a, const char *b, const char *c);
WBEMULDARI_API char *prependText(const char *a, const char *b); /* a + b */

/* A new text with every occurrence of pattern (case-sensitive, left to right)
 * replaced; inserted text is not searched again. NULL replacement = empty. */
WBEMULDARI_API char *searchAndReplace(const char *text, const char *pattern,
                                      const char *replacement);

/* Cuts trailing white space in place and returns a pointer past the leading
 * white space, inside the same block: free the original pointer. */
WBEMULDARI_API char *trimWhitespace(char *text);

/* "/vol/<volume>" or "/vol/<volume>/<path>" (one leading '/' of path dropped). */
WBEMULDARI_API char *makeAbsolutePath(const char *volume, const char *path);

/* The decimal value of text times multiplier (modulo 2^64). A negative text
 * gives 0 without failure; a missing or unreadable number fails. */
WBEMULDARI_API uint64_t strToUINT64Safe(const char *text, uint64_t multiplier,
                                        ULDARStatus *status);

WBEMULDARI_END_DECLS

#endif
