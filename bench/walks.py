"""The walks: `linecount @TREE` against rg walking the tree and against
the baseline counting find's list of it, warm and cold, and the peak
memory of a walk of a million files."""
import sys

from aims import AIM_PEAK_MIB, AIM_WALK_BASELINE, AIM_WALK_RG, \
    AIM_WALK_RG_COLD, AIM_WALK_SAME
from cold import empty_for, emptying, how_cold
from corpora import MANY_FILES, MANY_FOLDERS, MANY_TEXT, SMALL_TREE, \
    many_tree, tree_root
from figures import duration, kib, med, table
from groups import SMALL_TIMES, Group, run_group, tree_group
from timing import output_path, peak_rss, report_total, run
from tools import tree_command

# The trees walked, by their key in the page's runs.
TREES = [("linux", "the Linux tree"), ("gcc", "the GCC tree"),
         ("small", SMALL_TREE[0])]
WARM = ("walk", "rg -c", "baseline", "walk, 1 thread", "baseline, 1 thread")
COLD = ("walk", "rg -c", "baseline")


def preflight(args):
    """Stops the page before anything is timed where this build cannot
    walk a tree."""
    print(f"walks: {args.linecount} @{SMALL_TREE[0]} once, before any "
          "part (a build without walks fails: leave walks out of --page)",
          file=sys.stderr, flush=True)
    c = tree_command("walk", SMALL_TREE[0], args.linecount, args.baseline)
    run(c.argv, c.env, output_path(args), c.report)


def time_part(p, args, info):
    roots = {"linux": tree_root(args.dir, "linux"),
             "gcc": tree_root(args.dir, "gcc"), "small": SMALL_TREE[0]}
    p["walks"] = []
    for key, what in TREES:
        g = tree_group(roots[key], what)
        g.want(*WARM)
        if key == "small":
            g.want("named")
        # A few milliseconds a run: as often as the small file.
        runs = args.runs * SMALL_TIMES if key == "small" else None
        run_group(g, args, runs=runs, peaks=True)
        p["walks"].append(g)
    emptying(p, info)
    p["walks_cold"] = []
    for g in p["walks"]:
        cold = Group(g.label, g.files, g.root, short=g.short)
        cold.want(*COLD)
        run_group(cold, args, empty=empty_for(p, cold))
        p["walks_cold"].append(cold)
    p["many"] = many_peaks(args)


def many_peaks(args):
    """The peaks of the walk of the tree of a million files, and of the
    baseline from find's list of it, each checked by its total."""
    root = many_tree(args.dir)
    n = MANY_FOLDERS * MANY_FILES
    g = Group(f"{n:,} files", [], root)
    out = output_path(args)
    tools = ["walk"] + (["baseline"] if args.baseline else [])
    for tool in tools:
        print(f"{root}: the peak of {tool}; 3 runs", file=sys.stderr,
              flush=True)
        c = tree_command(tool, root, args.linecount, args.baseline)
        # Peaks vary by a few pages from run to run: take the median.
        g.rss[tool] = med([peak_rss(c.argv, c.env, out, c.report)
                           for _ in range(3)])
        # Each file is one line: a walk that missed files says so here.
        if report_total(out) != n:
            sys.exit(f"{tool} counted {report_total(out)} lines in {root}, "
                     f"whose {n:,} files hold one each")
    return g


def cap(text):
    return text[0].upper() + text[1:]


