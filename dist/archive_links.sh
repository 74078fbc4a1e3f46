#!/bin/sh
# Fails when a relative link in the text of an unpacked archive, a
# Markdown link "[text](target)", leads to no file inside the archive.
#   archive_links.sh FOLDER
set -eu
top=$(cd "$1" && pwd -P)
bad=$(mktemp)
trap 'rm -f "$bad"' EXIT
find "$top" -type f | while read -r file; do
	# Binary files, the programs, hold no links.
	grep -I -q '' "$file" || continue
	grep -o '\]([^)]*)' "$file" | sed 's/^](//; s/)$//' |
		while read -r target; do
			case $target in
			[A-Za-z]*:* | '#'*) continue ;;
			esac
			path=$(realpath -m "$(dirname "$file")/${target%%#*}")
			case $path in
			"$top"/*) [ -e "$path" ] && continue ;;
			esac
			echo "${file#"$top"/}: its link to $target leads to no file" \
				"in the archive"
		done
done >"$bad"
if [ -s "$bad" ]; then
	cat "$bad" >&2
	exit 1
fi
