#!/usr/bin/env bash
# Installs what is missing, builds the release and the sanitizer configurations and runs every
# test in both (the page's tests and the fuzzers run once, in their own configurations). Each
# build and each test run prints its wall time, and a summary closes the run.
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
timed "build (AddressSanitizer + UndefinedBehaviorSanitizer)" cmake --build build/asan -j "$jobs"

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:strict_string_checks=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

timed "tests (release)" ctest --test-dir build/release --output-on-failure -j "$jobs" -LE fuzz
timed "tests (AddressSanitizer + UndefinedBehaviorSanitizer)" \
  ctest --test-dir build/asan --output-on-failure -j "$jobs" -LE fuzz

# The fuzzers need clang's libFuzzer. libstdc++ 12 hides <expected> unless __cpp_concepts says
# 202002, which clang 16 implements but does not advertise; the define only lifts that gate.
configure build/fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKORVENNA_FUZZ=ON -DKORVENNA_UI=OFF \
  -DKORVENNA_BENCH=OFF -DCMAKE_C_COMPILER=clang-16 -DCMAKE_CXX_COMPILER=clang++-16 \
  "-DCMAKE_CXX_FLAGS=-Wno-macro-redefined -D__cpp_concepts=202002L"
timed "build (fuzzers)" cmake --build build/fuzz -j "$jobs" --target korvenna_fuzzers
timed "fuzzers (bounded runs)" ctest --test-dir build/fuzz --output-on-failure -j "$jobs" -L fuzz