def aims(p):
    """The walks' rows of the page's aims: (aim, bound, measured, met)."""
    rows = []
    b = p["baseline_version"]
    for gs, when, bound in ((p["walks"], "in the page cache", AIM_WALK_RG),
                            (p["walks_cold"], "cold", AIM_WALK_RG_COLD)):
        for g in gs:
            if g.t("rg -c"):
                r = g.t("walk") / g.t("rg -c")
                rows.append((f"{cap(g.short)} walked, {when}: time over "
                             "rg's", f"≤ {bound}", f"{r:.2f}", r <= bound))
    if b:
        r, label = max([(g.t("walk") / g.t("baseline"), g.short)
                        for g in p["walks"]] +
                       [(g.t("walk") / g.t("baseline"), g.short + ", cold")
                        for g in p["walks_cold"]])
        n = len(p["walks"]) + len(p["walks_cold"])
        rows.append((f"Walked, in the page cache and cold: time over {b}'s "
                     f"from find's list, the worst of {n}",
                     f"< {AIM_WALK_BASELINE}", f"{r:.2f} ({label})",
                     r < AIM_WALK_BASELINE))
        r, label = max((g.t("walk, 1 thread") / g.t("baseline, 1 thread"),
                        g.short) for g in p["walks"])
        rows.append((f"Walked on one thread: time over {b}'s on one thread "
                     f"from find's list, the worst of {len(p['walks'])}",
                     f"≤ {AIM_WALK_SAME}", f"{r:.2f} ({label})",
                     r <= AIM_WALK_SAME))
    small = p["walks"][-1]
    r = small.t("walk") / small.t("named")
    rows.append(("A small tree walked: time over its names given",
                 f"≤ {AIM_WALK_SAME}", f"{r:.2f}", r <= AIM_WALK_SAME))
    many = p["many"]
    rows.append((f"Peak memory of a walk of {many.label}",
                 f"≤ {AIM_PEAK_MIB} MiB", kib(many.rss["walk"]),
                 many.rss["walk"] <= AIM_PEAK_MIB * 1024))
    return rows


def walks_section(p):
    b = p["baseline_version"] or "the baseline"
    warm = [[g.label, g.cell("walk"), g.cell("rg -c"),
             g.ratio("walk", "rg -c"), g.cell("baseline"),
             g.ratio("walk", "baseline"), g.cell("walk, 1 thread"),
             g.cell("baseline, 1 thread"),
             g.ratio("walk, 1 thread", "baseline, 1 thread"),
             kib(g.rss["walk"])] for g in p["walks"]]
    cold = [[g.label, g.cell("walk"), g.cell("rg -c"),
             g.ratio("walk", "rg -c"), g.cell("baseline"),
             g.ratio("walk", "baseline")] for g in p["walks_cold"]]
    small, many = p["walks"][-1], p["many"]
    unmeasured = ""
    if not p["baseline_version"]:
        unmeasured = (" The baseline was not measured in this run: give "
                      "`--baseline PATH`, as How to measure says.")
    base_peak = ""
    if "baseline" in many.rss:
        base_peak = (f"; {b} counting the same tree from `find`'s list, "
                     f"{kib(many.rss['baseline'])}")
    return f"""## Walks

`linecount @TREE` counts every regular file below the folder TREE, at
any depth, depth first and in the byte order of the names, without
following links. Here the Linux and GCC trees (as in Source trees) and
`{SMALL_TREE[0]}` (from `{SMALL_TREE[1]}`) are walked against `rg -c -a
-uuu '[^\\t-\\r ]' TREE`, which walks the tree itself, and against {b}
counting the same tree from the list that `find` writes meanwhile,
`@<(find TREE -type f -print0)`, in the same interleaved runs: seconds
with the default threads, and with one (`LINECOUNT_THREADS=1`, for both
programs). Each ratio is the walk's time over the other's, its aim in
its column's head; peak is the walk's resident memory at its height.{unmeasured}

In the page cache:

{table(["tree", "walk, s", "rg -c, s", f"vs rg, aim ≤ {AIM_WALK_RG}",
        f"{b} from find, s", f"vs {b}, aim < {AIM_WALK_BASELINE}",
        "walk, 1 thread, s", f"{b}, 1 thread, s",
        f"vs {b}, aim ≤ {AIM_WALK_SAME}", "peak"], warm)}

Cold: {how_cold(p)}

{table(["tree", "walk, s", "rg -c, s", f"vs rg, aim ≤ {AIM_WALK_RG_COLD}",
        f"{b} from find, s", f"vs {b}, aim < {AIM_WALK_BASELINE}"], cold)}

`{SMALL_TREE[0]}` walked takes {duration(small.t("walk"))}, and its
names given on the command line, `linecount $(find TREE -type f)`,
{duration(small.t("named"))}: a ratio of {small.ratio("walk", "named")},
aim ≤ {AIM_WALK_SAME}.

The peak memory of a walk of {many.label}, a tree made in `--dir` of
{MANY_FOLDERS:,} folders of {MANY_FILES:,} files of {len(MANY_TEXT)}
bytes each (one line), is {kib(many.rss["walk"])}, the median of 3
runs, aim ≤ {AIM_PEAK_MIB} MiB{base_peak}.
"""
