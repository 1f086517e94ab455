#!/usr/bin/env bash
# Installs the Debian packages that building the package and checking it
# need, beyond scripts/install-deps.sh: dpkg-shlibdeps and dpkg-buildflags
# (dpkg-dev, file), lintian, the validators of the desktop entry and the
# AppStream metainfo, Xvfb for the screenshot, man and bash-completion for
# the man pages and completion, Nagios 4 for the end-to-end check, Icinga 2
# to validate its example configuration, and clang-format for the style check.
set -euo pipefail

packages=(
  dpkg-dev file fakeroot
  lintian desktop-file-utils appstream
  xvfb xauth
  man-db bash-completion
  nagios4-core icinga2-bin
  clang-format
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
