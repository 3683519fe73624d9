#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Starts the program; without a display it starts a virtual X display (Xvfb) first.
#
# Usage: scripts/run-app.sh [--demo] APP [ARGUMENT...]
#   --demo  the program already runs in the demo: the hint leaves the demo out
#
# Ctrl+C closes the window as its close button does (the program catches
# SIGINT) and this script then ends with the program's status, 0. The virtual
# display runs in a session of its own, so that Ctrl+C in the terminal does not
# reach it: the program, not the display, decides when the run ends.
set -euo pipefail
in_demo=false
if [ "${1:-}" = --demo ]; then in_demo=true; shift; fi
app=$(realpath "$1"); shift
if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then
  exec "$app" "$@"
fi

echo "No display: the window opens on a virtual X display (Xvfb), where you cannot see it; Ctrl+C stops it."
if ! $in_demo; then
  echo "To watch the filter work without a sound card, 'make demo' plays a test signal through a private sound server."
fi
work=$(mktemp -d)
xvfb_pid=""
# shellcheck disable=SC2317  # called by the EXIT trap
cleanup() {
  if [ -n "$xvfb_pid" ]; then
    # Still this script's child (not yet waited for): the id is Xvfb's.
    kill -TERM "$xvfb_pid" 2>/dev/null || true
    wait "$xvfb_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT
# Ctrl+C while the display starts ends the script; once the program runs, the
# program answers it and the script goes on to its status.
trap 'exit 130' INT
trap 'exit 143' TERM

# -displayfd: Xvfb picks a free display number and writes it once it accepts
# clients.
setsid Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$work/display" \
  </dev/null >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
for _ in $(seq 200); do
  [ -s "$work/display" ] && break
  kill -0 "$xvfb_pid" 2>/dev/null || break
  sleep 0.05
done
if ! [ -s "$work/display" ]; then
  echo "run-app: the virtual display (Xvfb) did not start; its log:" >&2
  cat "$work/xvfb.log" >&2
  exit 1
fi
DISPLAY=:$(head -n 1 "$work/display")
export DISPLAY

# The program gets Ctrl+C (and a logout's SIGTERM) itself, as one of the
# terminal's foreground processes, and closes; the script waits for it and
# ends with its status.
trap ':' INT TERM
status=0
"$app" "$@" || status=$?
exit "$status"
