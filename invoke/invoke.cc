// The library lock and API client start, connection handles, invoking an API
// with its debug messages and retries, and turning failed replies into text.
#include "wbemuldari/invoke.h"

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "apiclient/kestro_invoke.h"
#include "apiclient/kestro_server.h"
#include "foundation/platform.h"
#include "invoke/cursor_step.h"
#include "foundation/settings.h"
#include "wbemuldari/strutil.h"

namespace {

wsi_mutex_t gLibraryLock = nullptr;
bool gStarted = false;

const char kInvokeSource[] = "wbemuldari";
const char kInvokePrefix[] = "ULDAR Invoke: ";

// Formats into a fixed buffer (cut, always terminated) and posts it.
template <size_t N, typename... Args>
void postCut(const char *fmt, Args... args) {
    char buf[N];
    snprintf(buf, sizeof buf, fmt, args...);
    postDebugMessage(kInvokeSource, buf);
}

const char *hostOf(ServerInfo *server) {
    const char *h = server ? getIPFromKestroServerInfo(server) : nullptr;
    return h ? h : "";
}

// The element as indented text for the debug messages, passwords masked:
// the sinks may keep what they are given. "NULL" when it cannot be made.
class Rendered {
public:
    explicit Rendered(Element *e) : text_(e ? kestro::traceText(e) : nullptr) {}
    ~Rendered() { wsifree(text_); }
    Rendered(const Rendered &) = delete;
    Rendered &operator=(const Rendered &) = delete;
    const char *get() const { return text_ ? text_ : "NULL"; }

private:
    char *text_;
};

Element *attempt(ServerInfo *server, Element *request) {
    {
        Rendered r(request);
        postCut<4096>("Calling kestro_server_invoke_elem on filer: %s, API:\n%s", hostOf(server),
                      r.get());
    }
    Element *reply = kestro_server_invoke_elem(server, request);
    postDebugMessage(kInvokeSource, "ULDAR Invoke: kestro_server_invoke_elem completed");
    return reply;
}

// Posts the failure messages of a reply and says whether it is worth another
// attempt. A reply that could not be read counts only when repeating the
// request is harmless.
bool wantsRetry(ServerInfo *server, Element *reply, bool repeatUnread) {
    if (checkResultStatus(reply) == 1) return false;
    const int n = getResultErrorNum(reply);
    {
        Rendered r(reply);
        postCut<4096>("%skestro_server_invoke_elem failed on filer: %s, API:\n%s", kInvokePrefix,
                      hostOf(server), r.get());
    }
    char *t = getErrorWithIP(reply, server);
    const char *text = t ? t : "";
    bool retry = false;
    switch (n) {
        case 13114:
            postCut<512>("%sreturned EINTERNALERROR: %s\n", kInvokePrefix, text);
            retry = true;
            break;
        case 13001:
            postCut<512>("%sinvokeServerElement returned EAPIERROR: %s\n", kInvokePrefix, text);
            retry = true;
            break;
        case 13011:
            postCut<512>("%sinvokeServerElement returned EAPITRANSMISSION: %s\n", kInvokePrefix,
                         text);
            break;
        default:
            break;
    }
    wsifree(t);
    return retry && (repeatUnread || !kestro_results_reply_unread(reply));
}

Element *invokeWithRetries(ServerInfo *server, Element *request, bool repeatUnread) {
    static const char *const kRetryNotes[] = {"ULDAR Invoke: Retrying invokeServerElement once",
                                              "ULDAR Invoke: Retrying invokeServerElement twice"};
    Element *reply = attempt(server, request);
    for (const char *note : kRetryNotes) {
        if (!wantsRetry(server, reply, repeatUnread)) return reply;
        freeElement(reply);
        waitSeconds(1);
        postDebugMessage(kInvokeSource, note);
        reply = attempt(server, request);
    }
    // The last reply goes back unexamined.
    return reply;
}

}  // namespace

namespace wsi {

Element *invokeCursorStep(ServerInfo *server, Element *request) {
    return invokeWithRetries(server, request, false);
}

Element *invokeChange(ServerInfo *server, Element *request) {
    return invokeWithRetries(server, request, false);
}

}  // namespace wsi

