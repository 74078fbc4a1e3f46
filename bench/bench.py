#!/usr/bin/env python3
"""Times linecount against wc -l, grep, awk and rg, and prints doc/speed.md.

Each corpus is made once in --dir and kept for later runs: four files of
--size GiB made from the C headers, and for the source trees the GCC 12
and Linux 6.1 sources of Debian's gcc-12-source and linux-source-6.1,
unpacked once. Every run of every tool is interleaved with the others, so
that a change in the machine's load falls on all of them alike; the
figures are medians. It times build/linecount, or the program that
--linecount names; --baseline PATH times another build beside it, such
as the last release (1.2.0: git worktree add /tmp/lc-120 53a02a2, then
cmake -S /tmp/lc-120 -B /tmp/lc-120/build -DCMAKE_BUILD_TYPE=Release
-DBUILD_TESTING=OFF and cmake --build /tmp/lc-120/build).

--page runs everything that doc/speed.md shows, or the parts named
(tools, threads, baseline, trees, cold, stops, kernels, instructions),
and prints the whole page as markdown on standard output, the machine,
the date and the commit at its top:

  sudo python3 bench/bench.py --page --baseline /tmp/lc-120/build/linecount \\
      --microbench build-bench/bulk_count_bench > /tmp/speed.md

The cold part drops the page cache before every run, which needs root;
without it the files alone are dropped with posix_fadvise, which leaves
their folders cached, and the page says so. The kernels' table runs the
microbenchmark that --microbench names (cmake -DLINECOUNT_BENCH=ON, needs
libbenchmark-dev), else the page says how to get it. The instructions'
table counts under qemu-user with bench/qemu_icount.c, a TCG plugin built
here with cc on first use, and Release builds of this tree that it makes
into --builds (default --dir/builds) with each CPU's toolchain file in
cmake/: every run builds them again, as far as the sources changed.
--size 0.01 --runs 1 with a few parts makes a quick try.

Without --page it prints one table of the corpora: linecount with its
default threads and with LINECOUNT_THREADS=1; --threads adds runs with
other counts, --cold drops the page cache before each run, --small adds
one small file, --tree the GCC sources (20,000 of their files in one run,
and the whole tree from a list that find writes meanwhile, against rg
walking it itself), --linux the Linux sources so, and --stops
two lists of names that stop the workers: /dev/null 6,000 times, and a
small file and /dev/null in turn, 6,000 names; each should take what one
thread takes.
"""
import argparse
import atexit
import datetime
import json
import os
import random
import re
import shutil
import statistics
import subprocess
import sys
import textwrap
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
GIB = 1 << 30
MIB = 1 << 20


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
# And the sweep of the page's stops: STOPS headers with /dev/null after
# every K of them, for each K up to this.
STOP_EVERY = 200
TREE_FILES = 20000
# A tree of a few thousand files of one Debian package, and a small one,
# counted from a list of their names.
PACKAGE_TREE = ("/usr/share/cmake-3.25", "cmake-data")
SMALL_TREE = ("/usr/include/linux", "linux-libc-dev")
SMALL = "/usr/include/stdio.h"
# One small file takes a millisecond: it runs this many times as often.
SMALL_TIMES = 5
# The source trees: Debian's tarball, the folder it unpacks to, and the
# package that installs it.
TREES = {
    "gcc": ("/usr/src/gcc-12/gcc-12.2.0-dfsg.tar.xz", "gcc-12.2.0",
            "gcc-12-source"),
    "linux": ("/usr/src/linux-source-6.1.tar.xz", "linux-source-6.1",
              "linux-source-6.1"),
}


def tree_root(d, name):
    """The tree's sources, unpacked into d once."""
    tarball, top, package = TREES[name]
    root = os.path.join(d, top)
    if not os.path.isdir(root):
        if not os.path.exists(tarball):
            sys.exit(f"the {name} tree needs {tarball} "
                     f"(apt-get install -y {package})")
        print(f"unpacking {tarball} into {d}", file=sys.stderr)
        # Into a folder of its own first: an unpacking cut short must not
        # leave a part of the tree that later runs would take for it.
        part = root + ".part"
        shutil.rmtree(part, ignore_errors=True)
        os.makedirs(part)
        subprocess.run(["tar", "-xf", tarball, "-C", part], check=True)
        os.rename(os.path.join(part, top), root)
        shutil.rmtree(part)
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


# The recipe that 1.2.0's man page gave for a tree too large for one
# command line, for a build without lists: the runs' totals, each the
# last line of its report, summed.
RECIPE = ("set -o pipefail; find \"$1\" -type f -print0 | "
          "xargs -0 -s 2000000 -P 2 sh -c '\"$0\" \"$@\" </dev/null | "
          "tail -n 1 | grep . || exit 255' \"$0\" | "
          "awk '{ n += $NF } END { print n + 0 }'")
EXEC_PLUS = ("set -o pipefail; find \"$1\" -type f -exec \"$0\" {} + "
             "</dev/null | awk '/^Lines counted in all/ { n += $NF } "
             "END { print n + 0 }'")
RG = ["rg", "-c", "-a", "-uuu", "[^\t-\r ]"]
# A whole tree in one run, its names read while find writes them; from a
# list written before the runs, every name known at once; and for a tree
# whose names fit on the command line, those names given there, as the
# shell gives them.
LIST = "exec \"$0\" @<(find \"$1\" -type f -print0) </dev/null"
LIST_FILE = "exec \"$0\" @\"$1\" </dev/null"
NAMED = "exec \"$0\" $(find \"$1\" -type f) </dev/null"


def linecount_env(tool):
    """The environment of a run of linecount that the tool's name gives."""
    if tool == "1 thread":
        return {"LINECOUNT_THREADS": "1"}
    if tool.endswith(" threads"):
        return {"LINECOUNT_THREADS": tool.split()[0]}
    if tool == "no io_uring":
        return {"LINECOUNT_IO_URING": "0"}
    return {}


