#!/usr/bin/env bash
# Installs what is missing, builds the application and starts it on its embedded default: the
# simulated workstation with the demo song (its companion plug-in instances posting while it
# plays), the stand-in backend with a scripted demo agent, the stand-in sign-in service (a demo
# account signs in by itself) and the stand-in update feed, all inside the one application
# process, which runs until "Quit Velmora" (Ctrl+Q) in the window's menu: closing the window only
# hides it, and Control-Alt-L or a second start shows it again.
#
#   ./scripts/run.sh                  the embedded default
#   ./scripts/run.sh --hosted         the maker's real backend, sign-in service and update feed
#                                     (also: VELMORA_SERVICES=hosted); the workstation stays simulated
#   ./scripts/run.sh --fresh          the embedded default from an empty demo profile
#   ./scripts/run.sh --print-health   prints the health document as JSON and quits (no display needed)
#
# Without a display, set QT_QPA_PLATFORM=offscreen to run with the window drawn off screen.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh

printHealth=0
for arg in "$@"; do
  case "$arg" in
    --print-health) printHealth=1 ;;
    --hosted) export VELMORA_SERVICES=hosted ;;
  esac
done

if [ "$printHealth" -eq 0 ] && [ -z "${QT_QPA_PLATFORM:-}" ] && [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "No display found. To run Velmora without one, use Qt's offscreen platform:" >&2
  echo "  QT_QPA_PLATFORM=offscreen ./scripts/run.sh" >&2
  echo "(--print-health works either way: ./scripts/run.sh --print-health)" >&2
  exit 2
fi

# The same tree as the test suite's (only the application's targets are built here).
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELMORA_WERROR=ON >/dev/null
cmake --build build --target velmora --parallel "$(nproc)" >/dev/null

# The application itself keeps the demo's files in a profile of its own ("Velmora-demo"), apart from
# a real installation's.
exec ./build/velmora "$@"
