#!/usr/bin/env bash
# Checks a built package the way a user gets it: scripts/check-package.sh DEB
# lintian; apt-get install of the file; the installed programs (--version,
# one check against the installed simulator, the plugin under its own name,
# man -w), the installed desktop entry and metainfo; Nagios with the
# installed plugin and example configuration; then purge, leaving nothing.
# Ends with the installed package removed, also when a step fails.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
deb="$(realpath "$1")"
"$root/scripts/install-ci-deps.sh"
SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO="sudo"
export DEBIAN_FRONTEND=noninteractive

echo "--- lintian"
# Tags kept on purpose are listed, with the reason, in the README
# (section "The Debian package").
lintian --info --display-level ">=warning" --fail-on error,warning \
  --suppress-tags-from-file "$root/packaging/lintian-suppressed-tags" "$deb"

echo "--- install"
sim_pid=""
cleanup() {
  [ -n "$sim_pid" ] && kill "$sim_pid" 2>/dev/null && wait "$sim_pid" 2>/dev/null
  $SUDO apt-get purge -y sensortest >/dev/null 2>&1 || true
}
trap cleanup EXIT
$SUDO apt-get install -y "$deb"

echo "--- installed programs"
version=$(sed -n 's/^project(sensortest VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt")
[ "$(sensortest-cli --version)" = "sensortest-cli $version" ]
for page in sensortest sensortest-cli sensortest-sim check_sensortest; do man -w "$page"; done
desktop-file-validate /usr/share/applications/com.tessavel.sensortest.desktop
appstreamcli validate --no-net /usr/share/metainfo/com.tessavel.sensortest.metainfo.xml
for size in 16 22 24 32 48 64 128 256; do
  test -s "/usr/share/icons/hicolor/${size}x${size}/apps/sensortest.png"
done
test -s /usr/share/doc/sensortest/screenshot.png
test -x /usr/bin/sensortest

sim_out=$(mktemp)
sensortest-sim --listen 127.0.0.1:0 --scenario light=gps-warning >"$sim_out" 2>&1 &
sim_pid=$!
for _ in $(seq 50); do grep -q "listening on" "$sim_out" && break; sleep 0.1; done
port=$(sed -n 's/.*listening on 127.0.0.1:\([0-9]*\).*/\1/p' "$sim_out")
rm -f "$sim_out"
sensortest-cli --sensor "light sensor" --ip 127.0.0.1 --port "$port"
status=0
/usr/lib/nagios/plugins/check_sensortest --sensor "light sensor" --ip 127.0.0.1 --port "$port" || status=$?
[ "$status" -eq 1 ] || { echo "check_sensortest: exit $status, want 1 (WARNING)"; exit 1; }
kill "$sim_pid"; wait "$sim_pid" 2>/dev/null || true; sim_pid=""

echo "--- Nagios with the installed plugin and example configuration"
"$root/tests/packaging/nagios_engine_test.sh" /usr/bin/sensortest-sim /usr/share/doc/sensortest/examples \
  --plugin-dir /usr/lib/nagios/plugins

echo "--- purge"
$SUDO apt-get purge -y sensortest
left=$(dpkg -L sensortest 2>/dev/null || true)
[ -z "$left" ] || { echo "files left after purge: $left"; exit 1; }
for f in /usr/bin/sensortest /usr/bin/sensortest-cli /usr/bin/sensortest-sim /usr/lib/nagios/plugins/check_sensortest; do
  [ ! -e "$f" ] && [ ! -L "$f" ] || { echo "$f left after purge"; exit 1; }
done
echo "package: installed, checked and removed"
