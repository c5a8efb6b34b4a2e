#!/usr/bin/env bash
# Runs the full sweeps (allocation failure, storage-system faults, registry
# damage) from an instrumented build, then a short fuzz run, and writes
# RELIABILITY.md with the figures of this run and the command behind each.
#   scripts/reliability.sh <build dir>     (make reliability calls it)
# FUZZ_SECONDS (default 10) is each fuzz target's time; JOBS the build jobs.
set -uo pipefail
src=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:?build directory}" && pwd)
seconds=${FUZZ_SECONDS:-10}
jobs=${JOBS:-$(nproc)}
out="$src/RELIABILITY.md"
xml="$build/reliability-sweeps.xml"
fuzzlog="$build/reliability-fuzz.log"
status=0

echo "== sweeps (full form) from $build"
rm -f "$xml"
if ! (cd "$build" && WBEMULDARI_SWEEP=full ./test_reliability --gtest_output=xml:"$xml" >"$build/reliability-sweeps.log" 2>&1); then
    echo "the sweeps failed: see $build/reliability-sweeps.log"
    grep -E "Failure|FAILED|ERROR: |SUMMARY: " "$build/reliability-sweeps.log" | head -20
    status=1
fi

echo "== make fuzz FUZZ_SECONDS=$seconds"
if ! make -C "$src" --no-print-directory fuzz FUZZ_SECONDS="$seconds" JOBS="$jobs" >"$fuzzlog" 2>&1; then
    echo "fuzzing failed: see $fuzzlog"
    tail -5 "$fuzzlog"
    status=1
fi

python3 - "$xml" "$fuzzlog" "$src/build-fuzz/fuzz-findings" "$out" "$seconds" "$status" <<'PY'
import os, re, sys, datetime, xml.etree.ElementTree as ET
xml, fuzzlog, findings, out, seconds, status = sys.argv[1:7]

def props():
    rows = []
    if not os.path.exists(xml):
        return rows
    for case in ET.parse(xml).getroot().iter("testcase"):
        failed = case.find("failure") is not None
        p = {e.get("name"): e.get("value") for e in case.iter("property")}
        rows.append((case.get("classname"), case.get("name"), failed, p))
    return rows

rows = props()
alloc = [(n.split("/")[-1], p, f) for c, n, f, p in rows if "AllocationSweep" in c]
alloc += [("load_and_unload", p, f) for c, n, f, p in rows if c == "LoadUnloadSweep" and n.startswith("Every")]
faults = [(n.split("/")[-1], f) for c, n, f, p in rows if c.endswith("/FaultSweep") and n.startswith("EveryRoad/")]
paged = {n.split("/")[-1]: f for c, n, f, p in rows if c.endswith("/FaultSweep") and n.startswith("PagedCallAndReader/")}
cacheFaults = [(n.split("/")[-1], p, f) for c, n, f, p in rows if c.endswith("/CacheFaultSweep")]
faultCases = next((p.get("fault_cases") for c, n, f, p in rows if c == "FaultSweepTable"), "?")
changeFaults = next(((p, f) for c, n, f, p in rows if c == "ChangeFaultSweep"), None)
damage = next(((p, f) for c, n, f, p in rows if c == "RegistryDamage"), ({}, True))

fuzz, current = {}, None
if os.path.exists(fuzzlog):
    for line in open(fuzzlog, errors="replace"):
        m = re.match(r"== (\w+): (\d+)s", line)
        if m:
            current = m.group(1)
            fuzz[current] = {"execs": "?", "crashes": 0}
            continue
        m = re.search(r"stat::number_of_executed_units: (\d+)", line)
        if m and current:
            fuzz[current]["execs"] = m.group(1)
for t in fuzz:
    d = os.path.join(findings, t)
    if os.path.isdir(d):
        fuzz[t]["crashes"] = sum(1 for f in os.listdir(d) if re.match(r"(crash|leak|timeout|oom)-", f))

ok = lambda failed: "FAILED" if failed else "passed"
L = []
L.append("# Reliability: the figures of the last run\n")
L.append(f"Written by `make reliability` on {datetime.datetime.utcnow():%Y-%m-%d %H:%M} UTC; overall: "
         + ("**green**" if status == "0" else "**RED** (see the logs in the build folder)") + ".\n")
