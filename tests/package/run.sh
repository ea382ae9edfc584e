#!/usr/bin/env bash
# Installs a build into a temporary prefix, builds the host of this folder against it
# with find_package and runs it in a temporary working directory.
#   run.sh <cmake> <build dir> <version> <c++ compiler> [compile and link flags]
set -euo pipefail
cmake=$1 build=$2 version=$3 cxx=$4 flags=${5:-}
here=$(cd "$(dirname "$0")" && pwd)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

"$cmake" --install "$build" --prefix "$tmp/prefix" >/dev/null
"$cmake" -S "$here" -B "$tmp/build" -DCMAKE_PREFIX_PATH="$tmp/prefix" -DCMAKE_CXX_COMPILER="$cxx" \
      -DCMAKE_CXX_FLAGS="$flags" -DCMAKE_EXE_LINKER_FLAGS="$flags" \
      -DTORVANE_EXPECTED_VERSION="$version"
"$cmake" --build "$tmp/build"
mkdir "$tmp/work"
cd "$tmp/work"
"$tmp/build/consumer"
