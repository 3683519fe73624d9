#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The README's GNU Parallel recipe for rendering a folder on several machines,
# run with this machine alone (":"), so that its command line is known to
# compose: every output is there, byte for byte what a render of its input
# alone gives, and the inputs are left where they were.
#
#   check-gnu-parallel.sh OSTREL_RENDER
set -euo pipefail

render=$(realpath "$1")
command -v parallel >/dev/null || { echo "GNU parallel is not installed (scripts/install-deps.sh test)" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
mkdir in alone
for i in 1 2 3 4 5; do
  sox -n -r 48000 -c 2 -b 16 "in/take $i.wav" synth 0.5 whitenoise vol 0.3
done
# On an ostrel-render that is on every machine's PATH, with more machines
# than ":" in --sshlogin, as the README gives it.
PATH=$(dirname "$render"):$PATH
export PATH
parallel --will-cite --sshlogin : --transferfile {} --return out/{/} --cleanup \
  'mkdir -p out && ostrel-render --low 200 --high 2000 --taps 1001 {} out/{/}' ::: in/*.wav

count=0
for input in in/*.wav; do
  name=$(basename "$input")
  "$render" --low 200 --high 2000 --taps 1001 "$input" "alone/$name"
  cmp "out/$name" "alone/$name"
  count=$((count + 1))
done
[ "$count" -eq 5 ] || { echo "expected 5 inputs left in in/, found $count" >&2; exit 1; }
[ "$(ls out | wc -l)" -eq 5 ] || { echo "expected 5 outputs in out/:" >&2; ls -la out >&2; exit 1; }
echo "GNU parallel rendered $count files as one-file renders do"
