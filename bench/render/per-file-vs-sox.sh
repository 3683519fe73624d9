#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# What one short file costs ostrel-render against SoX, and a folder of them:
#   render  a 0.1 s stereo 48 kHz 16-bit file at 101 taps, against
#           `sox IN OUT fir COEFFS` with the very same coefficients
#   help    `ostrel-render --help` against `sox --version`
#   batch   60 one-second stereo files at 1001 taps with --output-dir (every
#           core), against a shell loop of `sox fir` over the same files
# The pairs alternate, as in render-vs-sox.sh: each round times both (the order
# swapped every round) and the ratios of the rounds are summed up as their
# median and range. Aims: render and help within 1.2 times SoX, the batch at
# most 0.5 times the loop.
#
# ostrel-render syncs each file it writes to the disk before the rename that
# puts it in place (SoX does not), a fixed cost per file that the render ratio
# includes; NOSYNC=1 runs it with fsync made a no-op (LD_PRELOAD) to show the
# rest.
#
# Usage: bench/render/per-file-vs-sox.sh [BUILD_DIR]   (default: build)
# ROUNDS (default 7), RUNS (hyperfine's runs per command and round, default 20;
# the batch takes RUNS / 10, at least 2).
set -euo pipefail
# shellcheck source=bench/render/summary.sh
. "$(dirname "${BASH_SOURCE[0]}")/summary.sh"

build_dir=${1:-build}
render=$(realpath "$build_dir/bin/ostrel-render")
rounds=${ROUNDS:-7}
runs=${RUNS:-20}
batch_runs=$((runs / 10 > 2 ? runs / 10 : 2))

[ -x "$render" ] || { echo "per-file-vs-sox: no $render; build the project first" >&2; exit 1; }
for tool in sox hyperfine jq cc; do
  command -v "$tool" >/dev/null || { echo "per-file-vs-sox: $tool is needed" >&2; exit 1; }
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

prefix=
if [ "${NOSYNC:-0}" = 1 ]; then
  printf 'int fsync(int fd) { (void)fd; return 0; }\n' >nosync.c
  cc -shared -fPIC -o nosync.so nosync.c
  prefix="env LD_PRELOAD=$work/nosync.so "
fi

sox -n -r 48000 -c 2 -b 16 short.wav synth 0.1 whitenoise vol 0.4
"$render" --low 200 --high 2000 --taps 101 --coeffs c101.txt short.wav first.wav 2>/dev/null
mkdir in out-ours out-sox
for i in $(seq -w 1 60); do
  sox -n -r 48000 -c 2 -b 16 "in/take$i.wav" synth 1 whitenoise vol 0.4
done
"$render" --low 200 --high 2000 --taps 1001 --coeffs c1001.txt in/take01.wav first.wav
cat >sox-loop.sh <<'LOOP'
for f in in/*.wav; do sox "$f" "out-sox/${f##*/}" fir c1001.txt; done
LOOP

echo "ostrel-render: $render ($("$render" --version))"
echo "sox: $(sox --version | sed 's/^sox: *//')"
echo "cores: $(nproc); $rounds rounds${prefix:+; fsync made a no-op for ostrel-render}"


status=0
# compare NAME AIM RUNS OURS THEIRS [SHELL]
compare() {
  local name=$1 aim=$2 count=$3 ours=$4 theirs=$5 shell=${6:-none}
  : >"ratios-$name"
  for round in $(seq "$rounds"); do
    local json="round-$name-$round.json" first=ours second=sox
    if [ $((round % 2)) -eq 0 ]; then first=sox second=ours; fi
    local -A commands=([ours]="$ours" [sox]="$theirs")
    hyperfine --shell="$shell" --style none --warmup 2 --runs "$count" --export-json "$json" \
      -n "$first" "${commands[$first]}" -n "$second" "${commands[$second]}" >/dev/null 2>&1
    jq -r '(.results[] | select(.command == "ours")) as $o | (.results[] | select(.command == "sox")) as $s
           | ($o.median / $s.median)' "$json" >>"ratios-$name"
    jq -r '.results[] | "  '"$name"' round '"$round"', \(.command): \(.median * 1000 * 10 | floor / 10) ms"' "$json"
  done
  local ratio
  ratio=$(summary <"ratios-$name")
  local verdict
  verdict=$(awk -v r="${ratio%% *}" -v a="$aim" 'BEGIN { print (r <= a) ? "met" : "MISSED" }')
  [ "$verdict" = met ] || status=1
  printf 'RESULT %-6s ostrel-render / sox, median wall-time ratio (range): %s  [aim <= %s: %s]\n' \
    "$name" "$ratio" "$aim" "$verdict"
}

compare render 1.2 "$runs" "${prefix}$render --low 200 --high 2000 --taps 101 short.wav out.wav" \
  "sox short.wav out-sox.wav fir c101.txt"
compare help 1.2 "$runs" "$render --help" "sox --version"
compare batch 0.5 "$batch_runs" \
  "${prefix}$render --low 200 --high 2000 --taps 1001 --output-dir out-ours $(echo in/*.wav)" \
  "bash sox-loop.sh"
exit $status
