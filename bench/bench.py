#!/usr/bin/env python3
"""Times linecount against wc -l, grep and awk on corpora it makes itself.

Each corpus is made once in --dir and kept for later runs. Every run of
every tool is interleaved with the others, so that a change in the
machine's load falls on all of them alike; the figures are medians.
"""
import argparse
import os
import random
import statistics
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


def commands(linecount, files):
    cmds = [
        ("linecount", [linecount] + files),
        ("wc -l", ["wc", "-l"] + files),
        ("grep -c", ["grep", "-c", "[^[:space:]]"] + files),
        ("awk NF", ["awk", "NF{n++}END{print n+0}"] + files),
    ]
    # The floor: read(2) of linecount's blocks, with nothing done to them.
    if len(files) == 1:
        cmds.append(("read(2)", ["dd", "if=" + files[0], "of=/dev/null",
                                 "bs=128K", "status=none"]))
    return cmds


def peak_rss(argv, out_path):
    """The peak resident set of one run, in KiB, as GNU time reports it.

    A child's peak includes the memory of the process it was forked from,
    so it must come from a small one: /usr/bin/time, not this Python.
    """
    report = out_path + ".rss"
    run(["/usr/bin/time", "-f", "%M", "-o", report] + argv, out_path)
    with open(report) as f:
        return int(f.read().split()[-1])


def run(argv, out_path):
    """Returns the seconds of one run.

    Output goes to a file: GNU grep stops at the first match when its
    output is /dev/null.
    """
    env = dict(os.environ, LC_ALL="C")
    null = os.open(os.devnull, os.O_RDONLY)
    out = os.open(out_path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644)
    t = time.perf_counter()
    pid = os.posix_spawnp(argv[0], argv, env, file_actions=[
        (os.POSIX_SPAWN_DUP2, null, 0), (os.POSIX_SPAWN_DUP2, out, 1)])
    _, status = os.waitpid(pid, 0)
    elapsed = time.perf_counter() - t
    os.close(null)
    os.close(out)
    if os.waitstatus_to_exitcode(status) not in (0, 1):
        sys.exit(f"{argv[0]} failed")
    return elapsed


def main():
    ap = argparse.ArgumentParser(description=__doc__)
    ap.add_argument("--dir", default="/tmp/linecount-bench")
    ap.add_argument("--size", type=float, default=1.0, help="GiB a corpus")
    ap.add_argument("--runs", type=int, default=7)
    ap.add_argument("--linecount", default=os.path.join(ROOT, "build", "linecount"))
    ap.add_argument("--only", help="comma-separated corpus names")
    ap.add_argument("--tools", help="comma-separated tools (wc -l is kept)")
    args = ap.parse_args()

    corpora = make_corpora(args.dir, int(args.size * GIB))
    if args.only:
        keep = args.only.split(",")
        corpora = [c for c in corpora if c[0] in keep]

    print(f"{os.uname().machine}, {os.cpu_count()} CPUs; linecount "
          f"{args.linecount}")
    print(f"{'corpus':10} {'tool':10} {'median s':>9} {'GB/s':>7} "
          f"{'vs wc -l':>8} {'max RSS':>8}")
    for name, files in corpora:
        nbytes = sum(os.path.getsize(f) for f in files)
        cmds = commands(args.linecount, files)
        if args.tools:
            keep = args.tools.split(",") + ["wc -l"]
            cmds = [c for c in cmds if c[0] in keep]
        out = os.path.join(args.dir, "output")
        for _, argv in cmds:  # warm the page cache
            run(argv, out)
        times = {tool: [] for tool, _ in cmds}
        for _ in range(args.runs):
            for tool, argv in cmds:
                times[tool].append(run(argv, out))
        # Peaks vary by a few pages from run to run: take the median.
        rss = {tool: statistics.median(peak_rss(argv, out) for _ in range(3))
               for tool, argv in cmds}
        wc = statistics.median(times["wc -l"])
        for tool, _ in cmds:
            med = statistics.median(times[tool])
            print(f"{name:10} {tool:10} {med:9.3f} {nbytes / med / 1e9:7.2f} "
                  f"{med / wc:8.2f} {rss[tool]:6.0f}Ki", flush=True)


if __name__ == "__main__":
    main()
