/* The demo, a C host built only on the library's exports:
 *  1. a reply read into an element tree, values read with the typed getters,
 *     the tree printed in its text form;
 *  2. with the ports of two running simulated storage systems (one 7-Mode,
 *     one cluster mode) as arguments: a registry file written and read back
 *     the way the CIM server's providers do it, every system asked for its
 *     version, release, model and aggregates, and its volumes listed, 7-Mode
 *     with one list call and cluster mode paged through get-iter, then its
 *     shares with their access lists and instance identifiers, its quota
 *     report, and its disks, LUNs, initiator groups and network ports;
 *  3. the same systems loaded into the device cache, built by its monitor,
 *     and every kind of object read back from the cached getters;
 *  4. on each system's freshly built entry, a volume created and resized,
 *     with what the cache then holds of it. */
#include <inttypes.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "cache_demo.h"

#include <wbemuldari/aggregates.h>
#include <wbemuldari/blast.h>
#include <wbemuldari/cache_entries.h>
#include <wbemuldari/cache_update.h>
#include <wbemuldari/cmode_iter.h>
#include <wbemuldari/disks.h>
#include <wbemuldari/element.h>
#include <wbemuldari/filer.h>
#include <wbemuldari/igroups.h>
#include <wbemuldari/invoke.h>
#include <wbemuldari/list.h>
#include <wbemuldari/luns.h>
#include <wbemuldari/pool.h>
#include <wbemuldari/ports.h>
#include <wbemuldari/provisioning.h>
#include <wbemuldari/quotas.h>
#include <wbemuldari/shares.h>
#include <wbemuldari/status.h>
#include <wbemuldari/sysinfo_records.h>
#include <wbemuldari/system.h>
#include <wbemuldari/volumes.h>
#include <wbemuldari/vrexinfo.h>

/* Replies come without white space between elements (white space inside an
 * element is kept as its content). */
static const char reply[] =
    "<?xml version='1.0' encoding='UTF-8' ?>\n"
    "<!DOCTYPE kestro SYSTEM 'file:/etc/kestro_filer.dtd'>\n"
    "<kestro version='1.3'><results status='passed' errno='0'><volumes>"
    "<volume-info><name>vol0</name><size-total>107374182400</size-total>"
    "<files-used>2048</files-used><is-inconsistent>false</is-inconsistent>"
    "<comment>root &amp; logs</comment></volume-info>"
    "<volume-info><name>vol1</name><size-total>53687091200</size-total>"
    "<files-used>12</files-used><is-inconsistent>no</is-inconsistent>"
    "<comment/></volume-info>"
    "</volumes></results></kestro>";

/* Goes down from the root through results to volumes and walks the two volume-info children. The
   strings printed are not freed one by one: they belong to the tree, so the tree is released last.
   The text form is a separate allocation with its own release. A reply that does not parse returns
   1, which makes main stop before it contacts any system. */
static int showParsedReply(void) {
    Element *root = getElemFromRawXMLInput(reply);
    Element *volumes;
    Element *volume;
    ElementIterator *it;
    char *text;

    if (!root) {
        fprintf(stderr, "the reply did not parse\n");
        return 1;
    }
    printf("== a reply read into a tree\n");
    volumes = getChildElement(getChildElement(root, "results"), "volumes");
    it = createIterator(volumes);
    if (!it) {
        freeElement(root);
        return 1;
    }
    while ((volume = getNextElement(it)) != NULL) {
        printf("volume %s: %" PRIu64 " bytes, %d files used, inconsistent: %s, comment: \"%s\"\n",
               getStringElement(volume, "name"), getInt64Element(volume, "size-total", 0),
               (int)getIntElement(volume, "files-used", -1),
               getBoolElement(volume, "is-inconsistent", 1) ? "yes" : "no",
               getStringElement(volume, "comment"));
    }
    releaseIterator(it);

    text = getElementAsString(root);
    if (text) printf("\nthe reply as a tree:\n%s", text);
    freeMemory(text);
    freeElement(root);
    return 0;
}

/* Writes the registry file the way the host does: each record text scrambled
 * and written with its length. */
