#!/usr/bin/env bash
# Installs the Debian 12 packages the project builds and tests with.
# Idempotent and non-interactive: only missing packages are installed, and the
# package lists are refreshed at most once per run.
set -euo pipefail

PACKAGES=(
  build-essential cmake pkg-config ccache
  libpoco-dev libsqlite3-dev sqlite3 libtinyxml-dev libutf8proc-dev libboost-dev
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  zlib1g-dev libssl-dev openssl
  libwxgtk3.2-dev libgtk-3-dev libayatana-appindicator3-dev libnotify-dev
  # The desktop's icon theme: the windows' standard pictures (copy, e-mail,
  # folders, file types, lock, information) come from it by name.
  adwaita-icon-theme
  xvfb xauth
  # The window tests' desktop session (tests/desktop/desktop-session.sh):
  # window manager, session bus, notification daemon, StatusNotifier watcher
  # and tray, XEmbed tray, and the notification recorder.
  openbox dbus-daemon libglib2.0-bin dunst
  haskell-status-notifier-item-utils haskell-gtk-sni-tray-utils trayer
  python3-dbus python3-gi util-linux
  tinyproxy-bin
  # Tests on other file systems than the machine's own: an exFAT disk through
  # FUSE (folds letter case, refuses some characters), a second btrfs disk,
  # and a backup put back with rsync.
  rsync exfat-fuse exfatprogs btrfs-progs fuse3
  # A network disk: a folder served by an SFTP server on a local port and
  # mounted through sshfs (numbers files afresh at each mount, reports no
  # change made on the share's own disk).
  sshfs openssh-sftp-server
  # The end-to-end run of the desktop program: keys and clicks through the X
  # server, and the windows' texts over the accessibility bus.
  xdotool at-spi2-core python3-pyatspi
  clang libclang-rt-14-dev
  # A real browser for the loopback server's web tests
  # (tests/desktop/shell/test_syncclient_browser.cpp), run headless.
  chromium
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  echo "install-deps: all packages present"
  exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
echo "install-deps: installing ${missing[*]}"
$SUDO apt-get update -q
$SUDO apt-get install -y -q --no-install-recommends "${missing[@]}" </dev/null
