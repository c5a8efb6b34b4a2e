// Fault names and the scenario file. A scenario is refused whole, with the
// path of the first thing in it that cannot be honoured, rather than run with
// a fault silently missing or different from the one written.
#include <stdexcept>

#include "jsonfile.h"
#include "vrexsim/server.h"

namespace vrexsim {
namespace {

// Turns a scenario document into a latency and a list of Fault values, and maps fault kinds to
// their names and back. scenarioFrom walks the document and hands each fault to parseFault, which
// checks member names first, then the kind, then the remaining values. Whatever fails goes through
// refuse(), which throws with the path inside the document, and the two public functions put the
// source in front. Since the throw abandons the half-built Scenario, a caller gets either
// everything or nothing.
struct KindName {
    Fault::Kind kind;
    const char *name;
};

// Both lookups read this table. A kind without a row here would be named "unknown" and could not
// be written in a scenario.
constexpr KindName kKinds[] = {
    {Fault::Kind::Failed, "failed"},
    {Fault::Kind::HttpStatus, "http-status"},
    {Fault::Kind::Delay, "delay"},
    {Fault::Kind::Close, "close"},
    {Fault::Kind::Truncated, "truncated"},
    {Fault::Kind::NoLength, "no-content-length"},
    {Fault::Kind::Malformed, "malformed-xml"},
    {Fault::Kind::TooDeep, "too-deep"},
    {Fault::Kind::ExtraElement, "extra-element"},
    {Fault::Kind::NoResults, "no-results"},
    {Fault::Kind::EmptyBody, "empty-body"},
};

// A member that parseFault reads must also be listed here, or it is refused before it is looked
// at. The list is printed in the message too.
const std::vector<std::string> kFaultMembers = {"api", "kind", "count", "errno", "reason", "status", "delay_ms"};
const std::vector<std::string> kScenarioMembers = {"latency_ms", "faults"};
// One hour, 3600000 ms, the ceiling for both the latency and a fault's delay.
constexpr long long kMaxMs = 3600 * 1000;

// Thrown with "path: what"; the callers put the file or "scenario" in front.
[[noreturn]] void refuse(const std::string &path, const std::string &what) {
    throw std::runtime_error(path + ": " + what);
}

// At the top level base is empty and the path is the bare key; inside a fault it becomes, for
// example, "faults[2].colour".
void refuseUnknownMembers(const nlohmann::json &obj, const std::string &base,
                          const std::vector<std::string> &known, const char *holder) {
    for (const auto &[key, value] : obj.items()) {
        bool listed = false;
        for (const auto &m : known) listed = listed || m == key;
        if (!listed)
            refuse(base.empty() ? key : base + "." + key,
                   std::string("unknown key (") + holder + " has " + detail::joinNames(known) + ")");
    }
}

const char *kindOfValue(const nlohmann::json &v) {
    if (v.is_string()) return "a text";
    if (v.is_boolean()) return "a boolean";
    // Integers also count as is_number, so they are tested first: 5 is "an integer", while 5.0 and
    // 5.5 are "a number with a fraction".
    if (v.is_number_integer()) return "an integer";
    if (v.is_number()) return "a number with a fraction";
    if (v.is_array()) return "an array";
    if (v.is_object()) return "an object";
    return "null";
}

// The fault in messages: its index and, once known, its kind.
struct FaultPath {
    std::string base;
    std::string kind;
    // With base "faults[2]", at("count") gives "faults[2].count", and of() adds the kind once it
    // has been read.
    std::string at(const std::string &member) const { return base + "." + member; }
    std::string of() const { return kind.empty() ? base : base + " (a \"" + kind + "\" fault)"; }
};

// The caller makes sure that the member exists: operator[] on a const document must not be given a
// missing key. The same holds for integerMember.
std::string textMember(const nlohmann::json &j, const FaultPath &p, const char *name) {
    const auto &v = j[name];
    if (!v.is_string()) refuse(p.at(name), std::string("must be a text, not ") + kindOfValue(v) + " in " + p.of());
    return v.get<std::string>();
}

long long integerMember(const nlohmann::json &j, const FaultPath &p, const char *name, long long lo, long long hi) {
    const auto &v = j[name];
    if (!v.is_number_integer())
        refuse(p.at(name), std::string("must be an integer, not ") + kindOfValue(v) + " in " + p.of());
    long long n = v.get<long long>();
    // A value above the signed range, such as 9223372036854775808, would turn negative in the
    // conversion. Setting n to hi + 1 keeps it out of range on the upper side; hi itself must
    // therefore stay below the largest long long.
    if (v.is_number_unsigned() && v.get<unsigned long long>() > static_cast<unsigned long long>(hi)) n = hi + 1;
    if (n < lo || n > hi)
        refuse(p.at(name), "must be from " + std::to_string(lo) + " to " + std::to_string(hi) + " in " + p.of());
    return n;
}

// The path is taken by value because the kind is filled in on the way. Absent optional members
// keep the defaults of Fault.
Fault parseFault(const nlohmann::json &j, FaultPath p) {
    if (!j.is_object()) refuse(p.base, std::string("a fault must be an object, not ") + kindOfValue(j));
    refuseUnknownMembers(j, p.base, kFaultMembers, "a fault");
    if (!j.contains("kind")) refuse(p.at("kind"), "missing: every fault names its kind");
    Fault f;
    // The kind is read before the other values, so that their messages can name it and the checks
    // below can depend on it.
    p.kind = textMember(j, p, "kind");
    auto k = faultKindFromName(p.kind);
    if (!k) refuse(p.at("kind"), "unknown fault kind \"" + p.kind + "\"");
    f.kind = *k;
    // Members that only one kind acts on would otherwise be ignored in silence.
    if (f.kind != Fault::Kind::Failed)
        for (const char *name : {"errno", "reason"})
            if (j.contains(name)) refuse(p.at(name), "only a \"failed\" fault takes it, not " + p.of());
    if (f.kind != Fault::Kind::HttpStatus && j.contains("status"))
        refuse(p.at("status"), "only an \"http-status\" fault takes it, not " + p.of());
    // Such a fault does nothing but wait, so it may not fall back on the default of 0.
    if (f.kind == Fault::Kind::Delay && !j.contains("delay_ms"))
        refuse(p.at("delay_ms"), "missing: a \"delay\" fault needs it");

    if (j.contains("api")) {
        f.api = textMember(j, p, "api");
        if (f.api.empty()) refuse(p.at("api"), "empty in " + p.of() + " (\"*\" means every API)");
    }
    if (j.contains("count")) {
        const auto &c = j["count"];
        // Endless repetition has to be written as "always": the numbers start at 1, so 0 and -1
        // are refused although -1 is the value stored.
        if (c.is_string() && c.get<std::string>() == "always")
            f.count = -1;
        else if (c.is_number_integer())
            f.count = static_cast<int>(integerMember(j, p, "count", 1, 1000000000));
        else
            refuse(p.at("count"), std::string("must be a positive integer or \"always\", not ") + kindOfValue(c) +
                                      " in " + p.of());
    }
    // The upper limit is the largest 32-bit int, so the cast loses nothing.
    if (j.contains("errno")) f.errnum = static_cast<int>(integerMember(j, p, "errno", 0, 2147483647));
    if (j.contains("reason")) f.reason = textMember(j, p, "reason");
    if (j.contains("status")) f.status = static_cast<int>(integerMember(j, p, "status", 100, 999));
    if (j.contains("delay_ms")) f.delay = std::chrono::milliseconds(integerMember(j, p, "delay_ms", 0, kMaxMs));
    return f;
}

}  // namespace

const char *faultKindName(Fault::Kind kind) {
    for (const auto &k : kKinds)
        if (k.kind == kind) return k.name;
    return "unknown";
}

// The match is exact, including case; no match gives nullopt, and parseFault turns that into a
// refusal.
std::optional<Fault::Kind> faultKindFromName(const std::string &name) {
    for (const auto &k : kKinds)
        if (name == k.name) return k.kind;
    return std::nullopt;
}

namespace {

Scenario scenarioFrom(const nlohmann::json &doc) {
    Scenario s;
    // A bare array is itself the fault list; for an object the pointer moves on to its "faults"
    // member.
    const nlohmann::json *faults = &doc;
    std::string base;
    if (doc.is_object()) {
        refuseUnknownMembers(doc, "", kScenarioMembers, "a scenario");
        if (doc.contains("latency_ms")) {
            const auto &v = doc["latency_ms"];
            // The type is tested first because get would throw its own error on a text. An integer
            // above the signed range turns negative here and is refused as well.
            if (!v.is_number_integer() || v.get<long long>() < 0 || v.get<long long>() > kMaxMs)
                refuse("latency_ms", "must be an integer from 0 to " + std::to_string(kMaxMs) + ", not " +
                                         (v.is_number_integer() ? v.dump() : kindOfValue(v)));
            s.latency = std::chrono::milliseconds(v.get<long long>());
        }
        // An object without faults is valid and may set just the latency.
        if (!doc.contains("faults")) return s;
        faults = &doc["faults"];
        base = "faults";
    }
    if (!faults->is_array())
        refuse(base.empty() ? "the document" : base,
               std::string("must be an array of faults, not ") + kindOfValue(*faults));
    // The first fault of an object is called "faults[0]", that of a bare array "[0]".
    for (std::size_t i = 0; i < faults->size(); ++i)
        s.faults.push_back(parseFault((*faults)[i], FaultPath{base + "[" + std::to_string(i) + "]", ""}));
    return s;
}

}  // namespace

Scenario parseScenario(const nlohmann::json &doc) {
    try {
        return scenarioFrom(doc);
    } catch (const std::runtime_error &e) {
        throw std::runtime_error(std::string("scenario: ") + e.what());
    }
}

Scenario loadScenarioFile(const std::string &path) {
    // Read outside the try block, because these errors already name the file and would otherwise
    // get the prefix twice.
    nlohmann::json doc = detail::readJsonFile(path, "scenario file");
    try {
        return scenarioFrom(doc);
    } catch (const std::runtime_error &e) {
        throw std::runtime_error("scenario file " + path + ": " + e.what());
    }
}

}  // namespace vrexsim
