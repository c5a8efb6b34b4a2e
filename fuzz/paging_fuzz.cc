// Fuzz entry point for cluster-mode paging: a loopback HTTP server answers
// each get-iter call with the next fuzzed page (pages are split at NUL bytes)
// and then keeps answering with the last one, as a stuck storage system
// would. The iterator must read every page, or fail, and stop.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdint.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <wbemuldari/cmode_iter.h>
#include <wbemuldari/invoke.h>

#include "apiclient/kestro_server.h"
#include "foundation/platform.h"
#include "fuzz/fuzz_support.h"

namespace {

// Serves pages over HTTP on a loopback port chosen by the kernel, one
// request a connection.
class PageServer {
public:
    // Calls beyond this many pages are refused (the connection is closed
    // unanswered), so that a runaway iterator still ends.
    static constexpr int kSlack = 16;

    explicit PageServer(std::vector<std::string> pages) : pages_(std::move(pages)) {
        listener_ = fuzz::listenOnLoopback(16, &port_);
        if (listener_ < 0) return;
        thread_ = std::thread([this] { serve(); });
    }
    ~PageServer() {
        stop_ = true;
        if (listener_ >= 0) shutdown(listener_, SHUT_RDWR);
        if (thread_.joinable()) thread_.join();
        if (listener_ >= 0) close(listener_);
    }
    int port() const { return port_; }
    int calls() const { return calls_; }

private:
    void serve() {
        while (!stop_) {
            int c = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (c < 0) return;
            int n = calls_++;
            if (readRequest(c) && n < (int)pages_.size() + kSlack) {
                const std::string &body = pages_[n < (int)pages_.size() ? n : pages_.size() - 1];
                std::string reply = "HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\nContent-Length: " +
                                    std::to_string(body.size()) + "\r\n\r\n" + body;
                writeAll(c, reply);
            }
            close(c);
        }
    }
    // Reads the header and the Content-Length bytes of body that follow it.
    static bool readRequest(int c) {
        std::string got;
        char buf[4096];
        size_t end = std::string::npos;
        long long length = 0;
        for (;;) {
            if (end == std::string::npos && (end = got.find("\r\n\r\n")) != std::string::npos) {
                size_t at = got.find("Content-Length: ");
                length = at == std::string::npos ? 0 : atoll(got.c_str() + at + 16);
            }
            if (end != std::string::npos && (long long)(got.size() - end - 4) >= length) return true;
            ssize_t n = recv(c, buf, sizeof buf, 0);
            if (n <= 0) return false;
            got.append(buf, (size_t)n);
        }
    }
    static void writeAll(int c, const std::string &s) {
        for (size_t done = 0; done < s.size();) {
            ssize_t n = send(c, s.data() + done, s.size() - done, MSG_NOSIGNAL);
            if (n <= 0) return;
            done += (size_t)n;
        }
    }

    std::vector<std::string> pages_;
    int listener_ = -1;
    uint16_t port_ = 0;
    std::atomic<int> calls_{0};
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    fuzz::Bytes in(data, size);
    std::vector<std::string> pages;
    while (in.left() > 0 && pages.size() < 8) pages.push_back(in.text());
    if (pages.empty()) return 0;

    // Retry pauses pass at once.
    wsi::ScopedFakeClock clock;
    PageServer server(pages);
    if (!server.port()) return 0;
    ServerInfo *handle = createServerInfo("127.0.0.1", "root", "secret", KESTRO_SERVER_CLUSTER, KESTRO_TRANSPORT_HTTP,
                                          server.port());
    ULDARStatus st{1, nullptr};
    Element *request = createElement("volume-get-iter");
    CModeVREXIter *it = newCModeVREXIter(handle, request, 1000, &st);
    if (!it) fuzz::violated("no iterator");
    for (Element *x; (x = getNextCModeVREXIter(it, &st)) && !checkStatus(&st);) {
        if (checkResultStatus(it->reply) != 1) {
            setErrorULDARI(&st, it->reply, handle);
            break;
        }
        (void)getStringElement(x, "name");
    }
    const int calls = server.calls();
    freeCModeVREXIter(it);
    freeElement(request);
    destroyServerInfo(handle);
    clearULDARStatus(&st);
    // Each page may be retried twice; past that, the iterator is asking again
    // for a page that cannot move it on.
    if (calls > 3 * ((int)pages.size() + 1)) fuzz::violated("the iterator kept asking for pages that repeat");
    return 0;
}
