// Volumes: the listing, the root volume, and the provisioning changes.
#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>

#include "cluster/families.h"
#include "cluster/iter.h"
#include "cluster/model.h"
#include "vrexsim/xml.h"

namespace vrexsim::cluster {

namespace {

// Turns the flat model record into the nested attribute groups of the reply. The name must stay in
// "volume-id-attributes", because the volume listing gives that path as its key field.
void renderVolume(const Row &r, pugi::xml_node rec) {
    const json &v = *r.obj;
    pugi::xml_node id = rec.append_child("volume-id-attributes");
    addText(id, "name", str(v, "name"));
    addText(id, "containing-aggregate-name", str(v, "aggregate"));
    addText(id, "instance-uuid", str(v, "uuid"));
    // An unmounted volume gets no junction-path element at all, not an empty one.
    if (!str(v, "junction-path").empty()) addText(id, "junction-path", str(v, "junction-path"));
    addText(id, "type", str(v, "type", "rw"));
    if (has(v, "vserver")) addText(id, "owning-vserver-name", str(v, "vserver"));

    pugi::xml_node space = rec.append_child("volume-space-attributes");
    addText(space, "space-guarantee", str(v, "space-guarantee", "volume"));
    addU64(space, "size", u64(v, "size"));
    addU64(space, "size-total", volumeSizeTotal(v));
    addU64(space, "size-used", u64(v, "size-used"));
    addU64(space, "size-available", volumeSizeAvailable(v));
    // The default of 5 matches the reserve that volume-create stores.
    addInt(space, "percentage-snapshot-reserve", num(v, "snapshot-reserve", 5));

    pugi::xml_node state = rec.append_child("volume-state-attributes");
    addText(state, "state", str(v, "state", "online"));
    addBool(state, "is-vserver-root", flag(v, "is-vserver-root"));
    addBool(state, "is-unrecoverable", flag(v, "is-unrecoverable"));

    pugi::xml_node mirror = rec.append_child("volume-mirror-attributes");
    const json &m = sub(v, "mirror");
    for (const char *f : {"is-data-protection-mirror", "is-load-sharing-mirror", "is-move-mirror",
                          "mirror-transfer-in-progress"})
        addBool(mirror, f, flag(m, f));

    addBool(rec.append_child("volume-autosize-attributes"), "is-enabled", flag(v, "autosize"));
}

// Volume names become path components, so only plain names are taken.
void checkVolumeName(const std::string &name) {
    // The casts matter: isalpha and isalnum are undefined for negative char values, which bytes
    // above 127 can be. "_v1" passes, while "1vol" fails on its first character and "a-b" on the
    // dash.
    bool ok = !name.empty() && name.size() <= 203 &&
              (std::isalpha(static_cast<unsigned char>(name[0])) || name[0] == '_') &&
              std::all_of(name.begin(), name.end(),
                          [](char ch) { return std::isalnum(static_cast<unsigned char>(ch)) || ch == '_'; });
    if (!ok) fail(kErrInvalidInput, "Invalid volume name \"" + name + "\"");
}

// Zero is refused like unreadable text, so callers get a size of at least 1.
std::uint64_t sizeParam(pugi::xml_node api, const char *name) {
    std::string text = need(api, name);
    auto size = parseSize(text);
    if (!size || *size == 0) fail(kErrInvalidInput, "Invalid size \"" + text + "\"");
    return *size;
}

// Guaranteed volumes take their whole size from the aggregate.
void chargeAggregate(json &model, const json &vol, std::uint64_t oldSize, std::uint64_t newSize) {
    // Volumes with the guarantee "none" or "file" charge nothing, and neither does a volume whose
    // aggregate is not in the model.
    if (str(vol, "space-guarantee", "volume") != "volume") return;
    json *aggr = findBy(model, "aggregates", "name", str(vol, "aggregate"));
    if (!aggr) return;
    std::uint64_t total = u64(*aggr, "size-total"), used = u64(*aggr, "size-used");
    // The old size is given back before the new one is tested, and the subtraction stops at zero.
    // With total 100, used 60 and old size 20, 40 remains: a new size of 60 just fits and stores
    // 100, while 70 fails because 40 is more than 30. Testing newSize against total first keeps
    // the unsigned total - newSize from wrapping. The model is written only once the test has
    // passed.
    used = used > oldSize ? used - oldSize : 0;
    if (newSize > total || used > total - newSize)
        fail(kErrNoSpace, "Insufficient space in aggregate \"" + str(*aggr, "name") + "\"");
    (*aggr)["size-used"] = used + newSize;
}

// The counter lives in the model, so numbering goes on from wherever that model stands. The top 16
// bits of seq fill the second group and the low 48 the last one: seq 1 gives
// "0c1d0000-0000-4000-8000-000000000001". That is 36 characters and a terminator, which fits buf.
std::string newUuid(json &model) {
    std::uint64_t seq = u64(model, "_uuid-seq") + 1;
    model["_uuid-seq"] = seq;
    char buf[40];
    std::snprintf(buf, sizeof buf, "0c1d0000-%04x-4000-8000-%012llx", static_cast<unsigned>(seq >> 48 & 0xffff),
                  static_cast<unsigned long long>(seq & 0xffffffffffffULL));
    return buf;
}

// A volume without a "state" counts as online. Resizing and mounting go through here; the autosize
// switch does not, so it also works on a volume that is offline.
json &onlineVolume(json &model, const std::string &name) {
    json &v = volumeNamed(model, name);
    if (str(v, "state", "online") != "online") fail(kErrVolumeOffline, "Volume \"" + name + "\" is not online");
    return v;
}

}  // namespace

void addVolumeHandlers(HandlerTable &t) {
    t["volume-get-iter"] = [](Call &c) {
        answerGetIter(c, [&] {
            Listing l{"volume-attributes", {"volume-id-attributes", "name"}, {}, renderVolume};
            l.addAll(arr(c.model, "volumes"), "name");
            return l;
        });
    };
    t["volume-get-root-name"] = [](Call &c) {
        // The first flagged volume is the answer, and the return leaves the handler, so the
        // failure below is reached only when no volume is flagged.
        for (const json &v : arr(c.model, "volumes"))
            if (flag(v, "is-vserver-root")) return void(addText(c.results, "volume", str(v, "name")));
        fail(kErrNotFound, "Root volume not found");
    };
    t["volume-create"] = [](Call &c) {
        std::string name = need(c.api, "volume"), aggrName = need(c.api, "containing-aggr-name");
        checkVolumeName(name);
        std::uint64_t size = sizeParam(c.api, "size");
        std::string guarantee = paramOr(c.api, "space-reserve", "volume");
        if (guarantee != "volume" && guarantee != "none" && guarantee != "file")
            fail(kErrInvalidInput, "Invalid space-reserve \"" + guarantee + "\"");
        if (!findBy(c.model, "aggregates", "name", aggrName))
            fail(kErrNotFound, "Aggregate \"" + aggrName + "\" does not exist");
        if (findBy(c.model, "volumes", "name", name)) fail(kErrExists, "Volume \"" + name + "\" already exists");
        json vol = {{"name", name},          {"aggregate", aggrName},
                    {"type", "rw"},          {"state", "online"},        {"space-guarantee", guarantee},
                    {"size", size},          {"size-used", 0},           {"snapshot-reserve", 5},
                    {"autosize", false},     {"quota", "off"},           {"snapshots", json::array()},
                    {"files", json::array()}};
        if (has(sub(c.model, "vserver"), "vserver-name")) vol["vserver"] = str(sub(c.model, "vserver"), "vserver-name");
        // This is the last step that can refuse the request, so it comes after the other checks
        // and before the uuid is drawn: a refused create neither uses up a number nor leaves a
        // volume behind. The old size is 0 because nothing has been charged yet.
        chargeAggregate(c.model, vol, 0, size);
        vol["uuid"] = newUuid(c.model);
        // Kept in name order, the order listings are answered in.
        json &vols = marr(c.model, "volumes");
        // Finds the first name greater than the new one, so "b" goes between "a" and "c", and a
        // name greater than the rest goes to the end. This counts on the array being sorted
        // already. The comparison is by bytes, which puts "B" before "a".
        auto at = std::find_if(vols.begin(), vols.end(), [&](const json &v) { return str(v, "name") > name; });
        vols.insert(at, std::move(vol));
    };
    t["volume-size"] = [](Call &c) {
        json &v = onlineVolume(c.model, need(c.api, "volume"));
        std::string text = need(c.api, "new-size");
        std::uint64_t old = u64(v, "size"), size;
        // A leading sign makes the size a change to the current one; without a sign it is the new
        // size itself.
        if (text[0] == '+' || text[0] == '-') {
            auto delta = parseSize(text.substr(1));
            bool grow = text[0] == '+';
            // Growth may not pass the largest 64-bit value, and shrinking must leave at least 1:
            // from 100, a change of -99 is accepted here and -100 is refused. Without these limits
            // the unsigned arithmetic below would wrap.
            if (!delta || (grow ? *delta > UINT64_MAX - old : *delta >= old))
                fail(kErrInvalidInput, "Invalid size \"" + text + "\"");
            size = grow ? old + *delta : old - *delta;
        } else {
            size = sizeParam(c.api, "new-size");
        }
        if (size < u64(v, "size-used")) fail(kErrInvalidInput, "The new size is below the space in use");
        // Must come before the size is stored, so that a full aggregate leaves the volume as it
        // was.
        chargeAggregate(c.model, v, old, size);
        v["size"] = size;
        addU64(c.results, "volume-size", size);
    };
    t["volume-autosize-set"] = [](Call &c) {
        json &v = volumeNamed(c.model, need(c.api, "volume"));
        // A missing parameter switches autosize on; a value other than exactly "true" switches it
        // off.
        v["autosize"] = paramOr(c.api, "is-enabled", "true") == "true";
    };
    t["volume-mount"] = [](Call &c) {
        std::string name = need(c.api, "volume-name"), path = need(c.api, "junction-path");
        if (path[0] != '/') fail(kErrInvalidInput, "Invalid junction path \"" + path + "\"");
        json &v = onlineVolume(c.model, name);
        // Comparing addresses leaves the volume itself out of the search, so mounting it again at
        // its present path succeeds and changes nothing. A path held by another volume is reported
        // before a mount of this volume elsewhere.
        for (const json &o : arr(c.model, "volumes"))
            if (&o != &v && str(o, "junction-path") == path)
                fail(kErrExists, "Junction path \"" + path + "\" is in use by volume \"" + str(o, "name") + "\"");
        std::string current = str(v, "junction-path");
        if (!current.empty() && current != path)
            fail(kErrExists, "Volume \"" + name + "\" is already mounted at \"" + current + "\"");
        v["junction-path"] = path;
    };
}

}  // namespace vrexsim::cluster
