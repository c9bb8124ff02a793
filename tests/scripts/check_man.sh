#!/bin/sh
# Formats each manual page and fails on any groff warning.
/usr/bin/python3 "$(dirname "$0")/../support/preflight.py" groff || exit 1
status=0
for page in "$@"; do
    out=$(groff -man -Tutf8 -ww -z "$page" 2>&1)
    if [ -n "$out" ]; then
        echo "$page:"; echo "$out"; status=1
    fi
done
exit $status
