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
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
dpkg-deb --fsys-tarfile "$deb" | tar -xO ./usr/bin/linecount >"$dir/linecount"
# Stripped as it ships: no symbol table, no debug sections.
if readelf -S --wide "$dir/linecount" | grep -E ' \.(symtab|debug_)'; then
	echo "$deb: its program is not stripped" >&2
	exit 1
fi
# The program needs the C library: a package that does not say so
# installs where it cannot run, one that asks for a newer version than
# the newest of glibc's symbol versions the program needs refuses
# systems where it runs.
need=$(readelf -V --wide "$dir/linecount" | sed -n 's/.*Name: GLIBC_\([0-9.]*\) .*/\1/p' |
	sort -V | tail -n 1)
got=$(dpkg-deb -f "$deb" Depends | tr ',' '\n' |
	sed -n 's/^ *libc6 (>= \([^)]*\))$/\1/p')
if [ -z "$need" ] || [ "$got" != "$need" ]; then
	echo "$deb depends on libc6 (>= $got), its program needs glibc $need" >&2
	exit 1
fi
if [ "$(dpkg-deb -f "$deb" Architecture)" != "$(dpkg --print-architecture)" ]
then
	exit 0
fi

dpkg -i "$deb"
trap 'dpkg -r linecount >/dev/null; rm -rf "$dir"' EXIT
# Debian's hardening, checked on what was installed. No program here can
# show control-flow protection: Debian 12's C start files are built
# without it, and the linker drops it from a program with them. Nor can
# this one show _FORTIFY_SOURCE: it writes through write(2), and each of
# its reads and polls either has bounds the compiler proves or a buffer
# whose size it cannot see, so there is no checked call to find. .ci/run
# checks the flag on the Release build's compile commands instead.
hardening-check --nocfprotection --nofortify /usr/bin/linecount
printf 'a\r\nb\r\n\032c\r\n' >"$dir/t.txt"
got=$(cd "$dir" && /usr/bin/linecount t.txt </dev/null)
want="Files counted: t.txt 
Lines counted in all (non-blank): 2"
if [ "$got" != "$want" ]; then
	printf 'expected:\n%s\ngot:\n%s\n' "$want" "$got"
	exit 1
fi
man -w linecount
