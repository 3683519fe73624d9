#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The soak (make soak), against a JACK server with its dummy driver, so that no
# sound card is needed: SOAK_CYCLES (default 200) connects and disconnects
# through the window, then a live run of SOAK_SECONDS (default 600) with the
# 10001-tap filter switched on, while a tone feeder plays. It reports the
# callbacks, the blocks that PortAudio flagged and the process's memory, and
# fails when a block is flagged after the first second, memory grows or blocks
# go missing.
#
# Usage: scripts/soak.sh [BUILD_DIR]    (default: build)
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
build=$(realpath "${1:-$repo/build}")
soak=$build/bin/ostrel-live-soak
if [ ! -x "$soak" ]; then
  echo "soak: $soak is not built; run 'make build' first" >&2
  exit 1
fi
seconds=${SOAK_SECONDS:-600}
cycles=${SOAK_CYCLES:-200}

work=$(mktemp -d)
feeder_pid=""
# shellcheck disable=SC2317  # called by the EXIT trap
cleanup() {
  if [ -n "$feeder_pid" ]; then
    # The feeder runs in a process group of its own: sox and aplay end together.
    kill -TERM -- "-$feeder_pid" 2>/dev/null || true
    wait "$feeder_pid" 2>/dev/null || true
  fi
  bash "$repo/scripts/jack-fixture.sh" stop "$work/jack" || true
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

bash "$repo/scripts/jack-fixture.sh" start "$work/jack"
# shellcheck disable=SC1091
. "$work/jack/server.env"
export JACK_DEFAULT_SERVER=$OSTREL_JACK_SERVER JACK_NO_START_SERVER=1

# The feeder: noise and two tones, one inside the 200 to 2000 Hz band and one
# outside it, on both channels, for longer than the whole soak can take.
feed_seconds=$((seconds + 5 * cycles + 600))
# shellcheck disable=SC2016  # expanded by the inner shell
setsid bash -c '
  sox -q -n -r 48000 -b 32 -e floating-point -t raw - \
    synth "$1" whitenoise gain -18 synth sine mix 1031.25 synth sine mix 3515.625 gain -10 channels 2 |
  ALSA_CONFIG_PATH="$2" aplay -q -D feed -t raw -f FLOAT_LE -r 48000 -c 2
' feeder "$feed_seconds" "$repo/tests/live/feeder-alsa.conf" </dev/null >"$work/feeder.log" 2>&1 &
feeder_pid=$!

echo "soak: $cycles connect/disconnect cycles, then a ${seconds}s run at 10001 taps"
(
  cd "$work"
  OSTREL_JACK_STATE=$work/jack/server.env \
  OSTREL_FEEDER_ALSA_CONFIG=$repo/tests/live/feeder-alsa.conf \
  ALSA_CONFIG_PATH=$repo/tests/data/alsa-none.conf \
  QT_QPA_PLATFORM=offscreen \
  QTEST_FUNCTION_TIMEOUT=$(((seconds + 5 * cycles + 300) * 1000)) \
  SOAK_SECONDS=$seconds SOAK_CYCLES=$cycles \
    "$soak"
)
