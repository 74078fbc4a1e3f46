"""The parts in the page cache: one thread against the other tools, the
threads, the last release and the source trees, whose rows share runs."""
import os
import statistics

from aims import AIM_BASELINE, AIM_PEAK_MIB, AIM_SMALL_TREE, AIM_TREE
from corpora import PACKAGE_TREE, SMALL, SMALL_TREE, TREE_FILES, \
    make_corpora, tree_files, tree_root
from figures import duration, kib, mb, med, size_text, table
from groups import DEFAULT_CAP, SMALL_TIMES, Group, run_group, \
    tree_group
from tools import RECIPE_RELEASE

PARTS = {"tools", "threads", "baseline", "trees"}
LARGE = [("code-lf", "C headers, LF"), ("code-crlf", "C headers, CR LF"),
         ("short", "short lines, mixed ends"),
         ("long", "lines of ~1000 bytes")]


def prepare(p, args, want):
    """The corpora and trees that the parts count, the cold part's too."""
    corpora = dict(make_corpora(args.dir, p["size"]))
    for name, label in LARGE:
        p["large"].append(Group(label, corpora[name]))
    hs = corpora["headers"]
    p["headers"] = Group(f"{len(hs):,} headers, "
                         f"{mb(sum(map(os.path.getsize, hs)))}", hs,
                         short="the headers")
    p["small"] = Group("one small file", [SMALL])
    p["roots"] = {}
    if want & {"trees", "baseline", "cold"}:
        p["roots"]["gcc"] = tree_root(args.dir, "gcc")
    if want & {"trees", "baseline", "cold"}:
        p["roots"]["linux"] = tree_root(args.dir, "linux")


def time_part(p, args, want):
    """Each row's tools, as the parts want them, in one interleaved run."""
    roots = p["roots"]
    warm = []
    if want & {"tools", "threads", "baseline"}:
        for g in p["large"]:
            if "tools" in want:
                g.want("1 thread", "wc -l", "grep -c", "awk NF", "read(2)")
            if "threads" in want:
                g.want("linecount", "1 thread", "2 threads", "4 threads",
                       "16 threads", "rg -c")
            if "baseline" in want:
                g.want("linecount", "baseline")
            warm.append(g)
    if want & {"tools", "threads", "baseline", "trees"}:
        h = p["headers"]
        if "tools" in want:
            h.want("1 thread", "wc -l", "grep -c", "awk NF")
        if "threads" in want:
            h.want("linecount", "1 thread", "2 threads", "4 threads",
                   "16 threads", "rg -c")
        if want & {"baseline", "trees"}:
            h.want("linecount", "1 thread", "baseline", "rg -c")
        warm.append(h)
    if want & {"threads", "baseline"}:
        s = p["small"]
        s.want("linecount", "1 thread")
        if "threads" in want:
            s.want("2 threads", "4 threads", "16 threads", "rg -c")
        if "baseline" in want:
            s.want("baseline")
    if want & {"trees", "baseline"}:
        p["gcc"] = tree_group(roots["gcc"], "the GCC tree")
        p["linux"] = tree_group(roots["linux"], "the Linux tree")
        if "baseline" in want:
            for name in ("gcc", "linux"):
                p[name].want("linecount", "baseline")
    if "trees" in want:
        p["gcc"].want("recipe")
        files = tree_files(roots["gcc"])[:TREE_FILES]
        g20 = Group(f"{len(files):,} files of the GCC tree, "
                    f"{mb(sum(map(os.path.getsize, files)))}", files)
        g20.want("linecount", "1 thread", "baseline", "rg -c")
        p["tree20k"] = g20
        warm.append(g20)
        p["package_tree"] = tree_group(PACKAGE_TREE[0], PACKAGE_TREE[0])
        for name in ("gcc", "linux", "package_tree"):
            p[name].want("linecount", "1 thread", "list file", "rg -c",
                         "find alone")
        p["small_tree"] = tree_group(SMALL_TREE[0], SMALL_TREE[0])
        p["small_tree"].want("linecount", "named")
    for name in ("gcc", "linux", "package_tree"):
        if name in p:
            warm.append(p[name])
    closer = ("linecount", "baseline") if "baseline" in want else ()
    for g in warm:
        run_group(g, args, peaks=True, closer=closer)
        p["all"].append(g)
    if want & {"threads", "baseline"}:
        run_group(p["small"], args, runs=args.runs * SMALL_TIMES,
                  peaks=True, closer=closer)
        p["all"].append(p["small"])
    if "trees" in want:
        # A few milliseconds each way: as often as the small file.
        run_group(p["small_tree"], args, runs=args.runs * SMALL_TIMES,
                  closer=("linecount", "named"))


