// The ELF core file of a faulted process: a note segment with the faulting
// thread's status, registers, signal and auxiliary vector, then one load
// segment per readable mapping, so that a debugger opens it with the
// executable and shows the faulting frame. Everything here runs in a child
// forked inside the signal handler: raw system calls only, no allocation
// through the C library, no locks.
#include "foundation/crash_core.h"

#include <elf.h>
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/procfs.h>
#include <sys/syscall.h>
#include <sys/user.h>
#include <ucontext.h>
#include <unistd.h>

#if !defined(__x86_64__)
#error "the core writer knows the register layout of x86-64 only"
#endif

namespace wsi::crash {

namespace {

constexpr size_t kPage = 4096;
constexpr size_t kMaxMappings = 65000;  // below PN_XNUM with the note header
constexpr size_t kLineMax = 8192;

long sys(long n, long a = 0, long b = 0, long c = 0, long d = 0, long e = 0, long f = 0) {
    return syscall(n, a, b, c, d, e, f);
}

void *mapScratch(size_t size) {
    long p = sys(SYS_mmap, 0, long(size), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    return (p == -1) ? nullptr : reinterpret_cast<void *>(p);
}

// Writes all of [p, p+n) from this process's memory; pages the kernel cannot
// read are written as zeros. 0 or errno.
int writeAll(int fd, const char *p, size_t n, bool memory) {
    static const char zeros[kPage] = {};
    while (n > 0) {
        size_t chunk = n < (1u << 20) ? n : (1u << 20);
        long w = sys(SYS_write, fd, long(p), long(chunk));
        if (w > 0) {
            p += w;
            n -= size_t(w);
            continue;
        }
        if (w == -1 && errno == EINTR) continue;
        if (w == -1 && errno == EFAULT && memory) {
            // Somewhere in this chunk a page is unreadable: go page by page.
            size_t one = n < kPage ? n : kPage;
            long r = sys(SYS_write, fd, long(p), long(one));
            if (r == -1 && errno == EFAULT) r = sys(SYS_write, fd, long(zeros), long(one));
            if (r <= 0) return r == 0 ? EIO : errno;
            p += r;
            n -= size_t(r);
            continue;
        }
        return w == 0 ? EIO : errno;
    }
    return 0;
}

struct Mapping {
    unsigned long start, end;
    unsigned flags;  // PF_R, PF_W, PF_X
    bool skip;       // not to be dumped
};

// Reads /proc/self/smaps line by line into maps. Returns the count, or -1.
long readMappings(Mapping *maps, char *line) {
    int fd = int(sys(SYS_open, long("/proc/self/smaps"), O_RDONLY | O_CLOEXEC));
    if (fd < 0) return -1;
    static char buf[65536];
    long count = 0;
    size_t used = 0, len = 0, pos = 0;
    for (;;) {
        if (pos == len) {
            long r = sys(SYS_read, fd, long(buf), sizeof buf);
            if (r == -1 && errno == EINTR) continue;
            if (r <= 0) break;
            len = size_t(r);
            pos = 0;
        }
        char ch = buf[pos++];
        if (ch != '\n') {
            if (used < kLineMax - 1) line[used++] = ch;
            continue;
        }
        line[used] = '\0';
        used = 0;
        char first = line[0];
        bool header = (first >= '0' && first <= '9') || (first >= 'a' && first <= 'f');
        if (header) {
            if (size_t(count) >= kMaxMappings) continue;
            Mapping &m = maps[count++];
            m = Mapping{};
            char *s = line;
            auto hex = [&s]() {
                unsigned long v = 0;
                for (;; ++s) {
                    char c = *s;
                    if (c >= '0' && c <= '9') v = v * 16 + unsigned(c - '0');
                    else if (c >= 'a' && c <= 'f') v = v * 16 + unsigned(c - 'a' + 10);
                    else return v;
                }
            };
            m.start = hex();
            if (*s == '-') ++s;
            m.end = hex();
            if (*s == ' ') ++s;
            if (s[0] == 'r') m.flags |= PF_R;
            if (s[0] && s[1] == 'w') m.flags |= PF_W;
            if (s[0] && s[1] && s[2] == 'x') m.flags |= PF_X;
            // The kernel's own pages: reading some of them faults.
            m.skip = !(m.flags & PF_R) || strstr(line, "[vvar") || strstr(line, "[vsyscall]");
        } else if (count > 0 && strncmp(line, "VmFlags:", 8) == 0) {
            // "dd": marked not to be dumped (a sanitizer's shadow, for one);
            // "io": device memory, which reading may change.
            for (char *s = line + 8; *s; ++s)
                if (s[0] == ' ' && ((s[1] == 'd' && s[2] == 'd') || (s[1] == 'i' && s[2] == 'o')) &&
                    (s[3] == ' ' || s[3] == '\0'))
                    maps[count - 1].skip = true;
        }
    }
    sys(SYS_close, fd);
    return count;
}

size_t align4(size_t n) { return (n + 3) & ~size_t(3); }

// Appends one note with the name "CORE". Returns the new end, or 0 when the
// buffer is too small.
size_t addNote(char *notes, size_t at, size_t cap, unsigned type, const void *desc, size_t size) {
    static const char kName[] = "CORE";
    size_t need = sizeof(Elf64_Nhdr) + align4(sizeof kName) + align4(size);
    if (at + need > cap) return 0;
    Elf64_Nhdr h{};
    h.n_namesz = sizeof kName;
    h.n_descsz = Elf64_Word(size);
    h.n_type = type;
    memcpy(notes + at, &h, sizeof h);
    memcpy(notes + at + sizeof h, kName, sizeof kName);
    memcpy(notes + at + sizeof h + align4(sizeof kName), desc, size);
    return at + need;
}

void fillRegisters(const ucontext_t *uc, const FaultState &fault, user_regs_struct *r) {
    const greg_t *g = uc->uc_mcontext.gregs;
    r->r15 = g[REG_R15];
    r->r14 = g[REG_R14];
    r->r13 = g[REG_R13];
    r->r12 = g[REG_R12];
    r->rbp = g[REG_RBP];
    r->rbx = g[REG_RBX];
    r->r11 = g[REG_R11];
    r->r10 = g[REG_R10];
    r->r9 = g[REG_R9];
    r->r8 = g[REG_R8];
    r->rax = g[REG_RAX];
    r->rcx = g[REG_RCX];
    r->rdx = g[REG_RDX];
    r->rsi = g[REG_RSI];
    r->rdi = g[REG_RDI];
    r->orig_rax = ~0ull;  // not inside a system call
    r->rip = g[REG_RIP];
    r->eflags = g[REG_EFL];
    r->rsp = g[REG_RSP];
    unsigned long long segs = g[REG_CSGSFS];
    r->cs = segs & 0xffff;
    r->gs = (segs >> 16) & 0xffff;
    r->fs = (segs >> 32) & 0xffff;
    r->ss = (segs >> 48) & 0xffff;
    if (r->ss == 0) r->ss = 0x2b;  // the user data segment, for kernels that do not save it
    r->fs_base = fault.fsBase;
    r->gs_base = fault.gsBase;
}

}  // namespace

int writeCore(int fd, const ProcessFacts &facts, const FaultState &fault) {
    const auto *uc = static_cast<const ucontext_t *>(fault.context);
    size_t mapsBytes = kMaxMappings * sizeof(Mapping);
    size_t phdrBytes = (kMaxMappings + 1) * sizeof(Elf64_Phdr);
    constexpr size_t kNotesCap = 64 * 1024;
    char *scratch = static_cast<char *>(mapScratch(mapsBytes + phdrBytes + kNotesCap + kLineMax));
    if (!scratch) return ENOMEM;
    auto *maps = reinterpret_cast<Mapping *>(scratch);
    auto *phdrs = reinterpret_cast<Elf64_Phdr *>(scratch + mapsBytes);
    char *notes = scratch + mapsBytes + phdrBytes;
    char *line = notes + kNotesCap;
    unsigned long scratchStart = reinterpret_cast<unsigned long>(scratch);
    unsigned long scratchEnd = scratchStart + mapsBytes + phdrBytes + kNotesCap + kLineMax;

    long count = readMappings(maps, line);
    if (count < 0) return errno ? errno : EIO;

    // Notes: status with registers, process, signal, floating point, auxv.
    elf_prstatus status{};
    status.pr_info.si_signo = fault.signo;
    status.pr_info.si_code = fault.info.si_code;
    status.pr_cursig = short(fault.signo);
    status.pr_pid = fault.tid;
    status.pr_ppid = pid_t(sys(SYS_getppid));
    status.pr_pgrp = pid_t(sys(SYS_getpgid, 0));
    status.pr_sid = pid_t(sys(SYS_getsid, 0));
    fillRegisters(uc, fault, reinterpret_cast<user_regs_struct *>(&status.pr_reg));
    status.pr_fpvalid = uc->uc_mcontext.fpregs ? 1 : 0;

    elf_prpsinfo ps{};
    ps.pr_state = 0;
    ps.pr_sname = 'R';
    ps.pr_uid = unsigned(sys(SYS_getuid));
    ps.pr_gid = unsigned(sys(SYS_getgid));
    ps.pr_pid = fault.tid;
    ps.pr_ppid = status.pr_ppid;
    ps.pr_pgrp = status.pr_pgrp;
    ps.pr_sid = status.pr_sid;
    memcpy(ps.pr_fname, facts.fname, sizeof ps.pr_fname);
    memcpy(ps.pr_psargs, facts.psargs, sizeof ps.pr_psargs);

    size_t at = addNote(notes, 0, kNotesCap, NT_PRSTATUS, &status, sizeof status);
    if (at) at = addNote(notes, at, kNotesCap, NT_PRPSINFO, &ps, sizeof ps);
    if (at) at = addNote(notes, at, kNotesCap, NT_SIGINFO, &fault.info, sizeof fault.info);
    if (at && uc->uc_mcontext.fpregs)
        at = addNote(notes, at, kNotesCap, NT_FPREGSET, uc->uc_mcontext.fpregs, sizeof(user_fpregs_struct));
    if (at && facts.auxvSize) at = addNote(notes, at, kNotesCap, NT_AUXV, facts.auxv, facts.auxvSize);
    if (!at) return ENOBUFS;
    size_t notesSize = at;

    // Program headers: the notes, then each mapping to dump, laid out one
    // after another from the first page boundary after the headers.
    size_t loads = 0;
    for (long i = 0; i < count; ++i) {
        Mapping &m = maps[i];
        if (m.skip || m.end <= m.start) continue;
        if (m.start < scratchEnd && m.end > scratchStart) continue;  // this writer's own memory
        maps[loads++] = m;
    }
    size_t headers = sizeof(Elf64_Ehdr) + (loads + 1) * sizeof(Elf64_Phdr);
    size_t offset = (headers + notesSize + kPage - 1) & ~(kPage - 1);

    Elf64_Phdr &note = phdrs[0];
    note = Elf64_Phdr{};
    note.p_type = PT_NOTE;
    note.p_offset = headers;
    note.p_filesz = notesSize;
    note.p_align = 4;
    for (size_t i = 0; i < loads; ++i) {
        Elf64_Phdr &p = phdrs[i + 1];
        p = Elf64_Phdr{};
        p.p_type = PT_LOAD;
        p.p_flags = maps[i].flags;
        p.p_offset = offset;
        p.p_vaddr = maps[i].start;
        p.p_filesz = p.p_memsz = maps[i].end - maps[i].start;
        p.p_align = kPage;
        offset += p.p_filesz;
    }

    Elf64_Ehdr eh{};
    memcpy(eh.e_ident, ELFMAG, SELFMAG);
    eh.e_ident[EI_CLASS] = ELFCLASS64;
    eh.e_ident[EI_DATA] = ELFDATA2LSB;
    eh.e_ident[EI_VERSION] = EV_CURRENT;
    eh.e_ident[EI_OSABI] = ELFOSABI_NONE;
    eh.e_type = ET_CORE;
    eh.e_machine = EM_X86_64;
    eh.e_version = EV_CURRENT;
    eh.e_phoff = sizeof(Elf64_Ehdr);
    eh.e_ehsize = sizeof(Elf64_Ehdr);
    eh.e_phentsize = sizeof(Elf64_Phdr);
    eh.e_phnum = Elf64_Half(loads + 1);

    int rc = writeAll(fd, reinterpret_cast<const char *>(&eh), sizeof eh, false);
    if (!rc) rc = writeAll(fd, reinterpret_cast<const char *>(phdrs), (loads + 1) * sizeof(Elf64_Phdr), false);
    if (!rc) rc = writeAll(fd, notes, notesSize, false);
    size_t pad = ((headers + notesSize + kPage - 1) & ~(kPage - 1)) - headers - notesSize;
    static const char zeros[kPage] = {};
    if (!rc && pad) rc = writeAll(fd, zeros, pad, false);
    for (size_t i = 0; !rc && i < loads; ++i)
        rc = writeAll(fd, reinterpret_cast<const char *>(maps[i].start), maps[i].end - maps[i].start, true);
    if (!rc && sys(SYS_fsync, fd) == -1 && errno != EINVAL) rc = errno;
    return rc;
}

}  // namespace wsi::crash
