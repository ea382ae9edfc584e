#!/usr/bin/env bash
# Builds the fuzz targets with clang and runs each for the given number of seconds,
# several at once, on a copy of the seed corpus. Exits non-zero when any target finds
# a fault; its input is kept under <build-dir>/fuzz-artifacts/, the logs under
# <build-dir>/fuzz-logs/.
#   bash fuzz/run.sh <seconds-per-target> [build-dir]
# FUZZ_PARALLEL sets how many targets run at once (default 6); FUZZ_TARGETS, a
# blank-separated list, runs only those.
set -euo pipefail

seconds=${1:?usage: fuzz/run.sh <seconds-per-target> [build-dir]}
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${2:-$root/build-fuzz}
parallel=${FUZZ_PARALLEL:-6}
read -r -a targets <<<"${FUZZ_TARGETS:-completeness completenesssplit parsehttpmsg urldecode multipart logpath}"

CC=clang CXX=clang++ cmake -S "$root" -B "$build" -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DTORVANE_FUZZ=ON -DBUILD_TESTING=OFF -DTORVANE_WERROR=ON >/dev/null
cmake --build "$build" -j8 --target fuzz

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
artifacts=$build/fuzz-artifacts
logs=$build/fuzz-logs
mkdir -p "$artifacts" "$logs"

runone() {
  local target=$1
  cp -r "$root/fuzz/corpus/$target" "$work/corpus-$target"
  # -max_len above the server's 30,000-byte limit costs speed and finds nothing new:
  # the texts' rules turn on a few hundred bytes.
  "$build/fuzz/fuzz_$target" "$work/corpus-$target" -dict="$root/fuzz/http.dict" \
    -max_total_time="$seconds" -max_len=8192 -timeout=20 -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="$artifacts/$target-" >"$logs/$target.log" 2>&1
}

pids=()
status=0
for target in "${targets[@]}"; do
  while [ "$(jobs -rp | wc -l)" -ge "$parallel" ]; do wait -n || true; done
  runone "$target" &
  pids+=("$!")
done
for i in "${!targets[@]}"; do
  if ! wait "${pids[$i]}"; then
    status=1
    echo "fuzz_${targets[$i]}: FAULT" >&2
    tail -n 40 "$logs/${targets[$i]}.log" >&2
  fi
done

printf '%-20s %12s %8s %8s %8s\n' target executions cov ft corpus
for target in "${targets[@]}"; do
  log=$logs/$target.log
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
  last=$(grep -E '^#[0-9]+' "$log" | tail -n 1 || true)
  cov=$(sed -n 's/.* cov: \([0-9]*\).*/\1/p' <<<"$last")
  ft=$(sed -n 's/.* ft: \([0-9]*\).*/\1/p' <<<"$last")
  units=$(sed -n 's/.* corp: \([0-9]*\).*/\1/p' <<<"$last")
  printf '%-20s %12s %8s %8s %8s\n' "$target" "${runs:-?}" "${cov:-?}" "${ft:-?}" "${units:-?}"
done
exit "$status"
