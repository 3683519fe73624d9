#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# ostrel-live's own PipeWire node beside PipeWire's filter-chain convolver
# (PipeWire's builtin "convolver", loaded with the band.wav that ostrel-render
# --coeffs writes, run as a client of its own with docs/pipewire/ostrel-bandpass.conf
# and PipeWire's configuration for real-time clients, as ostrel-live runs: its
# data thread at real-time priority where the system grants it, as inside the
# daemon on a desktop; on a virtual machine that costs each of them about a
# third more CPU than a normal thread would),
# both with the same 10001 taps (band-pass 200 Hz to 2000 Hz at the graph's
# rate), on one private PipeWire server (scripts/pipewire-fixture.sh, with
# WirePlumber), at each quantum of QUANTA (forced with clock.force-quantum). The
# two take turns, round after round (A B A B ...), so that a load that other
# work puts on the machine for a while falls on both alike.
#
# In each round a program starts, its node is fed through pw-jack by
# ostrel-convolver-probe (bench/live/convolver_probe.cpp): first one click,
# whose delay is measured, then pink noise, under which the CPU is measured
# after SETTLE_SECONDS, over SECONDS_PER_ROUND seconds; then the program stops.
#
# Reading the table:
#   CPU%      utime + stime of the program's whole process tree (ostrel-live
#             with its audio process ostrel-audio; the filter-chain's pipewire
#             process), in % of one core: the median over the rounds, then the
#             lowest and highest round.
#   daemon%   the PipeWire daemon's own CPU in the same windows, which runs
#             the graph for both (median, range).
#   delay     frames from the click to the peak of the response, less the
#             filter's own (taps - 1) / 2 = 5000: what the program adds, in
#             the graph's frames. One number where every round agreed, else
#             the lowest..highest.
#   reported  the ProcessLatency that the program's nodes tell the graph,
#             frames ("none" where a node tells none).
#
# Usage: bench/live/pipewire-versus-filter-chain.sh [BUILD_DIR]
#   BUILD_DIR (default build) holds bin/ostrel-live (with bin/ostrel-audio),
#   bin/ostrel-render and bin/ostrel-convolver-probe.
# Environment:
#   QUANTA             graph quanta in frames (default "256 1024")
#   RATE               the graph's rate (default 48000)
#   ROUNDS             rounds per quantum (default 3)
#   SECONDS_PER_ROUND  CPU window of a round (default 10; with the defaults the
#                      script runs about 3 minutes)
#   SETTLE_SECONDS     noise before a window starts (default 2)
# Needs pipewire, wireplumber, pipewire-pulse, pipewire-jack (pw-jack) and
# pw-cli. Exit status 1, with a line that says which, when a program does not
# start, shows no node, or no click comes out of it.
set -euo pipefail

source_dir=$(realpath "$(dirname "$0")/../..")
build_dir=$(realpath "${1:-$source_dir/build}")
live=$build_dir/bin/ostrel-live
render=$build_dir/bin/ostrel-render
probe=$build_dir/bin/ostrel-convolver-probe
quanta=${QUANTA:-256 1024}
rate=${RATE:-48000}
rounds=${ROUNDS:-3}
seconds=${SECONDS_PER_ROUND:-10}
settle=${SETTLE_SECONDS:-2}
low=200
high=2000
taps=10001
programs=(ostrel-live filter-chain)

fail() {
  echo "pipewire-versus-filter-chain: $*" >&2
  exit 1
}

for tool in "$live" "$render" "$probe"; do
  [ -x "$tool" ] || fail "$tool is missing (build targets ostrel-live, ostrel-audio, ostrel-render, ostrel-convolver-probe)"
done
for tool in pipewire pw-jack pw-cli pw-metadata; do
  command -v "$tool" >/dev/null || fail "$tool is not installed (packages pipewire pipewire-bin pipewire-jack)"
done

# shellcheck source=bench/live/program-sessions.sh
. "$source_dir/bench/live/program-sessions.sh"

