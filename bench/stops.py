"""The stops: lists of names that stop the workers, and the sweep of how
often they stop."""
import os

from aims import AIM_STOPS
from corpora import SMALL, STOP_EVERY, STOPS, stop_sweep
from figures import med, table
from groups import Group, run_group

# The counts of threads held to one thread's time.
STOP_TOOLS = ("2 threads", "linecount", "16 threads")


def time_part(p, args):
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
