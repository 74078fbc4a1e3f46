#!/bin/sh
# Fails when groff, or man where it is installed, warns about a man page.
set -eu
page=$1
out=$(groff -man -ww -z "$page" 2>&1)
if [ -n "$out" ]; then
	printf '%s\n' "$out"
	exit 1
fi
if command -v man >/dev/null 2>&1; then
	out=$(MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null)
	if [ -n "$out" ]; then
		printf '%s\n' "$out"
		exit 1
	fi
fi
