#!/usr/bin/env bash
# Runs one command inside a private desktop session and ends everything it
# started afterwards, also when the command fails or runs out of time:
#
#   desktop-session.sh command [arguments...]
#
# The session: Xvfb on a free display (1280x1024x24 unless
# DESKTOP_SESSION_SCREEN says otherwise), a session bus, the
# openbox window manager, the dunst notification daemon, a tray host and a
# recorder that logs every notification sent over the bus. HOME, TMPDIR and
# XDG_RUNTIME_DIR are fresh folders, LANG=C.UTF-8 and GDK_BACKEND=x11.
#
# The command sees:
#   DESKTOP_SESSION_DIR         the session's folder (removed afterwards)
#   DESKTOP_SESSION_NOTIFY_LOG  one JSON line per notification call
#                               ({"app", "summary", "body", "icon"})
#   DESKTOP_SESSION_TRAY        "sni" (StatusNotifier watcher and host),
#                               "xembed" (trayer) or "none"
#
# Settings from the environment:
#   DESKTOP_SESSION_TIMEOUT  seconds the command may run (default 540); the
#                            session then ends with status 124
#   DESKTOP_SESSION_START_LIMIT  seconds each helper may take to start
#                            (default 300: generous, so that a slow or busy
#                            machine never reaches it; each wait ends as soon
#                            as the helper is ready)
#   DESKTOP_SESSION_PIDFILE  a file that receives "<pid> <name>" for every
#                            process the session started
#   DESKTOP_SESSION_TRAY_WANTED  "xembed": an XEmbed tray (trayer) even when
#                            a StatusNotifier host could be started
#   DESKTOP_SESSION_SCREEN   the screen's size, WIDTHxHEIGHT (default
#                            1280x1024)
#   DESKTOP_SESSION_A11Y     "1": an accessibility bus with its registry, and
#                            toolkits export their widgets to it (no
#                            NO_AT_BRIDGE); the command sees AT_SPI_BUS_ADDRESS
#
# The exit status is the command's. Each helper is started under
# "setpriv --pdeathsig KILL", so it also ends when this script is killed
# outright.
set -euo pipefail

if [ $# -eq 0 ]; then
  echo "usage: $0 command [arguments...]" >&2
  exit 2
fi

PYTHON=/usr/bin/python3
here=$(cd "$(dirname "$0")" && pwd)
timeout_s=${DESKTOP_SESSION_TIMEOUT:-540}
start_limit=${DESKTOP_SESSION_START_LIMIT:-300}
session=$(mktemp -d "${TMPDIR:-/tmp}/desktop-session.XXXXXX")
pids=()
names=()

say() { echo "desktop-session: $*" >&2; }

# Ends the session early, showing what the helpers wrote.
fail() {
  say "$*"
  local log
  for log in "$session"/*.log; do
    [ -s "$log" ] && { say "--- ${log##*/}"; cat "$log" >&2; }
  done
  exit 1
}

command_pid=""

