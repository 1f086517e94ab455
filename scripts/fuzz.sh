#!/usr/bin/env bash
# Fuzzes for a bounded time: scripts/fuzz.sh [SECONDS] [BUILD_DIR]
#
# Builds both libFuzzer targets with clang (AddressSanitizer, and
# UndefinedBehaviorSanitizer halting on its first report) and runs each on
# a copy of its corpus for SECONDS (60 by default): decoders_fuzzer on
# tests/fuzz/corpus, report_fuzzer on tests/fuzz/report_corpus. Fails when
# either finds something; the input that did it is kept in
# BUILD_DIR/fuzz-NAME/ (build-fuzz/ by default) and belongs in the corpus
# once what it found is mended, so every build replays it.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
# clang with its libFuzzer and sanitizer runtimes, from Debian's packages
missing=()
for p in clang libclang-rt-14-dev; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y --no-install-recommends "${missing[@]}" >&2
fi
seconds="${1:-60}"
dir="${2:-$root/build-fuzz}"
launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
CC=clang CXX=clang++ cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSENSORTEST_FUZZ=ON \
  -DSENSORTEST_BUILD_GUI=OFF -DSENSORTEST_BUILD_TESTS=ON -DSENSORTEST_WERROR=ON "${launcher[@]}" >/dev/null
cmake --build "$dir" -j "$(nproc)" --target decoders_fuzzer report_fuzzer

# halt_on_error as a second guard: the build already makes every report
# of UndefinedBehaviorSanitizer fatal
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"
export ASAN_OPTIONS="detect_leaks=1"
failed=()
for target in decoders:corpus:3000 report:report_corpus:16384; do
  IFS=: read -r name corpus max_len <<<"$target"
  work="$dir/fuzz-$name"
  rm -rf "$work"
  mkdir -p "$work/corpus" "$work/found"
  cp "$root/tests/fuzz/$corpus/." "$work/corpus/" -R
  echo "fuzz.sh: ${name}_fuzzer for $seconds s on a copy of tests/fuzz/$corpus" >&2
  if ! "$dir/tests/${name}_fuzzer" -max_total_time="$seconds" -max_len="$max_len" -timeout=25 \
    -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix="$work/found/" "$work/corpus" \
    >"$work/log" 2>&1; then
    tail -n 60 "$work/log" >&2
    echo "fuzz.sh: ${name}_fuzzer found a fault; the input is in $work/found/ (log: $work/log)." >&2
    echo "fuzz.sh: mend it, then add the input to tests/fuzz/$corpus under a name that says what it is." >&2
    failed+=("$name")
  else
    grep -E '^(#[0-9]+[[:space:]]+DONE|stat::)' "$work/log" >&2 || true
  fi
done
[ ${#failed[@]} -eq 0 ] || { echo "fuzz.sh: findings of: ${failed[*]}" >&2; exit 1; }
