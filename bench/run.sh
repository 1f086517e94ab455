#!/usr/bin/env bash
# Benchmark of sensortest-cli against sensortest-sim, printed as one table.
#
#   bench/run.sh [BUILD_DIR] [SECTION...]
#
# BUILD_DIR defaults to build and needs sensortest-cli and sensortest-sim built
# there. SECTION is startup, healthy, serial, silent, site or big-site (default: all of
# them, in this order); a section also measures what it is judged against:
# healthy the start-up, a site the silent single checks of the kinds that are
# silent in it. `bench/run.sh build big-site` takes about 2.5 minutes.
#
# Rows, each with its target and PASS or MISS:
#   - CLI start-up: `sensortest-cli --version`, median of 21 runs;
#   - one check per kind against the healthy simulator (median of 5 runs): the
#     check's time beside the least it can take (the fixed pauses and waits the
#     routine must spend, plus the simulated device's own answer time), its
#     CPU time and peak memory;
#   - serial: one check per sensor kind against the simulator's device on a
#     pseudo-terminal (sensortest-sim --pty) at 9600 baud, median of 5 runs:
#     the check's time beside its healthy floor plus what the line adds (every
#     byte on the wire one character time, 10 bits at the baud rate; the
#     Modbus RTU silence of 3.5 characters before each request; the silence
#     that ends an answer read as "what is there", 20 ms, where the answer
#     itself comes within the fixed wait), bytes counted from a traced run;
#   - one check per kind against a silent device (all kinds at the same time, on
#     one silent address, each with a lock folder of its own so that they do
#     not take turns): the longest a device can keep a check busy;
#   - a site of 500 simulated devices (all kinds round-robin, every tenth
#     silent) run by `sensortest-cli --site`: its wall time against the
#     slowest single silent device, its CPU time and peak memory;
#   - a site of 5,000 simulated devices (big-site), every tenth silent but none
#     of the silent ones a climate sensor: the same rows with tighter targets
#     (the site within 1.15 x its slowest device).
#
# Takes about 11 minutes: a silent climate sensor keeps its check busy for about
# four minutes (six Modbus tries of 15 s for each of two register blocks, then
# four ASCII tries of 10 s), once alone and once within the site of 500.
# BENCH_KEEP=1 keeps the outputs of every run (the script names the folder).
#
# Needs bash 5, awk, coreutils and GNU time (/usr/bin/time); when GNU time is
# missing and the script runs as root it installs the Debian package `time`
# with apt-get. The converter check always fetches from port 80: binding the
# simulator there needs root (or a lowered net.ipv4.ip_unprivileged_port_start);
# without it the converter rows are skipped and the site has six kinds.
# Listens on 127.0.30.1-2, 127.0.20.1-127.0.21.244 and 127.1.0.1-127.1.19.136
# (ports 9000, 10502, 80); the big site needs 16,000 open files for the
# simulator (ulimit -n; the script raises the soft limit to the hard one).
#
# Exit status: 0 every judged row PASS, 1 some MISS, 2 the benchmark could not run.
set -uo pipefail
export LC_ALL=C  # decimal points in EPOCHREALTIME and printf

