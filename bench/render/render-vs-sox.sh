#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Times ostrel-render against SoX's fir effect, given the very same coefficients
# (those that ostrel-render writes with --coeffs), on a generated 60-second
# stereo 48 kHz float file, at 10001, 1001 and 101 taps. Both write 32-bit
# float WAV with the filter's delay taken out, so they do the same work.
#
# Load on the machine comes and goes, so the two programs alternate: each round
# times both (hyperfine, a few runs each, the order swapped every round), and
# the ratios of the rounds are summed up as their median and their spread.
# The aims: at 10001 taps at most 0.5 times SoX's wall time and 0.8 times its
# CPU time (user + system); at 101 taps at most 0.6 times its wall time.
#
# Usage: bench/render/render-vs-sox.sh [BUILD_DIR]   (default: build)
# ROUNDS (default 7) and RUNS (hyperfine's runs per command and round, default 3).
set -euo pipefail

build_dir=${1:-build}
render="$build_dir/bin/ostrel-render"
rounds=${ROUNDS:-7}
runs=${RUNS:-3}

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

sox -n -r 48000 -c 2 -e floating-point -b 32 "$work/in.wav" synth 60 whitenoise vol 0.4

echo "ostrel-render: $render ($("$render" --version))"
echo "sox: $(sox --version | sed 's/^sox: *//')"
echo "input: 60 s, 2 channels, 48000 Hz, 32-bit float WAV; $rounds rounds of $runs runs each"

# shellcheck source=bench/render/summary.sh
. "$(dirname "${BASH_SOURCE[0]}")/summary.sh"

status=0
for taps in 10001 1001 101; do
  coeffs="$work/coeffs-$taps.txt"
  "$render" --low 200 --high 2000 --taps "$taps" --coeffs "$coeffs" "$work/in.wav" "$work/first.wav"
  ours="$render --low 200 --high 2000 --taps $taps $work/in.wav $work/out-render.wav"
  theirs="sox $work/in.wav -e floating-point $work/out-sox.wav fir $coeffs"

  : >"$work/wall-$taps" && : >"$work/cpu-$taps"
  for round in $(seq "$rounds"); do
    json="$work/round-$taps-$round.json"
    if [ $((round % 2)) -eq 1 ]; then
      hyperfine --shell=none --style none --warmup 1 --ignore-failure --runs "$runs" --export-json "$json" \
        -n ours "$ours" -n sox "$theirs" >/dev/null 2>&1
    else
      hyperfine --shell=none --style none --warmup 1 --ignore-failure --runs "$runs" --export-json "$json" \
        -n sox "$theirs" -n ours "$ours" >/dev/null 2>&1
    fi
    jq -r '(.results[] | select(.command == "ours")) as $o | (.results[] | select(.command == "sox")) as $s
           | ($o.median / $s.median), (($o.user + $o.system) / ($s.user + $s.system))' "$json" |
      { read -r wall; read -r cpu; echo "$wall" >>"$work/wall-$taps"; echo "$cpu" >>"$work/cpu-$taps"; }
    jq -r '.results[] | "  round '"$round"', \(.command): wall \(.median * 1000 | floor) ms, cpu \((.user + .system) * 1000 | floor) ms"' "$json"
  done

  wall=$(summary <"$work/wall-$taps")
  cpu=$(summary <"$work/cpu-$taps")
  wall_median=${wall%% *}
  cpu_median=${cpu%% *}
  case $taps in
    10001) aims=$(awk -v w="$wall_median" -v c="$cpu_median" 'BEGIN { print (w <= 0.5 && c <= 0.8) ? "met" : "MISSED" }')
           aim_text="wall <= 0.5, cpu <= 0.8" ;;
    101) aims=$(awk -v w="$wall_median" 'BEGIN { print (w <= 0.6) ? "met" : "MISSED" }')
         aim_text="wall <= 0.6" ;;
    *) aims="" aim_text="" ;;
  esac
  printf 'RESULT %5s taps: ostrel-render / sox, median of %s rounds (range): wall %s, cpu %s' \
    "$taps" "$rounds" "$wall" "$cpu"
  if [ -n "$aims" ]; then
    printf '  [aim %s: %s]' "$aim_text" "$aims"
    [ "$aims" = met ] || status=1
  fi
  printf '\n'
done
exit $status
