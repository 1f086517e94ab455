#!/usr/bin/env bash
# Installs, builds and runs the tool against the device simulator: the window
# when a display is there, otherwise the seven checks through the CLI.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/scripts/install-deps.sh"
dir="${BUILD_DIR:-$root/build}"
"$root/scripts/build.sh" "$dir"

"$dir/sim/sensortest-sim" &
sim=$!
trap 'kill $sim 2>/dev/null || true' EXIT
sleep 0.5

if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  "$dir/app/sensortest" "$@"
else
  status=0
  for kind in "light sensor" "precipitation monitor" "hygro-thermo transmitter" "climate sensor" \
              "visibility sensor" "ISpin sensor" "Converter test"; do
    echo "=== $kind"
    "$dir/cli/sensortest-cli" --sensor "$kind" --ip 127.0.0.1 "$@" || status=1
    echo
  done
  exit $status
fi
