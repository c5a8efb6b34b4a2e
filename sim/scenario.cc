// Fault names and the scenario file.
#include <fstream>
#include <stdexcept>

#include "vrexsim/server.h"

namespace vrexsim {
namespace {

struct KindName {
    Fault::Kind kind;
    const char *name;
};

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

Fault parseFault(const nlohmann::json &j) {
    if (!j.is_object()) throw std::runtime_error("scenario: each fault must be an object");
    Fault f;
    std::string kind = j.value("kind", std::string());
    auto k = faultKindFromName(kind);
    if (!k) throw std::runtime_error("scenario: unknown fault kind \"" + kind + "\"");
    f.kind = *k;
    f.api = j.value("api", std::string("*"));
    if (f.api.empty()) throw std::runtime_error("scenario: empty api name");
    if (j.contains("count")) {
        const auto &c = j["count"];
        if (c.is_string() && c.get<std::string>() == "always") f.count = -1;
        else if (c.is_number_integer() && c.get<long long>() >= 1 && c.get<long long>() <= 1000000000) f.count = c.get<int>();
        else throw std::runtime_error("scenario: count must be a positive integer or \"always\"");
    }
    f.errnum = j.value("errno", f.errnum);
    f.reason = j.value("reason", f.reason);
    f.status = j.value("status", f.status);
    if (f.kind == Fault::Kind::HttpStatus && (f.status < 100 || f.status > 999))
        throw std::runtime_error("scenario: status must be a three-digit number");
    long long ms = j.value("delay_ms", 0LL);
    if (ms < 0 || ms > 3600 * 1000) throw std::runtime_error("scenario: delay_ms out of range");
    f.delay = std::chrono::milliseconds(ms);
    return f;
}

}  // namespace

const char *faultKindName(Fault::Kind kind) {
    for (const auto &k : kKinds)
        if (k.kind == kind) return k.name;
    return "unknown";
}

std::optional<Fault::Kind> faultKindFromName(const std::string &name) {
    for (const auto &k : kKinds)
        if (name == k.name) return k.kind;
    return std::nullopt;
}

Scenario parseScenario(const nlohmann::json &doc) {
    Scenario s;
    const nlohmann::json *faults = &doc;
    if (doc.is_object()) {
        long long ms = 0;
        try {
            ms = doc.value("latency_ms", 0LL);
        } catch (const nlohmann::json::exception &e) {
            throw std::runtime_error(std::string("scenario: ") + e.what());
        }
        if (ms < 0 || ms > 3600 * 1000) throw std::runtime_error("scenario: latency_ms out of range");
        s.latency = std::chrono::milliseconds(ms);
        if (!doc.contains("faults")) return s;
        faults = &doc["faults"];
    }
    if (!faults->is_array()) throw std::runtime_error("scenario: \"faults\" must be an array");
    try {
        for (const auto &f : *faults) s.faults.push_back(parseFault(f));
    } catch (const nlohmann::json::exception &e) {
        throw std::runtime_error(std::string("scenario: ") + e.what());
    }
    return s;
}

Scenario loadScenarioFile(const std::string &path) {
    std::ifstream in(path);
    if (!in) throw std::runtime_error("cannot open scenario file " + path);
    nlohmann::json doc = nlohmann::json::parse(in, nullptr, false);
    if (doc.is_discarded()) throw std::runtime_error("scenario file " + path + " is not valid JSON");
    return parseScenario(doc);
}

}  // namespace vrexsim