def is_linecount(tool):
    return (tool in ("linecount", "1 thread", "no io_uring", "baseline",
                     "recipe", "list file") or tool.endswith(" threads"))


def file_command(tool, files, linecount, baseline):
    """(tool, argv, environment) of one tool over the files named."""
    if is_linecount(tool):
        prog = baseline if tool == "baseline" else linecount
        return (tool, [prog] + files, linecount_env(tool))
    if tool == "wc -l":
        return (tool, ["wc", "-l"] + files, {})
    if tool == "grep -c":
        return (tool, ["grep", "-c", "[^[:space:]]"] + files, {})
    if tool == "awk NF":
        return (tool, ["awk", "NF{n++}END{print n+0}"] + files, {})
    # ripgrep uses every CPU: the lines that hold a byte other than the
    # six white-space bytes, in every file named, binary or not.
    if tool == "rg -c":
        return (tool, RG + files, {})
    # The floor: read(2) of linecount's blocks, with nothing done to them.
    if tool == "read(2)":
        return (tool, ["dd", "if=" + files[0], "of=/dev/null", "bs=128K",
                       "status=none"], {})
    # The disk's sequential rate, read cold in large blocks.
    if tool == "dd bs=16M":
        return (tool, ["dd", "if=" + files[0], "of=/dev/null", "bs=16M",
                       "status=none"], {})
    sys.exit(f"no tool {tool}")


def names_file(root):
    """A list of the tree's names, NUL-ended, written before its runs."""
    path = os.path.join("/tmp", "linecount-bench-" +
                        root.strip("/").replace("/", "-") + ".names")
    with open(path, "wb") as f:
        subprocess.run(["find", root, "-type", "f", "-print0"], stdout=f,
                       check=True)
    return path


def tree_command(tool, root, linecount, baseline):
    """(tool, argv, environment) of one tool over the whole tree: this
    build from a list of the tree's names, and by the recipe the last
    release had, as the baseline, which has no lists, is counted."""
    if tool in ("baseline", "recipe"):
        prog = baseline if tool == "baseline" else linecount
        return (tool, ["bash", "-c", RECIPE, prog, root], {})
    if tool == "named":
        return (tool, ["bash", "-c", NAMED, linecount, root], {})
    if tool == "list file":
        listed = names_file(root)
        return (tool, ["bash", "-c", LIST_FILE, linecount, listed], {})
    if is_linecount(tool):
        return (tool, ["bash", "-c", LIST, linecount, root],
                linecount_env(tool))
    if tool == "find -exec":
        return (tool, ["bash", "-c", EXEC_PLUS, linecount, root], {})
    if tool == "find alone":
        return (tool, ["find", root, "-type", "f", "-print0"], {})
    if tool == "rg -c":
        return (tool, RG + [root], {})
    sys.exit(f"no tool {tool} for a tree")


def tree_commands(linecount, root, baseline):
    """The whole tree: linecount from a list, and rg walking it."""
    tools = ["linecount", "1 thread", "find alone"]
    if baseline:
        tools.append("baseline")
    if shutil.which("rg"):
        tools.append("rg -c")
    return [tree_command(t, root, linecount, baseline) for t in tools]


def commands(linecount, files, threads, baseline):
    """(tool, argv, environment) for each tool."""
    tools = ["linecount", "1 thread"]
    if baseline:
        tools.append("baseline")
    tools += [f"{n} threads" for n in threads]
    tools += ["wc -l", "grep -c", "awk NF"]
    if shutil.which("rg"):
        tools.append("rg -c")
    if len(files) == 1:
        tools.append("read(2)")
    return [file_command(t, files, linecount, baseline) for t in tools]


def evict(files):
    """Drops the files from the page cache (they are clean: just written)."""
    for path in files:
        if not os.path.isfile(path):
            continue
        fd = os.open(path, os.O_RDONLY)
        os.fsync(fd)
        os.posix_fadvise(fd, 0, 0, os.POSIX_FADV_DONTNEED)
        os.close(fd)


def drop_caches():
    """Empties the page cache, folders and inodes too, as root may."""
    os.sync()
    with open("/proc/sys/vm/drop_caches", "w") as f:
        f.write("3\n")


def can_drop_caches():
    if os.geteuid() != 0:
        return False
    try:
        drop_caches()
    except OSError:
        return False
    return True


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


def output_path(args):
    """Where the tools' output goes: a file, since grep stops at the first
    match when it is /dev/null, and in memory where there is a tmpfs, so
    that the writeback of thousands of reports does not take the CPUs
    that the runs with many threads use."""
    shm = "/dev/shm"
    d = shm if os.path.isdir(shm) and os.access(shm, os.W_OK) else args.dir
    path = os.path.join(d, f"linecount-bench-output-{os.getpid()}")
    if path not in OUTPUTS:
        OUTPUTS.append(path)
        atexit.register(remove_outputs)
    return path


OUTPUTS = []


def remove_outputs():
    for path in OUTPUTS:
        for f in (path, path + ".rss"):
            if os.path.exists(f):
                os.remove(f)


def run(argv, extra_env, out_path):
    """Returns the seconds of one run, and its CPU seconds (user + system).

    Output goes to a file: GNU grep stops at the first match when its
    output is /dev/null.
    """
    env = dict(os.environ, LC_ALL="C", **extra_env)
    for name in ("LINECOUNT_THREADS", "LINECOUNT_IO_URING"):
        if name not in extra_env:
            env.pop(name, None)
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


