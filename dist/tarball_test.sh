#!/bin/sh
# Checks a Linux tarball: one folder named as the tarball, holding the
# program, the man page, README.md, LICENSE and NOTICES; a static
# program, which runs under the given qemu-user with no libraries to give
# it (no -L).
set -eu
tarball=$1
qemu=$2
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
top=$(basename "$tarball" .tar.gz)

fail()
{
	printf '%s: %s\n' "$tarball" "$*" >&2
	exit 1
}

# The folder's own entry, if there is one, is drwxr-xr-x.
got=$(tar -tzvf "$tarball" | awk '{ print $1, $6 }' |
	grep -v -x "drwxr-xr-x $top/" | sort)
want=$(printf '%s\n' "-rw-r--r-- $top/LICENSE" "-rw-r--r-- $top/NOTICES" \
	"-rw-r--r-- $top/README.md" "-rw-r--r-- $top/linecount.1" \
	"-rwxr-xr-x $top/linecount" | sort)
[ "$got" = "$want" ] || fail "holds
$got
not
$want"
tar -xzf "$tarball" -C "$dir"
sh "$(dirname "$0")/archive_links.sh" "$dir/$top"
bin=$dir/$top/linecount
# A program with an interpreter (ld.so) is linked against shared libraries.
if readelf -l "$bin" | grep 'INTERP' >/dev/null; then
	fail "its program is not static"
fi
if readelf -S --wide "$bin" | grep -E ' \.(symtab|debug_)'; then
	fail "its program is not stripped"
fi
# The static program holds glibc, whose license asks that its users be
# able to link it with another: the notices say how.
grep -x '[0-9]*\. The GNU C Library (glibc)' "$dir/$top/NOTICES" >/dev/null ||
	fail "its notices do not name glibc"
grep -x '   glibc is linked in statically\..*' "$dir/$top/NOTICES" >/dev/null ||
	fail "its notices do not say how to link it with another C library"
printf 'a\r\n\r\nb\n' >"$dir/t.txt"
out=$(cd "$dir" && "$qemu" "$bin" t.txt </dev/null) ||
	fail "its program does not run under $qemu"
[ "$out" = "Files counted: t.txt 
Lines counted in all (non-blank): 2" ] || fail "its program printed:
$out"
