#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Runs a command beside a private sound server that plays a test signal, no sound
# card needed (make demo, make screenshot): a JACK server with its dummy driver
# and, looping, quiet white noise with a 1031.25 Hz tone (inside the default
# 200-2000 Hz band) and a 3515.625 Hz tone (outside it), the same on both
# channels. PortAudio in the command then lists the devices "feeder" (the signal)
# and "system" (the server's output) and no ALSA device. The server and the
# signal stop when the command ends.
#
# Usage: scripts/with-demo-signal.sh COMMAND [ARGUMENT...]
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)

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

bash "$repo/scripts/jack-fixture.sh" start "$state" >/dev/null
# shellcheck disable=SC1091
. "$state/server.env"
export JACK_DEFAULT_SERVER=$OSTREL_JACK_SERVER JACK_NO_START_SERVER=1

# The signal, in a process group of its own so that sox and aplay stop together.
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
  echo "the signal feeder did not start; its log:" >&2
  cat "$state/feeder.log" >&2
  exit 1
fi

# Ctrl+C reaches the command as well: the window closes on it and the demo
# ends with the window's status, not as interrupted.
trap ':' INT TERM
status=0
ALSA_CONFIG_PATH=$repo/tests/data/alsa-none.conf "$@" || status=$?
exit "$status"
