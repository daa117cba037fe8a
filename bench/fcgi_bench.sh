#!/usr/bin/env bash
# FastCGI front benchmark: a trivial action (the example plug-in's "hello")
# through nginx, against a minimal multithreaded libfcgi responder behind the
# same nginx and nginx answering the same body itself; then a 100 MiB
# multipart upload through nginx with Server's peak resident memory.
#   bench/fcgi_bench.sh [BUILD_DIR]     (a release build: Server, hello,
#                                        fcgi_libfcgi_responder built)
# Needs nginx, wrk and curl. Only 127.0.0.1 is used; everything it starts is
# stopped at the end. WENDRO_BENCH_SECONDS sets each wrk run's length (5).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
seconds=${WENDRO_BENCH_SECONDS:-5}
workers=${WENDRO_BENCH_WORKERS:-5}
base=${WENDRO_BENCH_PORT_BASE:-35100}
server_port=$((base + 1)); libfcgi_port=$((base + 2))
http_server_keep=$((base + 11)); http_server_close=$((base + 12))
http_libfcgi_keep=$((base + 13)); http_libfcgi_close=$((base + 14)); http_static=$((base + 15))

for f in "$build/server/Server" "$build/examples/libhello.so" "$build/bench/fcgi_libfcgi_responder"; do
  [ -e "$f" ] || { echo "fcgi_bench: missing $f (build the targets Server hello fcgi_libfcgi_responder)" >&2; exit 1; }
done
for t in nginx wrk curl; do command -v "$t" >/dev/null || [ -x "/usr/sbin/$t" ] || { echo "fcgi_bench: needs $t" >&2; exit 1; }; done
nginx_bin=$(command -v nginx || echo /usr/sbin/nginx)
server_bin=$(realpath "$build/server/Server")
plugin=$(realpath "$build/examples/libhello.so")

prefix=$(mktemp -d /tmp/wendro-bench-XXXXXX)
pids=()
nginx_pid=
cleanup() {
  # nginx's master stops its workers on SIGTERM; libfcgi takes SIGTERM as a
  # request to finish, so the others get SIGKILL.
  [ -n "$nginx_pid" ] && kill "$nginx_pid" 2>/dev/null || true
  for p in "${pids[@]}"; do kill -9 "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$prefix"
}
trap cleanup EXIT INT TERM

