#!/usr/bin/env bash
# FastCGI front benchmark. Server answering the example plug-in's "hello"
# action through nginx, with its workers and again with 1 worker, beside a
# minimal libfcgi responder (128 threads, the main peer; 5 threads as a note)
# behind the same nginx and nginx answering the same body itself; a 100 MiB
# multipart upload through nginx, buffered and streamed, to Server and to the
# libfcgi responder (which drains the body), with each one's time and CPU;
# idle wake-ups of each backend while nginx keeps connections to it open; the
# request runs of Server and the 128-thread responder again with a busy loop
# on each backend core ("shared cores", when the backends are pinned).
#   bench/fcgi_bench.sh [BUILD_DIR]
# BUILD_DIR (default build) holds Server, examples/libhello.so and
# bench/fcgi_libfcgi_responder (RelWithDebInfo or Release). Needs nginx, wrk,
# curl; taskset pins wrk, nginx and the backends to their own cores when the
# machine has 6 or more. Only 127.0.0.1 is used; everything it starts is
# stopped at the end. Prints Markdown tables for bench/README.md.
# Environment: WENDRO_BENCH_SECONDS (5) per wrk run, WENDRO_BENCH_WORKERS (5)
# Server's workers, WENDRO_BENCH_THREADS (128) the libfcgi threads,
# WENDRO_BENCH_PORT_BASE (21100; it and the next 22 ports), WENDRO_BENCH_UPLOADS
# (3) runs per backend, WENDRO_BENCH_CONNECTIONS ("1 16 64 256") the
# connection counts of the request runs.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
seconds=${WENDRO_BENCH_SECONDS:-5}
workers=${WENDRO_BENCH_WORKERS:-5}
threads=${WENDRO_BENCH_THREADS:-128}
uploads=${WENDRO_BENCH_UPLOADS:-3}
connection_counts=${WENDRO_BENCH_CONNECTIONS:-1 16 64 256}
# Below the ephemeral port range, so no outgoing connection holds one of them.
base=${WENDRO_BENCH_PORT_BASE:-21100}
server_port=$((base + 1)); libfcgi_port=$((base + 2)); libfcgi5_port=$((base + 3))
http_server_keep=$((base + 11)); http_server_close=$((base + 12))
http_libfcgi_keep=$((base + 13)); http_libfcgi_close=$((base + 14)); http_static=$((base + 15))
http_server_keep64=$((base + 16)); http_libfcgi5_keep=$((base + 17)); http_libfcgi5_close=$((base + 18))
server1_port=$((base + 4)); http_server1_keep=$((base + 19)); http_server1_close=$((base + 20))
http_server_stream=$((base + 21)); http_libfcgi_stream=$((base + 22))

for f in "$build/server/Server" "$build/examples/libhello.so" "$build/bench/fcgi_libfcgi_responder"; do
  [ -e "$f" ] || { echo "fcgi_bench: missing $f (build the targets Server wendro_example_hello fcgi_libfcgi_responder)" >&2; exit 1; }
done
for t in nginx wrk curl; do command -v "$t" >/dev/null || [ -x "/usr/sbin/$t" ] || { echo "fcgi_bench: needs $t" >&2; exit 1; }; done
nginx_bin=$(command -v nginx || echo /usr/sbin/nginx)
server_bin=$(realpath "$build/server/Server")
plugin=$(realpath "$build/examples/libhello.so")
responder=$(realpath "$build/bench/fcgi_libfcgi_responder")
ticks=$(getconf CLK_TCK)

# wrk on 2 cores, nginx on 2, the backend on 2 (as far as the machine has them).
pin_wrk=(); pin_nginx=(); pin_backend=(); backend_cores=()
if command -v taskset >/dev/null && [ "$(nproc)" -ge 6 ]; then
  pin_wrk=(taskset -c 0,1); pin_nginx=(taskset -c 2,3); pin_backend=(taskset -c 4,5); backend_cores=(4 5)
fi