# Whether pid is still a child of this script that has not been collected.
# Bash collects a child that ends at once, and from then on its number may
# be given to any new process on the machine (a test that CTest starts
# beside this one): a helper that ended on its own is never signalled by
# number again.
ours() {
  local stat
  stat=$(cat "/proc/$1/stat" 2>/dev/null) || return 1
  # The fields after the command name, which may hold spaces and ")":
  # state, then the parent's pid.
  stat=${stat##*) }
  set -- $stat
  [ "${2:-}" = "$$" ]
}

cleanup() {
  local status=$?
  trap - EXIT INT TERM
  local i
  # The command first ("timeout" passes the signal on to it).
  if [ -n "$command_pid" ] && ours "$command_pid"; then
    kill -TERM "$command_pid" 2>/dev/null || true
    wait "$command_pid" 2>/dev/null || true
  fi
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do
    if ours "${pids[i]}"; then
      kill -TERM "${pids[i]}" 2>/dev/null || true
    fi
  done
  # Give each helper a moment to end on its own, then kill what is left.
  local tries=0 alive=1
  while [ $alive -eq 1 ] && [ $tries -lt 50 ]; do
    alive=0
    for pid in "${pids[@]}"; do
      if ours "$pid" && [ "$(ps -o stat= -p "$pid" 2>/dev/null | cut -c1)" != "Z" ]; then
        alive=1
      fi
    done
    [ $alive -eq 1 ] && sleep 0.1
    tries=$((tries + 1))
  done
  for pid in "${pids[@]}"; do
    if ours "$pid"; then
      kill -KILL "$pid" 2>/dev/null || true
    fi
  done
  for pid in "${pids[@]}"; do
    wait "$pid" 2>/dev/null || true
  done
  rm -rf "$session"
  exit $status
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# Starts a helper in the background and remembers it.
start() {
  local name=$1
  shift
  setpriv --pdeathsig KILL "$@" >>"$session/$name.log" 2>&1 &
  pids+=($!)
  names+=("$name")
  if [ -n "${DESKTOP_SESSION_PIDFILE:-}" ]; then
    echo "$! $name" >>"$DESKTOP_SESSION_PIDFILE"
  fi
}

# The same for a helper that reports readiness on its descriptor 3, which is
# opened on the fifo given (in the background: opening a fifo waits for its
# reader).
start_ready() {
  local name=$1 fifo=$2
  shift 2
  setpriv --pdeathsig KILL "$@" 3>"$fifo" >>"$session/$name.log" 2>&1 &
  pids+=($!)
  names+=("$name")
  if [ -n "${DESKTOP_SESSION_PIDFILE:-}" ]; then
    echo "$! $name" >>"$DESKTOP_SESSION_PIDFILE"
  fi
}

# Reads one line from a fifo that a helper writes when it is ready; empty
# when the helper ended without writing.
read_ready() {
  local fifo=$1 line=""
  read -r -t "$start_limit" line <"$fifo" || true
  echo "$line"
}

mkdir -p "$session/home" "$session/tmp" "$session/run"
chmod 700 "$session/run"
export HOME="$session/home" TMPDIR="$session/tmp" XDG_RUNTIME_DIR="$session/run"
export LANG=C.UTF-8 LC_ALL=C.UTF-8 GDK_BACKEND=x11 NO_AT_BRIDGE=1
unset WAYLAND_DISPLAY SESSION_MANAGER DBUS_SESSION_BUS_ADDRESS

# X server on the first free display: it writes the display number when it
# accepts connections.
mkfifo "$session/x.ready"
screen_size=${DESKTOP_SESSION_SCREEN:-1280x1024}
[[ "$screen_size" =~ ^[0-9]+x[0-9]+$ ]] || fail "DESKTOP_SESSION_SCREEN is not WIDTHxHEIGHT: $screen_size"
start_ready Xvfb "$session/x.ready" Xvfb -displayfd 3 -screen 0 "${screen_size}x24" -nolisten tcp -noreset
display=$(read_ready "$session/x.ready")
[ -n "$display" ] || fail "Xvfb did not start"
export DISPLAY=":$display"

mkfifo "$session/bus.ready"
start_ready dbus-daemon "$session/bus.ready" dbus-daemon --session --nofork --nopidfile \
  --address="unix:path=$session/run/bus" --print-address=3
address=$(read_ready "$session/bus.ready")
[ -n "$address" ] || fail "the session bus did not start"
export DBUS_SESSION_BUS_ADDRESS="$address"

# Notification recorder first, so that no notification goes unrecorded.
export DESKTOP_SESSION_DIR="$session"
export DESKTOP_SESSION_NOTIFY_LOG="$session/notifications.log"
: >"$DESKTOP_SESSION_NOTIFY_LOG"
mkfifo "$session/recorder.ready"
start notify-recorder "$PYTHON" "$here/notify-recorder.py" "$DESKTOP_SESSION_NOTIFY_LOG" "$session/recorder.ready"
[ "$(read_ready "$session/recorder.ready")" = ready ] || fail "the notification recorder did not start"

mkfifo "$session/wm.ready"
start openbox openbox --sm-disable --startup "sh -c 'echo ready >$session/wm.ready'"
[ "$(read_ready "$session/wm.ready")" = ready ] || fail "openbox did not start"

start dunst dunst
gdbus wait --session --timeout "$start_limit" org.freedesktop.Notifications || fail "dunst did not start"

# Accessibility (opt-in): a bus of its own, named to every program by
# AT_SPI_BUS_ADDRESS, with the registry on it, so that a reader can walk the
# widgets of the programs' windows.
if [ "${DESKTOP_SESSION_A11Y:-}" = 1 ]; then
  mkfifo "$session/a11y.ready"
  start_ready a11y-bus "$session/a11y.ready" dbus-daemon --config-file=/usr/share/defaults/at-spi2/accessibility.conf \
    --nofork --nopidfile --address="unix:path=$session/run/a11y-bus" --print-address=3
  a11y_address=$(read_ready "$session/a11y.ready")
  [ -n "$a11y_address" ] || fail "the accessibility bus did not start"
  export AT_SPI_BUS_ADDRESS="$a11y_address"
  unset NO_AT_BRIDGE
  start a11y-registry /usr/libexec/at-spi2-registryd
  DBUS_SESSION_BUS_ADDRESS="$a11y_address" gdbus wait --session --timeout "$start_limit" org.a11y.atspi.Registry ||
    fail "the accessibility registry did not start"
fi

# Tray host: StatusNotifier watcher and tray; else an XEmbed tray; else none.
export DESKTOP_SESSION_TRAY=none
if [ "${DESKTOP_SESSION_TRAY_WANTED:-}" != xembed ] && command -v status-notifier-watcher >/dev/null &&
  command -v gtk-sni-tray-standalone >/dev/null; then
  start status-notifier-watcher status-notifier-watcher
  if gdbus wait --session --timeout "$start_limit" org.kde.StatusNotifierWatcher; then
    start gtk-sni-tray gtk-sni-tray-standalone
    # The tray registers itself as a host with the watcher shortly after it
    # starts; nothing announces that on the bus before it happens, so ask.
    deadline=$((SECONDS + start_limit))
    while [ $SECONDS -lt $deadline ]; do
      if gdbus call --session --dest org.kde.StatusNotifierWatcher --object-path /StatusNotifierWatcher \
        --method org.freedesktop.DBus.Properties.Get org.kde.StatusNotifierWatcher \
        IsStatusNotifierHostRegistered 2>/dev/null | grep -q true; then
        DESKTOP_SESSION_TRAY=sni
        break
      fi
      ours "${pids[-1]}" || break
      sleep 0.05
    done
    [ "$DESKTOP_SESSION_TRAY" = sni ] || say "the StatusNotifier tray did not register as a host"
  else
    say "the StatusNotifier watcher did not start"
  fi
fi
if [ "$DESKTOP_SESSION_TRAY" = none ] && command -v trayer >/dev/null; then
  # trayer takes the tray selection shortly after it starts; window tests
  # that need it wait for the selection themselves.
  start trayer trayer --edge bottom --align right --widthtype request --height 24
  DESKTOP_SESSION_TRAY=xembed
fi

timeout --kill-after=10 "$timeout_s" "$@" &
command_pid=$!
if [ -n "${DESKTOP_SESSION_PIDFILE:-}" ]; then
  echo "$command_pid command" >>"$DESKTOP_SESSION_PIDFILE"
fi
set +e
wait "$command_pid"
status=$?
set -e
command_pid=""
if [ $status -eq 124 ]; then
  say "the command ran out of time (${timeout_s}s)"
fi
exit $status
