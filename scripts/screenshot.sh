#!/usr/bin/env bash
# Takes a screenshot of the program's window on a virtual X display.
# Usage: scripts/screenshot.sh APP OUTPUT.png
set -euo pipefail
app=$(realpath "$1")
out=$(realpath -m "$2")
repo=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d)
trap 'kill "${app_pid:-}" "${xvfb_pid:-}" 2>/dev/null || true; rm -rf "$work"' EXIT

display=":$(( 90 + RANDOM % 100 ))"
Xvfb "$display" -screen 0 1000x500x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
for _ in $(seq 100); do
  DISPLAY=$display xdpyinfo >/dev/null 2>&1 && break
  sleep 0.05
done

# A settings file of its own, so that the picture does not depend on the user's.
cat >"$work/FIRcfg.ini" <<'INI'
[GUI_CONFIG]
x_pos = 0
y_pos = 0
width = 900
height = 420

[FIR_CONFIG]
input_device_name =
output_device_name =
low_cutoff = 200
high_cutoff = 2000
taps = 101

INI
(cd "$work" && DISPLAY=$display ALSA_CONFIG_PATH="$repo/tests/data/alsa-none.conf" \
   JACK_NO_START_SERVER=1 "$app" >"$work/app.log" 2>&1) &
app_pid=$!
# Wait until the window is mapped (its title shows in the window tree).
for _ in $(seq 200); do
  DISPLAY=$display xwininfo -root -tree 2>/dev/null | grep -q "Ostrel Bandpass" && break
  sleep 0.05
done
sleep 1  # let the first paint finish; a mapped window may not have drawn yet
mkdir -p "$(dirname "$out")"
DISPLAY=$display xwd -root -silent | xwdtopnm 2>/dev/null | pnmcut -left 0 -top 0 -width 900 -height 420 | pnmtopng >"$out"
echo "Wrote $out"