state=$(mktemp -d)
running=""
noise=""
cleanup() {
  [ -z "$noise" ] || kill -TERM "$noise" 2>/dev/null || true
  [ -z "$running" ] || stop_program "$running"
  bash "$source_dir/scripts/pipewire-fixture.sh" stop "$state/pipewire" >/dev/null 2>&1 || true
  rm -rf "$state"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

OSTREL_PIPEWIRE_MIN_QUANTUM=16 bash "$source_dir/scripts/pipewire-fixture.sh" start "$state/pipewire" "$rate" \
  >/dev/null || fail "the PipeWire server did not start"
# shellcheck disable=SC1091
. "$state/pipewire/pipewire.env"
export XDG_RUNTIME_DIR=$OSTREL_PIPEWIRE_RUNTIME_DIR DBUS_SESSION_BUS_ADDRESS=$OSTREL_PIPEWIRE_DBUS
daemon=$OSTREL_PIPEWIRE_PID
unset DISPLAY WAYLAND_DISPLAY

"$render" --plot "$state/response.svg" --rate "$rate" --low "$low" --high "$high" --taps "$taps" \
  --coeffs "$state/taps.txt" 2>"$state/render.err" &&
  "$render" --plot "$state/response.svg" --rate "$rate" --low "$low" --high "$high" --taps "$taps" \
    --coeffs "$state/band.wav" 2>>"$state/render.err" ||
  fail "ostrel-render could not write the taps: $(cat "$state/render.err")"
# The README's filter-chain file with this run's band.wav, read by a pipewire
# process of its own as a real-time client of the server.
mkdir -p "$state/config/pipewire/client-rt.conf.d"
sed "s|/etc/pipewire/ostrel-band.wav|$state/band.wav|g" "$source_dir/docs/pipewire/ostrel-bandpass.conf" \
  >"$state/config/pipewire/client-rt.conf.d/ostrel-bandpass.conf"

# Each program runs in a session of its own, whose id names it.
start_program() {
  case $1 in
    ostrel-live)
      (cd "$state" && exec setsid "$live" --low "$low" --high "$high" --taps "$taps" \
         </dev/null >"$state/program.log" 2>&1) & ;;
    filter-chain)
      XDG_CONFIG_HOME=$state/config setsid pipewire -c client-rt.conf </dev/null >"$state/program.log" 2>&1 & ;;
  esac
  running=$!
}

# Both stop what they started themselves on SIGTERM.
stop_program() { stop_session "$1" leader-first; }

# The JACK client (through pw-jack) that carries the program's inputs: its
# node's description.
client_of() {
  case $1 in
    ostrel-live) echo "ostrel-live" ;;
    filter-chain) echo "Ostrel band-pass" ;;
  esac
}

# The nodes whose ProcessLatency the table shows.
nodes_of() {
  case $1 in
    ostrel-live) echo "ostrel-live" ;;
    filter-chain) echo "ostrel_bandpass ostrel_bandpass.output" ;;
  esac
}

await_client() {
  local sid=$1 program=$2 client deadline=$((SECONDS + 30))
  client=$(client_of "$program")
  until { pw-jack jack_lsp 2>/dev/null || true; } | grep -qxF "$client:$([ "$program" = ostrel-live ] && echo input_FR || echo playback_FR)"; do
    session_alive "$sid" || fail "$program ended at start; it wrote: $(tail -5 "$state/program.log")"
    [ "$SECONDS" -lt "$deadline" ] || fail "$program showed no node within 30 s; it wrote: $(tail -5 "$state/program.log")"
    sleep 0.1
  done
}

