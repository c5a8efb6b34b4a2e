/* Export marking and C linkage for the public headers of libwbemuldari.
 *
 * How a header documents an export: the comment right above each declaration
 * says, in a line or two, as a C programmer needs it
 *   - what it returns, and which value means failure (checkStatus returns 1
 *     on failure; a NULL result, 0 or a failed "results" element are others);
 *   - who frees what it hands out, and with which function (wsifree,
 *     freeMemory, freeElement, or the free operation of a record type);
 *   - which pointer arguments may be NULL;
 *   - whether it may block and for how long (a network call: the time-out of
 *     each connect, read and write, ULDARI_TIMEOUT_SEC, 120 s by default);
 *   - whether it may be called from several threads at once.
 * A comment above a group of declarations holds for each of them. What holds
 * for a whole header (every text the tree hands out is borrowed, ...) stands
 * at its top. WSIList_append in list.h and parseURI in objpath.h show the
 * form.
 *
 * Threads: install the message sinks (setMessageFuncs) and call startULDARI
 * before anything else; after that, what a declaration does not restrict may
 * run on several threads at once as long as they work on different objects. */
#ifndef WBEMULDARI_EXPORT_H
#define WBEMULDARI_EXPORT_H

#if defined(__GNUC__) || defined(__clang__)
#define WBEMULDARI_API __attribute__((visibility("default")))
#else
#define WBEMULDARI_API
#endif

#ifdef __cplusplus
#define WBEMULDARI_BEGIN_DECLS extern "C" {
#define WBEMULDARI_END_DECLS }
#else
#define WBEMULDARI_BEGIN_DECLS
#define WBEMULDARI_END_DECLS
#endif

#endif
