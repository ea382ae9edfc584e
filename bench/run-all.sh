#!/usr/bin/env bash
# Every benchmark of a release build configured with TORVANE_BENCH=ON, one after the
# other; ./run.sh bench calls it. The exit status is 1 when any of them failed.
# usage: bash bench/run-all.sh <build-dir>
set -uo pipefail

build=$(cd "${1:?usage: run-all.sh <build-dir>}" && pwd) || exit 2
root=$(cd "$(dirname "$0")/.." && pwd)
status=0

echo "== logging benchmark"
ran=0
for exe in "$build"/bench/log/*; do
  [[ -f $exe && -x $exe ]] || continue
  ran=1
  echo "-- $(basename "$exe")"
  # Its log files go to a directory of its own, removed afterwards.
  dir=$(mktemp -d /tmp/torvane-bench-log.XXXXXX)
  (cd "$dir" && timeout 900 "$exe") || { echo "FAILED: $(basename "$exe")"; status=1; }
  rm -rf "$dir"
done
((ran)) || echo "logging benchmark: skipped (nothing built in $build/bench/log)"

echo
echo "== request text"
"$build/bench/text/requesttext" || status=1

echo
echo "== HTTP benchmarks"
bash "$root/bench/http/harness.sh" "$build" || status=1
exit $status
