// Flexible and traditional volumes: the listing and the volume changes.
#include <algorithm>
#include <cctype>

#include "seven/common.h"

namespace vrexsim::seven {

namespace {

// Lists volumes and creates, resizes, autosizes and mounts them in the JSON model. Space
// accounting runs through two helpers: held turns a space reserve and a size into the bytes
// charged to the aggregate, and rehold applies the change or fails. Creation and resizing call
// rehold before they write the volume, so a full aggregate leaves the volume data unchanged. The
// listing goes through listFetch, with emitVolume writing one volume's element.
void emitVolume(pugi::xml_node v, json &vol, json &model, bool withReserve) {
    bool flex = isFlexible(vol);
    json *aggr = aggregateOf(model, vol);
    copyFields(v, vol, {"name", "uuid"});
    addText(v, "type", flex ? "flex" : "trad");
    // A traditional volume is its own aggregate and names none.
    if (flex || vol.contains("containing-aggregate")) copyFields(v, vol, {"containing-aggregate"});
    addText(v, "state", str(vol, "state", "online"));
    // The volume's own value wins, then its aggregate's, then the fixed text; aggr may be null,
    // hence the test.
    addText(v, "raid-status", str(vol, "raid-status", aggr ? str(*aggr, "raid-status", "raid_dp") : "raid_dp"));
    addText(v, "mirror-status",
            str(vol, "mirror-status", aggr ? str(*aggr, "mirror-status", "unmirrored") : "unmirrored"));
    copyFields(v, vol, {"checksum-style", "files-total", "files-used"});
    // Capping used at total keeps the unsigned subtraction below from wrapping: total 100 with
    // used 120 reports 100 used and 0 available.
    std::uint64_t total = u64(vol, "size-total"), used = std::min(u64(vol, "size-used"), total);
    addText(v, "size-total", std::to_string(total));
    addText(v, "size-used", std::to_string(used));
    addText(v, "size-available", std::to_string(total - used));
    // An empty total gives 0 instead of a division by zero. The result rounds down, so 2 of 3 is
    // 66.
    addInt(v, "percentage-used", total ? static_cast<long long>(used * 100 / total) : 0);
    if (flex) {
        std::string sr = str(vol, "space-reserve", "volume");
        addText(v, "space-reserve", sr);
        // Without an explicit flag, any reserve but none counts as enabled, file included.
        addBool(v, "space-reserve-enabled", flag(vol, "space-reserve-enabled", sr != "none"));
    }
    copyFields(v, vol, {"is-vaultlock", "is-unrecoverable"});
    // Gives the reference below something to bind to when there is no aggregate. The count is
    // still reported as at least 1.
    json none = json::array();
    json &plexes = aggr ? items(*aggr, "plexes") : none;
    addInt(v, "plex-count", std::max<long long>(1, static_cast<long long>(plexes.size())));
    if (!flex) {
        pugi::xml_node px = v.append_child("plexes");
        for (json &p : plexes) copyFields(px.append_child("plex-info"), p, {"name"});
    }
    if (withReserve) addInt(v, "snapshot-percent-reserved", num(vol, "snapshot-reserve", 0));
    copyFields(v, vol, {"junction-path"});
}

void volumeListInfo(Call &c) {
    bool withReserve = flag(section(c.model, "options"), "volume-list-reserve");
    listFetch(c, "volume", "volumes", "volume-info", items(c.model, "volumes"), "name", "Volume",
              [&](pugi::xml_node v, json &vol) { emitVolume(v, vol, c.model, withReserve); });
}

void volumeGetRootName(Call &c) {
    std::string root = str(c.model, "root-volume");
    if (root.empty()) fail(kENoObject, "No root volume");
    addText(c.results, "volume", root);
}

// Accepts 1 to 255 characters, letters, digits and underscores, not starting with a digit: vol_1
// passes, 1vol and vol-1 do not. The conversion to unsigned char matters because the cctype
// functions are undefined for negative values.
bool validName(const std::string &n) {
    if (n.empty() || n.size() > 255) return false;
    if (!std::isalpha(static_cast<unsigned char>(n[0])) && n[0] != '_') return false;
    return std::all_of(n.begin(), n.end(), [](unsigned char ch) { return std::isalnum(ch) || ch == '_'; });
}

// Space a volume holds in its aggregate: all of it only with a volume guarantee.
std::uint64_t held(const std::string &spaceReserve, std::uint64_t size) {
    return spaceReserve == "volume" ? size : 0;
}

// Moves `from` held bytes to `to` held bytes in the aggregate.
void rehold(json &aggr, std::uint64_t from, std::uint64_t to) {
    // With total 100 and used 70, going from 10 to 30 needs 20 of the 30 free and leaves 90 used;
    // going from 30 to 10 leaves 50. A refused growth changes nothing, and a release stops at
    // zero.
    std::uint64_t total = u64(aggr, "size-total"), used = std::min(u64(aggr, "size-used"), total);
    if (to > from && to - from > total - used)
        fail(kENoSpace, "Not enough space in aggregate " + str(aggr, "name"));
    aggr["size-used"] = to >= from ? used + (to - from) : used - std::min(used, from - to);
}

// The size text a storage system answers with: the largest exact unit.
std::string sizeText(std::uint64_t bytes) {
    static const char units[] = {'t', 'g', 'm', 'k'};
    for (int i = 0; i < 4; ++i) {
        // The shifts run 40, 30, 20, 10, largest unit first. 1 GiB gives 1g, 1.5 GiB gives 1536m
        // because it is no whole number of g, and 1536 bytes stay 1536. Zero divides by every
        // unit, so it is excluded and prints as 0.
        unsigned shift = 40 - 10 * i;
        if (bytes && bytes % (std::uint64_t{1} << shift) == 0) return std::to_string(bytes >> shift) + units[i];
    }
    return std::to_string(bytes);
}

json &onlineFlexible(Call &c, const char *p = "volume") {
    json &vol = volumeFor(c, p);
    // The type is checked before the state, so an offline traditional volume is refused as
    // invalid, not as offline.
    if (!isFlexible(vol)) fail(kEInvalid, "Volume " + str(vol, "name") + " is not a flexible volume");
    if (str(vol, "state", "online") != "online") fail(kEOffline, "Volume " + str(vol, "name") + " is not online");
    return vol;
}

void volumeCreate(Call &c) {
    std::string name = requireParam(c.api, "volume");
    std::string sr = paramOr(c.api, "space-reserve", "volume");
    std::uint64_t size = parseSize(requireParam(c.api, "size"));
    if (!validName(name)) fail(kEInvalid, "Invalid volume name: " + name);
    if (sr != "none" && sr != "file" && sr != "volume") fail(kEInvalid, "Invalid space-reserve: " + sr);
    json &aggr = requireNamed(items(c.model, "aggregates"), "name", requireParam(c.api, "containing-aggr-name"),
                              "Aggregate");
    objectFault(aggr, c.api.name());
    // Volumes and aggregates share one set of names, since a traditional volume is its own
    // aggregate.
    if (findNamed(items(c.model, "volumes"), "name", name) || findNamed(items(c.model, "aggregates"), "name", name))
        fail(kEExists, "Volume " + name + " already exists");
    if (str(aggr, "type", "aggr") != "aggr")
        fail(kEInvalid, "Aggregate " + str(aggr, "name") + " cannot hold flexible volumes");
    if (str(aggr, "state", "online") != "online") fail(kEOffline, "Aggregate " + str(aggr, "name") + " is not online");
    // Charges the aggregate only after the checks above have passed; done earlier, a later refusal
    // would leave space taken with no volume to own it.
    rehold(aggr, 0, held(sr, size));
    // The file count is one per 32 KiB and at least 1, so a 1 GiB volume gets 32768.
    items(c.model, "volumes")
        .push_back({{"name", name},
                    {"uuid", newUuid(c.model)},
                    {"type", "flex"},
                    {"containing-aggregate", str(aggr, "name")},
                    {"state", "online"},
                    {"size-total", size},
                    {"size-used", 0},
                    {"files-total", std::max<std::uint64_t>(size / 32768, 1)},
                    {"files-used", 0},
                    {"space-reserve", sr},
                    {"snapshot-reserve", num(section(c.model, "options"), "default-snapshot-reserve", 5)},
                    {"snapshots", json::array()}});
}

void volumeSize(Call &c) {
    json &vol = onlineFlexible(c);
    std::uint64_t cur = u64(vol, "size-total");
    auto text = param(c.api, "new-size");
    // Without a new size the call is a plain query and reports the current one.
    if (text && !text->empty()) {
        char sign = (*text)[0] == '+' || (*text)[0] == '-' ? (*text)[0] : 0;
        std::uint64_t n = parseSize(sign ? text->substr(1) : *text);
        // A leading sign makes the size relative: on a 10g volume, +2g gives 12g, -2g gives 8g and
        // 2g gives 2g. A decrease beyond the current size becomes 0, which the check below
        // refuses.
        std::uint64_t next = sign == '+' ? cur + n : sign == '-' ? (n > cur ? 0 : cur - n) : n;
        // An unsigned sum smaller than the starting size means that the addition wrapped.
        if (sign == '+' && next < cur) fail(kEInvalid, "Size too large: " + *text);
        if (next < u64(vol, "size-used") || next == 0)
            fail(kEInvalid, "New size is smaller than the space used in volume " + str(vol, "name"));
        std::string sr = str(vol, "space-reserve", "volume");
        // Must run before the new size is stored, because it can fail. With a reserve of none or
        // file both amounts are 0, so the aggregate's use does not grow.
        if (json *aggr = aggregateOf(c.model, vol)) rehold(*aggr, held(sr, cur), held(sr, next));
        vol["size-total"] = next;
        cur = next;
    }
    addText(c.results, "volume-size", sizeText(cur));
}

void volumeAutosizeSet(Call &c) {
    json &vol = onlineFlexible(c);
    json &as = section(vol, "autosize");
    // Settings absent from the request keep their stored values.
    if (auto on = param(c.api, "is-enabled")) as["is-enabled"] = iequals(*on, "true");
    if (auto m = param(c.api, "maximum-size")) as["maximum-size"] = parseSize(*m);
    if (auto i = param(c.api, "increment-size")) as["increment-size"] = parseSize(*i);
}

void volumeAutosizeGet(Call &c) {
    // Unlike the setter, this also answers for offline and traditional volumes.
    json &vol = volumeFor(c);
    json &as = section(vol, "autosize");
    addBool(c.results, "is-enabled", flag(as, "is-enabled"));
    std::uint64_t total = u64(vol, "size-total");
    // Unset limits are worked out from the current size and not stored, so they follow a resize: a
    // 10g volume answers 12g as maximum and 512m as increment.
    addText(c.results, "maximum-size", sizeText(u64(as, "maximum-size", total + total / 5)));
    addText(c.results, "increment-size", sizeText(u64(as, "increment-size", total / 20)));
}

void volumeMount(Call &c) {
    json &vol = volumeFor(c, "volume-name");
    std::string path = requireParam(c.api, "junction-path");
    // Indexing an empty string at 0 yields a null character, so an empty path would be refused
    // here too.
    if (path[0] != '/') fail(kEInvalid, "Junction path must begin with '/': " + path);
    if (str(vol, "state", "online") != "online") fail(kEOffline, "Volume " + str(vol, "name") + " is not online");
    std::string cur = str(vol, "junction-path");
    // Repeating a mount at the same path succeeds without a change; moving to another path is
    // refused.
    if (cur == path) return;
    if (!cur.empty()) fail(kEInvalid, "Volume " + str(vol, "name") + " is already mounted at " + cur);
    // This volume has no junction path at this point, so it cannot clash with itself.
    for (json &other : items(c.model, "volumes"))
        if (str(other, "junction-path") == path) fail(kEExists, "Junction path " + path + " is in use");
    vol["junction-path"] = path;
}

}  // namespace

void addVolumeHandlers(HandlerTable &t) {
    t["volume-list-info"] = volumeListInfo;
    t["volume-get-root-name"] = volumeGetRootName;
    t["volume-create"] = volumeCreate;
    t["volume-size"] = volumeSize;
    t["volume-autosize-set"] = volumeAutosizeSet;
    t["volume-autosize-get"] = volumeAutosizeGet;
    t["volume-mount"] = volumeMount;
}

}  // namespace vrexsim::seven
