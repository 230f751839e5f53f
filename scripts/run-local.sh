#!/usr/bin/env bash
# The program's main job on this machine. Until the desktop client exists, that is the crypto
# benchmark against its reference implementations.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build/release -j "$(nproc)"
if [ -x build/release/bench/crypto/crypto_bench ]; then
  exec build/release/bench/crypto/crypto_bench "$@"
fi
echo "nothing runnable yet: the benchmark has not been built" >&2
exit 1
