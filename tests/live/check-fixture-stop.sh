#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# A fixture stops only what it started. For each fixture: start it, put an
# unrelated process of the same name (a sleep started as `exec -a NAME`) in
# the place of one that it recorded, as if the system had given that process
# id to another program since; stop: the unrelated process must live, the
# fixture's other processes must have ended and its records must be gone.
# Also: a stop with nothing started, and a second stop, are no errors.
#
# Usage: check-fixture-stop.sh SCRIPTS_DIR
set -euo pipefail
scripts=$1
work=$(mktemp -d)
impostors=()
leftovers=()

start_time() {
  local stat
  stat=$(cat "/proc/$1/stat" 2>/dev/null) || return 1
  # shellcheck disable=SC2086
  set -- ${stat##*) }
  [ "$1" != Z ] || return 1
  echo "${20}"
}

# shellcheck disable=SC2317  # called by the trap
cleanup() {
  local entry pid start
  for pid in "${impostors[@]}"; do kill -KILL "$pid" 2>/dev/null || true; done
  # The fixture's own process that the test hid from its stop: the test ends it,
  # once it is sure that the id is still that process.
  # SIGTERM first: a SIGKILLed jackd keeps its slot in JACK's machine-wide
  # registry of 8 servers.
  for entry in "${leftovers[@]}"; do
    read -r pid start <<<"$entry"
    if [ "$(start_time "$pid" || true)" = "$start" ]; then kill -TERM "$pid" 2>/dev/null || true; fi
  done
  for entry in "${leftovers[@]}"; do
    read -r pid start <<<"$entry"
    for _ in $(seq 100); do
      [ "$(start_time "$pid" || true)" = "$start" ] || break
      sleep 0.05
    done
    if [ "$(start_time "$pid" || true)" = "$start" ]; then kill -KILL "$pid" 2>/dev/null || true; fi
  done
  rm -rf "$work"
}
trap cleanup EXIT

failed=0
fail() { echo "FAILED: $*"; failed=1; }

check_fixture() {
  local fixture=$1 name=$2
  local state=$work/$fixture
  echo "== $fixture-fixture.sh, $name replaced"
  bash "$scripts/$fixture-fixture.sh" stop "$state" || fail "$fixture: stop before any start failed"
  bash "$scripts/$fixture-fixture.sh" start "$state" >/dev/null
  local records=$state/records/processes
  [ "$(stat -c %a "$state/records")" = 700 ] || fail "$fixture: records folder is not private"
  local real_pid real_start
  read -r _ real_pid real_start _ < <(grep "^$name " "$records")
  leftovers+=("$real_pid $real_start")

  (exec -a "$name" sleep 600) &
  local impostor=$!
  impostors+=("$impostor")
  disown "$impostor"
  # The name that a check by name alone would read, once the forked shell has
  # become the sleep.
  local argv0=""
  for _ in $(seq 100); do
    argv0=$(tr '\0' '\n' <"/proc/$impostor/cmdline" | head -n 1)
    [ "$argv0" = "$name" ] && break
    sleep 0.05
  done
  [ "$argv0" = "$name" ] || fail "$fixture: the impostor is named '$argv0', not '$name'"
  local others
  others=$(grep -v "^$name " "$records" | cut -d' ' -f2,3 || true)
  sed -i "s/^$name $real_pid /$name $impostor /" "$records"

  bash "$scripts/$fixture-fixture.sh" stop "$state" || fail "$fixture: stop failed"
  if [ -z "$(start_time "$impostor" || true)" ]; then
    fail "$fixture: stop ended the unrelated process $impostor named $name"
  fi
  [ ! -e "$state/records" ] || fail "$fixture: the records are still there after stop"
  local pid start
  while read -r pid start; do
    [ -n "$pid" ] || continue
    if [ "$(start_time "$pid" || true)" = "$start" ]; then
      fail "$fixture: its own process $pid still runs after stop"
    fi
  done <<<"$others"
  bash "$scripts/$fixture-fixture.sh" stop "$state" || fail "$fixture: a second stop failed"
}

check_fixture jack jackd
check_fixture pipewire pipewire
check_fixture pipewire dbus-daemon

[ "$failed" -eq 0 ] && echo "ok: the fixtures stopped only their own processes"
exit "$failed"
