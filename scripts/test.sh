#!/usr/bin/env bash
# Installs what is missing, builds everything with warnings as errors, and runs the whole test suite.
# Extra arguments go to ctest (for example: -L logic).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELMORA_WERROR=ON >/dev/null
cmake --build build --parallel "$(nproc)"
cd build
exec ctest --no-label-summary --output-on-failure --timeout 300 --parallel "$(nproc)" "$@"
