#!/usr/bin/env bash
# Installs every Debian package that building, testing and running Velmora needs.
# Non-interactive and idempotent: when everything is present it does nothing.
set -euo pipefail

PACKAGES=(
  build-essential cmake ninja-build ccache pkg-config git
  clang libclang-rt-14-dev clang-format
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  nlohmann-json3-dev libasio-dev libcurl4-openssl-dev libcpp-httplib-dev
  libkissfft-dev libcairo2-dev libpango1.0-dev libturbojpeg0-dev libjpeg62-turbo-dev libgif-dev libwebp-dev
  libutf8proc-dev libre2-dev libfmt-dev libsodium-dev libicu-dev
  libplist-dev tesseract-ocr tesseract-ocr-eng libtesseract-dev libleptonica-dev
  qt6-base-dev qt6-declarative-dev qml6-module-qtquick qml6-module-qtquick-controls
  qml6-module-qtquick-layouts qml6-module-qtquick-window qml6-module-qtquick-templates
  qml6-module-qtqml-workerscript libcld2-dev libgl-dev
  # The X input extension's raw key events for the global hot key.
  libx11-dev libxi-dev
  libpocketsphinx-dev libsphinxbase-dev pocketsphinx-en-us libpulse-dev
  qml6-module-qtquick-shapes qml6-module-qt-labs-qmlmodels qml6-module-qttest qt6-svg-dev
  fonts-inter fonts-noto-core fonts-noto-cjk fonts-material-design-icons-iconfont
  # The rounded design of the system font (free, under the SIL Open Font License).
  fonts-quicksand
  qml6-module-qtquick-dialogs qml6-module-qt-labs-folderlistmodel espeak-ng
  libarchive-dev
  fonts-dejavu-core curl ca-certificates
  # The locale sources and character maps that localedef compiles a locale from (a test builds one).
  locales
  # A virtual X server, a window manager that frames windows, and synthetic key presses: the tests of
  # the global hot key and of the side-by-side layout run on a real X display.
  xvfb openbox libxtst-dev
  # A session bus and the desktop's accessibility bus (its launcher and registry): the screen reader's
  # test reads the window over AT-SPI on its own X display.
  dbus-daemon at-spi2-core
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive

# Another install (unattended upgrades on a fresh machine, a second checkout)
# may hold the package manager's locks. apt waits for the dpkg lock itself when
# given DPkg::Lock::Timeout, but not for the lists lock that `update` takes nor
# for the archives lock, so a run that still fails on a lock is retried until
# the same deadline.
LOCK_WAIT_SECONDS="${VELMORA_APT_LOCK_WAIT:-900}"
apt_get() {
  local deadline=$((SECONDS + LOCK_WAIT_SECONDS)) err rc
  err="$(mktemp)"
  while true; do
    rc=0
    $SUDO apt-get -o DPkg::Lock::Timeout="$LOCK_WAIT_SECONDS" "$@" 2>"$err" || rc=$?
    if [ "$rc" -ne 0 ] && grep -q -e 'Could not get lock' -e 'Unable to lock' "$err" &&
      [ "$SECONDS" -lt "$deadline" ]; then
      echo "Waiting for another package manager run to release its lock..." >&2
      sleep 5
      continue
    fi
    cat "$err" >&2
    rm -f "$err"
    return "$rc"
  done
}

echo "Installing: ${missing[*]}"
apt_get update -qq
apt_get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
