#!/usr/bin/env python3
"""Runs every benchmark program, prints one table and writes BENCHMARKS.md and
benchmarks.png beside this file.

    python3 bench/run.py --build build [--repetitions 5] [--large]

--large (or BENCH_LARGE=1) adds the largest cache sizes (a 10,000-volume
cluster-mode build, a 1,000-volume 7-Mode build and a fleet of 100 systems).

Each figure is the median of the repetitions, and every target is a ratio to a
baseline measured in the same program run (the repetitions of all benchmarks
of a program are interleaved at random), because these machines are shared
and noisy: absolute times are context only.
"""
import argparse
import datetime
import json
import math
import os
import shutil
import statistics
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))

PARSE_SIZES = [1000, 10000, 100000]
PAGING_SIZES = [5000, 20000, 50000]

# Targets: (what, limit); a measured value at or below the limit meets it.
TARGETS = {
    "parse_ratio": 1.5,      # tree from the reply reader / libxml2 empty callbacks
    "parse_memory": 3.0,     # heap bytes held by the tree per input byte
    "http_ratio": 1.05,      # library / libcurl, both with a new connection per call
    "https_ratio": 1.1,      # library / libcurl with its defaults
    "paging_exponent": 1.1,  # growth of the walk's time with the collection's size
    "cluster_build_ratio": 1.6,   # cluster-mode build / the same listings and per-volume calls alone
    "seven_build_ratio": 1.25,    # 7-Mode build / its reply bundle alone
    "build_exponent": 1.1,        # growth of a build's time with the system's size
    "build_memory": 1024,         # heap bytes held by the built tree per node
    "fleet_exponent": 1.1,        # growth of the library's CPU time to build a fleet with its systems
    "fleet_threads": 31,          # peak threads per system: one refresh and at most 30 workers
    "ready_lag": 1.1,             # time to "ready" / time until every entry is built
    "getter_p50_ratio": 1.5,      # cached getter median while the fleet refreshes / at rest
    "getter_lock_share": 0.1,     # p99 wait for the list lock while the fleet refreshes / one getter call
}

# Counters the benchmark programs report beside their times.
STANDARD_FIELDS = {"family_index", "per_family_instance_index", "repetitions", "repetition_index",
                   "threads", "iterations", "real_time", "cpu_time"}


def run_program(build, name, reps, log, env=None):
    exe = os.path.join(build, "bench", name)
    cmd = [exe, "--benchmark_format=json", f"--benchmark_repetitions={reps}",
           "--benchmark_enable_random_interleaving=true", "--benchmark_min_time=0.3"]
    shown = " ".join(f"{k}={v}" for k, v in (env or {}).items())
    log.append(" ".join(([shown] if shown else []) + [os.path.relpath(exe)] + cmd[1:]))
    print(f"running {name} ...", file=sys.stderr, flush=True)
    out = subprocess.run(cmd, check=True, stdout=subprocess.PIPE, text=True,
                         env=dict(os.environ, **(env or {}))).stdout
    runs = {}
    for b in json.loads(out)["benchmarks"]:
        if b.get("run_type") != "iteration" or b.get("error_occurred"):
            if b.get("error_occurred"):
                sys.exit(f"{b['name']}: {b.get('error_message')}")
            continue
        runs.setdefault(b["run_name"], []).append(b)
    # Medians per benchmark, in the benchmark's own unit converted to seconds.
    scale = {"ns": 1e-9, "us": 1e-6, "ms": 1e-3, "s": 1.0}
    result = {}
    for run_name, reps_ in runs.items():
        result[run_name] = {
            "time": statistics.median(r["real_time"] * scale[r["time_unit"]] for r in reps_),
            "counters": {k: statistics.median(r[k] for r in reps_) for k, v in reps_[0].items()
                         if k not in STANDARD_FIELDS and isinstance(v, (int, float)) and not isinstance(v, bool)},
        }
    return result


