# Shared by the monitoring engine tests (sourced, after engine_harness.sh):
# a simulated site of fault scenarios for the passive site runs, and the
# states its JSON Lines say each device's service must show.
#
#   start_passive_site SIM NET DIR
# starts one simulator on NET.11 to NET.14 (and a second port on NET.11)
# and writes DIR/site.csv (every device), DIR/away.csv (the one device a
# run delivers while the engine is away) and DIR/run.csv (the others).
start_passive_site() {
  local sim=$1 net=$2 dir=$3 i port port2
  cat >"$dir/scenarios.txt" <<SCEN
$net.11,light,healthy
$net.11,precipitation,error-flag
$net.12,light,gps-warning
$net.12,hygro_thermo,bad-crc
$net.13,light,sensor-error
$net.14,visibility,hardware-warning
SCEN
  setsid "$sim" --listen "$net.11-$net.14:0" --listen "$net.11:0" --scenario-file "$dir/scenarios.txt" \
    >"$dir/site-sim.out" 2>&1 &
  pids+=($!)
  for i in $(seq 50); do
    [ "$(grep -c 'listening on' "$dir/site-sim.out")" -ge 2 ] && break
    sleep 0.1
  done
  port=$(sed -n "s/.*listening on $net\.11-$net\.14:\([0-9]*\).*/\1/p" "$dir/site-sim.out")
  port2=$(sed -n "s/.*listening on $net\.11:\([0-9]*\).*/\1/p" "$dir/site-sim.out")
  if [ -z "$port" ] || [ -z "$port2" ]; then
    echo "the site's simulator did not start:" >&2
    cat "$dir/site-sim.out" >&2
    return 1
  fi
  # names with characters Nagios refuses in object names: they become '_'
  {
    echo "name,sensor,ip,port"
    echo "North light,light sensor,$net.11,$port"
    echo "North rain (roof),precipitation monitor,$net.11,$port2"
    echo "East light,light sensor,$net.12,$port"
    echo "East hygro,hygro-thermo transmitter,$net.12,$port"
    echo "West visibility,visibility sensor,$net.14,$port"
  } >"$dir/run.csv"
  printf 'name,sensor,ip,port\nSouth light,light sensor,%s,%s\n' "$net.13" "$port" >"$dir/away.csv"
  { cat "$dir/run.csv"; tail -n 1 "$dir/away.csv"; } >"$dir/site.csv"
}

# "host<TAB>service<TAB>state<TAB>status line" of each device in JSON
# Lines files: the address, the name (characters in REFUSED become '_'),
# the state its verdict makes and the status line's start.
expected_results() {  # REFUSED FILE...
  local refused=$1
  shift
  jq -r '{"pass": 0, "pass with warnings": 1, "fail": 2}[.verdict] as $state
    | [.ip, .name, $state, ("SENSORTEST " + ["OK", "WARNING", "CRITICAL"][$state] + " - " + .sensor + " " + .ip + ":" + .port)]
    | @tsv' "$@" |
    awk -F'\t' -v refused="$refused" 'BEGIN { OFS = "\t" }
      { n = ""; for (i = 1; i <= length($2); i++) { c = substr($2, i, 1); n = n (index(refused, c) ? "_" : c) }
        $2 = n; print }'
}

# Compares "host<TAB>service<TAB>state<TAB>output<TAB>perfdata<TAB>long
# output" lines an engine recorded (ACTUAL) with the expected ones; counts
# into passed and failed.
compare_results() {  # ENGINE EXPECTED ACTUAL
  local host service state status line got_state got_output
  while IFS=$'\t' read -r host service state status; do
    line=$(awk -F'\t' -v h="$host" -v s="$service" '$1 == h && $2 == s' "$3")
    IFS=$'\x1f' read -r got_state got_output got_perf got_long < <(awk -F'\t' '{ printf "%s\x1f%s\x1f%s\x1f%s\n", $3, $4, $5, $6 }' <<<"$line")
    # the performance data and the report as long output, as plugin mode gives them
    if [ "$got_state" = "$state" ] && [[ $got_output == "$status"* ]] &&
      [[ $got_perf =~ ^time=[0-9]+\.[0-9]{3}s\;\;\;0\ tries=[0-9]+\;\;\;0 ]] && [[ $got_long =~ ^Start\ .*\ test ]]; then
      echo "ok: $1 passive $host!$service state $got_state, '$got_output'"
      passed=$((passed + 1))
    else
      echo "FAIL: $1 passive $host!$service: want state $state and output starting '$status'; the engine recorded '$line'"
      failed=$((failed + 1))
    fi
  done <"$2"
}