say() { printf 'bench: %s\n' "$*" >&2; }
die() {
    say "$*"
    exit 2
}

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
sections=(startup healthy serial silent site big-site)
is_section() {
    local s
    for s in "${sections[@]}"; do [[ $1 == "$s" ]] && return 0; done
    return 1
}
build=$here/../build
if [[ $# -gt 0 ]] && ! is_section "$1"; then
    build=$1
    shift
fi
selected=("$@")
for s in "${selected[@]}"; do is_section "$s" || die "no section '$s' (sections: ${sections[*]})"; done
((${#selected[@]} > 0)) || selected=("${sections[@]}")
wants() {
    local s
    for s in "${selected[@]}"; do [[ $1 == "$s" ]] && return 0; done
    return 1
}
cli=$build/cli/sensortest-cli
sim=$build/sim/sensortest-sim

healthy_runs=5
startup_runs=21
silent_every=10
# the sites: devices, first address (one address per device), targets
site_devices=500
site_first=127.0.20.1
site_ratio_target=1.5
site_rss_target_mb=200
big_devices=5000
big_first=127.1.0.1
big_ratio_target=1.15
big_rss_target_mb=100
guard_s=900  # guard only: every check, and the site, ends by its own deadlines long before

# ---------------------------------------------------------------------------
# The least time a healthy check can take, per kind (selector index), in ms:
# the fixed pauses and waits of the routine itself ("routine") and the time the
# simulated healthy device takes to answer ("sim"). Time-outs that a healthy
# device ends early do not count. Standard edition (the light sensor sends
# "AA" and "AC"; the extended edition adds "AB" with another 100 + 14 ms).
kind_names=("light sensor" "precipitation monitor" "hygro-thermo transmitter" "climate sensor"
    "visibility sensor" "ISpin sensor" "Converter test")
routine_ms=(119 0 0 100 5000 0 0)
sim_ms=(10 5 5 104 0 40 10)
derivation=(
    "AA to all stations: 5 exact after the answer; 100 pause; AC: 5 exact + 9 exact after the acknowledgement | 2 answers x 5"
    "one command, no fixed wait when the first try passes | telegram after 5"
    "one register request, no fixed wait | answer after 5"
    "50 before each of 2 Modbus requests | 5 + 1 per 2 bytes: 9 bytes 9, 181 bytes 95"
    "4 exchanges (poll, OPEN, STA, CLOSE) x 1000 wait + 1000 pause after the poll | 80 per answer, within the wait"
    "2 register reads (work data, sample header), no fixed wait | 20 per answer"
    "one HTTP GET, no fixed wait | page after 10"
)
# Where 5 % of the floor is smaller than what any check pays regardless of its
# floor (loopback connects, the simulator's millisecond timer, scheduling),
# the allowance is this many ms instead.
min_allowance_ms=10
# CPU share is judged only on checks of at least this wall time; shorter ones
# are mostly the process loading its libraries.
cpu_judged_from_ms=100

# ---------------------------------------------------------------------------
[[ ${BASH_VERSINFO[0]} -ge 5 ]] || die "needs bash 5 (EPOCHREALTIME)"
[[ -x $cli && -x $sim ]] || die "no $cli or $sim: build them with ninja -C $build sensortest-cli sensortest-sim"
if [[ ! -x /usr/bin/time ]]; then
    if [[ $(id -u) -eq 0 ]] && command -v apt-get >/dev/null; then
        say "installing GNU time (apt-get install time)"
        apt-get install -y -qq time >/dev/null || die "apt-get install time failed (apt-get update first?)"
    else
        die "needs GNU time: apt-get install time"
    fi
fi

work=$(mktemp -d /tmp/sensortest-bench.XXXXXX)
sims=()
# shellcheck disable=SC2317 # called by the EXIT trap
cleanup() {
    local p
    for p in "${sims[@]}"; do
        kill "$p" 2>/dev/null
        wait "$p" 2>/dev/null
    done
    if [[ -n ${BENCH_KEEP:-} ]]; then say "outputs kept in $work"; else rm -rf "$work"; fi
}
trap cleanup EXIT
trap 'exit 130' INT TERM

port80=no
if [[ $(id -u) -eq 0 ]] || [[ $(cat /proc/sys/net/ipv4/ip_unprivileged_port_start 2>/dev/null || echo 1024) -le 80 ]]; then
    port80=yes
fi
kinds=(0 1 2 3 4 5)
[[ $port80 == yes ]] && kinds+=(6)

# start_sim NAME LISTEN-COUNT ARGS...: starts the simulator, waits until it listens everywhere;
# its process id in sim_pid.
start_sim() {
    local name=$1 count=$2
    shift 2
    : >"$work/$name.log"
    "$sim" "$@" >>"$work/$name.log" 2>&1 &
    local pid=$!
    sims+=("$pid")
    local deadline=$((SECONDS + 20)) listening
    while :; do
        listening=$(grep -c '^sensortest-sim: listening on' "$work/$name.log")
        ((listening >= count)) && break
        kill -0 "$pid" 2>/dev/null || die "simulator $name ended: $(cat "$work/$name.log")"
        ((SECONDS < deadline)) || die "simulator $name not listening after 20 s"
        sleep 0.05
    done
    sim_pid=$pid
}

# measure NAME bare|rss COMMAND...: runs the command once; writes "wall_ms cpu_ms rss_kb status"
# to NAME.m. CPU is user + system of the command from the shell's `times`
# (millisecond figures). "bare" runs the command alone (rss 0), for timing
# short runs without a wrapper's cost; "rss" runs it under GNU time for its
# peak resident memory and under a generous time-out as a guard.
measure() {
    local name=$1 mode=$2
    shift 2
    local t0 t1 lines
    if [[ $mode == rss ]]; then set -- timeout --kill-after=10 "$guard_s" /usr/bin/time -f '%M' -o "$work/$name.rss" "$@"; fi
    t0=$EPOCHREALTIME
    lines=$(
        "$@" >"$work/$name.out" 2>"$work/$name.err"
        echo "$?"
        times
    )
    t1=$EPOCHREALTIME
    awk -v t0="$t0" -v t1="$t1" -v rss="$(tail -n 1 "$work/$name.rss" 2>/dev/null)" '
        function sec(t,  m) { m = index(t, "m"); return substr(t, 1, m - 1) * 60 + substr(t, m + 1, length(t) - m - 1) }
        NR == 1 { status = $1 }
        NR == 3 { cpu = sec($1) + sec($2) }
        END { printf "%.3f %.3f %d %d\n", (t1 - t0) * 1000, cpu * 1000, rss + 0, status }' <<<"$lines" >"$work/$name.m"
}

field() { awk -v f="$2" '{ print $f }' "$work/$1.m"; }
median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
calc() { awk "BEGIN { printf \"$1\", $2 }"; }

misses=0
passes=0
judge() { # judge CONDITION-IN-AWK: PASS or MISS in verdict, counted
    if awk "BEGIN { exit !($1) }"; then
        passes=$((passes + 1))
        verdict=PASS
    else
        misses=$((misses + 1))
        verdict=MISS
    fi
}

out=$work/table.txt
{
    echo "sensortest benchmark, $(date '+%Y-%m-%d %H:%M'), $(nproc) CPUs, load $(cut -d' ' -f1-3 /proc/loadavg) at start"
    echo "programs: $("$cli" --version), $sim"
    echo "sections: ${selected[*]}"
    [[ $port80 == yes ]] || echo "note: not root, port 80 cannot be bound: converter rows skipped, the sites have six kinds"
    echo
} >"$out"

# ---------------------------------------------------------------------------
# The sites' files. Device i is on the i-th address from the site's first; the
# simulator makes every tenth address silent (positions 9, 19, ...), whatever
# kind the file gives it. In the site of 500 the kinds go round-robin. In the
# big site the devices at silent addresses go round-robin over the kinds but
# the climate sensor (a silent one alone would keep a site busy for four
# minutes), the others round-robin over all kinds.
#
# write_site NAME DEVICES FIRST-ADDRESS all|no-silent-climate: writes NAME.csv;
# sets silent_kinds (the kinds silent in it), site_range (its addresses) and
# site_listen (the simulator's --listen options: ranges of at most 4096
# addresses, in address order, which is the order --every counts).
address_int() { IFS=. read -r a b c d <<<"$1" && echo $(((a << 24) + (b << 16) + (c << 8) + d)); }
address_text() { printf '%d.%d.%d.%d' $(($1 >> 24 & 255)) $(($1 >> 16 & 255)) $(($1 >> 8 & 255)) $(($1 & 255)); }
write_site() {
    local name=$1 devices=$2 first layout=$4 i k a from last range healthy=0 silent=0
    first=$(address_int "$3")
    local quiet=()
    for k in "${kinds[@]}"; do [[ $layout == no-silent-climate && $k == 3 ]] || quiet+=("$k"); done
    silent_kinds=()
    {
        echo "name,sensor,ip,port,edition"
        for ((i = 0; i < devices; i++)); do
            if (((i + 1) % silent_every == 0)); then
                if [[ $layout == all ]]; then k=${kinds[$((i % ${#kinds[@]}))]}; else k=${quiet[$((silent % ${#quiet[@]}))]}; fi
                silent=$((silent + 1))
                silent_kinds+=("$k")
            else
                if [[ $layout == all ]]; then k=${kinds[$((i % ${#kinds[@]}))]}; else k=${kinds[$((healthy % ${#kinds[@]}))]}; fi
                healthy=$((healthy + 1))
            fi
            a=$((first + i))
            printf 'd%04d,%d,%d.%d.%d.%d,,\n' "$i" "$k" $((a >> 24 & 255)) $((a >> 16 & 255)) $((a >> 8 & 255)) $((a & 255))
        done
    } >"$work/$name.csv"
    read -r -a silent_kinds <<<"$(printf '%s\n' "${silent_kinds[@]}" | sort -u | tr '\n' ' ')"
    last=$((first + devices - 1))
    site_range=$(address_text "$first")-$(address_text "$last")
    site_listen=()
    for ((from = first; from <= last; from += 4096)); do
        range=$(address_text "$from")-$(address_text $((from + 4095 < last ? from + 4095 : last)))
        site_listen+=(--listen "$range:9000" --listen "$range:10502")
        [[ $port80 == yes ]] && site_listen+=(--listen "$range:80")
    done
}

site_available=no
if wants site || wants big-site; then
    "$cli" --site /dev/null >/dev/null 2>"$work/site-probe.err"
    grep -q "unknown argument '--site'" "$work/site-probe.err" || site_available=yes
fi

# The silent single checks: every kind for their own rows, else those the
# sites are judged against.
silent_measured=()
if wants silent; then silent_measured=("${kinds[@]}"); fi
if [[ $site_available == yes ]]; then
    if wants site; then
        write_site site "$site_devices" "$site_first" all
        silent_measured+=("${silent_kinds[@]}")
    fi
    if wants big-site; then
        write_site big-site "$big_devices" "$big_first" no-silent-climate
        silent_measured+=("${silent_kinds[@]}")
    fi
fi
if ((${#silent_measured[@]} > 0)); then
    read -r -a silent_measured <<<"$(printf '%s\n' "${silent_measured[@]}" | sort -un | tr '\n' ' ')"
fi

# ---------------------------------------------------------------------------
if wants startup || wants healthy || wants serial; then
    say "CLI start-up ($startup_runs runs)"
    for i in $(seq "$startup_runs"); do measure "startup$i" bare "$cli" --version; done
    measure startup-rss rss "$cli" --version
    startup_wall=$(for i in $(seq "$startup_runs"); do field "startup$i" 1; done | median)
    startup_cpu=$(for i in $(seq "$startup_runs"); do field "startup$i" 2; done | median)
    startup_rss=$(field startup-rss 3)
    {
        echo "CLI start-up: sensortest-cli --version, median of $startup_runs runs"
        printf '  wall %.1f ms, CPU %.1f ms, peak RSS %.1f MB (information; subtracted from the healthy check times)\n' \
            "$startup_wall" "$startup_cpu" "$(calc %.3f "$startup_rss / 1024")"
        echo
    } >>"$out"
fi

# ---------------------------------------------------------------------------
# One simulator for the single checks: 127.0.30.1 healthy, 127.0.30.2 silent.
if wants healthy || ((${#silent_measured[@]} > 0)); then
    listen=(--listen 127.0.30.1-127.0.30.2:9000 --listen 127.0.30.1-127.0.30.2:10502)
    [[ $port80 == yes ]] && listen+=(--listen 127.0.30.1-127.0.30.2:80)
    printf '127.0.30.2,*,silence\n' >"$work/singles.scenarios"
    start_sim singles "$((${#listen[@]} / 2))" "${listen[@]}" --scenario-file "$work/singles.scenarios"
    singles_sim=$sim_pid
fi

if wants healthy; then
    say "healthy checks ($healthy_runs runs per kind, about 30 s)"
    for k in "${kinds[@]}"; do
        for i in $(seq "$healthy_runs"); do measure "healthy$k-$i" bare "$cli" --sensor "$k" --ip 127.0.30.1; done
        measure "healthy$k-rss" rss "$cli" --sensor "$k" --ip 127.0.30.1
    done

    {
        echo "Floors: the least a healthy check can take, in ms (routine: fixed pauses and waits of the routine; sim: the simulated device's answer time)"
        printf '  %-25s %6s %5s  %s\n' kind routine sim "derivation (routine | sim)"
        for k in 0 1 2 3 4 5 6; do
            printf '  %-25s %6d %5d  %s\n' "${kind_names[$k]}" "${routine_ms[$k]}" "${sim_ms[$k]}" "${derivation[$k]}"
        done
        echo
        echo "Single checks against the healthy simulator, standard edition, median of $healthy_runs runs"
        echo "  check = wall - start-up; time target: check <= 1.05 x floor, at least floor + $min_allowance_ms ms"
        echo "  CPU = user + system of the process; check CPU = CPU - start-up CPU; CPU target: check CPU <= 5 % of check,"
        echo "  judged for checks of $cpu_judged_from_ms ms or more (shorter ones are mostly the process loading its libraries)"
        printf '  %-25s %6s %8s %8s %6s %8s %-6s %7s %7s %6s %-6s %5s\n' \
            kind floor wall check ratio target time CPU "check" "check" CPU RSS
        printf '  %-25s %6s %8s %8s %6s %8s %-6s %7s %7s %6s %-6s %5s\n' \
            "" ms ms ms "" ms "" ms "CPU ms" "CPU %" "" MB
    } >>"$out"
    for k in "${kinds[@]}"; do
        runs=()
        for i in $(seq "$healthy_runs"); do runs+=("healthy$k-$i"); done
        wall=$(for r in "${runs[@]}"; do field "$r" 1; done | median)
        cpu=$(for r in "${runs[@]}"; do field "$r" 2; done | median)
        failed=$(for r in "${runs[@]}" "healthy$k-rss"; do field "$r" 4; done | grep -vc '^0$')
        floor=$((routine_ms[k] + sim_ms[k]))
        check=$(calc %.1f "$wall - $startup_wall")
        check_cpu=$(calc %.1f "($cpu > $startup_cpu) ? $cpu - $startup_cpu : 0")  # both in whole ms, each a median
        target=$(calc %.1f "($floor * 1.05 > $floor + $min_allowance_ms) ? $floor * 1.05 : $floor + $min_allowance_ms")
        ratio=-
        ((floor > 0)) && ratio=$(calc %.3f "$check / $floor")
        share=$(calc %.1f "($check > 0) ? 100 * $check_cpu / $check : 0")
        if ((failed > 0)); then
            time_result="MISS ($failed of $((healthy_runs + 1)) checks failed)"
            misses=$((misses + 1))
        else
            judge "$check <= $target"
            time_result=$verdict
        fi
        cpu_result=-
        if awk "BEGIN { exit !($check >= $cpu_judged_from_ms) }"; then
            judge "$share <= 5"
            cpu_result=$verdict
        fi
        printf '  %-25s %6d %8.1f %8.1f %6s %8.1f %-6s %7.1f %7.1f %6.1f %-6s %5.1f\n' "${kind_names[$k]}" "$floor" \
            "$wall" "$check" "$ratio" "$target" "$time_result" "$cpu" "$check_cpu" "$share" "$cpu_result" \
            "$(calc %.3f "$(field "healthy$k-rss" 3) / 1024")" >>"$out"
    done
    {
        [[ $port80 == yes ]] || echo "  (Converter test skipped: port 80)"
        echo
    } >>"$out"
fi

# ---------------------------------------------------------------------------
# The serial line: each sensor kind on a pseudo-terminal at serial_baud.
serial_baud=9600
serial_kind_names=(light precipitation hygro_thermo climate visibility ispin)
# line_floor_ms KIND TRACE-JSON: what the line adds to the kind's floor, in ms
line_floor_ms() {
    local k=$1 json=$2 bytes writes
    bytes=$(grep -o '"hex":"[0-9a-f]*"' "$json" | awk -F'"' '{ n += length($4) / 2 } END { print n + 0 }')
    writes=$(grep -o '"event":"write"' "$json" | wc -l)
    awk -v k="$k" -v bytes="$bytes" -v writes="$writes" -v baud="$serial_baud" 'BEGIN {
        char = 10000 / baud                                      # ms per character, 8N1
        gap = int(3.5 * char * 1000 + 999) / 1000; gap = (gap == int(gap)) ? gap : int(gap) + 1
        if (k == 4) { printf "%.1f %d\n", 20 * writes, bytes; exit }   # the answer within the fixed wait
        line = bytes * char
        if (k == 2 || k == 3) line += writes * gap                 # RTU silence before each request
        printf "%.1f %d\n", line, bytes
    }'
}
if wants serial; then
    say "serial checks at $serial_baud baud on pseudo-terminals ($healthy_runs runs per kind, about 40 s)"
    {
        echo "Single checks on a serial port: the simulator's healthy device on a pseudo-terminal at $serial_baud 8N1, median of $healthy_runs runs"
        echo "  floor = the kind's healthy floor + what the line adds (bytes x 10 bits at the baud rate; Modbus RTU:"
        echo "  3.5 characters before each request; visibility: 20 ms answer-ending silence per exchange)"
        echo "  check = wall - start-up; time target: check <= 1.05 x floor, at least floor + $min_allowance_ms ms"
        printf '  %-25s %6s %6s %6s %8s %8s %6s %8s %-6s\n' kind bytes line floor wall check ratio target time
        printf '  %-25s %6s %6s %6s %8s %8s %6s %8s %-6s\n' "" "" ms ms ms ms "" ms ""
    } >>"$out"
    for k in 0 1 2 3 4 5; do
        : >"$work/pty$k.log"
        "$sim" --pty "${serial_kind_names[$k]}" --baud "$serial_baud" >>"$work/pty$k.log" 2>&1 &
        pty_pid=$!
        sims+=("$pty_pid")
        deadline=$((SECONDS + 20))
        until port=$(grep -o '/dev/pts/[0-9]*' "$work/pty$k.log"); do
            ((SECONDS < deadline)) && kill -0 "$pty_pid" 2>/dev/null || die "simulator on a pty for kind $k did not start"
            sleep 0.05
        done
        "$cli" --sensor "$k" --serial "$port" --baud "$serial_baud" --format json --traffic >"$work/serial$k.json" 2>/dev/null
        read -r line_ms bytes <<<"$(line_floor_ms "$k" "$work/serial$k.json")"
        for i in $(seq "$healthy_runs"); do
            measure "serial$k-$i" bare "$cli" --sensor "$k" --serial "$port" --baud "$serial_baud"
        done
        kill "$pty_pid" 2>/dev/null
        wait "$pty_pid" 2>/dev/null
        wall=$(for i in $(seq "$healthy_runs"); do field "serial$k-$i" 1; done | median)
        failed=$(for i in $(seq "$healthy_runs"); do field "serial$k-$i" 4; done | grep -vc '^0$')
        floor=$(calc %.1f "${routine_ms[$k]} + ${sim_ms[$k]} + $line_ms")
        check=$(calc %.1f "$wall - $startup_wall")
        target=$(calc %.1f "($floor * 1.05 > $floor + $min_allowance_ms) ? $floor * 1.05 : $floor + $min_allowance_ms")
        if ((failed > 0)); then
            time_result="MISS ($failed of $healthy_runs checks failed)"
            misses=$((misses + 1))
        else
            judge "$check <= $target"
            time_result=$verdict
        fi
        printf '  %-25s %6d %6.1f %6.1f %8.1f %8.1f %6.3f %8.1f %-6s\n' "${kind_names[$k]}" "$bytes" "$line_ms" \
            "$floor" "$wall" "$check" "$(calc %.3f "$check / $floor")" "$target" "$time_result" >>"$out"
    done
    echo >>"$out"
fi

# ---------------------------------------------------------------------------
if ((${#silent_measured[@]} > 0)); then
    longest_silent=" (about 4 min: the climate sensor's)"
    [[ " ${silent_measured[*]} " == *" 3 "* ]] || longest_silent=" (about 1 min: the ISpin sensor's)"
    say "silent checks, kinds ${silent_measured[*]} at once$longest_silent"
    pids=()
    for k in "${silent_measured[@]}"; do
        # a lock folder of each check's own: at the one silent address the
        # kinds would otherwise take turns, and each is measured alone
        mkdir -p "$work/locks$k"
        SENSORTEST_LOCK_DIR="$work/locks$k" measure "silent$k" rss "$cli" --sensor "$k" --ip 127.0.30.2 &
        pids+=($!)
    done
    wait "${pids[@]}"

    {
        echo "Single checks against a silent device (accepts, never answers), one run each, all at the same time"
        printf '  %-25s %9s %9s %6s %-6s %7s\n' kind "wall" "CPU" "CPU" "CPU" "RSS"
        printf '  %-25s %9s %9s %6s %-6s %7s\n' "" s ms "%" "<= 5 %" MB
    } >>"$out"
    for k in "${silent_measured[@]}"; do
        wall=$(field "silent$k" 1)
        cpu=$(field "silent$k" 2)
        status=$(field "silent$k" 4)
        share=$(calc %.2f "100 * $cpu / $wall")
        judge "$share <= 5 && $status == 1"
        result=$verdict
        [[ $status -eq 1 ]] || result="$result (exit status $status, expected 1)"
        printf '  %-25s %9.1f %9.1f %6.2f %-6s %7.1f\n' "${kind_names[$k]}" "$(calc %.3f "$wall / 1000")" "$cpu" \
            "$share" "$result" "$(calc %.3f "$(field "silent$k" 3) / 1024")" >>"$out"
    done
    echo >>"$out"
fi
[[ -n ${singles_sim:-} ]] && kill "$singles_sim" 2>/dev/null

# ---------------------------------------------------------------------------
# run_site NAME DEVICES FIRST-ADDRESS LAYOUT RATIO-TARGET RSS-TARGET-MB LAYOUT-TEXT:
# the site's rows.
run_site() {
    local name=$1 devices=$2 first=$3 layout=$4 ratio_target=$5 rss_target_mb=$6 layout_text=$7
    local k w slowest_ms=0 slowest_kind=
    write_site "$name" "$devices" "$first" "$layout"
    for k in "${silent_kinds[@]}"; do
        w=$(field "silent$k" 1)
        if awk "BEGIN { exit !($w > $slowest_ms) }"; then
            slowest_ms=$w
            slowest_kind=${kind_names[$k]}
        fi
    done

    start_sim "$name" "$((${#site_listen[@]} / 2))" "${site_listen[@]}" --every "$silent_every:*=silence" \
        --max-connections 1024
    local site_sim=$sim_pid sim_before sim_after
    read -r -a sim_before <<<"$(cut -d' ' -f14,15 "/proc/$site_sim/stat")"
    say "site of $devices devices (about $(calc %.0f "$slowest_ms / 1000") s, the slowest silent device's)"
    measure "$name" rss "$cli" --site "$work/$name.csv"
    read -r -a sim_after <<<"$(cut -d' ' -f14,15 "/proc/$site_sim/stat")"
    local sim_rss tick sim_cpu_ms
    sim_rss=$(awk '/^VmHWM/ { print $2 }' "/proc/$site_sim/status")
    kill "$site_sim" 2>/dev/null
    tick=$(getconf CLK_TCK)
    sim_cpu_ms=$(((sim_after[0] + sim_after[1] - sim_before[0] - sim_before[1]) * 1000 / tick))

    local wall cpu rss status total passed failed longest expected_silent ratio share
    local ratio_result cpu_result rss_result verdicts_result
    wall=$(field "$name" 1)
    cpu=$(field "$name" 2)
    rss=$(field "$name" 3)
    status=$(field "$name" 4)
    total=$(grep -m1 '^total:' "$work/$name.out")
    # passed with or without warnings
    passed=$(sed -n 's/^total: [0-9]* devices, \([0-9][0-9]*\) passed, \([0-9][0-9]*\) passed with warnings.*/\1 + \2/p' <<<"$total")
    failed=$(sed -n 's/^total: .*[^0-9]\([0-9][0-9]*\) failed.*/\1/p' <<<"$total")
    passed=$((${passed:-0}))
    failed=${failed:-0}
    longest=$(awk -F'\t' '{ for (i = 1; i <= NF; i++) if ($i ~ /^[0-9]+ ms$/) { v = $i + 0; if (v > m) m = v } }
        END { print m + 0 }' "$work/$name.out")
    expected_silent=$((devices / silent_every))
    ratio=$(calc %.3f "$wall / $slowest_ms")
    share=$(calc %.2f "100 * $cpu / $wall")
    judge "$ratio <= $ratio_target"
    ratio_result=$verdict
    judge "$share <= 5"
    cpu_result=$verdict
    judge "$rss <= $rss_target_mb * 1024"
    rss_result=$verdict
    judge "$passed == $((devices - expected_silent)) && $failed == $expected_silent && $status == 1"
    verdicts_result=$verdict
    {
        echo "Site: sensortest-cli --site, $devices devices on $site_range, $layout_text"
        echo "  ($expected_silent silent, of ${#silent_kinds[@]} kinds; default --jobs; simulator: --every $silent_every:*=silence --max-connections 1024)"
        printf '  %-54s %-32s %-24s %s\n' row measured target result
        printf '  %-54s %-32s %-24s %s\n' "wall time" "$(calc %.1f "$wall / 1000") s" \
            "<= $ratio_target x $(calc %.1f "$slowest_ms / 1000") s" ""
        printf '  %-54s %-32s %-24s %s\n' "wall / slowest single device ($slowest_kind, silent)" "$ratio" \
            "<= $ratio_target" "$ratio_result"
        printf '  %-54s %-32s %-24s %s\n' "CPU time (user + system)" "$(calc %.2f "$cpu / 1000") s = $share % of wall" \
            "<= 5 %" "$cpu_result"
        printf '  %-54s %-32s %-24s %s\n' "peak RSS" "$(calc %.1f "$rss / 1024") MB" "<= $rss_target_mb MB" \
            "$rss_result"
        printf '  %-54s %-32s %-24s %s\n' "verdicts (exit status $status)" "$passed passed, $failed failed" \
            "$((devices - expected_silent)) passed, $expected_silent failed" "$verdicts_result"
        printf '  %-54s %-32s\n' "longest device within the site (information)" "$(calc %.1f "$longest / 1000") s"
        printf '  %-54s %-32s\n' "wall / longest device within the site (information)" \
            "$( ((longest > 0)) && calc %.3f "$wall / $longest" || echo -)"
        printf '  %-54s %-32s\n' "simulator during the site (information)" \
            "CPU $(calc %.2f "$sim_cpu_ms / 1000") s, peak RSS $(calc %.1f "$sim_rss / 1024") MB"
        printf '  %-54s %s\n' "CLI's total line" "${total:-(none)}"
        echo
    } >>"$out"
}

if wants site || wants big-site; then
    if [[ $site_available == no ]]; then
        say "sites: skipped, this sensortest-cli has no --site"
        {
            echo "Sites: skipped: --site not available"
            echo
        } >>"$out"
    else
        if wants site; then
            run_site site "$site_devices" "$site_first" all "$site_ratio_target" "$site_rss_target_mb" \
                "kinds round-robin, every ${silent_every}th silent"
        fi
        if wants big-site; then
            run_site big-site "$big_devices" "$big_first" no-silent-climate "$big_ratio_target" \
                "$big_rss_target_mb" "kinds round-robin, every ${silent_every}th silent, none of them a climate sensor"
        fi
    fi
fi

echo "summary: $passes PASS, $misses MISS" >>"$out"
cat "$out"
((misses == 0)) || exit 1
exit 0