def plain_name(run_name):
    """The benchmark's name and arguments, without the suffixes of its settings."""
    parts = [p for p in run_name.split("/")
             if p not in ("real_time", "manual_time") and not p.startswith("iterations:")]
    return "/".join(parts)


def get(results, name):
    for key, value in results.items():
        if plain_name(key) == name:
            return value
    sys.exit(f"no result for {name}")


def sizes_of(results, prefix):
    """The sizes a benchmark ran at, from its names (prefix/N)."""
    out = set()
    for key in results:
        name = plain_name(key)
        if name.startswith(prefix + "/"):
            out.add(int(name[len(prefix) + 1:]))
    return sorted(out)


def growth_exponent(sizes, times):
    xs = [math.log(s) for s in sizes]
    ys = [math.log(t) for t in times]
    mx, my = statistics.mean(xs), statistics.mean(ys)
    return sum((x - mx) * (y - my) for x, y in zip(xs, ys)) / sum((x - mx) ** 2 for x in xs)


def cache_rows(cache, rows, checks):
    """The cache section: builds, the fleet and the getter. Returns what the plot needs."""
    def target(key, value, text=None):
        ok = value <= TARGETS[key]
        checks.append(ok)
        return (text or f"<= {TARGETS[key]}"), verdict(value, TARGETS[key])

    plot = {"builds": {}, "fleet": [], "getter": None}
    for family, label, base_name, base_text, ratio_key in (
            ("cluster", "cluster-mode", "BM_CacheListings", "its calls alone",
             "cluster_build_ratio"),
            ("seven", "7-Mode", "BM_CacheBundle", "reply bundle alone", "seven_build_ratio")):
        sizes = sizes_of(cache, f"BM_CacheBuild/{family}")
        times, nodes, points = [], [], []
        for n in sizes:
            b = get(cache, f"BM_CacheBuild/{family}/{n}")
            base = get(cache, f"{base_name}/{n}")
            ratio = b["time"] / base["time"]
            mem = b["counters"]["heap_per_node"]
            count = b["counters"]["nodes"]
            times.append(b["time"])
            nodes.append(count)
            points.append((n, count, b["time"] * 1e3, base["time"] * 1e3, mem))
            rows.append(("cache", f"{label} build, {n} volumes, {5 * n} LUNs ({count:.0f} nodes)",
                         f"{b['time'] * 1e3:.0f} ms", f"{base['time'] * 1e3:.0f} ms {base_text}",
                         f"{ratio:.2f}x", *target(ratio_key, ratio, f"<= {TARGETS[ratio_key]}x")))
            rows.append(("cache", f"{label} build, {n} volumes: heap held by the tree per node "
                                  f"(freeing it: {b['counters']['free_ms']:.1f} ms, outside the list lock)",
                         f"{mem:.0f} B", "", f"{mem:.0f} B/node", *target("build_memory", mem)))
        k = growth_exponent(nodes, times)
        rows.append(("cache", f"growth exponent of the {label} build, {sizes[0]} to {sizes[-1]} volumes",
                     f"{k:.3f}", "1.0 is linear", f"{k:.3f}", *target("build_exponent", k)))
        plot["builds"][family] = points

    fleet_sizes = sizes_of(cache, "BM_Fleet")
    built, cpu = [], []
    for n in fleet_sizes:
        f = get(cache, f"BM_Fleet/{n}")
        c = f["counters"]
        built.append(f["time"])
        cpu.append(c["cpu_s"])
        per_system = f["time"] / n
        threads = c["peak_threads"] / n
        lag = c["ready_s"] / f["time"] if f["time"] > 0 else float("inf")
        plot["fleet"].append((n, f["time"], c["ready_s"], per_system * 1e3, c["peak_threads"], c["peak_heap_mb"]))
        rows.append(("cache", f"fleet of {n} systems built by the monitor (half 7-Mode)",
                     f"{f['time']:.2f} s", f"library CPU {c['cpu_s']:.2f} s, {c['cpu_s'] / n * 1e3:.0f} ms a system",
                     f"{per_system * 1e3:.0f} ms/system", "", ""))
        rows.append(("cache", f"fleet of {n}: \"ready\" after every entry was built",
                     f"{c['ready_s']:.2f} s", f"{f['time']:.2f} s built", f"{lag:.2f}x", *target("ready_lag", lag,
                     f"<= {TARGETS['ready_lag']}x")))
        rows.append(("cache", f"fleet of {n}: peak threads, peak memory",
                     f"{c['peak_threads']:.0f} threads", f"peak heap {c['peak_heap_mb']:.0f} MB, "
                     f"held once built {c['held_mb']:.1f} MB",
                     f"{threads:.1f} threads/system", *target("fleet_threads", threads)))
    k = growth_exponent(fleet_sizes, built)
    rows.append(("cache", f"growth exponent of the fleet's time to be built, {fleet_sizes[0]} to {fleet_sizes[-1]} "
                          "systems (the cores it gets are shared)", f"{k:.3f}", "1.0 is linear", f"{k:.3f}", "", ""))
    k = growth_exponent(fleet_sizes, cpu)
    rows.append(("cache", f"growth exponent of the library's CPU time for the fleet, {fleet_sizes[0]} to "
                          f"{fleet_sizes[-1]} systems", f"{k:.3f}", "1.0 is linear", f"{k:.3f}",
                 *target("fleet_exponent", k)))

    g = get(cache, "BM_GetterUnderRefresh")["counters"]
    p50 = g["busy_p50_us"] / g["idle_p50_us"]
    p99 = g["busy_p99_us"] / g["idle_p99_us"]
    lock_share = g["busy_lock_p99_us"] / g["idle_p50_us"]
    plot["getter"] = (g["idle_p50_us"], g["idle_p99_us"], g["busy_p50_us"], g["busy_p99_us"])
    rows.append(("cache", f"cached volumes of one system (1000), median while the fleet refreshes "
                          f"({g['refreshes_per_s']:.0f} refreshes a second)",
                 f"{g['busy_p50_us']:.0f} us", f"{g['idle_p50_us']:.0f} us at rest", f"{p50:.2f}x",
                 *target("getter_p50_ratio", p50, f"<= {TARGETS['getter_p50_ratio']}x")))
    rows.append(("cache", "the same, p99 (the refreshes' own work competing for the cores)",
                 f"{g['busy_p99_us']:.0f} us", f"{g['idle_p99_us']:.0f} us at rest", f"{p99:.2f}x", "", ""))
    rows.append(("cache", "the same: p99 wait for the list lock alone, against one getter call",
                 f"{g['busy_lock_p99_us']:.1f} us", f"{g['idle_p50_us']:.0f} us getter median at rest "
                 f"(lock at rest {g['idle_lock_p99_us']:.1f} us)", f"{lock_share:.3f}",
                 *target("getter_lock_share", lock_share)))
    return plot


