#!/usr/bin/env bash
# One entry point for everything: ./run.sh serve | test | bench
set -euo pipefail
cd "$(dirname "$0")"
root=$PWD

packages=(cmake g++ make pkg-config libboost1.81-dev libboost-filesystem1.81-dev
          libboost-json1.81-dev libboost-stacktrace1.81-dev libssl-dev openssl
          libgtest-dev curl python3)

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

build() {     # build <dir> [cmake args...]
  local dir=$1; shift
  cmake -S "$root" -B "$dir" -DTORVANE_WERROR="${TORVANE_WERROR:-OFF}" "$@" >/dev/null
  cmake --build "$dir" -j"$(nproc)"
}

case "${1:-}" in
  serve)
    install "${packages[@]}"
    build build
    mkdir -p work && cd work
    exec "$root/build/examples/torvane-host"
    ;;
  test)
    install "${packages[@]}"
    build build
    ctest --test-dir build --output-on-failure -j"$(nproc)" --timeout 300
    ;;
  bench)
    install "${packages[@]}" nginx wrk libspdlog-dev
    build build-bench -DCMAKE_BUILD_TYPE=Release -DTORVANE_BENCH=ON
    exec bash bench/run-all.sh "$root/build-bench"
    ;;
  *)
    echo "usage: $0 serve | test | bench" >&2
    exit 2
    ;;
esac
