#!/usr/bin/env bash
# Builds and runs the benchmarks (an optimised build of its own). Extra arguments go to the
# benchmark program (for example: --benchmark_filter=AXLocator).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake -S . -B build-release -G Ninja -DCMAKE_BUILD_TYPE=Release -DVELMORA_BUILD_TESTS=OFF >/dev/null
cmake --build build-release --parallel "$(nproc)" --target velmora_bench
exec ./build-release/bench/velmora_bench "$@"