static int writeRegistry(const char *password, int port7, int portC) {
    /* A status starts as {1, NULL}, meaning success, and checkStatus answers true once an error
       has been set. That reading holds for the whole program: "if (checkStatus(st)) return" leaves
       on failure. checkResultStatus works the other way round, with 1 for a reply that passed. */
    ULDARStatus st = {1, NULL};
    char *path = buildFilerDatPath(&st);
    char record[256];
    FILE *f;
    int i;

    if (!path) return 1;
    /* Opening with "wb" empties an existing registry, so after this the file holds just the two
       records written below. */
    f = fopen(path, "wb");
    if (!f) {
        fprintf(stderr, "cannot write %s\n", path);
        wsifree(path);
        return 1;
    }
    for (i = 0; i < 2; i++) {
        /* id : host : user : com type : port : device type : password : filer type */
        snprintf(record, sizeof record, "%s:127.0.0.1:root:0:%d:%d:%s:%d",
                 i == 0 ? "SIM-7MODE" : "SIM-CLUSTER", i == 0 ? port7 : portC, i == 0 ? 0 : 4,
                 password, i);
        /* Scrambles the text in place, so record no longer holds readable fields afterwards; the
           next turn formats it anew. */
        basicEncode(record);
        writeFilerToDisk(&st, f, record);
    }
    fclose(f);
    printf("\n== registry written to %s\n", path);
    wsifree(path);
    /* Checked after both records, once the file is closed and the path freed, so a failed write
       leaves through the same cleanup as a good one. */
    if (checkStatus(&st)) {
        fprintf(stderr, "%s\n", st.message);
        clearULDARStatus(&st);
        return 1;
    }
    return 0;
}

/* The whole list arrives in one reply. runAPI is told the nesting to look for, volume-info
   elements inside volumes, and r.array is what the loop walks. The printed strings come from that
   result, so clearVREXResult must follow the loop. */
static void listSevenModeVolumes(Filer *f, ULDARStatus *st) {
    VREXResult r = {NULL, NULL, NULL, NULL};
    Element *request = createVerboseAPI(NULL, "volume", "volume-list-info", 1, st);
    Element *v;
    ElementIterator *it;

    if (!request) return;
    runAPI(request, f->serverInfo, NULL, "name", "volume-info", "volumes", &r, st);
    freeElement(request);
    if (checkStatus(st)) return;
    it = createIterator(r.array);
    while (it && (v = getNextElement(it)) != NULL)
        printf("  volume %-12s %-10s %" PRIu64 " bytes\n", getStringElement(v, "name"),
               getStringElement(v, "state"), getInt64Element(v, "size-total", 0));
    releaseIterator(it);
    clearVREXResult(&r);
}

/* Builds a request that names the wanted attributes, then lets the iterator fetch the pages. With
   two records a page, five volumes would fill three pages, yet the loop sees one unbroken run of
   records. The request is released after the iterator that was made from it. */
static void listClusterVolumes(Filer *f, ULDARStatus *st) {
    static const char *idNames[] = {"name", "containing-aggregate-name", "junction-path", NULL};
    Element *request = createElement("volume-get-iter");
    Element *desired, *group, *rec;
    CModeVREXIter *iter;

    if (!request) {
        setULDARStatusMemory(st);
        return;
    }
    /* desired-attributes/volume-attributes/volume-id-attributes/<names>;
     * two records a page, so that the paging shows. */
    desired = addChildElement(request, createElement("desired-attributes"));
    group = addChildElement(desired, createElement("volume-attributes"));
    addVolumeAttributes(group, "volume-id-attributes", idNames, st);
    iter = newCModeVREXIter(f->serverInfo, request, 2, st);
    while ((rec = getNextCModeVREXIter(iter, st)) != NULL) {
        Element *id;
        /* The record is read only once the reply it came with is known to have passed. A failed
           reply is turned into an error in st, and the break still reaches the cleanup below. */
        if (checkResultStatus(iter->reply) != 1) {
            setErrorULDARI(st, iter->reply, f->serverInfo);
            break;
        }
        /* The names sit one level down, in the group that was asked for by name in the request. */
        id = getChildElement(rec, "volume-id-attributes");
        printf("  volume %-12s aggregate %-8s junction %s\n", getStringElement(id, "name"),
               getStringElement(id, "containing-aggregate-name"),
               getStringElement(id, "junction-path") ? getStringElement(id, "junction-path") : "-");
    }
    freeCModeVREXIter(iter);
    freeElement(request);
}

/* The system's disks, initiator groups and network ports, each read with the
 * library's queries for the system's family. */
