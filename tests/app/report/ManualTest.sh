#!/bin/sh
# SPDX-License-Identifier: GPL-3.0-or-later
# The manual page renders without a warning from man or groff, and names every option of tokavane report --help.
# usage: ManualTest.sh MANUAL_PAGE TOKAVANE
set -u
page=$1
tokavane=$2
warnings=$(MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null)
if [ -n "$warnings" ]; then
    echo "FAIL: man warns about $page:"
    echo "$warnings"
    exit 1
fi
# Overstruck bold and underlined letters, should man keep them, read as the plain ones.
text=$(MANWIDTH=80 man -l "$page" 2>/dev/null | sed -e 's/.\x08//g')
status=0
for option in $("$tokavane" report --help | grep -o -E '^  (-h, )?--[a-z]+' | grep -o -E -- '--[a-z]+'); do
    if ! printf '%s\n' "$text" | grep -q -E -e "^ *(-[a-z], )?$option( |$)"; then
        echo "FAIL: the manual page has no entry for $option"
        status=1
    fi
done
[ $status -eq 0 ] && echo "manual page: ok"
exit $status
