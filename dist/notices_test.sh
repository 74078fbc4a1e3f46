#!/bin/sh
# The notices maker against linker maps made here, of this compiler's own
# start files and libraries: it names each library with what of it went
# in, and fails on a file that no component claims.
#   notices_test.sh CMAKE CXX
set -eu
cmake=$1
cxx=$2
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
mkdir "$dir/build"
failed=0

# check NAME WANT MAP [LINE...]: the maker, given MAP, passes or fails as
# WANT says; passing, its notices hold each LINE whole, or lack it where
# the LINE starts with "!".
check() {
	name=$1
	want=$2
	printf '%s' "$3" >"$dir/map"
	shift 3
	if "$cmake" -DMAP="$dir/map" -DBUILD="$dir/build" -DOUT="$dir/notices" \
		-DTITLE="linecount 0.0.0" -P "$(dirname "$0")/notices.cmake" \
		>"$dir/out" 2>&1; then
		got=pass
	else
		got=fail
	fi
	bad=
	if [ "$got" != "$want" ]; then
		bad="wanted $want, got $got"
	elif [ "$got" = pass ]; then
		for line in "$@"; do
			case $line in
			!*) grep -x -F -- "${line#!}" "$dir/notices" >/dev/null &&
				bad="$bad
holds: ${line#!}" ;;
			*) grep -x -F -- "$line" "$dir/notices" >/dev/null ||
				bad="$bad
lacks: $line" ;;
			esac
		done
	fi
	if [ -n "$bad" ]; then
		printf '%s: %s\nfrom the map:\n' "$name" "$bad"
		od -A x -t x1z "$dir/map" | head -n 40
		cat "$dir/out"
		[ ! -f "$dir/notices" ] || head -n 40 "$dir/notices"
		failed=1
	fi
	rm -f "$dir/notices"
}

path_of() { "$cxx" -print-file-name="$1"; }
# Start files of the C library and of GCC on every CPU (crti.o and crtn.o
# are GCC's on some).
scrt1=$(path_of Scrt1.o)
crtbegin=$(path_of crtbeginS.o)
libc=$(path_of libc.a)
libgcc=$("$cxx" -print-libgcc-file-name)
package() { dpkg-query -S "$(realpath "$1")" | sed -n '1s/[:,].*//p'; }
libc_package=$(package "$libc")
gcc_package=$(package "$libgcc")
members='Archive member included to satisfy reference by file (symbol)

liblinecount_core.a(count.cc.o)
                              CMakeFiles/linecount.dir/src/main.cc.o (count_file)
'
loads="
Memory Configuration

LOAD $scrt1
LOAD $crtbegin
LOAD CMakeFiles/linecount.dir/src/main.cc.o
LOAD liblinecount_core.a
LOAD /lib/libc.so.6
LOAD $libgcc
LOAD $libc
"

# A program linked with the shared C library holds its start files, and
# the members it took of libgcc; not the shared library, nor the
# archives it took nothing of.
check shared pass "$members$libgcc(cpuinfo.o)
                              liblinecount_core.a(count.cc.o) (__cpu_model)

Merging program properties
$loads" \
	'1. The GNU C Library (glibc)' \
	'   Linked in: Scrt1.o' \
	'2. The GCC runtime libraries' \
	'   Linked in: libgcc.a (1 of its objects), crtbeginS.o' \
	"Debian's copyright file of $libc_package" \
	"Debian's copyright file of $gcc_package" \
	'LGPL-2.1, from /usr/share/common-licenses/LGPL-2.1' \
	'GPL-3, from /usr/share/common-licenses/GPL-3' \
	'!   glibc is linked in statically. To link linecount with another version'
# A static one holds members of libc.a, each counted once, and says how
# to link it with another C library.
check static pass "$members$libc(printf.o)
                              liblinecount_core.a(report.cc.o) (printf)
$libc(vfprintf.o)
                              $libc(printf.o) (vfprintf)
$libc(printf.o)
                              liblinecount_core.a(count.cc.o) (printf)
$loads" \
	'   Linked in: libc.a (2 of its objects), Scrt1.o' \
	'   glibc is linked in statically. To link linecount with another version' \
	'   Linked in: crtbeginS.o'
# The program's own files are its, by any path into the build folder.
check own pass "$loads
LOAD $dir/build/CMakeFiles/linecount.dir/src/version.cc.o
LOAD $dir/build/../build/CMakeFiles/linecount.dir/src/main.cc.o
" \
	'   Linked in: Scrt1.o'
# A file of a package that no component claims, or of no package, fails
# the notices rather than ship without its own.
check unclaimed fail "$loads
LOAD $(realpath "$(command -v "$cmake")")
"
: >"$dir/stray.o"
check stray fail "$loads
LOAD $dir/stray.o
"
# A map with no library in it is no linker's map of the program.
check empty fail "LOAD main.o
"
exit $failed
