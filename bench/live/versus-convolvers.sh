#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# ostrel-live beside two other JACK convolvers, BruteFIR and jconvolver (each
# where installed), all with the same 10001 taps (band-pass 200 Hz to 2000 Hz at
# 48000 Hz, written by ostrel-render --coeffs), on one private JACK server with
# its dummy driver, at each period of PERIODS. The programs take turns, one
# at a time, round after round (A B C A B C ...), so that a load that other
# work puts on the machine for a while falls on all of them alike.
#
# In each round a program starts, its JACK client is fed by
# ostrel-convolver-probe (bench/live/convolver_probe.cpp): first one click,
# whose delay is measured, then pink noise, under which the CPU is measured
# after SETTLE_SECONDS, over SECONDS_PER_ROUND seconds; then the program stops.
#
# Reading the table:
#   CPU%   utime + stime of the program's whole process tree (ostrel-live with
#          its audio process ostrel-audio, which does the filtering; BruteFIR's
#          filter processes, which leave its tree but stay in its session), in
#          % of one core: the median over the rounds, then the lowest and
#          highest round. Scheduler ticks (10 ms) limit a round's resolution to
#          about 1 / SECONDS_PER_ROUND %; other work on the machine shows as
#          a wide range.
#   delay  frames from the click to the peak of the convolver's response,
#          less the filter's own (taps - 1) / 2 = 5000 frames: what the program
#          adds, in the server's frames (from the period the click went in to
#          the one its response came out of). 0 is a convolver that plays the
#          response in the same period. One number where every round agreed,
#          else the lowest..highest.
#
# Usage: bench/live/versus-convolvers.sh [BUILD_DIR]
#   BUILD_DIR (default build) holds bin/ostrel-render and
#   bin/ostrel-convolver-probe (targets ostrel-render, ostrel-convolver-probe),
#   and bin/ostrel-live unless OSTREL_LIVE names another build's.
# Environment:
#   OSTREL_LIVE=path   the ostrel-live to measure (its ostrel-audio beside it)
#   PERIODS            JACK periods in frames (default "256 2048")
#   ROUNDS             rounds per period (default 3)
#   SECONDS_PER_ROUND  CPU window of a round (default 10; with the defaults the
#                      script runs about 5 minutes)
#   SETTLE_SECONDS     noise before a window starts (default 2)
#   PROGRAMS           which to run (default "ostrel-live brutefir jconvolver",
#                      those not installed left out)
# Exit status 1, with a line that says which, when a program does not start,
# shows no JACK ports, or no click comes out of it.
set -euo pipefail

source_dir=$(realpath "$(dirname "$0")/../..")
build_dir=$(realpath "${1:-$source_dir/build}")
live=${OSTREL_LIVE:-$build_dir/bin/ostrel-live}
render=$build_dir/bin/ostrel-render
probe=$build_dir/bin/ostrel-convolver-probe
periods=${PERIODS:-256 2048}
rounds=${ROUNDS:-3}
seconds=${SECONDS_PER_ROUND:-10}
settle=${SETTLE_SECONDS:-2}
rate=48000
low=200
high=2000
taps=10001

fail() {
  echo "versus-convolvers: $*" >&2
  exit 1
}

for tool in "$live" "$render" "$probe"; do
  [ -x "$tool" ] || fail "$tool is missing (build targets ostrel-live, ostrel-audio, ostrel-render, ostrel-convolver-probe)"
done
programs=()
for program in ${PROGRAMS:-ostrel-live brutefir jconvolver}; do
  case $program in
    ostrel-live) programs+=("$program") ;;
    brutefir | jconvolver)
      if command -v "$program" >/dev/null; then programs+=("$program")
      else echo "versus-convolvers: $program is not installed; left out" >&2; fi ;;
    *) fail "unknown program '$program' in PROGRAMS" ;;
  esac
done

# shellcheck source=bench/live/program-sessions.sh
. "$source_dir/bench/live/program-sessions.sh"

