// Performance counters and SNMP values, both read from static model tables.
#include <algorithm>
#include <cctype>
#include <optional>
#include <string_view>
#include <vector>

#include "cluster/families.h"
#include "cluster/model.h"
#include "vrexsim/xml.h"

namespace vrexsim::cluster {

namespace {

// Appends one instance to the reply's list. Both callers check that counters is an object before
// passing it. An empty wanted node means no selection was requested.
void addCounters(pugi::xml_node inst, const std::string &name, const json &counters, pugi::xml_node wanted) {
    pugi::xml_node data = inst.append_child("instance-data");
    addText(data, "name", name);
    pugi::xml_node list = data.append_child("counters");
    auto add = [&](const std::string &counter, const json &value) {
        pugi::xml_node cd = list.append_child("counter-data");
        addText(cd, "name", counter);
        addText(cd, "value", scalarText(value));
    };
    // Tests whether the element exists, not whether it has children: a request with an empty
    // counters element gets an instance without counters.
    if (!wanted) {
        for (const auto &[counter, value] : counters.items())
            if (!value.is_structured()) add(counter, value);
        return;
    }
    // Follows the request's order and repeats a counter asked for twice. Names the instance does
    // not have are passed over without an error.
    for (pugi::xml_node w : wanted.children("counter")) {
        std::string counter = w.text().get();
        auto it = counters.find(counter);
        if (it != counters.end() && !it->is_structured()) add(counter, *it);
    }
}

// Object identifiers order by their numeric components; a component that is
// not a number orders by its text after all numbers.
std::vector<std::string_view> components(std::string_view oid) {
    // The parts are views into oid, so the text behind it must outlive them. Leading and doubled
    // dots vanish: ".1.3..6" gives 1, 3, 6.
    std::vector<std::string_view> parts;
    while (!oid.empty()) {
        if (oid.front() == '.') {
            oid.remove_prefix(1);
            continue;
        }
        std::size_t dot = oid.find('.');
        parts.push_back(oid.substr(0, dot));
        // The dot itself stays at the front and is dropped in the next round.
        oid.remove_prefix(dot == std::string_view::npos ? oid.size() : dot);
    }
    return parts;
}

bool numeric(std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)); });
}

int compareComponent(std::string_view a, std::string_view b) {
    bool na = numeric(a), nb = numeric(b);
    if (na != nb) return na ? -1 : 1;
    // Digits are compared as text, so a component of any length works without overflow. Once
    // leading zeros are gone the longer number is the larger: 10 comes after 9, and 007 equals 7.
    // One digit is kept so that zero does not become empty.
    if (na) {
        while (a.size() > 1 && a.front() == '0') a.remove_prefix(1);
        while (b.size() > 1 && b.front() == '0') b.remove_prefix(1);
        if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
    }
    return a.compare(b) < 0 ? -1 : a == b ? 0 : 1;
}

int compareOid(std::string_view a, std::string_view b) {
    auto pa = components(a), pb = components(b);
    for (std::size_t i = 0; i < pa.size() && i < pb.size(); ++i)
        if (int c = compareComponent(pa[i], pb[i])) return c;
    // With all shared components equal, the shorter identifier comes first: 1.3 precedes 1.3.6, so
    // a parent sorts before its children.
    return pa.size() < pb.size() ? -1 : pa.size() > pb.size() ? 1 : 0;
}

}  // namespace

void addPerfHandlers(HandlerTable &t) {
    t["perf-object-get-instances"] = [](Call &c) {
        std::string object = need(c.api, "objectname");
        const json &obj = sub(sub(c.model, "perf"), object.c_str());
        // The lookup above yields an empty object both for a missing entry and for one of the
        // wrong kind; this test makes only the missing one an error.
        if (!has(sub(c.model, "perf"), object.c_str())) fail(kErrNotFound, "Object \"" + object + "\" was not found");
        pugi::xml_node wanted = c.api.child("counters");
        addU64(c.results, "timestamp", u64(c.model, "perf-timestamp", 1700000000));
        pugi::xml_node list = c.results.append_child("instances");
        // Named instances are answered in request order, and the first unknown one ends the call
        // with an error. An instances element without children gives an empty list, not all
        // instances.
        if (pugi::xml_node instances = c.api.child("instances")) {
            for (pugi::xml_node i : instances.children("instance")) {
                std::string name = i.text().get();
                auto it = obj.find(name);
                if (it == obj.end() || !it->is_object())
                    fail(kErrNotFound, "Instance \"" + name + "\" of object \"" + object + "\" was not found");
                addCounters(list, name, *it, wanted);
            }
            return;
        }
        for (const auto &[name, counters] : obj.items())
            if (counters.is_object()) addCounters(list, name, counters, wanted);
    };
    t["snmp-get"] = [](Call &c) {
        std::string oid = need(c.api, "object-id");
        // Comparing by components instead of looking up the key lets ".1.3.6" find a model key
        // written "1.3.6".
        for (const auto &[key, value] : sub(c.model, "snmp").items())
            if (!value.is_structured() && compareOid(key, oid) == 0)
                return void(addText(c.results, "value", scalarText(value)));
        fail(kErrNotFound, "No value for object identifier \"" + oid + "\"");
    };
    t["snmp-get-next"] = [](Call &c) {
        std::string oid = need(c.api, "object-id");
        std::optional<std::string> best;
        std::string bestValue;
        for (const auto &[key, value] : sub(c.model, "snmp").items()) {
            // Model keys iterate in text order, where "1.10" precedes "1.9", so the successor
            // cannot be taken from the iteration. The full scan keeps the smallest identifier
            // greater than the requested one.
            if (value.is_structured() || compareOid(key, oid) <= 0) continue;
            if (!best || compareOid(key, *best) < 0) {
                best = key;
                bestValue = scalarText(value);
            }
        }
        // Past the last identifier the walk is told where it stands. The answer
        // keeps the request's form, with or without the leading dot: a walk
        // tests it as a plain prefix of the identifier it started from.
        std::string next = best.value_or(oid);
        if (best) {
            // A match always has a character other than a dot, because an identifier without
            // components is never greater than the requested one. For request ".1.3", key "1.3.6"
            // is returned as ".1.3.6"; for request "1.3", key ".1.3.6" loses its dot.
            next.erase(0, next.find_first_not_of('.'));
            if (!oid.empty() && oid[0] == '.') next.insert(0, 1, '.');
        }
        addText(c.results, "next-object-id", next);
        // Empty when nothing follows the requested identifier, which is then echoed unchanged.
        addText(c.results, "value", bestValue);
    };
}

}  // namespace vrexsim::cluster
