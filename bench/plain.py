"""The plain table, without --page: the corpora the options choose."""
import os
import statistics

from corpora import SMALL, SMALL_TREE, STOPS, TREE_FILES, make_corpora, \
    many_tree, tree_files, tree_root
from figures import GIB
from timing import can_drop_caches, drop_caches, evict, measure, \
    output_path, peak_rss
from tools import LINECOUNT, commands, tree_commands


def table_main(args):
    """One table of the corpora, as the options choose them."""
    threads = [int(n) for n in args.threads.split(",") if n]
    corpora = make_corpora(args.dir, int(args.size * GIB))
    if args.small:
        corpora.append(("one small", [SMALL]))
    if args.stops:
        corpora.append(("null 6000", ["/dev/null"] * STOPS))
        corpora.append(("file+null", [SMALL, "/dev/null"] * (STOPS // 2)))
    roots = {}
    if args.tree:
        roots["tree"] = tree_root(args.dir, "gcc")
        corpora.append(("tree 20k", tree_files(roots["tree"])[:TREE_FILES]))
        corpora.append(("tree", [roots["tree"]]))
    if args.linux:
        roots["linux"] = tree_root(args.dir, "linux")
        corpora.append(("linux", [roots["linux"]]))
    if args.many:
        roots["many"] = many_tree(args.dir)
        corpora.append(("many", [roots["many"]]))
    if args.walk:
        roots["small tree"] = SMALL_TREE[0]
        corpora.append(("small tree", [SMALL_TREE[0]]))
    if args.only:
        keep = args.only.split(",")
        corpora = [c for c in corpora if c[0] in keep]
    dropping = args.cold and can_drop_caches()
    cold = ""
    if args.cold:
        cold = "; cold" if dropping else "; cold, by posix_fadvise"

    print(f"{os.uname().machine}, {len(os.sched_getaffinity(0))} CPUs; "
          f"linecount {args.linecount}{cold}")
    # The walks' tools have the longest names.
    wide = max(map(len, LINECOUNT)) if args.walk else 10
    print(f"{'corpus':10} {'tool':{wide}} {'median s':>9} {'GB/s':>7} "
          f"{'vs wc -l':>8} {'vs 1 th':>8} {'CPU s':>7} {'max RSS':>8}"
          "  (whole trees: vs rg -c)")
    for name, files in corpora:
        if name in roots:
            files = tree_files(roots[name])
            nbytes = sum(os.path.getsize(f) for f in files)
            cmds = tree_commands(args.linecount, roots[name], args.baseline,
                                 walk=args.walk, named=name == "small tree")
        else:
            nbytes = sum(os.path.getsize(f) for f in files)
            cmds = commands(args.linecount, files, threads, args.baseline)
        if args.tools:
            keep = args.tools.split(",") + ["wc -l", "1 thread", "baseline"]
            cmds = [c for c in cmds if c.tool in keep]
        out = output_path(args)
        empty = None
        if dropping:
            empty = drop_caches
        elif args.cold:
            def empty():
                evict(files)
        times, cpu = measure(cmds, args.runs, out, empty)
        # Peaks vary by a few pages from run to run: take the median.
        rss = {c.tool: statistics.median(peak_rss(c.argv, c.env, out,
                                                  c.report)
                                         for _ in range(3))
               for c in cmds}
        # A whole tree has no wc -l to compare with: its ratio is to rg.
        wc = statistics.median(times.get("wc -l") or times.get("rg -c")
                               or times["1 thread"])
        one = statistics.median(times["1 thread"])
        for c in cmds:
            tool = c.tool
            med = statistics.median(times[tool])
            print(f"{name:10} {tool:{wide}} {med:9.3f} {nbytes / med / 1e9:7.2f} "
                  f"{med / wc:8.2f} {med / one:8.2f} "
                  f"{statistics.median(cpu[tool]):7.3f} "
                  f"{rss[tool]:6.0f}Ki", flush=True)