def machine():
    model = "unknown"
    try:
        with open("/proc/cpuinfo") as f:
            for line in f:
                if line.startswith("model name"):
                    model = line.split(":", 1)[1].strip()
                    break
    except OSError:
        pass
    return os.cpu_count(), model


def loadavg():
    try:
        with open("/proc/loadavg") as f:
            return " ".join(f.read().split()[:3])
    except OSError:
        return "unknown"


def verdict(value, target):
    return "met" if value <= target else "MISSED"


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", default="build")
    ap.add_argument("--repetitions", type=int, default=int(os.environ.get("BENCH_REPS", "5")))
    ap.add_argument("--out", default=HERE)
    ap.add_argument("--large", action="store_true", default=os.environ.get("BENCH_LARGE", "") not in ("", "0"),
                    help="add the largest cache sizes (slow)")
    # Each cache repetition builds whole systems and fleets: fewer of them.
    ap.add_argument("--cache-repetitions", type=int, default=int(os.environ.get("BENCH_CACHE_REPS", "3")))
    a = ap.parse_args()

    started = datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%d %H:%M UTC")
    load_before = loadavg()
    commands = []
    commands.append("make bench   # runs the lines below through bench/run.py")
    parse = run_program(a.build, "parse_bench", a.repetitions, commands)
    # One call is short and the noisiest: twice the repetitions.
    call = run_program(a.build, "call_bench", 2 * a.repetitions, commands)
    paging = run_program(a.build, "paging_bench", a.repetitions, commands)
    cache = run_program(a.build, "cache_bench", a.cache_repetitions, commands,
                        {"WBEMULDARI_BENCH_LARGE": "1"} if a.large else None)
    load_after = loadavg()

    rows = []  # (section, what, measured, baseline, ratio or figure, target, verdict)
    checks = []

    # Reply parsing.
    plot_parse = []
    for n in PARSE_SIZES:
        reader = get(parse, f"BM_TreeFromReader/{n}")
        text = get(parse, f"BM_TreeFromText/{n}")
        floor = get(parse, f"BM_Libxml2EmptySax/{n}")
        dom = get(parse, f"BM_Libxml2Dom/{n}")
        mb = reader["counters"]["input_bytes"] / 1e6
        r_reader = reader["time"] / floor["time"]
        r_text = text["time"] / floor["time"]
        r_dom = dom["time"] / floor["time"]
        mem = reader["counters"]["mem_per_byte"]
        rows.append(("parse", f"{n} volumes ({mb:.1f} MB): tree from reply reader, 8 KB chunks",
                     f"{reader['time'] * 1e3:.2f} ms", f"{floor['time'] * 1e3:.2f} ms empty-callback push parser",
                     f"{r_reader:.2f}x", f"<= {TARGETS['parse_ratio']}x", verdict(r_reader, TARGETS["parse_ratio"])))
        rows.append(("parse", f"{n} volumes: tree from whole text (getElemFromRawXMLInput)",
                     f"{text['time'] * 1e3:.2f} ms", "same floor", f"{r_text:.2f}x", "", ""))
        rows.append(("parse", f"{n} volumes: libxml2 DOM, for comparison",
                     f"{dom['time'] * 1e3:.2f} ms", "same floor", f"{r_dom:.2f}x", "", ""))
        rows.append(("parse", f"{n} volumes: heap held by the tree per input byte",
                     f"{mem:.2f}", f"libxml2 DOM {dom['counters']['mem_per_byte']:.2f}", f"{mem:.2f} B/B",
                     f"<= {TARGETS['parse_memory']}", verdict(mem, TARGETS["parse_memory"])))
        checks += [r_reader <= TARGETS["parse_ratio"], mem <= TARGETS["parse_memory"]]
        plot_parse.append((n, mb, reader["time"] * 1e3, floor["time"] * 1e3, dom["time"] * 1e3, mem,
                           dom["counters"]["mem_per_byte"]))

    # One call.
    lib_http = get(call, "BM_CallLibrary/tls:0")["time"]
    curl_http = get(call, "BM_CallCurlNewConnection/tls:0")["time"]
    lib_https = get(call, "BM_CallLibrary/tls:1")["time"]
    curl_https_new = get(call, "BM_CallCurlNewConnection/tls:1")["time"]
    curl_https_def = get(call, "BM_CallCurlDefaults/tls:1")["time"]
    r_http = lib_http / curl_http
    r_https = lib_https / curl_https_def
    rows.append(("call", "system-get-version over HTTP, new connection each",
                 f"{lib_http * 1e6:.0f} us", f"{curl_http * 1e6:.0f} us libcurl, new connection",
                 f"{r_http:.3f}x", f"<= {TARGETS['http_ratio']}x", verdict(r_http, TARGETS["http_ratio"])))
    rows.append(("call", "system-get-version over HTTPS (context once, sessions resumed)",
                 f"{lib_https * 1e6:.0f} us", f"{curl_https_def * 1e6:.0f} us libcurl defaults",
                 f"{r_https:.3f}x", f"<= {TARGETS['https_ratio']}x", verdict(r_https, TARGETS["https_ratio"])))
    rows.append(("call", "HTTPS beside libcurl without session reuse, for comparison",
                 f"{lib_https * 1e6:.0f} us", f"{curl_https_new * 1e6:.0f} us libcurl, new connection, no reuse",
                 f"{lib_https / curl_https_new:.3f}x", "", ""))
    lib_daemon = get(call, "BM_CallLibraryDaemon")["time"]
    rows.append(("call", "system-get-version over the daemon socket, new connection each",
                 f"{lib_daemon * 1e6:.0f} us", f"{lib_http * 1e6:.0f} us the library over HTTP",
                 f"{lib_daemon / lib_http:.3f}x", "", ""))
    checks += [r_http <= TARGETS["http_ratio"], r_https <= TARGETS["https_ratio"]]

    # Paging.
    walk_times, plot_paging = [], []
    for n in PAGING_SIZES:
        w = get(paging, f"BM_PagingWalk/{n}")
        p = get(paging, f"BM_SimPage/{n}")
        records = w["counters"]["records"]
        per_record = w["time"] / records
        walk_times.append(w["time"])
        plot_paging.append((n, w["time"] * 1e3, per_record * 1e6, p["time"] * 1e3))
        rows.append(("paging", f"{n} volumes, 1000 a page: the library's whole walk",
                     f"{w['time'] * 1e3:.1f} ms", f"simulator {p['time'] * 1e3:.2f} ms a page",
                     f"{per_record * 1e6:.2f} us/record", "", ""))
    k = growth_exponent(PAGING_SIZES, walk_times)
    rows.append(("paging", "growth exponent of the walk, 5k to 50k volumes", f"{k:.3f}", "1.0 is linear",
                 f"{k:.3f}", f"<= {TARGETS['paging_exponent']}", verdict(k, TARGETS["paging_exponent"])))
    checks.append(k <= TARGETS["paging_exponent"])

    plot_cache = cache_rows(cache, rows, checks)

    cores, model = machine()
    header = ["section", "what", "measured", "baseline", "ratio / figure", "target", ""]
    widths = [max(len(str(r[i])) for r in rows + [header]) for i in range(len(header))]
    line = lambda r: "  ".join(str(c).ljust(w) for c, w in zip(r, widths)).rstrip()
    print(line(header))
    print(line(["-" * w for w in widths]))
    for r in rows:
        print(line(r))
    print(f"\n{cores} cores ({model}); load {load_before} before, {load_after} after; "
          f"{'every target met' if all(checks) else 'SOME TARGETS MISSED'}")

    # BENCHMARKS.md and the plot.
    os.makedirs(a.out, exist_ok=True)
    png = os.path.join(a.out, "benchmarks.png")
    plotted = plot(a.out, png, plot_parse, plot_paging, plot_cache)
    md = [
        "# Benchmarks",
        "",
        "Written by `bench/run.py` (`make bench`); do not edit by hand. Every figure is the median",
        f"of {a.repetitions} interleaved repetitions ({2 * a.repetitions} for one call, {a.cache_repetitions} for the cache), "
        "and every target is a ratio to a baseline",
        "measured in the same program run, an exponent or a count. Absolute times are context only: the machine is shared.",
        "",
        f"- Run: {started}",
        f"- Machine: {cores} cores, {model}",
        f"- Load average (1, 5, 15 min): {load_before} before the run, {load_after} after",
        f"- Outcome: {'every target met' if all(checks) else 'some targets missed'}",
        "",
        "| section | what | measured | baseline | ratio / figure | target | |",
        "|---|---|---|---|---|---|---|",
    ]
    md += ["| " + " | ".join(str(c) for c in r) + " |" for r in rows]
    md += ["", "## What each benchmark does", "",
           "- parse: the simulator's `volume-list-info` reply of a generated 7-Mode model, parsed into the",
           "  element tree through the reply reader (8 KB chunks) and from the whole text, beside libxml2's",
           "  push parser over the same bytes in 8 KB chunks with the same callbacks left empty (the floor),",
           "  and libxml2 building its own document. Each parse frees its tree inside the timed loop.",
           "  Memory is the heap in use while one tree is held, less the heap before it, per input byte.",
           "- call: `system-get-version` from an in-process simulator on a loopback port, by the library's",
           "  server handle, beside libcurl posting the same envelope and parsing the reply with libxml2;",
           "  libcurl with a new connection and no TLS session reuse per call, and with its defaults.",
           "  The simulator closes every connection after its reply, so each call connects anew.",
           "  The daemon socket is timed for the library alone, beside its own HTTP call.",
           "- paging: the library walking `volume-get-iter` 1000 records a page over a generated",
           "  cluster-mode model, and the simulator alone answering one page from the middle",
           "  (no transport). The exponent is the least-squares slope of log time against log size.",
           "- cache: simulators for every system in one child process (so that threads and memory are the",
           "  library's alone), on loopback ports. A full build (`createCachedFilerEntry`, probe included) of",
           "  a generated cluster-mode and 7-Mode system of five LUNs a volume, beside the raw fetch of the",
           "  same data: for cluster mode the listings the build pages through (whole records), the",
           "  per-volume directory listings on ten workers and the quota switch (off, on, status) of each",
           "  volume with rules; for 7-Mode its reply bundle (`newFilerVREXInfoAll` with the worker pool's",
           "  per-object calls). Memory is the heap held by the built entry per device node, and the time",
           "  to free it is what a refresh spends on the entry it replaces (outside the list lock).",
           "  The exponent is the slope of log time against log nodes.",
           "  A fleet: N systems of 100 volumes and 500 LUNs (half 7-Mode, whose listings carry the LUN",
           "  details, so that a fleet makes no call per LUN) registered unbuilt and built by the monitor,",
           "  from its start until every entry is refreshed, and until \"ready\" is written; threads and heap",
           "  (in use, from malloc) sampled every millisecond, and the process's CPU time less the",
           "  watching threads' own: the fleet's time depends on the cores it gets, its CPU time does not.",
           "  The getter: `getVolumeInfo` of a 1000-volume cluster-mode system, 500 calls with ten other",
           "  systems at rest, then 500 while each of them is made due again as soon as its refresh is in.",
           f"  Larger sizes: `python3 bench/run.py --large` (or `BENCH_LARGE=1 make bench`).",
           "", "## Commands", "", "```"]
    md += commands
    md += ["```", ""]
    if plotted:
        md += ["![parse time, memory, paging time, cache builds, fleets and the getter](benchmarks.png)", ""]
    with open(os.path.join(a.out, "BENCHMARKS.md"), "w") as f:
        f.write("\n".join(md))
    print(f"wrote {os.path.join(a.out, 'BENCHMARKS.md')}" + (f" and {png}" if plotted else ""))
    return 0


