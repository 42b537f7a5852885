#!/usr/bin/env bash
# Installs what is missing, builds, and runs what the build offers today: the application's entry
# does not exist yet, so this runs the benchmark program, which drives the real core against the
# simulated workstation and prints what each operation costs.
set -euo pipefail
cd "$(dirname "$0")/.."
exec ./scripts/bench.sh "$@"
