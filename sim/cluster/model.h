// Tolerant access to the cluster-mode model document. The model comes from a
// file, so any value may be missing or of the wrong kind: readers fall back to
// a default instead of throwing.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <utility>
#include <string>

#include <nlohmann/json.hpp>
#include <pugixml.hpp>

#include "vrexsim/handlers.h"

namespace vrexsim::cluster {

using nlohmann::json;

// Error numbers this system answers with.
enum Errno : int {
    kErrInvalidInput = 13115,  // a malformed or missing request value
    kErrNotFound = 15661,      // the named object does not exist
    kErrVolumeOffline = 13040, // the volume is not online
    kErrDirOffline = 14716,    // directory listing of a volume that is not online
    kErrExists = 17,           // the object already exists
    kErrBusy = 16,             // the object is in use
    kErrNoSpace = 28,          // the aggregate cannot hold the size
    kErrNotDataVserver = 13005, // the API is not served on this kind of vserver
};

[[noreturn]] void fail(int errnum, const std::string &reason);

// The array under key, or an empty array when it is missing or not an array.
const json &arr(const json &obj, const char *key);
// The same, creating the array (replacing a non-array) for handlers that change it.
json &marr(json &obj, const char *key);
const json &sub(const json &obj, const char *key);  // object child or empty object

std::string str(const json &obj, const char *key, const std::string &dflt = "");
long long num(const json &obj, const char *key, long long dflt = 0);
std::uint64_t u64(const json &obj, const char *key, std::uint64_t dflt = 0);
bool flag(const json &obj, const char *key, bool dflt = false);
bool has(const json &obj, const char *key);
const json *member(const json &obj, const char *key);  // non-null child, or null

// The request's child name, required and non-empty.
std::string need(pugi::xml_node api, const char *name);

// Storage-size text as the management API takes it: digits with an optional
// unit k, m, g or t (powers of 1024). Nothing on malformed text or overflow.
std::optional<std::uint64_t> parseSize(const std::string &text);

// The first object in model[array] whose field equals value, or null.
json *findBy(json &model, const char *array, const char *field, const std::string &value);
const json *findBy(const json &model, const char *array, const char *field, const std::string &value);

// Volume lookup shared by the change handlers; throws not-found.
json &volumeNamed(json &model, const std::string &name);

// Derived volume sizes: the snapshot reserve comes out of the size.
std::uint64_t volumeSizeTotal(const json &vol);
std::uint64_t volumeSizeAvailable(const json &vol);

// Writes a JSON scalar as reply text: booleans as "true"/"false", numbers in decimal.
std::string scalarText(const json &v);

// Element names of array items, by the array's key; items of other arrays are "item".
using ItemNames = std::initializer_list<std::pair<const char *, const char *>>;

// Writes every member of obj as a child of node: scalars as text, objects as
// nested elements, arrays as containers of items. Members named in skip, and
// members whose names begin with "_" (model bookkeeping), are left out.
void renderObject(pugi::xml_node node, const json &obj, ItemNames items = {},
                  std::initializer_list<const char *> skip = {});

// Appends <name>n</name> for unsigned 64-bit counts.
pugi::xml_node addU64(pugi::xml_node parent, const char *name, std::uint64_t n);

// The volume part of a path "/vol/<volume>/...", or nothing.
std::optional<std::string> volumeOfPath(const std::string &path);

}  // namespace vrexsim::cluster
