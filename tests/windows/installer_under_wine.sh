#!/usr/bin/env bash
# The installer under Wine: a silent install into the prefix (the
# programs, the licences, the Start-menu entry, the uninstaller), the
# installed window started on an Xvfb display of its own until its main
# window is mapped (its picture kept as SCREENSHOT), and a silent uninstall
# that leaves nothing behind.
#
#   installer_under_wine.sh SETUP_EXE SCREENSHOT_PNG
set -euo pipefail

setup=$1
shot=$2
export WINEDEBUG=${WINEDEBUG:--all}
: "${WINEPREFIX:?the Wine prefix to install into}"
folder="$WINEPREFIX/drive_c/Program Files/Tessavel/Sensor Test"
menu="$WINEPREFIX/drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs/Sensor Test"
fail() { echo "FAIL: $*" >&2; exit 1; }

pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
}
trap cleanup EXIT

# a display of our own: Xvfb picks a free number and says which
exec 3< <(Xvfb -displayfd 1 -screen 0 1024x768x24 -nolisten tcp 2>/dev/null)
pids+=($!)
read -r -t 20 display <&3 || fail "Xvfb did not start"
export DISPLAY=":$display"

wine "$setup" /S || fail "the silent install ended with status $?"
for f in sensortest.exe sensortest-cli.exe check_sensortest.exe sensortest-pdf.exe uninstall.exe \
         licences/LGPL-3.txt licences/GPL-3.txt licences/Qt-copyright.txt licences/Qt-source.txt \
         licences/qwindows-directwrite3-needs-direct2d.patch relink/relink.txt relink/libsensortest_core.a; do
  [ -s "$folder/$f" ] || fail "not installed: $f"
done
[ -f "$menu/Sensor Test.lnk" ] || fail "no Start-menu entry"
version=$(wine "$folder/sensortest-cli.exe" --version)
echo "installed: $version"
# the plugin's name in plugin mode: a bad command line is UNKNOWN (3)
set +e
wine "$folder/check_sensortest.exe" --no-such-option >/dev/null 2>&1
plugin=$?
set -e
[ "$plugin" -eq 3 ] || fail "check_sensortest.exe is not the plugin (status $plugin)"

wine "$folder/sensortest.exe" >/dev/null 2>&1 &
pids+=($!)
for _ in $(seq 300); do
  xwininfo -root -tree 2>/dev/null | grep -q '"Sensor Test – Tessavel' && break
  sleep 0.1
done
xwininfo -root -tree | grep -q '"Sensor Test – Tessavel' || fail "the installed window did not appear"
# drawn: the frame after the first paint
sleep 1
xwd -root -silent | xwdtopnm 2>/dev/null | pnmtopng >"$shot"
echo "window shown; picture in $shot"
kill "${pids[-1]}" 2>/dev/null || true

# the uninstaller copies itself aside, starts the copy and ends: its work
# is done when the folder is gone
wine "$folder/uninstall.exe" /S
for _ in $(seq 300); do
  [ -e "$folder" ] || break
  sleep 0.1
done
[ ! -e "$folder" ] || fail "the uninstaller left $(ls "$folder" | tr '\n' ' ')"
[ ! -e "$menu" ] || fail "the uninstaller left the Start-menu entry"
echo "uninstalled"
