// The 7-Mode share listings: CIFS shares through the server-side share
// iteration, their access lists through the access-list iteration or, where the
// system lacks it, the console table of "cifs shares", and the NFS exports.
#include <ctype.h>
#include <string.h>

#include <set>
#include <string>
#include <string_view>

#include "inventory/readers.h"
#include "invoke/cursor_step.h"
#include "inventory/record_walk.h"
#include "inventory/shares.h"
#include "wbemuldari/invoke.h"
#include "wbemuldari/strutil.h"

namespace {

using inv::ElemPtr;
using inv::fail;

// Error numbers of a system that offers no CIFS service at all.
bool noCifsService(int errnum) { return errnum == 13008 || errnum == 13200 || errnum == 13201; }

const char *filterName(const ShareFilter *f) { return f ? f->name : nullptr; }

// A request named `api` with "share-name" when a name is given.
ElemPtr shareRequest(const char *api, const char *name) {
    ElemPtr r = inv::newElement(api);
    if (r && name && !addStringElement(r.get(), "share-name", name)) r.reset();
    return r;
}

// A request named `api` carrying the iteration tag, and "maximum" when asked.
ElemPtr tagRequest(const char *api, const char *tag, bool withMaximum) {
    ElemPtr r = inv::newElement(api);
    if (!r || !tag || !addStringElement(r.get(), "tag", tag) ||
        (withMaximum && !addIntElement(r.get(), "maximum", 1000)))
        r.reset();
    return r;
}

// The pages of one iteration so far. The system says when it is done (a page
// of "records" 0); one that never says so would be paged for ever, so a page
// is refused when it repeats a share already handed out, holds nothing
// although it is not the last, or brings more shares than the start said the
// iteration holds.
class IterationPages {
public:
    // The start's "records", when it is given one, bounds the shares to come.
    explicit IterationPages(Element *startReply)
        : announced_(startReply ? getInt64Element(startReply, "records", -1) : -1) {}

