#!/usr/bin/env python3
"""Times linecount against wc -l, grep, awk and rg on corpora it makes itself.

Each corpus is made once in --dir and kept for later runs. Every run of
every tool is interleaved with the others, so that a change in the
machine's load falls on all of them alike; the figures are medians.
linecount runs with its default threads and with LINECOUNT_THREADS=1;
--threads adds runs with other counts, to see where more stop helping.
With --cold, each corpus is dropped from the page cache before each run.
With --tree, a large source tree joins them (the GCC sources that Debian's
gcc-12-source package holds, unpacked once into --dir): 20,000 of its files
in one run, and the whole tree by the man page's recipe, find and xargs,
against rg walking it itself. With --stops, two lists of names that stop
the workers: /dev/null 6,000 times, and a small file and /dev/null in
turn, 6,000 names; each should take what one thread takes.
"""
import argparse
import os
import random
import shutil
import statistics
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
GIB = 1 << 30


def headers():
    out = []
    for d, _, files in os.walk("/usr/include"):
        for f in sorted(files):
            if f.endswith(".h"):
                out.append(os.path.join(d, f))
    return sorted(out)


def header_text():
    # Ctrl-Z would end linecount's reading early, and so would be unfair.
    parts = []
    for h in headers():
        with open(h, "rb") as f:
            parts.append(f.read().replace(b"\x1a", b""))
    return b"".join(parts)


def write_repeated(path, unit, size):
    with open(path + ".tmp", "wb") as f:
        done = 0
        while done < size:
            piece = unit[: size - done]
            f.write(piece)
            done += len(piece)
    os.replace(path + ".tmp", path)


def short_lines_unit(rng):
    lines = [b"a", b"", b" ", b"\t", b" a", b"a ", b"  \t "]
    ends = [b"\n", b"\r\n"]
    return b"".join(rng.choice(lines) + rng.choice(ends) for _ in range(400000))


def long_lines_unit(rng, text):
    words = text.replace(b"\n", b" ").split()
    out = []
    for _ in range(4000):
        n = rng.randint(900, 1100)
        line = b""
        while len(line) < n:
            line += rng.choice(words) + b" "
        out.append(line[:n].rstrip() + b"\n")
    return b"".join(out)


# Names in each list of --stops: devices, which the workers leave to the
# main thread one by one.
STOPS = 6000
GCC_SOURCES = "/usr/src/gcc-12/gcc-12.2.0-dfsg.tar.xz"
TREE_FILES = 20000


def tree_root(d):
    """The GCC sources, unpacked into d once."""
    root = os.path.join(d, "gcc-12.2.0")
    if not os.path.isdir(root):
        if not os.path.exists(GCC_SOURCES):
            sys.exit(f"--tree needs {GCC_SOURCES} "
                     "(apt-get install -y gcc-12-source)")
        print(f"unpacking {GCC_SOURCES} into {d}", file=sys.stderr)
        subprocess.run(["tar", "-xf", GCC_SOURCES, "-C", d], check=True)
    return root


def tree_files(root):
    out = []
    for top, dirs, files in os.walk(root):
        dirs.sort()
        for f in sorted(files):
            path = os.path.join(top, f)
            if os.path.isfile(path) and not os.path.islink(path):
                out.append(path)
    return out


def make_corpora(d, size):
    os.makedirs(d, exist_ok=True)
    rng = random.Random(1)
    text = None
    corpora = []
    specs = [
        ("code-lf", lambda: text),
        ("code-crlf", lambda: text.replace(b"\n", b"\r\n")),
        ("short", lambda: short_lines_unit(rng)),
        ("long", lambda: long_lines_unit(rng, text)),
    ]
    for name, unit in specs:
        path = os.path.join(d, name + ".txt")
        if not os.path.exists(path) or os.path.getsize(path) != size:
            if text is None:
                text = header_text()
            print(f"making {path}", file=sys.stderr)
            write_repeated(path, unit(), size)
        corpora.append((name, [path]))
    corpora.append(("headers", headers()))
    return corpora


# The man page's recipe for a tree too large for one command line: the
# runs' totals, each the last line of its report, summed.
RECIPE = ("set -o pipefail; find \"$1\" -type f -print0 | "
          "xargs -0 -s 2000000 -P 2 sh -c '\"$0\" \"$@\" </dev/null | "
          "tail -n 1 | grep . || exit 255' \"$0\" | "
          "awk '{ n += $NF } END { print n + 0 }'")
