// Fuzz entry point for the texts the share and quota families read from a
// storage system or a host: the console table of "cifs shares", domain\user
// texts, file share identifiers and quota targets. Each is checked against
// what it promises, and run a second time with one allocation failing.
#include <stdint.h>
#include <string.h>

#include <string>

#include "fuzz/fuzz_support.h"
#include "inventory/quotas.h"
#include "inventory/shares.h"

namespace {

void check(bool ok, const char *what) {
    if (!ok) fuzz::violated(what);
}

void freeShare(void *s) { freeShareInfo(static_cast<ShareInfo *>(s)); }

void consoleTable(const std::string &table, const std::string &name) {
    WSIList *shares = WSIList_new();
    if (!shares) return;
    for (const char *n : {"HOME", "ETC$", name.c_str()})
        if (ShareInfo *s = inv::newShare(1, n, "/vol/vol0"); s && !WSIList_append(shares, s)) freeShareInfo(s);
    ULDARStatus st{1, nullptr};
    inv::processACLCliResult(table.c_str(), shares, &st);
    for (WSIList *p = WSIList_getFirst(shares); p; p = WSIList_getNext(p)) {
        auto *s = static_cast<ShareInfo *>(WSIList_getElement(p));
        for (WSIList *a = WSIList_getFirst(s->acls); a; a = WSIList_getNext(a)) {
            auto *acl = static_cast<ACLInfo *>(WSIList_getElement(a));
            check(acl->user && acl->accessLevel >= 0 && acl->accessLevel <= 3, "console table entry");
        }
    }
    clearULDARStatus(&st);
    WSIList_free(shares, freeShare);
}

void userName(const std::string &text) {
    char *user = nullptr, *domain = nullptr;
    ULDARStatus st{1, nullptr};
    parseACLUserName(text.c_str(), &user, &domain, &st);
    if (text.find(':') != std::string::npos) check(checkStatus(&st) && !user && !domain, "user with a colon");
    if (!checkStatus(&st)) {
        // Nothing is invented: what comes back stands in the text.
        check(text.find(domain ? domain : "") != std::string::npos, "domain from the text");
        check(text.find(user ? user : "") != std::string::npos, "user from the text");
        check(!domain || text.find('\\') != std::string::npos, "domain only with a backslash");
    }
    wsifree(user);
    wsifree(domain);
    clearULDARStatus(&st);
}

void identifier(uint8_t protocol, const std::string &path, const std::string &name) {
    ShareInfo s{protocol % 2 ? 2 : 1, const_cast<char *>(name.c_str()), const_cast<char *>(path.c_str()), nullptr};
    char sid[] = "F1";
    char *sidp = sid;
    char *id = encodeFileShareID(&sidp, &s);
    if (!id) return;
    char *systemId = nullptr, *p = nullptr, *n = nullptr;
    int32_t proto = 0;
    ULDARStatus st{1, nullptr};
    decodeFileShareID(id, &systemId, nullptr, &proto, &p, &n, &st);
    if (path.find(':') == std::string::npos) {
        // Round trip for every path that holds no separator.
        check(!checkStatus(&st) && proto == s.protocol && p && path == p && n && name == n && systemId &&
                  strcmp(systemId, "F1") == 0,
              "file share identifier round trip");
    } else if (checkStatus(&st)) {
        check(!p && !n, "nothing handed out on failure");
    }
    clearULDARStatus(&st);
    wsifree(id);
}

// An identifier as a host hands it back, which need not be one the library
// made: split in place, or refused with nothing written.
void rawIdentifier(const std::string &text) {
    std::string id(text.c_str(), text.size() + 1);
    char *const begin = &id[0], *const end = begin + id.size();
    char unset[] = "unset";
    char *systemId = unset, *path = unset, *name = unset;
    int32_t proto = -7;
    ULDARStatus st{1, nullptr};
    decodeFileShareID(begin, &systemId, nullptr, &proto, &path, &name, &st);
    if (checkStatus(&st)) {
        check(systemId == unset && path == unset && name == unset && proto == -7, "nothing written on failure");
    } else {
        auto inside = [&](const char *p) { return p && p >= begin && p < end; };
        check(inside(systemId) && inside(path) && inside(name), "identifier parts inside the identifier");
        check(proto == 1 || proto == 2, "identifier protocol");
    }
    clearULDARStatus(&st);
}

void quotaTarget(const std::string &target) {
    std::string out;
    if (inv::reworkQuotaTarget(target.c_str(), &out)) {
        check(out.size() <= 511, "quota target length");
        if (target.find('(') == std::string::npos)
            check(out == target.substr(0, 511), "quota target without parenthesis");
    }
}

void runAll(const std::string &a, const std::string &b, uint8_t choice) {
    consoleTable(a, b);
    userName(a);
    identifier(choice, a, b);
    rawIdentifier(a);
    quotaTarget(a);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    fuzz::Bytes in(data, size);
    uint8_t choice = in.byte();
    std::string a = in.text();
    std::string b = in.text();
    runAll(a, b, choice);
    {
        fuzz::FailingAllocation failing(fuzz::failurePoint(data, size));
        consoleTable(a, b);
        userName(a);
        rawIdentifier(a);
        quotaTarget(a);
    }
    return 0;
}
