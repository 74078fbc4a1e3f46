#!/usr/bin/env python3
"""End-to-end tests of the DOS build, run in DOSBox.

Writes the files, one batch file with a line per row and a DOSBox
config into a temporary directory, runs DOSBox once, headless, for the
whole table, and compares what each run wrote with what its row expects.
ERRTO.COM runs each row and keeps its standard error and error level,
which DOSBox's shell cannot redirect.

With --keys, runs the program instead on DOSBox's own console, in a
window on a virtual X display, and sends it real key presses.
"""
import argparse
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time

FILES = {
    "lf.txt": b"one\ntwo\n\n  \nthree",  # 3
    "crlf.txt": b"one\r\n\r\ntwo\r\n",  # 2
    "lonecr.txt": b"a\rb\n\r\r\n",  # 1: "ab" counts, CR LF is blank
    "ctrlz.txt": b"abc\n\x1adef\n",  # 1
    "l254.txt": b"x" * 254 + b"\r\n",  # 1: the LF is a blank piece
    "l255.txt": b"x" * 255 + b"\r\n",  # 2
    # Not nul.txt: DOS takes any NUL.* for its NUL device.
    "nulls.txt": b"  \0abc\n a\0\n",  # 1: a NUL ends the first test
    "empty.txt": b"",  # 0
    "pat/a.txt": b"a\n",  # 1
    "pat/b.txt": b"b\nb\n",  # 2
    "pat/c.dat": b"c\n",
    # Words on lines and a pattern; the Ctrl-Z ends the list.
    "list.rsp": b"crlf.txt\r\n  lf.txt\tpat\\*.txt\r\n\x1amissing.txt\r\n",
    # More names than the one segment has room for.
    "many.rsp": b"x.txt " * 1100,
    # A NUL ends a word: the pattern is Q*.TXT, with no folder.
    "nulword.rsp": b"q*.txt\0\\x\r\n",
    "q1.txt": b"q\n",
    "key.txt": b"k",
    "nokey.txt": b"",
}

# Each row: what it pins, the command tail, standard input, then the
# standard output (with LF, written as CR LF), the standard error and the
# error level expected; and last, options for ERRTO.
def report(names, total):
    return ("Files counted: %s\nLines counted in all (non-blank): %d\n"
            % (names, total))