static Element *ask(Filer *f, const char *api) {
    /* Sends a request without arguments and hands the reply to the caller, who must free it. No
       status is set here: NULL comes back when the request could not be made, and a reply that
       reports an error is returned like any other. */
    Element *request = createElement(api);
    Element *answer = request ? invokeServerElement(f->serverInfo, request) : NULL;
    freeElement(request);
    return answer;
}

/* The cluster's initiator groups, paged the way the cache build reads them. */
static void showClusterGroups(Filer *f, ULDARStatus *st) {
    /* Follows the same pattern as listClusterVolumes, but without desired attributes and with
       pages of 1000. If the request or the iterator cannot be made, the loop is skipped and the
       cleanup still runs. */
    Element *request = createElement("igroup-get-iter");
    CModeVREXIter *iter = request ? newCModeVREXIter(f->serverInfo, request, 1000, st) : NULL;
    Element *rec;
    while (iter && (rec = getNextCModeVREXIter(iter, st)) != NULL) {
        if (checkResultStatus(iter->reply) != 1) {
            setErrorULDARI(st, iter->reply, f->serverInfo);
            break;
        }
        printf("  igroup %-8s %s/%s, uuid %s\n", getStringElement(rec, "initiator-group-name"),
               getStringElement(rec, "initiator-group-type"),
               getStringElement(rec, "initiator-group-os-type"),
               getStringElement(rec, "initiator-group-uuid"));
    }
    freeCModeVREXIter(iter);
    freeElement(request);
}

/* Runs as a chain of queries that share st: disks, LUNs and initiator groups by family, then
   network, FC and iSCSI interfaces. Each later stage is entered only while st holds no error, so
   the first failure ends the listing and is reported by talkToSystems. filerType is 0 for 7-Mode
   and non-zero for cluster mode. */
