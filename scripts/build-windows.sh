#!/usr/bin/env bash
# The Windows edition, cross-built on Debian: sensortest-cli.exe (the CLI
# and the monitoring plugin), sensortest.exe (the window), sensortest-pdf.exe
# and the installer sensortest-VERSION-setup.exe, all linked statically with
# Qt for Windows; and the tests, which `ctest` in OUTDIR/build runs under Wine.
#
#   scripts/build-windows.sh [OUTDIR]      (default build-windows/)
#
# Qt for Windows comes from the tarball SENSORTEST_QT_WINDOWS names (a cache
# of an earlier build: top folder qt6-win64/), or else it is built here from
# Debian's qt6-base source (about 3,400 CPU-seconds) into OUTDIR/qt6-win64.
# SENSORTEST_WINDOWS_TARGETS limits what is built (CMake targets; default
# everything). SENSORTEST_LINUX_BUILD names a Linux build directory whose
# sensortest-cli and sensortest-sim the Wine tests compare against.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
out=$(mkdir -p "${1:-$root/build-windows}" && cd "${1:-$root/build-windows}" && pwd)
jobs=$(nproc)
here="$root/packaging/windows"

packages=(
  g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix
  wine64 wine nsis
  googletest
  cmake ninja-build qt6-base-dev-tools
  xvfb x11-utils x11-apps netpbm poppler-utils
)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO="sudo"
export DEBIAN_FRONTEND=noninteractive
apt_get() { $SUDO apt-get -o DPkg::Lock::Timeout=900 "$@"; }
if [ ${#missing[@]} -gt 0 ]; then
  echo "installing: ${missing[*]}" >&2
  apt_get install -y --no-install-recommends "${missing[@]}" || {
    apt_get update
    apt_get install -y --no-install-recommends "${missing[@]}"
  }
fi

qt="$out/qt6-win64"

# Qt Base 6.4.2 from Debian 12's source package, cross-built with mingw-w64
# and Debian's own Qt host tools: static, Core + Gui + Widgets +
# PrintSupport + Test.
build_qt() {
  local work="$out/qt-source"
  if ! apt-get indextargets --format '$(TARGET_OF)' 2>/dev/null | grep -qx deb-src; then
    printf '%s\n' "Types: deb-src" "URIs: http://deb.debian.org/debian" "Suites: bookworm" "Components: main" \
      "Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg" |
      $SUDO tee /etc/apt/sources.list.d/sensortest-deb-src.sources >/dev/null
    apt_get update
  fi
  rm -rf "$work" && mkdir -p "$work"
  (cd "$work" && apt-get source --download-only qt6-base >/dev/null && dpkg-source -x qt6-base_*.dsc qtbase >/dev/null)
  patch -d "$work/qtbase" -p1 <"$here/qwindows-directwrite3-needs-direct2d.patch"
  local off=(pkg_config sql network dbus concurrent xml opengl dynamicgl vulkan direct2d tabletevent zstd icu freetype jpeg
             system_zlib system_pcre2 system_harfbuzz system_png system_doubleconversion)
  local features=()
  for f in "${off[@]}"; do features+=("-DFEATURE_$f=OFF"); done
  cmake -S "$work/qtbase" -B "$work/build" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$here/mingw-toolchain.cmake" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_INSTALL_PREFIX="$qt" -DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake \
    -DQT_QMAKE_TARGET_MKSPEC=win32-g++ -DBUILD_SHARED_LIBS=OFF -DFEATURE_static_runtime=ON \
    -DQT_BUILD_EXAMPLES=OFF -DQT_BUILD_TESTS=OFF -DQT_BUILD_BENCHMARKS=OFF \
    -DFEATURE_printsupport=ON -DFEATURE_testlib=ON "${features[@]}" >"$work/configure.log"
  cmake --build "$work/build" -j "$jobs"
  cmake --install "$work/build" >/dev/null
  rm -rf "$work"
}

if [ ! -f "$qt/lib/cmake/Qt6/qt.toolchain.cmake" ]; then
  if [ -n "${SENSORTEST_QT_WINDOWS:-}" ] && [ -f "$SENSORTEST_QT_WINDOWS" ]; then
    echo "Qt for Windows from $SENSORTEST_QT_WINDOWS" >&2
    tar -xf "$SENSORTEST_QT_WINDOWS" -C "$out"
  else
    echo "Qt for Windows: building it from Debian's qt6-base source" >&2
    build_qt
  fi
fi

launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
# -O2: gcc 12's -O3 warns falsely (-Wrestrict) in libstdc++'s string code
cmake -S "$root" -B "$out/build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG" \
  -DSENSORTEST_WERROR=ON -DCMAKE_TOOLCHAIN_FILE="$qt/lib/cmake/Qt6/qt.toolchain.cmake" \
  -DQT_CHAINLOAD_TOOLCHAIN_FILE="$here/mingw-toolchain.cmake" \
  -DCMAKE_EXE_LINKER_FLAGS="-static -s" -DCMAKE_CROSSCOMPILING_EMULATOR=wine \
  -DSENSORTEST_LINUX_BUILD="${SENSORTEST_LINUX_BUILD:-}" "${launcher[@]}" >/dev/null

# the CLI first, then the window, the PDF helper, the tests and the installer
targets=${SENSORTEST_WINDOWS_TARGETS:-"sensortest-cli sensortest sensortest-pdf all windows-installer"}
for target in $targets; do
  cmake --build "$out/build" -j "$jobs" --target "$target"
done
for program in cli/sensortest-cli.exe app/sensortest.exe pdf/sensortest-pdf.exe; do
  [ -f "$out/build/$program" ] && cp "$out/build/$program" "$out/"
done
cp "$out/build"/packaging/windows/sensortest-*-setup.exe "$out/" 2>/dev/null || true
ls "$out"/*.exe
