#!/usr/bin/env bash
# Tries the program with a tone, no sound card needed (make demo): starts a JACK
# server with its dummy driver and a looping test signal, then the program, which
# lists the devices "feeder" (the signal) and "system" (the server's output).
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

state=$(mktemp -d)
feeder_pid=""
# shellcheck disable=SC2317  # called by the EXIT trap
cleanup() {
  if [ -n "$feeder_pid" ]; then
    kill -TERM -- "-$feeder_pid" 2>/dev/null || true
    wait "$feeder_pid" 2>/dev/null || true
  fi
  bash "$repo/scripts/jack-fixture.sh" stop "$state" >/dev/null || true
  rm -rf "$state"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

bash "$repo/scripts/jack-fixture.sh" start "$state"
# shellcheck disable=SC1091
. "$state/server.env"
export JACK_DEFAULT_SERVER=$OSTREL_JACK_SERVER JACK_NO_START_SERVER=1

# The signal, in a process group of its own so that sox and aplay stop together:
# quiet white noise with a 1031.25 Hz tone (inside the band) and a 3515.625 Hz
# tone (outside it), the same on both channels, played in a loop.
# shellcheck disable=SC2016  # expanded by the inner shell
setsid bash -c '
  while :; do
    sox -q -n -r 48000 -b 32 -e floating-point -t raw - \
      synth 3600 whitenoise gain -18 synth sine mix 1031.25 synth sine mix 3515.625 gain -10 channels 2
  done |
  ALSA_CONFIG_PATH="$1" aplay -q -D feed -t raw -f FLOAT_LE -r 48000 -c 2
' feeder "$repo/tests/live/feeder-alsa.conf" </dev/null >"$state/feeder.log" 2>&1 &
feeder_pid=$!

# The program fills its device lists once, at start: wait until the signal's
# JACK client is there.
for _ in $(seq 200); do
  jack_lsp 2>/dev/null | grep -qx 'feeder:out_001' && break
  sleep 0.05
done
if ! jack_lsp 2>/dev/null | grep -qx 'feeder:out_001'; then
  echo "demo: the signal feeder did not start; its log:" >&2
  cat "$state/feeder.log" >&2
  exit 1
fi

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

echo "demo: JACK server $OSTREL_JACK_SERVER is playing a test signal on the device 'feeder'."
echo "demo: choose input 'feeder' and output 'system', check 'Connect stream', then 'Filter Active'."
cd "$demo_dir"
status=0
ALSA_CONFIG_PATH=$repo/tests/data/alsa-none.conf "$repo/scripts/run-app.sh" "$app" || status=$?
exit "$status"
