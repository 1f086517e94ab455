#!/usr/bin/env bash
# End to end with a real monitoring engine: Nagios 4 schedules
# check_sensortest against simulated devices (healthy, with a warning,
# faulty) and one misconfigured service, so that OK, WARNING, CRITICAL and
# UNKNOWN each come back, and one with thresholds of readings, with the command and service template shipped in
# docs/nagios/sensortest.cfg; the test reads the states and performance data
# that Nagios recorded in its status file.
#
#   nagios_engine_test.sh SIM DOCS_DIR (--binary SENSORTEST_CLI | --plugin-dir DIR)
#
# --binary checks a build (the program is copied in as check_sensortest);
# --plugin-dir an installed package (/usr/lib/nagios/plugins).
# Exits 77 (skipped) when Nagios 4 is not installed. Bounded to about three
# minutes; every process it starts is ended on exit.
set -euo pipefail

sim=$(realpath "$1") docs=$(realpath "$2") mode=$3 target=$(realpath "$4")
nagios=$(command -v nagios4 || echo /usr/sbin/nagios4)
# the object definitions the Nagios package ships
stock=/etc/nagios4/objects
if [ ! -x "$nagios" ]; then
  echo "nagios4 is not installed (apt-get install nagios4-core): skipped"
  exit 77
fi

tmp=$(mktemp -d /tmp/sensortest-nagios.XXXXXX)
source "$(dirname "${BASH_SOURCE[0]}")/engine_harness.sh"
cleanup() {
  stop_process_groups
  rm -rf "$tmp"
}
trap cleanup EXIT

