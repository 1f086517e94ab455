#!/usr/bin/env bash
# The package's files against the programs they describe:
# - the desktop entry and AppStream metainfo pass their validators;
# - the man pages format without warnings, and each documents every option
#   that its program's --help names; so does the bash completion;
# - the completion offers what it should, and in plugin mode only the
#   plugin's options;
# - the changelog's latest entry is the project version.
#   package_files_test.sh SOURCE_DIR BUILD_DIR PROJECT_VERSION
set -uo pipefail
src=$1 build=$2 version=$3
passed=0 failed=0 skipped=0
ok() { echo "ok: $*"; passed=$((passed + 1)); }
fail() { echo "FAIL: $*"; failed=$((failed + 1)); }
skip() { echo "skipped: $*"; skipped=$((skipped + 1)); }

pkg=$build/packaging
cli=$build/cli/sensortest-cli
sim=$build/sim/sensortest-sim

# desktop entry and metainfo
if command -v desktop-file-validate >/dev/null; then
  for f in "$src"/packaging/*.desktop; do
    if out=$(desktop-file-validate "$f" 2>&1) && [ -z "$out" ]; then ok "desktop-file-validate $(basename "$f")"
    else fail "desktop-file-validate $(basename "$f"): $out"; fi
  done
else skip "desktop-file-validate not installed (desktop-file-utils)"; fi
if command -v appstreamcli >/dev/null; then
  for f in "$pkg"/*.metainfo.xml; do
    [ -e "$f" ] || { skip "no metainfo (GUI not built)"; break; }
    if out=$(appstreamcli validate --no-net --pedantic "$f" 2>&1); then ok "appstreamcli validate $(basename "$f")"
    else fail "appstreamcli validate $(basename "$f"): $out"; fi
  done
else skip "appstreamcli not installed (appstream)"; fi

# man pages: no formatter warnings at 80 columns
for page in "$pkg"/man/*.1; do
  out=$(MANWIDTH=80 LC_ALL=C.UTF-8 man --warnings=w -E UTF-8 -l "$page" 2>&1 >/dev/null)
  if [ -z "$out" ]; then ok "man $(basename "$page") formats cleanly"
  else fail "man $(basename "$page"): $out"; fi
done

# every option of --help in the man page and in the completion
options_of() { "$@" --help 2>/dev/null | grep -oE -- '(^|[][ ,|])--?[a-zA-Z][a-z0-9-]*' | sed 's/^[][ ,|]//' | sort -u; }
check_documented() {  # LABEL MANPAGE COMPLETION COMMAND...
  local label=$1 man=$2 completion=$3 o missing_man="" missing_comp=""
  shift 3
  local opts
  opts=$(options_of "$@")
  [ -n "$opts" ] || { fail "$label --help names no option"; return; }
  for o in $opts; do
    grep -qE -- "$(printf '%s' "$o" | sed 's/-/\\\\-/g')([^a-z-]|$)" "$man" || missing_man+=" $o"
    [[ $o == --* ]] || continue  # short options are not offered
    grep -qE -- "(^|[ '])$o([ ']|$)" "$completion" || missing_comp+=" $o"
  done
  [ -z "$missing_man" ] && ok "$label: man page documents $(echo $opts | wc -w) options" ||
    fail "$label: man page lacks$missing_man"
  [ -z "$missing_comp" ] && ok "$label: completion offers every long option" ||
    fail "$label: completion lacks$missing_comp"
}
check_documented sensortest-cli "$src/docs/man/sensortest-cli.1.in" "$src/packaging/completion/sensortest-cli" "$cli"
check_documented "sensortest-cli --plugin" "$src/docs/man/sensortest-cli.1.in" "$src/packaging/completion/sensortest-cli" \
  "$cli" --plugin
check_documented sensortest-sim "$src/docs/man/sensortest-sim.1.in" "$src/packaging/completion/sensortest-sim" "$sim"
# the man page names every exit status of the program
for status in 0 1 2 130; do
  grep -q "^\.B $status\$" "$src/docs/man/sensortest-cli.1.in" || fail "sensortest-cli man page: exit status $status"
done

# completion behaviour, with bash-completion's helpers
if [ -r /usr/share/bash-completion/bash_completion ]; then
  complete_words() {  # COMMAND_LINE (the cursor at its end)
    bash -c '
      source /usr/share/bash-completion/bash_completion
      source "$1/packaging/completion/sensortest-cli"
      source "$1/packaging/completion/sensortest-sim"
      PATH=$2:$PATH
      COMP_LINE=$3 COMP_POINT=${#3}
      read -ra COMP_WORDS <<<"$3"
      [[ $3 == *" " ]] && COMP_WORDS+=("")
      COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
      fn=$(complete -p "${COMP_WORDS[0]}" | sed "s/.*-F \([^ ]*\).*/\1/")
      "$fn" "${COMP_WORDS[0]}" "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD-1]}"
      printf "%s\n" "${COMPREPLY[@]}"' _ "$src" "$build/sim" "$1" | sort | tr '\n' ' ' | sed 's/ *$//'
  }
  expect_completion() {  # COMMAND_LINE EXPECTED
    local got
    got=$(complete_words "$1")
    if [ "$got" = "$2" ]; then ok "completion of '$1'"; else fail "completion of '$1': got '$got', want '$2'"; fi
  }
  expect_completion "sensortest-cli --fo" "--format"
  expect_completion "sensortest-cli --format " "json text"
  expect_completion "sensortest-cli --sensor ISp" 'ISpin\ sensor'
  expect_completion "check_sensortest --t" "--timeout"
  expect_completion "sensortest-cli --plugin --tr" ""
  expect_completion "sensortest-sim --scenario light=gps" "light=gps-warning"
else skip "bash-completion not installed"; fi

# the changelog's latest entry is this version
first=$(head -n1 "$src/packaging/changelog")
if [[ $first == "sensortest ($version) "* ]]; then ok "changelog is at $version"
else fail "changelog's latest entry '$first' is not version $version"; fi

echo "package files: $passed passed, $failed failed, $skipped skipped"
[ $failed -eq 0 ]