static void showDevicesAndPorts(Filer *f, ULDARStatus *st) {
    WSIList *list, *p;

    if (!f->filerType) {
        Element *disks = ask(f, "disk-list-info");
        list = WSIList_new();
        getDiskInfoVREX(disks, NULL, list, st);
        for (p = WSIList_getFirst(list); p; p = WSIList_getNext(p)) {
            DiskInfo *d = (DiskInfo *)WSIList_getElement(p);
            printf("  disk %-8s %-8s %-6s %" PRIu64 " bytes\n", d->name, d->raidState, d->diskType,
                   d->physicalSpace);
        }
        freeDiskInfo(list);
        freeElement(disks);
        printf("  has spares: %s\n", getSparesVREX(f->serverInfo, st) ? "yes" : "no");
    }
    if (!f->filerType && !checkStatus(st)) {
        /* The per-LUN details and maps come from bulk runs on the worker pool. */
        FilerVREXInfo bundle;
        Element *groups = ask(f, "igroup-list-info");
        Element *volumes = ask(f, "volume-list-info");
        Element *all = getChildElement(groups, "initiator-groups");
        ElementIterator *it;
        Element *g;
        /* Zeroed because only some members are filled below; the rest must read as empty rather
           than as stack contents. */
        memset(&bundle, 0, sizeof bundle);
        bundle.luns.reply = ask(f, "lun-list-info");
        bundle.lunStats.reply = ask(f, "lun-stats-list-info");
        /* Both bulk runs take their LUNs from the lun-list-info reply, so that reply has to be
           fetched first. The initiator group run is skipped if the LUN run failed, which leaves
           its pointer NULL. */
        bundle.lunBulk = VREXBlast_LUNData(f, bundle.luns.reply, 20, NULL, st);
        bundle.igroupBulk = checkStatus(st) ? NULL : VREXBlast_IGroupData(f, bundle.luns.reply, 20, NULL, st);
        /* Each volume's LUNs, read against a volume node as the cache keeps one. */
        it = createIterator(getChildElement(volumes, "volumes"));
        while (it && !checkStatus(st) && (g = getNextElement(it)) != NULL) {
            /* A record and a node on the stack, standing in for what the cache would hold. The
               three strings are borrowed from the volumes reply, so nothing in the record is
               freed, and that reply must live until the loop ends. The casts merely drop const to
               fit the fields. */
            VolumeInfo volume;
            DeviceNode node;
            WSIList *luns = WSIList_new();
            memset(&volume, 0, sizeof volume);
            memset(&node, 0, sizeof node);
            volume.name = (char *)getStringElement(g, "name");
            volume.state = (char *)getStringElement(g, "state");
            volume.raidStatus = (char *)getStringElement(g, "raid-status");
            node.kind = DEVICE_KIND_VOLUME;
            node.record = &volume;
            /* Called once for each volume with the same bundle: the node says which volume is
               wanted, while the LUN data was fetched in advance. The resulting list belongs to
               this turn of the loop and is released at its end. */
            getLunInfoVREX(&bundle, NULL, &node, luns, st);
            for (p = WSIList_getFirst(luns); p; p = WSIList_getNext(p)) {
                LunInfo *l = (LunInfo *)WSIList_getElement(p);
                printf("  LUN %-16s serial %-14s %" PRIu64 " bytes, %" PRIu64 " used, %s\n", l->path,
                       l->serialNumber, l->size, l->sizeUsed, l->isMapped ? "mapped" : "not mapped");
            }
            freeLunInfo(luns);
        }
        releaseIterator(it);
        /* The iterator variable is reused, so the one over the volumes was released just before.
           It stays NULL when an earlier step failed or the reply has no initiator-groups element,
           and the loop is then skipped. */
        it = all && !checkStatus(st) ? createIterator(all) : NULL;
        while (it && (g = getNextElement(it)) != NULL) {
            /* The list supplies the names; the record itself is put together from the whole reply
               and the bulk results. Both must therefore outlive this loop, and they are released
               after it. */
            IGroupInfo *group = getIGroupInfoVREX(f, groups, bundle.igroupBulk,
                                                  getStringElement(g, "initiator-group-name"), st);
            if (!group) break;
            printf("  igroup %-8s (%s) %s/%s, %d initiators, %d LUNs mapped\n", group->name,
                   group->elementName, group->groupType, group->osType,
                   WSIList_getLength(group->initiators), WSIList_getLength(group->mappedLuns));
            freeIGroup(group);
        }
        releaseIterator(it);
        VREXBlast_free(bundle.lunBulk);
        VREXBlast_free(bundle.igroupBulk);
        freeElement(bundle.luns.reply);
        freeElement(bundle.lunStats.reply);
        freeElement(groups);
        freeElement(volumes);
    }
    if (f->filerType && !checkStatus(st)) {
        /* Cluster mode keeps no disk level; LUNs come paged, named by the root volume's lists. */
        FilerDeviceLists lists;
        WSIList *luns;
        memset(&lists, 0, sizeof lists);
        printf("  disks: none kept for cluster-mode systems\n");
        /* The name is fetched first because the LUN query takes it through lists. It is allocated
           for this function, which frees it once the LUNs have been printed. If the fetch fails,
           no LUN query is sent. */
        lists.rootVolumeName = getRootVolumeNameVREX(f->serverInfo, st);
        luns = checkStatus(st) ? NULL : getLunInfoVREXCMode(f, NULL, &lists, st);
        for (p = WSIList_getFirst(luns); p; p = WSIList_getNext(p)) {
            LunInfo *l = (LunInfo *)WSIList_getElement(p);
            printf("  LUN %-16s serial %-14s %" PRIu64 " bytes, block size %" PRIu64 "\n", l->path,
                   l->serialNumber, l->size, l->blockSize);
        }
        freeLunInfo(luns);
        wsifree(lists.rootVolumeName);
        /* Initiator groups are asked for only if the root volume name and the LUN listing both
           succeeded. */
        if (!checkStatus(st)) showClusterGroups(f, st);
    }
    if (checkStatus(st)) return;
    /* One call serves both families here, whereas the FC and iSCSI queries below have a separate
       function for cluster mode. */
    list = getIPInfoVREX(st, f);
    for (p = WSIList_getFirst(list); p; p = WSIList_getNext(p)) {
        IPInfo *ip = (IPInfo *)WSIList_getElement(p);
        printf("  interface %-8s %-15s %s%s%s%s\n", ip->interfaceName,
               ip->address ? ip->address : "-", ip->servesNFS ? " nfs" : "",
               ip->servesCIFS ? " cifs" : "", ip->servesISCSI ? " iscsi" : "",
               ip->servesFCP ? " fcp" : "");
        freeIPInfo(ip);
    }
    WSIList_free(list, NULL);
    /* The list is released before the status is looked at, so records gathered ahead of a failure
       are printed and freed too. */
    if (checkStatus(st)) return;
    list = f->filerType ? getFCPInterfaceInfoVREXCMode(f, st) : getFCPInterfaceInfoVREX(f, st);
    for (p = WSIList_getFirst(list); p; p = WSIList_getNext(p)) {
        FCTPInfo *fc = (FCTPInfo *)WSIList_getElement(p);
        printf("  FC port %-8s WWPN %s address %d\n", fc->interfaceName, fc->portName,
               (int)fc->portAddress);
        freeFCTPInfo(fc);
    }
    WSIList_free(list, NULL);
    if (checkStatus(st)) return;
    list = f->filerType ? getISCSIInterfaceInfoVREXCMode(f, st) : getISCSIInterfaceInfoVREX(f, st);
    for (p = WSIList_getFirst(list); p; p = WSIList_getNext(p)) {
        ISCSIProtEndPt *e = (ISCSIProtEndPt *)WSIList_getElement(p);
        printf("  iSCSI portal %s:%d tag %d on %s\n", e->ipAddress, (int)e->ipPort,
               (int)e->portalGroupTag, e->interfaceName);
        freeISCSIProtEndPt(e);
    }
    WSIList_free(list, NULL);
}

