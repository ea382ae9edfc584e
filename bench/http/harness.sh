#!/usr/bin/env bash
# The HTTP benchmarks: the example host against nginx with one worker, all servers on
# free loopback ports, in one run on the same machine.
#   1. close-per-request with wrk, rounds alternating between the servers: nginx, a
#      libmicrohttpd server with one epoll thread, the kernel's floor (bench/http
#      floorserver: plain, with a deferred accept, and sending as many bytes as ours)
#      and ours. The headline figure is
#      the server's CPU time per request, read from /proc; before the timed rounds, a
#      short run of its own per server counts its system calls per request.
#   2. scale: 10,000 connections held open at once, then answered (bench/http loadgen)
#   3. TLS: requests per second with a full handshake per request (loadgen rate --tls)
# usage: bench/http/harness.sh <build-dir>   (a release build with TORVANE_BENCH=ON)
# Shorter runs for a quick look: BENCH_SECONDS, BENCH_ROUNDS, BENCH_SYSCALL_SECONDS,
# BENCH_TLS_SECONDS, BENCH_SCALE_CONNECTIONS; BENCH_PARTS picks among "wrk scale tls"
# (all by default); BENCH_SERVERS among "nginx mhd floor floor-defer floor-sized ours
# ours-uring" (floor-sized: the floor sending a response as long as ours)
# for part 1 (ours-uring: the example host built on Asio's io_uring backend, named by
# BENCH_URING_HOST; ./run.sh bench builds it where the kernel allows io_uring)
# (nginx, the reference of every ratio, always runs); BENCH_SYSCALL_COUNTER=strace
# counts with strace where perf would be chosen.
# The exit status is 1 when any measurement failed.
set -uo pipefail

build=$(cd "${1:?usage: harness.sh <build-dir>}" && pwd) || exit 2
host_bin=$build/examples/torvane-host
loadgen=$build/bench/http/loadgen
floor_bin=$build/bench/http/floorserver
mhd_bin=$build/bench/http/mhdserver
here=$(cd "$(dirname "$0")" && pwd)

# With two client threads every server, the floor included, stopped near the same rate:
# the client was the limit. Four let a server faster than nginx show it.
wrk_threads=4
wrk_connections=40           # ours refuses a 51st connection per address
wrk_seconds=${BENCH_SECONDS:-10}
rounds=${BENCH_ROUNDS:-3}
syscall_seconds=${BENCH_SYSCALL_SECONDS:-2}
scale_connections=${BENCH_SCALE_CONNECTIONS:-10000}
tls_connections=40
tls_threads=2
tls_seconds=${BENCH_TLS_SECONDS:-5}
descriptors=65536            # for the load generator and every server
request_path='/bench?name=torvane&n=1'
parts=" ${BENCH_PARTS:-wrk scale tls} "
want() { [[ $parts == *" $1 "* ]]; }
wanted_servers=" nginx ${BENCH_SERVERS:-mhd floor floor-defer floor-sized ours ours-uring} "
uring_host_bin=${BENCH_URING_HOST:-}
want_server() { [[ $wanted_servers == *" $1 "* ]]; }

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
    # Each server issues the session tickets ours does after every full handshake (two
    # under TLS 1.3, made with OpenSSL's own ticket key), and the client takes none, so
    # both do the same work and every handshake is a full one. With tickets off nginx
    # would skip that part of the handshake that ours does.
    ssl_session_cache off;
    ssl_session_tickets on;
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

# start_host <dir> <port> [binary]: sets host_pid.
start_host() {
  local dir=$1 port=$2 bin=${3:-$host_bin}
  mkdir -p "$dir"
  printf '[web]\nport=%s\n' "$port" >"$dir/webcnf.ini"
  (cd "$dir" && exec "$bin" <&7 >"$dir/host.out" 2>&1) &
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

declare -A wrk_rps wrk_p50 wrk_p99 wrk_requests wrk_sockerr wrk_non2xx wrk_errors wrk_cpu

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
  wrk_errors[$key]=$(awk -v s="${wrk_sockerr[$key]}" -v n="${wrk_non2xx[$key]}" \
    'BEGIN { k = split(s, e, "/"); for (i = 1; i <= k; i++) n += e[i]; print n }')
  wrk_cpu[$key]=$(awk -v b="$before" -v a="$after" -v n="${wrk_requests[$key]:-0}" -v hz="$clock_ticks" \
    'BEGIN { if (b != "" && a != "" && n > 0) printf "%.2f", (a - b) * 1e6 / hz / n; else printf "n/a" }')
  if ((rc != 0)) || [[ -z ${wrk_rps[$key]} ]]; then
    fail "wrk against $server, round $round (exit $rc): $(tail -n 3 <<<"$out" | tr '\n' ' ')"
    wrk_rps[$key]=0
    wrk_errors[$key]=failed
  elif [[ ${wrk_sockerr[$key]} != 0/0/0/0 || ${wrk_non2xx[$key]} != 0 ]]; then
    fail "wrk against $server, round $round: socket errors (connect/read/write/timeout) ${wrk_sockerr[$key]}, non-2xx ${wrk_non2xx[$key]}"
  fi
  printf '  round %d %-11s %10.1f req/s  p50 %8.3f ms  p99 %8.3f ms  %8s requests  cpu %6s us/req  socket errors %s  non-2xx %s\n' \
    "$round" "$server" "${wrk_rps[$key]}" "${wrk_p50[$key]:-0}" "${wrk_p99[$key]:-0}" "${wrk_requests[$key]:-0}" \
    "${wrk_cpu[$key]}" "${wrk_sockerr[$key]}" "${wrk_non2xx[$key]}"
}

