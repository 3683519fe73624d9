#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# A JACK server with its dummy driver, for the live tests, the soak and the demo.
#
#   scripts/jack-fixture.sh start STATE_DIR [RATE [NAME]]
#   scripts/jack-fixture.sh stop STATE_DIR
#
# start: stops a server that an earlier, interrupted run left in STATE_DIR, starts
# a new one under a name of its own (so that runs never meet) or under NAME (a
# test that killed its server starts it again under the same name: JACK keeps a
# killed server's slot in its machine-wide registry of 8 until a server of that
# name starts again), waits until its ports exist and writes STATE_DIR/server.env:
#   OSTREL_JACK_SERVER=<name>   the value for JACK_DEFAULT_SERVER
#   OSTREL_JACK_PID=<pid>
#   OSTREL_JACK_LOG=<path of the server's log>
# The server runs in its own session with stdin from /dev/null and its output in
# the log, so that it outlives this script and holds no pipe of CTest's open.
# It is recorded in STATE_DIR/records (scripts/fixture-records.sh): a stop, or a
# start after an interrupted run, only ever stops the very process that this
# fixture started, never another jackd that has since got its id. A start that
# fails or is interrupted leaves no server running.
#
# stop: stops the server recorded in STATE_DIR (SIGTERM, then SIGKILL after a
# deadline) and removes server.env and the records. Stopping when nothing runs
# is not an error.
#
# Environment: OSTREL_JACK_START_SECONDS (default 20), the deadline for the server
# to list its ports; OSTREL_JACK_PERIOD (default 2048), the server's period in
# frames (a power of two), for the benchmarks that compare periods.
set -euo pipefail

usage() {
  echo "usage: $0 start STATE_DIR [RATE [NAME]] | stop STATE_DIR" >&2
  exit 2
}

[ $# -ge 2 ] || usage
action=$1
state_dir=$2
state_file=$state_dir/server.env
RECORDS_DIR=$state_dir/records
# shellcheck source=scripts/fixture-records.sh
. "$(dirname "${BASH_SOURCE[0]}")/fixture-records.sh"

stop_server() {
  stop_all_recorded
  rm -f "$state_file"
}

# A start that does not finish (an error, a signal, a deadline, a record that
# could not be written) stops the server it started: the wrapper's session,
# which holds jackd, is this script's unreaped child until the script ends, so
# its process group is provably the one started here.
wrapper_pid=""
start_finished=true
on_exit() {
  if ! $start_finished; then
    [ -z "$wrapper_pid" ] || kill -TERM -- "-$wrapper_pid" 2>/dev/null || true
    stop_all_recorded
    rm -f "$state_file"
  fi
}
trap on_exit EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

ports_ready() {
  JACK_DEFAULT_SERVER=$1 JACK_NO_START_SERVER=1 timeout 5 jack_lsp 2>/dev/null |
    grep -qx 'system:monitor_2'
}

start_server() {
  local rate=${1:-48000}
  local chosen_name=${2:-}
  local deadline_seconds=${OSTREL_JACK_START_SECONDS:-20}
  local period=${OSTREL_JACK_PERIOD:-2048}
  command -v jackd >/dev/null || { echo "jack-fixture: jackd not found (package jackd2)" >&2; exit 1; }
  command -v jack_lsp >/dev/null || { echo "jack-fixture: jack_lsp not found (package jackd2)" >&2; exit 1; }

  mkdir -p "$state_dir"
  stop_server
  start_finished=false
  records_open

  local name=$chosen_name
  [ -n "$name" ] || name="ostrel-$$-$(date +%s)-$RANDOM"
  local log=$state_dir/jackd.log
  # -m: system:monitor_1/2 carry what is played to system:playback_1/2.
  # -L 2: two loopback ports, the target of the test signal feeder.
  # jackd runs under a shell that waits for it, so that a server that a test
  # kills is reaped at once: a dead server left a zombie (where the system's init
  # is slow to reap) counts as still active, and no server of its name could start
  # again. That shell writes jackd's id and start time while jackd is its
  # unreaped child; if it cannot, it stops jackd at once.
  local pid_file=$RECORDS_DIR/jackd.pid
  # shellcheck disable=SC2016  # expanded by the inner shell
  setsid bash -c '
    jackd "$@" &
    pid=$!
    stat=$(cat "/proc/$pid/stat" 2>/dev/null) && set -- ${stat##*) } &&
      echo "$pid ${20}" >"$0.new" && mv "$0.new" "$0" || { kill -KILL "$pid"; exit 1; }
    wait' "$pid_file" \
    --no-realtime -n "$name" -L 2 -d dummy -r "$rate" -p "$period" -C 2 -P 2 -m \
    </dev/null >"$log" 2>&1 &
  wrapper_pid=$!
  local deadline=$((SECONDS + deadline_seconds))
  until [ -s "$pid_file" ] || ! process_start_time "$wrapper_pid" >/dev/null ||
    [ "$SECONDS" -ge "$deadline" ]; do
    sleep 0.01
  done
  local pid start
  read -r pid start <"$pid_file" || {
    echo "jack-fixture: jackd's record was not written; its log:" >&2
    cat "$log" >&2
    exit 1
  }
  record_process jackd "$pid" "$start"
  {
    echo "OSTREL_JACK_SERVER=$name"
    echo "OSTREL_JACK_PID=$pid"
    echo "OSTREL_JACK_LOG=$log"
  } >"$state_file"

  until ports_ready "$name"; do
    # A server that died may be a zombie for a moment: it counts as ended.
    if ! process_start_time "$pid" >/dev/null; then
      echo "jack-fixture: jackd exited during start-up; its log:" >&2
      cat "$log" >&2
      exit 1
    fi
    if [ "$SECONDS" -ge "$deadline" ]; then
      echo "jack-fixture: server $name listed no system:monitor_2 within ${deadline_seconds}s; its log:" >&2
      cat "$log" >&2
      exit 1
    fi
    sleep 0.05
  done
  start_finished=true
  echo "jack-fixture: server $name (pid $pid, ${rate} Hz, period $period) is ready"
}

case $action in
  start) start_server "${3:-48000}" "${4:-}" ;;
  stop) stop_server ;;
  *) usage ;;
esac