def measure(cmds, runs, out, empty=None):
    """Times each command runs times, the tools' runs interleaved.

    Returns each tool's seconds and CPU seconds, run by run. With empty,
    it is called to empty the page cache before each run; without, one
    run of each tool fills it first.
    """
    if empty is None:
        for _, argv, env in cmds:
            run(argv, env, out)
    times = {tool: [] for tool, _, _ in cmds}
    cpu = {tool: [] for tool, _, _ in cmds}
    for _ in range(runs):
        for tool, argv, env in cmds:
            if empty is not None:
                empty()
            t, c = run(argv, env, out)
            times[tool].append(t)
            cpu[tool].append(c)
    return times, cpu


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
    if args.only:
        keep = args.only.split(",")
        corpora = [c for c in corpora if c[0] in keep]
    dropping = args.cold and can_drop_caches()
    cold = ""
    if args.cold:
        cold = "; cold" if dropping else "; cold, by posix_fadvise"

    print(f"{os.uname().machine}, {len(os.sched_getaffinity(0))} CPUs; "
          f"linecount {args.linecount}{cold}")
    print(f"{'corpus':10} {'tool':10} {'median s':>9} {'GB/s':>7} "
          f"{'vs wc -l':>8} {'vs 1 th':>8} {'CPU s':>7} {'max RSS':>8}"
          "  (whole trees: vs rg -c)")
    for name, files in corpora:
        if name in roots:
            files = tree_files(roots[name])
            nbytes = sum(os.path.getsize(f) for f in files)
            cmds = tree_commands(args.linecount, roots[name], args.baseline)
        else:
            nbytes = sum(os.path.getsize(f) for f in files)
            cmds = commands(args.linecount, files, threads, args.baseline)
        if args.tools:
            keep = args.tools.split(",") + ["wc -l", "1 thread", "baseline"]
            cmds = [c for c in cmds if c[0] in keep]
        out = output_path(args)
        empty = None
        if dropping:
            empty = drop_caches
        elif args.cold:
            def empty():
                evict(files)
        times, cpu = measure(cmds, args.runs, out, empty)
        # Peaks vary by a few pages from run to run: take the median.
        rss = {tool: statistics.median(peak_rss(argv, env, out)
                                       for _ in range(3))
               for tool, argv, env in cmds}
        # A whole tree has no wc -l to compare with: its ratio is to rg.
        wc = statistics.median(times.get("wc -l") or times.get("rg -c")
                               or times["1 thread"])
        one = statistics.median(times["1 thread"])
        for tool, _, _ in cmds:
            med = statistics.median(times[tool])
            print(f"{name:10} {tool:10} {med:9.3f} {nbytes / med / 1e9:7.2f} "
                  f"{med / wc:8.2f} {med / one:8.2f} "
                  f"{statistics.median(cpu[tool]):7.3f} "
                  f"{rss[tool]:6.0f}Ki", flush=True)


# --page: doc/speed.md from one run.

PARTS = ["tools", "threads", "baseline", "trees", "cold", "stops", "kernels",
         "instructions"]
# Tools in the order they run and appear.
ORDER = ["linecount", "no io_uring", "1 thread", "baseline", "recipe",
         "list file", "2 threads", "4 threads", "16 threads", "wc -l",
         "grep -c", "awk NF", "rg -c", "read(2)", "find alone", "find -exec",
         "dd bs=16M", "named"]
# Whose peak memory the page shows.
PEAKS = ["linecount", "1 thread", "baseline", "wc -l"]
LARGE = [("code-lf", "C headers, LF"), ("code-crlf", "C headers, CR LF"),
         ("short", "short lines, mixed ends"),
         ("long", "lines of ~1000 bytes")]
# The aims of the current work, each a bound on a ratio.
AIM_COLD_HEADERS = 0.5
AIM_COLD_TREE = 0.5
AIM_TREE = 0.5
# A small tree from a list against its names on the command line.
AIM_SMALL_TREE = 1.03
AIM_BASELINE = 1.03
AIM_PEAK_MIB = 64
AIM_STOPS = 1.1
# The threads a run takes without LINECOUNT_THREADS: one a CPU, at most
# this many, as src/pool.cc chooses.
DEFAULT_CAP = 8


def first_line(argv):
    try:
        p = subprocess.run(argv, capture_output=True, text=True)
    except OSError:
        return ""
    lines = (p.stdout or p.stderr).splitlines()
    return lines[0] if lines else ""


def version_of(argv):
    """The package and version a program's --version gives, in short."""
    line = first_line(argv)
    # "wc (GNU coreutils) 9.1", "GNU Awk 5.2.1, API 3.2", "ripgrep 13.0.0"
    m = re.match(r"\S+ \((.*)\) (\S+)$", line)
    return f"{m.group(1)} {m.group(2)}" if m else line.split(",")[0]


def read_text(path):
    try:
        with open(path) as f:
            return f.read().strip()
    except OSError:
        return ""


def git(*argv):
    # safe.directory: a run as root reads a tree that another user owns.
    p = subprocess.run(["git", "-c", "safe.directory=" + ROOT, "-C", ROOT]
                       + list(argv), capture_output=True, text=True)
    return p.stdout.strip() if p.returncode == 0 else ""


def commit():
    """git describe --always --dirty, but for doc/speed.md.

    The page is written into the tree it describes, so a change to it
    alone (the shell empties it as the run starts) leaves the tree clean.
    """
    name = git("describe", "--always")
    if not name:
        return "unknown (not a git tree)"
    if git("status", "--porcelain", "--untracked-files=no", "--", ".",
           ":(exclude)doc/speed.md"):
        name += "-dirty"
    return name


def program_version(path):
    try:
        with open(path, "rb") as f:
            m = re.search(rb"linecount (\d+\.\d+\.\d+)\0", f.read())
    except OSError:
        return None
    return m.group(1).decode() if m else None


