#!/usr/bin/env bash
# Installs what is missing, builds the release and the sanitizer configurations and runs every
# test in both (the page's tests and the fuzzers run once, in their own configurations).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

bash scripts/setup.sh

jobs=$(nproc)
build() {  # build <dir> <cmake args...>
  local dir=$1
  shift
  cmake -S "$root" -B "$dir" -G Ninja "$@" >"$dir.configure.log" 2>&1 || {
    cat "$dir.configure.log"
    return 1
  }
  cmake --build "$dir" -j "$jobs"
}

mkdir -p build
build build/release -DCMAKE_BUILD_TYPE=Release
build build/asan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKORVENNA_SANITIZE=ON -DKORVENNA_UI=OFF

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:strict_string_checks=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

echo "== tests (release)"
ctest --test-dir build/release --output-on-failure -j "$jobs" -LE fuzz
echo "== tests (AddressSanitizer + UndefinedBehaviorSanitizer)"
ctest --test-dir build/asan --output-on-failure -j "$jobs" -LE fuzz

# The fuzzers need clang's libFuzzer. libstdc++ 12 hides <expected> unless __cpp_concepts says
# 202002, which clang 16 implements but does not advertise; the define only lifts that gate.
if grep -rqs --include=CMakeLists.txt korvenna_fuzzer "$root"/*/ "$root"/platform/*/ 2>/dev/null; then
  echo "== fuzzers (bounded runs)"
  build build/fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKORVENNA_FUZZ=ON -DKORVENNA_UI=OFF \
    -DKORVENNA_BENCH=OFF -DCMAKE_C_COMPILER=clang-16 -DCMAKE_CXX_COMPILER=clang++-16 \
    "-DCMAKE_CXX_FLAGS=-Wno-macro-redefined -D__cpp_concepts=202002L"
  ctest --test-dir build/fuzz --output-on-failure -j "$jobs" -L fuzz
fi
