#!/usr/bin/env bash
# One entry point for everything: ./run.sh serve | check | test | bench | windows
#   check  the plain build and its tests (day to day)
#   windows  torvane.dll cross-built for 32-bit Windows into build-windows/, its suite
#          run under Wine (windows/run.sh)
#   test   everything CI runs: the fuzz targets for 60 s each, the suite under
#          AddressSanitizer with UndefinedBehaviorSanitizer, under ThreadSanitizer, the
#          Windows build's suite under Wine, on Asio's io_uring backend (where the
#          kernel allows io_uring), and plain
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

# Whether this process may use io_uring as Asio does: a ring of Asio's size (16,384
# entries) and one no-op through it. Many container sandboxes refuse io_uring_setup
# (a seccomp filter, kernel.io_uring_disabled), so the io_uring suite asks first; the
# probe says why when it is refused.
uringworks() {
  local dir
  dir=$(mktemp -d)
  cat > "$dir/probe.c" <<'EOF'
#include <liburing.h>
#include <stdio.h>
#include <string.h>

int main(void) {
  struct io_uring ring;
  int error = io_uring_queue_init(16384, &ring, 0);
  if (error < 0) {
    fprintf(stderr, "io_uring_queue_init: %s\n", strerror(-error));
    return 1;
  }
  struct io_uring_sqe* sqe = io_uring_get_sqe(&ring);
  io_uring_prep_nop(sqe);
  struct io_uring_cqe* cqe = NULL;
  error = io_uring_submit_and_wait(&ring, 1);
  if (error >= 0) error = io_uring_wait_cqe(&ring, &cqe);
  if (error >= 0 && cqe->res < 0) error = cqe->res;
  if (error < 0) fprintf(stderr, "io_uring no-op: %s\n", strerror(-error));
  io_uring_queue_exit(&ring);
  return error < 0;
}
EOF
  # A probe that does not build is this script's fault, not the kernel's: that ends the
  # run (set -e does not, inside the caller's if).
  gcc "$dir/probe.c" -o "$dir/probe" $(pkg-config --cflags --libs liburing) ||
    { rm -rf "$dir"; echo "the io_uring probe does not build" >&2; exit 1; }
  local works=0
  "$dir/probe" || works=1
  rm -rf "$dir"
  return $works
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
    install "${packages[@]}" clang libclang-rt-14-dev liburing-dev
    echo "== fuzz targets, 60 s each"
    bash fuzz/run.sh 60
    suite build-asan -DTORVANE_SANITIZE=address
    suite build-tsan -DTORVANE_SANITIZE=thread
    bash windows/run.sh
    if uringworks; then
      suite build-uring -DTORVANE_IO_URING=ON
    else
      echo "io_uring unavailable here: suite skipped"
    fi
    # The plain build last, so that its summary closes the run.
    suite build
    ;;
  windows)
    exec bash windows/run.sh "${@:2}"
    ;;
  bench)
    install "${packages[@]}" nginx wrk libspdlog-dev libmicrohttpd-dev strace linux-perf
    build build-bench -DCMAKE_BUILD_TYPE=Release -DTORVANE_BENCH=ON
    # The example host once more on Asio's io_uring backend, for a row of its own.
    install liburing-dev
    if uringworks; then
      cmake -S "$root" -B build-bench-uring -DCMAKE_BUILD_TYPE=Release -DTORVANE_IO_URING=ON >/dev/null
      cmake --build build-bench-uring -j"$jobs" --target torvane-host
      export BENCH_URING_HOST=$root/build-bench-uring/examples/torvane-host
    else
      echo "io_uring unavailable here: the io_uring row is skipped"
    fi
    exec bash bench/run-all.sh "$root/build-bench"
    ;;
  *)
    echo "usage: $0 serve | check | test | bench | windows" >&2
    exit 2
    ;;
esac
