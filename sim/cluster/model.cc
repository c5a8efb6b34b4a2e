// Tolerant readers of the cluster-mode model and the size text of requests.
#include "cluster/model.h"
#include "field_index.h"

#include "vrexsim/xml.h"

#include <algorithm>
#include <cctype>
#include <limits>

namespace vrexsim::cluster {

// Never returns, so callers may dereference a lookup result right after a failed check has called
// this.
void fail(int errnum, const std::string &reason) { throw ApiError{errnum, reason}; }

const json &arr(const json &obj, const char *key) {
    // Static because the result is a reference: it must outlive the call when there is no array in
    // the model to refer to.
    static const json empty = json::array();
    if (!obj.is_object()) return empty;
    auto it = obj.find(key);
    return it != obj.end() && it->is_array() ? *it : empty;
}

json &marr(json &obj, const char *key) {
    // Indexing inserts a null under a missing key, which the next line turns into an array.
    // Whatever non-array value stood there is lost.
    json &a = obj[key];
    if (!a.is_array()) a = json::array();
    return a;
}

const json &sub(const json &obj, const char *key) {
    static const json empty = json::object();
    if (!obj.is_object()) return empty;
    auto it = obj.find(key);
    return it != obj.end() && it->is_object() ? *it : empty;
}

// An explicit null counts as missing, and the other readers inherit that from here. The pointer
// leads into obj and lasts only as long as that value stays in place.
const json *member(const json &obj, const char *key) {
    if (!obj.is_object()) return nullptr;
    auto it = obj.find(key);
    return it != obj.end() && !it->is_null() ? &*it : nullptr;
}

bool has(const json &obj, const char *key) { return member(obj, key) != nullptr; }

std::string scalarText(const json &v) {
    if (v.is_string()) return v.get<std::string>();
    if (v.is_boolean()) return v.get<bool>() ? "true" : "false";
    // The unsigned test must come before the integer test, which is true for unsigned values as
    // well; in the other order, values above the signed maximum would print as negative.
    if (v.is_number_unsigned()) return std::to_string(v.get<std::uint64_t>());
    if (v.is_number_integer()) return std::to_string(v.get<long long>());
    // Fractions are cut off, not rounded: 3.9 becomes "3".
    if (v.is_number_float()) return std::to_string(static_cast<long long>(v.get<double>()));
    return "";
}

std::string str(const json &obj, const char *key, const std::string &dflt) {
    const json *v = member(obj, key);
    // Numbers and booleans are accepted as text, so 7 reads as "7"; an object or array gives the
    // default.
    return v && !v->is_structured() ? scalarText(*v) : dflt;
}

long long num(const json &obj, const char *key, long long dflt) {
    const json *m = member(obj, key);
    if (!m) return dflt;
    const json &v = *m;
    if (v.is_number_unsigned()) {
        auto u = v.get<std::uint64_t>();
        // Values above the signed range are capped at its maximum instead of wrapping to negative.
        return u > static_cast<std::uint64_t>(std::numeric_limits<long long>::max())
                   ? std::numeric_limits<long long>::max()
                   : static_cast<long long>(u);
    }
    if (v.is_number_integer()) return v.get<long long>();
    if (v.is_number_float()) {
        double d = v.get<double>();
        // Converting a double outside the target range is undefined, so the limits sit just inside
        // it. Written as a negated test, it also rejects NaN.
        if (!(d > -9.2e18 && d < 9.2e18)) return dflt;
        return static_cast<long long>(d);
    }
    return dflt;
}

std::uint64_t u64(const json &obj, const char *key, std::uint64_t dflt) {
    const json *m = member(obj, key);
    if (!m) return dflt;
    const json &v = *m;
    if (v.is_number_unsigned()) return v.get<std::uint64_t>();
    if (v.is_number_integer()) {
        long long s = v.get<long long>();
        // A negative count gives the default; a plain cast would turn -1 into the largest 64-bit
        // value.
        return s < 0 ? dflt : static_cast<std::uint64_t>(s);
    }
    if (v.is_number_float()) {
        double d = v.get<double>();
        // The upper limit lies just below 2^64, and NaN fails the test as well.
        if (!(d >= 0 && d < 1.8e19)) return dflt;
        return static_cast<std::uint64_t>(d);
    }
    return dflt;
}

bool flag(const json &obj, const char *key, bool dflt) {
    const json *m = member(obj, key);
    if (!m) return dflt;
    const json &v = *m;
    if (v.is_boolean()) return v.get<bool>();
    // Text other than exactly "true" is false, even when the default is true; numbers, objects and
    // arrays fall through to the default.
    if (v.is_string()) return v.get<std::string>() == "true";
    return dflt;
}

std::string need(pugi::xml_node api, const char *name) {
    auto v = param(api, name);
    if (!v || v->empty()) fail(kErrInvalidInput, std::string("Missing input: ") + name);
    return *v;
}

std::optional<std::uint64_t> parseSize(const std::string &text) {
    std::size_t i = 0;
    std::uint64_t n = 0;
    if (text.empty() || !std::isdigit(static_cast<unsigned char>(text[0]))) return std::nullopt;
    for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i) {
        unsigned d = static_cast<unsigned>(text[i] - '0');
        // Tests before multiplying whether n * 10 + d still fits. With n = 1844674407370955161, d
        // = 5 passes and gives the 64-bit maximum, while d = 6 is refused.
        if (n > (std::numeric_limits<std::uint64_t>::max() - d) / 10) return std::nullopt;
        n = n * 10 + d;
    }
    if (i == text.size()) return n;
    // Exactly one character may follow the digits: "10k" goes on to the unit, "10kb" and "10 k"
    // are refused.
    if (i + 1 != text.size()) return std::nullopt;
    int shift = 0;
    switch (std::tolower(static_cast<unsigned char>(text[i]))) {
        case 'k': shift = 10; break;
        case 'm': shift = 20; break;
        case 'g': shift = 30; break;
        case 't': shift = 40; break;
        default: return std::nullopt;
    }
    // Refuses a size whose high bits the shift would drop. For "10k" the shift is 10, giving
    // 10240.
    if (n > (std::numeric_limits<std::uint64_t>::max() >> shift)) return std::nullopt;
    return n << shift;
}

