// Quota rules, the quota report and switching quotas per volume. The report
// only shows volumes whose quotas are on, so switching is visible in it.
#include "cluster/families.h"
#include "cluster/iter.h"
#include "cluster/model.h"
#include "vrexsim/xml.h"

namespace vrexsim::cluster {

namespace {

// Tabs keep the four parts apart: without them volume "a" with tree "bc" and volume "ab" with tree
// "c" would both start "abc". Both quota listings build their row keys here, so a rule has the
// same key in each.
std::string quotaKey(const json &q) {
    return str(q, "volume") + '\t' + str(q, "tree") + '\t' + str(q, "quota-type") + '\t' + str(q, "quota-target");
}

// Writes only the fields the record has, in the order of the list and not of the record.
void copyAll(pugi::xml_node rec, const json &q, std::initializer_list<const char *> fields) {
    for (const char *f : fields)
        if (has(q, f)) addText(rec, f, str(q, f));
}

void renderEntry(const Row &r, pugi::xml_node rec) {
    const json &q = *r.obj;
    addText(rec, "volume", str(q, "volume"));
    // The rule list sends the model's "tree" as "qtree", while the report keeps the name "tree".
    addText(rec, "qtree", str(q, "tree"));
    copyAll(rec, q, {"quota-target", "quota-type", "disk-limit", "file-limit", "soft-disk-limit", "soft-file-limit",
                     "threshold", "policy", "vserver"});
}

void renderReport(const Row &r, pugi::xml_node rec) {
    copyAll(rec, *r.obj, {"quota-target", "volume", "tree", "quota-type", "disk-limit", "disk-used", "file-limit",
                          "files-used", "soft-disk-limit", "soft-file-limit", "threshold", "vserver"});
}

// The volume and, when the path goes below it, the qtree of a report path.
std::pair<std::string, std::string> splitPath(const std::string &path) {
    auto vol = volumeOfPath(path);
    if (!vol) fail(kErrInvalidInput, "Invalid path \"" + path + "\"");
    // Slashes are trimmed at both ends, so a remainder of "/q1/" becomes "q1" and a lone "/"
    // becomes empty, which the report takes as no qtree filter.
    std::string rest = path.substr(5 + vol->size());
    while (!rest.empty() && rest.front() == '/') rest.erase(0, 1);
    while (!rest.empty() && rest.back() == '/') rest.pop_back();
    return {*vol, rest};
}

// Switching on takes as many status polls as the volume's "quota-on-polls"
// before quotas report "on"; until then they are "initializing".
Handler switchQuota(const char *state) {
    // The handler keeps the pointer and not the text, so state must outlive the table, as the
    // literals "on" and "off" do.
    return [=](Call &c) {
        json &v = volumeNamed(c.model, need(c.api, "volume"));
        bool on = std::string(state) == "on";
        long long polls = on ? num(v, "quota-on-polls", 0) : 0;
        v["quota"] = on && polls > 0 ? "initializing" : state;
        // Switching off stores 0, which drops what an earlier switch on had left to count.
        v["_quota-polls-left"] = polls;
    };
}

}  // namespace

void addQuotaHandlers(HandlerTable &t) {
    t["quota-list-entries-iter"] = [](Call &c) {
        answerGetIter(c, [&] {
            Listing l{"quota-entry", {}, {}, renderEntry};
            for (const json &q : arr(c.model, "quotas"))
                if (q.is_object()) l.add(quotaKey(q), &q);
            return l;
        });
    };
    t["quota-report-iter"] = [](Call &c) {
        std::string vol, tree;
        if (auto path = param(c.api, "path"); path && !path->empty()) std::tie(vol, tree) = splitPath(*path);
        if (!vol.empty()) volumeNamed(c.model, vol);
        Listing l{"quota", {}, {}, renderReport};
        for (const json &q : arr(c.model, "quotas")) {
            if (!q.is_object() || (!vol.empty() && str(q, "volume") != vol) ||
                (!tree.empty() && str(q, "tree") != tree))
                continue;
            // Looked up for each rule: one whose volume is missing, has no "quota" field or is
            // still "initializing" stays out of the report.
            const json *v = findBy(c.model, "volumes", "name", str(q, "volume"));
            if (v && str(*v, "quota", "off") == "on") l.add(quotaKey(q), &q);
        }
        answerGetIter(c, std::move(l));
    };
    t["quota-off"] = switchQuota("off");
    t["quota-on"] = switchQuota("on");
    t["quota-status"] = [](Call &c) {
        json &v = volumeNamed(c.model, need(c.api, "volume"));
        std::string status = str(v, "quota", "off");
        // Each poll moves the model on, so asking has an effect. With "quota-on-polls" at 2 the
        // count goes to 1 and then 0, both answered "initializing"; the third poll takes it to -1
        // and is the first to answer "on".
        if (status == "initializing") {
            long long left = num(v, "_quota-polls-left", 0) - 1;
            v["_quota-polls-left"] = left;
            if (left < 0) v["quota"] = status = "on";
        }
        addText(c.results, "status", status);
    };
}

}  // namespace vrexsim::cluster