def plot(out, png, parse_rows, paging_rows, cache):
    gnuplot = shutil.which("gnuplot")
    if not gnuplot:
        print("gnuplot is missing: no plot (scripts/install-bench-deps.sh installs it)", file=sys.stderr)
        return False
    data_dir = os.path.join(out, "data")
    os.makedirs(data_dir, exist_ok=True)
    parse_dat = os.path.join(data_dir, "parse.dat")
    paging_dat = os.path.join(data_dir, "paging.dat")
    with open(parse_dat, "w") as f:
        f.write("# volumes MB tree_ms floor_ms dom_ms tree_mem_per_byte dom_mem_per_byte\n")
        for r in parse_rows:
            f.write(" ".join(f"{v:.6g}" for v in r) + "\n")
    with open(paging_dat, "w") as f:
        f.write("# volumes walk_ms per_record_us sim_page_ms\n")
        for r in paging_rows:
            f.write(" ".join(f"{v:.6g}" for v in r) + "\n")
    build_dat = {}
    for family, points in cache["builds"].items():
        build_dat[family] = os.path.join(data_dir, f"cache-build-{family}.dat")
        with open(build_dat[family], "w") as f:
            f.write("# volumes nodes build_ms baseline_ms heap_per_node\n")
            for r in points:
                f.write(" ".join(f"{v:.6g}" for v in r) + "\n")
    fleet_dat = os.path.join(data_dir, "cache-fleet.dat")
    with open(fleet_dat, "w") as f:
        f.write("# systems built_s ready_s ms_per_system peak_threads peak_heap_mb\n")
        for r in cache["fleet"]:
            f.write(" ".join(f"{v:.6g}" for v in r) + "\n")
    getter_dat = os.path.join(data_dir, "cache-getter.dat")
    with open(getter_dat, "w") as f:
        f.write("# state p50_us p99_us\n")
        idle50, idle99, busy50, busy99 = cache["getter"]
        f.write(f'"at rest" {idle50:.6g} {idle99:.6g}\n"fleet refreshing" {busy50:.6g} {busy99:.6g}\n')
    script = f"""
set terminal pngcairo size 1500,960 font ",10"
set output '{png}'
set multiplot layout 2,3
set grid
set key top left
set logscale xy
set title 'Parse time against reply size'
set xlabel 'reply size (MB)'
set ylabel 'ms'
plot '{parse_dat}' using 2:3 with linespoints title 'element tree (reply reader)', \\
     '' using 2:4 with linespoints title 'libxml2 empty callbacks', \\
     '' using 2:5 with linespoints title 'libxml2 DOM'
unset logscale y
set key center right
set title 'Memory held per input byte'
set ylabel 'bytes per input byte'
set yrange [0:9]
plot '{parse_dat}' using 2:6 with linespoints title 'element tree', \\
     '' using 2:7 with linespoints title 'libxml2 DOM', \\
     3 with lines dashtype 2 title 'target'
set autoscale y
set logscale xy
set key bottom right
set title 'Paging against collection size'
set xlabel 'volumes'
set ylabel 'ms'
set y2label 'us per record'
set y2tics
set logscale y2
set y2range [1:100]
plot '{paging_dat}' using 1:2 with linespoints title 'library walk, whole collection (ms)', \\
     '' using 1:4 with linespoints title 'simulator, one page (ms)', \\
     '' using 1:3 axes x1y2 with linespoints title 'walk per record (us, right)'
unset y2tics
unset y2label
unset logscale y2
set key top left
set title 'Cache build against system size'
set xlabel 'device nodes'
set ylabel 'ms'
plot '{build_dat["cluster"]}' using 2:3 with linespoints title 'cluster-mode build', \
     '' using 2:4 with linespoints dashtype 2 title 'its listings alone', \
     '{build_dat["seven"]}' using 2:3 with linespoints title '7-Mode build', \
     '' using 2:4 with linespoints dashtype 2 title 'its bundle alone'
set title 'Fleet built by the monitor'
set xlabel 'systems'
set ylabel 's'
set y2label 'ms per system'
set y2tics
set autoscale y2
set logscale y2
plot '{fleet_dat}' using 1:2 with linespoints title 'every entry built (s)', \
     '' using 1:3 with linespoints title '"ready" written (s)', \
     '' using 1:4 axes x1y2 with linespoints title 'per system (ms, right)'
unset logscale
unset y2tics
unset y2label
set title 'Cached getter (1000 volumes)'
set style data histogram
set style histogram clustered
set style fill solid 0.6
set boxwidth 0.8
set xlabel ''
set ylabel 'us'
set yrange [0:*]
set key top left
plot '{getter_dat}' using 2:xtic(1) title 'median', '' using 3 title 'p99'
unset multiplot
"""
    try:
        subprocess.run([gnuplot], input=script, text=True, check=True)
    except subprocess.CalledProcessError as e:
        print(f"gnuplot failed: {e}", file=sys.stderr)
        return False
    return True


if __name__ == "__main__":
    sys.exit(main())