# Two devices on a loopback subnet of their own, each on a port the
# simulator picks.
net="127.$((100 + RANDOM % 100)).$((1 + RANDOM % 250))"
start_sim() {  # ADDRESS SCENARIO
  setsid "$sim" --listen "$1:0" --scenario "light=$2" >"$tmp/sim-$1.out" 2>&1 &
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
start_sim "$net.1" healthy
start_sim "$net.2" sensor-error
start_sim "$net.3" gps-warning
healthy_port=$(sim_port "$net.1")
faulty_port=$(sim_port "$net.2")
warning_port=$(sim_port "$net.3")
# a site of fault scenarios for the passive site runs
source "$(dirname "${BASH_SOURCE[0]}")/passive_site.sh"
start_passive_site "$sim" "$net" "$tmp"
if [ "$mode" = --binary ]; then cli=$target; else cli=$(command -v sensortest-cli); fi
# the characters Nagios refuses in object names, as --emit replaces them
refused='`~!$%^&*|'"'"'"<>?,()=;\\'

mkdir -p "$tmp/checkresults" "$tmp/plugins"
# the shipped command and template, as they are (copied for Nagios' user)
cp "$docs/nagios/sensortest.cfg" "$tmp/sensortest.cfg"
if [ "$mode" = --binary ]; then
  cp "$target" "$tmp/plugins/check_sensortest"
  plugin_dir="$tmp/plugins"
else
  plugin_dir=$target
fi

# Nagios drops root privileges; its files then belong to that user.
if [ "$(id -u)" -eq 0 ]; then
  if id nagios >/dev/null 2>&1; then user=nagios group=$(id -gn nagios); else user=nobody group=nogroup; fi
  chown -R "$user:$group" "$tmp"
else
  user=$(id -un) group=$(id -gn)
fi

# the site's hosts and services for passive results, as --emit writes them
"$cli" --site "$tmp/site.csv" --emit nagios --passive >"$tmp/site-passive.cfg"
"$cli" --site "$tmp/site.csv" --emit nagios >"$tmp/site-active.cfg"

cat >"$tmp/resource.cfg" <<CFG
\$USER1\$=$plugin_dir
CFG
# the stock timeperiods, contacts and templates of the Nagios package: the
# shipped template builds on its generic-service
cat >"$tmp/objects.cfg" <<CFG
define host {
    name                    sensor-host
    use                     generic-host
    register                0
    max_check_attempts      1
    check_period            24x7
    notification_interval   0
    contact_groups          admins
}
define host {
    use                     sensor-host
    host_name               sensor-healthy
    address                 $net.1
}
define host {
    use                     sensor-host
    host_name               sensor-faulty
    address                 $net.2
}
define host {
    use                     sensor-host
    host_name               sensor-warning
    address                 $net.3
}
define host {
    use                     sensor-host
    host_name               sensor-misconfigured
    address                 $net.1
}
define host {
    use                     sensor-host
    host_name               sensor-readings
    address                 $net.1
}
define service {
    use                     sensortest-service
    host_name               sensor-healthy
    service_description     light sensor
    check_command           check_sensortest!light sensor!-p $healthy_port -w 20 -c 40
}
define service {
    use                     sensortest-service
    host_name               sensor-faulty
    service_description     light sensor
    check_command           check_sensortest!light sensor!-p $faulty_port -t 30:unknown
}
define service {
    use                     sensortest-service
    host_name               sensor-warning
    service_description     light sensor
    check_command           check_sensortest!0!--port=$warning_port
}
define service {
    use                     sensortest-service
    host_name               sensor-misconfigured
    service_description     light sensor
    check_command           check_sensortest!light sensor!-p 0
}
define service {
    use                     sensortest-service
    host_name               sensor-readings
    service_description     light sensor
    check_command           check_sensortest!light sensor!-p $healthy_port --warningx sensitivity=5: --criticalx temperature=20
}
CFG
# interval_length 1: the template's intervals count seconds here, so the
# first checks come at once and the run stays short.
cat >"$tmp/nagios.cfg" <<CFG
cfg_file=$stock/commands.cfg
cfg_file=$stock/contacts.cfg
cfg_file=$stock/timeperiods.cfg
cfg_file=$stock/templates.cfg
cfg_file=$tmp/sensortest.cfg
cfg_file=$tmp/objects.cfg
cfg_file=$tmp/site-passive.cfg
resource_file=$tmp/resource.cfg
log_file=$tmp/nagios.log
status_file=$tmp/status.dat
status_update_interval=1
object_cache_file=$tmp/objects.cache
precached_object_file=$tmp/objects.precache
temp_file=$tmp/nagios.tmp
temp_path=$tmp
lock_file=$tmp/nagios.lock
retain_state_information=0
state_retention_file=$tmp/retention.dat
check_external_commands=1
command_file=$tmp/nagios.cmd
query_socket=$tmp/nagios.qh
check_result_path=$tmp/checkresults
nagios_user=$user
nagios_group=$group
interval_length=1
service_inter_check_delay_method=n
host_inter_check_delay_method=n
max_service_check_spread=1
max_host_check_spread=1
execute_host_checks=0
enable_notifications=0
enable_flap_detection=0
use_syslog=0
log_rotation_method=n
service_check_timeout=60
illegal_macro_output_chars=\`~\$&|'"<>
CFG
chown "$user:$group" "$tmp"/*.cfg 2>/dev/null || true

if ! "$nagios" -v "$tmp/nagios.cfg" >"$tmp/verify.out" 2>&1; then
  cat "$tmp/verify.out"
  echo "FAIL: Nagios rejects the configuration"
  exit 1
fi
# the shipped template gives every service its periods and contacts
if ! grep -q "Total Warnings: 0" "$tmp/verify.out"; then
  cat "$tmp/verify.out"
  echo "FAIL: Nagios warns about the configuration"
  exit 1
fi

# the active services --emit writes validate as well
sed "s|^cfg_file=$tmp/site-passive.cfg|cfg_file=$tmp/site-active.cfg|" "$tmp/nagios.cfg" >"$tmp/nagios-active.cfg"
if ! "$nagios" -v "$tmp/nagios-active.cfg" >"$tmp/verify-active.out" 2>&1 ||
  ! grep -q "Total Warnings: 0" "$tmp/verify-active.out"; then
  cat "$tmp/verify-active.out"
  echo "FAIL: Nagios rejects or warns about the active services --emit nagios writes"
  exit 1
fi

# Nagios is not running yet: the result waits in the spool
spool=$tmp/spool.jsonl
status=0
"$cli" --site "$tmp/away.csv" --json "$tmp/away.jsonl" --nagios-command-file "$tmp/nagios.cmd" --spool "$spool" \
  >/dev/null 2>"$tmp/away.err" || status=$?
if [ $status -ne 1 ] || ! grep -q "^sensortest-cli: Nagios' command file $tmp/nagios.cmd: " "$tmp/away.err" ||
  [ "$(wc -l <"$spool")" -ne 1 ]; then
  cat "$tmp/away.err"
  echo "FAIL: a run while Nagios is away: want status 1, the error line and one result in the spool; got status $status"
  exit 1
fi
echo "ok: with Nagios away: '$(head -n 1 "$tmp/away.err")', one result in the spool"

setsid "$nagios" "$tmp/nagios.cfg" >"$tmp/nagios.out" 2>&1 &
nagios_pid=$!
pids+=($nagios_pid)

# servicestatus blocks of status.dat as "host<TAB>state<TAB>output<TAB>perf<TAB>long"
statuses() {
  awk -F= '
    /^servicestatus \{/ { s = 1; h = st = o = p = l = ""; c = 0; next }
    s && /^\t}/ { if (c) printf "%s\t%s\t%s\t%s\t%s\n", h, st, o, p, l; s = 0; next }
    s {
      k = $1; sub(/^\t/, "", k); v = substr($0, index($0, "=") + 1)
      if (k == "host_name") h = v
      else if (k == "current_state") st = v
      else if (k == "plugin_output") o = v
      else if (k == "performance_data") p = v
      else if (k == "long_plugin_output") l = v
      else if (k == "has_been_checked") c = (v == 1)
    }' "$tmp/status.dat" 2>/dev/null || true
}

deadline=$((SECONDS + 150))
while [ $SECONDS -lt $deadline ]; do
  [ "$(statuses | wc -l)" -ge 5 ] && break
  if ! kill -0 "$nagios_pid" 2>/dev/null; then
    cat "$tmp/nagios.out" "$tmp/nagios.log" 2>/dev/null
    echo "FAIL: Nagios ended"
    exit 1
  fi
  sleep 1
done
sleep 1  # the status file lags the check results by up to a second

passed=0 failed=0
expect() {  # HOST STATE OUTPUT_PATTERN PERFDATA_PATTERN LONG_OUTPUT_PATTERN
  local line state output perf long
  line=$(statuses | awk -F'\t' -v h="$1" '$1 == h')
  # fields apart by a separator that is no blank (an empty one stays a field)
  IFS=$'\x1f' read -r state output perf long < <(awk -F'\t' '{ printf "%s\x1f%s\x1f%s\x1f%s\n", $2, $3, $4, $5 }' <<<"$line")
  if [ "$state" = "$2" ] && [[ $output =~ $3 ]] && [[ $perf =~ $4 ]] && [[ $long =~ $5 ]]; then
    echo "ok: $1 state $state, '$output', '$perf'"
    passed=$((passed + 1))
  else
    echo "FAIL: $1: want state $2, output like '$3', performance data like '$4' and long output like '$5'; Nagios recorded state '$state', output '$output', performance data '$perf', long output '$long'"
    failed=$((failed + 1))
  fi
}
# -v: the report as long output, after the line of a wait for another
# check of the same port (services of one port take turns)
waited='(waited [0-9.]+ s for another check of [^ ]+ \(PID [0-9]+\)\\n)?'
report="^${waited}Start light sensor test.*End light sensor test\$"
tries='tries=[1-9][0-9]*;;;0$'
expect sensor-healthy 0 "^SENSORTEST OK - light sensor $net\\.1:$healthy_port Light sensor OK$" \
  "^time=[0-9]+\\.[0-9]{3}s;20;40;0 $tries" "$report"
expect sensor-faulty 2 "^SENSORTEST CRITICAL - light sensor $net\\.2:$faulty_port light sensor reports error!$" \
  "^time=[0-9]+\\.[0-9]{3}s;;;0 $tries" "$report"
expect sensor-warning 1 "^SENSORTEST WARNING - light sensor $net\\.3:$warning_port No valid GPS signal!$" \
  "^time=[0-9]+\\.[0-9]{3}s;;;0 $tries" "$report"
# thresholds of readings: the readings after time and tries, each with its own
expect sensor-readings 2 "^SENSORTEST CRITICAL - light sensor $net\\.1:$healthy_port Light sensor OK - sensitivity 1\\.25 outside the warning range 5: - temperature 21\\.5 outside the critical range 20$" \
  "^time=[0-9]+\\.[0-9]{3}s;;;0 tries=[1-9][0-9]*;;;0 sensitivity=1\\.25;5:; latitude=50 longitude=8 light_d1=12\\.5 light_d2=13 light_d3=12\\.75 light_d4=12\\.25 direct_light=250 temperature=21\\.5;;20$" \
  "^${waited}Start light sensor test.*End light sensor test.*detailed information.*temperature: 21,5\$"
# a configuration mistake: UNKNOWN without performance data, the usage as long output
expect sensor-misconfigured 3 "^SENSORTEST UNKNOWN - bad port '0' \\(1 to 65535\\)$" '^$' '^Usage: '
# The site run with Nagios there: the spooled result first, then the
# others as they finish, through the command file.
for i in $(seq 100); do [ -p "$tmp/nagios.cmd" ] && break; sleep 0.1; done
status=0
"$cli" --site "$tmp/run.csv" --json "$tmp/run.jsonl" --nagios-command-file "$tmp/nagios.cmd" --spool "$spool" \
  >/dev/null 2>"$tmp/run.err" || status=$?
if [ $status -ne 1 ] || [ -s "$tmp/run.err" ] || [ -e "$spool" ]; then
  cat "$tmp/run.err"
  echo "FAIL: the run with Nagios there: want status 1, no error and no spool left; got status $status"
  failed=$((failed + 1))
fi
# "host<TAB>service<TAB>state<TAB>output<TAB>perf<TAB>long" of checked services
passive_statuses() {
  awk -F= '
    /^servicestatus \{/ { s = 1; h = d = st = o = p = l = ""; c = 0; next }
    s && /^\t}/ { if (c) printf "%s\t%s\t%s\t%s\t%s\t%s\n", h, d, st, o, p, l; s = 0; next }
    s {
      k = $1; sub(/^\t/, "", k); v = substr($0, index($0, "=") + 1)
      if (k == "host_name") h = v
      else if (k == "service_description") d = v
      else if (k == "current_state") st = v
      else if (k == "plugin_output") o = v
      else if (k == "performance_data") p = v
      else if (k == "long_plugin_output") l = v
      else if (k == "has_been_checked") c = (v == 1)
    }' "$tmp/status.dat" 2>/dev/null | grep "^$net\.1[1-4]"$'\t' || true
}
expected_results "$refused" "$tmp/away.jsonl" "$tmp/run.jsonl" >"$tmp/expected.tsv"
deadline=$((SECONDS + 30))
while [ $SECONDS -lt $deadline ] && [ "$(passive_statuses | wc -l)" -lt "$(wc -l <"$tmp/expected.tsv")" ]; do
  sleep 0.5
done
sleep 1 # the status file lags the results by up to a second
passive_statuses >"$tmp/passive.tsv"
compare_results nagios "$tmp/expected.tsv" "$tmp/passive.tsv"

if [ $failed -gt 0 ]; then
  echo "--- nagios log"
  cat "$tmp/nagios.log" 2>/dev/null || true
fi
echo "nagios engine: $passed passed, $failed failed"
[ $failed -eq 0 ]