def build_of(path):
    """The build type and compiler of a CMake build's program."""
    d = os.path.dirname(os.path.abspath(path))
    cache = read_text(os.path.join(d, "CMakeCache.txt"))
    m = re.search(r"^CMAKE_BUILD_TYPE:\w+=(.*)$", cache, re.M)
    kind = m.group(1) if m and m.group(1) else "CMake default"
    compiler = ""
    for top, _, files in os.walk(os.path.join(d, "CMakeFiles")):
        if "CMakeCXXCompiler.cmake" in files:
            text = read_text(os.path.join(top, "CMakeCXXCompiler.cmake"))
            cid = re.search(r'CMAKE_CXX_COMPILER_ID "(\w+)"', text)
            ver = re.search(r'CMAKE_CXX_COMPILER_VERSION "([\d.]+)"', text)
            if cid and ver:
                name = cid.group(1).replace("GNU", "GCC")
                compiler = f"{name} {ver.group(1)}"
            break
    if not cache:
        return None, None
    return kind, compiler


def disk_of(path):
    """The block device that holds path, and its model, as sysfs has them."""
    st = os.stat(path)
    sys_path = os.path.realpath(
        f"/sys/dev/block/{os.major(st.st_dev)}:{os.minor(st.st_dev)}")
    if not os.path.isdir(sys_path):
        return None
    if os.path.exists(os.path.join(sys_path, "partition")):
        sys_path = os.path.dirname(sys_path)
    name = os.path.basename(sys_path)
    dev = os.path.join(sys_path, "device")
    # A vendor beside a model is a name (SCSI's); alone it is a number
    # (virtio's), and the driver says more.
    model = read_text(os.path.join(dev, "model"))
    vendor = read_text(os.path.join(dev, "vendor"))
    if model and vendor and not vendor.startswith("0x"):
        model = f"{vendor} {model}"
    if not model and os.path.exists(os.path.join(dev, "driver")):
        model = os.path.basename(os.path.realpath(os.path.join(dev, "driver")))
    size = read_text(os.path.join(sys_path, "size"))
    size = f", {int(size) * 512 / GIB:.0f} GiB" if size.isdigit() else ""
    return f"{name} ({model}{size})" if model else f"{name}{size}"


def fs_of(path):
    """The file system type of the mount that holds path."""
    path = os.path.realpath(path)
    best, kind = "", "unknown"
    for line in read_text("/proc/mounts").splitlines():
        fields = line.split()
        mount = fields[1]
        if (path == mount or path.startswith(mount.rstrip("/") + "/")) \
                and len(mount) >= len(best):
            best, kind = mount, fields[2]
    return kind


def machine(args):
    """What the page's head says of the machine and the programs."""
    cpuinfo = read_text("/proc/cpuinfo")
    m = re.search(r"^model name\s*:\s*(.*)$", cpuinfo, re.M)
    model = m.group(1) if m else os.uname().machine
    flags = re.search(r"^flags\s*:\s*(.*)$", cpuinfo, re.M)
    flags = flags.group(1).split() if flags else []
    feats = [f for f, flag in (("AVX2", "avx2"), ("AVX-512", "avx512f"))
             if flag in flags]
    mem = re.search(r"^MemTotal:\s*(\d+) kB", read_text("/proc/meminfo"), re.M)
    os_name = re.search(r'^PRETTY_NAME="(.*)"', read_text("/etc/os-release"),
                        re.M)
    kind, compiler = build_of(args.linecount)
    if kind is None:
        build = "a build whose folder has no CMakeCache.txt"
    else:
        build = f"a {kind} build" + (f" by {compiler}" if compiler else "")
    if kind not in (None, "Release"):
        print(f"{args.linecount} is {build}, not a Release build",
              file=sys.stderr)
    tools = [version_of(["wc", "--version"]),
             version_of(["grep", "--version"]),
             version_of(["awk", "-W", "version"]),
             version_of(["find", "--version"])]
    if shutil.which("rg"):
        tools.append(version_of(["rg", "--version"]))
    return {
        "cpu": model + (f" ({', '.join(feats)})" if feats else ""),
        "arch": os.uname().machine,
        "cpus": os.cpu_count(),
        "usable": len(os.sched_getaffinity(0)),
        "memory": f"{int(mem.group(1)) / (1 << 20):.1f} GiB" if mem else "?",
        "kernel": os.uname().release,
        "os": os_name.group(1) if os_name else "Linux",
        "disk": disk_of(args.dir) or "a disk sysfs does not name",
        "fs": fs_of(args.dir),
        "commit": commit(),
        "version": program_version(args.linecount) or "?",
        "build": build,
        "tools": ", ".join(t for t in tools if t),
        "date": datetime.datetime.now(datetime.timezone.utc)
        .strftime("%Y-%m-%d %H:%M"),
        "load": os.getloadavg()[0],
    }


def med(ts):
    return statistics.median(ts)


def secs(x):
    """Seconds, or milliseconds below a hundredth."""
    if x < 0.01:
        return f"{x * 1000:.2f} ms"
    if x < 10:
        return f"{x:.3f}"
    return f"{x:.1f}"


def duration(x):
    """Seconds in prose, with their unit."""
    return secs(x) if x < 0.01 else secs(x) + " s"


def spread(ts):
    """A median and, in brackets, the range of the runs."""
    m, lo, hi = med(ts), min(ts), max(ts)
    if len(ts) == 1:
        return secs(m)
    if m < 0.01:
        return f"{m * 1000:.2f} ms ({lo * 1000:.2f}–{hi * 1000:.2f})"
    if m < 10:
        return f"{m:.3f} ({lo:.3f}–{hi:.3f})"
    return f"{m:.1f} ({lo:.1f}–{hi:.1f})"


def figure(x):
    """Two decimals, or one from 10 up and none from 100."""
    return f"{x:.0f}" if x >= 100 else f"{x:.1f}" if x >= 10 else f"{x:.2f}"


def kib(k):
    return f"{k:.0f} KiB" if k < 10240 else f"{k / 1024:.1f} MiB"


def size_text(n):
    if n >= GIB and n % GIB == 0:
        return f"{n // GIB} GiB"
    if n >= MIB:
        return f"{n / MIB:.4g} MiB"
    return f"{n:,} bytes"


