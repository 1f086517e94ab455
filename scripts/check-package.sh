#!/usr/bin/env bash
# Checks the built packages the way users get them:
#   scripts/check-package.sh SENSORTEST_CLI_DEB SENSORTEST_DEB
# lintian on both; sensortest-cli installed alone (without recommended
# packages): its programs (--version, one check against the installed
# simulator, the plugin under its own name, man -w), Nagios 4 and Icinga 2
# with the installed plugin and example configurations; then sensortest (the
# window): --version, its desktop entry, metainfo, icons and man page; then
# purge, leaving nothing. A package that was installed before this script
# ran is left alone: the script stops rather than replace it. Ends with the
# packages it installed removed, also when a step fails.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
[ $# -eq 2 ] || { echo "usage: $0 SENSORTEST_CLI_DEB SENSORTEST_DEB" >&2; exit 2; }
cli_deb="$(realpath "$1")" gui_deb="$(realpath "$2")"
"$root/scripts/install-ci-deps.sh"
SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO="sudo"
export DEBIAN_FRONTEND=noninteractive

installed() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q "install ok installed"; }
for p in sensortest-cli sensortest; do
  if installed "$p"; then
    echo "$p is installed on this machine already; remove it first (this check installs and purges its own)" >&2
    exit 1
  fi
done

echo "--- lintian"
# Tags kept on purpose are listed, with the reason, in the README
# (section "The Debian packages").
lintian --info --display-level ">=warning" --fail-on error,warning \
  --suppress-tags-from-file "$root/packaging/lintian-suppressed-tags" "$cli_deb" "$gui_deb"

echo "--- package relations"
cli_depends=$(dpkg-deb -f "$cli_deb" Depends)
echo "sensortest-cli Depends: $cli_depends"
if grep -qiE 'qt6-?(gui|widgets|qpa)|libqt6(gui|widgets)|libgl1|libx11|libxcb' <<<"$cli_depends"; then
  echo "sensortest-cli depends on a graphical library"; exit 1
fi
grep -q 'libqt6core6' <<<"$cli_depends" || { echo "sensortest-cli does not depend on Qt Core"; exit 1; }
[ "$(dpkg-deb -f "$gui_deb" Recommends)" = "fonts-wine" ] || { echo "sensortest does not recommend fonts-wine"; exit 1; }
if dpkg-deb -f "$gui_deb" Depends | grep -q sensortest-cli; then
  echo "sensortest depends on sensortest-cli, though they share no file"; exit 1
fi
shared=$(comm -12 <(dpkg-deb -c "$cli_deb" | awk '$1 !~ /^d/ { print $6 }' | sort) \
                  <(dpkg-deb -c "$gui_deb" | awk '$1 !~ /^d/ { print $6 }' | sort))
[ -z "$shared" ] || { echo "files in both packages: $shared"; exit 1; }

ours=()
sim_pid=""
cleanup() {
  [ -n "$sim_pid" ] && kill "$sim_pid" 2>/dev/null && wait "$sim_pid" 2>/dev/null
  [ ${#ours[@]} -gt 0 ] && $SUDO apt-get purge -y "${ours[@]}" >/dev/null 2>&1 || true
}
trap cleanup EXIT

echo "--- install sensortest-cli alone"
ours+=(sensortest-cli)
$SUDO apt-get install -y --no-install-recommends "$cli_deb"
version=$(sed -n 's/^project(sensortest VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt")
[ "$(sensortest-cli --version)" = "sensortest-cli $version" ]
status=0
out=$(/usr/lib/nagios/plugins/check_sensortest --version) || status=$?
[ "$status" -eq 3 ] && [ "$out" = "check_sensortest $version" ] || { echo "check_sensortest --version: '$out' ($status)"; exit 1; }
for page in sensortest-cli sensortest-sim check_sensortest; do man -w "$page"; done
test -s /usr/share/doc/sensortest-cli/examples/nagios/sensortest.cfg
test -s /usr/share/doc/sensortest-cli/examples/icinga2/sensortest.conf
[ ! -e /usr/bin/sensortest ] || { echo "/usr/bin/sensortest without the window's package"; exit 1; }

sim_out=$(mktemp)
sensortest-sim --listen 127.0.0.1:0 --scenario light=gps-warning >"$sim_out" 2>&1 &
sim_pid=$!
for _ in $(seq 50); do grep -q "listening on" "$sim_out" && break; sleep 0.1; done
port=$(sed -n 's/.*listening on 127.0.0.1:\([0-9]*\).*/\1/p' "$sim_out")
rm -f "$sim_out"
sensortest-cli --sensor "light sensor" --ip 127.0.0.1 --port "$port"
status=0
/usr/lib/nagios/plugins/check_sensortest --sensor "light sensor" -H localhost -p "$port" -w 20 -c 40 || status=$?
[ "$status" -eq 1 ] || { echo "check_sensortest: exit $status, want 1 (WARNING)"; exit 1; }
kill "$sim_pid"; wait "$sim_pid" 2>/dev/null || true; sim_pid=""

echo "--- Nagios with the installed plugin and example configuration"
"$root/tests/packaging/nagios_engine_test.sh" /usr/bin/sensortest-sim /usr/share/doc/sensortest-cli/examples \
  --plugin-dir /usr/lib/nagios/plugins
echo "--- Icinga 2 with the installed plugin and example configuration"
"$root/tests/packaging/icinga2_engine_test.sh" /usr/bin/sensortest-sim /usr/share/doc/sensortest-cli/examples \
  --plugin-dir /usr/lib/nagios/plugins

echo "--- install sensortest (the window)"
ours+=(sensortest)
$SUDO apt-get install -y --no-install-recommends "$gui_deb"
[ "$(sensortest --version)" = "sensortest $version" ]
man -w sensortest
desktop-file-validate /usr/share/applications/com.tessavel.sensortest.desktop
appstreamcli validate --no-net /usr/share/metainfo/com.tessavel.sensortest.metainfo.xml
release=$(sed -n 's/.*<release version="[^"]*" date="\([0-9-]*\)".*/\1/p' /usr/share/metainfo/com.tessavel.sensortest.metainfo.xml)
[ "$release" = "$(date -u -d "$(sed -n 's/^ -- .*>  //p' "$root/packaging/changelog" | head -n1)" +%F)" ] ||
  { echo "metainfo release date $release is not the changelog's"; exit 1; }
for size in 16 22 24 32 48 64 128 256; do
  test -s "/usr/share/icons/hicolor/${size}x${size}/apps/sensortest.png"
done
test -s /usr/share/doc/sensortest/screenshot.png
test -x /usr/bin/sensortest
# the PDF writer sensortest-cli --pdf runs comes with the window's package
test -x /usr/libexec/sensortest/sensortest-pdf

echo "--- purge"
$SUDO apt-get purge -y "${ours[@]}"
for p in "${ours[@]}"; do
  left=$(dpkg -L "$p" 2>/dev/null || true)
  [ -z "$left" ] || { echo "files of $p left after purge: $left"; exit 1; }
done
ours=()
for f in /usr/bin/sensortest /usr/bin/sensortest-cli /usr/bin/sensortest-sim /usr/lib/nagios/plugins/check_sensortest \
         /usr/libexec/sensortest /usr/share/doc/sensortest /usr/share/doc/sensortest-cli; do
  [ ! -e "$f" ] && [ ! -L "$f" ] || { echo "$f left after purge"; exit 1; }
done
echo "packages: installed, checked and removed"
