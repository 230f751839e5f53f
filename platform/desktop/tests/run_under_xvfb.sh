#!/usr/bin/env bash
# Runs one GUI test program on its own X server: Xvfb (a free display chosen by the server
# itself), openbox as the window manager and a private D-Bus session. Everything started here is
# stopped again, whatever the program does.
#
#   run_under_xvfb.sh <artifact folder> <program> [arguments...]
#
# Each run writes into a folder of its own below the artifact folder (named by its start time and
# process id, with "latest" pointing at the newest), so that two runs on one build tree, or two
# checks sharing an artifact folder, never overwrite each other's files: every argument that names
# the artifact folder or a path inside it is pointed into the run's folder.
set -euo pipefail

artifacts=${1%/}
shift
run_dir=$artifacts/$(date +%Y%m%d-%H%M%S)-$$
mkdir -p "$run_dir"
ln -sfn "$(basename "$run_dir")" "$artifacts/latest"
args=()
for arg in "$@"; do
  case $arg in
    "$artifacts") args+=("$run_dir") ;;
    "$artifacts"/*) args+=("$run_dir/${arg#"$artifacts"/}") ;;
    # The program runs in the core folder below: a relative path that names a file here is made
    # absolute.
    /*) args+=("$arg") ;;
    *) if [ -e "$arg" ]; then args+=("$PWD/$arg"); else args+=("$arg"); fi ;;
  esac
done
set -- "${args[@]}"
echo "run_under_xvfb: artifacts in $run_dir" >&2
work=$(mktemp -d)
xvfb_pid=""
wm_pid=""

# Processes of the run that outlive the program (a web process still writing its caches) work in
# the private folder: the folder goes once they have ended, each asked to stop and given a bounded
# wait, and a folder that still cannot go is said, never failing the check that ran.
leftovers() {
  local p
  for p in /proc/[0-9]*; do
    case $(readlink "$p/cwd" 2>/dev/null) in "$work" | "$work"/*) echo "${p#/proc/}" ;; esac
  done
}
cleanup() {
  [ -n "$wm_pid" ] && kill "$wm_pid" 2>/dev/null && wait "$wm_pid" 2>/dev/null || true
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null && wait "$xvfb_pid" 2>/dev/null || true
  local pids
  pids=$(leftovers)
  if [ -n "$pids" ]; then
    kill $pids 2>/dev/null || true
    for _ in $(seq 200); do
      [ -z "$(leftovers)" ] && break
      sleep 0.05
    done
    pids=$(leftovers)
    [ -n "$pids" ] && kill -KILL $pids 2>/dev/null || true
  fi
  rm -rf "$work" 2>/dev/null || rm -rf "$work" 2>/dev/null ||
    echo "run_under_xvfb: could not remove the private folder $work" >&2
}
trap cleanup EXIT

# Xvfb picks an unused display and writes its number to the descriptor given. It never resets:
# by default it does when its last client leaves, and a client that connects meanwhile is cut off
# (the first xprop below leaving just as the window manager connects made openbox fail to open the
# display, about one start in three hundred with forty starting side by side).
Xvfb -displayfd 3 -screen 0 1600x1000x24 -nolisten tcp -noreset 3>"$work/display" 2>"$work/xvfb.log" &
xvfb_pid=$!
for _ in $(seq 100); do
  [ -s "$work/display" ] && break
  kill -0 "$xvfb_pid" 2>/dev/null || { cat "$work/xvfb.log" >&2; exit 1; }
  sleep 0.1
done
[ -s "$work/display" ] || { echo "run_under_xvfb: Xvfb did not start" >&2; exit 1; }
export DISPLAY=":$(tr -d '[:space:]' <"$work/display")"
unset WAYLAND_DISPLAY
export GDK_BACKEND=x11

openbox --sm-disable >"$work/openbox.log" 2>&1 &
wm_pid=$!
# The checks judge what the window manager does (frame extents, maximise, moves): they start once
# it manages the screen, however long a busy machine takes to start it.
wm_ready=0
for _ in $(seq 1200); do
  xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && { wm_ready=1; break; }
  kill -0 "$wm_pid" 2>/dev/null || break
  sleep 0.1
done
if ((!wm_ready)); then
  echo "run_under_xvfb: the window manager did not start" >&2
  cat "$work/openbox.log" >&2
  exit 1
fi

# A private home, so that the web view's storage and caches stay out of the user's.
export HOME="$work/home"
export XDG_CONFIG_HOME="$HOME/.config" XDG_DATA_HOME="$HOME/.local/share" XDG_CACHE_HOME="$HOME/.cache"
export XDG_RUNTIME_DIR="$work/runtime"
mkdir -p "$HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
# The GUI checks' shared Python module.
gui_module=$(cd "$(dirname "${BASH_SOURCE[0]}")/../../../testing/gui" && pwd)
export PYTHONPATH="$gui_module${PYTHONPATH:+:$PYTHONPATH}"

# Every crash is named with its backtrace (testing/gui/crash_report.py): core files on, and the
# program runs in a folder of the private cache, which its programs inherit as their working folder
# and where the kernel's pattern "core" puts their core files; the sandboxed web process sees the
# cache at the same path. A pattern that sends them elsewhere (a pipe to a crash collector) is said.
ulimit -c unlimited 2>/dev/null || ulimit -c "$(ulimit -H -c)"
export KORVENNA_CORE_DIR="$XDG_CACHE_HOME/cores"
export KORVENNA_ARTIFACTS="$run_dir"
mkdir -p "$KORVENNA_CORE_DIR"
pattern=$(cat /proc/sys/kernel/core_pattern 2>/dev/null || echo "?")
case $pattern in
  core | core.*) ;;
  *) echo "run_under_xvfb: the kernel's core pattern is '$pattern': crashes are named from the programs' lines only" >&2 ;;
esac
# The checks run the view with the product's settings (web_tuning.hpp): without the GL compositor
# the web process starts no GL threads (the compositor's, Skia's GPU workers, Mesa's llvmpipe),
# whose crashes under heavy load are the driver's, not the program's. WebDriver's screenshot of such
# a view waits for its next paint, which korvenna_gui.screenshot_png brings about. A measurement
# may still turn settings off (KORVENNA_WEB_TUNING_OFF, read under automation only).
# GTK, GLib and fontconfig keep allocations for the life of the process; leak reports from an
# instrumented build would be theirs, not ours.
export ASAN_OPTIONS="${ASAN_OPTIONS:-}:detect_leaks=0"

status=0
(cd "$KORVENNA_CORE_DIR" && exec dbus-run-session -- "$@") || status=$?
# The last look, for what the program left unread (a program that is not a Python check, or one
# that ended before its report).
python3 "$gui_module/crash_report.py" "$run_dir" "$KORVENNA_CORE_DIR" || status=$((status ? status : 1))
exit "$status"