def in_prose(g, tool):
    """A tool's cell with its unit, which milliseconds already have."""
    cell = g.cell(tool)
    return cell if g.t(tool) < 0.01 else cell + " s"


def tools_section(p):
    groups = p["large"] + [p["headers"]]
    rows = []
    for g in groups:
        rows.append([g.label, g.cell("1 thread"),
                     f"{g.nbytes / g.t('1 thread') / 1e9:.2f}",
                     g.ratio("1 thread", "wc -l"),
                     g.cell("wc -l"), g.ratio("read(2)", "wc -l"),
                     g.ratio("grep -c", "wc -l"), g.ratio("awk NF", "wc -l"),
                     kib(g.rss["1 thread"]), kib(g.rss["wc -l"])])
    cost = [(g.t("1 thread") - g.t("read(2)")) / g.t("wc -l")
            for g in p["large"]]
    reads = [g.t("read(2)") / g.t("wc -l") for g in p["large"]]
    h = p["headers"]
    return f"""## One thread against the other tools

Files in the page cache, counted with `LINECOUNT_THREADS=1` against
`wc -l`, `grep -c '[^[:space:]]'`, `awk 'NF{{n++}}END{{print n+0}}'` and,
as the floor, read(2) alone of linecount's 128 KiB blocks (`dd
of=/dev/null bs=128K`). The four large corpora are {size_text(p["size"])}
each, made from the C headers; the last row is the headers themselves,
{len(h.files):,} files and {mb(h.nbytes)}, named in one run. Seconds are
medians with the range of the runs in brackets; the columns read(2),
grep and awk are each tool's time relative to `wc -l`'s; peak is the
resident memory at its height, the median of 3 runs.

{table(["corpus", "1 thread, s", "GB/s", "vs wc -l", "wc -l, s",
        "read(2)", "grep -c", "awk NF", "peak, 1 thread", "peak, wc -l"],
       rows)}

Reading alone takes {min(reads):.2f} to {max(reads):.2f} of `wc -l`'s
time on the large corpora, so that counting costs one thread of
linecount {min(cost):.2f} to {max(cost):.2f} of it beyond the read.
"""


def threads_section(p):
    d = p["default"]
    groups = p["large"] + [p["headers"], p["small"]]
    rows = []
    for g in groups:
        cpu = med(g.cpu["linecount"]) / med(g.cpu["1 thread"])
        rows.append([g.label, g.cell("1 thread"), g.cell("linecount"),
                     g.ratio("2 threads", "1 thread"),
                     g.ratio("4 threads", "1 thread"),
                     g.ratio("linecount", "1 thread"),
                     g.ratio("16 threads", "1 thread"), g.cell("rg -c"),
                     f"{cpu:.2f}x", kib(g.rss["linecount"])])

    def mean_ratio(gs, tool):
        return statistics.mean(g.t(tool) / g.t("1 thread") for g in gs)

    large, h = p["large"], p["headers"]
    return f"""## Threads

Files in the page cache: the time with one thread and with the default,
{d} threads here (one a CPU, at most {DEFAULT_CAP}), and in the columns 2,
4, {d} and 16 the time with that many threads relative to one thread's.
CPU is the user and system time of the default run over the one-thread
run's; peak is the default run's resident memory at its height, which
beyond one thread's (in the table above) is the workers' buffers and
stacks. `rg -c
-a -uuu '[^\\t-\\r ]'` counts the lines that hold a byte other than white
space, with every CPU; the one small file is `{SMALL}`,
{os.path.getsize(SMALL):,} bytes.

{table(["corpus", "1 thread, s", f"default ({d}), s", "2", "4", f"{d}",
        "16", "rg -c, s", "CPU", "peak"], rows)}

Where more threads stop helping:

- Large files in the page cache: on the four corpora, 2 threads take
  {mean_ratio(large, "2 threads"):.2f} of one thread's time on average,
  4 take {mean_ratio(large, "4 threads"):.2f}, {d} take
  {mean_ratio(large, "linecount"):.2f} and 16 take
  {mean_ratio(large, "16 threads"):.2f}. What is left is the kernel's copy
  of the page cache into each worker's buffer, which more threads share
  out but cannot make smaller: it is bound by the memory's bandwidth.
- Many small files: on the headers 2 threads take
  {h.t("2 threads") / h.t("1 thread"):.2f} of one thread's time, 4 take
  {h.t("4 threads") / h.t("1 thread"):.2f}, {d} take
  {h.t("linecount") / h.t("1 thread"):.2f} and 16 take
  {h.t("16 threads") / h.t("1 thread"):.2f}. What is left is the kernel:
  each file costs a look (stat(2) and faccessat(2)), an open, a read and
  a close, and the threads of one process meet on the lock of its table
  of handles in every open and close.
- One small file is counted on the main thread alone: a short list of
  names starts no workers.
"""


