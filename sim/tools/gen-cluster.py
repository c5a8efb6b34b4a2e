#!/usr/bin/env python3
"""Writes a large cluster-mode model to stdout, for benchmarks.

The system-wide parts (version, vserver, services, CIFS server, interfaces,
SNMP values) come from the sample model beside this tool; aggregates, disks,
volumes, LUNs, maps, groups, shares, qtrees, quotas and counters are generated.
Every list comes out in key order, which the simulator answers fastest.
"""
import argparse
import json
import os
import random
import sys

GIB = 1 << 30
SAMPLE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "models", "cluster-mode.json")


def uuid(kind, n):
    return "%08x-%04x-4000-8000-%012x" % (0x5a000000 + kind, (n >> 48) & 0xFFFF, n & 0xFFFFFFFFFFFF)


def disks_and_aggregates(count, disks_per_group):
    aggregates, disks = [], []
    for a in range(count):
        name = "aggr%02d" % a
        groups = []
        for g in range(2):
            members = []
            for d in range(disks_per_group):
                disk = "%d%c.%02d" % (a // 26, chr(ord("a") + a % 26), g * disks_per_group + d)
                rtype = "dparity" if d == 0 else "parity" if d == 1 else "data"
                disks.append({"name": disk, "id": disk, "raid-state": "present", "raid-type": rtype,
                              "physical-blocks": 234000000, "disk-type": "SAS", "serial-number": "SN%s" % disk,
                              "disk-uid": "5000CCA0:%06X" % len(disks), "vendor-id": "VRXDISK", "disk-model": "VX8000",
                              "firmware-revision": "NA03", "bytes-per-sector": 512, "rpm": 10000,
                              "physical-space": 234000000 * 4096, "used-space": 234000000 * 4096,
                              "is-prefailed": False, "is-replacing": False})
                members.append({"name": disk})
            groups.append({"name": "/%s/plex0/rg%d" % (name, g), "disks": members})
        aggregates.append({"name": name, "uuid": uuid(1, a), "type": "aggr", "raid-status": "raid_dp",
                           "mirror-status": "unmirrored", "state": "online", "is-online": True,
                           "disk-count": 2 * disks_per_group, "size-total": 1 << 60, "size-used": 0,
                           "plexes": [{"name": "/%s/plex0" % name, "is-online": True, "raid-groups": groups}]})
    for s in range(4):
        disk = "9z.%02d" % s
        disks.append({"name": disk, "id": disk, "raid-state": "spare", "raid-type": "spare",
                      "physical-blocks": 234000000, "disk-type": "SAS", "physical-space": 234000000 * 4096})
    disks.sort(key=lambda d: d["name"])
    return aggregates, disks


def main():
    p = argparse.ArgumentParser(description=__doc__)
    p.add_argument("--volumes", type=int, default=2000)
    p.add_argument("--luns", type=int, default=20000, help="LUNs in all, spread over the volumes")
    p.add_argument("--snapshots", type=int, default=3, help="snapshots per volume")
    p.add_argument("--igroups", type=int, default=200)
    p.add_argument("--aggregates", type=int, default=8)
    p.add_argument("--seed", type=int, default=1)
    p.add_argument("--no-perf", action="store_true", help="leave out the per-volume counters")
    args = p.parse_args()
    if min(args.volumes, args.aggregates, args.igroups) < 1 or args.luns < 0 or args.snapshots < 0:
        p.error("counts must be positive")
    rnd = random.Random(args.seed)

    with open(SAMPLE) as f:
        model = json.load(f)
    vserver = model["vserver"]["vserver-name"]
    aggregates, disks = disks_and_aggregates(args.aggregates, 8)

    volumes, luns, shares, qtrees, quotas, perf = [], [], [], [], [], {}
    width = len(str(args.volumes))
    lun_width = len(str(args.luns // args.volumes + 1))
    igroups = [{"name": "ig%04d" % g, "uuid": uuid(3, g), "os-type": rnd.choice(["linux", "windows", "vmware"]),
                "type": "iscsi" if g % 3 else "fcp", "alua": g % 2 == 0, "vserver": vserver,
                "initiators": ["iqn.1994-05.com.example:host%04d.%d" % (g, i) for i in range(2)] if g % 3
                else ["21:00:00:24:ff:%02x:%02x:%02x" % (g >> 8 & 255, g & 255, i) for i in range(2)]}
               for g in range(args.igroups)]

    root = "%s_root" % vserver
    for v in range(args.volumes):
        name = "vol%0*d" % (width, v)
        size = rnd.choice([100, 200, 500, 1024]) * GIB
        vol = {"name": name, "aggregate": aggregates[v % len(aggregates)]["name"], "uuid": uuid(2, v),
               "junction-path": "/" + name, "type": "dp" if v % 50 == 49 else "rw",
               "state": "offline" if v % 97 == 96 else "online", "space-guarantee": "volume" if v % 4 else "none",
               "size": size, "size-used": size // rnd.randint(2, 10), "snapshot-reserve": 5, "autosize": v % 2 == 0,
               "quota": "on" if v % 10 == 0 else "off", "vserver": vserver,
               "snapshots": [{"name": "hourly.%d" % s, "access-time": 1768200000 - 3600 * s, "busy": False,
                              "dependency": "", "cumulative-total": 10240 * (s + 1), "total": 10240,
                              "percentage-of-total-blocks": 0, "percentage-of-used-blocks": 1,
                              "cumulative-percentage-of-total-blocks": s, "cumulative-percentage-of-used-blocks": s}
                             for s in range(args.snapshots)],
               "files": [{"name": "dir%d" % d, "file-type": "directory", "is-empty": d == 1} for d in range(2)]}
        volumes.append(vol)
        if v % 5 == 0:
            shares.append({"share-name": "share_%s" % name, "path": "/%s/dir0" % name, "volume": name,
                           "vserver": vserver, "acl": [{"user-or-group": "Everyone", "permission": "full_control"}]})
        qtrees.append({"volume": name, "qtree": "", "id": 0, "oplocks": "enabled", "security-style": "unix",
                       "status": "normal", "vserver": vserver})
        if v % 10 == 0:
            qtrees.append({"volume": name, "qtree": "q1", "id": 1, "oplocks": "enabled", "security-style": "ntfs",
                           "status": "normal", "vserver": vserver})
            quotas.append({"volume": name, "tree": "q1", "quota-target": "/vol/%s/q1" % name, "quota-type": "tree",
                           "disk-limit": "10485760", "disk-used": str(rnd.randint(0, 10485760)), "file-limit": "-",
                           "files-used": str(rnd.randint(0, 1000)), "soft-disk-limit": "-", "soft-file-limit": "-",
                           "threshold": "-", "vserver": vserver})
        if not args.no_perf:
            blocks = size // 4096
            perf[name] = {"wv_fsinfo_blks_total": blocks, "wv_fsinfo_blks_reserve": blocks // 20,
                          "wv_fsinfo_blks_used": blocks // 3, "wv_fsinfo_blks_used_by_plane0": blocks // 4,
                          "wv_fsinfo_blks_blks_rsrv_holes": 0, "wv_fsinfo_blks_blks_rsrv_overwrite": 0,
                          "wv_fsinfo_blks_overwrite_slider_pct": 100, "wvblk_snap_reserve": blocks // 20,
                          "wv_fsinfo_blks_snap_reserve_pct": 5}
        if vol["space-guarantee"] == "volume":
            aggregates[v % len(aggregates)]["size-used"] += vol["size"]

    for n in range(args.luns):
        vol = volumes[n % args.volumes]["name"]
        index = n // args.volumes
        maps = [{"igroup": igroups[n % args.igroups]["name"], "lun-id": index}] if n % 4 else []
        luns.append({"path": "/vol/%s/lun%0*d" % (vol, lun_width, index), "serial-number": "W-/%09d" % n,
                     "uuid": uuid(4, n), "size": 10 * GIB, "size-used": rnd.randint(0, 10) * GIB, "online": True,
                     "read-only": False, "block-size": 512, "space-reservation": n % 3 != 0, "os-type": "linux",
                     "vserver": vserver, "maps": maps})
    luns.sort(key=lambda l: l["path"])

    volumes.append({"name": root, "aggregate": aggregates[0]["name"], "uuid": uuid(2, 1 << 40), "junction-path": "/",
                    "type": "rw", "state": "online", "is-vserver-root": True, "space-guarantee": "volume",
                    "size": GIB, "size-used": 10 << 20, "snapshot-reserve": 5, "quota": "off", "vserver": vserver,
                    "snapshots": [], "files": []})
    volumes.sort(key=lambda v: v["name"])

    model.update({"aggregates": aggregates, "disks": disks, "volumes": volumes, "luns": luns, "igroups": igroups,
                  "cifs-shares": shares, "qtrees": qtrees, "quotas": quotas})
    model["vserver"]["root-volume"] = root
    model["perf"]["volume"] = perf
    model["perf"]["lun"] = {}
    json.dump(model, sys.stdout, separators=(",", ":"))
    sys.stdout.write("\n")


if __name__ == "__main__":
    main()
