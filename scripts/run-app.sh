#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Starts the program; without a display it starts a virtual X display (Xvfb) first.
#
# Usage: scripts/run-app.sh [--demo] [--build-beside BUILD_DIR TARGETS] APP [ARGUMENT...]
#   --demo          the program already runs in the demo: the hint leaves the demo out
#   --build-beside  builds TARGETS (one argument, names separated by blanks) in
#                   BUILD_DIR while the window runs, at low priority, and waits
#                   for that build once the window has closed: `make run` shows
#                   the window as soon as the window's own program is built, and
#                   still ends with the other programs and the manual pages
#                   (ostrel-man-pages) built
#
# Ctrl+C closes the window as its close button does (the program catches
# SIGINT) and this script then ends with the program's status, 0. The virtual
# display and the build beside run in sessions of their own, so that Ctrl+C in
# the terminal reaches neither: the program decides when the run ends.
set -euo pipefail
in_demo=false
build_dir="" build_targets=""
while :; do
  case ${1:-} in
    --demo) in_demo=true; shift ;;
    --build-beside) build_dir=$2 build_targets=$3; shift 3 ;;
    *) break ;;
  esac
done
app=$(realpath "$1"); shift

work=$(mktemp -d)
xvfb_pid="" build_pid=""
# shellcheck disable=SC2317  # called by the EXIT trap
cleanup() {
  # Both are still this script's children (not yet waited for): the ids and
  # the build's session are theirs.
  if [ -n "$build_pid" ]; then
    kill -TERM -- "-$build_pid" 2>/dev/null || true
    wait "$build_pid" 2>/dev/null || true
  fi
  if [ -n "$xvfb_pid" ]; then
    kill -TERM "$xvfb_pid" 2>/dev/null || true
    wait "$xvfb_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT
# Ctrl+C before the program runs ends the script; while it runs, the program
# answers it and the script goes on.
trap 'exit 130' INT
trap 'exit 143' TERM

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "No display: the window opens on a virtual X display (Xvfb), where you cannot see it; Ctrl+C stops it."
  if ! $in_demo; then
    echo "To watch the filter work without a sound card, 'make demo' plays a test signal through a private sound server."
  fi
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
fi

if [ -n "$build_targets" ]; then
  # shellcheck disable=SC2086  # the names are split on purpose
  setsid nice -n 10 cmake --build "$build_dir" --target $build_targets \
    </dev/null >"$work/build.log" 2>&1 &
  build_pid=$!
fi

# The program gets Ctrl+C (and a logout's SIGTERM) itself, as one of the
# terminal's foreground processes, and closes; the script waits for it and
# ends with its status.
trap ':' INT TERM
status=0
"$app" "$@" || status=$?

if [ -n "$build_pid" ]; then
  trap 'exit 130' INT
  trap 'exit 143' TERM
  if kill -0 "$build_pid" 2>/dev/null; then
    echo "Finishing the build of $build_targets (Ctrl+C stops it)..."
  fi
  pid=$build_pid
  build_status=0
  wait "$pid" || build_status=$?
  build_pid=""
  if [ "$build_status" -eq 0 ]; then
    for target in $build_targets; do
      case $target in
        ostrel-man-pages)
          echo "Built the manual pages; to read one before installing: man -l $build_dir/data/ostrel-live.1" \
            "(ostrel-render.1 and ostrel-bandpass.1 beside it)" ;;
        *) echo "Built $build_dir/bin/$target" ;;
      esac
    done
  else
    echo "run-app: building $build_targets failed; the end of its output:" >&2
    tail -n 20 "$work/build.log" >&2
    [ "$status" -ne 0 ] || status=$build_status
  fi
fi
exit "$status"
