#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (address and undefined-behaviour sanitizers) and runs each
# for a fixed time. Usage: scripts/fuzz.sh [seconds per target, default 60]
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
seconds="${1:-60}"
cmake -S . -B build-fuzz -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_C_COMPILER=clang \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELMORA_FUZZ=ON -DVELMORA_BUILD_TESTS=OFF -DVELMORA_BUILD_BENCH=OFF \
  -DCMAKE_CXX_FLAGS="-fsanitize=fuzzer-no-link,address,undefined" >/dev/null
cmake --build build-fuzz --target RequestParserFuzz AnalysisPostFuzz BundleInfoFuzz
# Each target takes inputs up to the largest its reader accepts: the information-list reader refuses
# lists above 1 MiB before parsing, and only inputs that large reach every one of its checks.
declare -A maxLength=([RequestParserFuzz]=8192 [AnalysisPostFuzz]=8192 [BundleInfoFuzz]=1048576)
for target in RequestParserFuzz AnalysisPostFuzz BundleInfoFuzz; do
  corpus="build-fuzz/corpus/${target}"
  mkdir -p "$corpus"
  echo "== ${target} for ${seconds} s"
  ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=halt_on_error=1 \
    "build-fuzz/fuzz/${target}" -max_total_time="${seconds}" -max_len="${maxLength[$target]}" -print_final_stats=1 "$corpus" "fuzz/seeds/${target}"
done