L.append("The sweeps run from the AddressSanitizer + UndefinedBehaviorSanitizer build, so a leak, a read past")
L.append("a buffer or undefined behaviour on any path they drive fails the run. `make test` runs the same")
L.append("sweeps in their quick form (every allocation point of every row but the 7-Mode cache build, one API")
L.append("per fault kind during a cache build, one bit per byte of the registry), and CI runs that under the")
L.append("sanitizers too (`.ci/run`).\n")
L.append("## Allocation failure\n")
L.append("Command: `WBEMULDARI_SWEEP=full build-address-undefined/test_reliability --gtest_filter='*AllocationSweep*:LoadUnloadSweep.*'`\n")
L.append("Each representative call runs with its 1st, 2nd, ... Nth allocation through the memory wrappers failing,")
L.append("N being the allocations it makes; each run ends complete or with the documented memory failure, and the")
L.append("same call then succeeds.\n")
L.append("The quick form that `make test` runs drives every point of each row except the 7-Mode cache build, which")
L.append("strides (about 60 points); this run is the full form, every point of every row. A build row counts a")
L.append("tree as whole when it is whole by its family's rules (see the cache build under faults below).\n")
L.append("| subsystem | family | representative call | allocation points | driven | result |")
L.append("|---|---|---|---|---|---|")
openRows = []
for name, p, f in alloc:
    result = ok(f)
    if not f and p.get("open_finding"):
        result = f"passed, open finding ({p.get('open_findings', '?')} runs)"
        openRows.append((name, p.get("open_finding"), p.get("open_findings", "?")))
    L.append(f"| {p.get('subsystem', '')} | {name} | {p.get('call', '')} | {p.get('allocation_points', '?')} | "
             f"{p.get('points_driven', '?')} | {result} |")
L.append("")
if openRows:
    L.append("Open findings: faults these rows found in the library and that are not mended yet. Their runs")
    L.append("still fail on a crash or a leak; the outcomes that break the rule (a part handed out as the whole,")
    L.append("a failure in other words than memory's, a call that fails afterwards) are counted here instead of")
    L.append("failing the suite, until the fault is mended and the row's `openFinding` is taken out:\n")
    for name, text, n in openRows:
        L.append(f"- {name} ({n} runs): {text}")
    L.append("")
L.append("## Storage-system faults\n")
L.append("Command: `WBEMULDARI_SWEEP=full build-address-undefined/test_reliability --gtest_filter='*FaultSweep*'`\n")
L.append(f"Every fault kind of vrexsim on system-get-version over HTTP, HTTPS and the daemon socket: {faultCases} cases,")
L.append("each with its expected reason and errno, and no call longer than its time-out for each attempt it made")
L.append("(one second against the delay, which must cut it short; ten seconds for the other kinds).\n")
L.append("The same kinds also hit a paged call (volume-get-iter of the cluster system, two records a page, the")
L.append("fault on every page) over the three roads, which must end on the failed page with the same reason and")
L.append("errno or hold every record, and an inventory reader (getVolumeIterVREXCMode over HTTP), which must fail")
L.append("with that reason in its status or list every volume.\n")
L.append("| fault kind | system-get-version (3 roads) | paged call (3 roads) and reader |")
L.append("|---|---|---|")
for name, f in faults:
    L.append(f"| {name} | {ok(f)} | {ok(paged[name]) if name in paged else 'not run'} |")
L.append("")
L.append("### During a cache build\n")
L.append("Command: `WBEMULDARI_SWEEP=full build-address-undefined/test_reliability --gtest_filter='*CacheFaultSweep*'`\n")
L.append("Every fault kind on each API that a full build of the entry sends (the quick form: one API per kind),")
L.append("the build judged as a refresh would take it: a failed build leaves the entry its last good tree, an")
L.append("unreachable system leaves it unbuilt, and a build that passes must be whole by its family's rules (7-Mode")
L.append("keeps the levels it built before an error and counts as built; both families clear an error of the iSCSI")
L.append("node name; in cluster mode only a volume's directory listing and quota-on may leave their objects out,")
L.append("since those jobs post their failure and the quotas stay off on the system). The build after the fault")
L.append("clears must be whole.\n")
L.append("| family | APIs | cases | failed builds | unbuilt | whole builds | built keeping levels | result |")
L.append("|---|---|---|---|---|---|---|---|")
for name, p, f in cacheFaults:
    L.append(f"| {name} | {p.get('apis', '?')} | {p.get('cache_fault_cases', '?')} | {p.get('failed_builds', '?')} | "
             f"{p.get('unbuilt', '?')} | {p.get('whole_builds', '?')} | {p.get('builds_keeping_levels', '?')} | {ok(f)} |")
if not cacheFaults:
    L.append("| (not run) | | | | | | | |")
L.append("")
L.append("### On the calls that change the system\n")
L.append("Command: `build-address-undefined/test_reliability --gtest_filter='ChangeFaultSweep.*'`\n")
L.append("Every fault kind, once, on a volume create and on a snapshot delete (cluster mode, over HTTP): a call")
L.append("that passes made the change; a request the system carried out is never sent again (its repeat would be")
L.append("refused for what the first did, \"already exists\" or \"does not exist\"); a refusal the system made")
L.append("without acting is tried again and passes.")
if changeFaults:
    L.append(f"{changeFaults[0].get('fault_cases', '?')} cases: {ok(changeFaults[1])}.\n")
else:
    L.append("Not run.\n")
