#!/usr/bin/env bash
# The HTTP benchmarks: the example host against nginx with one worker, both on free
# loopback ports, in one run on the same machine.
#   1. close-per-request throughput with wrk, rounds alternating between the servers
#   2. scale: 10,000 connections held open at once, then answered (bench/http loadgen)
#   3. TLS: requests per second with a full handshake per request (loadgen rate --tls)
# usage: bench/http/harness.sh <build-dir>   (a release build with TORVANE_BENCH=ON)
# Shorter runs for a quick look: BENCH_SECONDS, BENCH_ROUNDS, BENCH_TLS_SECONDS,
# BENCH_SCALE_CONNECTIONS; BENCH_PARTS picks among "wrk scale tls" (all by default).
# The exit status is 1 when any measurement failed.
set -uo pipefail

build=$(cd "${1:?usage: harness.sh <build-dir>}" && pwd) || exit 2
host_bin=$build/examples/torvane-host
loadgen=$build/bench/http/loadgen

wrk_threads=2
wrk_connections=40           # the server refuses a 51st connection per address
wrk_seconds=${BENCH_SECONDS:-10}
rounds=${BENCH_ROUNDS:-3}
scale_connections=${BENCH_SCALE_CONNECTIONS:-10000}
tls_connections=40
tls_threads=2
tls_seconds=${BENCH_TLS_SECONDS:-5}
descriptors=65536            # for the load generator and both servers
request_path='/bench?name=torvane&n=1'
parts=" ${BENCH_PARTS:-wrk scale tls} "
want() { [[ $parts == *" $1 "* ]]; }

failures=()                  # one line per failed measurement, printed at the end
started=()                   # every process this script started, stopped by the trap
tmp=$(mktemp -d /tmp/torvane-bench.XXXXXX)

