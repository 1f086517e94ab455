#!/usr/bin/env bash
# Builds the two Debian packages from one build: scripts/package.sh [BUILD_DIR]
# A build of the three programs with Debian's hardening flags, the window's
# screenshot made under Xvfb, then cpack, which makes sensortest-cli (the
# command-line tool, monitoring plugin and simulator) and sensortest (the
# window). Prints the paths of the two .deb files, sensortest-cli's first.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
dir="${1:-$root/build-pkg}"
"$root/scripts/install-deps.sh"
"$root/scripts/install-ci-deps.sh"

# all of Debian's hardening, bindnow included
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
CXXFLAGS="$(dpkg-buildflags --get CXXFLAGS) $(dpkg-buildflags --get CPPFLAGS)" \
LDFLAGS="$(dpkg-buildflags --get LDFLAGS)" \
  cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DSENSORTEST_BUILD_TESTS=OFF -DSENSORTEST_SCREENSHOT=ON "${launcher[@]}" >/dev/null
cmake --build "$dir" -j "$(nproc)" >&2
rm -f "$dir"/sensortest_*.deb "$dir"/sensortest-cli_*.deb
(cd "$dir" && cpack -G DEB >&2)
ls "$dir"/sensortest-cli_*.deb "$dir"/sensortest_*.deb
