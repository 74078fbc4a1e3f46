#!/bin/sh
# Runs the man page's script forms against the program: the total of a
# tree too big for one command line, and a loop over a list of names.
set -eu
bin_dir=$(dirname "$1")
PATH=$bin_dir:$PATH
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT

fail()
{
	printf '%s\n' "$*" >&2
	exit 1
}

# 1200 files whose names fill some 240 KiB: each file has two lines that
# count and two that do not. One more is named so that its name holds a
# line that looks like a total.
long=$(printf '%0200d' 0)
mkdir "$dir/tree" "$dir/tree/sub"
i=0
while [ "$i" -lt 1200 ]; do
	printf 'one\r\n\r\n  \t\r\ntwo\n' >"$dir/tree/sub/$long.$i.txt"
	i=$((i + 1))
done
printf 'x\n' >"$dir/tree/evil
Lines counted in all (non-blank): 1000"

# The recipe, with a buffer small enough that xargs makes several runs of
# these names: each run's last line alone, two runs at once.
recipe()
{
	xargs -0 -s 100000 -P 2 sh -c \
		'linecount "$@" </dev/null | tail -n 1 | grep . || exit 255' sh
}

runs=$(find "$dir/tree" -type f -print0 | recipe | wc -l)
[ "$runs" -gt 1 ] || fail "xargs ran linecount $runs time(s); the test needs more"

total=$(find "$dir/tree" -type f -print0 | recipe |
	awk '{ n += $NF } END { print n + 0 }')
[ "$total" = 2401 ] || fail "the tree's total is $total, not 2401 ($runs runs)"

# A run that fails (here on a folder) stops xargs with its status 124.
status=0
printf '%s\0' "$dir/tree/sub/$long.0.txt" "$dir/tree" | recipe >/dev/null 2>&1 ||
	status=$?
[ "$status" = 124 ] || fail "a failed run left xargs with status $status, not 124"

# With </dev/null the key wait reads nothing of the list, so every name
# arrives whole.
printf 'a\r\nb\n' >"$dir/ab.txt"
printf 'c\n' >"$dir/c.txt"
printf '%s\n' "$dir/ab.txt" "$dir/c.txt" >"$dir/list"
got=$(while read -r f; do linecount "$f" </dev/null; done <"$dir/list" |
	awk '/^Lines counted in all/ { n += $NF } END { print n + 0 }')
[ "$got" = 3 ] || fail "the loop over the list counted $got, not 3"
