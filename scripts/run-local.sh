#!/usr/bin/env bash
# The program's local configuration: the client pinned to the test peer's key, the peer on
# 127.0.0.1 (the messenger and the update files on one port), then the client's window. Ending
# the client ends the peer.
#
#   bash scripts/run-local.sh [client arguments...]
#
# The peer keeps its long-term key in build/local/peer-state (made on its first start), so the
# client is rebuilt only when that key or the sources change. KORVENNA_LOCAL_PORT picks another
# port than 47443. The peer serves build/local/update-files, whose manifest publishes the program's
# own version, so no update is offered. The manifest is written anew at every start; to see the
# update banner, put a newer version in it while the program runs (the page checks at login and
# every 300 s, and the peer reads the file for every request).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
bash scripts/setup.sh

build=$root/build/local
state=$build/peer-state
port=${KORVENNA_LOCAL_PORT:-47443}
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

# The peer first: its key is the client's build setting.
[ -f "$build/build.ninja" ] || configure
cmake --build "$build" -j "$(nproc)" --target korvenna_peer
key=$("$build/testing/peer/korvenna_peer" --print-key --state-dir "$state")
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
updates=$build/update-files
manifest=$updates$(cached KORVENNA_UPDATE_MANIFEST_PATH)
mkdir -p "$(dirname "$manifest")"
printf '%s\n%s\n' "$(cached KORVENNA_APP_VERSION)" "$(date -u +%Y-%m-%d)" >"$manifest"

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

"$build/testing/peer/korvenna_peer" --port "$port" --state-dir "$state" --update-dir "$updates" >"$build/peer.port" &
peer_pid=$!
# The peer's first line is its port, written once it listens.
for _ in $(seq 100); do
  [ -s "$build/peer.port" ] && break
  kill -0 "$peer_pid" 2>/dev/null || { echo "run-local: the peer did not start" >&2; exit 1; }
  sleep 0.1
done
if [ "$(head -n1 "$build/peer.port" 2>/dev/null)" != "$port" ]; then
  echo "run-local: the peer is not listening on 127.0.0.1:$port" >&2
  exit 1
fi
echo "run-local: test peer on 127.0.0.1:$port (pid $peer_pid)" >&2

status=0
"$build/shell/korvenna" "$@" || status=$?
exit "$status"
