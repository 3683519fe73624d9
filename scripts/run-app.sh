#!/usr/bin/env bash
# Starts the program; without a display it starts a virtual X display (Xvfb) first.
set -euo pipefail
app=$(realpath "$1"); shift
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "No display found (DISPLAY and WAYLAND_DISPLAY are unset): starting the program on a virtual X display (Xvfb)."
  exec xvfb-run -a -s "-screen 0 1280x800x24" "$app" "$@"
fi
exec "$app" "$@"
