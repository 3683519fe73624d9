#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# A private PipeWire sound server, as today's desktops run it, for the live tests.
#
#   scripts/pipewire-fixture.sh start STATE_DIR [RATE]
#   scripts/pipewire-fixture.sh restart STATE_DIR
#   scripts/pipewire-fixture.sh stop STATE_DIR
#
# start: stops what an earlier, interrupted run left in STATE_DIR, then starts a
# session bus, pipewire, wireplumber and pipewire-pulse in a runtime folder of
# their own (STATE_DIR/run), with the graph clocked at RATE (default 44100, the
# default rate that PortAudio reports for PipeWire's ALSA devices, so that
# nothing is resampled) in cycles of 2048 frames, the program's block: a machine
# busy with other work then starves no client of the graph. It makes two virtual devices, null sinks of 32-bit float
# stereo: ostrel_feed, whose monitor is the default source (a test plays its
# signal into it), and ostrel_out, the default sink (a test records its
# monitor). It waits until they exist and writes STATE_DIR/pipewire.env:
#   OSTREL_PIPEWIRE_RUNTIME_DIR=<XDG_RUNTIME_DIR for clients>
#   OSTREL_PIPEWIRE_DBUS=<DBUS_SESSION_BUS_ADDRESS for clients>
#   OSTREL_PIPEWIRE_PID=<pid of pipewire>
#   OSTREL_PIPEWIRE_RATE=<RATE>
#   OSTREL_PIPEWIRE_MIN_QUANTUM=<the smallest quantum>
# Every process runs in its own session with stdin from /dev/null and output in
# STATE_DIR/*.log, so that none holds a pipe of CTest's open. The processes are
# recorded in STATE_DIR/records (scripts/fixture-records.sh): a stop, or a start
# after an interrupted run, only ever stops a process that is provably one that
# this fixture started. A start that fails or is interrupted stops what it
# started.
#
# restart: stops what is left of the server (a test may have killed pipewire)
# and starts it again in the same runtime folder and at the same rate, so that
# clients find it where they found it before.
#
# stop: stops every process recorded in STATE_DIR and removes pipewire.env and
# the records. Stopping when nothing runs is not an error.
#
# Environment: OSTREL_PIPEWIRE_START_SECONDS (default 20), the deadline for the
# server to offer its devices; OSTREL_PIPEWIRE_MIN_QUANTUM (default 2048), the
# smallest quantum the graph may run, also on a virtual machine (where PipeWire
# raises it to 1024 unless vm.overrides say otherwise), so that a test can
# force smaller ones (pw-metadata -n settings 0 clock.force-quantum N).
set -euo pipefail

usage() {
  echo "usage: $0 start STATE_DIR [RATE] | restart STATE_DIR | stop STATE_DIR" >&2
  exit 2
}