p, f = damage
L.append("## Registry damage\n")
L.append("Command: `WBEMULDARI_SWEEP=full build-address-undefined/test_reliability --gtest_filter='RegistryDamage*'`\n")
cases = int(p.get("damage_cases", "0") or 0)
aside = int(p.get("set_aside", "0") or 0)
L.append(f"A registry of three records cut at every length and with every bit of every byte flipped, each with and")
L.append(f"without a sound backup: {cases} cases, {ok(f)}. The damage was found and the file set aside in {aside}")
L.append(f"of them ({p.get('repaired_from_backup', '?')} repaired from the backup, the rest without one). In the other")
L.append(f"{cases - aside} the damaged bytes still read as a registry: a cut at a record boundary, or a flip inside a")
L.append("record's text that changes one of its fields (the format has no checksum to tell). No sound record was")
L.append("lost: each record whose own bytes were untouched was read once and whole, or, with no backup and the")
L.append("damage before it, kept byte for byte in the set-aside file `cfilers.dat.err`.\n")
L.append("## Fuzzing\n")
L.append(f"Command: `make fuzz FUZZ_SECONDS={seconds}` (each target for {seconds} s after replaying its corpus)\n")
L.append("| target | executions | findings (a crash, leak, hang or violated property) |")
L.append("|---|---|---|")
for t, v in fuzz.items():
    L.append(f"| {t} | {v['execs']} | {v['crashes']} |")
if not fuzz:
    L.append("| (no fuzz run) | | |")
L.append("")
openDir = os.path.join(os.path.dirname(os.path.abspath(out)), "fuzz", "open-findings")
if os.path.isdir(openDir):
    L.append("Open findings, kept in `fuzz/open-findings/<target>/` (not replayed, so they do not fail the")
    L.append("build) until they are mended and moved into the corpus; run one with")
    L.append("`build-fuzz/fuzz/<target>_fuzz fuzz/open-findings/<target>/<file>`:\n")
    for t in sorted(os.listdir(openDir)):
        for f in sorted(os.listdir(os.path.join(openDir, t))):
            L.append(f"- {t}: `{f}`")
    L.append("")
soak = [(n, f, p) for c, n, f, p in rows if c == "Soak"]
L.append("## Concurrency soak\n")
L.append("Command: `WBEMULDARI_SWEEP=full build-address-undefined/test_reliability --gtest_filter='Soak.*'` (its")
L.append("race checks come from the ThreadSanitizer run of `make test-tsan`)\n")
if soak:
    L.append("| test | operations | systems | faults | seconds | result |")
    L.append("|---|---|---|---|---|---|")
    for n, f, p in soak:
        L.append(f"| {n} | {p.get('operations', '?')} | {p.get('systems', '?')} | {p.get('faults', '?')} | "
                 f"{p.get('seconds', '?')} | {ok(f)} |")
else:
    L.append("not run: the sweeps hold no test of suite `Soak`.")
L.append("")
L.append("## What each sweep covers\n")
L.append("| subsystem | allocation failure | storage-system faults | damage | fuzzing | soak |")
L.append("|---|---|---|---|---|---|")
subs = []
for name, p, f in alloc:
    if p.get("subsystem") and p.get("subsystem") not in subs:
        subs.append(p.get("subsystem"))
fuzzOf = {"element trees": "xml_text, reply, results", "transports": "http_reply, daemon_reply",
          "invocation": "results", "paging": "paging", "registry": "registry", "object paths": "objpath",
          "string utilities": "strutil"}
readerTargets = [t for t in fuzz if t not in ("xml_text", "reply", "results", "registry", "objpath", "http_reply",
                                              "daemon_reply", "strutil", "paging")]
if readerTargets:
    fuzzOf["inventory readers"] = ", ".join(readerTargets)
faultOf = {"transports": "every kind, 3 roads", "paging": "every kind, 3 roads",
           "worker pool": "every kind on the per-object APIs of a 7-Mode build",
           "inventory readers": "every kind on getVolumeIterVREXCMode", "cache build": "every kind on every API of a build",
           "provisioning": "every kind on volume create and snapshot delete"}
soakText = "Soak" if soak else "not run"
for sub in subs + [s for s in ("worker pool", "object paths", "string utilities", "cache monitor") if s not in subs]:
    rowsOf = [n for n, p, f in alloc if p.get("subsystem") == sub]
    if sub == "worker pool":
        rowsOf.append("the bulk runs inside volumes_seven, luns_seven, cache_build_seven and cache_update_volume_seven")
    L.append(f"| {sub} | {', '.join(rowsOf) if rowsOf else '-'} | {faultOf.get(sub, '-')} | "
             f"{'every cut and bit flip' if sub == 'registry' else '-'} | {fuzzOf.get(sub, '-')} | "
             f"{soakText if sub in ('cache monitor', 'cache build', 'cache updates', 'provisioning', 'worker pool', 'transports') else '-'} |")
L.append("")
L.append("## Not covered yet\n")
L.append("- the fault sweep covers one inventory reader (the cluster volume listing); the others meet faults only")
L.append("  inside the cache build's sweep.")
L.append("- cache updates are not swept under storage-system faults one by one, nor provisioning beyond volume create")
L.append("  and snapshot delete; the soak drives them under random faults.")
L.append("- allocations that OpenSSL and libxml2 make with their own allocators are not failed by the sweep; only")
L.append("  those through the library's memory wrappers are.")
open(out, "w").write("\n".join(L) + "\n")
print(f"wrote {out}")
PY
exit $status
