#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Tries the program with a tone, no sound card needed (make demo): the program
# beside a private JACK server that plays a test signal (scripts/with-demo-signal.sh).
# It lists the devices "feeder" (the signal) and "system" (the server's output).
# Choose "feeder" as input and "system" as output (a fresh demo does this for
# you), check "Connect stream", then "Filter Active": the 3.5 kHz tone and the
# noise outside 200 to 2000 Hz fall away in the output spectrum. The server and
# the signal stop when the program's window closes.
#
# The program runs in build/demo/ (next to the executable's bin/), so that its
# FIRcfg.ini stays apart from yours. Without a display it runs on a virtual X
# display (scripts/run-app.sh), where you cannot see it.
#
# Usage: scripts/demo.sh APP
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
app=$(realpath "$1")
demo_dir=$(realpath -m "$(dirname "$app")/../demo")
mkdir -p "$demo_dir"

if [ ! -e "$demo_dir/FIRcfg.ini" ]; then
  cat >"$demo_dir/FIRcfg.ini" <<'INI'
[GUI_CONFIG]
x_pos = 100
y_pos = 100
width = 900
height = 420

[FIR_CONFIG]
input_device_name = feeder
output_device_name = system
low_cutoff = 200
high_cutoff = 2000
taps = 101

INI
fi

echo "demo: a private JACK server is playing a test signal on the device 'feeder'."
echo "demo: choose input 'feeder' and output 'system', check 'Connect stream', then 'Filter Active'."
cd "$demo_dir"
exec "$repo/scripts/with-demo-signal.sh" "$repo/scripts/run-app.sh" --demo "$app"
