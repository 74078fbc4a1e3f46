#!/bin/sh
# Runs the README's script forms against the program: the total of a tree
# too big for one command line, and a loop over a list of names.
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

# 1200 files whose names fill some 240 KiB, more than find passes to one
# command: each file has two lines that count and two that do not.
long=$(printf '%0200d' 0)
mkdir "$dir/tree" "$dir/tree/sub"
i=0
while [ "$i" -lt 1200 ]; do
	printf 'one\r\n\r\n  \t\r\ntwo\n' >"$dir/tree/sub/$long.$i.txt"
	i=$((i + 1))
done

runs=$(find "$dir/tree" -type f -exec linecount {} + </dev/null |
	grep -c '^Lines counted in all')
[ "$runs" -gt 1 ] || fail "find ran linecount $runs time(s); the test needs more"

total=$(find "$dir/tree" -type f -exec linecount {} + </dev/null |
	awk '/^Lines counted in all/ { n += $NF } END { print n + 0 }')
[ "$total" = 2400 ] || fail "the tree's total is $total, not 2400 ($runs runs)"

# With </dev/null the key wait reads nothing of the list, so every name
# arrives whole.
printf 'a\r\nb\n' >"$dir/ab.txt"
printf 'c\n' >"$dir/c.txt"
printf '%s\n' "$dir/ab.txt" "$dir/c.txt" >"$dir/list"
got=$(while read -r f; do linecount "$f" </dev/null; done <"$dir/list" |
	awk '/^Lines counted in all/ { n += $NF } END { print n + 0 }')
[ "$got" = 3 ] || fail "the loop over the list counted $got, not 3"
