// Socket error numbers, deadlines and waits of the client's connection layer.
#include "apiclient/sockerr.h"

#include <errno.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <string.h>
#include <time.h>

#include <climits>

#include "foundation/platform.h"

namespace {

// Turns errno values into socket error numbers kept per thread, and bounds waits by a deadline. A
// caller makes one deadline per operation and hands it to each wait, so that repeated waits share
// one limit. A failed wait leaves its reason in the thread's error number; success does not clear
// an earlier one. Separately, a scope guard holds SIGPIPE back around writes.
thread_local int tSocketError = 0;

struct ErrnoName {
    int sys;
    int sock;
};

// The socket error numbers that callers know, by errno value.
constexpr ErrnoName kErrnoTable[] = {
    {EINTR, 10004},        {EBADF, 10009},         {EACCES, 10013},       {EFAULT, 10014},
    {EINVAL, 10022},       {EMFILE, 10024},        {EWOULDBLOCK, 10035},  {EINPROGRESS, 10036},
    {EALREADY, 10037},     {ENOTSOCK, 10038},      {EDESTADDRREQ, 10039}, {EMSGSIZE, 10040},
    {EPROTOTYPE, 10041},   {ENOPROTOOPT, 10042},   {EPROTONOSUPPORT, 10043},
    {EOPNOTSUPP, 10045},   {EAFNOSUPPORT, 10047},  {EADDRINUSE, 10048},   {EADDRNOTAVAIL, 10049},
    {ENETDOWN, 10050},     {ENETUNREACH, 10051},   {ENETRESET, 10052},    {ECONNABORTED, 10053},
    {ECONNRESET, 10054},   {EPIPE, 10054},         {ENOBUFS, 10055},      {EISCONN, 10056},
    {ENOTCONN, 10057},     {ESHUTDOWN, 10058},     {ETIMEDOUT, 10060},    {ECONNREFUSED, 10061},
    {EHOSTDOWN, 10064},    {EHOSTUNREACH, 10065},
};

}  // namespace

extern "C" int shttpc_translate_errno(int err) {
    // EPIPE and ECONNRESET both give 10054, so the translation cannot be reversed.
    for (const auto &e : kErrnoTable)
        if (e.sys == err) return e.sock;
    return err;
}

extern "C" int shttpc_get_error(void) { return tSocketError; }

extern "C" void shttpc_set_error(int err) { tSocketError = err; }

extern "C" int shttpc_set_error_from_errno(void) {
    tSocketError = shttpc_translate_errno(errno);
    return tSocketError;
}

extern "C" shttpc_deadline shttpc_deadline_after(int timeout_ms) {
    shttpc_deadline d{};
    // A negative time-out is also unlimited, not already expired.
    if (timeout_ms <= 0) return d;
    d.limited = 1;
    d.at_ms = wsi::clock().monotonicMs() + timeout_ms;
    return d;
}

extern "C" int shttpc_deadline_remaining(const shttpc_deadline *deadline) {
    if (!deadline || !deadline->limited) return INT32_MAX;
    int64_t ms = deadline->at_ms - wsi::clock().monotonicMs();
    if (ms < 0) return -1;
    // The cap keeps INT32_MAX free to mean unlimited.
    return ms > INT32_MAX - 1 ? INT32_MAX - 1 : (int)ms;
}

extern "C" int shttpc_wait(int fd, int what, const shttpc_deadline *deadline) {
    for (;;) {
        // Worked out anew each round, so a signal does not restart the time-out: 1000 ms
        // interrupted after 400 leaves 600.
        int left = shttpc_deadline_remaining(deadline);
        if (left < 0) {
            shttpc_set_error(SHTTPC_ETIMEDOUT);
            return 0;
        }
        struct pollfd p {};
        p.fd = fd;
        p.events = (short)(((what & SHTTPC_WAIT_READ) ? POLLIN : 0) | ((what & SHTTPC_WAIT_WRITE) ? POLLOUT : 0));
        // At exactly the deadline left is 0, and poll still checks once without blocking.
        int rc = poll(&p, 1, (deadline && deadline->limited) ? left : -1);
        if (rc > 0) return 1;
        if (rc == 0) {
            shttpc_set_error(SHTTPC_ETIMEDOUT);
            return 0;
        }
        if (errno == EINTR || errno == EAGAIN) continue;
        shttpc_set_error_from_errno();
        return -1;
    }
}

namespace shttpc {

namespace {
bool sigpipePending() {
    sigset_t pending;
    sigemptyset(&pending);
    return sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE) == 1;
}
}  // namespace

// The pending state is read before blocking, so the destructor can tell an earlier SIGPIPE from
// one raised in the scope.
SigpipeGuard::SigpipeGuard() : wasPending_(sigpipePending()), blocked_(false) {
    sigset_t block;
    sigemptyset(&block);
    sigaddset(&block, SIGPIPE);
    blocked_ = pthread_sigmask(SIG_BLOCK, &block, &oldMask_) == 0;
}

SigpipeGuard::~SigpipeGuard() {
    if (!blocked_) return;
    // Take away a SIGPIPE raised inside the scope, never one that was there before.
    if (!wasPending_ && sigpipePending()) {
        sigset_t only;
        sigemptyset(&only);
        sigaddset(&only, SIGPIPE);
        struct timespec zero {};
        // shttpc_connect_ssl reads errno after the guard's scope ends, so sigtimedwait must not
        // change it.
        int saved = errno;
        while (sigtimedwait(&only, nullptr, &zero) == -1 && errno == EINTR) {
        }
        errno = saved;
    }
    // Must come after the consuming step: unblocking with SIGPIPE still pending would deliver it,
    // which by default ends the process.
    pthread_sigmask(SIG_SETMASK, &oldMask_, nullptr);
}

}  // namespace shttpc
