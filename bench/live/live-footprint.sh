#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# What a live stream at 10001 taps costs, in ostrel-live and in the window (each
# with its audio process, ostrel-audio, where the stream's callback runs), on
# a private JACK server with its dummy driver (48000 Hz, 2048-frame blocks): the
# CPU time of the thread that runs the stream's callback per block (its
# schedstat, nanoseconds, over MEASURE seconds), and the process's resident
# memory (VmRSS) after 10 s and after LONG seconds. The window runs through the
# live tests' driver (ostrel-window-driver) on Qt's offscreen platform, with the
# filter switched on, as a user would have it.
#
# Usage: bench/live/live-footprint.sh [BUILD_DIR] [LONG_SECONDS]
#   BUILD_DIR (default build) must hold bin/ostrel-live and bin/ostrel-window-driver.
#   LONG_SECONDS (default 600) only for ostrel-live; 0 leaves the long run out.
#   WHICH=live|window|both (default both), MEASURE (default 10) seconds.
set -euo pipefail

build_dir=$(realpath "${1:-build}")
long=${2:-600}
which=${WHICH:-both}
measure=${MEASURE:-10}
source_dir=$(realpath "$(dirname "$0")/../..")
taps=10001

state=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  bash "$source_dir/scripts/jack-fixture.sh" stop "$state/jack" >/dev/null 2>&1 || true
  rm -rf "$state"
}
trap cleanup EXIT

bash "$source_dir/scripts/jack-fixture.sh" start "$state/jack" >/dev/null
server=$(sed -n 's/^OSTREL_JACK_SERVER=//p' "$state/jack/server.env")
export JACK_DEFAULT_SERVER=$server JACK_NO_START_SERVER=1
export ALSA_CONFIG_PATH=$source_dir/tests/data/alsa-none.conf
unset DISPLAY WAYLAND_DISPLAY

mkdir -p "$state/work"
cat >"$state/work/FIRcfg.ini" <<EOT
[GUI_CONFIG]
x_pos = 0
y_pos = 0
width = 800
height = 400

[FIR_CONFIG]
input_device_name = system
output_device_name = system
low_cutoff = 200
high_cutoff = 2000
taps = $taps

EOT

# Each thread of a process that ran over $measure seconds, busiest first: its
# id, its name and its CPU time per 2048-frame block at 48000 Hz in
# milliseconds. The stream's callback runs on JACK's process thread of the
# client, the one whose time grows with the taps; a window's GUI thread (the
# main thread, whose id is the process's) paints the analysers.
thread_costs() {
  local pid=$1 task
  declare -A before
  for task in /proc/"$pid"/task/*; do
    before[$task]=$(cut -d' ' -f1 "$task/schedstat" 2>/dev/null || echo 0)
  done
  sleep "$measure"
  for task in /proc/"$pid"/task/*; do
    local spent=$(( $(cut -d' ' -f1 "$task/schedstat" 2>/dev/null || echo 0) - ${before[$task]:-0} ))
    [ "$spent" -gt 0 ] || continue
    awk -v ns="$spent" -v s="$measure" -v id="${task##*/}" -v main="$pid" \
      -v name="$(cat "$task/comm" 2>/dev/null)" \
      'BEGIN { printf "    %.3f ms per block  thread %s (%s)%s\n", ns / 1e6 / (s * 48000 / 2048), id, name, id == main ? ", the main thread" : "" }'
  done | sort -rn
}

# VmRSS, and of it what is the process's own (private) and its proportional
# share of shared pages (PSS): a JACK client maps, and locks, the server's
# shared segment of port buffers, which counts in every client's VmRSS.
rss() {
  awk '/^Rss:/ { r = $2 } /^Pss:/ { p = $2 } /^Private_(Clean|Dirty):/ { own += $2 }
       END { printf "%d kB (private %d kB, PSS %d kB)", r, own, p }' /proc/"$1"/smaps_rollup
}

# Where the resident memory is: anonymous memory (the heap, thread stacks, the
# filter's buffers, what the libraries allocate) and each mapped file, largest
# first, in kB.
rss_breakdown() {
  awk '
    /^[0-9a-f]+-[0-9a-f]+ / { name = (NF >= 6 ? $6 : "[anonymous]"); sub(/.*\//, "", name); next }
    /^Rss:/ { rss[name] += $2 }
    END { for (n in rss) if (rss[n] >= 1024) printf "    %8d kB  %s\n", rss[n], n }
  ' /proc/"$1"/smaps | sort -rn | head -15
}

# The audio process of a front end, if it has one (builds from before it had
# none print nothing).
audio_process() {
  pgrep -P "$1" -x ostrel-audio || true
}

# What a front end's audio process costs, and the two together: CPU in % of a
# core over $measure s (utime + stime of both) and resident memory.
with_audio_process() {
  local pid=$1 name=$2 audio before after
  audio=$(audio_process "$pid")
  if [ -n "$audio" ]; then
    echo "$name's audio process $audio: VmRSS $(rss "$audio")"
    echo "$name's audio process's threads over $measure s:"
    thread_costs "$audio"
  fi
  tree_ticks() { local t=0 p; for p in "$@"; do t=$(( t + $(awk '{ print $14 + $15 }' /proc/"$p"/stat) )); done; echo "$t"; }
  before=$(tree_ticks "$pid" $audio)
  sleep "$measure"
  after=$(tree_ticks "$pid" $audio)
  awk -v t=$(( after - before )) -v hz="$(getconf CLK_TCK)" -v s="$measure" -v n="$name" \
    'BEGIN { printf "%s with its audio process: %.2f %% of a core over %d s\n", n, 100 * t / hz / s, s }'
}

if [ "$which" != window ]; then
  # A control socket of its own, never the user's running service's.
  (cd "$state/work" && exec "$build_dir/bin/ostrel-live" --control "$state/control.sock" \
     2>"$state/live.err") &
  live=$!
  pids+=("$live")
  sleep 10
  echo "ostrel-live, $taps taps: VmRSS after 10 s: $(rss "$live")"
  echo "ostrel-live's threads over $measure s:"
  thread_costs "$live"
  echo "ostrel-live's resident memory by mapping (1 MB or more):"
  rss_breakdown "$live"
  with_audio_process "$live" ostrel-live
  if [ "$long" -gt 0 ]; then
    sleep $(( long - 10 - measure > 0 ? long - 10 - measure : 0 ))
    echo "ostrel-live, $taps taps: VmRSS after $long s: $(rss "$live")"
    echo "ostrel-live's threads over $measure s at the end:"
    thread_costs "$live"
  fi
  kill -TERM "$live"
  wait "$live" || true
  echo "ostrel-live's standard error:"
  sed 's/^/    /' "$state/live.err"
fi

if [ "$which" != live ]; then
  mkfifo "$state/commands"
  (cd "$state/work" && QT_QPA_PLATFORM=offscreen exec "$build_dir/bin/ostrel-window-driver" \
     <"$state/commands" >"$state/window.out" 2>"$state/window.err") &
  window=$!
  pids+=("$window")
  exec 3>"$state/commands"
  echo "connect" >&3
  echo "filter on" >&3
  sleep 10
  echo "window, $taps taps, connected: VmRSS after 10 s: $(rss "$window")"
  echo "the window's threads over $measure s:"
  thread_costs "$window"
  echo "the window's resident memory by mapping (1 MB or more):"
  rss_breakdown "$window"
  with_audio_process "$window" "the window"
  echo "the window's connect (ms from the tick to the stream started):"
  grep '^done connect' "$state/window.out" | sed 's/^/    /'
  echo "close" >&3
  exec 3>&-
  wait "$window" || true
fi
