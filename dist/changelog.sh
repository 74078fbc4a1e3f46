#!/bin/sh
# Writes the changelog of the package made from NEWS, in Debian's form or
# in RPM's: one entry a release, signed by the maintainer on the
# release's date.
#   changelog.sh debian NEWS MAINTAINER
#   changelog.sh rpm NEWS MAINTAINER RELEASE
set -eu
form=$1
news=$2
maintainer=$3
release=${4:-1}
# RPM's dates name the day and the month in English.
LC_ALL=C
export LC_ALL
awk -v form="$form" -v who="$maintainer" -v release="$release" '
function stamp(format) {
	cmd = "date -u " format " -d " date
	cmd | getline out
	close(cmd)
	return out
}
function sign() {
	if (version != "" && form == "debian")
		printf "\n -- %s  %s\n", who, stamp("-R")
	version = ""
}
/^linecount [0-9][^ ]*, [0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9]$/ {
	sign()
	if (n++)
		print ""
	version = $2
	sub(/,$/, "", version)
	date = $3
	if (form == "rpm")
		printf "* %s %s - %s-%s\n", stamp("+\"%a %b %d %Y\""), who,
			version, release
	else
		printf "linecount (%s) unstable; urgency=medium\n\n", version
	next
}
version == "" || /^$/ { next }
# rpmbuild would expand a macro in the text.
form == "rpm" { gsub(/%/, "%%") }
/^\* / {
	if (form == "rpm")
		print "-" substr($0, 2)
	else
		print "  " $0
	next
}
/^  / { print (form == "rpm" ? "" : "  ") $0; next }
{ printf "NEWS: not an entry: %s\n", $0 > "/dev/stderr"; bad = 1; exit 1 }
END { if (!bad) sign() }
' "$news"
