#!/usr/bin/env bash
# End to end with Icinga 2 running as a daemon: the CheckCommand and the
# service rule shipped in docs/icinga2/sensortest.conf, as they are, check
# simulated devices; hosts with and without a port, one with a time
# threshold and one misconfigured, so that OK, WARNING, CRITICAL and UNKNOWN
# each come back. The results are read from Icinga's performance data
# writer, with a template that also carries the state and the output.
#
#   icinga2_engine_test.sh SIM DOCS_DIR (--binary SENSORTEST_CLI | --plugin-dir DIR)
#
# --binary checks a build (the program is copied in as check_sensortest);
# --plugin-dir an installed package (/usr/lib/nagios/plugins).
# Icinga 2 gets its own configuration, state, log and spool folders.
# Exits 77 (skipped) when Icinga 2 is not installed. Bounded to about two
# minutes; every process it starts is ended on exit.
set -euo pipefail

sim=$(realpath "$1") docs=$(realpath "$2") mode=$3 target=$(realpath "$4")
icinga2=$(command -v icinga2 || echo /usr/sbin/icinga2)
if [ ! -x "$icinga2" ]; then
  echo "icinga2 is not installed (apt-get install icinga2-bin): skipped"
  exit 77
fi

tmp=$(mktemp -d /tmp/sensortest-icinga2.XXXXXX)
chmod 755 "$tmp"
source "$(dirname "${BASH_SOURCE[0]}")/engine_harness.sh"
cleanup() {
  stop_process_groups
  rm -rf "$tmp"
}
trap cleanup EXIT

# Devices on a loopback subnet of their own. The first listens on the light
# sensor's default port 9000, for the hosts that set no port; the others on
# ports the simulator picks.
net="127.$((100 + RANDOM % 100)).$((1 + RANDOM % 250))"
start_sim() {  # ADDRESS PORT SCENARIO
  setsid "$sim" --listen "$1:$2" --scenario "light=$3" >"$tmp/sim-$1.out" 2>&1 &
  pids+=($!)
}
sim_port() {  # ADDRESS -> the port the simulator bound
  local out="$tmp/sim-$1.out" i
  for i in $(seq 50); do
    if grep -q "listening on $1:" "$out"; then
      sed -n "s/.*listening on $1:\([0-9]*\).*/\1/p" "$out"
      return
    fi
    sleep 0.1
  done
  echo "simulator on $1 did not start:" >&2
  cat "$out" >&2
  return 1
}
start_sim "$net.1" 9000 healthy
start_sim "$net.2" 0 gps-warning
start_sim "$net.3" 0 sensor-error
sim_port "$net.1" >/dev/null
warning_port=$(sim_port "$net.2")
faulty_port=$(sim_port "$net.3")
# a site of fault scenarios for the passive site runs
source "$(dirname "${BASH_SOURCE[0]}")/passive_site.sh"
start_passive_site "$sim" "$net" "$tmp"
if [ "$mode" = --binary ]; then cli=$target; else cli=$(command -v sensortest-cli); fi

mkdir -p "$tmp"/{etc,data,cache,log,spool/perfdata,spool/tmp,run,plugins}
if [ "$mode" = --binary ]; then
  cp "$target" "$tmp/plugins/check_sensortest"
  plugin_dir="$tmp/plugins"
else
  plugin_dir=$target
fi
# the shipped CheckCommand and service rule, as they are
cp "$docs/icinga2/sensortest.conf" "$tmp/etc/"
# the site's hosts and services for passive results, as --emit writes them
"$cli" --site "$tmp/site.csv" --emit icinga2 --passive >"$tmp/etc/site.conf"

# The API on an address of the test's own subnet, with certificates of its
# own CA (the node's named NodeName, where Icinga looks for them).
api_host=$net.250
api_port=$((20000 + RANDOM % 40000))
while (echo >"/dev/tcp/$api_host/$api_port") 2>/dev/null; do api_port=$((20000 + RANDOM % 40000)); done
api=https://$api_host:$api_port
mkdir -p "$tmp/data/certs"
certs=$tmp/data/certs
openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=sensortest-ci CA" \
  -keyout "$tmp/ca.key" -out "$certs/ca.crt" 2>/dev/null
