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

# Every process listed in the pid file must be gone.
check_gone() {
  local what=$1 pidfile=$2 pid name
  if [ ! -s "$pidfile" ]; then
    echo "FAIL $what: the session started nothing"
    failures=$((failures + 1))
    return
  fi
  while read -r pid name; do
    if kill -0 "$pid" 2>/dev/null && [ "$(ps -o stat= -p "$pid" | cut -c1)" != "Z" ]; then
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
expect_status "success" 0 $?
check_gone "success" "$work/ok.pids"

DESKTOP_SESSION_PIDFILE="$work/fail.pids" "$session_script" sh -c 'exit 3'
expect_status "failure" 3 $?
check_gone "failure" "$work/fail.pids"

DESKTOP_SESSION_TIMEOUT=1 DESKTOP_SESSION_PIDFILE="$work/timeout.pids" "$session_script" sh -c 'exec sleep 600'
expect_status "time-out" 124 $?
check_gone "time-out" "$work/timeout.pids"

# With the accessibility bus: its bus and registry end too, and the command
# sees the bus and no NO_AT_BRIDGE.
DESKTOP_SESSION_A11Y=1 DESKTOP_SESSION_PIDFILE="$work/a11y.pids" "$session_script" \
  sh -c '[ -n "$AT_SPI_BUS_ADDRESS" ] && [ -z "${NO_AT_BRIDGE:-}" ]'
expect_status "accessibility" 0 $?
check_gone "accessibility" "$work/a11y.pids"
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
expect_status "stopped" 143 $?
check_gone "stopped" "$work/term.pids"

if [ $failures -ne 0 ]; then
  echo "$failures failure(s)"
  exit 1
fi
echo "all session processes ended"