/* The system's shares (CIFS with access lists, and 7-Mode NFS exports) with
 * their instance identifiers, then its quota report. A cluster-mode listing
 * needs the root volume's name, which the device cache would otherwise hold. */
static void listSharesAndQuotas(Filer *f, ULDARStatus *st) {
    /* Indexed by the access level, from 0 for No Access to 3 for Full Control. The mask at the
       lookup keeps the index within these four entries. */
    static const char *levels[] = {"No Access", "Read", "Change", "Full Control"};
    FilerDeviceLists lists;
    WSIList *shares, *quotas, *p, *a;

    /* For a 7-Mode system the root volume name stays NULL. For cluster mode it is filled once and
       then serves both the share query and the quota query. */
    memset(&lists, 0, sizeof lists);
    if (f->filerType) {
        lists.rootVolumeName = getRootVolumeNameVREX(f->serverInfo, st);
        if (checkStatus(st)) return;
    }
    shares = getShareInfosVREX(f, NULL, &lists, st);
    for (p = WSIList_getFirst(shares); p; p = WSIList_getNext(p)) {
        ShareInfo *s = (ShareInfo *)WSIList_getElement(p);
        /* The identifier is a new string built from the system's id and the share, so it is freed
           in each turn. */
        char *id = encodeFileShareID(&f->systemId, s);
        printf("  share %-4s %-12s %-18s %s\n", s->protocol == SHARE_PROTOCOL_NFS ? "nfs" : "cifs", s->name,
               s->path ? s->path : "-", id ? id : "");
        wsifree(id);
        for (a = WSIList_getFirst(s->acls); a; a = WSIList_getNext(a)) {
            ACLInfo *acl = (ACLInfo *)WSIList_getElement(a);
            printf("        %s%s%s: %s\n", acl->domain ? acl->domain : "", acl->domain ? "\\" : "", acl->user,
                   levels[acl->accessLevel & 3]);
        }
        freeShareInfo(s);
    }
    WSIList_free(shares, NULL);
    if (!checkStatus(st)) {
        quotas = getQuotaInfosVREX(f, NULL, &lists, st);
        /* An empty list and a missing one are told apart: an empty list is a valid answer and gets
           its own line, while NULL prints nothing here. */
        if (quotas && WSIList_isEmpty(quotas))
            printf("  quotas: none reported%s\n", f->filerType ? "" : " (7-Mode systems give no quota report)");
        for (p = WSIList_getFirst(quotas); p; p = WSIList_getNext(p)) {
            QuotaInfo *q = (QuotaInfo *)WSIList_getElement(p);
            printf("  quota %-5s %-24s on %-6s %s of %s KB used\n", q->quotaType, q->target, q->volume, q->diskUsed,
                   q->diskLimit);
            freeQuotaInfo(q);
        }
        WSIList_free(quotas, NULL);
    }
    wsifree(lists.rootVolumeName);
}

/* The system's release, model and aggregates, read through the library's own
 * queries: each aggregate of the list reply becomes a record. */
