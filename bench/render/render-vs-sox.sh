#!/usr/bin/env bash
# Times ostrel-render against SoX's fir effect, given the very same coefficients
# (those that ostrel-render writes with --coeffs), on a generated 60-second
# stereo 48 kHz file, at 10001 and 101 taps. Prints each ratio of mean wall
# times, ostrel-render over SoX; the aims are at most 0.8 at 10001 taps and at
# most 1.0 at 101 taps.
#
# Usage: bench/render/render-vs-sox.sh [BUILD_DIR]   (default: build)
# RUNS sets hyperfine's number of runs per command (default 10).
set -euo pipefail

build_dir=${1:-build}
render="$build_dir/bin/ostrel-render"
runs=${RUNS:-10}

if [ ! -x "$render" ]; then
  echo "render-vs-sox: no $render; build the project first" >&2
  exit 1
fi
for tool in sox hyperfine jq; do
  if ! command -v "$tool" >/dev/null; then
    echo "render-vs-sox: $tool is needed" >&2
    exit 1
  fi
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# 32-bit float input, so that SoX writes 32-bit float WAV as ostrel-render does.
sox -n -r 48000 -c 2 -e floating-point -b 32 "$work/in.wav" synth 60 whitenoise vol 0.4

echo "ostrel-render: $render ($("$render" --version))"
echo "sox: $(sox --version | sed 's/^sox: *//')"
echo "input: 60 s, 2 channels, 48000 Hz, 32-bit float WAV; $runs runs each"

status=0
for taps in 10001 101; do
  case $taps in
    10001) aim=0.8 ;;
    *) aim=1.0 ;;
  esac
  coeffs="$work/coeffs-$taps.txt"
  "$render" --low 200 --high 2000 --taps "$taps" --coeffs "$coeffs" "$work/in.wav" "$work/first.wav"

  hyperfine --shell=none --style basic --warmup 1 --runs "$runs" \
    --export-json "$work/times-$taps.json" \
    --command-name "ostrel-render, $taps taps" \
    "$render --low 200 --high 2000 --taps $taps $work/in.wav $work/out-render.wav" \
    --command-name "sox fir, $taps taps" \
    "sox $work/in.wav $work/out-sox.wav fir $coeffs"

  ratio=$(jq '.results[0].mean / .results[1].mean' "$work/times-$taps.json")
  verdict=$(jq -n --argjson r "$ratio" --argjson a "$aim" 'if $r <= $a then "met" else "MISSED" end')
  printf 'RESULT %5s taps: ostrel-render / sox mean wall time = %.3f (aim <= %s: %s)\n' \
    "$taps" "$ratio" "$aim" "${verdict//\"/}"
  if [ "${verdict//\"/}" != met ]; then
    status=1
  fi
done
exit $status
