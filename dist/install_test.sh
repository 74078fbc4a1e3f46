#!/bin/sh
# Installs a build into a temporary DESTDIR and runs the installed binary,
# through the emulator given as the third argument for a foreign build;
# then come the build's folders for the program, the man pages and the
# documents, under the prefix unless they are absolute.
#   install_test.sh BUILD CMAKE EMULATOR BINDIR MANDIR DOCDIR
set -eu
build=$1
cmake=${2:-cmake}
run_with=${3:-}
under_prefix() {
	case $1 in
	/*) printf '%s' "$1" ;;
	*) printf '/usr/local/%s' "$1" ;;
	esac
}
bindir=$(under_prefix "${4:-bin}")
mandir=$(under_prefix "${5:-share/man}")
docdir=$(under_prefix "${6:-share/doc/linecount}")
dest=$(mktemp -d)
trap 'rm -rf "$dest"' EXIT

# The install doc/linux.md gives, stripped: what every system takes, and
# nothing that only a package of one system holds (Debian's copyright
# file and changelog, the notices).
DESTDIR=$dest "$cmake" --install "$build" --prefix /usr/local --strip >/dev/null
got=$(cd "$dest" && find . ! -type d | sed 's|^\.||' | sort)
want=$(printf '%s\n' "$bindir/linecount" "$docdir/LICENSE" "$docdir/NEWS" \
	"$mandir/man1/linecount.1.gz" | sort)
if [ "$got" != "$want" ]; then
	printf 'the install holds:\n%s\nnot:\n%s\n' "$got" "$want" >&2
	exit 1
fi
bin=$dest$bindir/linecount
test -x "$bin"
if readelf -S --wide "$bin" | grep -E ' \.(symtab|debug_)'; then
	echo "$bin: not stripped" >&2
	exit 1
fi

printf 'one\r\n\r\n  \r\ntwo\n' >"$dest/t.txt"
# shellcheck disable=SC2086 # the emulator and its options, as words
got=$($run_with "$bin" "$dest/t.txt" </dev/null)
want="Files counted: $dest/t.txt 
Lines counted in all (non-blank): 2"
if [ "$got" != "$want" ]; then
	printf 'expected:\n%s\ngot:\n%s\n' "$want" "$got"
	exit 1
fi
