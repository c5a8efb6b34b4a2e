#!/usr/bin/env python3
"""Writes a large 7-Mode model for vrexsim to stdout (for benchmarks).

    gen-seven.py --volumes 2000 --luns 20000 > big-seven.json

The model is consistent the way the library relies on: every LUN path names
an existing volume, every volume an existing aggregate, every RAID group's
disks exist, every map names an existing initiator group, and aggregate space
covers the volumes that hold a guarantee in it.
"""
import argparse
import json
import random
import sys

GIB = 1 << 30


def port_name(n):
    return f"{n // 26}{chr(ord('a') + n % 26)}"


def uuid(kind, n):
    return f"5e7e{kind:02x}00-0000-4000-8000-{n:012x}"


def serial(n):
    digits = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
    out = ""
    for _ in range(12):
        out = digits[n % 62] + out
        n //= 62
    return out


def disk(name, n, aggr, rg, raid_state, raid_type):
    d = {
        "name": name, "id": str(n), "raid-state": raid_state, "raid-type": raid_type,
        "physical-blocks": 244188160, "physical-space": 1000194703360,
        "used-space": 1000000000000 if aggr else 0, "bytes-per-sector": 512, "rpm": 7200,
        "disk-type": "SATA", "disk-model": "SIMDISK1T", "vendor-id": "SIMSTOR",
        "serial-number": f"9QJ{n:07d}", "firmware-revision": "SA07", "owner": "simseven-big", "pool": "0",
    }
    if aggr:
        d.update({"aggregate": aggr, "plex": "plex0", "raid-group": rg})
    return d