namespace {

// Fields are compared exactly, and only where the record has them.
const detail::FieldRule kExactRule = {
    [](const json &o, const char *field) { return str(o, field); },
    [](const json &o, const char *field, std::string_view value) {
        // A missing field reads as empty text, so without the presence test a search for "" would
        // match records lacking the field.
        return o.is_object() && str(o, field) == value && has(o, field);
    },
    [](std::string_view value) { return std::string(value); },
};

}  // namespace

const json *findBy(const json &model, const char *array, const char *field, const std::string &value) {
    return detail::findIndexed(arr(model, array), field, value, kExactRule);
}

json *findBy(json &model, const char *array, const char *field, const std::string &value) {
    // The cast removes only the constness added for this call; the caller's model is itself
    // mutable.
    return const_cast<json *>(findBy(static_cast<const json &>(model), array, field, value));
}

json &volumeNamed(json &model, const std::string &name) {
    json *v = findBy(model, "volumes", "name", name);
    if (!v) fail(kErrNotFound, "Volume \"" + name + "\" does not exist");
    return *v;
}

std::uint64_t volumeSizeTotal(const json &vol) {
    std::uint64_t size = u64(vol, "size");
    long long pct = num(vol, "snapshot-reserve", 5);
    // The limits keep the reserve between nothing and the whole size; a negative percentage cast
    // to unsigned would become huge.
    if (pct < 0) pct = 0;
    if (pct > 100) pct = 100;
    // Dividing first avoids overflow on large sizes, at the price of rounding the reserve down:
    // size 1099 at 5 percent gives 10 * 5 = 50, so 1049 remains.
    return size - size / 100 * static_cast<std::uint64_t>(pct);
}

std::uint64_t volumeSizeAvailable(const json &vol) {
    std::uint64_t total = volumeSizeTotal(vol), used = u64(vol, "size-used");
    // Usage can exceed the total once the reserve is taken out; the answer is then 0, not a
    // wrapped unsigned value. Size 1000 with the default reserve has total 950, so 960 used gives
    // 0.
    return used < total ? total - used : 0;
}

namespace {

// Replies stay shallow whatever the model holds.
constexpr int kMaxRenderDepth = 12;

// Model keys become element names, so a key such as "1x" or "a b" is left out together with its
// value.
bool xmlName(const std::string &key) {
    if (key.empty() || !(std::isalpha(static_cast<unsigned char>(key[0])) || key[0] == '_')) return false;
    return std::all_of(key.begin(), key.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' || c == '.';
    });
}

void renderAt(pugi::xml_node node, const json &obj, ItemNames items, std::initializer_list<const char *> skip,
              int depth) {
    // The caller has already appended the element, so beyond the depth limit it stays in the
    // reply, empty.
    if (!obj.is_object() || depth > kMaxRenderDepth) return;
    for (const auto &[key, value] : obj.items()) {
        if (!xmlName(key) || key[0] == '_' || value.is_null()) continue;
        if (std::any_of(skip.begin(), skip.end(), [&](const char *s) { return key == s; })) continue;
        if (value.is_object()) {
            // The skip list is not handed down: it applies to the top object's members only, while
            // the item names hold at every level.
            renderAt(node.append_child(key.c_str()), value, items, {}, depth + 1);
        } else if (value.is_array()) {
            const char *itemName = "item";
            for (const auto &[k, n] : items)
                if (key == k) itemName = n;
            pugi::xml_node list = node.append_child(key.c_str());
            // An item object lies two levels below node, the container and the item, hence depth +
            // 2. Nulls and arrays directly inside an array are dropped.
            for (const json &item : value) {
                if (item.is_object())
                    renderAt(list.append_child(itemName), item, items, {}, depth + 2);
                else if (!item.is_structured() && !item.is_null())
                    addText(list, itemName, scalarText(item));
            }
        } else {
            addText(node, key.c_str(), scalarText(value));
        }
    }
}

}  // namespace

void renderObject(pugi::xml_node node, const json &obj, ItemNames items, std::initializer_list<const char *> skip) {
    renderAt(node, obj, items, skip, 0);
}

pugi::xml_node addU64(pugi::xml_node parent, const char *name, std::uint64_t n) {
    return addText(parent, name, std::to_string(n));
}

std::optional<std::string> volumeOfPath(const std::string &path) {
    static const std::string prefix = "/vol/";
    if (path.compare(0, prefix.size(), prefix) != 0) return std::nullopt;
    std::size_t end = path.find('/', prefix.size());
    // For "/vol/v1/lun0" the slash is found at 7, so two characters from position 5 give "v1".
    // Without a further slash the rest of the path is the volume; "/vol//x" has an empty name and
    // gives nothing.
    std::string vol = path.substr(prefix.size(), end == std::string::npos ? std::string::npos : end - prefix.size());
    if (vol.empty()) return std::nullopt;
    return vol;
}

}  // namespace vrexsim::cluster
