#!/usr/bin/env bash
# Installs what is needed, builds (warnings are errors), and runs every test.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/scripts/install-deps.sh"
dir="${BUILD_DIR:-$root/build}"
"$root/scripts/build.sh" "$dir" -DSENSORTEST_WERROR=ON "$@"
cd "$dir"
QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j "$(nproc)"