def mb(n):
    return f"{n / 1e6:,.0f} MB" if n >= 1e8 else f"{n / 1e6:.3g} MB"


def reflow(text):
    """Fills the prose to 72 columns, as the figures put in it left it.

    Tables and indented code stay as they are; a list item keeps its
    hanging indent. Lines break at blanks alone: markdown would show a
    word broken at its hyphen with a blank in it.
    """
    out = []
    for block in text.split("\n\n"):
        if block.startswith(("|", "    ", "#")):
            out.append(block)
            continue
        items = re.split(r"\n(?=- )", block)
        filled = []
        for item in items:
            first, rest = ("- ", "  ") if item.startswith("- ") else ("", "")
            words = " ".join(item[len(first):].split())
            filled.append(textwrap.fill(
                words, 72, initial_indent=first, subsequent_indent=rest,
                break_long_words=False, break_on_hyphens=False))
        out.append("\n".join(filled))
    return "\n\n".join(out)


def table(head, rows):
    lines = ["| " + " | ".join(head) + " |", "|" + "---|" * len(head)]
    lines += ["| " + " | ".join(r) + " |" for r in rows]
    return "\n".join(lines)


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


# The tools against the last release, in the page cache, run this many
# times as often as the others: their ratio is bounded within 3 per
# cent, which runs of a few milliseconds miss by more in a few runs.
CLOSER = 5


def run_group(g, args, empty=None, runs=None, peaks=False, closer=()):
    if shutil.which("rg") is None and "rg -c" in g.tools:
        g.tools.remove("rg -c")
    if not args.baseline and "baseline" in g.tools:
        g.tools.remove("baseline")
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
    closer = [c for c in cmds if c[0] in closer]
    if len(closer) > 1:
        print(f"{g.label}: {', '.join(c[0] for c in closer)}; "
              f"{runs * (CLOSER - 1)} runs more", file=sys.stderr, flush=True)
        times, cpu = measure(closer, runs * (CLOSER - 1), out, empty)
        for tool in times:
            g.times[tool] += times[tool]
            g.cpu[tool] += cpu[tool]
    if peaks:
        # Peaks vary by a few pages from run to run: take the median.
        for tool, argv, env in cmds:
            if tool in PEAKS:
                g.rss[tool] = med([peak_rss(argv, env, out)
                                   for _ in range(3)])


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


def same_as_baseline(g):
    """This build's tool that runs as the baseline runs: a tree by the
    recipe, since the last release has no lists."""
    return "recipe" if g.root is not None else "linecount"


def baseline_section(p, info):
    b = p["baseline_version"]
    if b is None:
        return """## Against the last release

Not measured in this run: give `--baseline PATH`, a Release build of the
last release, as How to measure says.
"""
    v = info["version"]
    groups = p["large"] + [p["headers"], p["gcc"], p["small"]]
    rows = [[g.label, g.cell(same_as_baseline(g)), g.cell("baseline"),
             g.ratio(same_as_baseline(g), "baseline")] for g in groups]
    return f"""## Against the last release

This build ({v}) against {b}, the build that `--baseline`
names, each with its default threads, in the same interleaved runs;
files in the page cache. The whole GCC tree is counted on both sides by
the recipe of {b}'s man page, `find | xargs`, since {b} has no lists.
The aim is a ratio of at most {AIM_BASELINE}: no work slower by more
than 3 per cent.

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
    base = p["baseline_version"] or "the last release"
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
files, from a list that `find` writes meanwhile: {small.cell("linecount")}
s, and with the same names on the command line, `linecount $(find TREE
-type f)`, {small.cell("named")} s: a ratio of
{small.ratio("linecount", "named")}, aim ≤ {AIM_SMALL_TREE}. The whole
GCC tree by the recipe of {base}, `find | xargs`, takes
{duration(gcc.t("recipe"))} with this build.

- ripgrep's output goes to a file: sent to `/dev/null` it stops at each
  file's first line that matches.
"""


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
"""


def stop_sweep(every):
    """STOPS headers with /dev/null after every `every` of them."""
    names = []
    for i, h in enumerate(headers()[:STOPS]):
        names.append(h)
        if (i + 1) % every == 0:
            names.append("/dev/null")
    return names


STOP_TOOLS = ("2 threads", "linecount", "16 threads")


def paired(g, tool):
    """The median, over the rounds of a group's runs, of the tool's time
    over one thread's in the same round: a burst of the machine's other
    work that slows a few rounds moves it less than it moves a ratio of
    medians."""
    return med([a / b for a, b in zip(g.times[tool], g.times["1 thread"])])


def worst_stops(p):
    """The worst time over one thread's, of every list of the stops and
    every K of the sweep: (ratio, label, tool)."""
    return max([(g.t(t) / g.t("1 thread"), g.label, t)
                for g in p["stops"] for t in STOP_TOOLS] +
               [(paired(g, t), g.label, t)
                for g in p["sweep"] for t in STOP_TOOLS])


def stops_section(p):
    d = p["default"]
    rows = [[g.label, g.cell("1 thread"), g.ratio("2 threads", "1 thread"),
             g.ratio("linecount", "1 thread"),
             g.ratio("16 threads", "1 thread")] for g in p["stops"]]
    worst = []
    for t in STOP_TOOLS:
        r, label = max((paired(g, t), g.label) for g in p["sweep"])
        worst.append(f"{r:.2f} ({label})")
    rows.append([f"{STOPS:,} headers, `/dev/null` after every K, the worst "
                 f"K of 1 to {STOP_EVERY}", "", *worst])
    return f"""## Names that stop the workers