stop_all() {
  local pid
  for pid in "${started[@]}"; do kill -TERM "$pid" 2>/dev/null; done
  for _ in $(seq 50); do
    local alive=0
    for pid in "${started[@]}"; do kill -0 "$pid" 2>/dev/null && alive=1; done
    ((alive)) || break
    sleep 0.1
  done
  for pid in "${started[@]}"; do kill -KILL "$pid" 2>/dev/null; done
  started=()
}
cleanup() {
  stop_all
  exec 7>&- 2>/dev/null
  rm -rf "$tmp"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

fail() { failures+=("$1"); echo "FAILED: $1"; }

install_missing() {
  local missing=() p
  for p in "$@"; do command -v "$p" >/dev/null || missing+=("$p"); done
  ((${#missing[@]})) || return 0
  local sudo=""; [[ $(id -u) == 0 ]] || sudo=sudo
  echo "installing ${missing[*]}"
  $sudo apt-get update -qq && DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}" >/dev/null
}

# Ports read back from sockets bound to port 0, all held until every one is chosen so
# they differ; the example host binds 0.0.0.0, so they are taken on that address.
free_ports() {
  python3 -c '
import socket, sys
held = []
for _ in range(int(sys.argv[1])):
    s = socket.socket(); s.bind(("0.0.0.0", 0)); held.append(s)
print(" ".join(str(s.getsockname()[1]) for s in held))' "$1"
}

# wait_ready <pid> <url> <seconds>: true once one request is answered with a 200.
wait_ready() {
  local pid=$1 url=$2 deadline=$((SECONDS + $3))
  while ((SECONDS < deadline)); do
    kill -0 "$pid" 2>/dev/null || return 1
    [[ $(curl -sk -o /dev/null -w '%{http_code}' --max-time 1 "$url") == 200 ]] && return 0
    sleep 0.1
  done
  return 1
}

raise_descriptor_limit() {
  ulimit -Hn "$descriptors" 2>/dev/null || true
  ulimit -Sn "$(ulimit -Hn)" 2>/dev/null || true
  local have; have=$(ulimit -Sn)
  if [[ $have != unlimited ]] && ((have < scale_connections + 100)); then
    echo "note: descriptor limit is $have, below the $((scale_connections + 100)) the scale test needs"
  fi
}

# --- nginx: one worker, its own prefix, pid file and logs; never the system service ---
nginx_dir=$tmp/nginx
nginx_pid=""                 # the master
nginx_worker=""              # the one worker, whose memory the scale test reads

write_nginx_conf() {
  local port=$1 tls_port=$2
  # nginx cannot go past the limit this shell has; a connection costs it up to two descriptors.
  local nofile worker_connections
  nofile=$(ulimit -Sn); [[ $nofile == unlimited ]] && nofile=$descriptors
  worker_connections=$((scale_connections * 2 + 1000))
  ((worker_connections > nofile - 100)) && worker_connections=$((nofile - 100))
  mkdir -p "$nginx_dir/logs"
  cat >"$nginx_dir/nginx.conf" <<EOF
worker_processes 1;
daemon off;
pid $nginx_dir/nginx.pid;
error_log $nginx_dir/logs/error.log warn;
worker_rlimit_nofile $nofile;
events { worker_connections $worker_connections; }
http {
  access_log off;
  keepalive_timeout 0;
  client_body_temp_path $nginx_dir/client_body;
  proxy_temp_path $nginx_dir/proxy;
  fastcgi_temp_path $nginx_dir/fastcgi;
  uwsgi_temp_path $nginx_dir/uwsgi;
  scgi_temp_path $nginx_dir/scgi;
  server {
    listen 127.0.0.1:$port backlog=4096;
    listen 127.0.0.1:$tls_port ssl backlog=4096;
    ssl_certificate $tmp/tls/server.crt;
    ssl_certificate_key $tmp/tls/server.key;
    # nginx 1.22 offers up to TLS 1.2 unless told otherwise; ours offers 1.3 too, whose
    # handshake costs more. The reference speaks the same versions as ours.
    ssl_protocols TLSv1.2 TLSv1.3;
    ssl_session_cache off;
    ssl_session_tickets off;
    location / {
      default_type application/json;
      return 200 '{}';
    }
  }
}
EOF
}

start_nginx() {
  local port=$1
  nginx -p "$nginx_dir/" -c "$nginx_dir/nginx.conf" -e "$nginx_dir/logs/error.log" </dev/null \
    >"$nginx_dir/logs/stdout.log" 2>&1 &
  nginx_pid=$!
  started+=("$nginx_pid")
  if ! wait_ready "$nginx_pid" "http://127.0.0.1:$port/" 10; then
    echo "nginx did not come up:"; cat "$nginx_dir/logs/error.log" 2>/dev/null
    return 1
  fi
  nginx_worker=$(cat "/proc/$nginx_pid/task/$nginx_pid/children" 2>/dev/null | awk '{print $1}')
  [[ -n $nginx_worker ]] && started+=("$nginx_worker")
  return 0
}

# --- the example host, in a working directory of its own ---
# Its standard input is a pipe nobody writes to, so a host that waits on its input for
# the word to stop keeps serving until this script stops it.
mkfifo "$tmp/host-stdin"
exec 7<>"$tmp/host-stdin"

# start_host <dir> <port>: sets host_pid.
start_host() {
  local dir=$1 port=$2
  mkdir -p "$dir"
  printf '[web]\nport=%s\n' "$port" >"$dir/webcnf.ini"
  (cd "$dir" && exec "$host_bin" <&7 >"$dir/host.out" 2>&1) &
  host_pid=$!
  started+=("$host_pid")
}

stop_pid() {
  local pid=$1
  kill -TERM "$pid" 2>/dev/null
  for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || return 0; sleep 0.1; done
  kill -KILL "$pid" 2>/dev/null
}

# --- 1. close-per-request throughput with wrk ---
to_ms() {  # wrk prints 812.00us, 1.23ms, 2.01s or 1.05m
  awk -v v="$1" 'BEGIN {
    if (v ~ /us$/) printf "%.3f", v / 1000; else if (v ~ /ms$/) printf "%.3f", v + 0;
    else if (v ~ /s$/) printf "%.3f", v * 1000; else if (v ~ /m$/) printf "%.3f", v * 60000;
    else printf "nan" }'
}

declare -A wrk_rps wrk_p50 wrk_p99 wrk_requests wrk_sockerr wrk_non2xx wrk_cpu

# CPU time (user + system, in clock ticks) a process has used so far, all its threads
# together; empty when the process is gone. Read around each round, it gives the
# server's CPU per request, steadier on a loaded machine than requests per second.
clock_ticks=$(getconf CLK_TCK)
cpu_ticks() {
  [[ -n $1 && -r /proc/$1/stat ]] || return 0
  # The command name in parentheses may hold spaces; the fields after it are fixed.
  sed 's/^.*) //' "/proc/$1/stat" | awk '{print $12 + $13}'
}

# run_wrk <server> <round> <port> <pid whose CPU is counted>
run_wrk() {
  local server=$1 round=$2 port=$3 pid=$4 out rc before after
  before=$(cpu_ticks "$pid")
  out=$(timeout $((wrk_seconds + 30)) wrk -t"$wrk_threads" -c"$wrk_connections" -d"${wrk_seconds}s" \
          --timeout 2s --latency "http://127.0.0.1:$port$request_path" 2>&1)
  rc=$?
  after=$(cpu_ticks "$pid")
  local key=$server,$round
  wrk_rps[$key]=$(awk '/^Requests\/sec:/ {print $2}' <<<"$out")
  wrk_p50[$key]=$(to_ms "$(awk '$1 == "50%" {print $2}' <<<"$out")")
  wrk_p99[$key]=$(to_ms "$(awk '$1 == "99%" {print $2}' <<<"$out")")
  wrk_requests[$key]=$(awk '/requests in/ {print $1}' <<<"$out")
  # Both lines appear only when a count is not zero.
  wrk_sockerr[$key]=$(awk -F'[ ,]+' '/Socket errors:/ {print $5 "/" $7 "/" $9 "/" $11}' <<<"$out")
  wrk_sockerr[$key]=${wrk_sockerr[$key]:-0/0/0/0}
  wrk_non2xx[$key]=$(awk '/Non-2xx or 3xx responses:/ {print $NF}' <<<"$out")
  wrk_non2xx[$key]=${wrk_non2xx[$key]:-0}
  wrk_cpu[$key]=$(awk -v b="$before" -v a="$after" -v n="${wrk_requests[$key]:-0}" -v hz="$clock_ticks" \
    'BEGIN { if (b != "" && a != "" && n > 0) printf "%.2f", (a - b) * 1e6 / hz / n; else printf "n/a" }')
  if ((rc != 0)) || [[ -z ${wrk_rps[$key]} ]]; then
    fail "wrk against $server, round $round (exit $rc): $(tail -n 3 <<<"$out" | tr '\n' ' ')"
    wrk_rps[$key]=0
  elif [[ ${wrk_sockerr[$key]} != 0/0/0/0 || ${wrk_non2xx[$key]} != 0 ]]; then
    fail "wrk against $server, round $round: socket errors (connect/read/write/timeout) ${wrk_sockerr[$key]}, non-2xx ${wrk_non2xx[$key]}"
  fi
  printf '  round %d %-5s %10.1f req/s  p50 %8.3f ms  p99 %8.3f ms  %8s requests  cpu %6s us/req  socket errors %s  non-2xx %s\n' \
    "$round" "$server" "${wrk_rps[$key]}" "${wrk_p50[$key]:-0}" "${wrk_p99[$key]:-0}" "${wrk_requests[$key]:-0}" \
    "${wrk_cpu[$key]}" "${wrk_sockerr[$key]}" "${wrk_non2xx[$key]}"
}

mean_of() {  # mean_of <array-name> <server>
  local -n values=$1
  local r list=()
  for ((r = 1; r <= rounds; r++)); do list+=("${values[$2,$r]:-0}"); done
  # A round without a figure (n/a) is left out rather than counted as 0.
  printf '%s\n' "${list[@]}" | awk '$1 ~ /^[0-9]+([.][0-9]+)?$/ {s += $1; n++}
    END {if (n) printf "%.3f", s / n; else printf "n/a"}'
}

# --- 3. TLS rate ---
declare -A tls_rps tls_p50 tls_p99 tls_cpu

# run_tls <server> <round> <port> <pid whose CPU is counted>
run_tls() {
  local server=$1 round=$2 port=$3 pid=$4 out rc before after
  before=$(cpu_ticks "$pid")
  out=$(timeout $((tls_seconds + 30)) "$loadgen" rate --tls --port "$port" --path "$request_path" \
          --connections "$tls_connections" --threads "$tls_threads" --duration "$tls_seconds" 2>&1)
  rc=$?
  after=$(cpu_ticks "$pid")
  local key=$server,$round line requests
  line=$(grep '^rate-result' <<<"$out")
  requests=$(sed -n 's/.* requests=\([^ ]*\).*/\1/p' <<<"$line")
  tls_cpu[$key]=$(awk -v b="$before" -v a="$after" -v n="${requests:-0}" -v hz="$clock_ticks" \
    'BEGIN { if (b != "" && a != "" && n > 0) printf "%.1f", (a - b) * 1e6 / hz / n; else printf "n/a" }')
  tls_rps[$key]=$(sed -n 's/.* rps=\([^ ]*\).*/\1/p' <<<"$line")
  tls_p50[$key]=$(sed -n 's/.* p50_ms=\([^ ]*\).*/\1/p' <<<"$line")
  tls_p99[$key]=$(sed -n 's/.* p99_ms=\([^ ]*\).*/\1/p' <<<"$line")
  grep -v '^rate-result' <<<"$out" | sed "s/^/  round $round $server: /;s/\$/, server cpu ${tls_cpu[$key]} us\/req/"
  ((rc == 0)) || fail "TLS against $server, round $round (exit $rc)"
  tls_rps[$key]=${tls_rps[$key]:-0}
}

# negotiated <port>: the protocol and cipher a default client gets, e.g. "TLSv1.3 TLS_AES_256_GCM_SHA384"
negotiated() {
  timeout 10 openssl s_client -connect "127.0.0.1:$1" </dev/null 2>/dev/null |
    sed -n 's/^New, \([^,]*\), Cipher is \(.*\)/\1 \2/p' | head -n 1
}

ratio() {
  awk -v a="$1" -v b="$2" 'BEGIN {
    num = "^[0-9]+([.][0-9]+)?$"
    if (a ~ num && b ~ num && b > 0) printf "%.2f", a / b; else printf "n/a" }'
}

# ---------------------------------------------------------------------------------------
install_missing nginx wrk curl openssl python3
raise_descriptor_limit
echo "descriptor limit: $(ulimit -Sn); temp dir $tmp"

ours=1
ours_why=""
if [[ ! -x $host_bin ]]; then
  ours=0; ours_why="$host_bin is not built"
fi
have_loadgen=1
[[ -x $loadgen ]] || have_loadgen=0

read -r nginx_port nginx_tls_port host_port host_tls_port < <(free_ports 4)

mkdir -p "$tmp/tls"
if ! openssl req -x509 -newkey rsa:2048 -sha256 -nodes -days 2 -subj "/CN=127.0.0.1" \
       -keyout "$tmp/tls/server.key" -out "$tmp/tls/server.crt" >/dev/null 2>&1; then
  echo "openssl could not make the certificate"; exit 1
fi

write_nginx_conf "$nginx_port" "$nginx_tls_port"
start_nginx "$nginx_port" || { fail "nginx did not start"; exit 1; }
echo "nginx $(nginx -v 2>&1 | sed 's/.*nginx\///'): master $nginx_pid, worker $nginx_worker, port $nginx_port, TLS port $nginx_tls_port"

host_pid=""
if ((ours)); then
  start_host "$tmp/host" "$host_port"
  if wait_ready "$host_pid" "http://127.0.0.1:$host_port/" 15; then
    echo "ours: example host pid $host_pid, port $host_port"
  else
    fail "the example host did not answer on port $host_port; its output:"
    sed 's/^/  /' "$tmp/host/host.out" 2>/dev/null | tail -n 20
    stop_pid "$host_pid"
    ours=0; ours_why="the example host did not answer"
  fi
fi
((ours)) || echo "ours: skipped ($ours_why); nginx is measured alone"

echo
echo "== close-per-request throughput: wrk -t$wrk_threads -c$wrk_connections -d${wrk_seconds}s, $rounds rounds each, alternating"
if ! want wrk; then
  echo "wrk: skipped (not in BENCH_PARTS)"
else
  for ((r = 1; r <= rounds; r++)); do
    ((ours)) && run_wrk ours "$r" "$host_port" "$host_pid"
    run_wrk nginx "$r" "$nginx_port" "$nginx_worker"
  done
fi

echo
echo "== scale: $scale_connections connections open at once, then a request on each, two waves"
scale_line_ours="" scale_line_nginx=""
if ! want scale; then
  echo "scale: skipped (not in BENCH_PARTS)"
elif ((!have_loadgen)); then
  echo "scale: skipped ($loadgen is not built)"
else
  scale_args=(scale --connections "$scale_connections" --waves 2 --path "$request_path")
  if ((ours)); then
    echo "-- ours"
    out=$(timeout 180 "$loadgen" "${scale_args[@]}" --port "$host_port" --pid "$host_pid" 2>&1) \
      || fail "scale test against ours"
    grep -v '^scale-result' <<<"$out"
    scale_line_ours=$(grep '^scale-result' <<<"$out")
  fi
  echo "-- nginx"
  out=$(timeout 180 "$loadgen" "${scale_args[@]}" --port "$nginx_port" ${nginx_worker:+--pid "$nginx_worker"} 2>&1) \
    || fail "scale test against nginx"
  grep -v '^scale-result' <<<"$out"
  scale_line_nginx=$(grep '^scale-result' <<<"$out")
fi

# The plain host has done its part; the TLS one gets the machine to itself.
[[ -n $host_pid ]] && stop_pid "$host_pid"

echo
echo "== TLS: a full handshake per request, loadgen rate --tls, $tls_connections connections, $tls_threads threads, ${tls_seconds}s, $rounds rounds each"
tls_ours=0
if ! want tls; then
  echo "TLS: skipped (not in BENCH_PARTS)"
elif ((!have_loadgen)); then
  echo "TLS: skipped ($loadgen is not built)"
else
  ((ours)) || echo "TLS: ours skipped ($ours_why)"
  if ((ours)); then
    mkdir -p "$tmp/host-tls"
    cp "$tmp/tls/server.crt" "$tmp/tls/server.key" "$tmp/host-tls/"
    start_host "$tmp/host-tls" "$host_tls_port"
    if wait_ready "$host_pid" "https://127.0.0.1:$host_tls_port/" 15; then
      tls_ours=1
    else
      echo "TLS: skipped (server not in TLS mode)"
    fi
  fi
  ((tls_ours)) && echo "  ours negotiates: $(negotiated "$host_tls_port")"
  echo "  nginx negotiates: $(negotiated "$nginx_tls_port")"
  for ((r = 1; r <= rounds; r++)); do
    ((tls_ours)) && run_tls ours "$r" "$host_tls_port" "$host_pid"
    run_tls nginx "$r" "$nginx_tls_port" "$nginx_worker"
  done
fi

# What nginx itself complained of, if anything: a limit it could not raise, say.
grep -E '\[(alert|crit|emerg|error)\]' "$nginx_dir/logs/error.log" 2>/dev/null | head -n 5 | sed 's/^/nginx: /'

# --- summary ---
row() { printf '%-36s %12s %12s %12s\n' "$@"; }
field() { sed -n "s/.* $2=\([^ ]*\).*/\1/p" <<<"$1"; }
# summary_row <label> <ours or "skipped"> <nginx>
summary_row() { row "$1" "$2" "$3" "$(ratio "$2" "$3")"; }
# summary_rates <key> <title> <1 when ours ran>: the rate, latency and CPU rows of one part.
summary_rates() {
  local key=$1 title=$2 ran=$3 m label o
  for m in rps p50 p99 cpu; do
    case $m in
      rps) label="$title req/s" ;;
      cpu) label="$title server CPU us/req" ;;
      *) label="$title $m ms" ;;
    esac
    o=skipped; ((ran)) && o=$(mean_of "${key}_$m" ours)
    summary_row "$label" "$o" "$(mean_of "${key}_$m" nginx)"
  done
}

echo
echo "== summary (means over the rounds)"
row "" ours nginx ours/nginx
if want wrk; then
  summary_rates wrk "close-per-request" "$ours"
fi
if want scale && ((have_loadgen)); then
  o=skipped; og=skipped
  if [[ -n $scale_line_ours ]]; then
    o=$(field "$scale_line_ours" bytes_per_connection); og=$(field "$scale_line_ours" later_wave_bytes)
  fi
  n=$(field "$scale_line_nginx" bytes_per_connection); ng=$(field "$scale_line_nginx" later_wave_bytes)
  summary_row "scale bytes per open connection" "$o" "${n:-n/a}"
  row "scale second wave added (bytes)" "$og" "${ng:-n/a}" ""
fi
if want tls && ((have_loadgen)); then
  summary_rates tls "TLS full handshake" "$tls_ours"
fi

if ((${#failures[@]})); then
  echo
  echo "${#failures[@]} failed:"
  printf '  %s\n' "${failures[@]}"
  exit 1
fi
echo "no failures"