def baseline_works(p):
    """The works timed against the baseline in the page cache."""
    return p["large"] + [p["headers"], p["gcc"], p["linux"], p["small"]]


def baseline_section(p, info):
    b = p["baseline_version"]
    if b is None:
        return """## Against the last release

Not measured in this run: give `--baseline PATH`, a Release build of the
last release, as How to measure says.
"""
    v = info["version"]
    rows = [[g.label, g.cell("linecount"), g.cell("baseline"),
             g.ratio("linecount", "baseline")] for g in baseline_works(p)]
    return f"""## Against the last release

This build ({v}) against {b}, the build that `--baseline`
names, each with its default threads, in the same interleaved runs;
files in the page cache. The GCC and Linux trees are counted on both
sides from a list that `find` writes meanwhile, as in Source trees. The
aim is a ratio of at most {AIM_BASELINE}: no work slower by more than
{round((AIM_BASELINE - 1) * 100)} per cent.

{table(["work", f"{v}, s", f"{b}, s", "ratio"], rows)}
"""


def trees_section(p):
    d = p["default"]
    g20, gcc, linux, h = p["tree20k"], p["gcc"], p["linux"], p["headers"]
    cmake, small = p["package_tree"], p["small_tree"]
    rows = []
    for g in (h, g20):
        peak = kib(g.rss["linecount"]) if "linecount" in g.rss else ""
        rows.append([g.label, "", g.cell("linecount"), g.cell("1 thread"),
                     "", "", g.cell("rg -c"), g.ratio("linecount", "rg -c"),
                     "", peak])
    for g in (gcc, linux, cmake):
        peak = kib(g.rss["linecount"]) if "linecount" in g.rss else ""
        rows.append([g.label, "from find", g.cell("linecount"),
                     g.cell("1 thread"), g.cell("list file"),
                     g.cell("find alone"), g.cell("rg -c"),
                     g.ratio("linecount", "rg -c"), f"≤ {AIM_TREE}", peak])
    return f"""## Source trees

Files in the page cache. The headers and {len(g20.files):,} files of the
GCC 12 sources (from Debian's `gcc-12-source`) are named on the command
line; the whole trees, those GCC sources, the Linux 6.1 sources (from
`linux-source-6.1`) and `{PACKAGE_TREE[0]}` (from `{PACKAGE_TREE[1]}`),
are counted in one run from a list that `find` writes meanwhile,
`linecount @<(find TREE -type f -print0)`, against `rg -c -a -uuu
'[^\\t-\\r ]'` walking the tree itself. Seconds with {d} threads (the
default) and with one. The floors: "list file" counts the names of a
list written before, every name known at once, and "find alone" is the
walk; "vs rg" is the default's time over rg's, and aim its bound; peak
is the default run's resident memory at its height, which for a list is
bounded by the list's size and {AIM_PEAK_MIB} MiB.

{table(["work", "names", "default, s", "1 thread, s", "list file, s",
        "find alone, s", "rg -c, s", "vs rg", "aim", "peak"], rows)}

A small tree, `{SMALL_TREE[0]}` (from `{SMALL_TREE[1]}`), {len(small.files):,}
files, from a list that `find` writes meanwhile: {in_prose(small, "linecount")},
and with the same names on the command line, `linecount $(find TREE
-type f)`, {in_prose(small, "named")}: a ratio of
{small.ratio("linecount", "named")}, aim ≤ {AIM_SMALL_TREE}. The whole
GCC tree by the recipe of {RECIPE_RELEASE}'s man page, `find | xargs`,
takes {duration(gcc.t("recipe"))} with this build.

- ripgrep's output goes to a file: sent to `/dev/null` it stops at each
  file's first line that matches.
"""
