"""A row's work on the page (its files or tree, its tools' runs) and how
its runs are made."""
import os
import re
import shutil
import sys

from corpora import tree_files
from figures import figure, mb, med, spread
from timing import measure, output_path, peak_rss
from tools import file_command, tree_command

# Tools in the order they run and appear.
ORDER = ["linecount", "walk", "no io_uring", "1 thread", "walk, 1 thread",
         "baseline", "baseline, 1 thread", "recipe", "list file",
         "2 threads", "4 threads", "16 threads", "wc -l", "grep -c",
         "awk NF", "rg -c", "read(2)", "find alone", "find -exec",
         "dd bs=16M", "named"]
# Whose peak memory the page shows.
PEAKS = ["linecount", "walk", "1 thread", "baseline", "wc -l"]
# The tools against the last release, in the page cache, run this many
# times as often as the others: their ratio's bound, AIM_BASELINE, is a
# few per cent, which runs of a few milliseconds miss by more in a few
# runs.
CLOSER = 5
# One small file takes a millisecond: it runs this many times as often.
SMALL_TIMES = 5
# The threads a run takes without LINECOUNT_THREADS: one a CPU, at most
# this many, as src/threads/settings.h chooses.
def default_cap():
    path = os.path.join(os.path.dirname(os.path.dirname(
        os.path.abspath(__file__))), "src", "threads", "settings.h")
    with open(path) as f:
        m = re.search(r"settings_default_threads = (\d+);", f.read())
    if m is None:
        sys.exit(f"no settings_default_threads in {path}")
    return int(m.group(1))


DEFAULT_CAP = default_cap()


class Group:
    """One row's work: its files or tree, and its tools' runs."""

    def __init__(self, label, files, root=None, short=None):
        self.label = label
        self.short = short or label
        self.files = files
        self.root = root
        self.nbytes = sum(os.path.getsize(f) for f in files
                          if os.path.isfile(f))
        self.tools = []
        self.times = {}
        self.cpu = {}
        self.rss = {}

    def want(self, *tools):
        for t in tools:
            if t not in self.tools:
                self.tools.append(t)

    def t(self, tool):
        return med(self.times[tool]) if tool in self.times else None

    def cell(self, tool):
        return spread(self.times[tool]) if tool in self.times else ""

    def ratio(self, tool, to):
        a, b = self.t(tool), self.t(to)
        return figure(a / b) if a is not None and b else ""


def run_group(g, args, empty=None, runs=None, peaks=False, closer=()):
    if shutil.which("rg") is None and "rg -c" in g.tools:
        g.tools.remove("rg -c")
    if not args.baseline:
        g.tools = [t for t in g.tools if not t.startswith("baseline")]
    g.tools.sort(key=ORDER.index)
    if g.root is not None:
        cmds = [tree_command(t, g.root, args.linecount, args.baseline)
                for t in g.tools]
    else:
        cmds = [file_command(t, g.files, args.linecount, args.baseline)
                for t in g.tools]
    runs = runs or args.runs
    print(f"{g.label}{', cold' if empty else ''}: {', '.join(g.tools)}; "
          f"{runs} runs", file=sys.stderr, flush=True)
    out = output_path(args)
    g.times, g.cpu = measure(cmds, runs, out, empty)
    closer = [c for c in cmds if c.tool in closer]
    if len(closer) > 1:
        print(f"{g.label}: {', '.join(c.tool for c in closer)}; "
              f"{runs * (CLOSER - 1)} runs more", file=sys.stderr, flush=True)
        times, cpu = measure(closer, runs * (CLOSER - 1), out, empty)
        for tool in times:
            g.times[tool] += times[tool]
            g.cpu[tool] += cpu[tool]
    if peaks:
        # Peaks vary by a few pages from run to run: take the median.
        for c in cmds:
            if c.tool in PEAKS:
                g.rss[c.tool] = med([peak_rss(c.argv, c.env, out, c.report)
                                     for _ in range(3)])


def tree_group(root, what):
    files = tree_files(root)
    return Group(f"{what}, {len(files):,} files, "
                 f"{mb(sum(map(os.path.getsize, files)))}", files, root,
                 short=what)
