#!/usr/bin/env bash
# A real browser renders the commissioning report: sensortest-cli checks a
# site of 20 devices against the simulator (four masts, each with five
# sensors behind one converter port; two of them answer with bad checksums), writes the HTML and the PDF, and headless Chromium renders the
# HTML to a PNG, which must be there and more than a blank page.
#   scripts/check-report-render.sh BUILD_DIR [PNG]
# The PNG goes to BUILD_DIR/commissioning-report.png unless named; the
# README's picture (docs/images/commissioning-report.png) is made this way.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
[ $# -ge 1 ] && [ $# -le 2 ] || { echo "usage: $0 BUILD_DIR [PNG]" >&2; exit 2; }
build="$(realpath "$1")"
png="$(realpath -m "${2:-$build/commissioning-report.png}")"

if ! command -v chromium >/dev/null; then
  SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get install -y --no-install-recommends chromium || {
    $SUDO apt-get update
    $SUDO apt-get install -y --no-install-recommends chromium
  }
fi

work="$(mktemp -d)"
sim_pid=""
cleanup() {
  [ -n "$sim_pid" ] && kill "$sim_pid" 2>/dev/null && wait "$sim_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

# 20 devices, five on each of 4 addresses of one port; two of them fail
printf '127.0.31.2,light,bad-checksum\n127.0.31.3,hygro_thermo,bad-crc\n' >"$work/scenarios"
"$build/sim/sensortest-sim" --listen 127.0.31.1-127.0.31.4:0 --scenario-file "$work/scenarios" \
  >"$work/sim.out" 2>&1 &
sim_pid=$!
for _ in $(seq 50); do grep -q "listening on" "$work/sim.out" && break; sleep 0.1; done
port=$(sed -n 's/.*listening on [0-9.-]*:\([0-9]*\).*/\1/p' "$work/sim.out")
[ -n "$port" ] || { cat "$work/sim.out" >&2; exit 1; }

kinds=("light sensor" "precipitation monitor" "hygro-thermo transmitter" "climate sensor" "visibility sensor")
short=(light rain hygro climate visibility)
{
  echo "name,sensor,ip,port,edition,notes"
  for i in $(seq 1 20); do
    kind="${kinds[$(((i - 1) % 5))]}" name="Mast $(((i + 4) / 5)) ${short[$(((i - 1) % 5))]}"
    notes=""
    [ "$i" -eq 1 ] && notes="checked from the mast ladder"
    [ "$i" -eq 13 ] && notes="cable gland replaced"
    echo "$name,$kind,127.0.31.$(((i + 4) / 5)),$port,standard,$notes"
  done
} >"$work/north-field.csv"

status=0
"$build/cli/sensortest-cli" --site "$work/north-field.csv" --title "North field" \
  --technician "A. Technician" --notes "Commissioned after the mast works." \
  --html "$work/report.html" --pdf "$work/report.pdf" >"$work/cli.out" 2>&1 || status=$?
[ "$status" -eq 1 ] || { cat "$work/cli.out" >&2; echo "sensortest-cli: exit $status, want 1 (two failed)" >&2; exit 1; }
grep -q "^total: 20 devices, 18 passed, 0 passed with warnings, 2 failed, 0 cancelled, 0 not run" "$work/cli.out" || { cat "$work/cli.out" >&2; exit 1; }
test -s "$work/report.pdf"

rm -f "$png"
chromium --headless --no-sandbox --disable-gpu --disable-quic --no-first-run --disable-background-networking \
  --disable-component-update --disable-sync --user-data-dir="$work/profile" --window-size=1200,1600 \
  --screenshot="$png" "file://$work/report.html" >"$work/chromium.out" 2>&1 || {
  cat "$work/chromium.out" >&2
  exit 1
}
size=$(stat -c %s "$png" 2>/dev/null || echo 0)
# a blank 1200x1600 page compresses to a few kilobytes
[ "$size" -gt 40000 ] || { echo "$png: $size bytes, not a rendered report" >&2; exit 1; }
[ "$(head -c 8 "$png" | od -An -tx1 | tr -d ' \n')" = "89504e470d0a1a0a" ] || { echo "$png is not a PNG" >&2; exit 1; }
echo "report rendered: $png ($size bytes)"