EXEC_PLUS = ("set -o pipefail; find \"$1\" -type f -exec \"$0\" {} + "
             "</dev/null | awk '/^Lines counted in all/ { n += $NF } "
             "END { print n + 0 }'")
RG = ["rg", "-c", "-a", "-uuu", "[^\t-\r ]"]


def tree_commands(linecount, root, baseline):
    """The whole tree: linecount by the recipe, and rg walking it."""
    one = {"LINECOUNT_THREADS": "1"}
    cmds = [
        ("linecount", ["bash", "-c", RECIPE, linecount, root], {}),
        ("1 thread", ["bash", "-c", RECIPE, linecount, root], one),
        ("find -exec", ["bash", "-c", EXEC_PLUS, linecount, root], {}),
        ("find alone", ["find", root, "-type", "f", "-print0"], {}),
    ]
    if baseline:
        cmds.append(("baseline", ["bash", "-c", RECIPE, baseline, root], {}))
    if shutil.which("rg"):
        cmds.append(("rg -c", RG + [root], {}))
    return cmds


def commands(linecount, files, threads, baseline):
    """(tool, argv, environment) for each tool."""
    one = {"LINECOUNT_THREADS": "1"}
    cmds = [
        ("linecount", [linecount] + files, {}),
        ("1 thread", [linecount] + files, one),
    ]
    if baseline:
        cmds.append(("baseline", [baseline] + files, {}))
    for n in threads:
        cmds.append((f"{n} threads", [linecount] + files,
                     {"LINECOUNT_THREADS": str(n)}))
    cmds += [
        ("wc -l", ["wc", "-l"] + files, {}),
        ("grep -c", ["grep", "-c", "[^[:space:]]"] + files, {}),
        ("awk NF", ["awk", "NF{n++}END{print n+0}"] + files, {}),
    ]
    # ripgrep uses every CPU: the lines that hold a byte other than the
    # six white-space bytes, in every file named, binary or not.
    if shutil.which("rg"):
        cmds.append(("rg -c", RG + files, {}))
    # The floor: read(2) of linecount's blocks, with nothing done to them.
    if len(files) == 1:
        cmds.append(("read(2)", ["dd", "if=" + files[0], "of=/dev/null",
                                 "bs=128K", "status=none"], {}))
    return cmds


def evict(files):
    """Drops the files from the page cache (they are clean: just written)."""
    for path in files:
        if not os.path.isfile(path):
            continue
        fd = os.open(path, os.O_RDONLY)
        os.fsync(fd)
        os.posix_fadvise(fd, 0, 0, os.POSIX_FADV_DONTNEED)
        os.close(fd)


def peak_rss(argv, extra_env, out_path):
    """The peak resident set of one run, in KiB, as GNU time reports it.

    A child's peak includes the memory of the process it was forked from,
    so it must come from a small one: /usr/bin/time, not this Python.
    """
    report = out_path + ".rss"
    run(["/usr/bin/time", "-f", "%M", "-o", report] + argv, extra_env,
        out_path)
    with open(report) as f:
        return int(f.read().split()[-1])


def run(argv, extra_env, out_path):
    """Returns the seconds of one run, and its CPU seconds (user + system).

    Output goes to a file: GNU grep stops at the first match when its
    output is /dev/null.
    """
    env = dict(os.environ, LC_ALL="C", **extra_env)
    if "LINECOUNT_THREADS" not in extra_env:
        env.pop("LINECOUNT_THREADS", None)
    null = os.open(os.devnull, os.O_RDONLY)
    out = os.open(out_path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644)
    t = time.perf_counter()
    pid = os.posix_spawnp(argv[0], argv, env, file_actions=[
        (os.POSIX_SPAWN_DUP2, null, 0), (os.POSIX_SPAWN_DUP2, out, 1)])
    _, status, usage = os.wait4(pid, 0)
    elapsed = time.perf_counter() - t
    os.close(null)
    os.close(out)
    if os.waitstatus_to_exitcode(status) not in (0, 1):
        sys.exit(f"{argv[0]} failed")
    return elapsed, usage.ru_utime + usage.ru_stime


