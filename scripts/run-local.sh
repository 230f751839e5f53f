#!/usr/bin/env bash
# The program's local configuration: the client pinned to the test peer's key, the peer on
# 127.0.0.1 (the messenger and the update files on one port), then the client's window. Ending
# the client (the tray's "Выход", or Ctrl+C here) ends the peer.
#
#   bash scripts/run-local.sh [client arguments...]
#
# The peer keeps its long-term key in build/local/peer-state (made on its first start), so the
# client is rebuilt only when that key or the sources change. It keeps its messenger there too
# (messenger.json, written when it stops, read when it starts: accounts, chats, groups, messages
# and media), so a run goes on where the last one ended; the first run starts with the demo data,
# and so does a run after that file is deleted. KORVENNA_LOCAL_PORT picks another port than 47443.
# The peer serves build/local/update-files, whose manifest publishes the program's own version, so
# no update is offered. The manifest is written anew at every start; to see the update banner, put
# a newer version in it while the program runs (the page checks at login and every 300 s, and the
# peer reads the file for every request).
#
# For the check of the local run itself (shell/tests/local_run_check.py): KORVENNA_LOCAL_BUILD
# names another folder than build/local, and KORVENNA_LOCAL_PEER and KORVENNA_LOCAL_PROGRAM, given
# together, are the peer and the client as they are: nothing is set up, configured or built, and no
# update manifest is written (the client is then pointed at the peer by the caller).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

build=${KORVENNA_LOCAL_BUILD:-$root/build/local}
state=$build/peer-state
port=${KORVENNA_LOCAL_PORT:-47443}
peer_program=${KORVENNA_LOCAL_PEER:-}
client_program=${KORVENNA_LOCAL_PROGRAM:-}
prebuilt=false
if [ -n "$peer_program" ] && [ -n "$client_program" ]; then
  prebuilt=true
elif [ -n "$peer_program" ] || [ -n "$client_program" ]; then
  echo "run-local: KORVENNA_LOCAL_PEER and KORVENNA_LOCAL_PROGRAM go together" >&2
  exit 2
fi
mkdir -p "$build"

# A configuration already in place is kept: the build tool reruns CMake itself when a build file
# changes, and a second start with nothing to build takes seconds.
configure() {
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release "$@" >"$build.configure.log" 2>&1 || {
    cat "$build.configure.log"
    exit 1
  }
}
cached() { sed -n "s/^$1:[A-Z]*=//p" "$build/CMakeCache.txt" 2>/dev/null; }

updates=$build/update-files
if ! $prebuilt; then
  bash scripts/setup.sh
  peer_program=$build/testing/peer/korvenna_peer
  client_program=$build/shell/korvenna
  # The peer first: its key is the client's build setting.
  [ -f "$build/build.ninja" ] || configure
  cmake --build "$build" -j "$(nproc)" --target korvenna_peer
  key=$("$peer_program" --print-key --state-dir "$state")
  if ! [[ $key =~ ^[0-9A-Fa-f]{128}$ ]]; then
    echo "run-local: the peer gave no usable key: '$key'" >&2
    exit 1
  fi

  if [ "$(cached KORVENNA_SERVER_HOST)" != 127.0.0.1 ] || [ "$(cached KORVENNA_SERVER_PORT)" != "$port" ] ||
    [ "$(cached KORVENNA_UPDATE_PORT)" != "$port" ] || [ "$(cached KORVENNA_SERVER_PUBLIC_KEY)" != "$key" ]; then
    configure -DKORVENNA_SERVER_HOST=127.0.0.1 -DKORVENNA_SERVER_PORT="$port" -DKORVENNA_UPDATE_PORT="$port" \
      -DKORVENNA_SERVER_PUBLIC_KEY="$key"
  fi
  cmake --build "$build" -j "$(nproc)" --target korvenna

  # The update files: a manifest at the build's manifest path publishing the build's own version.
  manifest=$updates$(cached KORVENNA_UPDATE_MANIFEST_PATH)
  mkdir -p "$(dirname "$manifest")"
  printf '%s\n%s\n' "$(cached KORVENNA_APP_VERSION)" "$(date -u +%Y-%m-%d)" >"$manifest"
fi
mkdir -p "$updates"

peer_pid=""
cleanup() {
  if [ -n "$peer_pid" ] && kill -0 "$peer_pid" 2>/dev/null; then
    kill "$peer_pid" 2>/dev/null || true
    wait "$peer_pid" 2>/dev/null || true
  fi
  rm -f "$build/peer.port"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# --keep-state: the messenger is saved when the peer stops (SIGTERM from the clean-up above, or
# the terminal's Ctrl+C) and served again at its next start.
"$peer_program" --port "$port" --state-dir "$state" --update-dir "$updates" --keep-state >"$build/peer.port" &
peer_pid=$!
# The peer's first line is its port, written once it listens.
for _ in $(seq 100); do
  [ -s "$build/peer.port" ] && break
  if ! kill -0 "$peer_pid" 2>/dev/null; then
    echo "run-local: the peer did not start (a messenger.json it refuses, left by another version of" \
      "the peer, can be deleted: rm $state/messenger.json)" >&2
    exit 1
  fi
  sleep 0.1
done
if [ "$(head -n1 "$build/peer.port" 2>/dev/null)" != "$port" ]; then
  echo "run-local: the peer is not listening on 127.0.0.1:$port" >&2
  exit 1
fi
echo "run-local: test peer on 127.0.0.1:$port (pid $peer_pid)" >&2
echo "run-local: the peer keeps its accounts, chats and messages between runs; to start afresh: rm $state/messenger.json" >&2

status=0
"$client_program" "$@" || status=$?
exit "$status"