static void showSystemInventory(Filer *f, ULDARStatus *st) {
    /* Makes three queries in turn: version, system information and the aggregate list. Each has to
       succeed before the next is sent. The release line is built from the numbers, so 8, 1 and 3
       print as "release 8.1.3", and the version text itself is freed unread. */
    int32_t major = 0, minor = 0, third = 0, clustered = 0;
    char *version = NULL;
    ULDARSysInfo *info;
    Element *request, *reply, *list, *a;
    ElementIterator *it;

    getSystemVersionVREX(f, &version, &major, &minor, &third, &clustered, st);
    if (checkStatus(st)) return;
    printf("  release %d.%d.%d%s\n", (int)major, (int)minor, (int)third, clustered ? ", clustered" : "");
    wsifree(version);
    info = getULDARSysInfoVREX(f, st);
    if (checkStatus(st)) {
        freeULDARSysInfo(info);
        return;
    }
    printf("  model %s, system %s\n", info->systemModel, info->systemName);
    freeULDARSysInfo(info);

    request = createElement("aggr-list-info");
    /* Either a missing request or a failed addition ends here as a memory error. The request is
       released in both cases, because the addition can fail after the request was made. */
    if (!request || !addStringElement(request, "verbose", "true")) {
        freeElement(request);
        setULDARStatusMemory(st);
        return;
    }
    reply = invokeServerElement(f->serverInfo, request);
    freeElement(request);
    if (checkResultStatus(reply) != 1) {
        /* The error is taken from the reply, so the reply may be freed only after this call. */
        setErrorULDARI(st, reply, f->serverInfo);
        freeElement(reply);
        return;
    }
    list = getChildElement(reply, "aggregates");
    it = createIterator(list);
    while (it && (a = getNextElement(it)) != NULL && !checkStatus(st)) {
        /* The walk over the list supplies just the name; the query gets the complete reply and
           builds the record for that name. Each record is freed in its turn, and the reply after
           the loop. */
        AggregateInfo *aggr = getAggregateInfoVREX(reply, getStringElement(a, "name"), NULL, st);
        if (!aggr) break;
        /* raid_dp is tested first and raid4 second; an aggregate with neither flag prints as
           raid0. */
        printf("  aggregate %-9s %-8s %s%s %" PRIu64 " of %" PRIu64 " bytes used\n", aggr->name, aggr->state,
               aggr->isRAIDDP ? "raid_dp" : aggr->isRAID4 ? "raid4" : "raid0", aggr->isOnline ? "" : " (offline)",
               aggr->sizeUsed, aggr->sizeTotal);
        freeAggregate(aggr);
    }
    releaseIterator(it);
    freeElement(reply);
}

/* Provisioning: a volume created on the system and then resized, and what the
 * cache holds of it after each step, without waiting for a refresh. */
static void showCachedVolume(Filer *f, const char *step, ULDARStatus *st) {
    /* NULL has two meanings, separated by st: without an error the volume is simply absent from
       the cache, which is printed. With an error nothing is printed here, and the caller reports
       it. A record that was found belongs to this function and is freed at the end. */
    VolumeInfo *v = findVolume(f, NULL, "demo_vol", VOLUME_TYPE_ANY, st);
    if (v)
        printf("    %s: the cache holds demo_vol in %s, %" PRIu64 " bytes, %" PRIu64 " free\n", step,
               v->aggregateName ? v->aggregateName : "-", v->sizeTotal, v->sizeAvailable);
    else if (!checkStatus(st))
        printf("    %s: demo_vol is not in the cache yet; the entry is rebuilt at its next refresh\n", step);
    freeVolume(v);
}

static void provisionVolume(Filer *f, ULDARStatus *st) {
    /* The cast makes the arithmetic 64 bits wide. 20 * gib is 21474836480 and 30 * gib is
       32212254720, both beyond the 4294967295 that 32 bits can hold. */
    const uint64_t gib = (uint64_t)1 << 30;
    VolumeInfo volume;

    createFlexibleVolume(f, "demo_vol", 20 * gib, "aggr1", "none", st);
    if (checkStatus(st)) return;
    showCachedVolume(f, "created with 20 GiB", st);
    if (checkStatus(st)) return;
    /* The resize gets a record with nothing but the name set, so the remaining fields are zeroed
       first. It lives on the stack and borrows a literal, so there is nothing to free. */
    memset(&volume, 0, sizeof volume);
    volume.name = (char *)"demo_vol";
    changeFlexibleVolumeSize(0, &volume, f, 30 * gib, st);
    if (checkStatus(st)) return;
    showCachedVolume(f, "resized to 30 GiB", st);
}

/* Writes the registry, starts the library and reads the same file back, then questions one system
   after another. Failures before the loop end the function at once. A failure inside it is printed
   and counted, and the next system still gets its turn; the result is 1 if any system failed. */
