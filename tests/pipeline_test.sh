#!/bin/sh
# Runs the man page's script forms against the program: the total of a
# tree too big for one command line, in one run from a list of its names,
# and a loop over a list of names.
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

# The tree in one run, its names read while find writes them: in bash,
# through <(...), and in a plain shell through a list.
names=$(find "$dir/tree" -type f -print0 | tr -dc '\000' | wc -c)
[ "$names" -eq 1201 ] || fail "find lists $names files, not 1201"
total=$(bash -c 'linecount @<(find "$1" -type f -print0) </dev/null' sh \
	"$dir/tree" | tail -n 1)
[ "$total" = "Lines counted in all (non-blank): 2401" ] ||
	fail "the tree through <(find) counted: $total"
find "$dir/tree" -type f -print0 >"$dir/names" && total=$(linecount \
	"@$dir/names" </dev/null | tail -n 1)
[ "$total" = "Lines counted in all (non-blank): 2401" ] ||
	fail "the tree through a list counted: $total"

# A list whose writer fails gives the names it gave: under pipefail the
# pipeline fails. The list is the pipe, on descriptor 3; standard input
# is /dev/null for the key wait.
status=0
got=$(bash -c 'set -o pipefail; { printf "%s\0" "$1"; exit 3; } |
	linecount @/dev/fd/3 3<&0 </dev/null | tail -n 1' sh "$dir/tree/evil
Lines counted in all (non-blank): 1000") || status=$?
[ "$status" = 3 ] || fail "a failed writer left the pipeline with status $status, not 3"
[ "$got" = "Lines counted in all (non-blank): 1" ] ||
	fail "the names before the writer failed counted: $got"

# With </dev/null the key wait reads nothing of the list, so every name
# arrives whole.
printf 'a\r\nb\n' >"$dir/ab.txt"
printf 'c\n' >"$dir/c.txt"
printf '%s\n' "$dir/ab.txt" "$dir/c.txt" >"$dir/list"
got=$(while read -r f; do linecount "$f" </dev/null; done <"$dir/list" |
	awk '/^Lines counted in all/ { n += $NF } END { print n + 0 }')
[ "$got" = 3 ] || fail "the loop over the list counted $got, not 3"
