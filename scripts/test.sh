#!/usr/bin/env bash
# Installs what is missing, checks formatting, builds everything with warnings as errors, and runs the whole test suite.
# Extra arguments go to ctest (for example: -L logic).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
# Formatting: every source file as the repository's .clang-format writes it.
find src sim tests bench fuzz -type f \( -name '*.cpp' -o -name '*.hpp' -o -name '*.h' \) -print0 | xargs -0 -r clang-format --dry-run -Werror
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELMORA_WERROR=ON >/dev/null
cmake --build build --parallel "$(nproc)"
cd build
exec ctest --no-label-summary --output-on-failure --timeout 300 --parallel "$(nproc)" "$@"
