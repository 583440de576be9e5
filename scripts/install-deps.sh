#!/usr/bin/env bash
# Installs the Debian 12 packages that building, testing and running Korvane
# need, and only those that are missing.
set -euo pipefail

PACKAGES=(
  # toolchain
  build-essential cmake ninja-build pkgconf ccache git
  # Qt 6
  qt6-base-dev qt6-base-dev-tools qt6-charts-dev qt6-multimedia-dev qt6-svg-dev
  qt6-image-formats-plugins qt6-qpa-plugins libqt6opengl6-dev libgl-dev libglx-dev libopengl-dev
  qtkeychain-qt6-dev
  # storage, compression, text, crypto, parallel loops
  libsqlite3-dev zlib1g-dev libzip-dev libdeflate-dev libpcre2-dev libssl-dev libtbb-dev
  # batched reads of small files (io_uring)
  liburing-dev
  # media
  libavformat-dev libavcodec-dev libswresample-dev libavutil-dev ffmpeg
  libtag1-dev libheif-dev libraw-dev libexiv2-dev libjpeg62-turbo-dev libpng-dev
  # mail, reports
  libgmime-3.0-dev libxlsxwriter-dev libfreexl-dev
  # tests and benchmarks
  libgtest-dev libgmock-dev libbenchmark-dev xvfb xauth dbus dbus-x11 gnome-keyring libsecret-tools
  # fonts the interface uses
  fonts-bebas-neue fonts-liberation2 fonts-dejavu-core fonts-noto-color-emoji
  # desktop integration
  xdg-utils shared-mime-info desktop-file-utils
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

echo "Installing: ${missing[*]}"
SUDO=()
if [ "$(id -u)" -ne 0 ]; then
  SUDO=(sudo)
fi
export DEBIAN_FRONTEND=noninteractive
"${SUDO[@]}" apt-get update
"${SUDO[@]}" apt-get install -y --no-install-recommends "${missing[@]}"
