// Field indexes of large model arrays (see field_index.h).
#include "field_index.h"

#include <map>
#include <mutex>
#include <unordered_map>

namespace vrexsim::detail {

namespace {

struct Index {
    std::string field;
    const FieldRule *rule = nullptr;
    std::unordered_map<std::string, size_t> at;  // the first record of each key
};
std::mutex indexLock;
std::map<const nlohmann::json *, Index> indexes;
constexpr size_t kIndexFrom = 64;  // smaller arrays are scanned
// Enough for every large array of the systems one process serves at once
// (a fleet of a hundred); past it the oldest by address goes.
constexpr size_t kMaxIndexes = 1024;

const nlohmann::json *scan(const nlohmann::json &array, const char *field, std::string_view value,
                           const FieldRule &rule) {
    for (const nlohmann::json &o : array)
        if (rule.matches(o, field, value)) return &o;
    return nullptr;
}

}  // namespace

const nlohmann::json *findIndexed(const nlohmann::json &array, const char *field, std::string_view value,
                                  const FieldRule &rule) {
    if (!array.is_array() || array.size() < kIndexFrom) return scan(array, field, value, rule);
    std::lock_guard<std::mutex> g(indexLock);
    auto it = indexes.find(&array);
    if (it != indexes.end() && it->second.field == field && it->second.rule == &rule) {
        auto hit = it->second.at.find(rule.fold(value));
        if (hit != it->second.at.end() && hit->second < array.size() && rule.matches(array[hit->second], field, value))
            return &array[hit->second];
    }
    const nlohmann::json *found = scan(array, field, value, rule);
    if (it == indexes.end()) {
        if (indexes.size() >= kMaxIndexes) indexes.erase(indexes.begin());
        it = indexes.emplace(&array, Index{}).first;
    }
    Index &ix = it->second;
    ix.field = field;
    ix.rule = &rule;
    ix.at.clear();
    for (size_t i = 0; i < array.size(); ++i) ix.at.emplace(rule.key(array[i], field), i);
    return found;
}

}  // namespace vrexsim::detail