def main():
    ap = argparse.ArgumentParser(description=__doc__)
    ap.add_argument("--dir", default="/tmp/linecount-bench")
    ap.add_argument("--size", type=float, default=1.0, help="GiB a corpus")
    ap.add_argument("--runs", type=int, default=7)
    ap.add_argument("--linecount", default=os.path.join(ROOT, "build", "linecount"))
    ap.add_argument("--only", help="comma-separated corpus names")
    ap.add_argument("--tools", help="comma-separated tools (wc -l is kept)")
    ap.add_argument("--threads", default="",
                    help="comma-separated LINECOUNT_THREADS values to add")
    ap.add_argument("--baseline",
                    help="another linecount to time beside it, such as a "
                    "build of the last release")
    ap.add_argument("--small", action="store_true",
                    help="add a corpus of one small file (a header)")
    ap.add_argument("--stops", action="store_true",
                    help="add two lists of names that stop the workers: "
                    "/dev/null, and a small file and /dev/null in turn")
    ap.add_argument("--cold", action="store_true",
                    help="drop each corpus from the page cache before each run")
    ap.add_argument("--tree", action="store_true",
                    help="add the GCC sources: 20,000 files in one run, and "
                    "the whole tree by the recipe")
    args = ap.parse_args()
    threads = [int(n) for n in args.threads.split(",") if n]

    corpora = make_corpora(args.dir, int(args.size * GIB))
    if args.small:
        corpora.append(("one small", ["/usr/include/stdio.h"]))
    if args.stops:
        corpora.append(("null 6000", ["/dev/null"] * STOPS))
        corpora.append(("file+null", ["/usr/include/stdio.h", "/dev/null"]
                        * (STOPS // 2)))
    root = None
    if args.tree:
        root = tree_root(args.dir)
        corpora.append(("tree 20k", tree_files(root)[:TREE_FILES]))
        corpora.append(("tree", [root]))
    if args.only:
        keep = args.only.split(",")
        corpora = [c for c in corpora if c[0] in keep]

    print(f"{os.uname().machine}, {len(os.sched_getaffinity(0))} CPUs; "
          f"linecount {args.linecount}{'; cold' if args.cold else ''}")
    print(f"{'corpus':10} {'tool':10} {'median s':>9} {'GB/s':>7} "
          f"{'vs wc -l':>8} {'vs 1 th':>8} {'CPU s':>7} {'max RSS':>8}"
          "  (the whole tree: vs rg -c)")
    for name, files in corpora:
        if name == "tree":
            nbytes = sum(os.path.getsize(f) for f in tree_files(root))
            cmds = tree_commands(args.linecount, root, args.baseline)
            files = tree_files(root)
        else:
            nbytes = sum(os.path.getsize(f) for f in files)
            cmds = commands(args.linecount, files, threads, args.baseline)
        if args.tools:
            keep = args.tools.split(",") + ["wc -l", "1 thread", "baseline"]
            cmds = [c for c in cmds if c[0] in keep]
        out = os.path.join(args.dir, "output")
        for _, argv, env in cmds:  # warm the page cache
            run(argv, env, out)
        times = {tool: [] for tool, _, _ in cmds}
        cpu = {tool: [] for tool, _, _ in cmds}
        for _ in range(args.runs):
            for tool, argv, env in cmds:
                if args.cold:
                    evict(files)
                t, c = run(argv, env, out)
                times[tool].append(t)
                cpu[tool].append(c)
        # Peaks vary by a few pages from run to run: take the median.
        rss = {tool: statistics.median(peak_rss(argv, env, out)
                                       for _ in range(3))
               for tool, argv, env in cmds}
        # The whole tree has no wc -l to compare with: its ratio is to rg.
        wc = statistics.median(times.get("wc -l") or times.get("rg -c")
                               or times["1 thread"])
        one = statistics.median(times["1 thread"])
        for tool, _, _ in cmds:
            med = statistics.median(times[tool])
            print(f"{name:10} {tool:10} {med:9.3f} {nbytes / med / 1e9:7.2f} "
                  f"{med / wc:8.2f} {med / one:8.2f} "
                  f"{statistics.median(cpu[tool]):7.3f} "
                  f"{rss[tool]:6.0f}Ki", flush=True)


if __name__ == "__main__":
    main()
