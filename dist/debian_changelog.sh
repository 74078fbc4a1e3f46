#!/bin/sh
# Writes the Debian changelog of the package made from NEWS: one entry a
# release, signed by the maintainer on the release's date.
set -eu
news=$1
maintainer=$2
awk -v who="$maintainer" '
function sign() {
	if (version == "")
		return
	cmd = "date -u -R -d " date
	cmd | getline stamp
	close(cmd)
	printf "\n -- %s  %s\n", who, stamp
	version = ""
}
/^linecount [0-9][^ ]*, [0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9]$/ {
	sign()
	if (n++)
		print ""
	version = $2
	sub(/,$/, "", version)
	date = $3
	printf "linecount (%s) unstable; urgency=medium\n\n", version
	next
}
version == "" || /^$/ { next }
/^\* / { print "  " $0; next }
/^  / { print "  " $0; next }
{ printf "NEWS: not an entry: %s\n", $0 > "/dev/stderr"; bad = 1; exit 1 }
END { if (!bad) sign() }
' "$news"
