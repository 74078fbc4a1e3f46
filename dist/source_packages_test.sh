#!/bin/sh
# Builds the distributions' packages from the source tarball as their
# packagers would: the Debian source package, with dist/debian copied in
# as debian/, by dpkg-buildpackage, and the RPM package from
# dist/linecount.spec by rpmbuild -ba, each as nobody without a network
# or a terminal, the tests run; then lints them and checks their files
# and their programs. Run as root, which may drop to nobody and take the
# network away.
#   source_packages_test.sh linecount-VERSION.tar.gz [JOBS]
set -eu
tarball=$(realpath "$1")
name=$(basename "$tarball" .tar.gz)
version=${name#linecount-}
jobs=${2:-$(nproc)}
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT

fail() {
	printf '%s: %s\n' "$tarball" "$*" >&2
	exit 1
}

# as_packager DIR COMMAND...: the command in DIR, as nobody, with no
# network, no terminal and a home of its own.
mkdir "$dir/home"
chmod 755 "$dir"
as_packager() {
	(cd "$1" && shift && unshare -n setpriv --reuid=nobody --regid=nogroup \
		--clear-groups env HOME="$dir/home" "$@" </dev/null)
}

# files PACKAGE-LIST WANT: the files a package holds, folders aside.
files() {
	got=$(printf '%s\n' "$1" | sort)
	[ "$got" = "$2" ] || fail "a package holds
$got
not
$2"
}

# count PROGRAM: the packaged program counts a DOS text.
count() {
	printf 'a\r\nb\r\n\032c\r\n' >"$dir/t.txt"
	got=$(cd "$dir" && "$1" t.txt </dev/null) || fail "$1 does not run"
	[ "$got" = "Files counted: t.txt 
Lines counted in all (non-blank): 2" ] || fail "$1 printed:
$got"
}

echo "== the Debian source package, built from $name.tar.gz"
mkdir "$dir/deb"
cp "$tarball" "$dir/deb/linecount_$version.orig.tar.gz"
tar -xzf "$tarball" -C "$dir/deb"
cp -R "$dir/deb/$name/dist/debian" "$dir/deb/$name/debian"
chown -R nobody:nogroup "$dir/home" "$dir/deb"
as_packager "$dir/deb/$name" env DEB_BUILD_OPTIONS="parallel=$jobs" \
	dpkg-buildpackage -us -uc >"$dir/deb.log" 2>&1 ||
	{ tail -n 60 "$dir/deb.log"; fail "dpkg-buildpackage failed"; }
grep -x '100% tests passed, 0 tests failed out of [0-9]*' "$dir/deb.log" ||
	fail "dpkg-buildpackage ran no tests"
# An initial upload closes no bug that asks for the package.
lintian --pedantic --fail-on error,warning \
	--suppress-tags initial-upload-closes-no-bugs \
	"$dir/deb/linecount_$version-1_$(dpkg --print-architecture).changes"
deb=$(ls "$dir/deb/linecount_$version-"*.deb)
files "$(dpkg-deb -c "$deb" | awk '!/^d/ { sub(/^\./, "", $6); print $6 }')" \
	'/usr/bin/linecount
/usr/share/doc/linecount/NEWS.gz
/usr/share/doc/linecount/changelog.Debian.gz
/usr/share/doc/linecount/copyright
/usr/share/doc/linecount/examples/dos.txt
/usr/share/man/man1/linecount.1.gz'
dpkg-deb -x "$deb" "$dir/deb/root"
count "$dir/deb/root/usr/bin/linecount"

echo "== the RPM package, built from $name.tar.gz by its spec"
mkdir -p "$dir/rpm/SOURCES"
cp "$tarball" "$dir/rpm/SOURCES/"
tar -xzf "$tarball" -C "$dir/rpm" "$name/dist/linecount.spec" \
	"$name/dist/rpm_host.macros" "$name/dist/rpmlint.toml"
chown -R nobody:nogroup "$dir/home" "$dir/rpm"
# Debian's rpm knows none of the build dependencies, which are Fedora's
# and openSUSE's packages.
as_packager "$dir/rpm" rpmbuild --load "$name/dist/rpm_host.macros" \
	--define "_topdir $dir/rpm" --define "_smp_build_ncpus $jobs" \
	--nodeps -ba "$name/dist/linecount.spec" >"$dir/rpm.log" 2>&1 ||
	{ tail -n 60 "$dir/rpm.log"; fail "rpmbuild failed"; }
grep -x '100% tests passed, 0 tests failed out of [0-9]*' "$dir/rpm.log" ||
	fail "rpmbuild ran no tests"
rpm=$(ls "$dir/rpm/RPMS/"*"/linecount-$version-1."*.rpm)
rpmlint -s -c "$dir/rpm/$name/dist/rpmlint.toml" "$rpm" \
	"$dir/rpm/SRPMS/linecount-$version-1.src.rpm" \
	"$dir/rpm/$name/dist/linecount.spec"
# The links by build ID, which name the program's, are rpm's own.
files "$(rpm -qp --qf '[%{FILEMODES:perms} %{FILENAMES}\n]' "$rpm" |
	awk '!/^d/ && $2 !~ /^\/usr\/lib\/\.build-id\// { print $2 }')" \
	'/usr/bin/linecount
/usr/share/doc/linecount/NEWS
/usr/share/licenses/linecount/LICENSE
/usr/share/man/man1/linecount.1.gz'
rpm --root "$dir/rpm/root" -i --nodeps "$rpm" 2>/dev/null
count "$dir/rpm/root/usr/bin/linecount"