    // True when the page may be read; else the status is set, naming function.
    // nameOf gives a child's share name (null when it has none).
    template <class NameOf>
    bool accept(Element *reply, Element *list, NameOf nameOf, ULDARStatus *status, const char *function) {
        const char *problem = nullptr;
        bool any = false;
        // The children are walked in place: this check must not be what
        // fails when memory runs short.
        for (Element *child = list ? list->first_child : nullptr; child && !problem; child = child->next) {
            any = true;
            const char *name = nameOf(child);
            if (name && !seen_.insert(name).second)
                problem = "Storage system returned a share twice in one iteration";
        }
        if (!problem && !any && getIntElement(reply, "records", 0) != 0)
            problem = "Storage system returned an empty page before the end of an iteration";
        if (!problem && announced_ >= 0 && (int64_t)seen_.size() > announced_)
            problem = "Storage system returned more shares than its iteration holds";
        if (problem) fail(status, problem, function);
        return !problem;
    }

private:
    int64_t announced_;
    std::set<std::string> seen_;
};

const char *shareNameOf(Element *share) { return getStringElement(share, "share-name"); }

const char *aclShareNameOf(Element *entry) {
    const char *name = getStringElement(entry, "share-name");
    return name ? name : getStringElement(getChildElement(entry, "user-acl-info"), "share-name");
}

void iterateCifsShares(ServerInfo *server, Element *start, const char *tag, WSIList *shares,
                       ULDARStatus *status) {
    static const char kFn[] = "iterateCifsShares";
    ElemPtr next = tagRequest("cifs-share-list-iter-next", tag, true);
    if (!next) return fail(status, "Failed to create API 'cifs-share-list-iter-next'", kFn);
    IterationPages pages(start);
    for (;;) {
        ElemPtr reply(wsi::invokeCursorStep(server, next.get()));
        // A page the system refused is a failure, not the end of the list.
        if (!inv::passed(reply.get())) return setErrorULDARI(status, reply.get(), server);
        if (!pages.accept(reply.get(), getChildElement(reply.get(), "cifs-shares"), shareNameOf, status, kFn))
            return;
        inv::forEachChild(getChildElement(reply.get(), "cifs-shares"), status, "Insufficient memory", kFn,
                          [&](Element *s) {
                              inv::addShare(shares, SHARE_PROTOCOL_CIFS, getStringElement(s, "share-name"),
                                            getStringElement(s, "mount-point"), status, kFn);
                          });
        if (checkStatus(status) || getIntElement(reply.get(), "records", 0) == 0) return;
    }
}

// One page of the access-list iteration.
void getShareACLInfosVREXResult(Element *reply, const ShareFilter *filter, WSIList *shares,
                                ULDARStatus *status) {
    static const char kFn[] = "getShareACLInfosVREXResult";
    inv::forEachChild(getChildElement(reply, "cifs-share-acls"), status, "Failed to create cifs-share-acls iterator",
                      kFn, [&](Element *entry) {
        Element *users = getChildElement(entry, "user-acl-info");
        if (!users) return;
        const char *name = getStringElement(entry, "share-name");
        if (!name) name = getStringElement(users, "share-name");
        if (!name) return fail(status, "Failed to retrieve share-name", kFn);
        if (!passesStringFilter(filterName(filter), name)) return;
        ShareInfo *share = inv::findListedShare(shares, name);
        if (!share) return fail(status, "Unable to locate underlying share for the  given ACL", kFn);
        inv::forEachChild(users, status, "Failed to locate access-rights iter", "getACLInfosVREX",
                          [&](Element *right) {
            const char *user = getStringElement(right, "user-name");
            if (!user) return;
            const char *rights = getStringElement(right, "access-rights");
            if (!rights) return fail(status, "Unable to retrieve access-rights field", "getACLInfoVREX");
            inv::addSplitACL(user, rights, share, status);
        });
    });
}

// The access-list iteration. False when it could not be started, so that the
// console table is read instead; any failure of the start is then cleared.
bool iterateShareACLs(ServerInfo *server, const ShareFilter *filter, WSIList *shares, ULDARStatus *status) {
    static const char kFn[] = "startCIFsShareACLListIter";
    ULDARStatus start{1, nullptr};
    ElemPtr request = inv::newElement("cifs-share-acl-list-iter-start");
    std::string tag;
    if (!request) {
        fail(&start, "Failed to create the cifs session start API ", kFn);
    } else if (filterName(filter) && !addStringElement(request.get(), "share-name", filterName(filter))) {
        fail(&start, "Failed to create API 'cifs-share-acl-list-iter-start'", kFn);
    } else {
        ElemPtr reply = inv::invoke(server, request.get());
        const char *t = inv::passed(reply.get()) ? getStringElement(reply.get(), "tag") : nullptr;
        if (!inv::passed(reply.get()))
            setErrorULDARI(&start, reply.get(), server);
        else if (!t)
            fail(&start, "failed to find cifs-share-acl \t\t\titeration tag", kFn);
        else
            tag = t;
    }
    bool started = !checkStatus(&start);
    clearULDARStatus(&start);
    if (!started) return false;

    ElemPtr next = tagRequest("cifs-share-acl-list-iter-next", tag.c_str(), true);
    if (!next) {
        fail(status, "Failed to cifs-share-acl-list-iter-next API", "nextCIFsShareACLListIter");
    } else {
        // What the start counts is left open here, so only the share
        // iteration is held to it; every access entry must name a listed
        // share in any case.
        IterationPages pages(nullptr);
        for (;;) {
            ElemPtr reply(wsi::invokeCursorStep(server, next.get()));
            if (!inv::passed(reply.get())) {
                setErrorULDARI(status, reply.get(), server);
                break;
            }
            if (!pages.accept(reply.get(), getChildElement(reply.get(), "cifs-share-acls"), aclShareNameOf, status,
                              "nextCIFsShareACLListIter"))
                break;
            getShareACLInfosVREXResult(reply.get(), filter, shares, status);
            if (checkStatus(status) || getIntElement(reply.get(), "records", 0) == 0) break;
        }
    }
    if (!checkStatus(status)) {
        if (ElemPtr end = tagRequest("cifs-share-acl-list-iter-end", tag.c_str(), false))
            inv::invoke(server, end.get());
        else
            fail(status, "Failed to cifs-share-acl-list-iter-end API", "endCIFsShareACLListIter");
    }
    return true;
}

void getShareACLInfoCLI(ServerInfo *server, const ShareFilter *filter, WSIList *shares, ULDARStatus *status) {
    static const char kFn[] = "getShareACLInfoCLI";
    ElemPtr request = inv::newElement("system-cli");
    if (!request) return fail(status, "Unable to create cli input element", kFn);
    ElemPtr args = inv::newElement("args");
    if (!args) return fail(status, "Unable to create cli args element", kFn);
    if (!addStringElement(args.get(), "arg", "cifs")) return fail(status, "Unable to add cifs argument", kFn);
    if (!addStringElement(args.get(), "arg", "shares")) return fail(status, "Unable to add shares argument", kFn);
    // The share name travels as one argument element of its own, never as part
    // of a command line, so it cannot add words to the command.
    if (filterName(filter) && !addStringElement(args.get(), "arg", filterName(filter)))
        return fail(status, "Unable to add shares filter argument", kFn);
    if (!addChildElement(request.get(), args.get())) return fail(status, "Unable to add arguments to input", kFn);
    args.release();
    ElemPtr reply = inv::invoke(server, request.get());
    if (!inv::passed(reply.get())) return setErrorULDARI(status, reply.get(), server);
    const char *output = getStringElement(reply.get(), "cli-output");
    if (output) inv::processACLCliResult(output, shares, status);
}

std::string_view trimmed(std::string_view s) {
    while (!s.empty() && isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
    while (!s.empty() && isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
    return s;
}

}  // namespace

namespace inv {

void getCIFSShares7(ServerInfo *server, const ShareFilter *filter, WSIList *shares, ULDARStatus *status) {
    static const char kFn[] = "getCIFSShares";
    ElemPtr start = shareRequest("cifs-share-list-iter-start", filterName(filter));
    if (!start) return fail(status, "Failed to create API 'cifs-share-list-iter-start'", kFn);
    ElemPtr reply = invoke(server, start.get());
    if (!passed(reply.get())) {
        if (reply && noCifsService(getResultErrorNum(reply.get()))) return;
        return setErrorULDARI(status, reply.get(), server);
    }
    const char *tag = getStringElement(reply.get(), "tag");
    iterateCifsShares(server, reply.get(), tag, shares, status);
    // The iteration holds resources on the system until it is ended.
    if (ElemPtr end = tagRequest("cifs-share-list-iter-end", tag, false)) invoke(server, end.get());
}

void getShareACLInfos7(ServerInfo *server, const ShareFilter *filter, WSIList *shares, ULDARStatus *status) {
    if (!iterateShareACLs(server, filter, shares, status)) getShareACLInfoCLI(server, filter, shares, status);
}

void getNFSShareNames(ServerInfo *server, const ShareFilter *filter, WSIList *shares, ULDARStatus *status) {
    static const char kFn[] = "getNFSShareNames";
    ElemPtr request = newElement("nfs-exportfs-list-rules");
    if (!request || (filterName(filter) && !addStringElement(request.get(), "pathname", filterName(filter))))
        return fail(status, "Failed to create API 'nfs-exportfs-list-rules'", kFn);
    ElemPtr reply = invoke(server, request.get());
    if (!passed(reply.get())) {
        if (reply && getResultErrorNum(reply.get()) == 13008) return;
        return setErrorULDARI(status, reply.get(), server);
    }
    forEachChild(getChildElement(reply.get(), "rules"), status, "Insufficient memory", kFn, [&](Element *rule) {
        const char *path = getStringElement(rule, "pathname");
        if (!path) path = "/";
        addShare(shares, SHARE_PROTOCOL_NFS, path, path, status, kFn);
    });
}

void processACLCliResult(const char *text, WSIList *shares, ULDARStatus *status) {
    if (!text) return;
    std::string_view rest(text);
    int lineNo = 0;
    ShareInfo *current = nullptr;
    while (!rest.empty() && !checkStatus(status)) {
        size_t nl = rest.find('\n');
        std::string_view line = rest.substr(0, nl);
        rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
        if (line.empty()) continue;
        // The column titles and the dashes under them.
        if (++lineNo <= 2) continue;
        size_t slash = line.find('/');
        if (!isspace(static_cast<unsigned char>(line[0]))) {
            std::string name(trimmed(line.substr(0, slash)));
            current = findListedShare(shares, name.c_str());
            if (!current) return;
            continue;
        }
        if (!current) return fail(status, "Malformed cifs shares input", "processACLCliResult");
        if (slash == std::string_view::npos) continue;
        std::string user(trimmed(line.substr(0, slash)));
        if (user.empty() || !isalnum(static_cast<unsigned char>(user[0])) ||
            static_cast<unsigned char>(user[0]) > 0x7f)
            continue;
        std::string rights(trimmed(line.substr(slash + 1)));
        if (rights.empty()) continue;
        addSplitACL(user.c_str(), rights.c_str(), current, status);
    }
}

}  // namespace inv