prefix=$(mktemp -d /tmp/wendro-bench-XXXXXX)
pids=()
busy_pids=()
nginx_pid=
# Busy loops, one pinned to each backend core, for the shared-cores runs: the
# backend then has its cores only part of the time, as on a machine it shares.
start_busy() {
  local core
  for core in "${backend_cores[@]}"; do
    taskset -c "$core" bash -c 'while :; do :; done' &
    busy_pids+=("$!")
  done
}
stop_busy() {
  local p
  for p in "${busy_pids[@]}"; do kill -9 "$p" 2>/dev/null || true; wait "$p" 2>/dev/null || true; done
  busy_pids=()
}
cleanup() {
  stop_busy
  # nginx's master stops its workers on SIGTERM; libfcgi takes SIGTERM as a
  # request to finish, so the others get SIGKILL.
  [ -n "$nginx_pid" ] && kill "$nginx_pid" 2>/dev/null || true
  for p in "${pids[@]}"; do kill -9 "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$prefix"
}
# An interrupted run ends here (a trap that returned would let the script go
# on and start processes after the clean-up); every end goes through cleanup.
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

site() {  # port upstream keep [stream]
  local keep=off; [ "$3" = keep ] && keep=on
  local buffering=on; [ "${4:-}" = stream ] && buffering=off
  cat <<SITE
  server {
    listen 127.0.0.1:$1;
    location / {
      fastcgi_pass $2;
      fastcgi_keep_conn $keep;
      fastcgi_request_buffering $buffering;
      fastcgi_param QUERY_STRING \$query_string;
      fastcgi_param REQUEST_METHOD \$request_method;
      fastcgi_param CONTENT_TYPE \$content_type;
      fastcgi_param CONTENT_LENGTH \$content_length;
      fastcgi_param SCRIPT_NAME \$fastcgi_script_name;
      fastcgi_param REQUEST_URI \$request_uri;
      fastcgi_param SERVER_PROTOCOL \$server_protocol;
      fastcgi_param REMOTE_ADDR \$remote_addr;
    }
  }
SITE
}
{
  cat <<CONF
daemon off;
user root;
worker_processes 2;
worker_rlimit_nofile 16384;
error_log $prefix/error.log warn;
pid $prefix/nginx.pid;
events { worker_connections 4096; }
http {
  access_log off;
  client_body_temp_path $prefix/client_body;
  fastcgi_temp_path $prefix/fastcgi;
  proxy_temp_path $prefix/proxy;
  uwsgi_temp_path $prefix/uwsgi;
  scgi_temp_path $prefix/scgi;
  client_max_body_size 200m;
  upstream server_keep { server 127.0.0.1:$server_port; keepalive 300; }
  upstream server_keep64 { server 127.0.0.1:$server_port; keepalive 64; }
  upstream server_close { server 127.0.0.1:$server_port; }
  upstream server1_keep { server 127.0.0.1:$server1_port; keepalive 300; }
  upstream server1_close { server 127.0.0.1:$server1_port; }
  upstream libfcgi_keep { server 127.0.0.1:$libfcgi_port; keepalive 300; }
  upstream libfcgi_close { server 127.0.0.1:$libfcgi_port; }
  upstream libfcgi5_keep { server 127.0.0.1:$libfcgi5_port; keepalive 300; }
  upstream libfcgi5_close { server 127.0.0.1:$libfcgi5_port; }
CONF
  site "$http_server_keep" server_keep keep
  site "$http_server_keep64" server_keep64 keep
  site "$http_server_close" server_close close
  site "$http_server1_keep" server1_keep keep
  site "$http_server1_close" server1_close close
  site "$http_libfcgi_keep" libfcgi_keep keep
  site "$http_libfcgi_close" libfcgi_close close
  site "$http_libfcgi5_keep" libfcgi5_keep keep
  site "$http_libfcgi5_close" libfcgi5_close close
  site "$http_server_stream" server_keep keep stream
  site "$http_libfcgi_stream" libfcgi_keep keep stream
  cat <<CONF
  server {
    listen 127.0.0.1:$http_static;
    location / { default_type "text/plain; charset=UTF-8"; return 200 "Hello, world!\n"; }
  }
}
CONF
} > "$prefix/nginx.conf"

mkdir -p "$prefix/server" "$prefix/server1"
(cd "$prefix/server" && exec "${pin_backend[@]}" "$server_bin" --cmdline --port "$server_port" --workers "$workers" \
  --plugin "$plugin" > "$prefix/server.log" 2>&1) &
