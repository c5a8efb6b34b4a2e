// The show commands: each reads the cache through the library's cached
// getters, copies what it shows, and frees what the getter returned.
#include "show.h"

#include <strings.h>

#include <cstdio>

namespace uldar {

namespace {

using json = nlohmann::json;

// Runs `each` over every record of a list of copies, then frees the list with
// `freeList`; NULL lists are none.
template <typename T, typename F>
void forEach(WSIList *list, F each) {
    // The step to the next node is taken after the call, so the callback may free the record it is
    // given but not the list node. The list itself is left for the caller to free.
    for (WSIList *p = WSIList_getFirst(list); p; p = WSIList_getNext(p)) each(static_cast<T *>(WSIList_getElement(p)));
}

// Turns an empty filter into null for the library's getters. The pointer borrows from s, so it
// holds only while the filters live and stay unchanged.
const char *c(const std::string &s) { return s.empty() ? nullptr : s.c_str(); }

// True when st holds a failure, whose text then goes to *why before the record is cleared. The
// list-based fill functions ask it last, after freeing their lists, so the library's memory is
// released on failure too.
bool failed(ULDARStatus *st, std::string *why) {
    if (!checkStatus(st)) return false;
    *why = st->message ? st->message : "the cache could not be read";
    clearULDARStatus(st);
    return true;
}

std::string yesNo(int v) { return v ? "yes" : "no"; }

// Builds the table rows and the JSON object from the same field list, so the two outputs cannot
// drift apart. The filters go unused.
bool fillSystem(Filer *f, const ShowFilters &, Table &t, json &items, std::string *why) {
    ULDARStatus st = {1, nullptr};
    int32_t major = 0, minor = 0, third = 0;
    char *version = nullptr;
    getSystemVersion(f, &st, &major, &minor, &third, &version);
    ULDARSysInfo *info = checkStatus(&st) ? nullptr : getULDARSysInfo(&st, f);
    CFStatus *cf = checkStatus(&st) ? nullptr : getCFStatus(f, &st);
    int32_t maxVolumes = getMaxVolumes(f, &st), maxLuns = getMaxLuns(f, &st);
    // info is tested as well because the fields below read through it, and it could be null with
    // no failure recorded. A null cf is allowed and shows failover as null.
    bool bad = failed(&st, why) || !info;
    if (!bad) {
        // In this order in the table; JSON keeps its own (sorted) order.
        const std::vector<std::pair<const char *, json>> fields = {
            {"id", f->systemId},
            {"family", f->filerType ? "cluster-mode" : "7-mode"},
            {"version", orNull(version)},
            {"release", std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(third)},
            {"name", orNull(info->systemName)},
            {"model", orNull(info->systemModel)},
            {"systemId", orNull(info->systemId)},
            {"serialNumber", orNull(info->serialNumber)},
            {"revision", orNull(info->systemRevision)},
            {"productType", orNull(info->productType)},
            {"failover", cf ? orNull(cf->state) : json(nullptr)},
            {"maxVolumes", maxVolumes},
            {"maxLuns", maxLuns}};
        json j = json::object();
        for (const auto &[key, value] : fields) {
            // A string is shown as it is, since dump() would put quotes round it; null becomes
            // "-", and a number such as 500 is written as 500.
            t.add({key, value.is_string() ? value.get<std::string>() : value.is_null() ? "-" : value.dump()});
            j[key] = value;
        }
        items.push_back(j);
    } else if (why->empty()) {
        *why = "the cache holds no system information";
    }
    // Success and failure both pass here. The JSON values and table cells hold their own copies,
    // so the library's memory can go.
    wsifree(version);
    freeULDARSysInfo(info);
    freeCFStatus(cf);
    return !bad;
}

// Fills table and JSON in one pass over the list. The table gets rounded sizes and "-" for missing
// text, JSON the exact byte counts and null. Rows are added before st is looked at; on failure
// showOne() drops them. The other list-based fill functions keep to this pattern.
bool fillAggregates(Filer *f, const ShowFilters &fl, Table &t, json &items, std::string *why) {
    ULDARStatus st = {1, nullptr};
    WSIList *list = WSIList_new();
    // Only the name filter is used here; the volume and aggregate filters have no effect on this
    // kind.
    getAggregateInfo(&st, f, nullptr, c(fl.name), AGGREGATE_TYPE_ANY, 0, list);
    forEach<AggregateInfo>(list, [&](AggregateInfo *a) {
        // The first flag set wins, so a record with both isRAIDDP and isRAID4 reads raid_dp. With
        // none set the text is "-", in JSON too.
        const char *raid = a->isRAIDDP ? "raid_dp" : a->isRAID4 ? "raid4" : a->isRAID0 ? "raid0" : "-";
        t.add({orDash(a->name), orDash(a->state), raid, humanSize(a->sizeTotal), humanSize(a->sizeUsed),
               humanSize(a->sizeAvailable), std::to_string(a->diskCount), std::to_string(a->plexCount)});
        // Flags are compared with 0 so that JSON writes true or false rather than a number.
        items.push_back({{"name", orNull(a->name)},
                         {"uuid", orNull(a->uuid)},
                         {"state", orNull(a->state)},
                         {"raidType", raid},
                         {"isOnline", a->isOnline != 0},
                         {"sizeTotal", a->sizeTotal},
                         {"sizeUsed", a->sizeUsed},
                         {"sizeAvailable", a->sizeAvailable},
                         {"diskCount", a->diskCount},
                         {"plexCount", a->plexCount},
                         {"type", a->type == AGGREGATE_TYPE_TRADITIONAL ? "traditional" : "aggregate"}});
    });
    freeAggregateInfo(list);
    return !failed(&st, why);
}

bool fillDisks(Filer *f, const ShowFilters &fl, Table &t, json &items, std::string *why) {
    ULDARStatus st = {1, nullptr};
    WSIList *list = WSIList_new();
    getDiskInfo(&st, f, c(fl.name), nullptr, nullptr, list);
    forEach<DiskInfo>(list, [&](DiskInfo *d) {
        // usedSpace and firmwareRevision are left out of the table and appear in JSON only.
        t.add({orDash(d->name), orDash(d->raidState), orDash(d->raidType), orDash(d->diskType),
               humanSize(d->physicalSpace), std::to_string(d->rpm)});
        items.push_back({{"name", orNull(d->name)},
                         {"raidState", orNull(d->raidState)},
                         {"raidType", orNull(d->raidType)},
                         {"diskType", orNull(d->diskType)},
                         {"physicalSpace", d->physicalSpace},
                         {"usedSpace", d->usedSpace},
                         {"rpm", d->rpm},
                         {"firmwareRevision", orNull(d->firmwareRevision)}});
    });
    freeDiskInfo(list);
    return !failed(&st, why);
}

bool fillVolumes(Filer *f, const ShowFilters &fl, Table &t, json &items, std::string *why) {
    ULDARStatus st = {1, nullptr};
    WSIList *list = WSIList_new();
    // Passes on the name and aggregate filters. The volume filter is not read, since here name is
    // what selects a volume.
    getVolumeInfo(&st, f, nullptr, c(fl.name), c(fl.aggregate), VOLUME_TYPE_ANY, 0, list);
    forEach<VolumeInfo>(list, [&](VolumeInfo *v) {
        // Anything but VOLUME_TYPE_TRADITIONAL is called flexible, and both outputs share the
        // text.
        const char *type = v->type == VOLUME_TYPE_TRADITIONAL ? "traditional" : "flexible";
        t.add({orDash(v->name), orDash(v->aggregateName), orDash(v->state), type, humanSize(v->sizeTotal),
               humanSize(v->sizeUsed), humanSize(v->sizeAvailable), orDash(v->junctionPath)});
        items.push_back({{"name", orNull(v->name)},
                         {"uuid", orNull(v->uuid)},
                         {"aggregate", orNull(v->aggregateName)},
                         {"type", type},
                         {"state", orNull(v->state)},
                         {"isRoot", v->isRoot != 0},
                         {"isOnline", v->isOnline != 0},
                         {"sizeTotal", v->sizeTotal},
                         {"sizeUsed", v->sizeUsed},
                         {"sizeAvailable", v->sizeAvailable},
                         {"filesTotal", v->filesTotal},
                         {"snapshotReservePercent", v->snapshotReservePercent},
                         {"spaceReserve", orNull(v->spaceReserve)},
                         {"junctionPath", orNull(v->junctionPath)},
                         {"raidStatus", orNull(v->raidStatus)},
                         {"snapshots", WSIList_getLength(v->snapshots)}});
    });
    freeVolumeInfo(list);
    return !failed(&st, why);
}

bool fillLuns(Filer *f, const ShowFilters &fl, Table &t, json &items, std::string *why) {
    ULDARStatus st = {1, nullptr};
    LunFilter filter = {};
    // For LUNs the name filter goes in as the path. Filter fields not set here keep the zero or
    // null given by {}.
    filter.path = c(fl.name);
    filter.volumeName = c(fl.volume);
    WSIList *list = getLunInfo(&st, f, &filter);
    forEach<LunInfo>(list, [&](LunInfo *l) {
        t.add({orDash(l->path), orDash(l->serialNumber), humanSize(l->size), humanSize(l->sizeUsed),
               l->isOnline ? "online" : "offline", yesNo(l->isMapped)});
        items.push_back({{"path", orNull(l->path)},
                         {"serialNumber", orNull(l->serialNumber)},
                         {"uuid", orNull(l->uuid)},
                         {"size", l->size},
                         {"sizeUsed", l->sizeUsed},
                         {"blockSize", l->blockSize},
                         {"isOnline", l->isOnline != 0},
                         {"isMapped", l->isMapped != 0},
                         {"isReadOnly", l->isReadOnly != 0},
                         {"backingSnapshot", orNull(l->backingSnapshot)}});
    });
    freeLunInfo(list);
    return !failed(&st, why);
}

bool fillIGroups(Filer *f, const ShowFilters &fl, Table &t, json &items, std::string *why) {
    ULDARStatus st = {1, nullptr};
    IGroupFilter filter = {};
    filter.name = c(fl.name);
    WSIList *list = getIGroupInfo(f, &filter, &st);
    forEach<IGroupInfo>(list, [&](IGroupInfo *g) {
        json initiators = json::array();
        // Each list element is itself the initiator's text. push_back() copies it, so initiators
        // does not depend on the group's memory.
        forEach<char>(g->initiators, [&](char *i) { initiators.push_back(i); });
        // The table shows counts: two initiators and five mapped LUNs read 2 and 5. JSON lists the
        // initiators themselves but also gives mappedLuns as a count.
        t.add({orDash(g->name), orDash(g->groupType), orDash(g->osType), std::to_string(initiators.size()),
               std::to_string(WSIList_getLength(g->mappedLuns))});
        items.push_back({{"name", orNull(g->name)},
                         {"uuid", orNull(g->uuid)},
                         {"groupType", orNull(g->groupType)},
                         {"osType", orNull(g->osType)},
                         {"aluaEnabled", g->aluaEnabled != 0},
                         {"initiators", initiators},
                         {"mappedLuns", WSIList_getLength(g->mappedLuns)}});
    });
    freeIGroupInfo(list);
    return !failed(&st, why);
}

bool fillShares(Filer *f, const ShowFilters &fl, Table &t, json &items, std::string *why) {
    ULDARStatus st = {1, nullptr};
    ShareFilter filter = {};
    filter.name = c(fl.name);
    WSIList *list = getShareInfo(f, &filter, &st);
    forEach<ShareInfo>(list, [&](ShareInfo *s) {
        // Whatever is not SHARE_PROTOCOL_NFS is shown as cifs.
        const char *protocol = s->protocol == SHARE_PROTOCOL_NFS ? "nfs" : "cifs";
        t.add({protocol, orDash(s->name), orDash(s->path), std::to_string(WSIList_getLength(s->acls))});
        items.push_back({{"protocol", protocol},
                         {"name", orNull(s->name)},
                         {"path", orNull(s->path)},
                         {"accessEntries", WSIList_getLength(s->acls)}});
        // Each record is freed inside the loop, so this must stay the last use of s. The list goes
        // afterwards through WSIList_free(), which is given no function for the elements.
        freeShareInfo(s);
    });
    WSIList_free(list, nullptr);
    return !failed(&st, why);
}

bool fillQTrees(Filer *f, const ShowFilters &fl, Table &t, json &items, std::string *why) {
    ULDARStatus st = {1, nullptr};
    WSIList *list = WSIList_new();
    getQTreeInfo(&st, f, c(fl.volume), list);
    forEach<QTreeInfo>(list, [&](QTreeInfo *q) {
        // getQTreeInfo() is passed only the volume, so the name is matched here: exactly, with
        // case, and a record without a qtree name drops out. With no name filter, records with a
        // null name are shown too.
        if (!fl.name.empty() && (!q->qtree || fl.name != q->qtree)) return;
        t.add({orDash(q->volume), orDash(q->qtree), std::to_string(q->id), orDash(q->securityStyle),
               orDash(q->status)});
        items.push_back({{"volume", orNull(q->volume)},
                         {"qtree", orNull(q->qtree)},
                         {"id", q->id},
                         {"securityStyle", orNull(q->securityStyle)},
                         {"oplocks", orNull(q->oplocks)},
                         {"status", orNull(q->status)}});
    });
    freeQTreeInfo(list);
    return !failed(&st, why);
}

bool fillQuotas(Filer *f, const ShowFilters &fl, Table &t, json &items, std::string *why) {
    ULDARStatus st = {1, nullptr};
    WSIList *list = getQuotaInfo(f, c(fl.name), c(fl.volume), nullptr, &st);
    forEach<QuotaInfo>(list, [&](QuotaInfo *q) {
        // diskUsed and diskLimit are texts from the library and are shown unconverted, not through
        // humanSize(); the table headings and JSON keys name the unit, KB.
        t.add({orDash(q->quotaType), orDash(q->target), orDash(q->volume), orDash(q->tree), orDash(q->diskUsed),
               orDash(q->diskLimit)});
        items.push_back({{"quotaType", orNull(q->quotaType)},
                         {"target", orNull(q->target)},
                         {"volume", orNull(q->volume)},
                         {"tree", orNull(q->tree)},
                         {"diskUsedKB", orNull(q->diskUsed)},
                         {"diskLimitKB", orNull(q->diskLimit)},
                         {"filesUsed", orNull(q->filesUsed)},
                         {"fileLimit", orNull(q->fileLimit)}});
        // Has to stay the last use of q, as with the records in fillShares().
        freeQuotaInfo(q);
    });
    WSIList_free(list, nullptr);
    return !failed(&st, why);
}

bool fillSnapshots(Filer *f, const ShowFilters &fl, Table &t, json &items, std::string *why) {
    ULDARStatus st = {1, nullptr};
    WSIList *list = WSIList_new();
    getSnapshotInfo(&st, f, c(fl.volume), list);
    forEach<SnapshotInfo>(list, [&](SnapshotInfo *s) {
        // Ignores case, unlike the qtree filter: "Nightly.0" finds "nightly.0". A record without a
        // name is left out as soon as a name is asked for.
        if (!fl.name.empty() && (!s->name || strcasecmp(fl.name.c_str(), s->name) != 0)) return;
        // The total is counted in blocks: 2560 blocks of 4096 bytes give 10485760 bytes, shown as
        // "10.0 MiB", while JSON keeps the plain number.
        uint64_t bytes = s->cumulativeTotal * s->blockSize;
        t.add({orDash(s->volumeName), orDash(s->name), humanSize(bytes), yesNo(s->isBusy), orDash(s->dependency)});
        items.push_back({{"volume", orNull(s->volumeName)},
                         {"name", orNull(s->name)},
                         {"cumulativeBytes", bytes},
                         {"isBusy", s->isBusy != 0},
                         {"dependency", orNull(s->dependency)},
                         {"accessTime", s->accessTime}});
    });
    freeSnapshotInfoList(list);
    return !failed(&st, why);
}

bool fillPorts(Filer *f, const ShowFilters &fl, Table &t, json &items, std::string *why) {
    ULDARStatus st = {1, nullptr};
    IPInfoFilter filter = {};
    filter.noMediaType = 2;
    filter.operationalStatus = 3;
    filter.administrativeStatus = 3;
    filter.name = c(fl.name);
    WSIList *list = getIPInfo(f, &filter, &st);
    forEach<IPInfo>(list, [&](IPInfo *ip) {
        std::string serves;
        // Joins the protocols whose flag is set, in this order, with a comma only between them:
        // NFS and iSCSI give "nfs,iscsi".
        for (auto [on, what] : {std::pair{ip->servesNFS, "nfs"}, {ip->servesCIFS, "cifs"},
                                {ip->servesISCSI, "iscsi"}, {ip->servesFCP, "fcp"}})
            if (on) serves += serves.empty() ? what : std::string(",") + what;
        // An interface that serves none of them shows "-", while JSON gets an empty string. An
        // operationalStatus other than 2 reads as down.
        t.add({orDash(ip->interfaceName), orDash(ip->address), orDash(ip->netmask),
               ip->operationalStatus == 2 ? "up" : "down", orDash(ip->role), serves.empty() ? "-" : serves});
        items.push_back({{"name", orNull(ip->interfaceName)},
                         {"address", orNull(ip->address)},
                         {"netmask", orNull(ip->netmask)},
                         {"isUp", ip->operationalStatus == 2},
                         {"isIPv6", ip->isIPv6 != 0},
                         {"role", orNull(ip->role)},
                         {"serves", serves}});
        freeIPInfo(ip);
    });
    WSIList_free(list, nullptr);
    return !failed(&st, why);
}

}  // namespace

// Ties each command name to its fill function, headings and numeric columns. The rows a fill
// function adds have to follow the order and count of its headings, because Table::add() cuts or
// pads them silently. A new kind is added by writing its function and an entry here.
const std::vector<ShowKind> &showKinds() {
    // Built on the first call and kept until the program ends, so the returned reference and the
    // pointers from findShowKind() stay valid. An empty numeric list leaves every column
    // left-aligned, as for system and ports.
    static const std::vector<ShowKind> kinds = {
        {"system", "identity, release, model and limits", fillSystem, {"field", "value"}, {}},
        {"aggregates", "aggregates with their RAID type and space", fillAggregates,
         {"name", "state", "raid", "size", "used", "available", "disks", "plexes"},
         {false, false, false, true, true, true, true, true}},
        {"disks", "disks (7-Mode systems)", fillDisks, {"name", "raid state", "role", "type", "size", "rpm"},
         {false, false, false, false, true, true}},
        {"volumes", "volumes with their space and junction paths", fillVolumes,
         {"name", "aggregate", "state", "type", "size", "used", "available", "junction"},
         {false, false, false, false, true, true, true, false}},
        {"luns", "LUNs", fillLuns, {"path", "serial", "size", "used", "state", "mapped"},
         {false, false, true, true, false, false}},
        {"igroups", "initiator groups", fillIGroups, {"name", "type", "os", "initiators", "luns"},
         {false, false, false, true, true}},
        {"shares", "CIFS shares and NFS exports", fillShares, {"protocol", "name", "path", "acl entries"},
         {false, false, false, true}},
        {"qtrees", "qtrees (asked of the storage system)", fillQTrees,
         {"volume", "qtree", "id", "security", "status"}, {false, false, true, false, false}},
        {"quotas", "quotas", fillQuotas, {"type", "target", "volume", "tree", "used KB", "limit KB"},
         {false, false, false, false, true, true}},
        {"snapshots", "snapshots of the online volumes", fillSnapshots,
         {"volume", "snapshot", "size", "busy", "dependency"}, {false, false, true, false, false}},
        {"ports", "network interfaces", fillPorts, {"name", "address", "netmask", "status", "role", "serves"}, {}},
    };
    return kinds;
}

// Matches the whole name with case: "luns" is found, while "LUNs" and "lun" give null, which the
// caller has to test for.
const ShowKind *findShowKind(const std::string &name) {
    for (const ShowKind &k : showKinds())
        if (name == k.name) return &k;
    return nullptr;
}

// Runs one kind for one system. With doc set the result goes only into the document; otherwise a
// heading and a table are printed. The table is filled either way, as the fill functions write
// both.
bool showOne(const ShowKind &kind, Filer *filer, const ShowFilters &filters, nlohmann::json *doc,
             std::string *why) {
    Table table(kind.headings, kind.numeric);
    // Starts as an array, so a system with no matching records yields [] and not null.
    json items = json::array();
    // Nothing has been printed or added to doc yet, so a failure leaves no partial output, only
    // the text in *why.
    if (!kind.fill(filer, filters, table, items, why)) return false;
    // Appends one element per call, for example {"id": "f1", "volumes": [...]}, so a system shown
    // for two kinds has two elements. push_back() creates the filers array if doc has none yet.
    if (doc) {
        (*doc)["filers"].push_back({{"id", filer->systemId}, {kind.name, items}});
        return true;
    }
    heading(std::string(filer->systemId) + ": " + kind.name);
    table.print();
    return true;
}

}  // namespace uldar