A name that does not look like a regular file, such as a device, stops
the workers: the main thread counts it at its turn and goes on alone,
handing the names back to the workers after a run of regular files. Two
lists of {STOPS:,} names: `/dev/null` {STOPS:,} times, and `{SMALL}` and
`/dev/null` in turn; and the first {STOPS:,} headers of `/usr/include`
with `/dev/null` after every K of them, for each K from 1 to
{STOP_EVERY}, of which the worst K for each count of threads is shown.
Each count of threads' worst K is timed again with three times the
runs, over again until its worst is a K so timed. Each ratio is the median, over the rounds of
runs, of the time over one thread's in the same round.
Seconds with one thread, and the time with 2, the default {d} and 16
threads relative to it; the aim is at most {AIM_STOPS}.

{table(["names", "1 thread, s", "2", f"{d}", "16"], rows)}
"""


BLOCKS = [("code", "code (`stdio.h`)"), ("short_lines", "short lines"),
          ("long_lines", "lines of 900 to 1,100 bytes")]


def microbench(path):
    """GiB/s of each kernel and block, repetition by repetition, and the
    page's name of each kernel that ran, in the microbenchmark's order:
    that of src/kernels/list.h, the plain loop last. Its benchmarks are
    named kernel/block and labelled with the page's name."""
    p = subprocess.run([path, "--benchmark_repetitions=10",
                        "--benchmark_format=json"], capture_output=True,
                       text=True)
    if p.returncode != 0:
        sys.exit(f"{path} failed:\n{p.stderr}")
    rates, labels = {}, {}
    for b in json.loads(p.stdout)["benchmarks"]:
        if b.get("run_type") != "iteration" or b.get("error_occurred"):
            continue
        kernel, _, block = b["name"].partition("/")
        labels.setdefault(kernel, b.get("label") or kernel)
        rates.setdefault((kernel, block), []).append(
            b["bytes_per_second"] / GIB)
    return {"rates": rates, "labels": labels}


def kernels_section(p):
    if p["microbench"] is None:
        return """## The kernels

Not measured in this run: the microbenchmark, which counts one block in
memory with each kernel the CPU has and with the plain loop, is built
with `cmake -S . -B build-bench -DLINECOUNT_BENCH=ON -DBUILD_TESTING=OFF
&& cmake --build build-bench --parallel "$(nproc)"` (needs `libbenchmark-dev`) and
given as `--microbench build-bench/bulk_count_bench`.
"""
    rates = p["microbench"]["rates"]
    kernels = list(p["microbench"]["labels"].items())

    def cell(k, b):
        r = rates.get((k, b))
        if not r:
            return ""
        return f"{figure(med(r))} ({figure(min(r))}–{figure(max(r))})"

    rows = [[label] + [cell(k, b) for k, _ in kernels] for b, label in BLOCKS]
    return f"""## The kernels

The microbenchmark (`bulk_count_bench`) counts one 128 KiB block in
memory with each kernel this CPU has, apart from the system calls, and
with the plain loop, which reads its block from a file in memory, so
that the copy read(2) makes is part of its time. GiB/s, the median of 10
repetitions and their range in brackets.

{table(["block (128 KiB)"] + [label for _, label in kernels], rows)}
"""


PLAIN = ["-DLINECOUNT_VECTOR=OFF", "-DLINECOUNT_SWAR=OFF"]
# Each CPU: its toolchain file in cmake/ (none for this machine's own),
# its qemu-user and the folder of its libraries.
CPUS = {
    "x86_64": (None, "qemu-x86_64", None),
    "aarch64": ("aarch64-linux-gnu.cmake", "qemu-aarch64",
                "/usr/aarch64-linux-gnu"),
    "armhf": ("arm-linux-gnueabihf.cmake", "qemu-arm",
              "/usr/arm-linux-gnueabihf"),
    "riscv64": ("riscv64-linux-gnu.cmake", "qemu-riscv64",
                "/usr/riscv64-linux-gnu"),
    "s390x": ("s390x-linux-gnu.cmake", "qemu-s390x", "/usr/s390x-linux-gnu"),
}
# The rows of the instructions' table: the build (its CPU the name's
# first word) with its options, and qemu's -cpu. The rows of a CPU whose
# toolchain file is not in cmake/ are left out: armhf's comes with its
# preset.
ICOUNT_ROWS = [
    ("AArch64, NEON", "aarch64", [], None),
    ("AArch64, plain loop", "aarch64-plain", PLAIN, None),
    ("armhf, NEON", "armhf", [], "cortex-a15"),
    ("armhf, word at a time", "armhf", [], "cortex-a9,neon=off"),
    ("armhf, plain loop", "armhf-plain", PLAIN, "cortex-a15"),
    ("riscv64, word at a time", "riscv64", [], None),
    ("riscv64, plain loop", "riscv64-plain", PLAIN, None),
    ("s390x, word at a time", "s390x", [], None),
    ("s390x, plain loop", "s390x-plain", PLAIN, None),
    ("x86-64, AVX2", "x86_64", [], "max"),
    ("x86-64, SSE2", "x86_64", [], "qemu64"),
    ("x86-64, word at a time", "x86_64-swar", ["-DLINECOUNT_VECTOR=OFF"],
     "max"),
    ("x86-64, plain loop", "x86_64-plain", PLAIN, "max"),
]


def icount_rows():
    return [r for r in ICOUNT_ROWS if CPUS[r[1].split("-")[0]][0] is None
            or os.path.exists(os.path.join(ROOT, "cmake",
                                           CPUS[r[1].split("-")[0]][0]))]


def make_build(builds, name, options):
    """A Release build of this tree's program in builds/name."""
    toolchain = CPUS[name.split("-")[0]][0]
    b = os.path.join(builds, name)
    if not os.path.exists(os.path.join(b, "CMakeCache.txt")):
        argv = ["cmake", "-S", ROOT, "-B", b, "-DCMAKE_BUILD_TYPE=Release",
                "-DBUILD_TESTING=OFF"] + options
        if toolchain:
            argv.append("-DCMAKE_TOOLCHAIN_FILE="
                        + os.path.join(ROOT, "cmake", toolchain))
        print(f"configuring {b}", file=sys.stderr)
        subprocess.run(argv, check=True, stdout=subprocess.DEVNULL)
    subprocess.run(["cmake", "--build", b, "--target", "linecount",
                    "--parallel", str(os.cpu_count())], check=True,
                   stdout=subprocess.DEVNULL)
    return os.path.join(b, "linecount")


