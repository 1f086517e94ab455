#!/usr/bin/env bash
# Installs the Debian packages that CI needs beyond scripts/install-deps.sh:
# git (.ci/run lists the sources with it), dpkg-shlibdeps and
# dpkg-buildflags (dpkg-dev, file), lintian, the validators of the desktop
# entry and the AppStream metainfo, Xvfb for the screenshot, man and
# bash-completion for the man pages and completion, Nagios 4 and Icinga 2
# for the end-to-end checks (openssl, curl and jq for Icinga's API),
# prometheus for promtool (it checks the --prometheus file), mmdebstrap for the
# fresh Debian system the command-line package is installed in, and
# clang-format for the style check, clang-tidy for the function sizes,
# clang with its libFuzzer and sanitizer runtimes for scripts/fuzz.sh.
set -euo pipefail

packages=(
  git
  dpkg-dev file fakeroot
  lintian desktop-file-utils appstream
  xvfb xauth
  man-db bash-completion
  nagios4-core icinga2-bin
  prometheus
  # the passive site runs: the API's certificates, and reading it back
  openssl curl jq
  mmdebstrap
  clang-format
  clang-tidy
  clang libclang-rt-14-dev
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
if ! $SUDO apt-get -o DPkg::Lock::Timeout=900 install -y --no-install-recommends "${missing[@]}"; then
  $SUDO apt-get -o DPkg::Lock::Timeout=900 update
  $SUDO apt-get -o DPkg::Lock::Timeout=900 install -y --no-install-recommends "${missing[@]}"
fi
