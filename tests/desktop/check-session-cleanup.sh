#!/usr/bin/env bash
# Checks that the desktop session script leaves none of its processes
# behind: after a command that succeeds, one that fails, one that runs out of
# time, and when the script itself is stopped with SIGTERM.
#
#   check-session-cleanup.sh <desktop-session.sh>
set -uo pipefail
session_script=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0

# The start time of the process pid (clock ticks since boot; empty when
# there is none), from the fields after its command name, which may hold
# spaces and ")".
start_ticks() {
  local stat
  stat=$(cat "/proc/$1/stat" 2>/dev/null) || return 0
  stat=${stat##*) }
  set -- $stat
  echo "${20:-}"
}

# A moment right after a session ended: the start time of a process made
# then.
now_ticks() {
  local stat
  stat=$(cat /proc/self/stat)
  stat=${stat##*) }
  set -- $stat
  echo "${20}"
}

# Every process listed in the pid file must be gone. A number in the file
# that a process started after the session ended holds now is not the
# session's: the machine gave the number again (to a test that CTest started
# meanwhile), and that process is neither counted nor signalled.
check_gone() {
  local what=$1 pidfile=$2 ended=$3 pid name started
  if [ ! -s "$pidfile" ]; then
    echo "FAIL $what: the session started nothing"
    failures=$((failures + 1))
    return
  fi
  while read -r pid name; do
    started=$(start_ticks "$pid")
    [ -n "$started" ] && [ "$started" -lt "$ended" ] || continue
    if [ "$(ps -o stat= -p "$pid" | cut -c1)" != "Z" ]; then
      echo "FAIL $what: $name ($pid) is still running"
      failures=$((failures + 1))
      kill -KILL "$pid" 2>/dev/null
    fi
  done <"$pidfile"
}

expect_status() {
  local what=$1 want=$2 got=$3
  if [ "$got" != "$want" ]; then
    echo "FAIL $what: status $got, expected $want"
    failures=$((failures + 1))
  fi
}

DESKTOP_SESSION_PIDFILE="$work/ok.pids" "$session_script" true
status=$? ended=$(now_ticks)
expect_status "success" 0 $status
check_gone "success" "$work/ok.pids" "$ended"

DESKTOP_SESSION_PIDFILE="$work/fail.pids" "$session_script" sh -c 'exit 3'
status=$? ended=$(now_ticks)
expect_status "failure" 3 $status
check_gone "failure" "$work/fail.pids" "$ended"

DESKTOP_SESSION_TIMEOUT=1 DESKTOP_SESSION_PIDFILE="$work/timeout.pids" "$session_script" sh -c 'exec sleep 600'
status=$? ended=$(now_ticks)
expect_status "time-out" 124 $status
check_gone "time-out" "$work/timeout.pids" "$ended"

# With the accessibility bus: its bus and registry end too, and the command
# sees the bus and no NO_AT_BRIDGE.
DESKTOP_SESSION_A11Y=1 DESKTOP_SESSION_PIDFILE="$work/a11y.pids" "$session_script" \
  sh -c '[ -n "$AT_SPI_BUS_ADDRESS" ] && [ -z "${NO_AT_BRIDGE:-}" ]'
status=$? ended=$(now_ticks)
expect_status "accessibility" 0 $status
check_gone "accessibility" "$work/a11y.pids" "$ended"
grep -q " a11y-registry$" "$work/a11y.pids" || {
  echo "FAIL accessibility: no registry started"
  failures=$((failures + 1))
}

# Stopped from outside while its command runs: the command tells through a
# fifo that it has started, then the script is sent SIGTERM.
mkfifo "$work/started"
DESKTOP_SESSION_PIDFILE="$work/term.pids" "$session_script" sh -c "echo started >'$work/started'; exec sleep 600" &
script_pid=$!
read -r _ <"$work/started"
kill -TERM "$script_pid"
wait "$script_pid"
status=$? ended=$(now_ticks)
expect_status "stopped" 143 $status
check_gone "stopped" "$work/term.pids" "$ended"

# A helper that ends on its own while the command runs: its number may then
# go to any new process on the machine, which the session's end must leave
# alone. In a pid namespace of its own the next number is set at will
# (ns_last_pid): the command ends dunst, waits until the session collected
# it, starts a stand-in outside the session under dunst's number and ends.
cat >"$work/reuse.sh" <<'REUSE'
set -u
session_script=$1 work=$2
DESKTOP_SESSION_PIDFILE="$work/reuse.pids" "$session_script" bash -c '
  work=$1
  pid=$(awk "\$2 == \"dunst\" { print \$1 }" "$DESKTOP_SESSION_PIDFILE")
  [ -n "$pid" ] || exit 3
  kill -TERM "$pid"
  for _ in $(seq 3000); do
    [ -e "/proc/$pid" ] || break
    sleep 0.1
  done
  [ -e "/proc/$pid" ] && exit 4
  for _ in $(seq 20); do
    echo $((pid - 1)) >/proc/sys/kernel/ns_last_pid
    setsid sleep 600 </dev/null >/dev/null 2>&1 &
    if [ "$!" = "$pid" ]; then
      echo "$!" >"$work/stand-in"
      exit 0
    fi
    kill -KILL "$!"
  done
  exit 5
' reuse "$work"
status=$?
[ $status -eq 0 ] || { echo "the command failed with status $status"; exit 1; }
stand_in=$(cat "$work/stand-in")
state=$(cut -d" " -f3 "/proc/$stand_in/stat" 2>/dev/null)
kill -KILL "$stand_in" 2>/dev/null
[ -n "$state" ] && [ "$state" != Z ] || { echo "the process given the ended helper's number was signalled"; exit 1; }
REUSE
if unshare --pid --fork --mount-proc true 2>/dev/null; then
  unshare --pid --fork --mount-proc bash "$work/reuse.sh" "$session_script" "$work"
  expect_status "a helper's number given again" 0 $?
else
  echo "skipped: a helper's number given again (no pid namespace can be made here)"
fi

if [ $failures -ne 0 ]; then
  echo "$failures failure(s)"
  exit 1
fi
echo "all session processes ended"