def build(a):
    rnd = random.Random(a.seed)
    model = {
        "family": "7-mode",
        "options": {"lun-list-details": a.lun_list_details, "volume-list-reserve": False,
                    "default-snapshot-reserve": 5},
        "version": {"version": a.version, "is-clustered": False},
        "system-info": {"system-name": "simseven-big", "system-id": "0151799999", "system-model": "SIM-6280",
                        "system-serial-number": "700000999999", "system-revision": "C0", "prod-type": "UNIFIED",
                        "vendor-id": "SIMSTOR"},
        "cf": {"licensed": True, "is-enabled": True, "state": "CONNECTED", "partner": "simseven-big-b"},
        "fcp": {"licensed": True, "available": True, "node-name": "50:0a:09:80:86:57:ff:01",
                "adapters": [{"adapter": "0c", "port-name": "50:0a:09:81:86:57:ff:01", "port-address": 66560,
                              "port-id": 1, "packet-size": 2048, "data-link-rate": 8, "state": "ONLINE"}]},
        "iscsi": {"licensed": True, "available": True, "node-name": "iqn.1992-08.sim.example:sn.151799999",
                  "portals": [{"interface-name": "e0a", "ip-address": "192.0.2.50", "ip-port": 3260,
                               "tpgroup-tag": 1000, "is-interface-enabled": True}]},
        "nfs": {"licensed": True, "enabled": True, "exports": []},
        "cifs": {"licensed": True, "configured": True, "status": "started", "acl-iterator": True, "shares": []},
        "raid-limits": [
            {"raidtype": "raid0", "minimum-size": 1, "default-size": 8, "maximum-size": 26},
            {"raidtype": "raid4", "minimum-size": 2, "default-size": 8, "maximum-size": 14},
            {"raidtype": "raid_dp", "minimum-size": 3, "default-size": 16, "maximum-size": 28},
        ],
        "interfaces": [{"interface-name": "e0a", "ip-address": "192.0.2.50", "netmask": "255.255.255.0",
                        "mac-address": "02:a0:98:57:ff:01", "mediatype": "auto-10g_twinax-fd-up",
                        "is-enabled": True, "mtusize": 9000}],
        "aggregates": [], "disks": [], "volumes": [], "luns": [], "igroups": [], "registry": {},
        # FC target port traffic, as in the sample; volumes and aggregates derive their own counters.
        "perf": {"fcp": {"fcp": {"fcp_ops": 9000, "fcp_read_data": 204800, "fcp_write_data": 102400,
                                 "fcp_partner_read_ops": 30, "fcp_partner_write_ops": 40}}},
        "mirrors": [], "vunits": [],
        # File-system status and NVRAM battery below the maker's arc, as in the sample.
        "snmp": {".1.3.6.1.3.9999.1.5.7.1.0": "1", ".1.3.6.1.3.9999.1.2.5.1.0": "3"},
    }

    disk_no = 0

    def next_disk(aggr, rg, raid_type, state="present"):
        nonlocal disk_no
        name = f"{port_name(disk_no // 100)}.{16 + disk_no % 100}"
        model["disks"].append(disk(name, disk_no, aggr, rg, state, raid_type))
        disk_no += 1
        return name

    aggrs = []
    for i in range(a.aggregates):
        name = f"aggr{i}"
        groups = []
        for g in range(a.raid_groups):
            rg = f"/{name}/plex0/rg{g}"
            members = [next_disk(name, f"rg{g}", "dparity"), next_disk(name, f"rg{g}", "parity")]
            members += [next_disk(name, f"rg{g}", "data") for _ in range(max(a.disks_per_group - 2, 1))]
            groups.append({"name": rg, "disks": members})
        aggr = {"name": name, "uuid": uuid(0x0a, i + 1), "type": "aggr", "state": "online",
                "raid-status": "raid_dp", "mirror-status": "unmirrored", "checksum-style": "block",
                "raid-size": a.disks_per_group, "has-local-root": i == 0, "size-total": 0, "size-used": 0,
                "plexes": [{"name": f"/{name}/plex0", "is-online": True, "raid-groups": groups}]}
        aggrs.append(aggr)
        model["aggregates"].append(aggr)
    for _ in range(a.spares):
        next_disk(None, None, "spare", "spare")

    per_volume = [0] * a.volumes
    for n in range(a.luns):
        per_volume[n % max(a.volumes, 1)] += 1

    vols = []
    for v in range(a.volumes):
        aggr = aggrs[v % len(aggrs)]
        size = rnd.randint(a.min_volume_gib, a.max_volume_gib) * GIB
        used = size * rnd.randint(5, 80) // 100
        guarantee = "volume" if v % 3 else "none"
        vol = {"name": f"vol{v}", "uuid": uuid(0x0b, v + 1), "type": "flex", "containing-aggregate": aggr["name"],
               "state": "online", "size-total": size, "size-used": used, "files-total": size // 32768,
               "files-used": rnd.randint(100, 100000), "space-reserve": guarantee, "snapshot-reserve": 5,
               "quota": {"status": "on" if v % 4 == 0 else "off"},
               "snapshots": [{"name": f"hourly.{s}", "access-time": 1767870000 - 3600 * s, "busy": False,
                              "dependency": "", "total": rnd.randint(1024, 1 << 22),
                              "percentage-of-total-blocks": 0, "percentage-of-used-blocks": 1}
                             for s in range(a.snapshots)]}
        aggr["size-total"] += size + size // 2
        aggr["size-used"] += size if guarantee == "volume" else used
        vols.append(vol)
        model["volumes"].append(vol)
        model["nfs"]["exports"].append({"pathname": f"/vol/vol{v}", "read-write": ["192.0.2.0/24"]})
        if v < a.shares:
            model["cifs"]["shares"].append({"share-name": f"share{v}", "mount-point": f"/vol/vol{v}",
                                            "description": "", "acl": [{"user-name": "everyone",
                                                                        "access-rights": "Full Control"}]})
    for aggr in aggrs:
        aggr["size-total"] = max(aggr["size-total"], 100 * GIB)
    model["root-volume"] = "vol0" if vols else ""

    for g in range(a.igroups):
        name = f"ig{g}"
        model["igroups"].append({
            "initiator-group-name": name, "initiator-group-uuid": uuid(0x0d, g + 1),
            "initiator-group-type": "iscsi", "initiator-group-os-type": "linux",
            "initiator-group-alua-enabled": g % 2 == 0,
            "initiators": [f"iqn.1994-05.example.host:h{g}a", f"iqn.1994-05.example.host:h{g}b"]})
        model["registry"][f"state.igroup.elementname.{name}"] = f"Host group {g}"

    next_id = [0] * max(a.igroups, 1)
    in_volume = [0] * a.volumes
    for n in range(a.luns):
        v = n % a.volumes
        vol = vols[v]
        k = in_volume[v]
        in_volume[v] += 1
        size = max(vol["size-total"] // (per_volume[v] + 1), 1 << 20)
        lun = {"path": f"/vol/{vol['name']}/lun{k}", "uuid": uuid(0x0c, n + 1), "serial-number": serial(n + 1),
               "size": size, "size-used": size * rnd.randint(0, 90) // 100, "online": True, "read-only": False,
               "space-reservation": n % 2 == 0, "multiprotocol-type": "linux", "block-size": 512, "maps": []}
        if a.igroups and n % 10 != 9:  # one LUN in ten stays unmapped
            g = n % a.igroups
            lun["maps"].append({"initiator-group": f"ig{g}", "lun-id": next_id[g]})
            next_id[g] += 1
        model["luns"].append(lun)
    return model


def main():
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("--aggregates", type=int, default=4)
    p.add_argument("--raid-groups", type=int, default=2, help="RAID groups per aggregate")
    p.add_argument("--disks-per-group", type=int, default=8)
    p.add_argument("--spares", type=int, default=4)
    p.add_argument("--volumes", type=int, default=1000)
    p.add_argument("--min-volume-gib", type=int, default=10)
    p.add_argument("--max-volume-gib", type=int, default=500)
    p.add_argument("--snapshots", type=int, default=3, help="snapshots per volume")
    p.add_argument("--luns", type=int, default=10000)
    p.add_argument("--igroups", type=int, default=50)
    p.add_argument("--shares", type=int, default=100, help="CIFS shares (one per volume, first volumes)")
    p.add_argument("--lun-list-details", action="store_true",
                   help="lun-list-info carries the details, so no per-LUN calls are made")
    p.add_argument("--version", default="ULDAR Release 8.1.2 7-Mode: Thu Jan  8 12:00:00 UTC 2026")
    p.add_argument("--seed", type=int, default=1)
    a = p.parse_args()
    if a.aggregates < 1 or a.volumes < 1 or min(a.luns, a.igroups, a.spares, a.shares, a.snapshots) < 0:
        p.error("need at least one aggregate and one volume; counts cannot be negative")
    if a.min_volume_gib < 1 or a.max_volume_gib < a.min_volume_gib:
        p.error("volume sizes: 1 <= --min-volume-gib <= --max-volume-gib")
    json.dump(build(a), sys.stdout, separators=(",", ":"))
    sys.stdout.write("\n")


if __name__ == "__main__":
    main()
