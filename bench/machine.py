"""What the page's head says: the machine, its disk, the programs and the
commit."""
import datetime
import os
import re
import shutil
import subprocess
import sys

from figures import GIB

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)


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
    try:
        p = subprocess.run(["git", "-c", "safe.directory=" + ROOT, "-C", ROOT]
                           + list(argv), capture_output=True, text=True)
    except OSError:
        return ""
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
