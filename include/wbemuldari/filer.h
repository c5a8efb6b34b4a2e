/* Storage-system records and the registry file that lists them. Nothing here
 * is locked: a record and a registry file are used by one thread at a time,
 * and a thread that needs its own connection takes a copyFiler. No call here
 * talks to a storage system. */
#ifndef WBEMULDARI_FILER_H
#define WBEMULDARI_FILER_H

#include <stdint.h>
#include <stdio.h>

#include <wbemuldari/export.h>
#include <wbemuldari/list.h>
#include <wbemuldari/status.h>

WBEMULDARI_BEGIN_DECLS

/* The API client's connection handle; defined by the client. */
typedef struct ServerInfo ServerInfo;

/* One managed storage system. Hosts read these fields: keep their order. */
typedef struct Filer {
    char *systemId;         /* owned; compared without regard to case */
    char *hostName;         /* owned; host name, IPv4 or IPv6 address */
    char *userName;         /* owned */
    char *password;         /* owned */
    int32_t comType;        /* KESTRO_TRANSPORT_HTTPS (1) or _HTTP (0) */
    int32_t port;           /* 0 or less: the handle's default port */
    int32_t deviceType;     /* the handle's server type, a KESTRO_SERVER_* */
    int32_t filerType;      /* 1 = cluster mode, 0 = 7-Mode */
    ServerInfo *serverInfo; /* owned; opened when the record is made */
} Filer;

/* Longest scrambled record text the registry file may hold. */
#define FILER_RECORD_MAX 1023
/* Size of the zero-filled buffer handed to readFilerFromDisk. */
#define FILER_RECORD_BUFFER 1024

/* A new, independent record with its own handle, freed with freeFiler; NULL
 * for NULL or when memory runs out. */
WBEMULDARI_API Filer *copyFiler(const Filer *filer);
/* 1 when the system identifiers are equal regardless of case, else 0. */
WBEMULDARI_API int areFilersSame(const Filer *a, const Filer *b);
WBEMULDARI_API int representsSameFiler(const Filer *filer, const char *systemId);
/* Frees the record, its texts and its handle; NULL is
 * ignored. freeFilers frees a list of records and the list. */
WBEMULDARI_API void freeFiler(Filer *filer);
WBEMULDARI_API void freeFilers(WSIList *filers);

/* Chains copies under one flag: while *success is 1, *out = a copy of source
 * (freed with wsifree; a NULL source leaves *out alone) and *success tells
 * whether it was made; returns *success. Does nothing and returns 0 once
 * *success is 0 or success is NULL. */
WBEMULDARI_API int copyStringEx(char **out, const char *source, int *success);

/* The registry file's record scrambling, in place on a NUL-terminated text.
 * It hides the text from a casual look only; the file's owner-only mode is
 * what protects it. */
WBEMULDARI_API void basicEncode(char *text);
WBEMULDARI_API void basicDecode(char *text);

/* One record: 4-byte little-endian length, then the scrambled text (at most
 * FILER_RECORD_MAX bytes, else status fails and nothing is written). A NULL
 * text writes nothing. Write failures go to status. */
WBEMULDARI_API void writeFilerToDisk(ULDARStatus *status, FILE *file, const char *text);
/* Reads one record into buffer (FILER_RECORD_BUFFER bytes, zero-filled by the
 * caller). At a clean end of file the buffer stays empty and status is untouched. */
WBEMULDARI_API void readFilerFromDisk(ULDARStatus *status, FILE *file, char *buffer);

/* The registry directory (PEGASUS_HOME, else two levels above the
 * executable) and the four files in it: new texts freed with wsifree, or NULL
 * with status failed. */
WBEMULDARI_API char *buildDatFilePath(ULDARStatus *status);
WBEMULDARI_API char *buildFilerDatPath(ULDARStatus *status);
WBEMULDARI_API char *buildFilerBackPath(ULDARStatus *status);
WBEMULDARI_API char *buildFilerTmpPath(ULDARStatus *status);
WBEMULDARI_API char *buildFilerErrPath(ULDARStatus *status);

/* Appends one new Filer per record of the registry file to filers (free them
 * with freeFilers), repairing a damaged file from its backup. A missing file
 * adds nothing and is no failure. Files it creates are owner-only (0600). */
WBEMULDARI_API void getFilersFromDiskFile(ULDARStatus *status, WSIList *filers);
/* Closes damaged (an open registry file), sets it aside as errPath and
 * restores backPath as datPath; failures go to status. */
WBEMULDARI_API void prepareBackupRestore(ULDARStatus *status, FILE *damaged, const char *datPath,
                                         const char *backPath, const char *errPath);
/* Copies the records of one file into a new (owner-only) file, still scrambled. */
WBEMULDARI_API void copyFilerDat(ULDARStatus *status, const char *sourcePath,
                                 const char *targetPath);

WBEMULDARI_END_DECLS

#endif
