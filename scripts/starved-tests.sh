#!/usr/bin/env bash
# Runs a build's tests where a test that depends on the machine's speed fails: on a few cores
# beside busy loops that take most of their time (a sleep that must outlast another, the order of
# two timers, a fixed wait for a child to start). Prints each round's summary and the tests that
# failed; exits 1 if any round failed. docs/conventions.md section 10 has the rule it checks.
#
#   bash scripts/starved-tests.sh                         # 3 rounds of the tests outside gui/ui/e2e
#   bash scripts/starved-tests.sh -r 5 -- -R Channel      # 5 rounds of the tests CTest selects
#   HOGS=24 CORES=0 JOBS=1 bash scripts/starved-tests.sh -r 50 -- -R 'Channel\.'   # one core, harder
#   bash scripts/starved-tests.sh --gui -r 3              # the GUI labels at twice the cores, no hogs
#   bash scripts/starved-tests.sh --page -r 3             # the ui, gui and e2e labels on 2 cores
#   HOGS=2 bash scripts/starved-tests.sh --page -r 3      # the same beside a busy loop on each core
#
# -b BUILD (default build/release), -r ROUNDS (default 3); after "--", CTest's own arguments.
# CORES (default 0,1), HOGS (busy loops, default 12) and JOBS (ctest -j, default 4) can be set.
# The GUI checks declare the cores they take (CTest's PROCESSORS), so --gui does not starve them
# with busy loops: it runs `ctest -L gui` at twice the machine's cores instead, which overcommits
# the machine as a busy CI run does. --page runs the page's browser tests, the GUI checks and the
# end-to-end scenarios as a 2-core machine does (`taskset -c CORES ctest -L 'ui|gui|e2e' -j 2`):
# there JOBS defaults to 2 and HOGS to none, and a check that takes more cores than -j runs alone.
set -u
cd "$(dirname "$0")/.."
build=build/release rounds=3 gui=0 page=0
usage="usage: starved-tests.sh [-b BUILD] [-r ROUNDS] [--gui | --page] [-- CTEST ARGS...]"
while [ $# -gt 0 ]; do
  case $1 in
    -b) build=$2; shift 2 ;;
    -r) rounds=$2; shift 2 ;;
    --gui) gui=1; shift ;;
    --page) page=1; shift ;;
    --) shift; break ;;
    *) echo "$usage" >&2; exit 2 ;;
  esac
done
((gui && page)) && { echo "$usage" >&2; exit 2; }
[ -f "$build/CTestTestfile.cmake" ] || { echo "starved-tests: no test tree in $build" >&2; exit 2; }
if [ $# -eq 0 ]; then
  if ((gui)); then set -- -L gui; elif ((page)); then set -- -L 'ui|gui|e2e'; else set -- -LE 'gui|ui|e2e'; fi
fi

log=$(mktemp -d -t starved.XXXXXX)
pids=()
stop_hogs() { ((${#pids[@]})) && kill "${pids[@]}" 2>/dev/null; }
trap stop_hogs EXIT
if ((gui)); then
  run=(ctest --test-dir "$build" -j "$(($(nproc) * 2))" --timeout 900 --output-on-failure "$@")
else
  cores=${CORES:-0,1}
  if ((page)); then hogs=${HOGS:-0} jobs=${JOBS:-2}; else hogs=${HOGS:-12} jobs=${JOBS:-4}; fi
  for _ in $(seq "$hogs"); do taskset -c "$cores" sh -c 'while :; do :; done' & pids+=($!); done
  run=(taskset -c "$cores" ctest --test-dir "$build" -j "$jobs" --timeout 900 --output-on-failure "$@")
fi

bad=0
for r in $(seq "$rounds"); do
  "${run[@]}" >"$log/round-$r.log" 2>&1
  echo "round $r: $(grep -E 'tests passed|No tests were found' "$log/round-$r.log" | tail -1)"
  if grep -qE '\((Failed|Timeout|SEGFAULT|Subprocess aborted)\)|\*\*\*(Failed|Timeout)' "$log/round-$r.log"; then
    bad=1
    grep -E '^\s+[0-9]+ - .*\((Failed|Timeout|SEGFAULT|Subprocess aborted)\)' "$log/round-$r.log"
  fi
done
echo "logs in $log"
exit $bad
