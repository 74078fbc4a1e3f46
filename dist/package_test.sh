#!/bin/sh
# Checks a Debian or RPM package: its files, its dependency on the C
# library, and its program and man page, unpacked (the .rpm installed
# into a scratch root by rpm) and run, through the emulator given as the
# second argument for another CPU. A .deb for this machine's architecture
# is also installed with dpkg and its linecount run. Run as root, on a
# machine where installing it is fine.
#   package_test.sh PACKAGE ["qemu-aarch64 -L /usr/aarch64-linux-gnu"]
set -eu
pkg=$1
run_with=${2:-}
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
root=$dir/root

fail() {
	printf '%s: %s\n' "$pkg" "$*" >&2
	exit 1
}

# The files of both packages, with their modes, their folders aside: the
# program, its man page and the notices; the Debian package has Debian's
# copyright file and changelog made from LICENSE and NEWS, the RPM
# package the two themselves, with its changelog in its header.
files='-rwxr-xr-x /usr/bin/linecount
-rw-r--r-- /usr/share/doc/linecount/NOTICES.gz
-rw-r--r-- /usr/share/man/man1/linecount.1.gz'
case $pkg in
*.deb)
	dpkg-deb -f "$pkg" Package Version Architecture Section Depends
	version=$(dpkg-deb -f "$pkg" Version)
	got=$(dpkg-deb -c "$pkg" |
		awk '!/^d/ { sub(/^\./, "", $6); print $1, $6 }' | sort -k 2)
	files="$files
-rw-r--r-- /usr/share/doc/linecount/changelog.gz
-rw-r--r-- /usr/share/doc/linecount/copyright"
	libc=$(dpkg-deb -f "$pkg" Depends | tr ',' '\n' |
		sed -n 's/^ *libc6 (>= \([^)]*\))$/\1/p')
	dpkg-deb -x "$pkg" "$root"
	;;
*.rpm)
	rpm -qp --qf '%{NAME} %{VERSION}-%{RELEASE} %{ARCH}\n' "$pkg"
	rpm -qp --requires "$pkg"
	version=$(rpm -qp --qf '%{VERSION}' "$pkg")
	got=$(rpm -qp --qf '[%{FILEMODES:perms} %{FILENAMES}\n]' "$pkg" |
		grep -v '^d' | sort -k 2)
	files="$files
-rw-r--r-- /usr/share/doc/linecount/LICENSE
-rw-r--r-- /usr/share/doc/linecount/NEWS"
	# The license and the notices are marked as licenses.
	for license in LICENSE NOTICES.gz; do
		rpm -qp --qf '[%{FILEFLAGS:fflags} %{FILENAMES}\n]' "$pkg" |
			grep -x "[a-z]*l[a-z]* /usr/share/doc/linecount/$license" \
				>/dev/null || fail "its $license is not marked as a license"
	done
	# Every glibc symbol version the program needs is a requirement: the
	# newest is the one that counts.
	libc=$(rpm -qp --requires "$pkg" |
		sed -n 's/^libc\.so\.6(GLIBC_\([0-9.]*\)).*/\1/p' | sort -V |
		tail -n 1)
	# The changelog is made from NEWS: it opens with this version's
	# entry, of its date there.
	date=$(sed -n "s/^linecount $version, //p" "$(dirname "$0")/../NEWS")
	date=$(LC_ALL=C date -u -d "$date" '+%a %b %d %Y')
	rpm -q --changelog -p "$pkg" | head -n 1 >"$dir/changelog"
	grep -x "\\* $date .* - $version-[0-9]*" "$dir/changelog" >/dev/null ||
		fail "its changelog opens with $(cat "$dir/changelog")," \
			"not $version's entry of $date"
	rpm --root "$root" -i --nodeps --ignorearch "$pkg"
	;;
*)
	fail "neither a .deb nor an .rpm"
	;;
esac
[ "$got" = "$(printf '%s\n' "$files" | sort -k 2)" ] || fail "holds
$got
not
$files"

bin=$root/usr/bin/linecount
# Stripped as it ships: no symbol table, no debug sections.
if readelf -S --wide "$bin" | grep -E ' \.(symtab|debug_)'; then
	fail "its program is not stripped"
fi
# The program needs the C library: a package that does not say so
# installs where it cannot run, one that asks for a newer version than
# the newest of glibc's symbol versions the program needs refuses
# systems where it runs.
need=$(readelf -V --wide "$bin" | sed -n 's/.*Name: GLIBC_\([0-9.]*\) .*/\1/p' |
	sort -V | tail -n 1)
if [ -z "$need" ] || [ "$libc" != "$need" ]; then
	fail "it needs glibc $libc, its program needs glibc $need"
fi

# count PROGRAM [EMULATOR]: the program counts a DOS text.
count() {
	printf 'a\r\nb\r\n\032c\r\n' >"$dir/t.txt"
	# shellcheck disable=SC2086 # the emulator and its options, as words
	got=$(cd "$dir" && ${2:-} "$1" t.txt </dev/null) ||
		fail "$1 does not run${2:+ under $2}"
	[ "$got" = "Files counted: t.txt 
Lines counted in all (non-blank): 2" ] || fail "$1 printed:
$got"
}
count "$bin" "$run_with"
# The notices of what is linked into the program name at least the C
# library's start files.
notices=$(gzip -dc "$root/usr/share/doc/linecount/NOTICES.gz")
printf '%s\n' "$notices" | head -n 1 |
	grep -x "linecount $version: the notices of what is linked into its program" \
		>/dev/null || fail "its notices are not linecount $version's"
printf '%s\n' "$notices" | grep -x '[0-9]*\. The GNU C Library (glibc)' \
	>/dev/null || fail "its notices do not name glibc"
page=$(MANWIDTH=80 man -l "$root/usr/share/man/man1/linecount.1.gz" </dev/null)
printf '%s\n' "$page" |
	grep -x ' *linecount - count the non-blank lines of DOS text files' \
		>/dev/null || fail "its man page has no NAME line"
printf '%s\n' "$page" | tail -n 1 | grep "linecount $version " >/dev/null ||
	fail "its man page is not that of linecount $version"

case $pkg in *.rpm) exit 0 ;; esac
# A cross build's dependencies name the packages of its CPU, never the
# cross packages of the machine that built it (libgcc-s1-armhf-cross),
# which no machine of that CPU has.
if dpkg-deb -f "$pkg" Depends | grep -E -e '-cross( |,|$)' >/dev/null; then
	fail "it depends on a cross package"
fi
if [ "$(dpkg-deb -f "$pkg" Architecture)" != "$(dpkg --print-architecture)" ]
then
	exit 0
fi
dpkg -i "$pkg"
trap 'dpkg -r linecount >/dev/null; rm -rf "$dir"' EXIT
# Debian's hardening, checked on what was installed. No program here can
# show control-flow protection: Debian 12's C start files are built
# without it, and the linker drops it from a program with them. Nor can
# this one show _FORTIFY_SOURCE: it writes through write(2), and each of
# its reads and polls either has bounds the compiler proves or a buffer
# whose size it cannot see, so there is no checked call to find. .ci/run
# checks the flag on the Release build's compile commands instead.
hardening-check --nocfprotection --nofortify /usr/bin/linecount
count /usr/bin/linecount
man -w linecount
