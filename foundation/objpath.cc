// CIM object paths taken apart, and the "ULDAR:<system>:<name>" instance
// identifiers by which the providers name storage objects.
#include "foundation/objpath.h"

#include <stdio.h>
#include <string.h>

#include <string_view>

#include <wbemuldari/strutil.h>

namespace {

using std::string_view;

char *copyOf(string_view s) {
    char *c = static_cast<char *>(wsicalloc(s.size() + 1, 1));
    if (c && !s.empty()) memcpy(c, s.data(), s.size());
    return c;
}

// Copes with a pair whose key or value was never allocated, so pair can use it for cleanup at any
// stage.
void freeKeyValue(void *element) {
    URIKeyValue *kv = static_cast<URIKeyValue *>(element);
    if (!kv) return;
    wsifree(kv->key);
    wsifree(kv->value);
    wsifree(kv);
}

class Parser {
public:
    explicit Parser(ParsedURI *uri) : uri_(uri) {}

    bool path(string_view text) {
        size_t p = text.find("//");
        if (p != string_view::npos) {
            // A text that starts with the two slashes has no protocol, and that field stays null.
            if (p > 0) {
                if (text[p - 1] != ':') {
                    return fail(objpath::kExpectedColon, "Expected ':'", text.substr(0, p + 2));
                }
                if (!copy(&uri_->protocol, text.substr(0, p - 1))) return false;
            }
            string_view authority = text.substr(p + 2);
            size_t slash = authority.find('/');
            // With no slash the position is npos, and substr then takes everything, so a bare host
            // is a complete path.
            if (!hostAndPort(authority.substr(0, slash))) return false;
            return slash == string_view::npos || namespacePart(authority.substr(slash + 1));
        }
        if (!text.empty() && text[0] == '/') return namespacePart(text);
        if (!text.empty() && text[0] == ':') text.remove_prefix(1);
        return classPart(text);
    }

    // The failure, formatted into the caller's buffer.
    void describe(char *message, size_t size) const {
        if (!message || size == 0) return;
        if (code_ == objpath::kNoMemory) {
            snprintf(message, size, "%s", what_);
        } else {
            // The piece is a view without a terminator, so its length has to be given. It points
            // into the caller's text, not into the record, and is therefore still valid after the
            // record is freed.
            snprintf(message, size, "%s in Substring [%.*s]", what_, int(where_.size()),
                     where_.data());
        }
    }

    int code() const { return code_; }
    void outOfMemory() { fail(objpath::kNoMemory, "Insufficient memory", string_view()); }

private:
    // Always returns false, so a caller can record the failure and leave in one statement.
    bool fail(int code, const char *what, string_view where) {
        code_ = code;
        what_ = what;
        where_ = where;
        return false;
    }

    bool copy(char **out, string_view s) {
        *out = copyOf(s);
        if (!*out) outOfMemory();
        return *out != nullptr;
    }

    bool hostAndPort(string_view hp) {
        size_t colon = hp.find(':');
        if (!copy(&uri_->host, hp.substr(0, colon))) return false;
        if (colon == string_view::npos) return true;
        string_view digits = hp.substr(colon + 1);
        uint64_t port = 0;
        // Ten digits are enough for the largest 32-bit number and cannot overflow the 64-bit sum.
        // The range check follows the loop: 4294967296 has ten digits but is rejected as one too
        // large.
        bool ok = !digits.empty() && digits.size() <= 10;
        for (char c : digits) {
            ok = ok && c >= '0' && c <= '9';
            port = port * 10 + uint64_t(c - '0');
        }
        if (!ok || port > UINT32_MAX) return fail(objpath::kInvalidPort, "Invalid port", digits);
        uri_->port = uint32_t(port);
        return true;
    }

    bool namespacePart(string_view ns) {
        size_t colon = ns.find(':');
        if (!copy(&uri_->namespaceName, ns.substr(0, colon))) return false;
        return colon == string_view::npos || classPart(ns.substr(colon + 1));
    }

    // Without a dot the whole piece is the class name and the key list stays empty. An empty name
    // is stored as an empty string, not as null.
    bool classPart(string_view c) {
        size_t dot = c.find('.');
        if (!copy(&uri_->className, c.substr(0, dot))) return false;
        return dot == string_view::npos || keyPart(c.substr(dot + 1));
    }

    // key=value pairs split at commas outside double quotes.
    bool keyPart(string_view keys) {
        size_t i = 0;
        while (i < keys.size()) {
            size_t start = i;
            bool quoted = false;
            // The quote state flips at each double quote, so a="x,y",b=2 yields two pieces, not
            // three. If it is still set when the text runs out, the quote was never closed.
            for (; i < keys.size() && (quoted || keys[i] != ','); i++) {
                if (keys[i] == '"') quoted = !quoted;
            }
            if (quoted) return fail(objpath::kBadKeys, "Expected closing '\"'", keys);
            if (!pair(keys.substr(start, i - start))) return false;
            // Steps over the comma and rejects one that ends the text, as in a=1, which would
            // otherwise pass unnoticed. A doubled comma instead yields an empty piece, which pair
            // rejects for lacking an equals sign.
            if (i < keys.size() && ++i == keys.size()) {
                return fail(objpath::kBadKeys, "Extra ','", keys);
            }
        }
        return true;
    }