# median: of the sorted numbers on its input, one a line; n/a when there are none.
median() {
  awk '{v[++n] = $1} END { if (!n) printf "n/a"; else printf "%.3f", (n % 2) ? v[(n + 1) / 2] : (v[n / 2] + v[n / 2 + 1]) / 2 }'
}

# median_of <array-name> <server>: the median over the rounds, rounds without a figure left out.
median_of() {
  local -n values=$1
  local r
  for ((r = 1; r <= rounds; r++)); do echo "${values[$2,$r]:-}"; done |
    grep -E '^[0-9]+([.][0-9]+)?$' | sort -g | median
}

# median_ratio <array-name> <server>: the median of each round's ratio to nginx's figure
# in that round, so that a machine that slows between rounds moves both sides alike.
median_ratio() {
  local -n values=$1
  local r
  for ((r = 1; r <= rounds; r++)); do echo "${values[$2,$r]:-} ${values[nginx,$r]:-}"; done |
    awk '$1 ~ /^[0-9]+([.][0-9]+)?$/ && $2 ~ /^[0-9]+([.][0-9]+)?$/ && $2 > 0 {print $1 / $2}' | sort -g | median
}

# --- system calls per request: a short wrk run of its own per server, not timed ---
declare -A sys_per_request sys_breakdown
syscall_tool=""

# count_syscalls <server> <port> <pid>
count_syscalls() {
  local server=$1 port=$2 pid=$3 out requests counts
  out=$(timeout $((syscall_seconds + 60)) bash "$here/syscount.sh" "$syscall_tool" "$pid" \
          wrk -t"$wrk_threads" -c"$wrk_connections" -d"${syscall_seconds}s" --timeout 2s \
          "http://127.0.0.1:$port$request_path" 2>&1)
  requests=$(awk '/requests in/ {print $1}' <<<"$out")
  counts=$(grep '^syscall-counts' <<<"$out")
  if [[ -z $counts || -z $requests || $requests == 0 ]]; then
    fail "system call count of $server: $(tail -n 3 <<<"$out" | tr '\n' ' ')"
    sys_per_request[$server]=n/a
    return
  fi
  # Names with their calls per request, the most frequent first; under 0.01 left out.
  sys_breakdown[$server]=$(tr ' ' '\n' <<<"${counts#syscall-counts}" | awk -F= -v n="$requests" \
    'NF == 2 && $2 / n >= 0.005 { printf "%.2f %s\n", $2 / n, $1 }' | sort -k1,1nr -k2 |
    awk '{ printf "%s%s %s", (NR > 1 ? ", " : ""), $2, $1 }')
  sys_per_request[$server]=$(tr ' ' '\n' <<<"${counts#syscall-counts}" | awk -F= -v n="$requests" \
    'NF == 2 { s += $2 } END { printf "%.1f", s / n }')
  printf '  %-11s %5s per request (%s requests): %s\n' "$server" "${sys_per_request[$server]}" "$requests" \
    "${sys_breakdown[$server]}"
}

# --- the other servers of part 1, each with its output in $tmp/<name>.out ---
declare -A server_port server_pid server_label
servers=()                   # those that answered, in the table's order

# start_reference <name> <port> <command...>: true once it answers; sets ref_pid.
start_reference() {
  local name=$1 port=$2
  shift 2
  "$@" </dev/null >"$tmp/$name.out" 2>&1 &
  ref_pid=$!
  started+=("$ref_pid")
  wait_ready "$ref_pid" "http://127.0.0.1:$port/" 10 && return 0
  fail "$name did not answer on port $port; its output:"
  sed 's/^/  /' "$tmp/$name.out" | tail -n 5
  stop_pid "$ref_pid"
  return 1
}

