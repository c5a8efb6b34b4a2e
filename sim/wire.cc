// HTTP/1.1 and "ULDARI-D/1.0" framing.
#include "wire.h"

#include <cctype>
#include <map>

#include "envelope.h"

namespace vrexsim::detail {
namespace {

// Reads requests in two framings, HTTP and a line-based daemon protocol, and renders the answers
// to both. The two readers share readHeaders and readBody and report trouble through the dropped
// flag and status of the WireRequest, so a caller checks these before using the body or
// credentials. On the way out, fillFaultAnswer turns an injected fault into an Answer, and
// httpReply or daemonReply turns its mode into bytes.
constexpr std::size_t kMaxLine = 8192;
constexpr std::size_t kMaxHeaders = 100;
// 16 MiB, or 16777216 bytes; a body of exactly this size is still accepted.
constexpr std::size_t kMaxBody = 16u << 20;

// Compared as whole strings, so a query string or a trailing slash leads to a 404.
const char *const kApiPaths[] = {
    "/servlets/kestro.servlets.admin.XMLrequest_filer",
    "/servlets/kestro.servlets.admin.XMLrequest",
    "/apis/XMLrequest",
};

std::string lower(std::string s) {
    for (auto &c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

std::string trim(const std::string &s) {
    size_t b = s.find_first_not_of(" \t");
    if (b == std::string::npos) return "";
    size_t e = s.find_last_not_of(" \t");
    return s.substr(b, e - b + 1);
}

// Header lines up to the empty one, names lower-cased. False on a malformed block.
bool readHeaders(Reader &r, std::map<std::string, std::string> &out) {
    std::string line;
    for (std::size_t n = 0;; ++n) {
        // A block of 100 headers uses n from 0 to 99 and its empty line arrives at n = 100. One
        // header more pushes n to 101, which is refused.
        if (n > kMaxHeaders || !r.line(line, kMaxLine)) return false;
        if (line.empty()) return true;
        size_t colon = line.find(':');
        if (colon == std::string::npos) return false;
        // Splitting at the first colon keeps later ones in the value. A repeated header overwrites
        // the earlier one.
        out[lower(trim(line.substr(0, colon)))] = trim(line.substr(colon + 1));
    }
}

// A decimal length, or -1.
long long parseLength(const std::string &s) {
    // Twelve digits stay far below the limit of a long long, so the loop cannot overflow. A sign
    // or an inner space is no digit and gives -1.
    if (s.empty() || s.size() > 12) return -1;
    long long v = 0;
    for (char c : s) {
        if (!std::isdigit(static_cast<unsigned char>(c))) return -1;
        v = v * 10 + (c - '0');
    }
    return v;
}

bool base64Decode(const std::string &in, std::string &out) {
    auto val = [](char c) -> int {
        if (c >= 'A' && c <= 'Z') return c - 'A';
        if (c >= 'a' && c <= 'z') return c - 'a' + 26;
        if (c >= '0' && c <= '9') return c - '0' + 52;
        if (c == '+') return 62;
        if (c == '/') return 63;
        return -1;
    };
    std::string s = in;
    while (!s.empty() && s.back() == '=') s.pop_back();
    // The length is checked with its padding, of which at most two characters may appear. The loop
    // then sees only data characters.
    if (in.size() % 4 != 0 || in.size() - s.size() > 2) return false;
    out.clear();
    unsigned bits = 0;
    int nbits = 0;
    for (char c : s) {
        int v = val(c);
        if (v < 0) return false;
        // Old bits are never cleared: they shift out at the top, and the mask below picks the
        // current byte. QQ== yields 12 bits, of which 8 become the letter A and the last 4 are
        // dropped.
        bits = (bits << 6) | static_cast<unsigned>(v);
        nbits += 6;
        if (nbits >= 8) {
            nbits -= 8;
            out.push_back(static_cast<char>((bits >> nbits) & 0xff));
        }
    }
    return true;
}

// Reads the body announced by the headers, or says why not.
void readBody(Reader &r, const std::map<std::string, std::string> &h, const char *lengthName, WireRequest &req) {
    // The name passed in must be lower case, as readHeaders stores names that way.
    auto it = h.find(lengthName);
    if (it == h.end()) {
        req.status = 411;
        return;
    }
    long long n = parseLength(it->second);
    if (n < 0) {
        req.status = 400;
        return;
    }
    // Checked before the read, so an oversized body is refused on its announced length alone.
    if (static_cast<unsigned long long>(n) > kMaxBody) {
        req.status = 413;
        return;
    }
    // A body that ends early marks the request as dropped, and the readers then return without
    // looking further.
    if (!r.exact(static_cast<std::size_t>(n), req.body)) req.dropped = true;
}

const char *reasonPhrase(int status) {
    switch (status) {
    case 200: return "OK";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 407: return "Proxy Authentication Required";
    case 411: return "Length Required";
    case 413: return "Payload Too Large";
    case 500: return "Internal Server Error";
    case 503: return "Service Unavailable";
    default: return "Status";
    }
}

}  // namespace

WireRequest readHttpRequest(Reader &r) {
    WireRequest req;
    std::string line;
    if (!r.line(line, kMaxLine)) {
        req.dropped = true;
        return req;
    }
    // Tolerate one stray line break before the request line.
    if (line.empty() && !r.line(line, kMaxLine)) {
        req.dropped = true;
        return req;
    }
    std::map<std::string, std::string> headers;
    bool headersOk = readHeaders(r, headers);
    size_t sp1 = line.find(' ');
    // Without a first space the search is skipped: npos + 1 wraps to 0 and would start again at
    // the beginning of the line.
    size_t sp2 = sp1 == std::string::npos ? sp1 : line.find(' ', sp1 + 1);
    if (!headersOk || sp2 == std::string::npos || line.compare(sp2 + 1, 5, "HTTP/") != 0) {
        req.status = 400;
        return req;
    }
    std::string method = line.substr(0, sp1);
    std::string path = line.substr(sp1 + 1, sp2 - sp1 - 1);
    // The body comes off the wire before any refusal: closing on unread bytes
    // would reset the connection and the peer could lose the answer.
    readBody(r, headers, "content-length", req);
    if (req.dropped) return req;
    bool known = false;
    for (const char *p : kApiPaths) known |= path == p;
    // Overrides a status set by readBody, so path and method outrank body errors: a GET without a
    // length on a known path gets 405, not 411.
    if (!known) req.status = 404;
    else if (method != "POST") req.status = 405;
    if (req.status != 200) return req;
    auto auth = headers.find("authorization");
    // The scheme is matched in any letter case. A value that does not decode leaves user and
    // password empty and the status at 200, so the decision falls to the caller.
    if (auth != headers.end() && lower(auth->second.substr(0, 6)) == "basic ") {
        std::string pair;
        if (base64Decode(trim(auth->second.substr(6)), pair)) {
            size_t colon = pair.find(':');
            // Without a colon the whole text is the user. The split is at the first colon, so a
            // password may contain more of them.
            req.user = pair.substr(0, colon);
            if (colon != std::string::npos) req.password = pair.substr(colon + 1);
        }
    }
    return req;
}

WireRequest readDaemonRequest(Reader &r) {
    WireRequest req;
    std::string line;
    if (!r.line(line, kMaxLine)) {
        req.dropped = true;
        return req;
    }
    std::map<std::string, std::string> headers;
    if (line != "ULDARI-D/1.0" || !readHeaders(r, headers)) {
        req.status = 400;
        return req;
    }
    readBody(r, headers, "content-length", req);
    if (req.dropped || req.status != 200) return req;
    // The lookup uses lower case because readHeaders has already folded the names.
    if (headers.count("user")) req.user = headers["user"];
    if (headers.count("password")) req.password = headers["password"];
    return req;
}

std::string httpReply(const Answer &a) {
    if (a.mode == Answer::Mode::Status) {
        std::string out = "HTTP/1.1 " + std::to_string(a.status) + " " + reasonPhrase(a.status) + "\r\n";
        if (a.status == 401) out += "WWW-Authenticate: Basic realm=\"vrexsim\"\r\n";
        return out + "Content-Length: 0\r\nConnection: close\r\n\r\n";
    }
    std::string out = "HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\nConnection: close\r\n";
    if (a.mode != Answer::Mode::NoLength) out += "Content-Length: " + std::to_string(a.body.size()) + "\r\n";
    out += "\r\n";
    // Truncated announces the full size but sends half, rounded down: a 101-byte body goes out as
    // 50 bytes.
    return out + (a.mode == Answer::Mode::Truncated ? a.body.substr(0, a.body.size() / 2) : a.body);
}

std::string daemonReply(const Answer &a) {
    std::string out = "ULDARI-D/1.0 " + std::to_string(a.mode == Answer::Mode::Status ? a.status : 200) + "\r\n";
    if (a.mode == Answer::Mode::Status) return out + "Content-length: 0\r\n\r\n";
    if (a.mode != Answer::Mode::NoLength) out += "Content-length: " + std::to_string(a.body.size()) + "\r\n";
    out += "\r\n";
    return out + (a.mode == Answer::Mode::Truncated ? a.body.substr(0, a.body.size() / 2) : a.body);
}

bool fillFaultAnswer(const Fault &f, const std::string &xmlns, Answer &a) {
    const std::string head = replyPrologue() + kestroStartTag(xmlns);
    switch (f.kind) {
    case Fault::Kind::Failed:
        a.body = failedReplyText(xmlns, {f.errnum, f.reason});
        return true;
    case Fault::Kind::HttpStatus:
        a.mode = Answer::Mode::Status;
        a.status = f.status;
        return true;
    case Fault::Kind::Close:
        // The reply functions have no branch for this mode and would send a 200, so the caller
        // must act on it first.
        a.mode = Answer::Mode::Close;
        return true;
    case Fault::Kind::Malformed:
        a.body = head + "<results status=\"passed\"><unclosed></results></kestro>";
        return true;
    case Fault::Kind::TooDeep: {
        // kestro and results plus 22 levels: 24 deep.
        std::string open, close;
        for (int i = 0; i < 22; ++i) {
            open += "<level>";
            close += "</level>";
        }
        a.body = head + "<results status=\"passed\">" + open + "x" + close + "</results></kestro>";
        return true;
    }
    case Fault::Kind::NoResults:
        a.body = head + "</kestro>";
        return true;
    case Fault::Kind::EmptyBody:
        a.body.clear();
        return true;
    // Returns false because the normal body is still needed: the reply functions halve it later.
    case Fault::Kind::Truncated:
        a.mode = Answer::Mode::Truncated;
        return false;
    case Fault::Kind::NoLength:
        a.mode = Answer::Mode::NoLength;
        return false;
    // These leave the answer as it was, so the normal reply is built.
    case Fault::Kind::ExtraElement:
    case Fault::Kind::Delay:
        return false;
    }
    return false;
}

}  // namespace vrexsim::detail
