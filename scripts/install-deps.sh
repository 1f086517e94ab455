#!/usr/bin/env bash
# Installs the Debian packages the project builds and tests with.
set -euo pipefail

packages=(
  g++ cmake ninja-build pkg-config
  qt6-base-dev libgl-dev
  # the window lists the machine's serial ports with it
  libserialport-dev
  # a site run hands its results to Icinga 2 over HTTPS with it
  libcurl4-openssl-dev
  libgtest-dev libgmock-dev
  xvfb xauth
  # pdftotext, pdffonts: the tests read the text and fonts of the PDF reports
  poppler-utils
  # the PDF report's fonts (DejaVu Sans, Sans Bold, Sans Mono), embedded
  fonts-dejavu-core
  # Wine's Tahoma: metric-compatible with the window's design font
  fonts-wine
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO="sudo"
export DEBIAN_FRONTEND=noninteractive
echo "installing: ${missing[*]}" >&2
if ! $SUDO apt-get install -y --no-install-recommends "${missing[@]}"; then
  $SUDO apt-get update
  $SUDO apt-get install -y --no-install-recommends "${missing[@]}"
fi
