#!/usr/bin/env bash
# Counts the system calls a running process makes, all its threads together, while a
# load command runs; the harness divides them by the requests the load generator saw.
#   syscount.sh probe                      prints the counter this machine can use
#                                          (perf or strace), or nothing
#   syscount.sh <perf|strace> <pid> <command...>
#                                          prints the command's output, then one line
#                                          "syscall-counts <name>=<count> ..."
# perf stat counts at the system call tracepoints and barely slows the process; strace
# stops it at every call, so its counts come from a slower server, whose event loop
# may batch differently. Counting starts before the command and ends after it.
set -uo pipefail

if [[ ${1:-} == probe ]]; then
  if command -v perf >/dev/null &&
     perf stat -x, -e syscalls:sys_enter_close -- true 2>&1 >/dev/null | grep -q '^[0-9]*,,syscalls:sys_enter_close'; then
    echo perf
  elif command -v strace >/dev/null; then
    echo strace
  fi
  exit 0
fi

tool=${1:?usage: syscount.sh probe | <perf|strace> <pid> <command...>}
pid=${2:?usage: syscount.sh <perf|strace> <pid> <command...>}
shift 2
(($#)) || { echo "syscount.sh: no command" >&2; exit 2; }

work=$(mktemp -d /tmp/torvane-syscount.XXXXXX)
counter=""
cleanup() {
  [[ -n $counter ]] && kill -KILL "$counter" 2>/dev/null
  exec 8>&- 9>&- 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

case $tool in
  perf)
    # Opened disabled and enabled through its control pipe: the acknowledgement says
    # the counters are live before the load starts.
    mkfifo "$work/control" "$work/ack"
    exec 8<>"$work/control" 9<>"$work/ack"
    perf stat -x, -D -1 --control "fifo:$work/control,$work/ack" -e 'syscalls:sys_enter_*' \
      -p "$pid" -o "$work/counts" 2>"$work/err" &
    counter=$!
    echo enable >&8
    read -r -t 30 -u 9 _ || { echo "syscount.sh: perf did not start:"; tail -n 3 "$work/err"; exit 1; }
    "$@"
    echo disable >&8
    read -r -t 10 -u 9 _
    kill -INT "$counter" 2>/dev/null
    wait "$counter" 2>/dev/null
    counter=""
    # CSV lines: count,,syscalls:sys_enter_<name>,...
    line=$(awk -F, '$3 ~ /^syscalls:sys_enter_/ && $1 ~ /^[0-9]+$/ && $1 > 0 {
             sub(/^syscalls:sys_enter_/, "", $3); printf " %s=%s", $3, $1 }' "$work/counts")
    ;;
  strace)
    strace -c -f -p "$pid" -o "$work/counts" 2>"$work/err" &
    counter=$!
    for _ in $(seq 100); do grep -q attached "$work/err" && break; sleep 0.05; done
    grep -q attached "$work/err" || { echo "syscount.sh: strace did not attach:"; tail -n 3 "$work/err"; exit 1; }
    sleep 0.2   # the other threads of a process are attached one after the other
    "$@"
    kill -INT "$counter" 2>/dev/null
    wait "$counter" 2>/dev/null
    counter=""
    # Rows: % time, seconds, usecs/call, calls, [errors,] syscall; then a total row.
    line=$(awk '$NF != "total" && $NF != "syscall" && $4 ~ /^[0-9]+$/ { printf " %s=%s", $NF, $4 }' "$work/counts")
    ;;
  *)
    echo "syscount.sh: unknown counter $tool" >&2
    exit 2
    ;;
esac
echo "syscall-counts$line"
