#!/usr/bin/env bash
# sensortest-cli.exe under Wine against the Linux simulator on loopback:
#   - each of the seven checks gives the Linux build's report bytes and exit
#     status (one check, stdout a file; a site run's report files, JSON
#     Lines, JUnit and HTML with the times taken out, the PDF's words; the
#     helper started as a child process);
#   - a second site run on the same JSON Lines file is refused while the
#     first holds it (the file lock);
#   - Ctrl+C (SIGINT, which Wine hands to the console handler) ends a
#     check that waits on a silent device within 1 s, with status 130.
#
#   cli_against_linux_sim.sh LINUX_BUILD_DIR SENSORTEST_CLI_EXE
set -euo pipefail

linux=$(cd "$1" && pwd)
exe=$(cd "$(dirname "$2")" && pwd)/$(basename "$2")
export WINEDEBUG=${WINEDEBUG:--all}
# the same locale on both sides (dates in the ISpin report follow it)
export LANG=en_US.UTF-8 LC_ALL=
work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

# an address of our own in 127.0.0.0/8, with the usual ports free there
address() { echo "127.$((RANDOM % 200 + 20)).$((RANDOM % 250 + 1)).$((RANDOM % 250 + 1))"; }

# Starts the simulator on ADDRESS with the given options; waits until it
# says it listens. Port 80 (the converter's page) needs root: without it
# the converter check is compared refused on both sides.
start_sim() {
  local at=$1 log=$2
  shift 2
  local ports=(--listen "$at:9000" --listen "$at:10502" --listen "$at:80")
  for attempt in 1 2; do
    "$linux/sim/sensortest-sim" "${ports[@]}" --verbose "$@" >"$log" 2>&1 &
    pids+=($!)
    for _ in $(seq 100); do
      [ "$(grep -c "listening on $at:" "$log" 2>/dev/null)" -eq $((${#ports[@]} / 2)) ] && return 0
      kill -0 "${pids[-1]}" 2>/dev/null || break
      sleep 0.05
    done
    kill "${pids[-1]}" 2>/dev/null || true
    [ "$attempt" -eq 1 ] && echo "the simulator without port 80: $(tail -1 "$log")" >&2
    ports=(--listen "$at:9000" --listen "$at:10502")
  done
  fail "the simulator did not start: $(cat "$log")"
}

healthy=$(address)
start_sim "$healthy" "$work/sim.log"
wine "$exe" --version >/dev/null  # the prefix and wineserver up before anything is timed

kinds=0
for kind in 0 1 2 3 4 5 6; do
  set +e
  "$linux/cli/sensortest-cli" --sensor "$kind" --ip "$healthy" --extended --traffic --format text >"$work/linux-$kind.txt" 2>"$work/linux-$kind.err"
  linux_status=$?
  wine "$exe" --sensor "$kind" --ip "$healthy" --extended --traffic --format text >"$work/wine-$kind.txt" 2>"$work/wine-$kind.err"
  wine_status=$?
  set -e
  [ "$linux_status" -eq "$wine_status" ] || fail "kind $kind: status $wine_status under Wine, $linux_status on Linux"
  # the traffic lines carry the wall-clock time of each byte
  for side in linux wine; do
    sed -E 's/[0-9]{2}:[0-9]{2}:[0-9]{2}(\.[0-9]+)?/TIME/g' "$work/$side-$kind.txt" >"$work/$side-$kind.cmp"
  done
  cmp "$work/linux-$kind.cmp" "$work/wine-$kind.cmp" || { diff "$work/linux-$kind.cmp" "$work/wine-$kind.cmp" | head -20; fail "kind $kind: the reports differ"; }
  kinds=$((kinds + 1))
done
echo "seven checks: $kinds reports the same as Linux's"

# a site run of all seven: report files written through the Windows
# replace, JSON Lines and JUnit
{
  echo "name,sensor,ip,port"
  for kind in 0 1 2 3 4 5 6; do echo "device $kind,$kind,$healthy"; done
} >"$work/site.csv"
for side in linux wine; do
  mkdir -p "$work/$side-reports"
  set +e
  if [ "$side" = linux ]; then
    (cd "$work" && "$linux/cli/sensortest-cli" --site site.csv --jobs 1 --json "$side.jsonl" --junit "$side.xml" --report-dir "$side-reports" --html "$side.html" --pdf "$side.pdf" --prometheus "$side.prom" >"$side-site.txt" 2>&1)
  else
    (cd "$work" && wine "$exe" --site site.csv --jobs 1 --json "$side.jsonl" --junit "$side.xml" --report-dir "$side-reports" --html "$side.html" --pdf "$side.pdf" --prometheus "$side.prom" >"$side-site.txt" 2>&1)
  fi
  echo "$?" >"$work/$side-site.status"
  set -e
done
cmp "$work/linux-site.status" "$work/wine-site.status" || fail "site run: status $(cat "$work/wine-site.status") under Wine, $(cat "$work/linux-site.status") on Linux"
times='s/[0-9]{4}-[0-9]{2}-[0-9]{2}[T ][0-9:.]+([+-][0-9:]+|Z)?/TIME/g; s/[0-9]+(\.[0-9]+)? ?(ms|s)\b/DURATION/g; s/"(duration_ms|time|wall_time_ms|started)": ?[0-9.]+/"\1":N/g; s/time="[0-9.]+"/time="N"/g; s/timestamp="[^"]*"/timestamp="T"/g; s/"(attempts_ms|pauses_ms)":\[[][0-9,]*\]/"\1":N/g; s/TIME (UTC[+-][0-9:]+|UTC|[A-Z]+ \(UTC[+-][0-9:]+\))/TIME ZONE/g; s/ (x|x1|x2|width)="[0-9.]+"/ \1="N"/g; s/\b[0-9]{2}:[0-9]{2}:[0-9]{2}\b/CLOCK/g'
(cd "$work/linux-reports" && ls) >"$work/linux-files"
(cd "$work/wine-reports" && ls) >"$work/wine-files"
cmp "$work/linux-files" "$work/wine-files" || fail "site run: other report files under Wine"
[ "$(wc -l <"$work/linux-files")" -eq 7 ] || fail "site run: $(wc -l <"$work/linux-files") report files, not 7"
for f in $(cat "$work/linux-files"); do
  sed -E "$times" "$work/linux-reports/$f" >"$work/l.cmp"
  sed -E "$times" "$work/wine-reports/$f" >"$work/w.cmp"
  cmp "$work/l.cmp" "$work/w.cmp" || { diff "$work/l.cmp" "$work/w.cmp" | head | cut -c1-300; fail "site run: $f differs"; }
done
# the textfile exporter's file: the same metrics, only the times differ
prom_times='s/^(sensortest_(check_duration|check_last_run_timestamp|site_duration|site_last_run_timestamp)_seconds(\{[^}]*\})?) .*/\1 N/'
sed -E "$prom_times" "$work/linux.prom" >"$work/l.cmp"
sed -E "$prom_times" "$work/wine.prom" >"$work/w.cmp"
cmp "$work/l.cmp" "$work/w.cmp" || { diff "$work/l.cmp" "$work/w.cmp" | head | cut -c1-300; fail "site run: the Prometheus files differ"; }
grep -q "^sensortest_check_state" "$work/wine.prom" || fail "site run: no check states in the Prometheus file"
for f in jsonl xml; do
  sed -E "$times" "$work/linux.$f" >"$work/l.cmp"
  sed -E "$times" "$work/wine.$f" >"$work/w.cmp"
  cmp "$work/l.cmp" "$work/w.cmp" || { diff "$work/l.cmp" "$work/w.cmp" | head | cut -c1-300; fail "site run: the .$f files differ"; }
done
# the commissioning report: the HTML, and the PDF's text (the helper
# started as a child process); the zone is named by the system
# (its words: the fonts' metrics differ a little, and with them the order
# in which pdftotext meets the words of a table's head)
for side in linux wine; do
  pdftotext "$work/$side.pdf" - | sed -E "$times" | tr -s ' \n' '\n\n' | sort >"$work/$side.pdf.words" ||
    fail "site run: no PDF from $side: $(cat "$work/$side-site.txt")"
done
cmp "$work/linux.pdf.words" "$work/wine.pdf.words" || { diff "$work/linux.pdf.words" "$work/wine.pdf.words" | head; fail "site run: the PDFs' words differ"; }
for f in html; do
  sed -E "$times" "$work/linux.$f" >"$work/l.cmp"
  sed -E "$times" "$work/wine.$f" >"$work/w.cmp"
  cmp "$work/l.cmp" "$work/w.cmp" || { diff "$work/l.cmp" "$work/w.cmp" | head | cut -c1-300; fail "site run: the .$f files differ"; }
done
echo "site run: 7 report files, JSON Lines, JUnit, the Prometheus file, the HTML and the PDF's words the same as Linux's"

# the engines' configuration for the site: the same text as Linux's
for emit in "icinga2" "nagios --passive"; do
  # shellcheck disable=SC2086 # the engine and its option
  (cd "$work" && "$linux/cli/sensortest-cli" --site site.csv --emit $emit >linux.emit && wine "$exe" --site site.csv --emit $emit >wine.emit) ||
    fail "--emit $emit: $(cat "$work/wine.emit")"
  cmp "$work/linux.emit" "$work/wine.emit" || { diff "$work/linux.emit" "$work/wine.emit" | head; fail "--emit $emit differs"; }
done
echo "--emit: icinga2 and nagios --passive the same as Linux's"

# passive results: refused in one line before any device is checked
set +e
(cd "$work" && wine "$exe" --site site.csv --nagios-command-file nagios.cmd --spool spool.jsonl >passive.txt 2>passive.err)
status=$?
set -e
[ "$status" -eq 2 ] || fail "passive results: status $status, not 2 ($(cat "$work/passive.err"))"
[ "$(cat "$work/passive.err")" = "sensortest-cli: passive results are not available on Windows yet: run the site from a Linux host, see docs/distributed.md" ] ||
  fail "passive results: $(cat "$work/passive.err")"
[ ! -s "$work/passive.txt" ] || fail "passive results: the run went on: $(head -3 "$work/passive.txt")"
echo "passive results: refused: $(cat "$work/passive.err")"

# a silent device: the run holds its JSON Lines file until Ctrl+C ends it
silent=$(address)
start_sim "$silent" "$work/silent.log" --scenario light=silence
echo "name,sensor,ip,port" >"$work/silent.csv"
echo "silent,0,$silent" >>"$work/silent.csv"
(cd "$work" && exec wine "$exe" --site silent.csv --json held.jsonl >held.txt 2>held.err) &
held=$!
pids+=($held)
# connected: the simulator has the check's first request
for _ in $(seq 200); do
  grep -q "connection recognised as light" "$work/silent.log" && break
  sleep 0.05
done
grep -q "connection recognised as light" "$work/silent.log" || fail "the check never reached the silent device"
set +e
(cd "$work" && wine "$exe" --site silent.csv --json held.jsonl >second.txt 2>second.err)
second=$?
set -e
[ "$second" -eq 2 ] || fail "a second run on a held JSON Lines file: status $second ($(cat "$work/second.err"))"
grep -q "in use by another run" "$work/second.err" || fail "a second run on a held file says: $(cat "$work/second.err")"
echo "file lock: a second run is refused: $(head -1 "$work/second.err")"

# the port's lock across processes: the plugin finds the run's check on the
# silent device's port, names it and gives up at its time-out
set +e
(cd "$work" && wine "$exe" --plugin --sensor 0 -H "$silent" -p 9000 -t 1 >plugin.txt 2>plugin.err)
status=$?
set -e
[ "$status" -eq 3 ] || fail "the plugin on a held port: status $status, not 3 ($(head -1 "$work/plugin.txt"))"
grep -q "not checked: another check of $silent:9000 (PID [0-9][0-9]*) still held it after 1 s" "$work/plugin.txt" ||
  fail "the plugin on a held port says: $(head -1 "$work/plugin.txt")"
echo "port lock: the plugin waited for the run's check: $(head -1 "$work/plugin.txt" | cut -d'|' -f1)"

start=$(date +%s%N)
kill -INT "$held"
set +e
wait "$held"
status=$?
set -e
ms=$(( ($(date +%s%N) - start) / 1000000 ))
[ "$status" -eq 130 ] || fail "Ctrl+C: status $status, not 130 ($(cat "$work/held.err"))"
[ "$ms" -lt 1000 ] || fail "Ctrl+C: the run took $ms ms to end"
echo "Ctrl+C: the check ended in $ms ms with status 130"
