#!/usr/bin/env bash
# One entry point for everything: ./run.sh serve | check | test | bench | windows
#   check  the plain build and its tests (day to day)
#   windows  torvane.dll cross-built for 32-bit Windows into build-windows/, its suite
#          run under Wine (windows/run.sh)
#   test   everything CI runs: the fuzz targets for 60 s each, the suite under
#          AddressSanitizer with UndefinedBehaviorSanitizer, under ThreadSanitizer, the
#          Windows build's suite under Wine, and plain
set -euo pipefail
cd "$(dirname "$0")"
root=$PWD

packages=(cmake g++ make pkg-config libboost1.81-dev
          libboost-json1.81-dev libboost-stacktrace1.81-dev libssl-dev openssl
          libgtest-dev curl python3 nodejs)

install() {   # install only what dpkg does not already show as present
  local missing=()
  for p in "$@"; do
    dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
  done
  if ((${#missing[@]})); then
    local sudo=""; [[ $(id -u) == 0 ]] || sudo=sudo
    $sudo apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}"
  fi
}

jobs=${TORVANE_JOBS:-$(nproc)}

build() {     # build <dir> [cmake args...]
  local dir=$1; shift
  cmake -S "$root" -B "$dir" -DTORVANE_WERROR="${TORVANE_WERROR:-OFF}" "$@" >/dev/null
  cmake --build "$dir" -j"$jobs"
}

suite() {     # suite <dir> [cmake args...]: build, then run every test of that build
  local dir=$1
  build "$@"
  echo "== tests in $dir"
  ctest --test-dir "$dir" --output-on-failure -j"$jobs" --timeout 300
}

# A sanitizer report fails the test that caused it, with a stack to read.
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
# The crash handlers write the fatal record from the signal handler, allocating as they
# go, and then end the process: by design, so that report is off.
export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1:report_signal_unsafe=0}

case "${1:-}" in
  serve)
    install "${packages[@]}"
    build build
    mkdir -p work && cd work
    exec "$root/build/examples/torvane-host"
    ;;
  check)
    install "${packages[@]}"
    suite build
    ;;
  test)
    install "${packages[@]}" clang libclang-rt-14-dev
    echo "== fuzz targets, 60 s each"
    bash fuzz/run.sh 60
    suite build-asan -DTORVANE_SANITIZE=address
    suite build-tsan -DTORVANE_SANITIZE=thread
    bash windows/run.sh
    # The plain build last, so that its summary closes the run.
    suite build
    ;;
  windows)
    exec bash windows/run.sh "${@:2}"
    ;;
  bench)
    install "${packages[@]}" nginx wrk libspdlog-dev libmicrohttpd-dev strace linux-perf
    build build-bench -DCMAKE_BUILD_TYPE=Release -DTORVANE_BENCH=ON
    exec bash bench/run-all.sh "$root/build-bench"
    ;;
  *)
    echo "usage: $0 serve | check | test | bench | windows" >&2
    exit 2
    ;;
esac
