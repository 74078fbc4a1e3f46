"""The kernels apart from the system calls, by the microbenchmark, and
other CPUs' instructions a byte, counted under qemu-user."""
import json
import os
import re
import subprocess
import sys

from corpora import make_corpora
from figures import GIB, MIB, figure, med, table
from machine import HERE, ROOT, first_line
from timing import must, output_path, run
from warm import LARGE


def count_instructions(p, args):
    m = re.search(r"version (\S+)",
                  first_line(["qemu-x86_64", "--version"]))
    p["qemu"] = "qemu " + (m.group(1) if m else "of unknown version")
    p["icount"] = instructions(args)


BLOCKS = [("code", "code (`stdio.h`)"), ("short_lines", "short lines"),
          ("long_lines", "lines of 900 to 1,100 bytes")]


def microbench(path):
    """GiB/s of each kernel and block, repetition by repetition, and the
    page's name of each kernel that ran, in the microbenchmark's order:
    that of src/kernels/list.h, the plain loop last. Its benchmarks are
    named kernel/block and labelled with the page's name."""
    try:
        p = subprocess.run([path, "--benchmark_repetitions=10",
                            "--benchmark_format=json"], capture_output=True,
                           text=True)
    except OSError as e:
        sys.exit(f"cannot run {path}: {e.strerror}")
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
        must(argv, stdout=subprocess.DEVNULL)
    must(["cmake", "--build", b, "--target", "linecount", "--parallel",
          str(os.cpu_count())], stdout=subprocess.DEVNULL)
    return os.path.join(b, "linecount")


def plugin(builds):
    """bench/qemu_icount.c, built with cc when it is newer than its build."""
    src = os.path.join(HERE, "qemu_icount.c")
    so = os.path.join(builds, "qemu_icount.so")
    if (not os.path.exists(so)
            or os.path.getmtime(so) < os.path.getmtime(src)):
        os.makedirs(builds, exist_ok=True)
        must(["cc", "-shared", "-fPIC", "-O2", "-Wall", "-Wextra", "-o", so,
              src])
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
        n = int(f.read())
    os.remove(counted)
    return n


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