[ $# -ge 2 ] || usage
action=$1
state_dir=$(realpath -m "$2")
state_file=$state_dir/pipewire.env
RECORDS_DIR=$state_dir/records
# shellcheck source=scripts/fixture-records.sh
. "$(dirname "${BASH_SOURCE[0]}")/fixture-records.sh"

# True while PID, a child of this script, runs.
child_runs() { process_start_time "$1" >/dev/null; }

stop_processes() { stop_all_recorded; }

# A start that does not finish (an error, a signal, a deadline) stops what it
# started, also when a record of it could not be written.
start_finished=true
on_exit() {
  if ! $start_finished; then
    stop_all_recorded
    rm -f "$state_file"
  fi
}
trap on_exit EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

start_processes() {
  local rate=$1
  local deadline_seconds=${OSTREL_PIPEWIRE_START_SECONDS:-20}
  for program in dbus-daemon pipewire pw-cli wireplumber pipewire-pulse pactl; do
    command -v "$program" >/dev/null || {
      echo "pipewire-fixture: $program not found (packages pipewire pipewire-bin pipewire-pulse wireplumber dbus pulseaudio-utils)" >&2
      exit 1
    }
  done
  local run_dir=$state_dir/run
  start_finished=false
  records_open
  mkdir -p "$run_dir" "$state_dir/config/pipewire/pipewire.conf.d"
  chmod 700 "$run_dir"
  local min_quantum=${OSTREL_PIPEWIRE_MIN_QUANTUM:-2048}
  cat >"$state_dir/config/pipewire/pipewire.conf.d/ostrel.conf" <<CONF
context.properties = {
    default.clock.rate = $rate
    default.clock.allowed-rates = [ $rate ]
    default.clock.quantum = 2048
    default.clock.min-quantum = $min_quantum
    vm.overrides = { default.clock.min-quantum = $min_quantum }
}
CONF
  export XDG_RUNTIME_DIR=$run_dir XDG_CONFIG_HOME=$state_dir/config
  unset PIPEWIRE_REMOTE PULSE_SERVER

  local deadline=$((SECONDS + deadline_seconds))
  # The bus runs as this script's child (not forked away), so that its record
  # is provably its own; it prints its address once it listens.
  : >"$state_dir/dbus.address"
  setsid dbus-daemon --session --nofork --print-address=3 \
    3>"$state_dir/dbus.address" </dev/null >"$state_dir/dbus.log" 2>&1 &
  local dbus_pid=$!
  record_process dbus-daemon "$dbus_pid"
  until [ -s "$state_dir/dbus.address" ]; do
    if [ "$SECONDS" -ge "$deadline" ] || ! child_runs "$dbus_pid"; then
      echo "pipewire-fixture: the session bus did not start within ${deadline_seconds}s; its log:" >&2
      cat "$state_dir/dbus.log" >&2
      exit 1
    fi
    sleep 0.05
  done
  DBUS_SESSION_BUS_ADDRESS=$(head -n 1 "$state_dir/dbus.address")
  export DBUS_SESSION_BUS_ADDRESS

  local pipewire_pid
  setsid pipewire </dev/null >"$state_dir/pipewire.log" 2>&1 &
  pipewire_pid=$!
  record_process pipewire "$pipewire_pid"
  # The session manager and the pulse server give up at once when pipewire
  # does not answer yet (on a busy machine it can take seconds): they start
  # once it does.
  until pw-cli info 0 >/dev/null 2>&1; do
    if [ "$SECONDS" -ge "$deadline" ] || ! child_runs "$pipewire_pid"; then
      echo "pipewire-fixture: pipewire did not answer within ${deadline_seconds}s; its log:" >&2
      cat "$state_dir/pipewire.log" >&2
      stop_processes
      exit 1
    fi
    sleep 0.05
  done
  start_wireplumber() {
    setsid wireplumber </dev/null >>"$state_dir/wireplumber.log" 2>&1 &
    wireplumber_pid=$!
    record_process wireplumber "$wireplumber_pid"
  }
  local wireplumber_pid
  : >"$state_dir/wireplumber.log"
  start_wireplumber
  setsid pipewire-pulse </dev/null >"$state_dir/pipewire-pulse.log" 2>&1 &
  record_process pipewire-pulse "$!"

  until pactl info >/dev/null 2>&1; do
    if [ "$SECONDS" -ge "$deadline" ]; then
      echo "pipewire-fixture: the server did not answer within ${deadline_seconds}s; its log:" >&2
      cat "$state_dir/pipewire.log" "$state_dir/pipewire-pulse.log" >&2
      stop_processes
      exit 1
    fi
    sleep 0.05
  done
  # pipewire-pulse answers before it can load modules or set defaults ("Not
  # supported" for a moment after start, until wireplumber is ready): each
  # request is tried until the deadline.
  # Defaults are wireplumber's to keep: should it have given up all the same,
  # it is started again.
  pactl_until_deadline() {
    until pactl "$@" >/dev/null 2>&1; do
      if [ "$SECONDS" -ge "$deadline" ]; then
        echo "pipewire-fixture: 'pactl $*' failed for ${deadline_seconds}s; the logs:" >&2
        cat "$state_dir/wireplumber.log" "$state_dir/pipewire-pulse.log" >&2
        stop_processes
        exit 1
      fi
      child_runs "$wireplumber_pid" || start_wireplumber
      sleep 0.05
    done
  }
  local sink
  for sink in ostrel_feed ostrel_out; do
    pactl_until_deadline load-module module-null-sink sink_name="$sink" format=float32le \
      rate="$rate" channels=2
  done
  until pactl list short sources 2>/dev/null | grep -q 'ostrel_feed\.monitor' &&
    pactl list short sinks 2>/dev/null | grep -q 'ostrel_out'; do
    if [ "$SECONDS" -ge "$deadline" ]; then
      echo "pipewire-fixture: the virtual devices did not appear within ${deadline_seconds}s" >&2
      stop_processes
      exit 1
    fi
    sleep 0.05
  done
  pactl_until_deadline set-default-source ostrel_feed.monitor
  pactl_until_deadline set-default-sink ostrel_out
  {
    echo "OSTREL_PIPEWIRE_RUNTIME_DIR=$run_dir"
    echo "OSTREL_PIPEWIRE_DBUS=$DBUS_SESSION_BUS_ADDRESS"
    echo "OSTREL_PIPEWIRE_PID=$pipewire_pid"
    echo "OSTREL_PIPEWIRE_RATE=$rate"
    echo "OSTREL_PIPEWIRE_MIN_QUANTUM=$min_quantum"
  } >"$state_file"
  start_finished=true
  echo "pipewire-fixture: server in $run_dir (pid $pipewire_pid, ${rate} Hz) is ready"
}

case $action in
  start)
    mkdir -p "$state_dir"
    stop_processes
    rm -f "$state_file"
    start_processes "${3:-44100}"
    ;;
  restart)
    rate=$(sed -n 's/^OSTREL_PIPEWIRE_RATE=//p' "$state_file" 2>/dev/null || true)
    min_quantum=$(sed -n 's/^OSTREL_PIPEWIRE_MIN_QUANTUM=//p' "$state_file" 2>/dev/null || true)
    [ -z "$min_quantum" ] || export OSTREL_PIPEWIRE_MIN_QUANTUM=$min_quantum
    stop_processes
    start_processes "${rate:-44100}"
    ;;
  stop)
    stop_processes
    rm -f "$state_file"
    ;;
  *) usage ;;
esac
