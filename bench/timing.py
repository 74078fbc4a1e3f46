"""The runs: one command timed, tools interleaved, peak memory, the page
cache emptied."""
import atexit
import fcntl
import os
import re
import shutil
import subprocess
import sys
import time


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


# A shell starts the run in the background and tells its pid on fd 3.
# The run waits, in the shell's forked copy, for the end of fd 4, which
# comes as the shell ends: so a shell that waits for its children (bash
# does) cannot take the run's status, which only this process gets.
ORPHAN = '{ exec 3>&- 5>&-; read x <&4; exec 4<&- "$@"; } & echo $! >&3'
PR_SET_CHILD_SUBREAPER = 36
# The forked copy's pages are the floor of every peak: dash's are fewer
# than any run's, bash's are not.
SHELL = shutil.which("dash") or "/bin/sh"


def adopt_orphans(on):
    """Makes this process the parent of its descendants orphaned from now
    on, or no longer, by Linux's prctl(PR_SET_CHILD_SUBREAPER)."""
    try:
        import ctypes
        libc = ctypes.CDLL(None, use_errno=True)
        ok = libc.prctl(PR_SET_CHILD_SUBREAPER, int(on), 0, 0, 0) == 0
    except (ImportError, OSError, AttributeError):
        ok = False
    if not ok:
        sys.exit("peak memory needs Python's ctypes and Linux's "
                 "prctl(PR_SET_CHILD_SUBREAPER)")


def moved_up(fd):
    up = fcntl.fcntl(fd, fcntl.F_DUPFD_CLOEXEC, 10)
    os.close(fd)
    return up


def peak_rss(argv, extra_env, out_path, report=False):
    """The peak resident set of one run, in KiB, as GNU time reports it;
    report as for run().

    A process that this one starts holds this Python's peak as its own
    from its start: even posix_spawn's child runs in this process's
    memory until it execs, and the kernel takes that memory's peak into
    the child's ru_maxrss. So a small shell forks the run and ends at
    once: the run's peak is then its own, or the shell's few pages, and
    this process, its parent once the shell is gone, waits for it.
    """
    r, w = os.pipe()
    hold_r, hold_w = os.pipe()
    # Above the numbers they go to in the shell, so that no move there
    # overwrites one still to be moved.
    w, hold_r, hold_w = (moved_up(fd) for fd in (w, hold_r, hold_w))
    null = os.open(os.devnull, os.O_RDONLY)
    out = os.open(out_path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644)
    adopt_orphans(True)
    try:
        # The shell's background job ignores SIGINT and SIGQUIT, which
        # changes nothing of what the run holds.
        sh = os.posix_spawn(SHELL, ["sh", "-c", ORPHAN, "sh"] + argv,
                            run_env(extra_env), file_actions=[
                                (os.POSIX_SPAWN_DUP2, null, 0),
                                (os.POSIX_SPAWN_DUP2, out, 1),
                                (os.POSIX_SPAWN_DUP2, w, 3),
                                (os.POSIX_SPAWN_DUP2, hold_r, 4),
                                (os.POSIX_SPAWN_DUP2, hold_w, 5)])
    except OSError as e:
        sys.exit(f"cannot run {SHELL}: {e.strerror}")
    finally:
        for fd in (w, hold_r, hold_w, null, out):
            os.close(fd)
    with os.fdopen(r, "rb") as f:
        told = f.read()
    os.wait4(sh, 0)
    if not told.strip().isdigit():
        sys.exit(f"{SHELL} did not start {argv[0]}")
    _, status, usage = os.wait4(int(told), 0)
    adopt_orphans(False)
    # What the run left running, such as find writing a list, came to
    # this process too: those that have ended are waited for now, the
    # others at the next peak.
    try:
        while os.waitpid(-1, os.WNOHANG)[0]:
            pass
    except ChildProcessError:
        pass
    check(argv, status, out_path, report)
    return usage.ru_maxrss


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
        if os.path.exists(path):
            os.remove(path)


def run_env(extra_env):
    """The environment of a run: ours in the C locale, and of linecount's
    settings only those the run names."""
    env = dict(os.environ, LC_ALL="C", **extra_env)
    for name in ("LINECOUNT_THREADS", "LINECOUNT_IO_URING"):
        if name not in extra_env:
            env.pop(name, None)
    return env


def report_total(out_path):
    """The total of linecount's report that ends the output, or None."""
    with open(out_path, "rb") as f:
        f.seek(max(0, os.fstat(f.fileno()).st_size - 200))
        m = re.search(rb"\nLines counted in all \(non-blank\): (\d+)\n?$",
                      f.read())
    return int(m.group(1)) if m else None


def check(argv, status, out_path, report):
    """Stops the benchmark at a run that failed, whose time says nothing:
    a status other than 0 (or grep's and rg's 1, no line found), or for
    linecount's runs, no report."""
    code = os.waitstatus_to_exitcode(status)
    # A script's run is told by its $0 and $1: the program and the tree.
    shown = argv[3:] if argv[:2] == ["bash", "-c"] else argv
    what = " ".join(shown[:2]) + (" ..." if len(shown) > 2 else "")
    if code not in ((0,) if report else (0, 1)):
        sys.exit(f"{what} failed with status {code}")
    if report and report_total(out_path) is None:
        sys.exit(f"{what} gave no report")


def run(argv, extra_env, out_path, report=False):
    """Returns the seconds of one run, and its CPU seconds (user + system);
    with report, the run is linecount's and must end with its report.

    Output goes to a file: GNU grep stops at the first match when its
    output is /dev/null.
    """
    null = os.open(os.devnull, os.O_RDONLY)
    out = os.open(out_path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644)
    t = time.perf_counter()
    try:
        pid = os.posix_spawnp(argv[0], argv, run_env(extra_env),
                              file_actions=[(os.POSIX_SPAWN_DUP2, null, 0),
                                            (os.POSIX_SPAWN_DUP2, out, 1)])
    except OSError as e:
        sys.exit(f"cannot run {argv[0]}: {e.strerror}")
    finally:
        os.close(null)
        os.close(out)
    _, status, usage = os.wait4(pid, 0)
    elapsed = time.perf_counter() - t
    check(argv, status, out_path, report)
    return elapsed, usage.ru_utime + usage.ru_stime


def must(argv, **kw):
    """subprocess.run of a step the benchmark cannot do without: a missing
    program or a failure stops it with a message."""
    try:
        p = subprocess.run(argv, **kw)
    except OSError as e:
        sys.exit(f"cannot run {argv[0]}: {e.strerror}")
    if p.returncode != 0:
        sys.exit(f"{' '.join(argv)} failed with status {p.returncode}")
    return p


def measure(cmds, runs, out, empty=None):
    """Times each command runs times, the tools' runs interleaved.

    Returns each tool's seconds and CPU seconds, run by run. With empty,
    it is called to empty the page cache before each run; without, one
    run of each tool fills it first.
    """
    if empty is None:
        for c in cmds:
            run(c.argv, c.env, out, c.report)
    times = {c.tool: [] for c in cmds}
    cpu = {c.tool: [] for c in cmds}
    for _ in range(runs):
        for c in cmds:
            if empty is not None:
                empty()
            t, u = run(c.argv, c.env, out, c.report)
            times[c.tool].append(t)
            cpu[c.tool].append(u)
    return times, cpu
