#!/usr/bin/env bash
# Installs what is missing, builds the release and the sanitizer configurations and runs every
# test in both (the page's tests and the fuzzers run once, in their own configurations). Each
# build and each test run prints its wall time, and a summary closes the run. The page and GUI
# tests of the release build run beside the sanitizer and fuzzer builds (see below).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

timings=()
timed() {  # timed <label> <command...>
  local label=$1 start=$SECONDS status=0
  shift
  echo "== $label"
  "$@" || status=$?
  local took=$((SECONDS - start))
  timings+=("$(printf '%-52s %4d min %02d s' "$label" $((took / 60)) $((took % 60)))")
  echo "== $label: $((took / 60)) min $((took % 60)) s"
  return $status
}
summary() {
  echo "== wall times"
  printf '%s\n' "${timings[@]}"
}
trap summary EXIT

timed "set-up" bash scripts/setup.sh
timed "format check" bash scripts/format_check.sh

jobs=$(nproc)
configure() {  # configure <dir> <cmake args...>
  local dir=$1
  shift
  cmake -S "$root" -B "$dir" -G Ninja "$@" >"$dir.configure.log" 2>&1 || {
    cat "$dir.configure.log"
    return 1
  }
}

mkdir -p build
configure build/release -DCMAKE_BUILD_TYPE=Release
timed "build (release)" cmake --build build/release -j "$jobs"
configure build/asan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKORVENNA_SANITIZE=ON -DKORVENNA_UI=OFF
# The fuzzers need clang's libFuzzer. libstdc++ 12 hides <expected> unless __cpp_concepts says
# 202002, which clang 16 implements but does not advertise; the define only lifts that gate.
configure build/fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKORVENNA_FUZZ=ON -DKORVENNA_UI=OFF \
  -DKORVENNA_BENCH=OFF -DCMAKE_C_COMPILER=clang-16 -DCMAKE_CXX_COMPILER=clang++-16 \
  "-DCMAKE_CXX_FLAGS=-Wno-macro-redefined -D__cpp_concepts=202002L"

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:strict_string_checks=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

# The release build's page and GUI tests (labels ui, gui, e2e) spend about half their time waiting
# for the programs they drive, so the other two builds go on beside them, at the lowest priority:
# they take what the tests leave, and the tests keep the cores they declare (PROCESSORS). Their
# output is shown in one piece once they end. Every other test runs alone, after the builds.
gui_log=build/release-gui-tests.log
gui_start=$SECONDS
(
  status=0
  ctest --test-dir build/release --output-on-failure -j "$jobs" -L 'ui|gui|e2e' >"$gui_log" 2>&1 || status=$?
  echo "$((SECONDS - gui_start))" >"$gui_log.seconds"
  exit $status
) &
gui_tests=$!
echo "== tests (release: ui, gui, e2e): started beside the next two builds, output in $gui_log"
build_status=0
timed "build (AddressSanitizer + UndefinedBehaviorSanitizer)" nice -n 19 cmake --build build/asan -j "$jobs" ||
  build_status=$?
if ((build_status == 0)); then
  timed "build (fuzzers)" nice -n 19 cmake --build build/fuzz -j "$jobs" --target korvenna_fuzzers || build_status=$?
fi
gui_status=0
wait "$gui_tests" || gui_status=$?
took=$(cat "$gui_log.seconds" 2>/dev/null || echo $((SECONDS - gui_start)))
timings+=("$(printf '%-52s %4d min %02d s' "tests (release: ui, gui, e2e), beside both builds" $((took / 60)) $((took % 60)))")
took=$((SECONDS - gui_start))
timings+=("$(printf '%-52s %4d min %02d s' "  the two builds and these tests together" $((took / 60)) $((took % 60)))")
echo "== tests (release: ui, gui, e2e): $(cat "$gui_log.seconds" 2>/dev/null || echo '?') s"
cat "$gui_log"
((gui_status == 0 && build_status == 0)) || exit 1

timed "tests (release: the rest)" ctest --test-dir build/release --output-on-failure -j "$jobs" -LE 'fuzz|ui|gui|e2e'
timed "tests (AddressSanitizer + UndefinedBehaviorSanitizer)" \
  ctest --test-dir build/asan --output-on-failure -j "$jobs" -LE fuzz
timed "fuzzers (bounded runs)" ctest --test-dir build/fuzz --output-on-failure -j "$jobs" -L fuzz