openssl req -newkey rsa:2048 -nodes -subj "/CN=sensortest-ci" \
  -keyout "$certs/sensortest-ci.key" -out "$tmp/node.csr" 2>/dev/null
printf 'subjectAltName=IP:%s,DNS:sensortest-ci\nextendedKeyUsage=serverAuth,clientAuth\n' "$api_host" >"$tmp/node.ext"
openssl x509 -req -days 2 -in "$tmp/node.csr" -CA "$certs/ca.crt" -CAkey "$tmp/ca.key" -CAcreateserial \
  -extfile "$tmp/node.ext" -out "$certs/sensortest-ci.crt" 2>/dev/null
site_password=site-$RANDOM$RANDOM reader_password=reader-$RANDOM$RANDOM
printf '%s\n' "$site_password" >"$tmp/site-password"
cat >"$tmp/etc/icinga2.conf" <<CFG
const PluginDir = "$plugin_dir"
const NodeName = "sensortest-ci"
include <itl>
template Service "generic-service" {
  max_check_attempts = 1
}
include "sensortest.conf"
include "site.conf"

object CheckerComponent "checker" { }
object Endpoint NodeName { }
object Zone "master" { endpoints = [ NodeName ] }
object ApiListener "api" {
  bind_host = "$api_host"
  bind_port = $api_port
}
/* what a site run needs, and nothing more */
object ApiUser "sensortest-site" {
  password = "$site_password"
  permissions = [ "actions/process-check-result" ]
}
/* the test reads the services back */
object ApiUser "reader" {
  password = "$reader_password"
  permissions = [ "objects/query/Service" ]
}
object PerfdataWriter "results" {
  service_perfdata_path = "$tmp/spool/perfdata/service-perfdata"
  service_temp_path = "$tmp/spool/tmp/service-perfdata"
  host_perfdata_path = "$tmp/spool/perfdata/host-perfdata"
  host_temp_path = "$tmp/spool/tmp/host-perfdata"
  service_format_template = "RESULT\\t\$host.name\$\\t\$service.state\$\\t\$service.perfdata\$\\t\$service.output\$"
  rotation_interval = 1s
}

template Host "sensor-host" {
  check_command = "dummy"
  max_check_attempts = 1
  vars.sensortest_sensor = "light sensor"
}
/* no port: the light sensor's default, 9000 */
object Host "default-port" {
  import "sensor-host"
  address = "$net.1"
}
object Host "own-port" {
  import "sensor-host"
  address = "$net.2"
  vars.sensortest_port = $warning_port
  vars.sensortest_warning = 20
  vars.sensortest_critical = 40
}
object Host "faulty" {
  import "sensor-host"
  address = "$net.3"
  vars.sensortest_port = $faulty_port
  vars.sensortest_timeout = "30:unknown"
}
/* a healthy sensor that took longer than its critical range allows */
object Host "slow" {
  import "sensor-host"
  address = "$net.1"
  vars.sensortest_critical = "~:0"
}
/* thresholds of readings: one LABEL=RANGE, and an array of them */
object Host "readings" {
  import "sensor-host"
  address = "$net.1"
  vars.sensortest_warningx = "sensitivity=5:"
  vars.sensortest_criticalx = [ "temperature=~:20", "light_d1=-5:50" ]
}
/* a configuration mistake: an IPv6 address */
object Host "ipv6" {
  import "sensor-host"
  address = "::1"
}
/* no sensor kind: no service */
object Host "router" {
  check_command = "dummy"
  address = "$net.1"
}
CFG

# Icinga drops root privileges; its folders then belong to that user.
if [ "$(id -u)" -eq 0 ]; then
  if id nagios >/dev/null 2>&1; then user=nagios group=$(id -gn nagios); else user=nobody group=nogroup; fi
  chown -R "$user:$group" "$tmp"
else
  user=$(id -un) group=$(id -gn)
fi
defines=(-DRunAsUser="$user" -DRunAsGroup="$group" -DConfigDir="$tmp/etc" -DDataDir="$tmp/data"
  -DCacheDir="$tmp/cache" -DLogDir="$tmp/log" -DSpoolDir="$tmp/spool" -DInitRunDir="$tmp/run")

if ! "$icinga2" daemon -C -c "$tmp/etc/icinga2.conf" "${defines[@]}" >"$tmp/validate.out" 2>&1; then
  tail -n 30 "$tmp/validate.out"
  echo "FAIL: Icinga 2 rejects the configuration"
  exit 1
