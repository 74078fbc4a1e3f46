#!/usr/bin/env python3
"""Times linecount against wc -l, grep, awk and rg, and prints doc/speed.md.

Each corpus is made once in --dir and kept for later runs: four files of
--size GiB made from the C headers, and for the source trees the GCC 12
and Linux 6.1 sources of Debian's gcc-12-source and linux-source-6.1,
unpacked once. Every run of every tool is interleaved with the others, so
that a change in the machine's load falls on all of them alike; the
figures are medians. It times build/linecount, or the program that
--linecount names; --baseline PATH times another build beside it, such
as the last release (1.3.0: git worktree add /tmp/lc-130 1b1eedc, then
cmake -S /tmp/lc-130 -B /tmp/lc-130/build -DCMAKE_BUILD_TYPE=Release
-DBUILD_TESTING=OFF and cmake --build /tmp/lc-130/build), which must
take lists (@<(find TREE -type f -print0)).

--page runs everything that doc/speed.md shows, or the parts named
(tools, threads, baseline, trees, cold, walks, stops, kernels,
instructions), and prints the whole page as markdown on standard output,
the machine, the date and the commit at its top:

  sudo python3 bench/bench.py --page --baseline /tmp/lc-130/build/linecount \\
      --microbench build-bench/bulk_count_bench > /tmp/speed.md

The cold part drops the page cache before every run, which needs root;
without it the files alone are dropped with posix_fadvise, which leaves
their folders cached, and the page says so. The walks part times
linecount @TREE, which walks the tree itself; it tries one walk first,
so that a build without walks stops there, before anything is timed.
The kernels' table runs the microbenchmark that --microbench names
(cmake -DLINECOUNT_BENCH=ON, needs libbenchmark-dev), else the page says
how to get it. The instructions' table counts under qemu-user with
bench/qemu_icount.c, a TCG plugin built here with cc on first use, and
Release builds of this tree that it makes into --builds (default
--dir/builds) with each CPU's toolchain file in cmake/: every run builds
them again, as far as the sources changed.
--size 0.01 --runs 1 with a few parts makes a quick try.

It needs Python 3, bash, find, dd and the tools it times (wc, grep, awk,
and rg where installed); the trees tar and xz (xz-utils). Peak memory is
each run's own, from the kernel's account of its resources, which
Python reads; a shell (dash where installed, else /bin/sh) starts the
run so that this Python's memory is not counted in it. A program it
needs and cannot run stops it with a message.

Without --page it prints one table of the corpora: linecount with its
default threads and with LINECOUNT_THREADS=1; --threads adds runs with
other counts, --cold drops the page cache before each run, --small adds
one small file, --tree the GCC sources (20,000 of their files in one run,
and the whole tree from a list that find writes meanwhile, against rg
walking it itself), --linux the Linux sources so, --many a made tree
of 1,000,000 files of one line so, and --stops two lists of names that
stop the workers: /dev/null 6,000 times, and a small file and /dev/null
in turn, 6,000 names; each should take what one thread takes. --walk
adds to each whole tree linecount @TREE, walking it, and adds the small
tree /usr/include/linux, whose names are given on the command line too.
"""
import argparse
import os
import sys

# Its modules sit beside it; no __pycache__ is left in the tree.
sys.dont_write_bytecode = True

from machine import ROOT
from page import PARTS, page_main
from plain import table_main


def main():
    ap = argparse.ArgumentParser(
        description=__doc__,
        formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--dir", default="/tmp/linecount-bench")
    ap.add_argument("--size", type=float, default=1.0, help="GiB a corpus")
    ap.add_argument("--runs", type=int, default=7)
    ap.add_argument("--linecount",
                    default=os.path.join(ROOT, "build", "linecount"))
    ap.add_argument("--baseline",
                    help="another linecount to time beside it, such as a "
                    "build of the last release")
    ap.add_argument("--page", nargs="?", const="all", metavar="PARTS",
                    help="print doc/speed.md from one run of all its parts, "
                    "or of those named, comma-separated: " + ", ".join(PARTS))
    ap.add_argument("--microbench", metavar="PATH",
                    help="bulk_count_bench, for the page's kernels")
    ap.add_argument("--builds", metavar="DIR",
                    help="where the page's builds for the instructions go "
                    "(default: DIR/builds of --dir)")
    ap.add_argument("--only", help="comma-separated corpus names")
    ap.add_argument("--tools", help="comma-separated tools (wc -l is kept)")
    ap.add_argument("--threads", default="",
                    help="comma-separated LINECOUNT_THREADS values to add")
    ap.add_argument("--small", action="store_true",
                    help="add a corpus of one small file (a header)")
    ap.add_argument("--stops", action="store_true",
                    help="add two lists of names that stop the workers: "
                    "/dev/null, and a small file and /dev/null in turn")
    ap.add_argument("--cold", action="store_true",
                    help="drop the page cache before each run")
    ap.add_argument("--tree", action="store_true",
                    help="add the GCC sources: 20,000 files in one run, and "
                    "the whole tree from a list")
    ap.add_argument("--linux", action="store_true",
                    help="add the whole Linux sources from a list")
    ap.add_argument("--many", action="store_true",
                    help="add a made tree of 1,000,000 files of one line, "
                    "from a list")
    ap.add_argument("--walk", action="store_true",
                    help="add linecount @TREE, walking it, to each whole "
                    "tree, and the small tree /usr/include/linux")
    args = ap.parse_args()
    if args.page:
        page_main(args)
    else:
        table_main(args)


if __name__ == "__main__":
    main()
