// Allocation failure, driven on purpose: a representative call of each family
// runs once to count the allocations it asks the memory wrappers for, then
// again with the 1st, 2nd, ... Nth of them failing. Each run must end in a
// complete result or in the failure the call documents for lack of memory,
// never a crash, a leak (LeakSanitizer checks at exit) or a half-filled
// result; and the same call must succeed afterwards. A later family adds one
// row to families() here, or to libraryFamilies() (library_rows.cc) for the
// families above the transports.
#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <algorithm>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "foundation/list_ptr.h"
#include "reliability/sweep_rows.h"
#include "foundation/platform.h"
#include "reliability/sweep_env.h"
#include "support/test_certs.h"
#include "wbemuldari/cmode_iter.h"
#include "wbemuldari/element.h"
#include "wbemuldari/filer.h"
#include "wbemuldari/invoke.h"

namespace reliability {

void PrintTo(const Family &f, std::ostream *os) { *os << f.name; }

std::string describe(const Outcome &o) {
    switch (o.kind) {
    case Outcome::Complete: return "complete";
    case Outcome::Null: return "null";
    default: return "failed: " + o.text + " (errno " + std::to_string(o.errnum) + ")";
    }
}

Outcome statusOutcome(ULDARStatus *st) {
    Outcome o = Outcome::failed(st->message ? st->message : "");
    clearULDARStatus(st);
    return o;
}

bool isMemoryText(const std::string &text) {
    // Besides the words for memory itself, the texts for a request, an
    // iterator or a connection handle that could not be built: making those
    // fails only when memory runs out.
    for (const char *w : {"nsufficient memory", "nsufficient Memory", "nsufficient meomory", "allocat", "no memory",
                          "err=12", "(12)", "errno 12", "reate", "creation", "add ", "append", "terator", "duplicate", "encode",
                          "Generating"})
        if (text.find(w) != std::string::npos) return true;
    return false;
}

namespace {

// The reply of an invocation as an outcome; `full` says whether a passed
// reply holds everything the call asked for.
Outcome judgeReply(Element *reply, const std::function<bool(Element *)> &full) {
    if (!reply) return Outcome::null();
    Outcome o = checkResultStatus(reply) == 1
                    ? (full(reply) ? Outcome::complete() : Outcome::failed("half-filled reply"))
                    : Outcome::failed(getResultErrorString(reply) ? getResultErrorString(reply) : "",
                                      getResultErrorNum(reply));
    freeElement(reply);
    return o;
}

// --- element trees: parse a reply text and write it out again ----------------
const char kTreeText[] =
    "<results status=\"passed\"><volumes><volume-info><name>vol0</name>"
    "<size-total>1024</size-total><state>online</state></volume-info>"
    "<volume-info><name>vol&amp;1</name><comment><![CDATA[a<b]]></comment></volume-info>"
    "</volumes><records>2</records></results>";

Outcome treeRoundTrip(const Arm &arm) {
    arm();
    Element *tree = getElemFromRawXMLInput(kTreeText);
    if (!tree) return Outcome::null();
    char *text = getElementAsString(tree);
    freeElement(tree);
    if (!text) return Outcome::null();
    Element *again = getElemFromRawXMLInput(text);
    freeMemory(text);
    if (!again) return Outcome::null();
    Element *volumes = getChildElement(again, "volumes");
    int n = 0;
    ElementIterator *it = createIterator(volumes);
    if (!it) {
        freeElement(again);
        return Outcome::null();
    }
    while (getNextElement(it)) ++n;
    releaseIterator(it);
    bool whole = n == 2 && getIntElement(again, "records", 0) == 2;
    freeElement(again);
    return whole ? Outcome::complete() : Outcome::failed("half-filled tree");
}

// --- transports: one API call over a road --------------------------------------
Outcome versionOver(int transportType, const Arm &arm) {
    arm();
    ServerInfo *s = Sim::seven().connect(transportType);
    if (!s) return Outcome::null();
    Element *req = createElement("system-get-version");
    if (!req) {
        destroyServerInfo(s);
        return Outcome::null();
    }
    Outcome o = judgeReply(invokeServerElement(s, req), [](Element *r) {
        const char *v = getStringElement(r, "version");
        return v && *v;
    });
    freeElement(req);
    destroyServerInfo(s);
    return o;
}

// --- invocation: a list API kept by runAPI, its names collected ---------------
Outcome listVolumes(const Arm &arm) {
    arm();
    ServerInfo *s = Sim::seven().connect(KESTRO_TRANSPORT_HTTP);
    if (!s) return Outcome::null();
    ULDARStatus st{1, nullptr};
    Element *req = createVerboseAPI(nullptr, nullptr, "volume-list-info", 1, &st);
    Outcome o = Outcome::complete();
    VREXResult result{};
    if (!req) {
        o = st.message ? statusOutcome(&st) : Outcome::null();
    } else {
        runAPI(req, s, nullptr, "name", "volume-info", "volumes", &result, &st);
        if (checkStatus(&st)) {
            o = statusOutcome(&st);
        } else {
            const char *path[] = {"volumes", nullptr};
            WSIList *names = nullptr;
            if (!processElements(result.reply, path, "name", &names)) {
                o = Outcome::null();  // its documented failure: 0, no list
            } else {
                if (WSIList_getLength(names) != 6)
                    o = Outcome::failed("half-filled list of " + std::to_string(WSIList_getLength(names)));
                freeProcessElements(names);
            }
        }
    }
    clearVREXResult(&result);
    freeElement(req);
    destroyServerInfo(s);
    clearULDARStatus(&st);
    return o;
}

// --- paging: every volume of the cluster system, two a page --------------------
Outcome walkVolumes(const Arm &arm) {
    arm();
    ServerInfo *s = Sim::cluster().connect(KESTRO_TRANSPORT_HTTP);
    if (!s) return Outcome::null();
    ULDARStatus st{1, nullptr};
    Element *req = createCModeGetIterElement("volume-get-iter", nullptr, 0, &st);
    Outcome o = Outcome::complete();
    if (!req) {
        o = statusOutcome(&st);
        destroyServerInfo(s);
        return o;
    }
    CModeVREXIter *it = newCModeVREXIter(s, req, 2, &st);
    int n = 0;
    bool failedPage = false;
    for (Element *rec; it && (rec = getNextCModeVREXIter(it, &st));) {
        if (checkResultStatus(it->reply) != 1) {
            o = Outcome::failed(getResultErrorString(it->reply) ? getResultErrorString(it->reply) : "",
                                getResultErrorNum(it->reply));
            failedPage = true;
            break;
        }
        ++n;
    }
    if (!failedPage) {
        if (checkStatus(&st))
            o = statusOutcome(&st);
        else if (!it)
            o = Outcome::null();
        else if (n != 6)
            o = Outcome::failed("half-filled walk");
    }
    freeCModeVREXIter(it);
    freeElement(req);
    destroyServerInfo(s);
    clearULDARStatus(&st);
    return o;
}

// --- registry: three records read back from the registry file ------------------
class RegistryHome {
public:
    RegistryHome() {
        dir_ = testsupport::makeTempDir("alloc-registry");
        setenv("PEGASUS_HOME", dir_.c_str(), 1);
        FILE *f = fopen((dir_ + "/cfilers.dat").c_str(), "wb");
        ULDARStatus st{1, nullptr};
        for (std::string t : {"A1:127.0.0.1:root:1:443:0:secret:1", "B2:fe80--1:admin:0:80:4:pw:1",
                              "C3:filer-c:u:0:0:0:x:0"}) {
            basicEncode(t.data());
            writeFilerToDisk(&st, f, t.c_str());
        }
        fclose(f);
        clearULDARStatus(&st);
    }
    ~RegistryHome() { unsetenv("PEGASUS_HOME"); }

private:
    std::string dir_;
};

Outcome readRegistry(const Arm &arm) {
    static RegistryHome home;
    // The list is the caller's, made before the call.
    wsi::ListPtr filers = wsi::makeList([](void *f) { freeFiler(static_cast<Filer *>(f)); });
    ULDARStatus st{1, nullptr};
    arm();
    getFilersFromDiskFile(&st, filers.get());
    if (checkStatus(&st)) return statusOutcome(&st);
    std::vector<std::string> ids;
    for (WSIList *p = WSIList_getFirst(filers.get()); p; p = WSIList_getNext(p))
        ids.push_back(static_cast<Filer *>(WSIList_getElement(p))->systemId);
    return ids == std::vector<std::string>{"A1", "B2", "C3"} ? Outcome::complete()
                                                             : Outcome::failed("half-filled registry");
}


std::string failureKey(const Outcome &o) { return o.text + " (errno " + std::to_string(o.errnum) + ")"; }

// What an HTTP or HTTPS exchange gives when memory runs out.
const std::set<std::string> kHttpMemory = {
    "Memory allocation failure (errno 12)",
    "Unable to allocate memory for username. (errno 12)",
    "Unable to allocate memory for password. (errno 12)",
    "Unable to allocate memory during http post request (errno 12)",
    "Can't connect to host (err=12). (errno 12)",
};

std::set<std::string> with(std::set<std::string> base, std::initializer_list<const char *> more) {
    for (const char *m : more) base.insert(m);
    return base;
}

// The HTTP failures as a status record holds them after setErrorULDARI.
std::set<std::string> asFilerReturn(const std::set<std::string> &replies) {
    std::set<std::string> out;
    for (const std::string &r : replies)
        out.insert("Filer return: " + r.substr(0, r.rfind(" (errno")) +
                   " - With storage system 127.0.0.1. (errno 0)");
    return out;
}

const std::vector<Family> &families() {
    static const std::vector<Family> f = {
        {"element_trees", treeRoundTrip, {}, true, "element trees", "parse a reply text, write it out, parse it again"},
        {"http", [](const Arm &a) { return versionOver(KESTRO_TRANSPORT_HTTP, a); }, kHttpMemory, true, "transports",
         "system-get-version over HTTP"},
        {"https", [](const Arm &a) { return versionOver(KESTRO_TRANSPORT_HTTPS, a); }, kHttpMemory, true, "transports",
         "system-get-version over HTTPS"},
        {"daemon_socket",
         [](const Arm &a) { return versionOver(KESTRO_TRANSPORT_DAEMON, a); },
         {"Memory allocation failure (errno 12)", "VSM - Can't allocate request XML buffer (errno 13922)",
          "VSM - Can't encode request (errno 13011)", "VSM - Can't connect to host (12) (errno 13055)"},
         true, "transports", "system-get-version over the daemon socket"},
        {"invocation", listVolumes,
         with(asFilerReturn(kHttpMemory), {"Failed to add 'Verbose' parameter (errno 0)", "Insufficient memory (errno 0)"}),
         true, "invocation",
         "runAPI of volume-list-info, processElements of its names"},
        {"paging", walkVolumes,
         with(kHttpMemory, {"Insufficient memory (errno 0)", "Failed to add tag to API (errno 0)",
                            "Unable to create API 'volume-get-iter' (errno 0)"}),
         true, "paging", "walk of volume-get-iter, two records a page (three pages)"},
        {"registry", readRegistry,
         {"Insufficient memory (errno 0)", "Insufficient meomory (errno 0)",
          "Unable to duplicate filer string (errno 0)"},
         false, "registry", "getFilersFromDiskFile of three records"},
    };
    static const std::vector<Family> all = [] {
        std::vector<Family> v = f;
        for (Family &row : libraryFamilies()) v.push_back(std::move(row));
        return v;
    }();
    return all;
}

class AllocationSweep : public ::testing::TestWithParam<Family> {};

TEST_P(AllocationSweep, EveryAllocationFailingInTurn) {
    const Family &fam = GetParam();
    // Failures the library makes itself are retried after a pause; the pauses
    // pass at once.
    std::optional<wsi::ScopedFakeClock> clock;
    std::optional<ScopedInstantWaits> instant;
    if (fam.realWaits)
        instant.emplace();
    else
        clock.emplace();
    long failAt = 0, start = 0, end = -1;
    const Arm arm{[&] {
                      start = wsi::allocationsMade();
                      end = -1;
                      wsi::failAllocationAt(failAt);
                  },
                  [&] {
                      end = wsi::allocationsMade();
                      wsi::failAllocationAt(0);
                  }};
    auto run = [&](long nth) {
        failAt = nth;
        Outcome o = fam.call(arm);
        wsi::failAllocationAt(0);
        return o;
    };
    // Once to warm up (certificates, first-use state, the reference result a
    // row compares with), once to count.
    ASSERT_EQ(describe(run(0)), "complete");
    ASSERT_EQ(describe(run(0)), "complete");
    const long points = (end >= 0 ? end : wsi::allocationsMade()) - start;
    ASSERT_GT(points, 0);
    const long stride = fullSweep() || fam.everyPointQuick ? 1 : std::max(1L, points / kQuickPoints);

    std::map<std::string, int> seen;
    long driven = 0, open = 0;
    for (long nth = 1; nth <= points; nth += stride) {
        Outcome o = run(nth);
        ++driven;
        seen[describe(o)]++;
        const bool documented = o.kind == Outcome::Complete ||
                                (o.kind == Outcome::Null && fam.nullAllowed) ||
                                (o.kind == Outcome::Failed && (fam.memoryFailures.count(failureKey(o)) ||
                                                               (fam.memoryWords && isMemoryText(o.text))));
        if (!documented) {
            if (fam.openFinding) {
                ++open;
                if (getenv("WBEMULDARI_SWEEP_OUTCOMES")) printf("  open finding at allocation %ld: %s\n", nth, describe(o).c_str());
            } else
                ADD_FAILURE() << "allocation " << nth << ": " << describe(o);
        }
        // The library still works: the same call, with nothing failing.
        const std::string after = describe(run(0));
        if (after != "complete" && fam.openFinding) {
            ++open;
            continue;
        }
        ASSERT_EQ(after, "complete") << "after allocation " << nth;
    }
    if (HasFailure() || open || getenv("WBEMULDARI_SWEEP_OUTCOMES"))
        for (const auto &[what, n] : seen) printf("  %s: %d x %s\n", fam.name, n, what.c_str());
    if (fam.openFinding) {
        RecordProperty("open_findings", std::to_string(open));
        RecordProperty("open_finding", fam.openFinding);
    }
    RecordProperty("allocation_points", std::to_string(points));
    RecordProperty("points_driven", std::to_string(driven));
    RecordProperty("subsystem", fam.subsystem);
    RecordProperty("call", fam.what);
}

INSTANTIATE_TEST_SUITE_P(Families, AllocationSweep, ::testing::ValuesIn(families()),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace
}  // namespace reliability