fi
grep -q "Instantiated 12 Services" "$tmp/validate.out" || {
  tail -n 30 "$tmp/validate.out"
  echo "FAIL: want a service for each of the 6 hosts that name a sensor kind and each of the site's 6 devices"
  exit 1
}
# the active services --emit writes validate as well, in the place of the passive ones
"$cli" --site "$tmp/site.csv" --emit icinga2 >"$tmp/etc/site.conf"
if ! "$icinga2" daemon -C -c "$tmp/etc/icinga2.conf" "${defines[@]}" >"$tmp/validate-active.out" 2>&1 ||
  ! grep -q "Instantiated 12 Services" "$tmp/validate-active.out"; then
  tail -n 30 "$tmp/validate-active.out"
  echo "FAIL: Icinga 2 rejects the active services --emit icinga2 writes"
  exit 1
fi
"$cli" --site "$tmp/site.csv" --emit icinga2 --passive >"$tmp/etc/site.conf"

# Icinga is not running yet: the result waits in the spool
spool=$tmp/spool.jsonl
passive_run() {  # SITE_FILE NAME
  "$cli" --site "$1" --json "$tmp/$2.jsonl" --icinga2-api "$api" --icinga2-user sensortest-site \
    --icinga2-password-file "$tmp/site-password" --icinga2-ca "$certs/ca.crt" --spool "$spool" \
    >/dev/null 2>"$tmp/$2.err"
}
status=0
passive_run "$tmp/away.csv" away || status=$?
if [ $status -ne 1 ] || ! grep -q "^sensortest-cli: Icinga 2 at $api: " "$tmp/away.err" ||
  [ "$(wc -l <"$spool")" -ne 1 ]; then
  cat "$tmp/away.err"
  echo "FAIL: a run while Icinga 2 is away: want status 1, the error line and one result in the spool; got status $status"
  exit 1
fi
echo "ok: with Icinga 2 away: '$(head -n 1 "$tmp/away.err")', one result in the spool"

setsid "$icinga2" daemon -c "$tmp/etc/icinga2.conf" "${defines[@]}" >"$tmp/icinga2.out" 2>&1 &
icinga_pid=$!
pids+=($icinga_pid)

# RESULT<TAB>host<TAB>state<TAB>perfdata<TAB>output, the latest per host
results() {
  cat "$tmp"/spool/perfdata/service-perfdata* 2>/dev/null | awk -F'\t' '$1 == "RESULT" { r[$2] = $0 }
    END { for (h in r) print r[h] }'
}
# Icinga spreads the first checks over their first minute.
deadline=$((SECONDS + 100))
while [ $SECONDS -lt $deadline ]; do
  [ "$(results | wc -l)" -ge 6 ] && break
  if ! kill -0 "$icinga_pid" 2>/dev/null; then
    cat "$tmp/icinga2.out" 2>/dev/null
    echo "FAIL: Icinga 2 ended"
    exit 1
  fi
  sleep 1
done

passed=0 failed=0
perf_time='time=[0-9]+\.[0-9]{3}s;'
expect() {  # HOST STATE OUTPUT_PATTERN PERFDATA_PATTERN
  local line state perf output
  line=$(results | awk -F'\t' -v h="$1" '$2 == h')
  # fields apart by a separator that is no blank (an empty one stays a field)
  IFS=$'\x1f' read -r state perf output < <(awk -F'\t' '{ printf "%s\x1f%s\x1f%s\n", $3, $4, $5 }' <<<"$line")
  if [ "$state" = "$2" ] && [[ $output =~ $3 ]] && [[ $perf =~ $4 ]]; then
    echo "ok: $1 $state, '$output', '$perf'"
    passed=$((passed + 1))
  else
    echo "FAIL: $1: want $2, output like '$3' and performance data like '$4'; Icinga recorded '$line'"
    failed=$((failed + 1))
  fi
}
expect default-port OK "^SENSORTEST OK - light sensor $net\\.1:9000 Light sensor OK" \
  "^${perf_time};;0 tries=[1-9][0-9]*;;;0\$"