def plugin(builds):
    """bench/qemu_icount.c, built with cc when it is newer than its build."""
    src = os.path.join(HERE, "qemu_icount.c")
    so = os.path.join(builds, "qemu_icount.so")
    if (not os.path.exists(so)
            or os.path.getmtime(so) < os.path.getmtime(src)):
        os.makedirs(builds, exist_ok=True)
        subprocess.run(["cc", "-shared", "-fPIC", "-O2", "-Wall", "-Wextra",
                        "-o", so, src], check=True)
    return so


def icount(qemu, cpu, sysroot, prog, path, so, out):
    """The instructions of one run of prog over path under qemu-user."""
    counted = out + ".icount"
    if os.path.exists(counted):
        os.remove(counted)
    argv = [qemu] + (["-cpu", cpu] if cpu else [])
    argv += (["-L", sysroot] if sysroot else [])
    argv += ["-plugin", f"{so},out={counted}", prog, path]
    run(argv, {"LINECOUNT_THREADS": "1"}, out)
    with open(counted) as f:
        return int(f.read())


def instructions(args):
    """Instructions a byte of each row and large corpus."""
    builds = args.builds or os.path.join(args.dir, "builds")
    so = plugin(builds)
    small = {n: make_corpora(os.path.join(args.dir, f"icount-{n}M"), n * MIB)
             for n in (4, 8)}
    out = output_path(args)
    table_rows = []
    for label, name, options, cpu in icount_rows():
        _, qemu, sysroot = CPUS[name.split("-")[0]]
        prog = make_build(builds, name, options)
        print(f"counting instructions: {label}", file=sys.stderr, flush=True)
        cells = []
        for (_, four), (_, eight) in zip(small[4][:len(LARGE)],
                                         small[8][:len(LARGE)]):
            n4 = icount(qemu, cpu, sysroot, prog, four[0], so, out)
            n8 = icount(qemu, cpu, sysroot, prog, eight[0], so, out)
            cells.append(figure((n8 - n4) / (4 * MIB)))
        table_rows.append([label] + cells)
    return table_rows


