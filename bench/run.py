#!/usr/bin/env python3
"""Runs every benchmark program, prints one table and writes BENCHMARKS.md and
benchmarks.png beside this file.

    python3 bench/run.py --build build [--repetitions 5]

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
}


def run_program(build, name, reps, log):
    exe = os.path.join(build, "bench", name)
    cmd = [exe, "--benchmark_format=json", f"--benchmark_repetitions={reps}",
           "--benchmark_enable_random_interleaving=true", "--benchmark_min_time=0.3"]
    log.append(" ".join([os.path.relpath(exe)] + cmd[1:]))
    print(f"running {name} ...", file=sys.stderr, flush=True)
    out = subprocess.run(cmd, check=True, stdout=subprocess.PIPE, text=True).stdout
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
            "counters": {k: statistics.median(r[k] for r in reps_)
                         for k in reps_[0] if k in ("mem_per_byte", "input_bytes", "records")},
        }
    return result


def get(results, name):
    for key, value in results.items():
        if key.split("/real_time")[0] == name:
            return value
    sys.exit(f"no result for {name}")


def growth_exponent(sizes, times):
    xs = [math.log(s) for s in sizes]
    ys = [math.log(t) for t in times]
    mx, my = statistics.mean(xs), statistics.mean(ys)
    return sum((x - mx) * (y - my) for x, y in zip(xs, ys)) / sum((x - mx) ** 2 for x in xs)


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
    a = ap.parse_args()

    started = datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%d %H:%M UTC")
    load_before = loadavg()
    commands = []
    commands.append("make bench   # runs the lines below through bench/run.py")
    parse = run_program(a.build, "parse_bench", a.repetitions, commands)
    # One call is short and the noisiest: twice the repetitions.
    call = run_program(a.build, "call_bench", 2 * a.repetitions, commands)
    paging = run_program(a.build, "paging_bench", a.repetitions, commands)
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
    plotted = plot(a.out, png, plot_parse, plot_paging)
    md = [
        "# Benchmarks",
        "",
        "Written by `bench/run.py` (`make bench`); do not edit by hand. Every figure is the median",
        f"of {a.repetitions} interleaved repetitions ({2 * a.repetitions} for one call), and every target is a ratio to a baseline measured",
        "in the same program run. Absolute times are context only: the machine is shared.",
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
           "", "## Commands", "", "```"]
    md += commands
    md += ["```", ""]
    if plotted:
        md += ["![parse time, memory and paging time](benchmarks.png)", ""]
    with open(os.path.join(a.out, "BENCHMARKS.md"), "w") as f:
        f.write("\n".join(md))
    print(f"wrote {os.path.join(a.out, 'BENCHMARKS.md')}" + (f" and {png}" if plotted else ""))
    return 0


def plot(out, png, parse_rows, paging_rows):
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
    script = f"""
set terminal pngcairo size 1500,480 font ",10"
set output '{png}'
set multiplot layout 1,3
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
