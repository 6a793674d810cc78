#!/usr/bin/env bash
# Cross-compiles the host's Win32 layer with its checks and runs them under wine in a fresh prefix;
# before that, cross-builds a stand-in host program with the build's Windows resources.
# Fails loudly when the cross compiler or wine is missing or wine cannot start.
set -euo pipefail

src="$(cd "$(dirname "$0")/../.." && pwd)"
out="${1:-$src/build/win32-checks}"
mkdir -p "$out"

cxx=x86_64-w64-mingw32-g++-posix
command -v "$cxx" >/dev/null 2>&1 || cxx=x86_64-w64-mingw32-g++
windres=x86_64-w64-mingw32-windres
wine=wine64; wineserver=wineserver
if ! command -v wine64 >/dev/null 2>&1 && [ -x /usr/lib/wine/wine64 ]; then
  wine=/usr/lib/wine/wine64; wineserver=/usr/lib/wine/wineserver
fi
for tool in "$cxx" "$windres" "$wine"; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "win32 checks: $tool is not installed (run scripts/setup.sh)" >&2
    exit 1
  fi
done

rm -f "$out/platform_win32_checks.exe"
"$windres" -I "$src/runner/resources" -i "$src/runner/resources/Runner.rc" -o "$out/resources.o"
"$cxx" -std=c++20 -O1 -static -static-libgcc -static-libstdc++ \
  -I "$src/runner" -I "$src/runner/resources" \
  "$src/tests/win32/platform_win32_checks.cpp" \
  "$src/runner/platform/platform_common.cpp" "$src/runner/platform/platform_win32.cpp" \
  "$out/resources.o" \
  -o "$out/platform_win32_checks.exe" \
  -Wl,-subsystem,console -lole32 -lshell32 -ladvapi32 -ldwmapi -luser32 -lversion -lgdi32

# The host program as the build makes it for Windows: the same CMake function on a stand-in
# program, cross-compiled, must give a GUI program with icon 101, the manifest and the version block.
objdump=x86_64-w64-mingw32-objdump
strings=x86_64-w64-mingw32-strings
gui="$out/gui-program"
rm -rf "$gui"
mkdir -p "$gui/src"
cat > "$gui/src/CMakeLists.txt" <<CMAKE
cmake_minimum_required(VERSION 3.25)
project(QuorvaneGuiCheck LANGUAGES CXX)
include("$src/cmake/QvWindowsResources.cmake")
add_executable(quorvane main.cpp)
qv_windows_gui_program(quorvane)
CMAKE
cat > "$gui/src/main.cpp" <<'CPP'
#include <windows.h>
int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) { return 0; }
CPP
if ! cmake -S "$gui/src" -B "$gui/build" -G Ninja -DCMAKE_SYSTEM_NAME=Windows -DCMAKE_CXX_COMPILER="$cxx" \
       -DCMAKE_RC_COMPILER="$windres" '-DQV_COMPANY_NAME=Construtora "Check" Ltda' >"$gui/log" 2>&1 \
   || ! cmake --build "$gui/build" >>"$gui/log" 2>&1; then
  cat "$gui/log"
  echo "win32 checks: the GUI program with its resources does not build" >&2
  exit 1
fi
dump="$("$objdump" -p "$gui/build/quorvane.exe")"
# Whole outputs first: an early-exiting grep on a pipe would fail the pipeline under pipefail.
texts="$("$strings" -el "$gui/build/quorvane.exe")"
narrow="$("$strings" "$gui/build/quorvane.exe")"
gui_failed=0
gui_check() { if eval "$1"; then echo "ok: $2"; else echo "FAILED: $2"; gui_failed=1; fi; }
gui_check 'grep -q "Subsystem.*(Windows GUI)" <<<"$dump"' "the host builds as a GUI program"
gui_check 'grep -A2 "Entry: ID: 0x00000e," <<<"$dump" > "$gui/icon-group" && grep -q "Entry: ID: 0x000065," "$gui/icon-group"' "icon group 101"
gui_check 'grep -q "Entry: ID: 0x000018," <<<"$dump" && grep -q PerMonitorV2 <<<"$narrow"' "the manifest"
gui_check 'grep -q "Entry: ID: 0x000010," <<<"$dump" && grep -qx "1.0.0+1" <<<"$texts"' "the version block"
gui_check 'grep -qx "Construtora \"Check\" Ltda" <<<"$texts"' "the company entry of the build's settings"
[ $gui_failed = 0 ] || { echo "win32 checks: the GUI program lacks a resource" >&2; exit 1; }

prefix="$(mktemp -d /tmp/quorvane-wine.XXXXXX)"
cleanup() {
  WINEPREFIX="$prefix" "$wineserver" -k >/dev/null 2>&1 || true
  rm -rf "$prefix"
}
trap cleanup EXIT

export WINEPREFIX="$prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" LANG=C.UTF-8
export WINE_BIN="$wine" WINESERVER_BIN="$wineserver" CHECKS_EXE="$out/platform_win32_checks.exe"
# Prefix set-up and checks run inside one X server: a wineserver started without a display would
# break the window checks that follow it in the same prefix.
inner='
  if ! "$WINE_BIN" wineboot -i >/dev/null 2>&1; then echo "WINEBOOT-FAILED"; exit 3; fi
  "$WINE_BIN" "$CHECKS_EXE" alpha "Ação 1"
  rc=$?
  "$WINESERVER_BIN" -k >/dev/null 2>&1 || true
  exit $rc'
runner=()
if [ -z "${DISPLAY:-}" ]; then
  command -v xvfb-run >/dev/null 2>&1 || { echo "win32 checks: xvfb-run is not installed" >&2; exit 1; }
  runner=(xvfb-run -a)
fi
set +e
output="$(timeout 300 "${runner[@]}" bash -c "$inner" 2>&1)"
rc=$?
set -e
output="$(echo "$output" | tr -d '\r' | grep -v '^$' || true)"
echo "$output"
if echo "$output" | grep -q WINEBOOT-FAILED; then
  echo "win32 checks: wine could not start (wineboot failed)" >&2
  exit 1
fi
if [ $rc -ne 0 ]; then
  echo "win32 checks: failed with exit code $rc" >&2
  exit 1
fi
echo "$output" | grep -qE '^[0-9]+ passed, 0 failed$' || { echo "win32 checks: no result line" >&2; exit 1; }