ROWS = [
    ("LF line ends", "lf.txt", "key.txt", report("lf.txt ", 3), "", 0),
    ("CR LF line ends", "crlf.txt", "key.txt", report("crlf.txt ", 2), "", 0),
    ("a lone CR is dropped", "lonecr.txt", "key.txt",
     report("lonecr.txt ", 1), "", 0),
    ("Ctrl-Z ends the text", "ctrlz.txt", "key.txt",
     report("ctrlz.txt ", 1), "", 0),
    ("254- and 255-byte lines", "l254.txt l255.txt", "key.txt",
     report("l254.txt l255.txt ", 3), "", 0),
    ("NUL ends a piece's test", "nulls.txt", "key.txt", report("nulls.txt ", 1),
     "", 0),
    ("an empty file", "empty.txt", "key.txt", report("empty.txt ", 0), "", 0),
    ("several files, one twice", "lf.txt crlf.txt lf.txt", "key.txt",
     report("lf.txt crlf.txt lf.txt ", 8), "", 0),
    ("no arguments", "", "key.txt", report("", 0), "", 0),
    ("a missing file after good ones", "lf.txt crlf.txt missing.txt",
     "key.txt", "", "Could not open 'missing.txt'!\n", 255),
    # CON is the console: opening it would wait for the keyboard, so a
    # run that goes on past the missing file hangs and fails.
    ("a missing file before others, which are never opened",
     "missing.txt CON", "key.txt", "", "Could not open 'missing.txt'!\n",
     255),
    ("a directory", "lf.txt pat", "key.txt", "", "Could not open 'pat'!\n",
     255),
    # No Abort, Retry, Fail question: the open just fails.
    ("a drive that is not there", "q:x.txt", "key.txt", "",
     "Could not open 'q:x.txt'!\n", 255),
    # Matches come in the directory's order, with the pattern's path.
    ("a pattern matching several", "pat\\*.txt", "key.txt",
     report("pat\\A.TXT pat\\B.TXT ", 3), "", 0),
    ("a pattern matching one, beside a name", "pat\\a.* lf.txt", "key.txt",
     report("pat\\A.TXT lf.txt ", 4), "", 0),
    ("a pattern matching nothing is a name", "pat\\*.non lf.txt", "key.txt",
     "", "Could not open 'pat\\*.non'!\n", 255),
    ("a response file", "@list.rsp empty.txt", "key.txt",
     report("crlf.txt lf.txt pat\\A.TXT pat\\B.TXT empty.txt ", 8), "", 0),
    ("a NUL ends a response file's word", "@nulword.rsp", "key.txt",
     report("Q1.TXT ", 1), "", 0),
    ("a response file that is not there is a name", "@nolist.rsp",
     "key.txt", "", "Could not open '@nolist.rsp'!\n", 255),
    ("too many names fail before any file is opened", "@many.rsp",
     "key.txt", "", "Too many file names!\n", 255),
    ("quotes are removed", '"lf.txt"', "key.txt", report("lf.txt ", 3), "",
     0),
    ("a quoted name with a blank is one name", '"c b.txt" lf.txt',
     "key.txt", "", "Could not open 'c b.txt'!\n", 255),
    ("a quoted pattern is a name", '"pat\\*.txt"', "key.txt", "",
     "Could not open 'pat\\*.txt'!\n", 255),
    ("the end of redirected input ends the key wait", "lf.txt", "nokey.txt",
     report("lf.txt ", 3), "", 0),
    ("so does NUL as input", "lf.txt", "NUL", report("lf.txt ", 3), "", 0),
    ("a report that cannot be written fails", "lf.txt", "key.txt", "",
     "Could not write the report!\n", 255, "/C"),
]


# A .COM program that writes the size of its memory block, in paragraphs,
# as two bytes to standard error (LOADFIX writes to standard output): the PSP's word at offset 2 (the
# segment just past the block) less CS. Its name is as long as
# LINECOUN.COM's, so that DOS gives both the same environment and so the
# same block. Its stack is the PSP's command tail: DOSBox's SP, 0xFFFE,
# would be past the end of a small block.
PROBE_NAME = "PROBEMEM.COM"
PROBE = bytes([
    0xBC, 0x00, 0x01,  # mov sp, 100h
    0xA1, 0x02, 0x00,  # mov ax, [2]
    0x8C, 0xCA,  # mov dx, cs
    0x29, 0xD0,  # sub ax, dx
    0xA3, 0x1F, 0x01,  # mov [buf], ax
    0xB4, 0x40,  # mov ah, 40h: write
    0xBB, 0x02, 0x00,  # mov bx, 2: standard error
    0xB9, 0x02, 0x00,  # mov cx, 2
    0xBA, 0x1F, 0x01,  # mov dx, buf
    0xCD, 0x21,  # int 21h
    0xB8, 0x00, 0x4C,  # mov ax, 4C00h: exit
    0xCD, 0x21,  # int 21h
    0x00, 0x00,  # buf, at 11Fh
])


def smallest_block(map_path):
    """The paragraphs LINECOUN.COM needs, from its linker map."""
    with open(map_path) as f:
        m = re.search(r"^\s*0x([0-9a-f]+)\s+stack_paragraphs\s*=", f.read(),
                      re.M)
    if m is None:
        sys.exit(f"{map_path}: no stack_paragraphs")
    return int(m.group(1), 16)


def probe_line(keep, name):
    """A batch line that runs the probe as a row's program would run."""
    return (f"ERRTO /G /K{keep} {name} {PROBE_NAME} < key.txt "
            f"> {name}.OUT")


