// Writing an ELF core file of the calling process, for the fault handler.
#pragma once

#include <signal.h>
#include <stddef.h>
#include <sys/types.h>

namespace wsi::crash {

// What the core file's notes say about the process, prepared before any
// fault (none of it can be read safely inside the handler).
struct ProcessFacts {
    char fname[16];     // the executable's base name, cut to 15 characters
    char psargs[80];    // the command line, arguments joined by blanks
    unsigned char auxv[4096];
    size_t auxvSize;
};

// The faulting thread as the handler saw it.
struct FaultState {
    int signo;
    siginfo_t info;
    const void *context;  // the ucontext_t of the signal
    pid_t tid;            // the faulting thread
    unsigned long fsBase, gsBase;
};

// Writes the core of the calling process into fd: every readable mapping
// (except those marked not to be dumped and the kernel's own pages) and the
// faulting thread's registers. Meant for a forked child of the faulting
// process, which holds an exact copy of its memory. Only system calls: safe
// inside a signal handler. 0, or the errno of the failure.
int writeCore(int fd, const ProcessFacts &facts, const FaultState &fault);

}  // namespace wsi::crash
