// CIFS shares and their access lists (server-side iterations and the console
// table), and NFS exports.
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "seven/common.h"

namespace vrexsim::seven {

namespace {

// Answers the CIFS share calls and the NFS export rules. A share listing runs as start, next and
// end: iterStart stores the matching share names in the model under a tag, iterNext reads that
// entry, writes a batch and moves its position, and iterEnd removes it. Shares and access lists
// use the same three functions and differ only in kind and emitter. The console command takes the
// same share selection but answers in one text table.
constexpr size_t kMaxIterations = 256;  // a client that never ends its iterations must not grow the model

json &cifsOnline(json &model) {
    requireLicensed(model, "cifs");
    json &cifs = section(model, "cifs");
    // The configuration is checked before the status, so a system that is neither configured nor
    // running reports the former. Both default to working values when the model is silent.
    if (!flag(cifs, "configured", true)) fail(kECifsNotConfigured, "CIFS is not configured");
    if (str(cifs, "status", "started") != "started") fail(kECifsNotRunning, "CIFS is not running");
    return cifs;
}

// The shares a request asks for: the named one (none when unknown) or all.
std::vector<json *> wantedShares(json &cifs, const std::optional<std::string> &name) {
    std::vector<json *> out;
    // The result points into the model's shares array, so it holds only while no share is added or
    // removed.
    for (json &s : items(cifs, "shares"))
        if (!name || iequals(str(s, "share-name"), *name)) out.push_back(&s);
    return out;
}

json &iterations(json &model) { return section(section(model, "_state"), "iterations"); }

void iterStart(Call &c, const char *kind) {
    json &cifs = cifsOnline(c.model);
    if (std::string(kind) == "acls" && !flag(cifs, "acl-iterator", true))
        fail(kENoApi, "Unable to find API: cifs-share-acl-list-iter-start");
    json names = json::array();
    // Only the names are stored, not the shares. iterNext looks each one up again, so a batch
    // shows the share as it is at that moment.
    for (json *s : wantedShares(cifs, param(c.api, "share-name"))) names.push_back(str(*s, "share-name"));
    // At the limit of 256 the entry that sorts first is dropped, so a client still using that tag
    // gets an invalid tag error on its next call.
    json &its = iterations(c.model);
    while (its.size() >= kMaxIterations) its.erase(its.begin());
    json &st = section(c.model, "_state");
    // The counter lives in the model and only grows, so ending an iteration does not free its
    // number for reuse.
    long long seq = num(st, "iter-seq", 0) + 1;
    st["iter-seq"] = seq;
    char tag[32];
    // The number leads so that the oldest iteration sorts first.
    std::snprintf(tag, sizeof tag, "cifs-%08lld-%s", seq, kind);
    // For the first iteration of shares the tag is "cifs-00000001-shares". Position 0 points at
    // the first stored name.
    its[tag] = {{"kind", kind}, {"names", names}, {"pos", 0}};
    addText(c.results, "tag", tag);
    // This is the number of names matched at the start; the batches may deliver fewer in total if
    // shares disappear in between.
    addInt(c.results, "records", static_cast<long long>(names.size()));
}

json &iteration(Call &c, const char *kind) {
    std::string tag = requireParam(c.api, "tag");
    json &its = iterations(c.model);
    auto it = its.find(tag);
    // The kind must match as well, so a tag from the share listing cannot be used with the access
    // list calls.
    if (it == its.end() || str(*it, "kind") != kind) fail(kEInvalid, "Invalid iteration tag: " + tag);
    return *it;
}

using EmitShare = void (*)(pugi::xml_node list, json &share);

void iterNext(Call &c, const char *kind, const char *listTag, EmitShare emit) {
    json &it = iteration(c, kind);
    // Text that is not a number converts to 0, and like a negative value it is raised to 1, so a
    // call on an unfinished list always moves forward.
    long long max = std::strtoll(paramOr(c.api, "maximum", "20").c_str(), nullptr, 10);
    if (max < 1) max = 1;
    json &names = items(it, "names");
    size_t pos = static_cast<size_t>(num(it, "pos"));
    long long records = 0;
    pugi::xml_node list = c.results.append_child(listTag);
    json &shares = items(section(c.model, "cifs"), "shares");
    // A name whose share is gone advances the position but does not count as a record. With 45
    // shares and a maximum of 20, the calls return 20, 20, 5 and then 0 records.
    for (; pos < names.size() && records < max; ++pos) {
        json *s = findNamed(shares, "share-name", names[pos].get<std::string>());
        if (!s) continue;  // removed since the iteration started
        emit(list, *s);
        ++records;
    }
    // Saved in the stored iteration, so the next call with this tag continues after the last name
    // handled.
    it["pos"] = pos;
    addInt(c.results, "records", records);
}

void iterEnd(Call &c, const char *kind) {
    // Called for its checks alone: an unknown tag or one of the other kind fails here, before the
    // erase.
    iteration(c, kind);
    iterations(c.model).erase(requireParam(c.api, "tag"));
}

void emitShare(pugi::xml_node list, json &s) {
    copyFields(list.append_child("cifs-share-info"), s,
               {"share-name", "mount-point", "description", "maxusers", "umask", "caching"});
}

void emitAcl(pugi::xml_node list, json &s) {
    pugi::xml_node a = list.append_child("cifs-share-acl-info");
    copyFields(a, s, {"share-name"});
    pugi::xml_node u = a.append_child("user-acl-info");
    for (json &e : items(s, "acl")) copyFields(u.append_child("access-rights-info"), e, {"user-name", "access-rights"});
}

// The console table of "cifs shares": two title lines, then each share with
// its access entries indented below it.
std::string cifsSharesTable(json &cifs, const std::optional<std::string> &name) {
    std::string out = "Name         Mount Point                       Description\n"
                      "----         -----------                       -----------\n";
    std::vector<json *> shares = wantedShares(cifs, name);
    if (shares.empty()) return out + "No share is matching that name.\n";
    // Columns padded as the console pads them; long names widen a line rather
    // than being cut.
    auto padded = [](std::string s, size_t width) { return s.size() < width ? s + std::string(width - s.size(), ' ') : s; };
    for (json *s : shares) {
        // Each padded column is followed by one space, so a name of 4 characters takes 13 and one
        // of 20 takes 21, pushing the rest of its line to the right.
        out += padded(str(*s, "share-name"), 12) + " " + padded(str(*s, "mount-point"), 33) + " " +
               str(*s, "description") + "\n";
        for (json &e : items(*s, "acl"))
            out += "\t\t\t" + str(e, "user-name") + " / " + str(e, "access-rights") + "\n";
    }
    return out;
}

// Only the console command the share listing needs; nothing is ever executed.
void systemCli(Call &c) {
    std::vector<std::string> args;
    for (pugi::xml_node a : c.api.child("args").children("arg")) args.emplace_back(a.text().get());
    // Accepts exactly "cifs shares", with at most one share name after it. This is checked first,
    // so any other command gets the same error whatever state CIFS is in.
    if (args.size() < 2 || args.size() > 3 || args[0] != "cifs" || args[1] != "shares")
        fail(kEInvalid, "Command not available on this system");
    json &cifs = cifsOnline(c.model);
    std::optional<std::string> name;
    if (args.size() == 3) name = args[2];
    addText(c.results, "cli-output", cifsSharesTable(cifs, name));
    addInt(c.results, "cli-result-value", 0);
}

void emitHosts(pugi::xml_node rule, const json &exp, const char *key) {
    auto it = exp.find(key);
    // A key that is absent or not an array writes nothing, while an empty array still writes its
    // element, without hosts.
    if (it == exp.end() || !it->is_array()) return;
    pugi::xml_node hosts = rule.append_child(key);
    for (const json &h : *it) addValue(hosts.append_child("exports-hostname-info"), "name", h);
}

void nfsExportfsListRules(Call &c) {
    requireLicensed(c.model, "nfs");
    auto wanted = param(c.api, "pathname");
    pugi::xml_node rules = c.results.append_child("rules");
    for (json &e : items(section(c.model, "nfs"), "exports")) {
        // Paths are compared exactly, case included. One that matches no export gives an empty
        // rules element, not an error.
        if (wanted && str(e, "pathname") != *wanted) continue;
        pugi::xml_node r = rules.append_child("exports-rule-info");
        copyFields(r, e, {"pathname", "actual-pathname"});
        for (const char *k : {"read-only", "read-write", "root"}) emitHosts(r, e, k);
    }
}

}  // namespace

void addShareHandlers(HandlerTable &t) {
    // The kind given to start, next and end must be the same word, since it is stored with the
    // iteration and compared on each later call.
    t["cifs-share-list-iter-start"] = [](Call &c) { iterStart(c, "shares"); };
    t["cifs-share-list-iter-next"] = [](Call &c) { iterNext(c, "shares", "cifs-shares", emitShare); };
    t["cifs-share-list-iter-end"] = [](Call &c) { iterEnd(c, "shares"); };
    t["cifs-share-acl-list-iter-start"] = [](Call &c) { iterStart(c, "acls"); };
    t["cifs-share-acl-list-iter-next"] = [](Call &c) { iterNext(c, "acls", "cifs-share-acls", emitAcl); };
    t["cifs-share-acl-list-iter-end"] = [](Call &c) { iterEnd(c, "acls"); };
    t["system-cli"] = systemCli;
    t["nfs-exportfs-list-rules"] = nfsExportfsListRules;
}

}  // namespace vrexsim::seven
