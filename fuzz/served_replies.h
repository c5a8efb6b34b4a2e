// A storage system stand-in for the fuzz targets of readers that ask one
// themselves: a server on a kernel-chosen loopback port that answers each
// request with the next of the input's replies, and a Filer record of either
// family that talks to it over HTTP.
//
// An input for such a target is a selector byte (which reader runs), a text up
// to a NUL (the reader's filter or name), then the replies, each the inside
// of a reply's "kestro" element and ended by a NUL. Past the last reply every
// request fails, so that a reader that pages or asks per object always ends.
//
// Corpora come from vrexsim: with FUZZ_FORWARD_PORT set, each request goes to
// the simulator on that loopback port instead, and its replies are written,
// in this same form, to the file FUZZ_RECORD_FILE names (fuzz/make-corpus.sh).
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <wbemuldari/filer.h>
#include <wbemuldari/invoke.h>
#include <wbemuldari/server.h>

#include "foundation/platform.h"
#include "fuzz/fuzz_support.h"

namespace fuzz {

// The selector, the text and the replies of one input.
struct ServedInput {
    uint8_t selector = 0;
    std::string text;
    std::vector<std::string> replies;

    // Bounded, so that one input cannot make a run of any length.
    static constexpr size_t kMostReplies = 48;

    static ServedInput read(const uint8_t *data, size_t size) {
        Bytes in(data, size);
        ServedInput s;
        s.selector = in.byte();
        s.text = in.text();
        while (in.left() > 0 && s.replies.size() < kMostReplies) s.replies.push_back(in.text());
        return s;
    }
    std::string bytes() const {
        std::string out(1, char(selector));
        out += text;
        out += '\0';
        for (const std::string &r : replies) {
            out += r;
            out += '\0';
        }
        return out;
    }
};

// The loopback server, one for the whole run (a thread per input would cost
// more than the reader): it answers one request per connection, from the
// replies of the ServedReplies in force.
class ReplyServer {
public:
    static ReplyServer &instance() {
        static ReplyServer *server = new ReplyServer();  // never stopped: the run ends with the process
        return *server;
    }
    uint16_t port() const { return port_; }

    // Serves replies (or forwards to forwardPort when not 0) until the next call.
    void serve(const std::vector<std::string> *replies, int forwardPort) {
        std::lock_guard<std::mutex> lock(mu_);
        replies_ = replies;
        next_ = 0;
        forwardPort_ = forwardPort;
        recorded_.clear();
    }
    std::vector<std::string> recorded() {
        std::lock_guard<std::mutex> lock(mu_);
        return recorded_;
    }

private:
    static constexpr char kNoMore[] =
        "<results status=\"failed\" errno=\"13005\" reason=\"no more replies\"/>";

    ReplyServer() {
        listen_ = listenOnLoopback(64, &port_);
        if (listen_ < 0) {
            perror("fuzz reply server");
            abort();
        }
        std::thread([this] { run(); }).detach();
    }

    void run() {
        for (;;) {
            int fd = accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) continue;
            std::string request = readMessage(fd);
            if (!request.empty()) {
                std::string reply = answer(request);
                ::send(fd, reply.data(), reply.size(), MSG_NOSIGNAL);
            }
            close(fd);
        }
    }

    // The length a message's header announces, once its header is whole.
    static bool messageLength(const std::string &m, size_t *total) {
        size_t end = m.find("\r\n\r\n");
        if (end == std::string::npos) return false;
        const char *length = strcasestr(m.c_str(), "\r\nContent-Length:");
        *total = end + 4 + (length && size_t(length - m.c_str()) < end ? strtoul(length + 17, nullptr, 10) : 0);
        return true;
    }

    // A whole HTTP message (header and body) from fd, or what came before it closed.
    static std::string readMessage(int fd) {
        std::string m;
        char buf[8192];
        size_t total = 0;
        while (!(messageLength(m, &total) && m.size() >= total)) {
            ssize_t n = recv(fd, buf, sizeof buf, 0);
            if (n <= 0) break;
            m.append(buf, size_t(n));
        }
        return m;
    }

    static std::string http(const std::string &inside) {
        std::string body = "<?xml version='1.0' encoding='UTF-8' ?><kestro version='1.3'>" + inside + "</kestro>";
        return "HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\nContent-Length: " + std::to_string(body.size()) +
               "\r\nConnection: close\r\n\r\n" + body;
    }