state=$(mktemp -d)
running=""
noise=""
cleanup() {
  [ -z "$noise" ] || kill -TERM "$noise" 2>/dev/null || true
  [ -z "$running" ] || stop_program "$running"
  bash "$source_dir/scripts/jack-fixture.sh" stop "$state/jack" >/dev/null 2>&1 || true
  rm -rf "$state"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

export JACK_NO_START_SERVER=1
export ALSA_CONFIG_PATH=$source_dir/tests/data/alsa-none.conf
unset DISPLAY WAYLAND_DISPLAY

# The taps as text (ostrel-live's own design is the same; BruteFIR and the
# probe read the text, jconvolver the WAV).
"$render" --plot "$state/response.svg" --rate "$rate" --low "$low" --high "$high" --taps "$taps" \
  --coeffs "$state/taps.txt" 2>"$state/render.err" &&
  "$render" --plot "$state/response.svg" --rate "$rate" --low "$low" --high "$high" --taps "$taps" \
    --coeffs "$state/taps.wav" 2>>"$state/render.err" ||
  fail "ostrel-render could not write the taps: $(cat "$state/render.err")"

# BruteFIR's partitions are one period long, the lowest delay it offers, as is
# jconvolver's smallest partition. BruteFIR writes ~/.brutefir_defaults and
# ~/.brutefir_config on its first run: its HOME is a folder of this run.
write_configs() {
  local period=$1
  local partitions=$(( (taps + period - 1) / period ))
  mkdir -p "$state/brutefir-home"
  cat >"$state/brutefir.conf" <<EOT
sampling_rate: $rate;
filter_length: $period,$partitions;
float_bits: 32;
overflow_warnings: false;
show_progress: false;
powersave: false;
lock_memory: false;
convolver_config: "$state/brutefir-home/wisdom";
coeff "bandpass" { filename: "$state/taps.txt"; format: "text"; };
input "in-l", "in-r" { device: "jack" { }; sample: "AUTO"; channels: 2; };
output "out-l", "out-r" { device: "jack" { }; sample: "AUTO"; channels: 2; };
filter "left" { from_inputs: "in-l"; to_outputs: "out-l"; coeff: "bandpass"; };
filter "right" { from_inputs: "in-r"; to_outputs: "out-r"; coeff: "bandpass"; };
EOT
  cat >"$state/jconvolver.conf" <<EOT
/convolver/new 2 2 $period $taps
/input/name 1 in-l
/input/name 2 in-r
/output/name 1 out-l
/output/name 2 out-r
/impulse/read 1 1 1 0 0 0 1 $state/taps.wav
/impulse/read 2 2 1 0 0 0 1 $state/taps.wav
EOT
}

# Each program runs in a session of its own (setsid: the script's background
# jobs lead no group, so setsid makes the started process itself the leader):
# its id names the session, and BruteFIR's filter processes, which its main
# process leaves to init, stay in it.
start_program() {
  local program=$1
  case $program in
    ostrel-live)
      (cd "$state" && exec setsid "$live" --input system --output system \
         --low "$low" --high "$high" --taps "$taps" --control "$state/control.sock" \
         </dev/null >"$state/program.log" 2>&1) & ;;
    brutefir)
      HOME=$state/brutefir-home setsid brutefir "$state/brutefir.conf" </dev/null >"$state/program.log" 2>&1 & ;;
    jconvolver)
      setsid jconvolver -N jconvolver "$state/jconvolver.conf" </dev/null >"$state/program.log" 2>&1 & ;;
  esac
  running=$!
}

# ostrel-live stops its audio process itself on SIGTERM; the others take
# SIGTERM in every process of their session.
stop_program() {
  stop_session "$1" "$([ "${2:-}" = ostrel-live ] && echo leader-first)"
}

# JACK clients and their ports, one line a client: name, inputs, outputs.
jack_clients() {
  { jack_lsp -p 2>/dev/null || true; } | awk '
    /^[^ \t]/ { client = $0; sub(/:.*/, "", client); if (!(client in ins)) { ins[client] = 0; outs[client] = 0 } next }
    /properties:/ { if ($0 ~ /input/) ins[client]++; else outs[client]++ }
    END { for (c in ins) print c, ins[c], outs[c] }'
}