static int talkToSystems(int port7, int portC) {
    const char *password = getenv("DEMO_PASSWORD");
    char message[256] = "";
    ULDARStatus st = {1, NULL};
    WSIList *filers;
    WSIList *p;
    int failures = 0;

    /* An unset and an empty password are both refused, before the registry file is touched. */
    if (!password || !*password) {
        fprintf(stderr, "DEMO_PASSWORD is not set\n");
        return 1;
    }
    if (writeRegistry(password, port7, portC)) return 1;
    if (!startULDARI(message, (int)sizeof message)) {
        fprintf(stderr, "start: %s\n", message);
        return 1;
    }
    filers = WSIList_new();
    getFilersFromDiskFile(&st, filers);
    if (checkStatus(&st)) {
        fprintf(stderr, "registry: %s\n", st.message);
        clearULDARStatus(&st);
        freeFilers(filers);
        return 1;
    }
    printf("read back %d storage systems\n", WSIList_getLength(filers));
    for (p = WSIList_getFirst(filers); p; p = WSIList_getNext(p)) {
        Filer *f = (Filer *)WSIList_getElement(p);
        Element *request = createElement("system-get-version");
        Element *answer = invokeServerElement(f->serverInfo, request);
        freeElement(request);
        printf("\n== %s (%s, port %d)\n", f->systemId, f->filerType ? "cluster mode" : "7-Mode",
               f->port);
        if (checkResultStatus(answer)) {
            printf("  version: %s\n", getStringElement(answer, "version"));
            showSystemInventory(f, &st);
            if (f->filerType)
                listClusterVolumes(f, &st);
            else
                listSevenModeVolumes(f, &st);
            /* Both steps depend on a clean status, so a failed volume listing or share listing
               leaves out what follows for this system. */
            if (!checkStatus(&st)) listSharesAndQuotas(f, &st);
            if (!checkStatus(&st)) showDevicesAndPorts(f, &st);
        } else {
            setErrorULDARI(&st, answer, f->serverInfo);
        }
        freeElement(answer);
        if (checkStatus(&st)) {
            fprintf(stderr, "  %s\n", st.message);
            /* Clearing frees the shared status for the next system; without it, that system's
               checks would see the old error and skip its steps. */
            clearULDARStatus(&st);
            failures++;
        }
    }
    freeFilers(filers);
    return failures ? 1 : 0;
}

/* Each registered system's cache entry built at once, then a volume created
 * and resized on it, the cache following each change. */
static int showProvisioning(void) {
    /* Starts the cache anew, since showCacheDemo stopped it at its end, and relies on the registry
       file that talkToSystems wrote. */
    ULDARStatus st = {1, NULL};
    WSIList *filers = WSIList_new(), *p;
    int failures = 0;

    printf("\n== provisioning\n");
    startFilerCache();
    getFilersFromDiskFile(&st, filers);
    /* Errors of a single system are cleared inside the loop, so the status test here stops it only
       when reading the registry failed. */
    for (p = WSIList_getFirst(filers); p && !checkStatus(&st); p = WSIList_getNext(p)) {
        Filer *f = (Filer *)WSIList_getElement(p);
        printf("  %s\n", f->systemId);
        FilerCache_addEntry(f, 1, &st);
        /* The volume steps need the entry that was just built, so they are left out when building
           it failed. Either error is reported and counted by the check that follows. */
        if (!checkStatus(&st)) provisionVolume(f, &st);
        if (checkStatus(&st)) {
            fprintf(stderr, "  %s\n", st.message);
            clearULDARStatus(&st);
            failures++;
        }
    }
    /* Catches the one error the loop does not handle, a failed registry read, so that it also
       counts as a failure. */
    if (checkStatus(&st)) failures++;
    clearULDARStatus(&st);
    freeFilers(filers);
    stopFilerCache();
    return failures ? 1 : 0;
}

/* Without arguments only the parsing part runs, and it needs no systems. With two, the first is
   the 7-Mode port and the second the cluster port. The parts return 0 on success, so || moves on
   to the next one only after a success, and the exit code becomes 1 at the first failure. Their
   order matters, because the first writes the registry that the other two read. */
int main(int argc, char **argv) {
    if (showParsedReply()) return 1;
    if (argc == 3) return talkToSystems(atoi(argv[1]), atoi(argv[2])) || showCacheDemo() || showProvisioning();
    return 0;
}
