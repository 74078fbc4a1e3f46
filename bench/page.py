"""The page, doc/speed.md: its parts run, its head, its aims and how to
measure, and its sections put together."""
import os
import shutil
import sys

import cold
import kernels
import stops
import walks
import warm
from aims import AIM_BASELINE, AIM_COLD_HEADERS, AIM_COLD_TREE, \
    AIM_PEAK_MIB, AIM_SMALL_TREE, AIM_STOPS, AIM_TREE
from corpora import MANY_FILES, MANY_FOLDERS
from figures import GIB, kib, reflow, table
from groups import CLOSER, DEFAULT_CAP, SMALL_TIMES
from machine import machine, program_version

# The last release, the baseline How to measure builds, and its commit.
BASELINE = ("1.3.0", "1b1eedc")
PARTS = ["tools", "threads", "baseline", "trees", "cold", "walks", "stops",
         "kernels", "instructions"]


def goals_section(p, parts):
    rows = []

    def row(goal, aim, got, ok):
        rows.append([goal, aim, got, "yes" if ok else "**no**"])

    if "cold" in parts and shutil.which("rg"):
        for g in p["cold"]:
            if g.root is None and len(g.files) == 1:
                continue
            aim = AIM_COLD_TREE if g.root else AIM_COLD_HEADERS
            r = g.t("linecount") / g.t("rg -c")
            what = g.short[0].upper() + g.short[1:]
            row(f"{what}, cold: time over rg's", f"≤ {aim}", f"{r:.2f}",
                r <= aim)
    against = [("baseline", "In the page cache", warm.baseline_works),
               ("cold", "Cold", lambda p: p["cold"])]
    for part, when, works in against:
        if part in parts and p["baseline_version"]:
            gs = works(p)
            r, label = max((g.t("linecount") / g.t("baseline"), g.short)
                           for g in gs)
            row(f"{when}: time over {p['baseline_version']}'s, the worst of "
                f"{len(gs)} works", f"≤ {AIM_BASELINE}", f"{r:.2f} ({label})",
                r <= AIM_BASELINE)
    if "trees" in parts and shutil.which("rg"):
        for name in ("gcc", "linux", "package_tree"):
            g = p[name]
            r = g.t("linecount") / g.t("rg -c")
            row(f"{g.short[0].upper() + g.short[1:]} from a list, in the "
                f"page cache: time over rg's", f"≤ {AIM_TREE}", f"{r:.2f}",
                r <= AIM_TREE)
    if "trees" in parts:
        g = p["small_tree"]
        r = g.t("linecount") / g.t("named")
        row("A small tree from a list: time over its names given",
            f"≤ {AIM_SMALL_TREE}", f"{r:.2f}", r <= AIM_SMALL_TREE)
    if "walks" in parts:
        for aim in walks.aims(p):
            row(*aim)
    peaks = [(g.rss["linecount"], g.short) for g in p["all"]
             if "linecount" in g.rss]
    if peaks:
        top, label = max(peaks)
        row(f"Peak memory at the default threads, the largest of "
            f"{len(peaks)} works", f"≤ {AIM_PEAK_MIB} MiB",
            f"{kib(top)} ({label})", top <= AIM_PEAK_MIB * 1024)
    if "stops" in parts:
        worst = stops.worst_stops(p)
        threads = (f"{p['default']} threads" if worst[2] == "linecount"
                   else worst[2])
        row("Names that stop the workers: time over one thread's, the worst",
            f"≤ {AIM_STOPS}", f"{worst[0]:.2f} ({worst[1]}, {threads})",
            worst[0] <= AIM_STOPS)
    if not rows:
        return ""
    return f"""## Aims

The aims of the current work, each from a table below: a median against
its bound.

{table(["aim", "bound", "measured", "met"], rows)}
"""


