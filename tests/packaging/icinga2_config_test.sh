#!/usr/bin/env bash
# The shipped Icinga 2 configuration (docs/icinga2/sensortest.conf) as
# Icinga 2 itself reads it: the CheckCommand and the service rule validate
# with hosts in the documented shape, and the rule gives a service to each
# host that names its sensor kind and to no other.
#   icinga2_config_test.sh DOCS_DIR
# Exits 77 (skipped) when Icinga 2 is not installed.
set -euo pipefail
docs=$(realpath "$1")
icinga2=$(command -v icinga2 || echo /usr/sbin/icinga2)
if [ ! -x "$icinga2" ]; then
  echo "icinga2 is not installed (apt-get install icinga2-bin): skipped"
  exit 77
fi
tmp=$(mktemp -d /tmp/sensortest-icinga2.XXXXXX)
trap 'rm -rf "$tmp"' EXIT
mkdir -p "$tmp"/{data,cache,log,spool,run}
cp "$docs/icinga2/sensortest.conf" "$tmp/"
cat >"$tmp/icinga2.conf" <<'CFG'
const PluginDir = "/usr/lib/nagios/plugins"  /* as Debian's constants.conf */
include <itl>
template Service "generic-service" {
  max_check_attempts = 3
  check_interval = 5m
  retry_interval = 1m
}
include "sensortest.conf"
object Host "mast-north" {
  address = "10.0.1.20"
  check_command = "dummy"
  vars.sensortest_sensor = "light sensor"
  vars.sensortest_port = 9000
}
object Host "turbine-7" {
  address = "10.0.2.7"
  check_command = "dummy"
  vars.sensortest_sensor = "ISpin sensor"
  vars.sensortest_extended = true
  vars.sensortest_warningx = [ "wind_speed_avg=25", "temperature=-20:45" ]
  vars.sensortest_criticalx = "wind_speed_avg=32"
}
object Host "mast-south" {
  address = "10.0.1.21"
  check_command = "dummy"
  vars.sensortest_sensor = 0  /* the light sensor by its index */
}
object Host "router" {
  address = "10.0.0.1"
  check_command = "dummy"
}
CFG
user=$(id -un) group=$(id -gn)
out=$("$icinga2" daemon -C -c "$tmp/icinga2.conf" -DRunAsUser="$user" -DRunAsGroup="$group" \
  -DDataDir="$tmp/data" -DCacheDir="$tmp/cache" -DLogDir="$tmp/log" -DSpoolDir="$tmp/spool" \
  -DInitRunDir="$tmp/run" 2>&1) || { echo "$out" | tail -n 30; echo "FAIL: Icinga 2 rejects the configuration"; exit 1; }
if grep -q "Instantiated 3 Services" <<<"$out" && grep -q "Instantiated 1 CheckCommand\|CheckCommands" <<<"$out"; then
  echo "ok: Icinga 2 validates the CheckCommand and applies 3 services"
  echo "icinga2 config: 1 passed, 0 failed"
else
  echo "$out" | tail -n 30
  echo "FAIL: want 3 services from the rule"
  echo "icinga2 config: 0 passed, 1 failed"
  exit 1
fi
