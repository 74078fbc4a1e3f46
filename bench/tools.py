"""The command line of each tool the benchmark times, over files or a tree."""
import collections
import os
import shutil
import sys

from timing import must

# One run's command: the tool's name, its argv and environment, and
# whether its output must end with linecount's report.
Command = collections.namedtuple("Command", "tool argv env report")
# The recipe that this release's man page gave for a tree too large for
# one command line, for a build without lists: the runs' totals, each
# the last line of its report, summed.
RECIPE_RELEASE = "1.2.0"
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
# The runs of linecount, by their tools' names; those that end in
# " threads" too. The walks walk the tree themselves (@TREE).
LINECOUNT = ("linecount", "1 thread", "no io_uring", "baseline",
             "baseline, 1 thread", "recipe", "list file", "walk",
             "walk, 1 thread")


def linecount_env(tool):
    """The environment of a run of linecount that the tool's name gives."""
    if tool.endswith("1 thread"):
        return {"LINECOUNT_THREADS": "1"}
    if tool.endswith(" threads"):
        return {"LINECOUNT_THREADS": tool.split()[0]}
    if tool == "no io_uring":
        return {"LINECOUNT_IO_URING": "0"}
    return {}


def is_linecount(tool):
    return tool in LINECOUNT or tool.endswith(" threads")


def program(tool, linecount, baseline):
    return baseline if tool.startswith("baseline") else linecount


def file_command(tool, files, linecount, baseline):
    """The command of one tool over the files named."""
    if is_linecount(tool):
        return Command(tool, [program(tool, linecount, baseline)] + files,
                       linecount_env(tool), True)
    if tool == "wc -l":
        return Command(tool, ["wc", "-l"] + files, {}, False)
    if tool == "grep -c":
        return Command(tool, ["grep", "-c", "[^[:space:]]"] + files, {},
                       False)
    if tool == "awk NF":
        return Command(tool, ["awk", "NF{n++}END{print n+0}"] + files, {},
                       False)
    # ripgrep uses every CPU: the lines that hold a byte other than the
    # six white-space bytes, in every file named, binary or not.
    if tool == "rg -c":
        return Command(tool, RG + files, {}, False)
    # The floor: read(2) of linecount's blocks, with nothing done to them.
    if tool == "read(2)":
        return Command(tool, ["dd", "if=" + files[0], "of=/dev/null",
                              "bs=128K", "status=none"], {}, False)
    # The disk's sequential rate, read cold in large blocks.
    if tool == "dd bs=16M":
        return Command(tool, ["dd", "if=" + files[0], "of=/dev/null",
                              "bs=16M", "status=none"], {}, False)
    sys.exit(f"no tool {tool}")


def names_file(root):
    """A list of the tree's names, NUL-ended, written before its runs."""
    path = os.path.join("/tmp", "linecount-bench-" +
                        root.strip("/").replace("/", "-") + ".names")
    with open(path, "wb") as f:
        must(["find", root, "-type", "f", "-print0"], stdout=f)
    return path


def tree_command(tool, root, linecount, baseline):
    """The command of one tool over the whole tree: this build walking it
    or from a list of its names, the baseline from such a list, and this
    build by the recipe of a release without lists."""
    prog = program(tool, linecount, baseline)
    if tool.startswith("walk"):
        return Command(tool, [prog, "@" + root], linecount_env(tool), True)
    # Its total alone: the report's last line, summed.
    if tool == "recipe":
        return Command(tool, ["bash", "-c", RECIPE, prog, root], {}, False)
    if tool == "named":
        return Command(tool, ["bash", "-c", NAMED, prog, root], {}, True)
    if tool == "list file":
        listed = names_file(root)
        return Command(tool, ["bash", "-c", LIST_FILE, prog, listed], {},
                       True)
    if is_linecount(tool):
        return Command(tool, ["bash", "-c", LIST, prog, root],
                       linecount_env(tool), True)
    if tool == "find -exec":
        return Command(tool, ["bash", "-c", EXEC_PLUS, prog, root], {},
                       False)
    if tool == "find alone":
        return Command(tool, ["find", root, "-type", "f", "-print0"], {},
                       False)
    if tool == "rg -c":
        return Command(tool, RG + [root], {}, False)
    sys.exit(f"no tool {tool} for a tree")


def tree_commands(linecount, root, baseline, walk=False, named=False):
    """The whole tree: linecount from a list, and rg walking it; with walk,
    linecount walking it too, with each program also on one thread."""
    tools = ["linecount", "1 thread", "find alone"]
    if walk:
        tools[1:1] = ["walk", "walk, 1 thread"]
    if baseline:
        tools.append("baseline")
        if walk:
            tools.append("baseline, 1 thread")
    if shutil.which("rg"):
        tools.append("rg -c")
    if named:
        tools.append("named")
    return [tree_command(t, root, linecount, baseline) for t in tools]


def commands(linecount, files, threads, baseline):
    """The command of each tool over the files named."""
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