expect own-port WARNING "^SENSORTEST WARNING - light sensor $net\\.2:$warning_port No valid GPS signal!" \
  "^${perf_time}20;40;0 tries=[1-9][0-9]*;;;0\$"
expect faulty CRITICAL "^SENSORTEST CRITICAL - light sensor $net\\.3:$faulty_port light sensor reports error!" \
  "^${perf_time};;0 tries=[1-9][0-9]*;;;0\$"
expect slow CRITICAL "^SENSORTEST CRITICAL - light sensor $net\\.1:9000 Light sensor OK - check time [0-9.]+ s outside the critical range ~:0" \
  "^${perf_time};~:0;0 tries=[1-9][0-9]*;;;0\$"
# the readings after time and tries, each with its thresholds
expect readings CRITICAL "^SENSORTEST CRITICAL - light sensor $net\\.1:9000 Light sensor OK - sensitivity 1\\.25 outside the warning range 5: - temperature 21\\.5 outside the critical range ~:20 \$" \
  "^${perf_time};;0 tries=[1-9][0-9]*;;;0 sensitivity=1\\.25;5:; latitude=50 longitude=8 light_d1=12\\.5;;-5:50 light_d2=13 light_d3=12\\.75 light_d4=12\\.25 direct_light=250 temperature=21\\.5;;~:20\$"
expect ipv6 UNKNOWN "^SENSORTEST UNKNOWN - '::1' is an IPv6 address" '^$'
# The site run with Icinga 2 there: the spooled result first, then the
# others as they finish, through the API.
for i in $(seq 100); do
  curl -s -o /dev/null --cacert "$certs/ca.crt" "$api/v1" && break
  sleep 0.2
done
status=0
passive_run "$tmp/run.csv" run || status=$?
if [ $status -ne 1 ] || [ -s "$tmp/run.err" ] || [ -e "$spool" ]; then
  cat "$tmp/run.err"
  echo "FAIL: the run with Icinga 2 there: want status 1, no error and no spool left; got status $status"
  failed=$((failed + 1))
fi
# a device the emitted objects do not know: the engine says so, the result waits
printf 'name,sensor,ip,port\nNot emitted,light sensor,%s,%s\n' "$net.11" "$(tail -n 1 "$tmp/site.csv" | cut -d, -f4)" \
  >"$tmp/unknown.csv"
status=0
passive_run "$tmp/unknown.csv" unknown || status=$?
if [ $status -ne 0 ] || ! grep -q "^sensortest-cli: Icinga 2 at $api: no service '$net\.11!Not emitted'" "$tmp/unknown.err" ||
  [ "$(wc -l <"$spool" 2>/dev/null)" != 1 ]; then
  cat "$tmp/unknown.err"
  echo "FAIL: a result for a service Icinga 2 lacks: want status 0, the error line and the result in the spool; got status $status"
  failed=$((failed + 1))
else
  echo "ok: for a service Icinga 2 lacks: '$(head -n 1 "$tmp/unknown.err")', the result in the spool"
fi
# "host<TAB>service<TAB>state<TAB>output<TAB>perf<TAB>long" of the site's services, from the API
curl -s --cacert "$certs/ca.crt" -u "reader:$reader_password" -H 'Accept: application/json' \
  -H 'X-HTTP-Method-Override: GET' -X POST "$api/v1/objects/services" \
  -d '{"filter": "host.vars.sensortest_site == \"site\"", "attrs": ["host_name", "name", "state", "last_check_result"]}' |
  jq -r '.results[].attrs | select(.last_check_result != null)
    | [.host_name, .name, (.state | floor),
       (.last_check_result.output | split("\n") | .[0]), (.last_check_result.performance_data | join(" ")),
       (.last_check_result.output | split("\n") | .[1:] | join("\\n"))] | @tsv' >"$tmp/passive.tsv"
expected_results '!' "$tmp/away.jsonl" "$tmp/run.jsonl" >"$tmp/expected.tsv"
compare_results icinga2 "$tmp/expected.tsv" "$tmp/passive.tsv"

if [ $failed -gt 0 ]; then
  echo "--- icinga2 log"
  tail -n 40 "$tmp/log/icinga2/icinga2.log" 2>/dev/null || cat "$tmp/icinga2.out"
fi
echo "icinga2 engine: $passed passed, $failed failed"
[ $failed -eq 0 ]
