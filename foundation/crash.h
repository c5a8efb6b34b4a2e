// Crash reporting: when the host process faults, one ELF core dump of the
// whole process per faulting code address in the "logs" directory beside the
// registry file, reported through the warning sink; and the listing of files
// by wildcard pattern that the reporting and its callers use.
#pragma once

#include <signal.h>

#include "wbemuldari/list.h"

namespace wsi {

// Prepares everything the fault handler needs (the dump directory from the
// registry's location, the process's name, its auxiliary vector, buffers) and
// installs the handler for SIGSEGV, SIGBUS, SIGILL and SIGFPE. It handles one
// fault and then removes itself. Call it once, from the library's load step;
// a second call only refreshes the prepared state. False when the handler
// could not be installed.
bool installCrashHandler();
// Restores the actions that were in force before installCrashHandler (the
// library's unload step: a handler must not outlive the code it points into).
void removeCrashHandler();

}  // namespace wsi

extern "C" {

// The fault filter itself, called by the handler on the faulting thread with
// the signal's information and context: 1 when a dump was written (the
// process then ends without any further dump), 0 otherwise (the default
// action of the signal follows). Uses only async-signal-safe calls.
int createMiniDump(int signo, siginfo_t *info, void *context);

// The names of the files matching pattern, "directory/wildcards" (no "/":
// the current directory), in the order the directory lists them, "." and ".."
// left out: a new list of texts freed with WSIList_free(list, wsifree). The
// directory part is taken literally; only the last component is a pattern
// (fnmatch). A directory that cannot be read gives an empty list. NULL for a
// NULL or empty pattern or when memory runs out.
WSIList *getMatchingFiles(const char *pattern);
// getMatchingFiles of directory/pattern (NULL pattern: every file). NULL for a
// NULL or empty directory, a pattern holding "/", or a path of 512 bytes or more.
WSIList *findFilesInDirectory(const char *directory, const char *pattern);

}
