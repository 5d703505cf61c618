#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Runs a desktop test program on a fresh Xvfb display (a free one, chosen by the server) inside a private D-Bus
# session bus, with a throw-away HOME and XDG folders. Everything started here is stopped on the way out.
# Usage: run-under-xvfb.sh <time limit in seconds> <program> [arguments...]
set -euo pipefail

limit=$1
shift
work=$(mktemp -d "${TMPDIR:-/tmp}/tokavane-desktop.XXXXXX")
xvfb_pid=
cleanup() {
    if [ -n "$xvfb_pid" ]; then
        kill "$xvfb_pid" 2>/dev/null || true
        wait "$xvfb_pid" 2>/dev/null || true
    fi
    rm -rf "$work"
}
trap cleanup EXIT INT TERM

# Xvfb writes the display's number to the pipe once it takes connections; the read waits for that line, for at
# most ten seconds, and ends early should Xvfb exit without writing it.
mkfifo "$work/display"
Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp -noreset 3>"$work/display" 2>"$work/xvfb.log" &
xvfb_pid=$!
if ! read -r -t 10 display <"$work/display" || [ -z "$display" ]; then
    echo "run-under-xvfb: Xvfb did not start" >&2
    cat "$work/xvfb.log" >&2
    exit 1
fi

mkdir -p "$work/home" "$work/config" "$work/data" "$work/cache" "$work/state" "$work/runtime"
chmod 700 "$work/runtime"
export DISPLAY=":$display"
export HOME="$work/home" XDG_CONFIG_HOME="$work/config" XDG_DATA_HOME="$work/data" XDG_CACHE_HOME="$work/cache"
export XDG_STATE_HOME="$work/state"
export XDG_RUNTIME_DIR="$work/runtime" QT_QPA_PLATFORM=xcb TZ=UTC LC_ALL=C.UTF-8
unset WAYLAND_DISPLAY XDG_SESSION_TYPE DBUS_SESSION_BUS_ADDRESS
export TOKAVANE_DESKTOP_WORK="$work"

# The bus's configuration (TOKAVANE_DESKTOP_BUS_CONFIG, from CMake) lets it start the accessibility bus and none
# of the machine's other session services.
bus_config=()
if [ -n "${TOKAVANE_DESKTOP_BUS_CONFIG:-}" ]; then
    bus_config=(--config-file="$TOKAVANE_DESKTOP_BUS_CONFIG")
fi
timeout -k 5 "$limit" dbus-run-session "${bus_config[@]}" -- "$@"
