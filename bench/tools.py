"""The command line of each tool the benchmark times, over files or a tree."""
import os
import shutil
import sys

from timing import must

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
        must(["find", root, "-type", "f", "-print0"], stdout=f)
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
