#!/usr/bin/env bash
# The Windows build: installs the cross compiler, Wine and the cross-built OpenSSL when
# missing, builds torvane.dll, quenmor.dll, the example host and the tests into
# build-windows/, checks what the DLL exports and runs the suite under Wine.
#   windows/run.sh [build]   build only, no tests
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
dir=$root/build-windows
jobs=${TORVANE_JOBS:-$(nproc)}
sudo=""; [[ $(id -u) == 0 ]] || sudo=sudo

packages=(cmake make g++-mingw-w64-i686-posix wine wine32 dpkg-dev googletest libboost1.81-dev
          curl python3 openssl)
missing=()
for p in "${packages[@]}"; do dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p"); done
if ((${#missing[@]})); then
  # wine32 is an i386 package.
  dpkg --print-foreign-architectures | grep -qx i386 || $sudo dpkg --add-architecture i386
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

echo "== OpenSSL for mingw"
openssl_root=$(bash windows/openssl.sh | tail -1)
echo "$openssl_root"

echo "== build in $dir"
cmake -S "$root" -B "$dir" -DCMAKE_TOOLCHAIN_FILE="$root/windows/mingw-w64-i686.cmake" \
      -DTORVANE_OPENSSL_ROOT="$openssl_root" -DTORVANE_WERROR="${TORVANE_WERROR:-OFF}" >/dev/null
export WINEPREFIX=$dir/wineprefix WINEDEBUG=-all
if [[ ! -f $WINEPREFIX/system.reg ]]; then
  wineboot -i >/dev/null 2>&1
  # An exception no handler takes ends the process, as on a Windows machine without a
  # debugger, instead of starting Wine's debugger.
  wine reg add 'HKLM\Software\Microsoft\Windows NT\CurrentVersion\AeDebug' /v Debugger /d '' /f >/dev/null 2>&1
  wineserver -w
fi
cmake --build "$dir" -j"$jobs"

echo "== exports of torvane.dll"
bash windows/exports.sh "$dir"

[[ ${1:-} == build ]] && exit 0
echo "== tests in $dir (Wine)"
# One Wine server for the whole run rather than one per test process, started (with
# the prefix's services) before the tests start in parallel.
wineserver -p 30 2>/dev/null || true  # one may still be running from an earlier run
wine cmd /c exit >/dev/null 2>&1 || true
# Under load a Wine process now and then does not end after its test has passed; such a
# test is run once more.
ctest --test-dir "$dir" --output-on-failure -j"$jobs" --timeout 300 --repeat after-timeout:2
