# SPDX-License-Identifier: GPL-3.0-or-later
# shellcheck shell=bash
# What the test fixtures (jack-fixture.sh, pipewire-fixture.sh) share: the
# record of the processes that a fixture started, so that it only ever stops
# those. Sourced, not run.
#
# A process is recorded with its id, its start time (field 22 of
# /proc/PID/stat, in clock ticks since boot) and the boot's id. A process id
# alone proves nothing: after a reboot or a long pause the same id can belong
# to the user's own dbus-daemon, pipewire or jackd, with the same name. The id
# and start time are read while the process is still the fixture's unreaped
# child (or its wrapper's), so they are its own; a process that has the same
# id, start time and boot is that process.
#
# The records live in RECORDS_DIR (set by the fixture), a folder only the
# user can read, removed when the fixture stops. A fixture also keeps what it
# started in memory (fixture_started), so that its exit trap can stop them
# when writing a record fails.

fixture_started=()

# The start time of PID, or nothing when there is no such process (or it is a
# zombie: ended, and so no longer to be stopped).
process_start_time() {
  local stat rest
  stat=$(cat "/proc/$1/stat" 2>/dev/null) || return 1
  # The command name (field 2) is in parentheses and may hold blanks: the
  # fields are counted after its closing parenthesis, from field 3.
  rest=${stat##*) }
  # shellcheck disable=SC2086  # split into fields on purpose
  set -- $rest
  [ "$1" != Z ] || return 1
  echo "${20}"
}

boot_id() { cat /proc/sys/kernel/random/boot_id; }

# Makes RECORDS_DIR, private to the user.
records_open() {
  mkdir -p "$(dirname "$RECORDS_DIR")"
  # shellcheck disable=SC2174  # the parent is made above, the mode is for this one
  mkdir -p -m 700 "$RECORDS_DIR"
}

# record_process NAME PID [START]: remembers PID, which must be the caller's
# unreaped child, or START read while it was one.
record_process() {
  local name=$1 pid=$2 start=${3:-}
  [ -n "$start" ] || start=$(process_start_time "$pid") || start=gone
  local line boot
  boot=$(boot_id)
  line="$name $pid $start $boot"
  fixture_started+=("$line")
  echo "$line" >>"$RECORDS_DIR/processes"
}

# True when the recorded process still runs: same id, start time and boot.
recorded_runs() {
  local pid=$1 start=$2 boot=$3 now
  [ "$boot" = "$(boot_id)" ] || return 1
  now=$(process_start_time "$pid") || return 1
  [ "$now" = "$start" ]
}

# stop_recorded LINE...: SIGTERM to each line's process that still runs, then
# SIGKILL after 5 s to those that did not end.
stop_recorded() {
  local line name pid start boot
  for line in "$@"; do
    read -r name pid start boot <<<"$line"
    if recorded_runs "$pid" "$start" "$boot"; then kill -TERM "$pid" 2>/dev/null || true; fi
  done
  for _ in $(seq 100); do
    local left=0
    for line in "$@"; do
      read -r name pid start boot <<<"$line"
      if recorded_runs "$pid" "$start" "$boot"; then left=1; fi
    done
    [ "$left" -eq 0 ] && return 0
    sleep 0.05
  done
  for line in "$@"; do
    read -r name pid start boot <<<"$line"
    if recorded_runs "$pid" "$start" "$boot"; then
      echo "$(basename "$0"): $name (pid $pid) did not stop on SIGTERM; killing it" >&2
      kill -KILL "$pid" 2>/dev/null || true
    fi
  done
}

# Stops what RECORDS_DIR records and what this run started, and removes the
# records. Stopping when nothing runs is not an error.
stop_all_recorded() {
  local lines=()
  if [ -f "$RECORDS_DIR/processes" ]; then
    mapfile -t lines <"$RECORDS_DIR/processes"
  fi
  stop_recorded "${lines[@]}" "${fixture_started[@]}"
  fixture_started=()
  rm -rf "$RECORDS_DIR"
}
