#!/usr/bin/env bash
# The command-line package on a fresh Debian 12 system, as a monitoring
# server gets it: scripts/check-fresh-install.sh SENSORTEST_CLI_DEB [MIRROR]
# mmdebstrap makes a minimal bookworm (essential packages and apt) in a
# temporary folder; inside it, apt-get installs the package without
# recommended packages, no graphical library may come with it, and the
# installed check_sensortest answers --version and checks the installed
# simulator (OK) and a misconfigured port (UNKNOWN). Prints the packages the
# installation added. Needs root (or an unprivileged user namespace for
# mmdebstrap's unshare mode) and the Debian mirror.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
[ $# -ge 1 ] || { echo "usage: $0 SENSORTEST_CLI_DEB [MIRROR]" >&2; exit 2; }
deb="$(realpath "$1")"
mirror="${2:-http://deb.debian.org/debian}"
command -v mmdebstrap >/dev/null || "$root/scripts/install-ci-deps.sh"
version=$(sed -n 's/^project(sensortest VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt")

tmp=$(mktemp -d /tmp/sensortest-fresh.XXXXXX)
trap 'rm -rf "$tmp"' EXIT
cp "$deb" "$tmp/sensortest-cli.deb"
cat >"$tmp/inside.sh" <<'INSIDE'
set -eu
version=$1
export DEBIAN_FRONTEND=noninteractive
dpkg-query -W -f '${Package}\n' | sort >/tmp/before
apt-get install -y --no-install-recommends /tmp/sensortest-cli.deb
dpkg-query -W -f '${Package}\n' | sort >/tmp/after
added=$(comm -13 /tmp/before /tmp/after | grep -vx sensortest-cli)
echo "sensortest-cli brought $(echo "$added" | wc -l) more packages: $(echo $added)"
gui=$(grep -iE '^(libqt6(gui|widgets|opengl|xcb)|qt6-qpa|libgl1|libglx|libegl|libx11|libxcb|libwayland|libdrm|mesa|libllvm)' /tmp/after || true)
if [ -n "$gui" ]; then
  echo "FAIL: graphical libraries installed: $(echo $gui)"
  exit 1
fi
echo "ok: no graphical library"

plugin=/usr/lib/nagios/plugins/check_sensortest
status=0
out=$($plugin --version) || status=$?
[ "$status" -eq 3 ] && [ "$out" = "check_sensortest $version" ] ||
  { echo "FAIL: check_sensortest --version: '$out', exit $status"; exit 1; }
echo "ok: $out"

sensortest-sim --listen 127.0.0.1:0 --scenario light=healthy >/tmp/sim.out 2>&1 &
sim=$!
trap 'kill $sim 2>/dev/null || true' EXIT
for _ in $(seq 50); do grep -q "listening on" /tmp/sim.out && break; sleep 0.1; done
port=$(sed -n 's/.*listening on 127.0.0.1:\([0-9]*\).*/\1/p' /tmp/sim.out)
status=0
out=$($plugin --sensor "light sensor" -H 127.0.0.1 -p "$port" -w 20 -c 40) || status=$?
case "$status:$out" in
  "0:SENSORTEST OK - light sensor 127.0.0.1:$port Light sensor OK | time="*";20;40;0 tries="*) echo "ok: $out" ;;
  *) echo "FAIL: check against the simulator: '$out', exit $status"; exit 1 ;;
esac
status=0
out=$($plugin --sensor "light sensor" -H 127.0.0.1 -p '') || status=$?
[ "$status" -eq 3 ] && [ "$(echo "$out" | head -n1)" = "SENSORTEST UNKNOWN - the port is empty" ] ||
  { echo "FAIL: empty port: '$out', exit $status"; exit 1; }
echo "ok: $(echo "$out" | head -n1)"
# without the window's package a PDF is refused, naming where it would be
printf 'name,sensor,ip,port\nMast,0,127.0.0.1,%s\n' "$port" >/tmp/site.csv
status=0
out=$(sensortest-cli --site /tmp/site.csv --pdf /tmp/site.pdf 2>&1) || status=$?
[ "$status" -eq 2 ] && [ "$out" = "sensortest-cli: cannot write /tmp/site.pdf: PDF reports need the sensortest package (the window's), which brings /usr/libexec/sensortest/sensortest-pdf" ] ||
  { echo "FAIL: PDF without its writer: '$out', exit $status"; exit 1; }
echo "ok: $out"
INSIDE

echo "--- a fresh Debian 12 (bookworm) with sensortest-cli"
mmdebstrap --variant=apt --skip=check/empty \
  --customize-hook="copy-in $tmp/sensortest-cli.deb $tmp/inside.sh /tmp" \
  --customize-hook="chroot \"\$1\" sh /tmp/inside.sh $version" \
  bookworm "$tmp/root" "$mirror"
echo "fresh install: sensortest-cli installed and checked"
