"""The corpora: large files made from the C headers, the headers, the
source trees unpacked from Debian's packages, and the lists of names."""
import os
import random
import shutil
import sys

from timing import must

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
# The tree whose walk's peak memory the page shows, made once: this many
# folders of this many files, each this one short line.
MANY_FOLDERS = 1000
MANY_FILES = 1000
MANY_TEXT = b"a\n"
# The source trees: Debian's tarball, the folder it unpacks to, and the
# package that installs it.
TREES = {
    "gcc": ("/usr/src/gcc-12/gcc-12.2.0-dfsg.tar.xz", "gcc-12.2.0",
            "gcc-12-source"),
    "linux": ("/usr/src/linux-source-6.1.tar.xz", "linux-source-6.1",
              "linux-source-6.1"),
}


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
        must(["tar", "-xf", tarball, "-C", part])
        os.rename(os.path.join(part, top), root)
        shutil.rmtree(part)
    return root


def many_tree(d):
    """MANY_FOLDERS folders of MANY_FILES files each, made in d once."""
    root = os.path.join(d, f"many-{MANY_FOLDERS}x{MANY_FILES}")
    if not os.path.isdir(root):
        print(f"making {root}", file=sys.stderr, flush=True)
        # Made in a folder of its own, as a tree is unpacked.
        part = root + ".part"
        shutil.rmtree(part, ignore_errors=True)
        wide = len(str(max(MANY_FOLDERS, MANY_FILES) - 1))
        for i in range(MANY_FOLDERS):
            folder = os.path.join(part, f"{i:0{wide}}")
            os.makedirs(folder)
            for j in range(MANY_FILES):
                fd = os.open(os.path.join(folder, f"{j:0{wide}}"),
                             os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o644)
                os.write(fd, MANY_TEXT)
                os.close(fd)
        os.rename(part, root)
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


def stop_sweep(every):
    """STOPS headers with /dev/null after every `every` of them."""
    names = []
    for i, h in enumerate(headers()[:STOPS]):
        names.append(h)
        if (i + 1) % every == 0:
            names.append("/dev/null")
    return names
