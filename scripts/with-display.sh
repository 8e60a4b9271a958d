#!/usr/bin/env bash
# Runs a command with a virtual X display, a window manager and a session bus, as the window
# tests need. Uses the caller's display instead when QORV_USE_DISPLAY=1. QORV_SCREEN sets the
# virtual screen's size (WIDTHxHEIGHT, 1280x800 unless set).
set -euo pipefail
# What GTK would store in the user's settings database (dconf) stays in memory: a session bus of
# the tests' own would otherwise start a dconf service that writes to the user's real settings.
export GSETTINGS_BACKEND=memory
if [ "${QORV_USE_DISPLAY:-0}" = 1 ] && [ -n "${DISPLAY:-}" ]; then
  exec dbus-run-session -- "$@"
fi
screen=${QORV_SCREEN:-1280x800}
if ! [[ "$screen" =~ ^[1-9][0-9]*x[1-9][0-9]*$ ]]; then
  echo "with-display: QORV_SCREEN must be WIDTHxHEIGHT, such as 1920x1080, not '$screen'" >&2
  exit 2
fi
display_number=$((100 + RANDOM % 800))
while [ -e "/tmp/.X${display_number}-lock" ]; do display_number=$((display_number + 1)); done
Xvfb ":${display_number}" -screen 0 "${screen}x24" -nolisten tcp >/dev/null 2>&1 &
xvfb_pid=$!
trap 'kill "$xvfb_pid" 2>/dev/null || true' EXIT
export DISPLAY=":${display_number}"
for _ in $(seq 1 100); do
  [ -e "/tmp/.X11-unix/X${display_number}" ] && break
  sleep 0.05
done
# The inner shell starts the window manager on the session bus, then runs the command.
dbus-run-session -- bash -c 'openbox >/dev/null 2>&1 & wm=$!; sleep 0.3; "$@"; rc=$?; kill $wm 2>/dev/null; exit $rc' bash "$@"
