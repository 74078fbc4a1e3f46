"""Figures and markdown for the page: seconds, sizes, ratios, tables, prose."""
import re
import statistics
import textwrap

GIB = 1 << 30
MIB = 1 << 20


def med(ts):
    return statistics.median(ts)


def secs(x):
    """Seconds, or milliseconds below a hundredth."""
    if x < 0.01:
        return f"{x * 1000:.2f} ms"
    if x < 10:
        return f"{x:.3f}"
    return f"{x:.1f}"


def duration(x):
    """Seconds in prose, with their unit."""
    return secs(x) if x < 0.01 else secs(x) + " s"


def spread(ts):
    """A median and, in brackets, the range of the runs."""
    m, lo, hi = med(ts), min(ts), max(ts)
    if len(ts) == 1:
        return secs(m)
    if m < 0.01:
        return f"{m * 1000:.2f} ms ({lo * 1000:.2f}–{hi * 1000:.2f})"
    if m < 10:
        return f"{m:.3f} ({lo:.3f}–{hi:.3f})"
    return f"{m:.1f} ({lo:.1f}–{hi:.1f})"


def figure(x):
    """Two decimals, or one from 10 up and none from 100."""
    return f"{x:.0f}" if x >= 100 else f"{x:.1f}" if x >= 10 else f"{x:.2f}"


def kib(k):
    return f"{k:.0f} KiB" if k < 10240 else f"{k / 1024:.1f} MiB"


def size_text(n):
    if n >= GIB and n % GIB == 0:
        return f"{n // GIB} GiB"
    if n >= MIB:
        return f"{n / MIB:.4g} MiB"
    return f"{n:,} bytes"


def mb(n):
    return f"{n / 1e6:,.0f} MB" if n >= 1e8 else f"{n / 1e6:.3g} MB"


def reflow(text):
    """Fills the prose to 72 columns, as the figures put in it left it.

    Tables and indented code stay as they are; a list item keeps its
    hanging indent. Lines break at blanks alone: markdown would show a
    word broken at its hyphen with a blank in it.
    """
    out = []
    for block in text.split("\n\n"):
        if block.startswith(("|", "    ", "#")):
            out.append(block)
            continue
        items = re.split(r"\n(?=- )", block)
        filled = []
        for item in items:
            first, rest = ("- ", "  ") if item.startswith("- ") else ("", "")
            words = " ".join(item[len(first):].split())
            filled.append(textwrap.fill(
                words, 72, initial_indent=first, subsequent_indent=rest,
                break_long_words=False, break_on_hyphens=False))
        out.append("\n".join(filled))
    return "\n\n".join(out)


def table(head, rows):
    lines = ["| " + " | ".join(head) + " |", "|" + "---|" * len(head)]
    lines += ["| " + " | ".join(r) + " |" for r in rows]
    return "\n".join(lines)