server_pid=$!; pids+=("$server_pid")
# The same with 1 worker: what the workers' turns cost beside a single thread.
(cd "$prefix/server1" && exec "${pin_backend[@]}" "$server_bin" --cmdline --port "$server1_port" --workers 1 \
  --plugin "$plugin" > "$prefix/server1.log" 2>&1) &
server1_pid=$!; pids+=("$server1_pid")

# A libfcgi thread stays with a kept connection until nginx drops it, so the
# responders start afresh before each of their runs (nginx's idle connections
# to them then end) and every run starts from the same state.
declare -A responder_pid=()
restart_responder() {  # port threads
  local old=${responder_pid[$1]:-}
  [ -n "$old" ] && { kill -9 "$old" 2>/dev/null || true; wait "$old" 2>/dev/null || true; }
  "${pin_backend[@]}" "$responder" "$1" "$2" &
  responder_pid[$1]=$!
  pids+=("$!")
  sleep 0.3
}
restart_responder "$libfcgi_port" "$threads"
restart_responder "$libfcgi5_port" 5
"${pin_nginx[@]}" "$nginx_bin" -p "$prefix/" -c "$prefix/nginx.conf" &
nginx_pid=$!
for _ in $(seq 100); do
  curl -s -o /dev/null "http://127.0.0.1:$http_server_keep/?a=hello" && curl -s -o /dev/null "http://127.0.0.1:$http_libfcgi_keep/" && break
  sleep 0.1