# add_server <name> <port> <pid whose CPU and calls are counted> <label>
add_server() {
  servers+=("$1"); server_port[$1]=$2; server_pid[$1]=$3; server_label[$1]=$4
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
install_missing nginx wrk curl openssl python3 strace
raise_descriptor_limit
echo "descriptor limit: $(ulimit -Sn); temp dir $tmp"

ours=1
ours_why=""
if [[ ! -x $host_bin ]]; then
  ours=0; ours_why="$host_bin is not built"
fi
have_loadgen=1
[[ -x $loadgen ]] || have_loadgen=0

read -r nginx_port nginx_tls_port host_port host_tls_port mhd_port floor_port floor_defer_port uring_port \
  floor_sized_port < <(free_ports 9)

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
echo "== close-per-request: wrk -t$wrk_threads -c$wrk_connections -d${wrk_seconds}s, $rounds rounds, the servers alternating"
declare -A skipped_why       # a server of part 1 that does not run, and why
if ! want wrk; then
  echo "wrk: skipped (not in BENCH_PARTS)"
else
  nginx_version=$(nginx -v 2>&1 | sed 's/.*nginx\///')
  add_server nginx "$nginx_port" "$nginx_worker" "nginx $nginx_version, one worker"
  if ! want_server mhd; then
    :
  elif [[ ! -x $mhd_bin ]]; then
    skipped_why[mhd]="not built: libmicrohttpd-dev is missing"
  elif start_reference mhd "$mhd_port" "$mhd_bin" --port "$mhd_port"; then
    mhd_version=$(sed -n 's/.*libmicrohttpd \([^ ]*\) .*/\1/p' "$tmp/mhd.out")
    add_server mhd "$mhd_port" "$ref_pid" "libmicrohttpd $mhd_version, one epoll thread"
  else
    skipped_why[mhd]="did not start"
  fi
  # Our response's length, head and body, for the floor that sends as many bytes.
  ours_bytes=""
  if ((ours)); then
    ours_bytes=$(curl -s -o /dev/null -w '%{size_header} %{size_download}' \
                   "http://127.0.0.1:$host_port$request_path" | awk '{print $1 + $2}')
  fi
  for variant in floor floor-defer floor-sized; do
    want_server "$variant" || continue
    if [[ ! -x $floor_bin ]]; then
      skipped_why[$variant]="not built"
      continue
    fi
    case $variant in
      floor)
        start_reference floor "$floor_port" "$floor_bin" --port "$floor_port" &&
          add_server floor "$floor_port" "$ref_pid" "floor: epoll, accept4, recv, send, close" ;;
      floor-defer)
        start_reference floor-defer "$floor_defer_port" "$floor_bin" --port "$floor_defer_port" --defer &&
          add_server floor-defer "$floor_defer_port" "$ref_pid" "floor, TCP_DEFER_ACCEPT, recv at accept" ;;
      floor-sized)
        if [[ -z $ours_bytes ]]; then
          skipped_why[$variant]="ours did not answer, so its response length is not known"
          continue
        fi
        start_reference floor-sized "$floor_sized_port" "$floor_bin" --port "$floor_sized_port" \
            --response-size "$ours_bytes" &&
          add_server floor-sized "$floor_sized_port" "$ref_pid" "floor, $ours_bytes-byte response as ours" ;;
    esac
    [[ -n ${server_port[$variant]:-} ]] || skipped_why[$variant]="did not start"
  done
  if want_server ours; then
    if ((ours)); then
      add_server ours "$host_port" "$host_pid" "ours (example host)"
    else
      skipped_why[ours]=$ours_why
    fi
  fi
  if ! want_server ours-uring; then
    :
  elif [[ -z $uring_host_bin || ! -x $uring_host_bin ]]; then
    skipped_why[ours-uring]="not built (BENCH_URING_HOST names none)"
  else
    plain_host_pid=$host_pid
    start_host "$tmp/host-uring" "$uring_port" "$uring_host_bin"
    if wait_ready "$host_pid" "http://127.0.0.1:$uring_port/" 15; then
      add_server ours-uring "$uring_port" "$host_pid" "ours on io_uring (example host)"
    else
      stop_pid "$host_pid"
      skipped_why[ours-uring]="did not answer"
    fi
    host_pid=$plain_host_pid
  fi

  # Counted first, so it also warms every server up before the timed rounds.
  syscall_tool=${BENCH_SYSCALL_COUNTER:-$(bash "$here/syscount.sh" probe)}
  if [[ -z $syscall_tool ]]; then
    echo "-- system calls per request: skipped (neither perf nor strace works here)"
  else
    echo "-- system calls per request, counted by $syscall_tool in a ${syscall_seconds}s run of its own per server"
    for s in "${servers[@]}"; do count_syscalls "$s" "${server_port[$s]}" "${server_pid[$s]}"; done
  fi

  echo "-- timed rounds; each round starts one server further along the list"
  for ((r = 1; r <= rounds; r++)); do
    n=${#servers[@]}
    for ((i = 0; i < n; i++)); do
      s=${servers[$(((i + r - 1) % n))]}
      run_wrk "$s" "$r" "${server_port[$s]}" "${server_pid[$s]}"
    done
  done

  # The references have done their part; scale and TLS run without them.
  for s in mhd floor floor-defer floor-sized; do
    [[ -n ${server_pid[$s]:-} ]] && stop_pid "${server_pid[$s]}"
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
  # Each round starts with the other server, so neither always runs first.
  for ((r = 1; r <= rounds; r++)); do
    ((r % 2 == 0)) && run_tls nginx "$r" "$nginx_tls_port" "$nginx_worker"
    ((tls_ours)) && run_tls ours "$r" "$host_tls_port" "$host_pid"
    ((r % 2 == 1)) && run_tls nginx "$r" "$nginx_tls_port" "$nginx_worker"
  done
fi

# What nginx itself complained of, if anything: a limit it could not raise, say.
grep -E '\[(alert|crit|emerg|error)\]' "$nginx_dir/logs/error.log" 2>/dev/null | head -n 5 | sed 's/^/nginx: /'

# --- summary ---
row() { printf '%-36s %12s %12s %12s\n' "$@"; }
field() { sed -n "s/.* $2=\([^ ]*\).*/\1/p" <<<"$1"; }
# summary_row <label> <ours or "skipped"> <nginx>
summary_row() { row "$1" "$2" "$3" "$(ratio "$2" "$3")"; }
# summary_rates <key> <title> <1 when ours ran>: the rate, latency and CPU rows of one
# part, medians over the rounds; the ratio is the median of each round's ratio.
summary_rates() {
  local key=$1 title=$2 ran=$3 m label o r
  for m in rps p50 p99 cpu; do
    case $m in
      rps) label="$title req/s" ;;
      cpu) label="$title server CPU us/req" ;;
      *) label="$title $m ms" ;;
    esac
    o=skipped r=n/a
    if ((ran)); then o=$(median_of "${key}_$m" ours); r=$(fixed 2 "$(median_ratio "${key}_$m" ours)"); fi
    row "$label" "$o" "$(median_of "${key}_$m" nginx)" "$r"
  done
}