extern "C" {

WBEMULDARI_API void *wbemuldari_initialize(void) {
    if (!gLibraryLock && wsi_mutex_create(&gLibraryLock) != 0) gLibraryLock = nullptr;
    return gLibraryLock;
}

WBEMULDARI_API void wbemuldari_terminate(void) {
    kestro_shutdown();
    if (gLibraryLock) {
        wsi_mutex_close(gLibraryLock);
        gLibraryLock = nullptr;
    }
}

WBEMULDARI_API int startULDARI(char *message, int size) {
    wsi::MutexLock guard(gLibraryLock);
    if (gStarted) return 1;
    if (kestro_startup(message, size > 0 ? (size_t)size : 0) == 1) gStarted = true;
    return gStarted ? 1 : 0;
}

WBEMULDARI_API ServerInfo *_createServerInfo(const char *host, const char *user,
                                             const char *password, int serverType,
                                             int transportType, int port, const char *file,
                                             int line) {
    ServerInfo *s = kestro_server_open(host, 1, 3);
    if (!s) return nullptr;
    // A setting the handle refuses stays as it was; the handle is returned anyway.
    kestro_server_style(s, 0);
    // Credentials that could not be copied would leave a handle that logs in
    // as nobody and reports a lack of memory as a refused login.
    if (user && password && !kestro_server_set_admin_user(s, user, password)) {
        kestro_server_close(s);
        return nullptr;
    }
    kestro_server_set_server_type(s, serverType);
    // The transport comes before the time-out: HTTPS is refused once a time-out is set.
    kestro_server_set_transport_type(s, transportType, nullptr);
    kestro_server_set_timeout(s, wsi::settings::timeoutSeconds());
    if (port > 0) kestro_server_set_port(s, port);
    return s;
}

WBEMULDARI_API const char *getIPFromKestroServerInfo(ServerInfo *server) {
    return server ? server->host : nullptr;
}

WBEMULDARI_API void destroyServerInfo(ServerInfo *server) {
    if (server) kestro_server_close(server);
}

WBEMULDARI_API Element *_invokeServerElement(ServerInfo *server, Element *request,
                                             const char *file, int line) {
    return invokeWithRetries(server, request, true);
}

WBEMULDARI_API int checkResultStatus(Element *reply) {
    if (!reply) return 0;
    return strcmp(kestro_results_status(reply), "passed") == 0 ? 1 : 0;
}

WBEMULDARI_API int getResultErrorNum(Element *reply) {
    if (!reply) return 0;
    return kestro_results_errno(reply);
}

WBEMULDARI_API const char *getResultErrorString(Element *reply) {
    if (!reply) return nullptr;
    return kestro_results_reason(reply);
}

WBEMULDARI_API char *getErrorWithIP(Element *reply, ServerInfo *server) {
    const int n = getResultErrorNum(reply);
    const char *host = hostOf(server);
    const char *r = getResultErrorString(reply);
    if (!r) r = "";
    char buf[512];
    if (n == 5)
        snprintf(buf, sizeof buf, "%s %s %s.", r,
                 "If connecting via SSL, make sure SSL is enabled on storage system", host);
    else if (n == 13002)
        snprintf(buf, sizeof buf, "%s with storage system %s.", r, host);
    else
        snprintf(buf, sizeof buf, "%s - With storage system %s.", r, host);
    return wsistrdup(buf);
}

WBEMULDARI_API void setErrorULDARI(ULDARStatus *status, Element *reply, ServerInfo *server) {
    char *t = getErrorWithIP(reply, server);
    char *u = t ? searchAndReplace(t, "kestro", "ULDAR") : nullptr;
    wsifree(t);
    char buf[512];
    if (u)
        snprintf(buf, sizeof buf, "Filer return: %s", u);
    else
        snprintf(buf, sizeof buf, "Filer return: <No error message returned>");
    _setULDARStatus(status, 0, buf, "setErrorULDARI", __FILE__, __LINE__);
    wsifree(u);
}

}  // extern "C"
