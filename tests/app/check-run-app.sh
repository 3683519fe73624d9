#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# `make run` without a display, stopped with Ctrl+C: scripts/run-app.sh starts
# the program on a virtual display; SIGINT to the whole foreground group (what
# the terminal sends) closes the window, which saves its settings, and the
# script ends with status 0, leaving nothing of its session running.
#
# Usage: check-run-app.sh RUN_APP_SCRIPT APP
set -euo pipefail
run_app=$1 app=$2
work=$(mktemp -d)
leader=""
# shellcheck disable=SC2317  # called by the EXIT trap
cleanup() {
  if [ -n "$leader" ]; then kill -KILL -- "-$leader" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
mkdir -m 700 "$work/runtime"
cd "$work"

# setsid in the background of this script does not fork: its id leads the new
# session and its process group, as a terminal's foreground job would.
env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM XDG_RUNTIME_DIR="$work/runtime" \
  setsid bash "$run_app" "$app" </dev/null >"$work/out" 2>&1 &
leader=$!

deadline=$((SECONDS + 60))
until grep -q '^No capture device found' "$work/out"; do
  if [ "$SECONDS" -ge "$deadline" ] || ! kill -0 "$leader" 2>/dev/null; then
    echo "FAILED: the window did not show within 60 s; output:"
    cat "$work/out"
    exit 1
  fi
  sleep 0.05
done

kill -INT -- "-$leader"
status=0
wait "$leader" || status=$?
left=$(pgrep -s "$leader" || true)
leader_done=$leader
leader=""

failed=0
[ "$status" -eq 0 ] || { echo "FAILED: run-app.sh ended with status $status, expected 0"; failed=1; }
if grep -q -i 'error\|X11 connection' "$work/out"; then
  echo "FAILED: the output reports an error"
  failed=1
fi
[ -s "$work/FIRcfg.ini" ] || { echo "FAILED: the settings were not saved"; failed=1; }
if [ -n "$left" ]; then
  echo "FAILED: processes of the session $leader_done still run: $left"
  failed=1
fi
if [ "$failed" -ne 0 ]; then
  echo "output:"
  cat "$work/out"
  exit 1
fi
echo "ok: Ctrl+C closed the window, saved the settings and ended run-app.sh with 0"