fixed() {  # fixed <decimals> <value>: the value rounded, or as it is when not a number
  awk -v d="$1" -v v="$2" 'BEGIN { if (v ~ /^[0-9]+([.][0-9]+)?$/) printf "%.*f", d, v; else printf "%s", v }'
}

# wrk_table: one row per server of part 1.
wrk_table() {
  local s errors r
  local format='%-40s %8s %8s %10s %8s %7s %6s %12s\n'
  printf "$format" server req/s "vs nginx" "CPU us/req" "vs nginx" "p99 ms" errors syscalls/req
  for s in nginx mhd floor floor-defer floor-sized ours ours-uring; do
    if [[ -z ${server_port[$s]:-} ]]; then
      [[ -n ${skipped_why[$s]:-} ]] && printf '%-40s skipped: %s\n' "$s" "${skipped_why[$s]}"
      continue
    fi
    errors=0
    for ((r = 1; r <= rounds; r++)); do
      [[ ${wrk_errors[$s,$r]:-failed} == failed ]] && { errors=failed; break; }
      errors=$((errors + ${wrk_errors[$s,$r]}))
    done
    printf "$format" "${server_label[$s]}" \
      "$(fixed 0 "$(median_of wrk_rps "$s")")" "$(fixed 2 "$(median_ratio wrk_rps "$s")")" \
      "$(fixed 1 "$(median_of wrk_cpu "$s")")" "$(fixed 2 "$(median_ratio wrk_cpu "$s")")" \
      "$(fixed 2 "$(median_of wrk_p99 "$s")")" "$errors" "${sys_per_request[$s]:-n/a}"
  done
}

echo
if want wrk; then
  echo "== close-per-request summary: medians over $rounds rounds of wrk -t$wrk_threads -c$wrk_connections -d${wrk_seconds}s"
  echo "   vs nginx: the median of each round's ratio to nginx's figure in that round"
  echo "   CPU: the server process's user + system time per request, the headline figure"
  echo "   errors: wrk's socket errors and non-2xx responses over all rounds"
  echo "   syscalls/req: from the run of its own before the rounds (${syscall_tool:-no counter})"
  wrk_table
  echo
fi
if want scale || want tls; then
  echo "== summary of scale and TLS (TLS: medians over the rounds, ours/nginx the median of each round's ratio)"
  row "" ours nginx ours/nginx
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