# The ProcessLatency (frames) that the node of this node.name reports, or none.
reported_latency() {
  local name=$1 id
  id=$(pw-cli ls Node 2>/dev/null | awk -v name="$name" '
    /^[ \t]*id [0-9]+,/ { id = $2; sub(/,/, "", id) }
    index($0, "node.name = \"" name "\"") { print id; exit }')
  [ -n "$id" ] || { echo "-"; return; }
  pw-cli enum-params "$id" ProcessLatency 2>/dev/null |
    awk '/ProcessLatency:rate/ { getline; print $2; found = 1; exit } END { if (!found) print "none" }'
}

run_round() {
  local quantum=$1 program=$2 client measured delay reported name t0 t1 d0 d1
  start_program "$program"
  local sid=$running
  await_client "$sid" "$program"
  client=$(client_of "$program")
  # The links the program (or WirePlumber) makes come first: the probe
  # replaces what feeds the node.
  sleep 0.5
  measured=$(pw-jack "$probe" click "$client" "$state/taps.txt" 2>"$state/probe.err") ||
    measured=$(pw-jack "$probe" click "$client" "$state/taps.txt" 2>"$state/probe.err") ||
    fail "$program at quantum $quantum: $(cat "$state/probe.err")"
  delay=$(sed -n 's/^delay=\([-0-9]*\) .*/\1/p' <<<"$measured")
  reported=""
  for name in $(nodes_of "$program"); do reported+="${reported:+/}$(reported_latency "$name")"; done
  pw-jack "$probe" noise "$client" 2>"$state/noise.err" &
  noise=$!
  sleep "$settle"
  kill -0 "$noise" 2>/dev/null || fail "the noise probe ended: $(cat "$state/noise.err")"
  session_alive "$sid" || fail "$program ended under noise; it wrote: $(tail -5 "$state/program.log")"
  t0=$(session_ticks "$sid")
  d0=$(process_ticks "$daemon")
  sleep "$seconds"
  t1=$(session_ticks "$sid")
  d1=$(process_ticks "$daemon")
  session_alive "$sid" || fail "$program ended under noise; it wrote: $(tail -5 "$state/program.log")"
  kill -TERM "$noise"
  wait "$noise" || true
  noise=""
  stop_program "$sid"
  awk -v t=$((t1 - t0)) -v d=$((d1 - d0)) -v hz="$(getconf CLK_TCK)" -v s="$seconds" \
    -v q="$quantum" -v n="$program" -v delay="$delay" -v r="$reported" \
    'BEGIN { printf "%s %s %.2f %.2f %s %s\n", q, n, 100 * t / hz / s, 100 * d / hz / s, delay, r }' \
    >>"$state/results"
  echo "  quantum $quantum, $program: $(tail -1 "$state/results" | cut -d' ' -f3)% CPU," \
    "daemon $(tail -1 "$state/results" | cut -d' ' -f4)%, delay $delay, reported $reported" >&2
}

: >"$state/results"
for quantum in $quanta; do
  pw-metadata -n settings 0 clock.force-quantum "$quantum" >/dev/null
  sleep 0.5
  for ((round = 1; round <= rounds; round++)); do
    echo "quantum $quantum, round $round of $rounds" >&2
    for program in "${programs[@]}"; do run_round "$quantum" "$program"; done
  done
done

echo "$taps taps, $rate Hz, $rounds rounds of $seconds s; ostrel-live: $live"
printf '%-8s %-13s %-20s %-20s %-8s %s\n' quantum program "CPU% (median, range)" \
  "daemon% (median)" delay reported
for quantum in $quanta; do
  for program in "${programs[@]}"; do
    awk -v q="$quantum" -v n="$program" '$1 == q && $2 == n' "$state/results" |
      awk -v q="$quantum" -v n="$program" '
        function median(a, k,   i, j, t) {
          for (i = 1; i <= k; i++) for (j = i + 1; j <= k; j++) if (a[j] < a[i]) { t = a[i]; a[i] = a[j]; a[j] = t }
          return k % 2 ? a[(k + 1) / 2] : (a[k / 2] + a[k / 2 + 1]) / 2
        }
        { cpu[NR] = $3; dmn[NR] = $4; d = $5 + 0; r = $6
          if (NR == 1 || d < dl) dl = d; if (NR == 1 || d > dh) dh = d }
        END {
          m = median(cpu, NR); md = median(dmn, NR)
          delay = dl == dh ? dl : dl ".." dh
          printf "%-8s %-13s %-20s %-20s %-8s %s\n", q, n, sprintf("%.2f (%.2f-%.2f)", m, cpu[1], cpu[NR]),
            sprintf("%.2f (%.2f-%.2f)", md, dmn[1], dmn[NR]), delay, r
        }'
  done
done
