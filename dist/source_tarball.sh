#!/bin/sh
# Makes the source tarball, linecount-VERSION.tar.gz, of the tree this
# script is in, and its line in SHA256SUMS beside it, in the folder given
# (out/source by default). It holds every file of the tree but .git and
# the build folders, which is what git tracks: the same bytes from any
# clone or source export (git archive), in any time zone, at any umask,
# with git installed or not, given the same tar and gzip.
#   sh dist/source_tarball.sh [FOLDER]
set -eu
top=$(cd "$(dirname "$0")/.." && pwd -P)
out=${1:-$top/out/source}

fail() {
	printf 'source_tarball.sh: %s\n' "$*" >&2
	exit 1
}

version=$(sed -n 's/^project(linecount VERSION \([^ ]*\) .*/\1/p' \
	"$top/CMakeLists.txt")
[ -n "$version" ] || fail "no version in $top/CMakeLists.txt"
name=linecount-$version
# The files' times are the build's date: SOURCE_DATE_EPOCH where the
# builder sets it, else the date of NEWS's newest entry, which must be
# this version's, as the configure step wants it.
newest=$(sed -n '/^linecount [0-9][^ ]*, [0-9-]*$/{p;q;}' "$top/NEWS")
case $newest in
"linecount $version, "*) ;;
*) fail "NEWS's newest entry is \"$newest\", not $version's" ;;
esac
if [ -n "${SOURCE_DATE_EPOCH:-}" ]; then
	epoch=$SOURCE_DATE_EPOCH
else
	epoch=$(date -u -d "${newest##*, }" +%s)
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# The files, in byte order: those of .gitignore's build folders and
# CMakeUserPresets.json left out, and Python's caches of compiled
# modules, which running bench/ leaves.
(cd "$top" && find . \( -path ./.git -o -path ./out -o -path './build*' \
	-type d -o -name __pycache__ -type d -o -name CMakeUserPresets.json \) \
	-prune -o \( -type f -o -type l \) -print) | sed 's|^\./||' |
	LC_ALL=C sort >"$work/files"
if grep -E '(^|/)CMakeCache\.txt$' "$work/files" >&2; then
	fail "a build folder is in the tree: build in out/ or build/"
fi
# Where git has the tree, it must track those files and no others, so
# that what is packed is what every clone holds.
if command -v git >/dev/null 2>&1 &&
	[ "$(git -C "$top" rev-parse --show-toplevel 2>/dev/null)" = "$top" ]
then
	git -C "$top" ls-files -z | tr '\0' '\n' | LC_ALL=C sort \
		>"$work/tracked"
	if ! cmp -s "$work/files" "$work/tracked"; then
		diff "$work/tracked" "$work/files" | sed -n 's/^[<>]/&/p' >&2
		fail "the tree's files (>) are not those git tracks (<)"
	fi
	if ! git -C "$top" diff --quiet HEAD --; then
		echo "source_tarball.sh: the tarball holds changes not committed" >&2
	fi
fi

mkdir "$work/$name"
while IFS= read -r f; do
	mkdir -p "$work/$name/$(dirname "$f")"
	cp -P "$top/$f" "$work/$name/$f"
done <"$work/files"
# Folders and programs 0755, other files 0644, whatever the umask gave
# them; owned by root; in the byte order of their names.
(cd "$work" && tar --format=ustar --sort=name --owner=0 --group=0 \
	--numeric-owner --mode=u+rw,go=rX --mtime="@$epoch" -cf "$name.tar" \
	"$name")
mkdir -p "$out"
gzip -9n <"$work/$name.tar" >"$work/$name.tar.gz"
mv "$work/$name.tar.gz" "$out/$name.tar.gz"
sum=$(cd "$out" && sha256sum "$name.tar.gz")
# SHA256SUMS keeps the lines of the other files there.
{
	[ ! -f "$out/SHA256SUMS" ] ||
		awk -v tarball="$name.tar.gz" '$2 != tarball' "$out/SHA256SUMS"
	printf '%s\n' "$sum"
} | LC_ALL=C sort -k 2 >"$work/SHA256SUMS"
mv "$work/SHA256SUMS" "$out/SHA256SUMS"
echo "$out/$name.tar.gz"
