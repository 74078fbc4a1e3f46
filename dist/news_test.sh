#!/bin/sh
# The NEWS check against NEWS files made here: it passes only when the
# newest entry is the version's own.
set -eu
cmake=$1
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
failed=0

# check VERSION WANT NEWS-TEXT: WANT is pass or fail.
check() {
	printf '%s' "$3" >"$dir/NEWS"
	if "$cmake" -Dnews_file="$dir/NEWS" -Dnews_version="$1" \
		-P "$(dirname "$0")/news_check.cmake" >"$dir/out" 2>&1; then
		got=pass
	else
		got=fail
	fi
	if [ "$got" != "$2" ]; then
		printf 'version %s: wanted %s, got %s, with NEWS:\n' "$1" "$2" "$got"
		od -A x -t x1z "$dir/NEWS"
		cat "$dir/out"
		failed=1
	fi
}

head='linecount NEWS: what each release brought, newest first.

'
old='linecount 1.0.0, 2026-12-22

* The first release.
'
new='linecount 1.1.0, 2026-12-25

* More.

'
check 1.1.0 pass "$head$new$old"
check 1.0.0 pass "$head$old"
# A version raised without its entry.
check 1.1.0 fail "$head$old"
# The entry is there, but an older one is taken for the newest.
check 1.1.0 fail "$head$old
$new"
check 1.1.0 fail "$head"
# The version is matched whole, its dots as dots.
check 1.1.0 fail "${head}linecount 1.1.01, 2026-12-25

* More.
"
check 1.1.0 fail "${head}linecount 1x1x0, 2026-12-25

* More.
"
# A heading without its date is no entry: the changelog would leave it out.
check 1.1.0 fail "${head}linecount 1.1.0

* More.

$old"

# epoch DATE: news_epoch of an entry of that date is date(1)'s midnight UTC.
printf 'include("%s")\nmessage("${news_epoch}")\n' \
	"$(cd "$(dirname "$0")" && pwd)/news_check.cmake" >"$dir/epoch.cmake"
epoch() {
	printf '%slinecount 1.0.0, %s\n\n* The first release.\n' "$head" "$1" \
		>"$dir/NEWS"
	got=$("$cmake" -Dnews_file="$dir/NEWS" -Dnews_version=1.0.0 \
		-P "$dir/epoch.cmake" 2>&1)
	want=$(date -u -d "$1" +%s)
	if [ "$got" != "$want" ]; then
		printf 'date %s: wanted %s, got %s\n' "$1" "$want" "$got"
		failed=1
	fi
}
epoch 1970-01-01
epoch 2026-12-26
# Zeros before a month and a day, which are not octal.
epoch 2026-08-09
# Leap days, and the years around them: every fourth year, not 1900 or
# 2100, but 2000.
epoch 2024-02-29
epoch 2024-03-01
epoch 2023-03-01
epoch 2000-02-29
epoch 2000-03-01
epoch 1900-03-01
epoch 2100-03-01
epoch 2099-12-31
exit $failed
