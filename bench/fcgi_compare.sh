#!/usr/bin/env bash
# Two builds of Server side by side, interleaved round by round: the example
# plug-in's "hello" action behind one nginx with kept backend connections, each
# round running wrk against build A, then build B, at each connection count.
# Prints each run's requests/s and the backend's CPU per request, then B's CPU
# per request against A's over all rounds. A change that must not cost speed
# is measured this way against the tree before it (build that tree in a
# folder of its own: git worktree add /tmp/before <commit>).
#   bench/fcgi_compare.sh BUILD_A BUILD_B
# Each BUILD holds server/Server and examples/libhello.so. Needs nginx, wrk and
# curl; pins wrk, nginx and the backends to their own cores when the machine
# has 6 or more. Environment: WENDRO_BENCH_SECONDS (4) per run,
# WENDRO_BENCH_ROUNDS (5), WENDRO_BENCH_WORKERS (5), WENDRO_BENCH_CONNECTIONS
# ("16 64"), WENDRO_BENCH_PORT_BASE (21200; it and the next 4 ports),
# WENDRO_BENCH_SHARED (0; 1 puts a busy loop on each backend core).
set -euo pipefail
cd "$(dirname "$0")/.."
[ $# -eq 2 ] || { echo "usage: bench/fcgi_compare.sh BUILD_A BUILD_B" >&2; exit 2; }
seconds=${WENDRO_BENCH_SECONDS:-4}
rounds=${WENDRO_BENCH_ROUNDS:-5}
workers=${WENDRO_BENCH_WORKERS:-5}
connection_counts=${WENDRO_BENCH_CONNECTIONS:-16 64}
base=${WENDRO_BENCH_PORT_BASE:-21200}
shared=${WENDRO_BENCH_SHARED:-0}
nginx_bin=$(command -v nginx || echo /usr/sbin/nginx)
ticks=$(getconf CLK_TCK)

pin_wrk=(); pin_nginx=(); pin_backend=(); backend_cores=()
if command -v taskset >/dev/null && [ "$(nproc)" -ge 6 ]; then
  pin_wrk=(taskset -c 0,1); pin_nginx=(taskset -c 2,3); pin_backend=(taskset -c 4,5); backend_cores=(4 5)
fi

prefix=$(mktemp -d /tmp/wendro-compare-XXXXXX)
pids=()
nginx_pid=
cleanup() {
  [ -n "$nginx_pid" ] && kill "$nginx_pid" 2>/dev/null || true
  for p in "${pids[@]}"; do kill -9 "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  [ "${WENDRO_BENCH_KEEP:-0}" = 1 ] || rm -rf "$prefix"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

declare -A backend_pid=() http_port=()
names=(A B)
builds=("$1" "$2")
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
CONF
  for i in 0 1; do
    cat <<SITE
  upstream backend$i { server 127.0.0.1:$((base + 1 + i)); keepalive 300; }
  server {
    listen 127.0.0.1:$((base + 3 + i));
    location / {
      fastcgi_pass backend$i;
      fastcgi_keep_conn on;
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
  done
  echo "}"
} > "$prefix/nginx.conf"

for i in 0 1; do
  build=${builds[$i]}
  for f in "$build/server/Server" "$build/examples/libhello.so"; do
    [ -e "$f" ] || { echo "fcgi_compare: missing $f" >&2; exit 1; }
  done
  program=$(realpath "$build/server/Server"); plugin=$(realpath "$build/examples/libhello.so")
  mkdir -p "$prefix/server$i"
  (cd "$prefix/server$i" && exec "${pin_backend[@]}" "$program" --cmdline \
    --port $((base + 1 + i)) --workers "$workers" --plugin "$plugin" > "$prefix/server$i.log" 2>&1) &
  backend_pid[${names[$i]}]=$!; pids+=("$!")
  http_port[${names[$i]}]=$((base + 3 + i))
done
"${pin_nginx[@]}" "$nginx_bin" -p "$prefix/" -c "$prefix/nginx.conf" &
nginx_pid=$!
for name in A B; do
  for _ in $(seq 100); do
    [ "$(curl -s "http://127.0.0.1:${http_port[$name]}/?a=hello")" = "Hello, world!" ] && break
    sleep 0.1
  done
  [ "$(curl -s "http://127.0.0.1:${http_port[$name]}/?a=hello")" = "Hello, world!" ] ||
    { echo "fcgi_compare: build $name does not answer" >&2; cat "$prefix/error.log" >&2; exit 1; }
done

busy=()
if [ "$shared" = 1 ]; then
  for core in "${backend_cores[@]}"; do taskset -c "$core" bash -c 'while :; do :; done' & busy+=("$!"); pids+=("$!"); done
fi

cpu_ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }
declare -A sum_cpu=() sum_rps=()
echo "| connections | round | A: requests/s, CPU per request | B: requests/s, CPU per request |"
echo "|---|---|---|---|"
for round in $(seq "$rounds"); do
  for c in $connection_counts; do
    row="| $c | $round |"
    for name in A B; do
      before=$(cpu_ticks "${backend_pid[$name]}")
      out=$("${pin_wrk[@]}" wrk -t2 -c"$c" -d"${seconds}s" "http://127.0.0.1:${http_port[$name]}/?a=hello" 2>&1)
      after=$(cpu_ticks "${backend_pid[$name]}")
      requests=$(awk '/requests in/ {print $1}' <<<"$out")
      rps=$(awk '/Requests\/sec/ {printf "%.0f", $2}' <<<"$out")
      cpu=$(awk -v t=$((after - before)) -v r="$requests" -v hz="$ticks" 'BEGIN {printf "%.2f", (r > 0 ? t / hz / r * 1e6 : 0)}')
      sum_cpu[$name$c]=$(awk -v a="${sum_cpu[$name$c]:-0}" -v b="$cpu" 'BEGIN {print a + b}')
      sum_rps[$name$c]=$(awk -v a="${sum_rps[$name$c]:-0}" -v b="$rps" 'BEGIN {print a + b}')
      row="$row $rps, $cpu us |"
    done
    echo "$row"
  done
done
echo
echo "| connections | A: mean CPU per request | B: mean CPU per request | B against A | B's requests/s against A's |"
echo "|---|---|---|---|---|"
for c in $connection_counts; do
  awk -v a="${sum_cpu[A$c]}" -v b="${sum_cpu[B$c]}" -v ra="${sum_rps[A$c]}" -v rb="${sum_rps[B$c]}" -v n="$rounds" -v c="$c" \
    'BEGIN {printf "| %s | %.2f us | %.2f us | %.3fx | %.3fx |\n", c, a / n, b / n, b / a, rb / ra}'
done
