#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Starts the program; without a display it starts a virtual X display (Xvfb) first.
#
# Usage: scripts/run-app.sh [--demo] APP [ARGUMENT...]
#   --demo  the program already runs in the demo: the hint leaves the demo out
set -euo pipefail
in_demo=false
if [ "${1:-}" = --demo ]; then in_demo=true; shift; fi
app=$(realpath "$1"); shift
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "No display: the window opens on a virtual X display (Xvfb), where you cannot see it; Ctrl+C stops it."
  if ! $in_demo; then
    echo "To watch the filter work without a sound card, 'make demo' plays a test signal through a private sound server."
  fi
  exec xvfb-run -a -s "-screen 0 1280x800x24" "$app" "$@"
fi
exec "$app" "$@"
