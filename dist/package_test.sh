#!/bin/sh
# Checks a Debian package's contents and dependencies; when it is for this
# machine's architecture, installs it with dpkg and runs the installed
# linecount. Run as root, on a machine where installing it is fine.
set -eu
deb=$1
contents=$(dpkg-deb -c "$deb")
for f in ./usr/bin/linecount ./usr/share/man/man1/linecount.1.gz \
	./usr/share/doc/linecount/copyright \
	./usr/share/doc/linecount/changelog.gz; do
	if ! printf '%s\n' "$contents" | grep -q " $f\$"; then
		printf 'missing from the package: %s\n%s\n' "$f" "$contents"
		exit 1
	fi
done
dpkg-deb -f "$deb" Package Version Architecture Section Depends
# The program needs the C library: a package that does not say so
# installs where it cannot run.
if ! dpkg-deb -f "$deb" Depends | grep '^libc6 (>= [0-9.]*)' >/dev/null; then
	echo "$deb does not depend on libc6" >&2
	exit 1
fi
# A cross build's dependencies name the packages of its CPU, never the
# cross packages of the machine that built it (libgcc-s1-armhf-cross),
# which no machine of that CPU has.
if dpkg-deb -f "$deb" Depends | grep -E -e '-cross( |,|$)' >/dev/null; then
	echo "$deb depends on a cross package" >&2
	exit 1
fi
if [ "$(dpkg-deb -f "$deb" Architecture)" != "$(dpkg --print-architecture)" ]
then
	exit 0
fi

dpkg -i "$deb"
trap 'dpkg -r linecount >/dev/null' EXIT
# Debian's hardening, checked on what was installed. No program here can
# show control-flow protection: Debian 12's C start files are built
# without it, and the linker drops it from a program with them. Nor can
# this one show _FORTIFY_SOURCE: it writes through write(2), and each of
# its reads and polls either has bounds the compiler proves or a buffer
# whose size it cannot see, so there is no checked call to find. .ci/run
# checks the flag on the Release build's compile commands instead.
hardening-check --nocfprotection --nofortify /usr/bin/linecount
dir=$(mktemp -d)
printf 'a\r\nb\r\n\032c\r\n' >"$dir/t.txt"
got=$(cd "$dir" && /usr/bin/linecount t.txt </dev/null)
rm -rf "$dir"
want="Files counted: t.txt 
Lines counted in all (non-blank): 2"
if [ "$got" != "$want" ]; then
	printf 'expected:\n%s\ngot:\n%s\n' "$want" "$got"
	exit 1
fi
man -w linecount
