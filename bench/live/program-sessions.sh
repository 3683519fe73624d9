# SPDX-License-Identifier: GPL-3.0-or-later
# What the live benchmarks share about the programs they measure, each started
# in a session of its own (setsid), whose id names it: whether it still runs,
# the CPU of its processes, and its stop. Sourced by versus-convolvers.sh and
# pipewire-versus-filter-chain.sh; they set `running` to the session of the
# program that runs.

# True while a process of the session runs (not a zombie).
session_alive() {
  { cat /proc/[0-9]*/stat 2>/dev/null || true; } | awk -v sid="$1" '
    { line = $0; sub(/.*\) /, "", line); split(line, f, " "); if (f[1] != "Z" && f[4] == sid) alive = 1 }
    END { exit !alive }'
}

# utime + stime, in ticks, of the processes in the session and their children.
session_ticks() {
  { cat /proc/[0-9]*/stat 2>/dev/null || true; } | awk -v sid="$1" '
    { pid = $1; line = $0; sub(/.*\) /, "", line); split(line, f, " ")
      parent[pid] = f[2]; session[pid] = f[4]; ticks[pid] = f[12] + f[13] }
    END { for (p in parent) if (session[p] == sid) mine[p] = 1
          do { grew = 0; for (p in parent) if (!(p in mine) && (parent[p] in mine)) { mine[p] = 1; grew = 1 } } while (grew)
          for (p in mine) total += ticks[p]; print total + 0 }'
}

# utime + stime, in ticks, of one process.
process_ticks() {
  awk '{ line = $0; sub(/.*\) /, "", line); split(line, f, " "); print f[12] + f[13] }' "/proc/$1/stat"
}

# Stops the session SID. With LEADER_FIRST (a program that stops its own
# children, as ostrel-live stops its audio process), SIGTERM goes to the
# session's leader alone first, which gets 5 s; then SIGTERM to every process
# of the session, and what is left after 5 s more is killed.
stop_session() {
  local sid=$1 leader_first=${2:-} deadline
  if [ -n "$leader_first" ]; then
    kill -TERM "$sid" 2>/dev/null || true
    deadline=$((SECONDS + 5))
    while kill -0 "$sid" 2>/dev/null && [ "$SECONDS" -lt "$deadline" ]; do sleep 0.05; done
  fi
  kill -TERM -- "-$sid" 2>/dev/null || true
  deadline=$((SECONDS + 5))
  while session_alive "$sid" && [ "$SECONDS" -lt "$deadline" ]; do sleep 0.05; done
  kill -KILL -- "-$sid" 2>/dev/null || true
  wait "$sid" 2>/dev/null || true
  running=""
}
