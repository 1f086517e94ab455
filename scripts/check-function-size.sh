#!/usr/bin/env bash
# Lists every production function longer than 80 lines (clang-tidy's
# readability-function-size) in app/, cli/, core/, pdf/ and sim/; exits 1
# when there is one. Needs a configured build directory for its compile
# commands: scripts/check-function-size.sh [BUILD_DIR] (default: build).
# Generated sources (Qt's moc output) are not looked at.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build}"
if [[ ! -f "$build/compile_commands.json" ]]; then
    echo "check-function-size: no $build/compile_commands.json; configure the build first" >&2
    exit 2
fi
cd "$root"
mapfile -t sources < <(git ls-files 'app/*.cpp' 'cli/*.cpp' 'core/*.cpp' 'pdf/*.cpp' 'sim/*.cpp')
config='{CheckOptions: [{key: readability-function-size.LineThreshold, value: 80}]}'
# the build's GCC warning flags mean nothing to clang
findings="$(clang-tidy -p "$build" --quiet --checks='-*,readability-function-size' --config="$config" \
    --extra-arg=-Wno-unknown-warning-option "${sources[@]}" 2>/dev/null | grep -E '^[^ ].*: warning: .*\[readability-function-size\]' || true)"
if [[ -n "$findings" ]]; then
    echo "$findings"
    echo "check-function-size: $(grep -c . <<<"$findings") functions over 80 lines" >&2
    exit 1
fi
echo "check-function-size: no function over 80 lines"