# LOADFIX -n takes n KiB of memory until LOADFIX -F frees it. (Given a
# program to run, DOSBox's LOADFIX repeats the last word of its tail.)
def loadfix_lines(kib, lines):
    return [f"LOADFIX -{kib} > NUL"] + lines + ["LOADFIX -F > NUL"]


def probed(d, name):
    got = slurp(os.path.join(d, f"{name}.ERR"))
    return None if got is None or len(got) != 2 else got[0] | got[1] << 8


def run_dosbox(args, d, batch, lines):
    with open(os.path.join(d, batch), "wb") as f:
        f.write("\r\n".join(lines).encode() + b"\r\n")
    conf = dosbox_config(d, batch)
    try:
        subprocess.run([args.dosbox, "-conf", conf, "-noconsole"],
                       env=dosbox_env(d), cwd=d, timeout=60,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    except subprocess.TimeoutExpired:
        print("DOSBox did not end: a row hung", file=sys.stderr)


def memory_rows(args, d):
    """Rows for blocks of exactly the size the program needs and one
    paragraph less, with ERRTO's guard right above: LOADFIX takes whole
    KiB below the program, and ERRTO /K the paragraphs left over. What LOADFIX -256 leaves, and what one
    more KiB of LOADFIX and one paragraph of /K take, is measured first
    with the probe, after a first LOADFIX, which DOS places otherwise; a
    small LOADFIX may fill a hole lower down instead."""
    if args.map is None:
        sys.exit("the table needs --map")
    need = smallest_block(args.map)
    run_dosbox(args, d, "calib.bat", ["@echo off"] +
               loadfix_lines(256, [probe_line(0, "CX")]) +
               loadfix_lines(256, [probe_line(0, "C0"),
                                   probe_line(1, "C2")]) +
               loadfix_lines(257, [probe_line(0, "C1")]))
    base, per_kib, per_keep = (probed(d, n) for n in ("C0", "C1", "C2"))
    if None in (base, per_kib, per_keep):
        sys.exit("the memory probe did not run")
    per_kib, per_keep = base - per_kib, base - per_keep
    if per_kib <= 0 or per_keep != 1 or base < need:
        sys.exit(f"memory probe: {base} paragraphs free, LOADFIX takes "
                 f"{per_kib} a KiB, /K1 takes {per_keep}")
    rows = []
    for paragraphs, what, out, err, status in [
            (need, "a memory block that just holds the program, its BSS "
             "and its stack", report("lf.txt ", 3), "", 0),
            # DOSBox sets SP to 0xFFFE whatever the block's size, so the
            # block's end must come from the PSP.
            (need - 1, "a memory block one paragraph too small is refused",
             "", "Not enough memory\n", 255)]:
        loadfix = 256 + (base - paragraphs) // per_kib
        keep = base - (loadfix - 256) * per_kib - paragraphs
        # ERRTO's guard above the block catches a stack put past it.
        rows.append(((what, "lf.txt", "key.txt", out, err, status, "/G",
                      f"/K{keep}"), (loadfix, keep, paragraphs)))
    return rows


def crlf(text):
    return text.replace("\n", "\r\n").encode("latin-1")


def hexdump(data):
    if not data:
        return "(empty)"
    return " ".join("%02x" % b for b in data)


def write_files(d):
    for name, data in FILES.items():
        path = os.path.join(d, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)


def dosbox_config(d, batch):
    """A config that runs batch in d and ends DOSBox."""
    path = os.path.join(d, "dosbox.cnf")
    with open(path, "w") as f:
        f.write(f"""[sdl]
fullscreen=false
output=surface
[cpu]
core=normal
cycles=max
[dos]
umb=false
xms=false
ems=false
[mixer]
nosound=true
[speaker]
pcspeaker=false
[autoexec]
mount c "{d}"
c:
call {batch}
exit
""")
    return path


def dosbox_env(d, display=None):
    env = dict(os.environ, HOME=d, SDL_AUDIODRIVER="dummy")
    if display is None:
        env["SDL_VIDEODRIVER"] = "dummy"
        env.pop("DISPLAY", None)
    else:
        env["DISPLAY"] = display
    return env


def slurp(path):
    try:
        with open(path, "rb") as f:
            return f.read()
    except FileNotFoundError:
        return None


def run_table(args, d):
    mem = memory_rows(args, d)
    rows = ROWS + [row for row, _ in mem]
    # Each memory row's block, probed just before the row, by index.
    blocks = {len(ROWS) + k: block for k, (_, block) in enumerate(mem)}
    lines = ["@echo off"]
    for i, (_, tail, stdin, _, _, _, *opts) in enumerate(rows):
        line = (f"ERRTO {' '.join(opts)} R{i:02} LINECOUN.COM {tail} "
                f"< {stdin} > O{i:02}.TXT")
        if len(line) > 126:
            sys.exit(f"row {i}: the command line is too long for DOS")
        if i in blocks:
            if i == len(ROWS):
                # As in the measurement, a first LOADFIX that counts not.
                lines += loadfix_lines(256, [probe_line(0, "BX")])
            loadfix, keep, _ = blocks[i]
            lines += loadfix_lines(loadfix,
                                   [probe_line(keep, f"B{i:02}"), line])
        else:
            lines.append(line)
    # DOS runs LINECOUNT as LINECOUN: names are cut to eight letters.
    lines.append("LINECOUNT lf.txt < key.txt > NAME.TXT")
    run_dosbox(args, d, "table.bat", lines)

    failed = 0
    for i, (what, tail, stdin, out, err, status, *_) in enumerate(rows):
        if i in blocks and probed(d, f"B{i:02}") != blocks[i][2]:
            failed += 1
            print(f"FAIL: {what}\n  the block was {probed(d, f'B{i:02}')} "
                  f"paragraphs, not {blocks[i][2]}")
            continue
        got = (slurp(os.path.join(d, f"O{i:02}.TXT")),
               slurp(os.path.join(d, f"R{i:02}.ERR")),
               slurp(os.path.join(d, f"R{i:02}.ST")))
        want = (crlf(out), crlf(err), str(status).encode())
        if got != want:
            failed += 1
            print(f"FAIL: {what}\n  LINECOUN {tail} < {stdin}")
            for label, g, w in zip(("stdout", "stderr", "error level"),
                                   got, want):
                if g != w:
                    print(f"  {label}: expected {hexdump(w)}\n"
                          f"  {' ' * len(label)}  got      "
                          f"{'(not written)' if g is None else hexdump(g)}")
    got = slurp(os.path.join(d, "NAME.TXT"))
    if got != crlf(report("lf.txt ", 3)):
        failed += 1
        print(f"FAIL: run as LINECOUNT\n  got {hexdump(got or b'')}")
    print(f"{len(rows) + 1 - failed} of {len(rows) + 1} rows passed")
    return failed == 0


# The key tests: what is pressed, as xdotool names it, and the run's
# standard error and error level.
KEYS = [
    ("a letter ends the wait", "x", "", 0),
    ("an arrow key, which sends two codes", "Up", "", 0),
    ("Ctrl-C ends the program with a failure", "ctrl+c", "^C\n", 3),
]


def wait_for(path, seconds):
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        if os.path.exists(path):
            return True
        time.sleep(0.05)
    return False


def run_keys(args, d):
    lines = ["@echo off"]
    for i in range(len(KEYS)):
        lines.append(f"echo waiting> W{i}.TXT")
        lines.append(f"ERRTO K{i} LINECOUN.COM lf.txt > O{i}.TXT")
    with open(os.path.join(d, "keys.bat"), "wb") as f:
        f.write("\r\n".join(lines).encode() + b"\r\n")
    conf = dosbox_config(d, "keys.bat")

    # -noreset: an X server resets when its last client leaves, and
    # drops the clients that connect meanwhile. SDL connects twice as
    # DOSBox starts, and its second connection met the reset of its first
    # ("Can't init SDL Couldn't open X11 display") in 4 runs of 15.
    xvfb = subprocess.Popen([args.xvfb, "-displayfd", "1", "-noreset",
                             "-screen", "0", "800x600x24", "-nolisten",
                             "tcp"],
                            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    dosbox = None
    failed = 0
    try:
        display = ":" + xvfb.stdout.readline().decode().strip()
        xenv = dict(os.environ, DISPLAY=display)
        dosbox = subprocess.Popen([args.dosbox, "-conf", conf, "-noconsole"],
                                  env=dosbox_env(d, display), cwd=d,
                                  stdout=subprocess.DEVNULL,
                                  stderr=subprocess.DEVNULL)
        for i, (what, key, err, status) in enumerate(KEYS):
            st = os.path.join(d, f"K{i}.ST")
            if not wait_for(os.path.join(d, f"W{i}.TXT"), 30):
                print(f"FAIL: {what}: the run did not start")
                failed += 1
                break
            # The program is started or about to be: it must still be
            # waiting a second later.
            time.sleep(1.5)
            if os.path.exists(st):
                print(f"FAIL: {what}: ended without a key")
                failed += 1
                continue
            win = subprocess.run([args.xdotool, "search", "--sync",
                                  "--class", "dosbox"], env=xenv,
                                 capture_output=True, timeout=30,
                                 text=True).stdout.split()[0]
            subprocess.run([args.xdotool, "windowfocus", "--sync", win],
                           env=xenv, timeout=30)
            subprocess.run([args.xdotool, "key", key], env=xenv, timeout=30)
            if not wait_for(st, 30):
                print(f"FAIL: {what}: the key did not end the wait")
                failed += 1
                break
            time.sleep(0.2)
            got = (slurp(os.path.join(d, f"O{i}.TXT")),
                   slurp(os.path.join(d, f"K{i}.ERR")), slurp(st))
            # The report alone: a key echoed would follow it.
            want = (crlf(report("lf.txt ", 3)), crlf(err),
                    str(status).encode())
            if got != want:
                failed += 1
                print(f"FAIL: {what}\n  expected {want}\n  got      {got}")
        if dosbox.wait(timeout=30) != 0:
            print("FAIL: DOSBox ended with a failure")
            failed += 1
    finally:
        for p in (dosbox, xvfb):
            if p is not None and p.poll() is None:
                p.send_signal(signal.SIGTERM)
                try:
                    p.wait(timeout=10)
                except subprocess.TimeoutExpired:
                    p.kill()
    print(f"{len(KEYS)} key rows, {failed} failed")
    return failed == 0


def main():
    ap = argparse.ArgumentParser(description=__doc__)
    ap.add_argument("--dosbox", default="dosbox")
    ap.add_argument("--program", required=True, help="LINECOUN.COM")
    ap.add_argument("--errto", required=True, help="ERRTO.COM")
    ap.add_argument("--map", help="LINECOUN.COM's linker map")
    ap.add_argument("--keys", action="store_true")
    ap.add_argument("--xvfb", default="Xvfb")
    ap.add_argument("--xdotool", default="xdotool")
    args = ap.parse_args()

    d = tempfile.mkdtemp(prefix="linecount-dos.")
    try:
        shutil.copy(args.program, os.path.join(d, "LINECOUN.COM"))
        shutil.copy(args.errto, os.path.join(d, "ERRTO.COM"))
        with open(os.path.join(d, PROBE_NAME), "wb") as f:
            f.write(PROBE)
        write_files(d)
        ok = run_keys(args, d) if args.keys else run_table(args, d)
    finally:
        shutil.rmtree(d, ignore_errors=True)
    sys.exit(0 if ok else 1)


if __name__ == "__main__":
    main()
