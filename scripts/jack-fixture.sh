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
#
# stop: stops the server recorded in STATE_DIR (SIGTERM, then SIGKILL after a
# deadline) and removes server.env. Stopping when nothing runs is not an error.
#
# Environment: OSTREL_JACK_START_SECONDS (default 20), the deadline for the server
# to list its ports.
set -euo pipefail

usage() {
  echo "usage: $0 start STATE_DIR [RATE [NAME]] | stop STATE_DIR" >&2
  exit 2
}

[ $# -ge 2 ] || usage
action=$1
state_dir=$2
state_file=$state_dir/server.env

# True when PID is a jackd that serves the named server: a stale PID that the
# system has since given to another process is never signalled.
is_our_server() {
  local pid=$1 name=$2
  local command_line
  # The process may end between any two reads: its command line is then empty.
  command_line=$(tr '\0' '\n' 2>/dev/null <"/proc/$pid/cmdline") || return 1
  grep -qxF -- "$name" <<<"$command_line" || return 1
  [ "$(basename "$(head -n 1 <<<"$command_line")")" = jackd ]
}

stop_server() {
  [ -f "$state_file" ] || return 0
  local OSTREL_JACK_SERVER="" OSTREL_JACK_PID=""
  # shellcheck disable=SC1090
  . "$state_file"
  if [ -n "$OSTREL_JACK_PID" ] && is_our_server "$OSTREL_JACK_PID" "$OSTREL_JACK_SERVER"; then
    kill -TERM "$OSTREL_JACK_PID" 2>/dev/null || true
    # jackd stops in well under a second; give it 5 before forcing it.
    for _ in $(seq 100); do
      is_our_server "$OSTREL_JACK_PID" "$OSTREL_JACK_SERVER" || break
      sleep 0.05
    done
    if is_our_server "$OSTREL_JACK_PID" "$OSTREL_JACK_SERVER"; then
      echo "jack-fixture: server $OSTREL_JACK_SERVER did not stop on SIGTERM; killing it" >&2
      kill -KILL "$OSTREL_JACK_PID" 2>/dev/null || true
    fi
  fi
  rm -f "$state_file"
}

ports_ready() {
  JACK_DEFAULT_SERVER=$1 JACK_NO_START_SERVER=1 timeout 5 jack_lsp 2>/dev/null |
    grep -qx 'system:monitor_2'
}

start_server() {
  local rate=${1:-48000}
  local chosen_name=${2:-}
  local deadline_seconds=${OSTREL_JACK_START_SECONDS:-20}
  command -v jackd >/dev/null || { echo "jack-fixture: jackd not found (package jackd2)" >&2; exit 1; }
  command -v jack_lsp >/dev/null || { echo "jack-fixture: jack_lsp not found (package jackd2)" >&2; exit 1; }

  mkdir -p "$state_dir"
  stop_server

  local name=$chosen_name
  [ -n "$name" ] || name="ostrel-$$-$(date +%s)-$RANDOM"
  local log=$state_dir/jackd.log
  # -m: system:monitor_1/2 carry what is played to system:playback_1/2.
  # -L 2: two loopback ports, the target of the test signal feeder.
  # jackd runs under a shell that waits for it, so that a server that a test
  # kills is reaped at once: a dead server left a zombie (where the system's init
  # is slow to reap) counts as still active, and no server of its name could start
  # again.
  local pid_file=$state_dir/jackd.pid
  rm -f "$pid_file"
  # shellcheck disable=SC2016  # expanded by the inner shell
  setsid bash -c 'jackd "$@" & echo $! >"$0"; wait' "$pid_file" \
    --no-realtime -n "$name" -L 2 -d dummy -r "$rate" -p 2048 -C 2 -P 2 -m \
    </dev/null >"$log" 2>&1 &
  for _ in $(seq 200); do
    [ -s "$pid_file" ] && break
    sleep 0.01
  done
  local pid
  pid=$(cat "$pid_file")
  {
    echo "OSTREL_JACK_SERVER=$name"
    echo "OSTREL_JACK_PID=$pid"
    echo "OSTREL_JACK_LOG=$log"
  } >"$state_file"

  local deadline=$((SECONDS + deadline_seconds))
  until ports_ready "$name"; do
    # A server that died is a zombie until this script ends: kill -0 would still
    # find it, its command line no longer names it.
    if ! is_our_server "$pid" "$name"; then
      echo "jack-fixture: jackd exited during start-up; its log:" >&2
      cat "$log" >&2
      rm -f "$state_file"
      exit 1
    fi
    if [ "$SECONDS" -ge "$deadline" ]; then
      echo "jack-fixture: server $name listed no system:monitor_2 within ${deadline_seconds}s; its log:" >&2
      cat "$log" >&2
      stop_server
      exit 1
    fi
    sleep 0.05
  done
  echo "jack-fixture: server $name (pid $pid, ${rate} Hz) is ready"
}

case $action in
  start) start_server "${3:-48000}" "${4:-}" ;;
  stop) stop_server ;;
  *) usage ;;
esac
