// Shared pieces of the 7-Mode handlers.
#include "seven/common.h"

#include <cctype>
#include <cstdio>
#include <limits>

#include "field_index.h"

namespace vrexsim::seven {

// Gives the 7-Mode handlers checked access to the JSON model and writes its values into the reply
// XML. Failures leave through the ApiError thrown here, which dispatch() turns into a failed
// reply, so callers need no error checks of their own. In the readers a missing or null member
// takes a default, while a member of the wrong type is reported as kEModel. Handlers usually find
// an object by name first, which also raises any error planted on it, and then copy its fields.
// Some helpers add empty members to the model, so they need the model lock that dispatch() holds.
void fail(int errnum, std::string reason) { throw ApiError{errnum, std::move(reason)}; }

bool iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    // The casts matter because std::tolower is undefined for negative char values other than EOF.
    for (size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

// Must fold case just as iequals() does: kNameRule uses both, and names equal there need the same
// key here.
std::string lower(std::string s) {
    for (char &ch : s) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    return s;
}

json &items(json &parent, const char *key) {
    json &v = parent[key];
    // The empty list is stored in the model itself, so a caller can append through the returned
    // reference.
    if (v.is_null()) v = json::array();
    if (!v.is_array()) fail(kEModel, std::string("model: '") + key + "' is not a list");
    return v;
}

json &section(json &parent, const char *key) {
    json &v = parent[key];
    if (v.is_null()) v = json::object();
    if (!v.is_object()) fail(kEModel, std::string("model: '") + key + "' is not an object");
    return v;
}

// Unlike items() and section(), this leaves the model as it is; null, a missing member and a
// parent that is not an object all give nullptr.
const json *lookup(const json &obj, const char *key) {
    if (!obj.is_object()) return nullptr;
    auto it = obj.find(key);
    return it == obj.end() || it->is_null() ? nullptr : &*it;
}

namespace {

// Names are compared without case.
const detail::FieldRule kNameRule = {
    [](const json &o, const char *key) { return lower(str(o, key)); },
    [](const json &o, const char *key, std::string_view name) { return iequals(str(o, key), name); },
    [](std::string_view name) { return lower(std::string(name)); },
};

}  // namespace

json *findNamed(json &array, const char *key, std::string_view name) {
    return const_cast<json *>(detail::findIndexed(array, key, name, kNameRule));
}

json &requireNamed(json &array, const char *key, std::string_view name, const char *what) {
    json *o = findNamed(array, key, name);
    if (!o) fail(kENoObject, std::string(what) + " " + std::string(name) + " does not exist");
    return *o;
}

// An empty value counts as missing.
std::string requireParam(pugi::xml_node api, const char *name) {
    auto v = param(api, name);
    if (!v || v->empty()) fail(kEInvalid, std::string("Missing input: ") + name);
    return *v;
}

// Lets a model object make a chosen API fail. "errors" maps an API name to a number or to an
// object with errno and reason: {"x-get": 5} makes x-get fail with 5 and "x-get failed". Entries
// of other types are ignored.
void objectFault(const json &obj, const std::string &api) {
    auto errs = obj.find("errors");
    if (errs == obj.end() || !errs->is_object()) return;
    auto e = errs->find(api);
    if (e == errs->end()) return;
    if (e->is_number_integer()) fail(e->get<int>(), api + " failed");
    if (e->is_object()) fail(static_cast<int>(num(*e, "errno", kEInvalid)), str(*e, "reason", api + " failed"));
}

// Every record of the model is an object; anything else is a broken model.
static const json &record(const json &obj) {
    if (!obj.is_object()) fail(kEModel, "model: expected an object, found " + std::string(obj.type_name()));
    return obj;
}

// The reply text of a plain model value.
static std::string text(const json &v, const char *key) {
    if (v.is_string()) return v.get<std::string>();
    if (v.is_boolean()) return v.get<bool>() ? "true" : "false";
    // Tested before the signed case, because is_number_integer() is also true for unsigned values,
    // and those above the signed maximum would come out wrong.
    if (v.is_number_unsigned()) return std::to_string(v.get<std::uint64_t>());
    if (v.is_number_integer()) return std::to_string(v.get<long long>());
    // The fraction is cut off, so 2.9 becomes "2".
    if (v.is_number_float()) return std::to_string(static_cast<long long>(v.get<double>()));
    fail(kEModel, std::string("model: '") + key + "' is not a plain value");
}

std::string str(const json &obj, const char *key, const std::string &dflt) {
    // find() on a value that is not an object just finds nothing, so without record() a broken
    // model would quietly yield the default.
    auto it = record(obj).find(key);
    if (it == obj.end() || it->is_null()) return dflt;
    return text(*it, key);
}

long long num(const json &obj, const char *key, long long dflt) {
    auto it = record(obj).find(key);
    if (it == obj.end() || it->is_null()) return dflt;
    if (it->is_number()) return it->get<long long>();
    fail(kEModel, std::string("model: '") + key + "' is not a number");
}

std::uint64_t u64(const json &obj, const char *key, std::uint64_t dflt) {
    auto it = record(obj).find(key);
    if (it == obj.end() || it->is_null()) return dflt;
    if (it->is_number_unsigned()) return it->get<std::uint64_t>();
    // A count set from signed C++ code is stored as signed even when it is positive, so it is
    // accepted here. Negative numbers and fractions are refused.
    if (it->is_number_integer() && it->get<long long>() >= 0) return static_cast<std::uint64_t>(it->get<long long>());
    fail(kEModel, std::string("model: '") + key + "' is not a byte count");
}

bool flag(const json &obj, const char *key, bool dflt) {
    auto it = record(obj).find(key);
    if (it == obj.end() || it->is_null()) return dflt;
    if (it->is_boolean()) return it->get<bool>();
    fail(kEModel, std::string("model: '") + key + "' is not true or false");
}

pugi::xml_node addValue(pugi::xml_node parent, const char *name, const json &v) {
    return addText(parent, name, text(v, name));
}

// Elements follow the order of keys, not that of the model. Null members are skipped, since text()
// would refuse them.
void copyFields(pugi::xml_node parent, const json &obj, std::initializer_list<const char *> keys) {
    record(obj);
    for (const char *k : keys) {
        auto it = obj.find(k);
        if (it != obj.end() && !it->is_null()) addValue(parent, k, *it);
    }
}

void listFetch(Call &c, const char *nameParam, const char *arrayTag, const char *elemTag, json &objects,
               const char *key, const char *what, const Emit &emit) {
    auto wanted = param(c.api, nameParam);
    pugi::xml_node list = c.results.append_child(arrayTag);
    // A named request gets one entry, or fails if the object is missing or has an error planted
    // for this API. The full listing does not look at planted errors, so one such object does not
    // spoil it.
    if (wanted) {
        json &o = requireNamed(objects, key, *wanted, what);
        objectFault(o, c.api.name());
        emit(list.append_child(elemTag), o);
        return;
    }
    for (json &o : objects) emit(list.append_child(elemTag), o);
}

static json &objectFor(Call &c, const char *collection, const char *key, const char *p, const char *what) {
    json &o = requireNamed(items(c.model, collection), key, requireParam(c.api, p), what);
    objectFault(o, c.api.name());
    return o;
}

json &volumeFor(Call &c, const char *p) { return objectFor(c, "volumes", "name", p, "Volume"); }
json &lunFor(Call &c) { return objectFor(c, "luns", "path", "path", "LUN"); }

// A volume that names no aggregate is looked up under its own name. The result is null if there is
// no such aggregate.
json *aggregateOf(json &model, const json &volume) {
    return findNamed(items(model, "aggregates"), "name", str(volume, "containing-aggregate", str(volume, "name")));
}

// A volume without a type counts as flexible.
bool isFlexible(const json &volume) { return str(volume, "type", "flex") == "flex"; }

void requireLicensed(json &model, const char *service) {
    // A service counts as licensed unless the model says otherwise.
    if (!flag(section(model, service), "licensed", true))
        fail(kENotLicensed, std::string(service) + " is not licensed");
}

// Reads digits and at most one unit letter in either case: "10g" is 10 shifted left by 30, or
// 10737418240. An empty text, "1.5g" and "10gb" are refused.
std::uint64_t parseSize(const std::string &text) {
    size_t i = 0;
    std::uint64_t n = 0;
    constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
    while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) {
        unsigned d = static_cast<unsigned>(text[i] - '0');
        // Checked before multiplying, as the result would wrap unnoticed. 18446744073709551615
        // just passes; with a final 6 the limit drops to 1844674407370955160, one below n, and it
        // fails.
        if (n > (kMax - d) / 10) fail(kEInvalid, "Size too large: " + text);
        n = n * 10 + d;
        ++i;
    }
    if (i == 0) fail(kEInvalid, "Invalid size: " + text);
    unsigned shift = 0;
    if (i < text.size()) {
        switch (std::tolower(static_cast<unsigned char>(text[i]))) {
            case 'k': shift = 10; break;
            case 'm': shift = 20; break;
            case 'g': shift = 30; break;
            case 't': shift = 40; break;
            default: fail(kEInvalid, "Invalid size: " + text);
        }
        if (++i != text.size()) fail(kEInvalid, "Invalid size: " + text);
    }
    // For "t" the limit is 16777215, so 16777216t, which would be 2 to the 64th, is refused
    // instead of shifting to zero.
    if (shift && n > (kMax >> shift)) fail(kEInvalid, "Size too large: " + text);
    return n << shift;
}

// The counter is kept in the model, so the same model and the same calls give the same ids. It
// fills the last twelve hex digits: the first id ends in 000000000001, the 255th in 0000000000ff.
std::string newUuid(json &model) {
    json &st = section(model, "_state");
    long long seq = num(st, "uuid-seq", 0) + 1;
    st["uuid-seq"] = seq;
    char buf[40];
    std::snprintf(buf, sizeof buf, "5e7e0000-0000-4000-8000-%012llx", seq);
    return buf;
}

}  // namespace vrexsim::seven
