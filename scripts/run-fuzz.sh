#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Builds the fuzz targets with the preset "fuzz" (clang, AddressSanitizer and
# UndefinedBehaviorSanitizer, libFuzzer) and runs them for SECONDS seconds in
# all (default 60), split between them: the settings reader's fuzzer from
# fuzz/corpus, then the control socket's request reader from
# fuzz/control-corpus. Fails on any crash, sanitizer report, leak or input
# that takes longer than 5 seconds.
#
#   scripts/run-fuzz.sh [SECONDS]
#
# OSTREL_FUZZ_BUILD_DIR names another build folder than the preset's build-fuzz/.
# New inputs go to a scratch folder, so fuzz/corpus stays as committed; a failing
# input is kept in the build folder under fuzz-artifacts/.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds="${1:-60}"
if ! [[ "$seconds" =~ ^[0-9]+$ ]] || [ "$seconds" -lt 1 ]; then
  echo "usage: $0 [SECONDS]" >&2
  exit 2
fi
build_dir="${OSTREL_FUZZ_BUILD_DIR:-build-fuzz}"
jobs="${JOBS:-$(nproc)}"

cmake --preset fuzz -B "$build_dir" >/dev/null
cmake --build "$build_dir" --target ostrel-ini-fuzzer ostrel-control-fuzzer -j "$jobs"

scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
artifacts="$build_dir/fuzz-artifacts"
mkdir -p "$artifacts"

# UBSan only reports and goes on unless told to stop; libFuzzer then would not
# count the report as a failure.
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1${UBSAN_OPTIONS:+:$UBSAN_OPTIONS}"
export ASAN_OPTIONS="detect_leaks=1${ASAN_OPTIONS:+:$ASAN_OPTIONS}"

# run TARGET DICTIONARY CORPUS SECONDS
run() {
  local scratch_corpus="$scratch/$1"
  mkdir -p "$scratch_corpus"
  "$build_dir/bin/$1" \
    -max_total_time="$4" \
    -timeout=5 \
    -rss_limit_mb=2048 \
    -dict="$2" \
    -artifact_prefix="$artifacts/" \
    -print_final_stats=1 \
    "$scratch_corpus" "$3"
}

# The settings reader has the larger surface (the file format, fetches with
# references, the writer's round trip): the larger half when the seconds are odd.
control_seconds=$((seconds / 2))
ini_seconds=$((seconds - control_seconds))
run ostrel-ini-fuzzer fuzz/ini.dict fuzz/corpus "$ini_seconds"
if [ "$control_seconds" -gt 0 ]; then
  run ostrel-control-fuzzer fuzz/control.dict fuzz/control-corpus "$control_seconds"
fi
echo "fuzzing: ${seconds} s without a failure"