def head_section(info, p, parts):
    partial = ""
    if parts != PARTS:
        partial = (f"\n\nThis run made only the parts {', '.join(parts)}; "
                   "the others are left out.")
    small = ""
    if "small" in p and p["small"].times:
        small = f" (one small file: {p['runs'] * SMALL_TIMES})"
    closer = ""
    if p["baseline_version"] and "baseline" in parts:
        n = p["runs"] * CLOSER
        closer = (f" In the page cache, linecount and "
                  f"{p['baseline_version']} with their default threads run "
                  f"{n} times (one small file: {n * SMALL_TIMES}), since "
                  f"their ratio's bound is finer.")
    base = ""
    if p["baseline_version"]:
        base = f" and {p['baseline_version']} as the baseline"
    return f"""# Speed

How fast linecount counts, measured here, and how to measure it. How the
count works is in [design.md](design.md). Every figure on this page comes
from one run of `bench/bench.py --page`:

- Machine: {info["cpu"]}, {info["cpus"]} CPUs ({info["usable"]} usable
  by the runs), {info["memory"]} of memory; {info["os"]}, Linux
  {info["kernel"]}; the corpora on {info["disk"]}, {info["fs"]}.
- Programs: linecount {info["version"]} at commit `{info["commit"]}`,
  {info["build"]}{base}; {info["tools"]}.
- Date: {info["date"]} UTC; the load average was {info["load"]:.2f} at
  the start and {p["load_end"]:.2f} at the end.{partial}

Each time is the median of {p["runs"]} runs{small}, each tool's runs
interleaved with the others' so that a change in the machine's load
falls on all of them alike, and the range of the runs in brackets.{closer}
Two units appear: GB/s, 10^9 bytes a second, and GiB/s, 2^30 bytes a second,
from the microbenchmark (Google Benchmark's `G/s`).
"""


def how_section():
    v, at = BASELINE
    tree = "/tmp/lc-" + v.replace(".", "")
    return f"""## How to measure

`bench/bench.py` (needs `python3`, bash and the tools it times; `--help`
names them) makes its corpora in `/tmp/linecount-bench`, or the folder
`--dir` names, on its first run and keeps them: four files of 1 GiB
(`--size`) from the C headers, the GCC and Linux sources unpacked from
Debian's `gcc-12-source` and `linux-source-6.1`, and for the walks a
tree of {MANY_FOLDERS * MANY_FILES:,} files of one line (some 4 GB on a
disk of 4 KiB blocks). It times `build/linecount`, or the program
`--linecount` names. This page is its output, run as root so that the
cold rows are cold, with {v} as the baseline and the microbenchmark:

    cmake -S . -B build && cmake --build build --parallel "$(nproc)"
    git worktree add {tree} {at}
    cmake -S {tree} -B {tree}/build -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF && cmake --build {tree}/build --parallel "$(nproc)"
    cmake -S . -B build-bench -DLINECOUNT_BENCH=ON -DBUILD_TESTING=OFF && cmake --build build-bench --parallel "$(nproc)"
    python3 bench/bench.py --page --baseline {tree}/build/linecount --microbench build-bench/bulk_count_bench > /tmp/speed.md

`--page cold,stops` makes only the parts named, and `--size 0.01 --runs
1` a quick try; without `--page` it prints one table of the corpora that
its options choose (`--help` says which).
"""


def page_main(args):
    parts = PARTS if args.page == "all" else args.page.split(",")
    for part in parts:
        if part not in PARTS:
            sys.exit(f"--page: no part {part}; the parts are "
                     + ", ".join(PARTS))
    parts = [part for part in PARTS if part in parts]
    os.makedirs(args.dir, exist_ok=True)
    if "walks" in parts:
        walks.preflight(args)
    info = machine(args)
    d = min(info["usable"], DEFAULT_CAP)
    p = {"default": d, "runs": args.runs, "all": [], "large": [],
         "baseline_version": (program_version(args.baseline) or "the baseline")
         if args.baseline else None}
    want = set(parts)
    p["size"] = int(args.size * GIB)
    if want & (warm.PARTS | {"cold"}):
        warm.prepare(p, args, want)
    if want & warm.PARTS:
        warm.time_part(p, args, want)
    if "stops" in want:
        stops.time_part(p, args)
    if "cold" in want:
        cold.time_part(p, args, info)
    if "walks" in want:
        walks.time_part(p, args, info)
    p["microbench"] = None
    if "kernels" in want and args.microbench:
        print("the microbenchmark", file=sys.stderr, flush=True)
        p["microbench"] = kernels.microbench(args.microbench)
    if "instructions" in want:
        kernels.count_instructions(p, args)
    p["load_end"] = os.getloadavg()[0]

    sections = [head_section(info, p, parts), goals_section(p, parts),
                how_section()]
    if "tools" in want:
        sections.append(warm.tools_section(p))
    if "threads" in want:
        sections.append(warm.threads_section(p))
    if "baseline" in want:
        sections.append(warm.baseline_section(p, info))
    if "trees" in want:
        sections.append(warm.trees_section(p))
    if "cold" in want:
        sections.append(cold.cold_section(p))
    if "walks" in want:
        sections.append(walks.walks_section(p))
    if "stops" in want:
        sections.append(stops.stops_section(p))
    if "kernels" in want:
        sections.append(kernels.kernels_section(p))
    if "instructions" in want:
        sections.append(kernels.instructions_section(p))
    print(reflow("\n".join(s for s in sections if s)).rstrip("\n"))
