#!/bin/sh
# The distributions' packaging kept in dist/ against the source: the RPM
# spec's version and its newest %changelog entry, and the newest entry of
# dist/debian/changelog, are the project's version, and Debian's copyright
# file is the one the build makes from LICENSE. A source tarball whose
# packaging names another version does not build.
#   packaging_test.sh VERSION BUILD/copyright
set -eu
version=$1
made=$2
dist=$(cd "$(dirname "$0")" && pwd)
failed=0

fail() {
	printf '%s\n' "$*" >&2
	failed=1
}

spec=$(sed -n 's/^Version: *//p' "$dist/linecount.spec")
[ "$spec" = "$version" ] ||
	fail "dist/linecount.spec: Version is $spec, not $version"
entry=$(sed -n '/^%changelog$/{n;p;q;}' "$dist/linecount.spec")
case $entry in
"* "*" - $version-"[0-9]*) ;;
*) fail "dist/linecount.spec: the newest %changelog entry is" \
	"\"$entry\", not one of $version" ;;
esac
entry=$(sed -n '1p' "$dist/debian/changelog")
case $entry in
"linecount ($version-"[0-9]*") "*) ;;
*) fail "dist/debian/changelog: the newest entry is \"$entry\"," \
	"not one of $version" ;;
esac
cmp -s "$made" "$dist/debian/copyright" ||
	fail "dist/debian/copyright is not $made, which the build makes" \
		"from LICENSE"
exit $failed