def instructions_section(p):
    rows = p["icount"]
    armhf = any(r[0].startswith("armhf") for r in rows)
    arm = (" armhf under `qemu-arm`, NEON with `-cpu cortex-a15` and the"
           " word at a time with `-cpu cortex-a9,neon=off`;" if armhf else "")
    cpus = "RISC-V and 32-bit ARM" if armhf else "RISC-V"
    return f"""## Other CPUs, in instructions

On other CPUs the speed is measured here in instructions, not in time:
an emulator's time says nothing of the CPU's. These are the instructions
of the whole program under qemu-user ({p["qemu"]}), one thread
(`LINECOUNT_THREADS=1`), per byte: the difference of an 8 MiB and a 4
MiB run of each corpus, made as the large ones are, so that start-up
cancels. `bench/qemu_icount.c`, a TCG plugin, counts them. Release
builds of this commit: the default kernels, the word at a time with
`-DLINECOUNT_VECTOR=OFF` and the plain loop with `-DLINECOUNT_SWAR=OFF`
too; x86-64 AVX2 under `-cpu max` and SSE2 under `-cpu qemu64`;{arm}
the cross builds with Debian's cross compilers.

{table(["CPU, kernel", "code, LF", "code, CR LF", "short lines",
        "lines of ~1000 bytes"], rows)}

The counts cannot see read(2) or memory traffic. What the word at a time
does differently on {cpus} is in [design.md](design.md).
"""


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
    if "baseline" in parts and p["baseline_version"]:
        gs = p["large"] + [p["headers"], p["gcc"], p["small"]]
        worst = max(gs, key=lambda g: g.t(same_as_baseline(g)) /
                    g.t("baseline"))
        r = worst.t(same_as_baseline(worst)) / worst.t("baseline")
        row(f"In the page cache: time over {p['baseline_version']}'s, the "
            f"worst of {len(gs)} works", f"≤ {AIM_BASELINE}",
            f"{r:.2f} ({worst.short})", r <= AIM_BASELINE)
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
        row(f"A small tree from a list: time over its names given",
            f"≤ {AIM_SMALL_TREE}", f"{r:.2f}", r <= AIM_SMALL_TREE)
    peaks = [(g.rss["linecount"], g.short) for g in p["all"]
             if "linecount" in g.rss]
    if peaks:
        top, label = max(peaks)
        row(f"Peak memory at the default threads, the largest of "
            f"{len(peaks)} works", f"≤ {AIM_PEAK_MIB} MiB",
            f"{kib(top)} ({label})", top <= AIM_PEAK_MIB * 1024)
    if "stops" in parts:
        worst = worst_stops(p)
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
    return """## How to measure

`bench/bench.py` (needs `python3` alone) makes its corpora in
`/tmp/linecount-bench`, or the folder `--dir` names, on its first run and
keeps them: four files of 1 GiB (`--size`) from the C headers, and the
GCC and Linux sources unpacked from Debian's `gcc-12-source` and
`linux-source-6.1`. It times `build/linecount`, or the program
`--linecount` names. This page is its output, run as root so
that the cold rows are cold, with 1.2.0 as the baseline and the
microbenchmark:

    cmake -S . -B build && cmake --build build --parallel "$(nproc)"
    git worktree add /tmp/lc-120 53a02a2
    cmake -S /tmp/lc-120 -B /tmp/lc-120/build -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF && cmake --build /tmp/lc-120/build --parallel "$(nproc)"
    cmake -S . -B build-bench -DLINECOUNT_BENCH=ON -DBUILD_TESTING=OFF && cmake --build build-bench --parallel "$(nproc)"
    python3 bench/bench.py --page --baseline /tmp/lc-120/build/linecount --microbench build-bench/bulk_count_bench > /tmp/speed.md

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
    info = machine(args)
    d = min(info["usable"], DEFAULT_CAP)
    p = {"default": d, "runs": args.runs, "all": [], "large": [],
         "baseline_version": (program_version(args.baseline) or "the baseline")
         if args.baseline else None}
    want = set(parts)
    size = int(args.size * GIB)
    p["size"] = size
    if want & {"tools", "threads", "baseline", "trees", "cold"}:
        corpora = dict(make_corpora(args.dir, size))
        for name, label in LARGE:
            p["large"].append(Group(label, corpora[name]))
        hs = corpora["headers"]
        p["headers"] = Group(f"{len(hs):,} headers, "
                             f"{mb(sum(map(os.path.getsize, hs)))}", hs,
                             short="the headers")
        p["small"] = Group("one small file", [SMALL])
        if want & {"trees", "baseline", "cold"}:
            gcc_root = tree_root(args.dir, "gcc")
        if want & {"trees", "cold"}:
            linux_root = tree_root(args.dir, "linux")

    def tree_group(root, what):
        files = tree_files(root)
        return Group(f"{what}, {len(files):,} files, "
                     f"{mb(sum(map(os.path.getsize, files)))}", files, root,
                     short=what)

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
        p["gcc"] = tree_group(gcc_root, "the GCC tree")
        p["gcc"].want("recipe", "baseline")
    if "trees" in want:
        files = tree_files(gcc_root)[:TREE_FILES]
        g20 = Group(f"{len(files):,} files of the GCC tree, "
                    f"{mb(sum(map(os.path.getsize, files)))}", files)
        g20.want("linecount", "1 thread", "baseline", "rg -c")
        p["tree20k"] = g20
        warm.append(g20)
        p["linux"] = tree_group(linux_root, "the Linux tree")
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


    if "stops" in want:
        p["stops"] = [
            Group(f"`/dev/null` {STOPS:,} times", ["/dev/null"] * STOPS),
            Group(f"`{os.path.basename(SMALL)}` and `/dev/null` in turn",
                  [SMALL, "/dev/null"] * (STOPS // 2)),
        ]
        for g in p["stops"]:
            g.want("1 thread", *STOP_TOOLS)
            run_group(g, args)
        # Each K's runs are fewer. The worst of 200 medians of a few runs
        # is high by their noise alone. So each count of threads' worst K
        # is timed again, three times as often, until its worst is a K
        # whose runs were not the ones that picked it out. Each round
        # times one K again at least, so the rounds end by the last K.
        runs = max(5, args.runs // 2)
        p["sweep"] = [Group(f"K = {k}", stop_sweep(k))
                      for k in range(1, STOP_EVERY + 1)]
        for g in p["sweep"]:
            g.want("1 thread", *STOP_TOOLS)
            run_group(g, args, runs=runs)
        timed_again = set()
        for _ in range(STOP_EVERY):
            worst = {max(p["sweep"], key=lambda g: paired(g, t)).label
                     for t in STOP_TOOLS} - timed_again
            if not worst:
                break
            for g in p["sweep"]:
                if g.label in worst:
                    run_group(g, args, runs=3 * runs)
                    timed_again.add(g.label)

    if "cold" in want:
        p["dropped"] = can_drop_caches()
        p["fs"] = info["fs"]
        if not p["dropped"]:
            print("not root: the cold runs drop the files alone, with "
                  "posix_fadvise", file=sys.stderr)
        first = Group(f"{LARGE[0][1]}, {size_text(size)}",
                      p["large"][0].files)
        first.want("linecount", "no io_uring", "1 thread", "rg -c",
                   "dd bs=16M")
        hs = Group(p["headers"].label, p["headers"].files, short="the headers")
        hs.want("linecount", "no io_uring", "1 thread", "rg -c")
        gcc = tree_group(gcc_root, "the GCC tree")
        linux = tree_group(linux_root, "the Linux tree")
        for g in (gcc, linux):
            g.want("linecount", "no io_uring", "1 thread", "rg -c",
                   "find alone")
        p["cold"] = [first, hs, gcc, linux]
        for g in p["cold"]:
            if p["dropped"]:
                run_group(g, args, empty=drop_caches)
            else:
                run_group(g, args, empty=lambda: evict(g.files))
        p["rate"] = first.nbytes / first.t("dd bs=16M")

    p["microbench"] = None
    if "kernels" in want and args.microbench:
        print("the microbenchmark", file=sys.stderr, flush=True)
        p["microbench"] = microbench(args.microbench)
    if "instructions" in want:
        m = re.search(r"version (\S+)",
                      first_line(["qemu-x86_64", "--version"]))
        p["qemu"] = "qemu " + (m.group(1) if m else "of unknown version")
        p["icount"] = instructions(args)
    p["load_end"] = os.getloadavg()[0]

    sections = [head_section(info, p, parts), goals_section(p, parts),
                how_section()]
    if "tools" in want:
        sections.append(tools_section(p))
    if "threads" in want:
        sections.append(threads_section(p))
    if "baseline" in want:
        sections.append(baseline_section(p, info))
    if "trees" in want:
        sections.append(trees_section(p))
    if "cold" in want:
        sections.append(cold_section(p))
    if "stops" in want:
        sections.append(stops_section(p))
    if "kernels" in want:
        sections.append(kernels_section(p))
    if "instructions" in want:
        sections.append(instructions_section(p))
    print(reflow("\n".join(s for s in sections if s)).rstrip("\n"))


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
    args = ap.parse_args()
    if args.page:
        page_main(args)
    else:
        table_main(args)


if __name__ == "__main__":
    main()
