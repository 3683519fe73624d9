#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Makes the README's picture of ostrel-render --plot: a minute of the demo's test
# signal (scripts/with-demo-signal.sh: quiet white noise with a 1031.25 Hz tone
# inside the 200-2000 Hz band and a 3515.625 Hz tone outside it), rendered
# through the window's default filter at 1001 taps.
#
# Usage: scripts/plot-picture.sh OSTREL_RENDER PICTURE
set -euo pipefail
render=$1 picture=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

sox -q -n -r 48000 -b 32 -e floating-point "$work/demo.wav" \
  synth 60 whitenoise gain -18 synth sine mix 1031.25 synth sine mix 3515.625 gain -10 channels 2
"$render" --low 200 --high 2000 --taps 1001 --plot "$picture" "$work/demo.wav" "$work/filtered.wav"
