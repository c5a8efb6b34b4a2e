// Socket error numbers, deadlines and waits of the client's connection layer.
// Callers see the same error numbers on every platform: errno is translated
// here, at the one place the layer reads it, into a per-thread error number.
#pragma once

#include <signal.h>
#include <stdint.h>

#include <wbemuldari/status.h>

#ifdef __cplusplus
extern "C" {
#endif

enum {
    SHTTPC_EINTR = 10004,
    SHTTPC_EWOULDBLOCK = 10035,
    SHTTPC_EINPROGRESS = 10036,
    SHTTPC_ECONNRESET = 10054,
    SHTTPC_ETIMEDOUT = 10060,
    SHTTPC_ECONNREFUSED = 10061,
};

// The socket error number for an errno value (unknown values pass through).
int shttpc_translate_errno(int err);
// The calling thread's socket error number.
int shttpc_get_error(void);
void shttpc_set_error(int err);
// Sets the thread's socket error from errno and returns it.
int shttpc_set_error_from_errno(void);

// The end of one connect, read or write: now plus the time-out, on the
// monotonic clock of the platform layer, so that a step of the wall clock
// neither cuts a wait short nor stretches it. A time-out of 0 means no limit.
typedef struct shttpc_deadline {
    int limited;
    int64_t at_ms;
} shttpc_deadline;

shttpc_deadline shttpc_deadline_after(int timeout_ms);
// Milliseconds left, or -1 when the deadline has passed. INT32_MAX when unlimited.
int shttpc_deadline_remaining(const shttpc_deadline *deadline);

enum { SHTTPC_WAIT_READ = 1, SHTTPC_WAIT_WRITE = 2 };

// Waits until fd is readable or writable (or shows an error) or the deadline
// passes. 1 when ready; 0 on time-out (error 10060); -1 when the wait itself
// failed (error set).
int shttpc_wait(int fd, int what, const shttpc_deadline *deadline);

#ifdef __cplusplus
}

namespace shttpc {

// Keeps SIGPIPE from the calling thread while a write may hit a closed peer
// (the TLS library writes with plain write()); a pending SIGPIPE raised in the
// scope is consumed. The host's signal dispositions stay untouched.
class SigpipeGuard {
public:
    SigpipeGuard();
    ~SigpipeGuard();
    SigpipeGuard(const SigpipeGuard &) = delete;
    SigpipeGuard &operator=(const SigpipeGuard &) = delete;

private:
    bool wasPending_;
    bool blocked_;
    sigset_t oldMask_;
};

}  // namespace shttpc
#endif
