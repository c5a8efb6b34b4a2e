// Performance counters and the SNMP objects of the system.
#include <algorithm>
#include <cctype>
#include <map>
#include <utility>
#include <vector>

#include "seven/common.h"

namespace vrexsim::seven {

namespace {

// The raw-reserve counters of a volume or an aggregate, in 4 KiB blocks, from
// its sizes; `object` is the performance object type the model's own
// counters for it sit under.
json reserveCounters(json &model, json &obj, const char *object) {
    // Integer division drops a partial block: 10 GiB gives 2621440 blocks, and a size below 4096
    // bytes gives 0.
    std::uint64_t total = u64(obj, "size-total") / 4096, used = u64(obj, "size-used") / 4096;
    long long pct = num(obj, "snapshot-reserve", 0);
    // An array of pairs, not an object, so the counters keep this order in the answer. The reserve
    // is multiplied before it is divided: 2621440 blocks at 20 percent give 524288, whereas
    // dividing 20 by 100 first would give 0.
    json c = json::array({
        json::array({"wv_fsinfo_blks_total", total}),
        json::array({"wv_fsinfo_blks_reserve", 0}),
        json::array({"wv_fsinfo_blks_used", used}),
        json::array({"wv_fsinfo_blks_used_by_plane0", used}),
        json::array({"wv_fsinfo_blks_blks_rsrv_holes", 0}),
        json::array({"wv_fsinfo_blks_blks_rsrv_overwrite", 0}),
        json::array({"wv_fsinfo_blks_overwrite_slider_pct", 100}),
        json::array({"wvblk_snap_reserve", total * static_cast<std::uint64_t>(pct) / 100}),
        json::array({"wv_fsinfo_blks_snap_reserve_pct", pct}),
    });
    // The model may set any counter of an instance, and add others.
    const json *perf = lookup(model, "perf");
    // Uses lookup rather than section, so asking for counters does not add empty perf entries to
    // the model.
    const json *objs = perf ? lookup(*perf, object) : nullptr;
    const json *extra = objs ? lookup(*objs, str(obj, "name").c_str()) : nullptr;
    if (!extra) return c;
    if (!extra->is_object()) fail(kEModel, "model: perf counters of " + str(obj, "name") + " are not an object");
    for (auto &[name, value] : extra->items()) {
        bool found = false;
        // A counter that exists already is replaced in place and keeps its position; an unknown
        // one is appended after the built-in ones.
        for (json &pair : c)
            if (pair[0] == name) pair[1] = value, found = true;
        if (!found) c.push_back(json::array({name, value}));
    }
    return c;
}

json instanceCounters(const json &counters) {
    // Starts as an explicit array so that an instance without counters yields an empty list and
    // not a JSON null.
    json c = json::array();
    for (auto &[name, value] : counters.items()) c.push_back(json::array({name, value}));
    return c;
}

using Instance = std::pair<std::string, json>;  // name, [[counter, value], ...]

// The instances a request asks for, in the order asked (all when none named).
std::vector<Instance> instancesOf(Call &c, const std::string &object) {
    std::vector<std::string> wanted;
    // Kept apart from the list of names because an "instances" element with no children asks for
    // no instance, whereas leaving the element out asks for all.
    bool named = false;
    if (pugi::xml_node w = c.api.child("instances")) {
        named = true;
        for (pugi::xml_node n : w.children()) wanted.emplace_back(n.text().get());
    }
    std::vector<Instance> out;
    // Volumes and aggregates publish the raw-reserve counters of their space.
    if (object == "volume" || object == "aggregate") {
        json &all = items(c.model, object == "volume" ? "volumes" : "aggregates");
        if (!named)
            for (json &o : all) out.emplace_back(str(o, "name"), reserveCounters(c.model, o, object.c_str()));
        for (const std::string &n : wanted) {
            // One unknown name fails the whole call. Matching ignores case, and the answer uses
            // the model's spelling of the name.
            json &o = requireNamed(all, "name", n, "Instance");
            out.emplace_back(str(o, "name"), reserveCounters(c.model, o, object.c_str()));
        }
        return out;
    }
    const json *perf = lookup(c.model, "perf");
    const json *obj = perf ? lookup(*perf, object.c_str()) : nullptr;
    // Object types other than volume and aggregate exist only if the model's perf section defines
    // them, so an unknown type is a bad parameter, not a missing object.
    if (!obj || !obj->is_object()) fail(kEInvalid, "Object type " + object + " not found");
    auto add = [&](const std::string &name, const json &counters) {
        if (!counters.is_object()) fail(kEModel, "model: perf counters of " + name + " are not an object");
        out.emplace_back(name, instanceCounters(counters));
    };
    if (!named)
        for (auto &[name, counters] : obj->items()) add(name, counters);
    for (const std::string &n : wanted) {
        // Scans the keys because the lookup must ignore case, which the JSON object's own find
        // does not. The name reported is the model's key, not the text of the request.
        auto hit = obj->begin();
        while (hit != obj->end() && !iequals(hit.key(), n)) ++hit;
        if (hit == obj->end()) fail(kENoObject, "Instance " + n + " of " + object + " not found");
        add(hit.key(), hit.value());
    }
    return out;
}

void perfObjectGetInstances(Call &c) {
    std::string object = requireParam(c.api, "objectname");
    // Instances are resolved before anything is written, so a bad object or instance name fails
    // with no partial list in the results.
    std::vector<Instance> chosen = instancesOf(c, object);
    std::vector<std::string> names;
    // A request without a counters element gives an empty list here, since pugixml lets a null
    // node be iterated, and an empty list means all counters below.
    for (pugi::xml_node n : c.api.child("counters").children()) names.emplace_back(n.text().get());

    addText(c.results, "timestamp", std::to_string(u64(c.model, "perf-timestamp", 1767225600)));
    pugi::xml_node list = c.results.append_child("instances");
    for (Instance &inst : chosen) {
        pugi::xml_node d = list.append_child("instance-data");
        addText(d, "name", inst.first);
        pugi::xml_node counters = d.append_child("counters");
        auto emit = [&](const json &pair) {
            pugi::xml_node cd = counters.append_child("counter-data");
            addValue(cd, "name", pair[0]);
            addValue(cd, "value", pair[1]);
        };
        if (names.empty())
            for (const json &pair : inst.second) emit(pair);
        // Counters come out in the order the request names them, a name given twice is written
        // twice, and a name the instance does not have is skipped without an error.
        for (const std::string &n : names)
            for (const json &pair : inst.second)
                if (pair[0] == n) emit(pair);
    }
}

using Oid = std::vector<unsigned long>;

// Dotted identifier, with or without the leading dot.
std::optional<Oid> parseOid(const std::string &text) {
    Oid oid;
    size_t i = text.size() && text[0] == '.' ? 1 : 0;
    while (i < text.size()) {
        size_t j = i;
        unsigned long v = 0;
        // At most nine digits are read for each number, which keeps the value within 999999999 and
        // free of overflow. A tenth digit stops the loop and is then rejected below because it is
        // not a dot.
        while (j < text.size() && std::isdigit(static_cast<unsigned char>(text[j])) && j - i < 9)
            v = v * 10 + static_cast<unsigned long>(text[j++] - '0');
        // No digit read means an empty part, as in "1..3", or a stray character; either makes the
        // whole identifier invalid.
        if (j == i || (j < text.size() && text[j] != '.')) return std::nullopt;
        oid.push_back(v);
        i = j + 1;
        if (j + 1 == text.size()) return std::nullopt;  // trailing dot
    }
    if (oid.empty()) return std::nullopt;
    return oid;
}

std::string oidText(const Oid &oid, bool leadingDot) {
    std::string s;
    // Only the first number can go without a dot: {1, 3, 6} gives "1.3.6", or ".1.3.6" with
    // leadingDot.
    for (unsigned long v : oid) s += (s.empty() && !leadingDot ? "" : ".") + std::to_string(v);
    return s;
}

// The SNMP objects: the portal table the system keeps for its iSCSI portals,
// then whatever the model's "snmp" table sets.
std::map<Oid, std::string> snmpTable(json &model) {
    // Keyed by number vectors, not text, so that the order is that of a table walk: a part 2 comes
    // before 10, while as strings "10" would come first.
    std::map<Oid, std::string> t;
    auto put = [&](const std::string &k, const std::string &v) {
        // A later put for the same identifier overwrites the earlier one, which is how the model's
        // snmp entries, added last, win over the built-in ones.
        if (auto oid = parseOid(k)) t[*oid] = v;
        else fail(kEModel, "model: bad SNMP identifier " + k);
    };
    // Portal rows are numbered from 1, so the first portal's name ends in .1.1 and the second's in
    // .1.2.
    long long i = 0;
    for (json &p : items(section(model, "iscsi"), "portals")) {
        ++i;
        put("1.3.6.1.3.9999.1.3.1.1.5.1." + std::to_string(i), str(p, "interface-name"));
        put("1.3.6.1.3.9999.1.4.1.1.2.1." + std::to_string(i), str(p, "tpgroup-tag"));
    }
    put("1.3.6.1.3.9999.1.6.1.1.2.1", str(section(model, "system-info"), "system-name", "sim"));
    json &overrides = section(model, "snmp");
    for (auto &[k, v] : overrides.items()) put(k, str(overrides, k.c_str()));
    return t;
}

Oid requestOid(Call &c) {
    std::string text = requireParam(c.api, "object-id");
    auto oid = parseOid(text);
    if (!oid) fail(kEInvalid, "Invalid object identifier: " + text);
    return *oid;
}

void snmpGet(Call &c) {
    auto table = snmpTable(c.model);
    auto it = table.find(requestOid(c));
    if (it == table.end()) fail(kENoObject, "No such object: " + paramOr(c.api, "object-id", ""));
    addText(c.results, "value", it->second);
}

// Past the last object the answer repeats the identifier asked for, which ends
// a table walk.
void snmpGetNext(Call &c) {
    auto table = snmpTable(c.model);
    Oid asked = requestOid(c);
    // requestOid has already refused a missing or empty object-id, so front() has a character to
    // read. The line must stay after that call.
    bool dot = paramOr(c.api, "object-id", "").front() == '.';
    // Takes the first identifier strictly after the one asked for, which need not exist itself:
    // asking for 1.3.6.1.3.9999.1.3 with one portal finds 1.3.6.1.3.9999.1.3.1.1.5.1.1.
    auto it = table.upper_bound(asked);
    addText(c.results, "next-object-id", oidText(it == table.end() ? asked : it->first, dot));
    addText(c.results, "value", it == table.end() ? "" : it->second);
}

}  // namespace

void addPerfHandlers(HandlerTable &t) {
    t["perf-object-get-instances"] = perfObjectGetInstances;
    t["snmp-get"] = snmpGet;
    t["snmp-get-next"] = snmpGetNext;
}

}  // namespace vrexsim::seven