done
kill -0 "$nginx_pid" 2>/dev/null || { echo "fcgi_bench: nginx did not start" >&2; cat "$prefix/error.log" >&2; exit 1; }
[ "$(curl -s "http://127.0.0.1:$http_server_keep/?a=hello")" = "Hello, world!" ] || { echo "fcgi_bench: Server does not answer" >&2; cat "$prefix/server.log" >&2; exit 1; }
[ "$(curl -s "http://127.0.0.1:$http_server1_keep/?a=hello")" = "Hello, world!" ] || { echo "fcgi_bench: Server with 1 worker does not answer" >&2; cat "$prefix/server1.log" >&2; exit 1; }
[ "$(curl -s "http://127.0.0.1:$http_libfcgi_keep/")" = "Hello, world!" ] || { echo "fcgi_bench: the libfcgi responder does not answer" >&2; exit 1; }

# User + system CPU of a process so far, in clock ticks (fields 14 and 15 of
# /proc/PID/stat; the command name in field 2 has no spaces here).
cpu_ticks() { awk '{print $14 + $15}' "/proc/$1/stat" 2>/dev/null || echo 0; }

# One wrk run against port with c connections, the backend being process pid:
# requests/s | p50 | p99 | backend CPU per request | errors.
run_wrk() {  # port connections pid
  local t=$(( $2 < 2 ? $2 : 2 ))
  local before after out
  before=$(cpu_ticks "$3")
  out=$("${pin_wrk[@]}" wrk -t"$t" -c"$2" -d"${seconds}s" --timeout 5s --latency "http://127.0.0.1:$1/?a=hello" 2>&1 || true)
  after=$(cpu_ticks "$3")
  local rps p50 p99 requests errors cpu
  rps=$(awk '/Requests\/sec/ {printf "%.0f", $2}' <<<"$out")
  p50=$(awk '$1 == "50%" {print $2}' <<<"$out")
  p99=$(awk '$1 == "99%" {print $2}' <<<"$out")
  requests=$(awk '/requests in/ {print $1}' <<<"$out")
  errors=$(awk '/Socket errors|Non-2xx/ {sub(/^ +/, ""); printf "%s; ", $0}' <<<"$out")
  if [ "$3" = - ] || [ -z "$requests" ] || [ "$requests" = 0 ]; then
    cpu=-
  else
    cpu=$(awk -v b="$before" -v a="$after" -v n="$requests" -v hz="$ticks" 'BEGIN { printf "%.1f us", (a - b) / hz * 1e6 / n }')
  fi
  printf '%s | %s | %s | %s | %s' "${rps:-n/a}" "${p50:-n/a}" "${p99:-n/a}" "$cpu" "${errors:-none}"
}

load_note() { awk '{printf "load average %s %s %s", $1, $2, $3}' /proc/loadavg; }

echo "# FastCGI front benchmark ($(date -u '+%Y-%m-%d %H:%M UTC'), $(nproc) cores, ${seconds} s per run)"
echo
echo "Server: $workers workers, and 1 worker in its own rows. libfcgi: $threads threads (5 threads in the note rows)."
echo "Pinned: ${pin_wrk[*]:-no} (wrk), ${pin_nginx[*]:-no} (nginx), ${pin_backend[*]:-no} (backends). At the start: $(load_note)."
echo
echo "| backend | keep-alive to backend | connections | requests/s | p50 | p99 | backend CPU per request | errors |"
echo "|---|---|---|---|---|---|---|---|"
for c in $connection_counts; do
  for keep in on off; do
    if [ "$keep" = on ]; then sp=$http_server_keep; s1=$http_server1_keep; lp=$http_libfcgi_keep; l5=$http_libfcgi5_keep
    else sp=$http_server_close; s1=$http_server1_close; lp=$http_libfcgi_close; l5=$http_libfcgi5_close; fi
    echo "| Server $workers workers | $keep | $c | $(run_wrk "$sp" "$c" "$server_pid") |"
    echo "| Server 1 worker | $keep | $c | $(run_wrk "$s1" "$c" "$server1_pid") |"
    restart_responder "$libfcgi_port" "$threads"
    echo "| libfcgi $threads threads | $keep | $c | $(run_wrk "$lp" "$c" "${responder_pid[$libfcgi_port]}") |"
    restart_responder "$libfcgi5_port" 5
    echo "| (note) libfcgi 5 threads | $keep | $c | $(run_wrk "$l5" "$c" "${responder_pid[$libfcgi5_port]}") |"
  done
  echo "| nginx itself | - | $c | $(run_wrk "$http_static" "$c" -) |"
done
echo
echo "At the end of the request runs: $(load_note)."

# The same load with a busy loop on each backend core, started before and
# stopped after each run: how each backend fares when it gets its cores only
# part of the time (its CPU per request counts its own time only).
echo
if [ "${#backend_cores[@]}" -gt 0 ]; then
  echo "Shared cores: one busy loop on each backend core (${backend_cores[*]}) during each run."
  echo
  echo "| backend, shared cores | keep-alive to backend | connections | requests/s | p50 | p99 | backend CPU per request | errors |"
  echo "|---|---|---|---|---|---|---|---|"
  for c in $connection_counts; do
    for keep in on off; do
      if [ "$keep" = on ]; then sp=$http_server_keep; s1=$http_server1_keep; lp=$http_libfcgi_keep
      else sp=$http_server_close; s1=$http_server1_close; lp=$http_libfcgi_close; fi
      start_busy
      echo "| Server $workers workers | $keep | $c | $(run_wrk "$sp" "$c" "$server_pid") |"
      stop_busy
      start_busy
      echo "| Server 1 worker | $keep | $c | $(run_wrk "$s1" "$c" "$server1_pid") |"
      stop_busy
      restart_responder "$libfcgi_port" "$threads"
      start_busy
      echo "| libfcgi $threads threads | $keep | $c | $(run_wrk "$lp" "$c" "${responder_pid[$libfcgi_port]}") |"
      stop_busy
    done
  done
else
  echo "Shared cores: not run (the backends are pinned only with taskset and 6 or more cores)."
fi

# Server with its workers behind an upstream that keeps 64 connections, 200
# clients: three runs.
echo
echo "| Server, $workers workers, 64 kept upstream connections, 200 connections | requests/s | p50 | p99 | CPU per request | errors |"
echo "|---|---|---|---|---|---|"
for run in 1 2 3; do
  echo "| run $run | $(run_wrk "$http_server_keep64" 200 "$server_pid") |"
done

# Idle wake-ups: every thread's context switches over 10 s while nginx keeps
# connections open to the backend and no request is in flight.
switches() {  # pid: voluntary + involuntary switches summed over its threads
  cat /proc/"$1"/task/*/status 2>/dev/null | awk '/^(non)?voluntary_ctxt_switches/ {s += $2} END {print s + 0}'
}
idle_rate() {  # port pid
  "${pin_wrk[@]}" wrk -t2 -c64 -d2s "http://127.0.0.1:$1/?a=hello" >/dev/null 2>&1 || true
  sleep 1
  local a b
  a=$(switches "$2"); sleep 10; b=$(switches "$2")
  awk -v a="$a" -v b="$b" 'BEGIN { printf "%.1f", (b - a) / 10 }'
}
echo
echo "| idle behind nginx, connections kept (after 2 s of 64 clients) | wake-ups/s (context switches of all threads over 10 s) |"
echo "|---|---|"
echo "| Server | $(idle_rate "$http_server_keep" "$server_pid") |"
restart_responder "$libfcgi_port" "$threads"
echo "| libfcgi $threads threads | $(idle_rate "$http_libfcgi_keep" "${responder_pid[$libfcgi_port]}") |"

# 100 MiB multipart upload through nginx, the runs of the two backends
# alternating: buffered (nginx takes the whole body first, so curl's time
# includes that) and streamed (fastcgi_request_buffering off: the body goes on
# as it comes). The backend's CPU is its user + system time over the upload.
head -c $((100 * 1024 * 1024)) /dev/urandom > "$prefix/upload.bin"
upload() {  # port pid -> seconds cpu_seconds peak_kib
  local t before after
  before=$(cpu_ticks "$2")
  t=$(curl -s -o /dev/null -w '%{time_total}' -F "file=@$prefix/upload.bin;filename=upload.bin" \
    "http://127.0.0.1:$1/?a=hello")
  after=$(cpu_ticks "$2")
  echo "$t $(awk -v a="$before" -v b="$after" -v hz="$ticks" 'BEGIN { printf "%.2f", (b - a) / hz }') \
$(awk '/VmHWM/ {print $2}' "/proc/$2/status" 2>/dev/null || echo 0)"
}
median() { printf '%s\n' "$@" | sort -g | awk '{v[NR] = $1} END {print v[int((NR + 1) / 2)]}'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "-" }'; }
server_rss_before=$(awk '/VmRSS/ {print $2}' "/proc/$server_pid/status")
server_peak=0; libfcgi_peak=0
echo
echo "| 100 MiB multipart upload through nginx (median of $uploads) | Server | libfcgi drain | ratio |"
echo "|---|---|---|---|"
for mode in buffered streamed; do
  server_site=$http_server_keep; libfcgi_site=$http_libfcgi_keep
  [ "$mode" = streamed ] && { server_site=$http_server_stream; libfcgi_site=$http_libfcgi_stream; }
  server_times=(); libfcgi_times=(); server_cpus=(); libfcgi_cpus=()
  for run in $(seq "$uploads"); do
    read -r t c p < <(upload "$server_site" "$server_pid"); server_times+=("$t"); server_cpus+=("$c"); server_peak=$p
    restart_responder "$libfcgi_port" "$threads"
    read -r t c p < <(upload "$libfcgi_site" "${responder_pid[$libfcgi_port]}")
    libfcgi_times+=("$t"); libfcgi_cpus+=("$c"); libfcgi_peak=$p
  done
  st=$(median "${server_times[@]}"); lt=$(median "${libfcgi_times[@]}")
  sc=$(median "${server_cpus[@]}"); lc=$(median "${libfcgi_cpus[@]}")
  echo "| $mode: time (curl's) | $st s ($(awk -v t="$st" 'BEGIN { printf "%.0f MiB/s", 100 / t }')) | $lt s ($(awk -v t="$lt" 'BEGIN { printf "%.0f MiB/s", 100 / t }')) | $(ratio "$st" "$lt") |"
  echo "| $mode: backend CPU (user + system) | $sc s | $lc s | $(ratio "$sc" "$lc") |"
  echo "| $mode: all runs, time / CPU | ${server_times[*]} / ${server_cpus[*]} | ${libfcgi_times[*]} / ${libfcgi_cpus[*]} | |"
done
echo "| backend peak resident memory (VmHWM) | $((server_peak / 1024)) MiB (resident before: $((server_rss_before / 1024)) MiB) | $((libfcgi_peak / 1024)) MiB | |"
echo
echo "At the end: $(load_note)."