# The program's JACK client: the one that was not there before it started and
# has two inputs and two outputs.
await_client() {
  local sid=$1 program=$2 before=$3 deadline=$((SECONDS + 30)) name
  while :; do
    name=$(jack_clients | awk -v before=" $before " \
      'index(before, " " $1 " ") == 0 && $1 !~ /^ostrel-probe/ && $2 >= 2 && $3 >= 2 { print $1; exit }')
    [ -n "$name" ] && { echo "$name"; return 0; }
    kill -0 "$sid" 2>/dev/null ||
      fail "$program ended at start; it wrote: $(tail -5 "$state/program.log")"
    [ "$SECONDS" -lt "$deadline" ] ||
      fail "$program showed no JACK client with two inputs and two outputs within 30 s; it wrote: $(tail -5 "$state/program.log")"
    sleep 0.1
  done
}

run_round() {
  local period=$1 program=$2 before client measured delay ticks_before ticks_after
  before=$(jack_clients | awk '{ printf "%s ", $1 }')
  start_program "$program"
  local sid=$running
  client=$(await_client "$sid" "$program" "$before")
  # PortAudio connects its capture ports just after it registers them: the probe
  # disconnects what feeds the client, so that connection must be made first.
  sleep 0.5
  measured=$("$probe" click "$client" "$state/taps.txt" 2>"$state/probe.err") ||
    fail "$program at period $period: $(cat "$state/probe.err")"
  delay=$(sed -n 's/^delay=\([-0-9]*\) .*/\1/p' <<<"$measured")
  "$probe" noise "$client" 2>"$state/noise.err" &
  noise=$!
  sleep "$settle"
  kill -0 "$noise" 2>/dev/null || fail "the noise probe ended: $(cat "$state/noise.err")"
  session_alive "$sid" || fail "$program ended under noise; it wrote: $(tail -5 "$state/program.log")"
  ticks_before=$(session_ticks "$sid")
  sleep "$seconds"
  ticks_after=$(session_ticks "$sid")
  session_alive "$sid" || fail "$program ended under noise; it wrote: $(tail -5 "$state/program.log")"
  kill -TERM "$noise"
  wait "$noise" || true
  noise=""
  stop_program "$sid" "$program"
  awk -v t=$((ticks_after - ticks_before)) -v hz="$(getconf CLK_TCK)" -v s="$seconds" \
    -v p="$period" -v n="$program" -v d="$delay" \
    'BEGIN { printf "%s %s %.2f %s\n", p, n, 100 * t / hz / s, d }' >>"$state/results"
  echo "  period $period, $program (JACK client $client): $(tail -1 "$state/results" | cut -d' ' -f3)% CPU, delay $delay" >&2
}

: >"$state/results"
for period in $periods; do
  write_configs "$period"
  OSTREL_JACK_PERIOD=$period bash "$source_dir/scripts/jack-fixture.sh" start "$state/jack" "$rate" >/dev/null ||
    fail "the JACK server did not start at period $period"
  JACK_DEFAULT_SERVER=$(sed -n 's/^OSTREL_JACK_SERVER=//p' "$state/jack/server.env")
  export JACK_DEFAULT_SERVER
  for ((round = 1; round <= rounds; round++)); do
    echo "period $period, round $round of $rounds" >&2
    for program in "${programs[@]}"; do run_round "$period" "$program"; done
  done
  bash "$source_dir/scripts/jack-fixture.sh" stop "$state/jack" >/dev/null
done

echo "$taps taps, $rate Hz, $rounds rounds of $seconds s; ostrel-live: $live"
printf '%-7s %-12s %-24s %s\n' period program "CPU% (median, range)" "delay beyond filter (frames)"
for period in $periods; do
  for program in "${programs[@]}"; do
    awk -v p="$period" -v n="$program" '$1 == p && $2 == n { print $3, $4 }' "$state/results" | sort -n |
      awk -v p="$period" -v n="$program" '
        { cpu[NR] = $1; d = $2 + 0; if (NR == 1 || d < dl) dl = d; if (NR == 1 || d > dh) dh = d }
        END {
          median = NR % 2 ? cpu[(NR + 1) / 2] : (cpu[NR / 2] + cpu[NR / 2 + 1]) / 2
          delay = dl == dh ? dl : dl ".." dh
          printf "%-7s %-12s %-24s %s\n", p, n, sprintf("%.1f (%.1f-%.1f)", median, cpu[1], cpu[NR]), delay
        }'
  done
done
