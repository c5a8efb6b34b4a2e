/* Storage-system records and the registry file that lists them. */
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
    int32_t comType;        /* 1 = HTTPS, 0 = HTTP */
    int32_t port;           /* 0 or less: the handle's default port */
    int32_t deviceType;     /* the API server type of the handle */
    int32_t filerType;      /* 1 = cluster mode, 0 = 7-Mode */
    ServerInfo *serverInfo; /* owned; opened when the record is made */
} Filer;

/* Longest scrambled record text the registry file may hold. */
#define FILER_RECORD_MAX 1023
/* Size of the zero-filled buffer handed to readFilerFromDisk. */
#define FILER_RECORD_BUFFER 1024

WBEMULDARI_API Filer *copyFiler(const Filer *filer);
WBEMULDARI_API int areFilersSame(const Filer *a, const Filer *b);
WBEMULDARI_API int representsSameFiler(const Filer *filer, const char *systemId);
WBEMULDARI_API void freeFiler(Filer *filer);
WBEMULDARI_API void freeFilers(WSIList *filers);

/* Copies source into *out while *success holds 1; see the registry notes. */
WBEMULDARI_API int copyStringEx(char **out, const char *source, int *success);

/* The registry file's record scrambling, in place on a NUL-terminated text.
 * It hides the text from a casual look only; the file's owner-only mode is
 * what protects it. */
WBEMULDARI_API void basicEncode(char *text);
WBEMULDARI_API void basicDecode(char *text);

/* One record: 4-byte little-endian length, then the scrambled text. */
WBEMULDARI_API void writeFilerToDisk(ULDARStatus *status, FILE *file, const char *text);
/* Reads one record into buffer (FILER_RECORD_BUFFER bytes, zero-filled by the
 * caller). At a clean end of file the buffer stays empty and status is untouched. */
WBEMULDARI_API void readFilerFromDisk(ULDARStatus *status, FILE *file, char *buffer);

/* The registry directory and the four files in it; new texts, freed with wsifree. */
WBEMULDARI_API char *buildDatFilePath(ULDARStatus *status);
WBEMULDARI_API char *buildFilerDatPath(ULDARStatus *status);
WBEMULDARI_API char *buildFilerBackPath(ULDARStatus *status);
WBEMULDARI_API char *buildFilerTmpPath(ULDARStatus *status);
WBEMULDARI_API char *buildFilerErrPath(ULDARStatus *status);

/* Appends one new Filer per record of the registry file, repairing a damaged
 * file from its backup. */
WBEMULDARI_API void getFilersFromDiskFile(ULDARStatus *status, WSIList *filers);
/* Closes the damaged, open registry file, sets it aside and restores the backup. */
WBEMULDARI_API void prepareBackupRestore(ULDARStatus *status, FILE *damaged, const char *datPath,
                                         const char *backPath, const char *errPath);
/* Copies the records of one file into a new (owner-only) file, still scrambled. */
WBEMULDARI_API void copyFilerDat(ULDARStatus *status, const char *sourcePath,
                                 const char *targetPath);

WBEMULDARI_END_DECLS

#endif
