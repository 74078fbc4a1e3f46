"""The runs: one command timed, tools interleaved, peak memory, the page
cache emptied."""
import atexit
import os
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
