// Shared pieces of the 7-Mode handlers: error numbers, model lookups and the
// reply builders that every object family uses.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "vrexsim/handlers.h"
#include "vrexsim/xml.h"

namespace vrexsim::seven {

using nlohmann::json;

// Error numbers this system answers with (see MODEL.md).
constexpr int kEBusy = 16;             // snapshot in use
constexpr int kENoSpace = 28;          // aggregate too full
constexpr int kEExists = 17;           // object of that name exists
constexpr int kENotLicensed = 13008;   // service not licensed
constexpr int kENoObject = 13040;      // no such volume, LUN, aggregate, ...
constexpr int kEOffline = 13042;       // volume or aggregate not online
constexpr int kEInvalid = 13115;       // bad or missing parameter
constexpr int kECifsNotRunning = 13200;
constexpr int kECifsNotConfigured = 13201;
constexpr int kENoApi = 13005;         // the system does not offer this API (as the server says it)
constexpr int kEModel = 13009;         // the model file holds something unusable (the server's internal error)

[[noreturn]] void fail(int errnum, std::string reason);

bool iequals(std::string_view a, std::string_view b);
std::string lower(std::string s);

// The model's array under `key` (created empty when absent).
json &items(json &parent, const char *key);
// The model's object under `key` (created empty when absent).
json &section(json &parent, const char *key);

// The value under `key`, or null when the model has none (never creates it).
const json *lookup(const json &obj, const char *key);

// The element of `array` whose `key` equals `name` without regard to case.
json *findNamed(json &array, const char *key, std::string_view name);
// As findNamed, but a missing object fails the call with kENoObject.
json &requireNamed(json &array, const char *key, std::string_view name, const char *what);

// The request parameter `name`; a missing or empty one fails with kEInvalid.
std::string requireParam(pugi::xml_node api, const char *name);

// Per-object failures the model asks for: obj["errors"][api] = errno or
// {"errno": n, "reason": text}.
void objectFault(const json &obj, const std::string &api);

// Typed reads of model values, with defaults for absent keys.
std::string str(const json &obj, const char *key, const std::string &dflt = "");
long long num(const json &obj, const char *key, long long dflt = 0);
std::uint64_t u64(const json &obj, const char *key, std::uint64_t dflt = 0);
bool flag(const json &obj, const char *key, bool dflt = false);

// Writes a model value (text, number or boolean) as element content.
pugi::xml_node addValue(pugi::xml_node parent, const char *name, const json &v);
// Writes each of `keys` that `obj` holds, in the given order.
void copyFields(pugi::xml_node parent, const json &obj, std::initializer_list<const char *> keys);

// A 7-Mode list API: all objects, or only the one the request names under
// `nameParam` (unknown: kENoObject).
using Emit = std::function<void(pugi::xml_node item, json &obj)>;
void listFetch(Call &c, const char *nameParam, const char *arrayTag, const char *elemTag, json &objects,
               const char *key, const char *what, const Emit &emit);

// The object a per-object API names by its `param` (volume by name, LUN by
// path), with its per-object faults applied.
json &volumeFor(Call &c, const char *param = "volume");
json &lunFor(Call &c);
// The aggregate that holds a volume (a traditional volume is its own).
json *aggregateOf(json &model, const json &volume);
bool isFlexible(const json &volume);

// A licensed-service gate: fails with kENotLicensed when the service is not.
void requireLicensed(json &model, const char *service);

// Size text of the volume APIs: digits with an optional k, m, g or t.
std::uint64_t parseSize(const std::string &text);

// A fresh identifier for objects the simulator creates.
std::string newUuid(json &model);

// Per-family registration.
void addSystemHandlers(HandlerTable &t);
void addAggregateHandlers(HandlerTable &t);
void addDiskHandlers(HandlerTable &t);
void addVolumeHandlers(HandlerTable &t);
void addSnapshotHandlers(HandlerTable &t);
void addQtreeQuotaHandlers(HandlerTable &t);
void addLunHandlers(HandlerTable &t);
void addIGroupHandlers(HandlerTable &t);
void addShareHandlers(HandlerTable &t);
void addNetworkHandlers(HandlerTable &t);
void addPerfHandlers(HandlerTable &t);
void addMirrorHandlers(HandlerTable &t);

}  // namespace vrexsim::seven