    std::string answer(const std::string &request) {
        std::lock_guard<std::mutex> lock(mu_);
        if (forwardPort_) return forward(request);
        size_t i = next_++;
        return http(replies_ && i < replies_->size() ? (*replies_)[i] : kNoMore);
    }

    // The simulator's reply to request; the inside of its root is recorded.
    std::string forward(const std::string &request) {
        std::string reply;
        int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(uint16_t(forwardPort_));
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0 &&
            ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) == ssize_t(request.size()))
            reply = readMessage(fd);
        if (fd >= 0) close(fd);
        size_t start = reply.find("<results");
        size_t end = reply.rfind("</kestro>");
        if (start != std::string::npos && end != std::string::npos && end > start)
            recorded_.push_back(reply.substr(start, end - start));
        return reply;
    }

    int listen_ = -1;
    uint16_t port_ = 0;
    std::mutex mu_;
    const std::vector<std::string> *replies_ = nullptr;
    size_t next_ = 0;
    int forwardPort_ = 0;
    std::vector<std::string> recorded_;
};

// The replies of one input in force, and a Filer record of the family asked
// for that talks to the server.
class ServedReplies {
public:
    ServedReplies(const std::vector<std::string> &replies, bool cluster)
        : replies_(replies), forwardPort_(getenv("FUZZ_FORWARD_PORT") ? atoi(getenv("FUZZ_FORWARD_PORT")) : 0) {
        ReplyServer &server = ReplyServer::instance();
        server.serve(&replies_, forwardPort_);
        filer_.systemId = host_;
        filer_.hostName = host_;
        filer_.userName = user_;
        filer_.password = password_;
        filer_.comType = KESTRO_TRANSPORT_HTTP;
        filer_.port = server.port();
        filer_.deviceType = cluster ? KESTRO_SERVER_CLUSTER : KESTRO_SERVER_FILER;
        filer_.filerType = cluster ? 1 : 0;
        filer_.serverInfo =
            createServerInfo(host_, user_, password_, filer_.deviceType, KESTRO_TRANSPORT_HTTP, server.port());
    }
    ~ServedReplies() {
        destroyServerInfo(filer_.serverInfo);
        ReplyServer &server = ReplyServer::instance();
        if (const char *file = getenv("FUZZ_RECORD_FILE"); file && forwardPort_) {
            recording_.replies = server.recorded();
            std::ofstream(file, std::ios::binary) << recording_.bytes();
        }
        server.serve(nullptr, 0);
    }
    ServedReplies(const ServedReplies &) = delete;
    ServedReplies &operator=(const ServedReplies &) = delete;

    // Null only when no handle could be made (out of memory).
    Filer *filer() { return filer_.serverInfo ? &filer_ : nullptr; }
    // What the recording starts with: the input's selector and text.
    void recordAs(const ServedInput &input) {
        recording_.selector = input.selector;
        recording_.text = input.text;
    }

private:
    std::vector<std::string> replies_;
    int forwardPort_;
    ServedInput recording_;
    char host_[16] = "127.0.0.1", user_[8] = "root", password_[8] = "secret";
    Filer filer_{};
};

// Retry pauses and other timed waits return at once while it lives. A reader
// on the calling thread alone gets a fake clock that moves on by each wait.
// One with worker threads (a bulk run) cannot: the caller's waits for the
// workers would move the clock on so far that the workers' own calls time
// out. For it the clock stays the system's, and only waits of a second or
// less (the pause before a retry) end at once; the wait for the workers ends
// when the last one does.
class InstantWaits {
public:
    explicit InstantWaits(bool workers) {
        if (workers)
            wsi::setClock(&pausesOnly_);
        else
            fake_.emplace();
    }
    ~InstantWaits() {
        if (!fake_) wsi::setClock(nullptr);
    }
    InstantWaits(const InstantWaits &) = delete;
    InstantWaits &operator=(const InstantWaits &) = delete;

private:
    class PausesOnly : public wsi::Clock {
    public:
        void realtime(int64_t *sec, int32_t *usec) override { wsi::systemRealtime(sec, usec); }
        int64_t monotonicMs() override { return wsi::systemMonotonicMs(); }
        bool onWait(int64_t ms) override { return ms <= 1000; }
    };
    PausesOnly pausesOnly_;
    std::optional<wsi::ScopedFakeClock> fake_;
};

// Starts the API client once for the whole run.
inline void startClient() {
    static const bool started = [] {
        char message[256] = "";
        if (!startULDARI(message, sizeof message)) {
            fprintf(stderr, "startULDARI: %s\n", message);
            abort();
        }
        return true;
    }();
    (void)started;
}

}  // namespace fuzz
