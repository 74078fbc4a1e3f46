"""The cold part: files and trees read from the disk, the page cache
emptied before every run."""
import sys

from aims import AIM_BASELINE, AIM_COLD_HEADERS, AIM_COLD_TREE
from figures import duration, secs, size_text, table
from groups import Group, run_group, tree_group
from timing import can_drop_caches, drop_caches, evict
from warm import LARGE


def emptying(p, info):
    """Whether the page cache can be emptied, asked once for the page."""
    if "dropped" not in p:
        p["dropped"] = can_drop_caches()
        p["fs"] = info["fs"]
        if not p["dropped"]:
            print("not root: the cold runs drop the files alone, with "
                  "posix_fadvise", file=sys.stderr)


def empty_for(p, g):
    """What empties the page cache before each of the group's runs."""
    if p["dropped"]:
        return drop_caches
    return lambda: evict(g.files)


def time_part(p, args, info):
    emptying(p, info)
    first = Group(f"{LARGE[0][1]}, {size_text(p['size'])}",
                  p["large"][0].files)
    first.want("linecount", "no io_uring", "1 thread", "rg -c",
               "dd bs=16M")
    hs = Group(p["headers"].label, p["headers"].files, short="the headers")
    hs.want("linecount", "no io_uring", "1 thread", "rg -c")
    gcc = tree_group(p["roots"]["gcc"], "the GCC tree")
    linux = tree_group(p["roots"]["linux"], "the Linux tree")
    for g in (gcc, linux):
        g.want("linecount", "no io_uring", "1 thread", "rg -c",
               "find alone")
    p["cold"] = [first, hs, gcc, linux]
    for g in p["cold"]:
        g.want("baseline")
        run_group(g, args, empty=empty_for(p, g))
    p["rate"] = first.nbytes / first.t("dd bs=16M")


def how_cold(p):
    """How the runs were made cold, or why they were not."""
    if p["dropped"]:
        how = """The page cache was emptied before every run (`sync; echo 3 >
/proc/sys/vm/drop_caches`), so that each run reads the files, their
folders and the programs themselves from the disk."""
    else:
        how = """**Not cold**: this run was not root, so before every run
each file alone was dropped from the page cache with `posix_fadvise(DONTNEED)`;
the folders and inodes stayed cached, and so did `find`'s walk."""
    if p["fs"] == "tmpfs":
        how += """ **Not cold** either way: the corpora are on tmpfs,
which lives in the page cache."""
    return how


def cold_section(p):
    rate = p["rate"]
    rows = []
    for g in p["cold"]:
        aim = ("" if g.root is None and len(g.files) == 1 else
               f"{AIM_COLD_TREE}" if g.root else f"{AIM_COLD_HEADERS}")
        floor = g.nbytes / rate
        rows.append([g.label, g.cell("linecount"), g.cell("no io_uring"),
                     g.cell("1 thread"), g.cell("rg -c"),
                     g.ratio("linecount", "rg -c"), aim, secs(floor),
                     g.cell("find alone") if g.root else ""])
    how = how_cold(p)
    first = p["cold"][0]
    return f"""## Cold

{how} `LINECOUNT_IO_URING=0` takes the
fallback reads in place of io_uring. The floor is the files' bytes over
the disk's sequential read rate, {rate / 1e9:.2f} GB/s, which a cold `dd
bs=16M` of the first corpus measured in the same run
({duration(first.t("dd bs=16M"))}); for the trees, `find -type f` alone
walking the tree cold is beside it. "vs rg" is the default's time over
that of `rg -c -a -uuu '[^\\t-\\r ]'` on the same names or tree, and aim
its bound; the trees are counted from a list that `find` writes
meanwhile, as in Source trees. The Windows and DOS builds read each file in turn, as before the
batched reads; their cold speed is not measured here.

{table(["work", "default, s", "LINECOUNT_IO_URING=0, s", "1 thread, s",
        "rg -c, s", "vs rg", "aim", "floor, s", "find alone, s"], rows)}
{against_baseline(p)}"""


def against_baseline(p):
    b = p["baseline_version"]
    if b is None:
        return ""
    rows = [[g.label, g.cell("linecount"), g.cell("baseline"),
             g.ratio("linecount", "baseline")] for g in p["cold"]]
    return f"""
Against {b}, the build that `--baseline` names, in the same runs, each
with its default threads and the trees from `find`'s list; the aim is a
ratio of at most {AIM_BASELINE}, as in the page cache.

{table(["work", "default, s", f"{b}, s", "ratio"], rows)}
"""