    bool pair(string_view piece) {
        // Only the first equals sign separates, so k="a=b" has the value a=b.
        size_t eq = piece.find('=');
        if (eq == string_view::npos) return fail(objpath::kBadKeys, "Expected '='", piece);
        string_view value = piece.substr(eq + 1);
        if (!value.empty() && value.front() == '"') value.remove_prefix(1);
        // Emptiness is tested again because a value of one lone quote is already used up by the
        // line before.
        if (!value.empty() && value.back() == '"') value.remove_suffix(1);
        URIKeyValue *kv = static_cast<URIKeyValue *>(wsicalloc(1, sizeof(URIKeyValue)));
        if (kv) kv->key = copyOf(piece.substr(0, eq));
        if (kv && kv->key) kv->value = copyOf(value);
        // Once appended, the pair belongs to the record. If any earlier allocation failed, the
        // chain falls through to the cleanup below.
        if (kv && kv->value && WSIList_append(uri_->keys, kv)) return true;
        freeKeyValue(kv);
        outOfMemory();
        return false;
    }

    ParsedURI *uri_;
    int code_ = objpath::kParsed;
    const char *what_ = "";
    string_view where_;
};

}  // namespace

int objpath::parse(const char *text, ParsedURI **out, char *message, size_t size) {
    if (message && size > 0) message[0] = '\0';
    if (out) *out = nullptr;
    if (!text || !out) return kNoInput;
    ParsedURI *uri = static_cast<ParsedURI *>(wsicalloc(1, sizeof(ParsedURI)));
    if (uri) uri->keys = WSIList_new();
    Parser parser(uri);
    if (!uri || !uri->keys) parser.outOfMemory();
    // The order of the tests keeps path from running without a record or key list. The cleanup
    // accepts both cases, since freeURI ignores a null record and WSIList_free a null list.
    if (!uri || !uri->keys || !parser.path(text)) {
        freeURI(uri);
        parser.describe(message, size);
        return parser.code();
    }
    *out = uri;
    return kParsed;
}

extern "C" {

WBEMULDARI_API int parseURI(const char *text, ParsedURI **uri, char *message, size_t size) {
    return objpath::parse(text, uri, message, size) == objpath::kParsed ? 1 : 0;
}

WBEMULDARI_API void freeURI(ParsedURI *uri) {
    if (!uri) return;
    wsifree(uri->protocol);
    wsifree(uri->host);
    wsifree(uri->namespaceName);
    wsifree(uri->className);
    WSIList_free(uri->keys, freeKeyValue);
    wsifree(uri);
}

WBEMULDARI_API const char *getURIProtocol(const ParsedURI *uri) {
    return uri ? uri->protocol : nullptr;
}
WBEMULDARI_API const char *getURIHost(const ParsedURI *uri) { return uri ? uri->host : nullptr; }
WBEMULDARI_API const char *getURINamespace(const ParsedURI *uri) {
    return uri ? uri->namespaceName : nullptr;
}
WBEMULDARI_API const char *getURIClass(const ParsedURI *uri) {
    return uri ? uri->className : nullptr;
}

// With a repeated key the first pair wins. The result belongs to the record and dies with it.
WBEMULDARI_API const char *getURIKeyValue(const ParsedURI *uri, const char *name) {
    if (!uri) return nullptr;
    for (WSIList *at = WSIList_getFirst(uri->keys); at; at = WSIList_getNext(at)) {
        const URIKeyValue *kv = static_cast<const URIKeyValue *>(WSIList_getElement(at));
        if (kv && strCompare(kv->key, name) == 0) return kv->value;
    }
    return nullptr;
}

WBEMULDARI_API char *encodeInstanceID(const Filer *filer, const char *name) {
    if (!filer || !filer->systemId || !name) return nullptr;
    // Counts the prefix, two colons and the terminator: system 7 and name vol need 5+1+1+1+3+1 =
    // 12 bytes for ULDAR:7:vol. The caller owns the result.
    size_t size = strlen("ULDAR") + 1 + strlen(filer->systemId) + 1 + strlen(name) + 1;
    char *id = static_cast<char *>(wsicalloc(size, 1));
    if (id) snprintf(id, size, "ULDAR:%s:%s", filer->systemId, name);
    return id;
}

// Splits id in place by writing terminators into it, so it must be writable, and the returned
// parts live only as long as it does. ULDAR:7:a:b gives system 7 and name a:b.
WBEMULDARI_API void decodeInstanceID(ULDARStatus *status, char *id, char **systemId, char **name) {
    if (!id) return;
    char *save = nullptr;
    if (!strtok_r(id, ":", &save)) {
        setULDARStatus(status, 0, "Failed to indentify prefix from key");
        return;
    }
    char *system = strtok_r(nullptr, ":", &save);
    if (!system) {
        setULDARStatus(status, 0, "Failed to identify filer ID from key");
        return;
    }
    // The name is all the rest and may hold colons of its own.
    char *rest = strtok_r(nullptr, "", &save);
    if (!rest) {
        setULDARStatus(status, 0, "Failed to get name from key");
        return;
    }
    // The outputs are set only once all parts are found; after a failure they keep their old
    // values.
    if (systemId) *systemId = system;
    if (name) *name = rest;
    setULDARStatus(status, 1, nullptr);
}

}  // extern "C"
