#!/usr/bin/env bash
# Load figures of the page server: a 100 KB page file and a refused /api request (401), each at 1
# and 64 connections under wrk, with nginx serving the same file from another loopback port in
# the same run. Prints requests per second, p99 latency and our share of nginx's rate.
#
# On a shared machine the load of other work changes from second to second, so each row runs in
# turns, ours and nginx's alternating (BENCH_TURNS, 3 unless set), and shows the median of the
# turns for each side, beside the load average at the row's end. Both sides get the same wrk, the
# same number of worker threads and no pinning.
set -euo pipefail
cd "$(dirname "$0")/../.."
BUILD_DIR=${BUILD_DIR:-build/dev}
DURATION=${BENCH_DURATION:-5s}
TURNS=${BENCH_TURNS:-3}
server_bin=$BUILD_DIR/zl_bench_server
for tool in wrk nginx; do
  command -v "$tool" >/dev/null || { echo "page_server bench: $tool not found (tools/install-deps)"; exit 0; }
done
[[ -x $server_bin ]] || { echo "page_server bench: $server_bin not built"; exit 0; }

work=$(mktemp -d)
server_pid="" nginx_pid=""
cleanup() {
  set +e
  if [[ -n $nginx_pid ]]; then kill "$nginx_pid" 2>/dev/null; wait "$nginx_pid" 2>/dev/null; fi
  if [[ -n $server_pid ]]; then kill "$server_pid" 2>/dev/null; wait "$server_pid" 2>/dev/null; fi
  rm -rf "$work"
}
trap cleanup EXIT
chmod 755 "$work"
mkdir -p "$work/site" "$work/home" "$work/nginx"
echo '<!doctype html><title>bench</title>' > "$work/site/index.html"
head -c 102400 /dev/urandom > "$work/site/file100k.bin"
chmod -R a+rX "$work/site"

# Our server: port 0, its own HOME; its per-request warnings (the 401s) go nowhere.
HOME=$work/home "$server_bin" "$work/site" </dev/null > "$work/port" 2>/dev/null &
server_pid=$!
for _ in $(seq 100); do [[ -s $work/port ]] && break; sleep 0.05; done
port=$(head -1 "$work/port")
[[ -n $port ]] || { echo "page_server bench: server did not start"; exit 1; }

# nginx cannot bind port 0 and report it: take a free port from the system first.
nginx_port=$("$server_bin" --free-port)
# As many nginx workers as our server has worker threads: one per core, two to eight.
workers=$(nproc)
workers=$(( workers < 2 ? 2 : workers > 8 ? 8 : workers ))
cat > "$work/nginx/nginx.conf" <<CONF
worker_processes $workers;
daemon off;
pid $work/nginx/nginx.pid;
error_log $work/nginx/error.log;
events { worker_connections 1024; }
http {
  access_log off;
  sendfile on;
  # Corking the head with the file (tcp_nopush) stalls some keep-alive replies on loopback for the
  # 40 ms of a delayed acknowledgement, which made nginx's p99 about 42 ms at any connection
  # count and halved its rate at one connection; neither side corks.
  tcp_nopush off;
  # The same reuse of an opened file for a second that our server has.
  open_file_cache max=128 inactive=1s;
  open_file_cache_valid 1s;
  keepalive_requests 10000000;
  client_body_temp_path $work/nginx/body;
  proxy_temp_path $work/nginx/proxy;
  fastcgi_temp_path $work/nginx/fastcgi;
  uwsgi_temp_path $work/nginx/uwsgi;
  scgi_temp_path $work/nginx/scgi;
  default_type application/octet-stream;
  server {
    listen 127.0.0.1:$nginx_port;
    root $work/site;
    add_header Cache-Control "no-store, no-cache, must-revalidate, max-age=0";
    add_header Pragma "no-cache";
    expires epoch;
  }
}
CONF
nginx -p "$work/nginx" -c "$work/nginx/nginx.conf" -e "$work/nginx/error.log" </dev/null >/dev/null 2>&1 &
nginx_pid=$!
for _ in $(seq 100); do (exec 3<>"/dev/tcp/127.0.0.1/$nginx_port") 2>/dev/null && break; sleep 0.05; done

# wrk prints "Requests/sec: N" and, with --latency, a "99%  1.23ms" line.
measure() { # url connections -> "rps p99_ms"
  local url=$1 conns=$2 threads
  threads=$(( conns < 4 ? conns : 4 ))
  wrk -t"$threads" -c"$conns" -d"$DURATION" --latency "$url" > "$work/wrk.out" 2>&1 || true
  awk '
    /Requests\/sec:/ { rps = $2 }
    $1 == "99%" { v = $2; ms = v + 0
      if (v ~ /us$/) ms = ms / 1000; else if (v ~ /ms$/) ms = ms; else if (v ~ /s$/) ms = ms * 1000
      p99 = ms }
    END { printf "%.0f %.3f\n", rps, p99 }' "$work/wrk.out"
}

median() { sort -g | awk '{ v[NR] = $1 } END { if (NR) print v[int((NR + 1) / 2)]; else print 0 }'; }
load() { cut -d' ' -f1 /proc/loadavg; }
# Runs `measure` on each URL in turn, TURNS times, and prints each URL's median "rps p99_ms".
turns() { # connections url...
  local conns=$1 i j
  shift
  local -a rps p99
  for ((i = 0; i < TURNS; i++)); do
    j=0
    for url in "$@"; do
      read -r r p < <(measure "$url" "$conns")
      rps[j]+="$r "
      p99[j]+="$p "
      j=$((j + 1))
    done
  done
  for ((j = 0; j < $#; j++)); do
    printf '%s %s\n' "$(tr ' ' '\n' <<<"${rps[j]}" | grep . | median)" \
      "$(tr ' ' '\n' <<<"${p99[j]}" | grep . | median)"
  done
}

echo "page server: 127.0.0.1:$port   nginx $(nginx -v 2>&1 | sed 's/.*\///'): 127.0.0.1:$nginx_port   wrk $DURATION per turn, $TURNS turns per row (medians), $(nproc) cores"
printf '%-18s %6s %14s %10s %14s %10s %8s %6s\n' case conns "ours req/s" "ours p99" "nginx req/s" "nginx p99" ratio load
for conns in 1 64; do
  { read -r ours_rps ours_p99; read -r ng_rps ng_p99; } < <(turns "$conns" \
    "http://127.0.0.1:$port/file100k.bin" "http://127.0.0.1:$nginx_port/file100k.bin")
  ratio=$(awk -v a="$ours_rps" -v b="$ng_rps" 'BEGIN { if (b > 0) printf "%.2fx", a / b; else print "-" }')
  printf '%-18s %6s %14s %8sms %14s %8sms %8s %6s\n' "static 100 KB" "$conns" "$ours_rps" "$ours_p99" "$ng_rps" "$ng_p99" "$ratio" "$(load)"
done
for conns in 1 64; do
  read -r ours_rps ours_p99 < <(turns "$conns" "http://127.0.0.1:$port/api/state")
  printf '%-18s %6s %14s %8sms %14s %10s %8s %6s\n' "/api 401" "$conns" "$ours_rps" "$ours_p99" - - - "$(load)"
done
echo "targets: static at 64 connections >= 1.0x nginx; p99 < 3 ms at 64 connections"
