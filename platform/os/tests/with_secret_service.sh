#!/usr/bin/env bash
# with_secret_service.sh keyring|none <program> [args...]
#
# Runs a test program in a fresh temporary HOME, unattended and without a display:
#   keyring  its own session bus with a Secret Service (the keyring daemon, secrets component
#            only) whose login keyring is created with an empty password and left unlocked;
#   none     a session bus address that leads nowhere, so no Secret Service can be reached.
# The program finds the mode in KORVENNA_TEST_SECRET_SERVICE. The daemon started here is
# stopped here, whatever the program does; the temporary HOME is removed afterwards.
set -euo pipefail

if [ "${1:-}" = "--inside-bus" ]; then
  shift
  # Now inside the private session bus: start the daemon, wait until it owns its bus name.
  printf '\n' | gnome-keyring-daemon --foreground --unlock --components=secrets \
    >"$HOME/keyring-daemon.log" 2>&1 &
  daemon=$!
  stop_daemon() {
    kill "$daemon" 2>/dev/null || true
    wait "$daemon" 2>/dev/null || true
  }
  trap stop_daemon EXIT
  owned=""
  for _ in $(seq 1 200); do
    if dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
      org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null |
      grep -q 'boolean true'; then
      owned=yes
      break
    fi
    if ! kill -0 "$daemon" 2>/dev/null; then
      break
    fi
    sleep 0.05
  done
  if [ -z "$owned" ]; then
    echo "with_secret_service: the keyring daemon did not come up" >&2
    cat "$HOME/keyring-daemon.log" >&2 || true
    exit 1
  fi
  export KORVENNA_TEST_SECRET_SERVICE=keyring
  status=0
  "$@" || status=$?
  exit "$status"
fi

mode=${1:?usage: with_secret_service.sh keyring|none program [args...]}
shift
[ $# -gt 0 ] || { echo "with_secret_service: no program given" >&2; exit 2; }

home=$(mktemp -d "${TMPDIR:-/tmp}/korvenna-home.XXXXXX")
trap 'rm -rf "$home"' EXIT
export HOME="$home"
export XDG_RUNTIME_DIR="$home/run"
mkdir -m 0700 "$XDG_RUNTIME_DIR"
unset XDG_CONFIG_HOME XDG_DATA_HOME XDG_CACHE_HOME DISPLAY WAYLAND_DISPLAY
unset GNOME_KEYRING_CONTROL SSH_AUTH_SOCK DBUS_SESSION_BUS_ADDRESS

status=0
case "$mode" in
  keyring)
    dbus-run-session -- bash "$0" --inside-bus "$@" || status=$?
    ;;
  none)
    export DBUS_SESSION_BUS_ADDRESS="unix:path=$home/no-bus-here"
    export KORVENNA_TEST_SECRET_SERVICE=none
    "$@" || status=$?
    ;;
  *)
    echo "with_secret_service: unknown mode '$mode'" >&2
    status=2
    ;;
esac
exit "$status"