site() {  # port upstream keep
  local keep=off; [ "$3" = keep ] && keep=on
  cat <<SITE
  server {
    listen 127.0.0.1:$1;
    location / {
      fastcgi_pass $2;
      fastcgi_keep_conn $keep;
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
  upstream server_close { server 127.0.0.1:$server_port; }
  upstream libfcgi_keep { server 127.0.0.1:$libfcgi_port; keepalive 300; }
  upstream libfcgi_close { server 127.0.0.1:$libfcgi_port; }
CONF
  site "$http_server_keep" server_keep keep
  site "$http_server_close" server_close close
  site "$http_libfcgi_keep" libfcgi_keep keep
  site "$http_libfcgi_close" libfcgi_close close
  cat <<CONF
  server {
    listen 127.0.0.1:$http_static;
    location / { default_type "text/plain; charset=UTF-8"; return 200 "Hello, world!\n"; }
  }
}
CONF
} > "$prefix/nginx.conf"

mkdir -p "$prefix/server"
(cd "$prefix/server" && exec "$server_bin" --cmdline --port "$server_port" --workers "$workers" \
  --plugin "$plugin" > "$prefix/server.log" 2>&1) &
server_pid=$!; pids+=("$server_pid")
# libfcgi's threads each stay with a kept connection until nginx drops it, so
# the responder starts afresh before each of its runs (nginx's idle connections
# to it then end).
libfcgi_pid=
restart_libfcgi() {
  [ -n "$libfcgi_pid" ] && { kill -9 "$libfcgi_pid" 2>/dev/null || true; wait "$libfcgi_pid" 2>/dev/null || true; }
  "$build/bench/fcgi_libfcgi_responder" "$libfcgi_port" "$workers" &
  libfcgi_pid=$!
  pids+=("$libfcgi_pid")
  sleep 0.2
}
restart_libfcgi
"$nginx_bin" -p "$prefix/" -c "$prefix/nginx.conf" &
nginx_pid=$!
for _ in $(seq 100); do
  curl -s -o /dev/null "http://127.0.0.1:$http_server_keep/?a=hello" && curl -s -o /dev/null "http://127.0.0.1:$http_libfcgi_keep/" && break
  sleep 0.1
done
kill -0 "$nginx_pid" 2>/dev/null || { echo "fcgi_bench: nginx did not start" >&2; cat "$prefix/error.log" >&2; exit 1; }
[ "$(curl -s "http://127.0.0.1:$http_server_keep/?a=hello")" = "Hello, world!" ] || { echo "fcgi_bench: Server does not answer" >&2; cat "$prefix/server.log" >&2; exit 1; }

# wrk's figures for one run: requests/s, p50, p99, errors.
run_wrk() {  # port connections
  local threads=$(( $2 < 4 ? $2 : 4 ))
  local out
  out=$(wrk -t"$threads" -c"$2" -d"${seconds}s" --timeout 5s --latency "http://127.0.0.1:$1/?a=hello" 2>&1 || true)
  local rps p50 p99 errors
  rps=$(awk '/Requests\/sec/ {print $2}' <<<"$out")
  p50=$(awk '$1 == "50%" {print $2}' <<<"$out")
  p99=$(awk '$1 == "99%" {print $2}' <<<"$out")
  errors=$(awk '/Socket errors|Non-2xx/ {sub(/^ +/, ""); printf "%s; ", $0}' <<<"$out")
  printf '%s | %s | %s | %s' "${rps:-n/a}" "${p50:-n/a}" "${p99:-n/a}" "${errors:-none}"
}

echo "# FastCGI front benchmark ($(date -u +%Y-%m-%d), $(nproc) cores, $seconds s per run, $workers workers/threads)"
echo
echo "| backend | keep-alive to backend | connections | requests/s | p50 | p99 | errors |"
echo "|---|---|---|---|---|---|---|"
for c in 1 16 64 256; do
  echo "| Server | on | $c | $(run_wrk "$http_server_keep" "$c") |"
  restart_libfcgi
  echo "| libfcgi | on | $c | $(run_wrk "$http_libfcgi_keep" "$c") |"
  echo "| Server | off | $c | $(run_wrk "$http_server_close" "$c") |"
  restart_libfcgi
  echo "| libfcgi | off | $c | $(run_wrk "$http_libfcgi_close" "$c") |"
  echo "| nginx itself | - | $c | $(run_wrk "$http_static" "$c") |"
done

# 100 MiB multipart upload through nginx to Server.
head -c $((100 * 1024 * 1024)) /dev/urandom > "$prefix/upload.bin"
before=$(awk '/VmHWM/ {print $2}' "/proc/$server_pid/status" 2>/dev/null || echo 0)
seconds_taken=$(curl -s -o /dev/null -w '%{time_total}' -F "file=@$prefix/upload.bin;filename=upload.bin" \
  "http://127.0.0.1:$http_server_keep/?a=hello")
peak=$(awk '/VmHWM/ {print $2}' "/proc/$server_pid/status" 2>/dev/null || echo 0)
echo
echo "| 100 MiB multipart upload through nginx | value |"
echo "|---|---|"
echo "| time (curl, incl. nginx buffering) | ${seconds_taken} s |"
echo "| throughput | $(awk -v t="$seconds_taken" 'BEGIN { printf "%.0f MiB/s", 100 / t }') |"
echo "| Server peak resident memory before / after | $((before / 1024)) MiB / $((peak / 1024)) MiB |"
echo "| peak / body | $(awk -v p="$peak" 'BEGIN { printf "%.2f", p / 1024 / 100 }') |"
