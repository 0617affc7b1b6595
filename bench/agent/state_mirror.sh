#!/usr/bin/env bash
# Read load on the state mirror: GET /api/state of a 20 KB scene under wrk at 1 and 64
# connections while a writer replaces the mirror every 250 ms, as the render window's pushes do.
# Served by the page server alone (the host's /api without windows). Prints requests per second
# and p99 latency.
set -euo pipefail
cd "$(dirname "$0")/../.."
BUILD_DIR=${BUILD_DIR:-build/dev}
DURATION=${BENCH_DURATION:-5s}
server_bin=$BUILD_DIR/zl_bench_server
command -v wrk >/dev/null || { echo "state mirror bench: wrk not found (tools/install-deps)"; exit 0; }
[[ -x $server_bin ]] || { echo "state mirror bench: $server_bin not built"; exit 0; }

work=$(mktemp -d)
server_pid="" writer_pid=""
cleanup() {
  set +e
  if [[ -n $writer_pid ]]; then kill "$writer_pid" 2>/dev/null; wait "$writer_pid" 2>/dev/null; fi
  if [[ -n $server_pid ]]; then kill "$server_pid" 2>/dev/null; wait "$server_pid" 2>/dev/null; fi
  rm -rf "$work"
}
trap cleanup EXIT
mkdir -p "$work/site" "$work/home"
echo '<!doctype html><title>bench</title>' > "$work/site/index.html"

HOME=$work/home "$server_bin" "$work/site" </dev/null > "$work/port" 2>/dev/null &
server_pid=$!
for _ in $(seq 100); do [[ -s $work/port ]] && break; sleep 0.05; done
port=$(head -1 "$work/port")
[[ -n $port ]] || { echo "state mirror bench: server did not start"; exit 1; }
token=$(sed -n 's/.*"token":"\([0-9a-f]*\)".*/\1/p' "$work/home/.zelvora-lab/api-port.json")

# A scene of about 20 KB: the usual groups and a slider table of 200 entries.
node -e '
const sliders = {};
for (let i = 0; i < 200; i++) sliders[`group${i % 9}:key${i}`] = { mode: i % 3 ? "off" : "audio", min: 0, max: 1, freq: 0.05, audioBand: { lo: 60, hi: 250, gain: 1 } };
const scene = { version: 10, type: "fractal-rose", seed: 42, params: { k: 3, growth: 0.0123 }, color: { hueStart: 0.58, hueSpan: 0.45, sat: 0.85, light: 0.55, ramp: 0 }, sliders };
process.stdout.write(JSON.stringify({ state: scene, stack: { undo: 3, redo: 0, canUndo: true, canRedo: false } }));
' > "$work/mirror.json"
post() { curl -s -o /dev/null -X POST -H "Authorization: Bearer $token" --data-binary @"$work/mirror.json" "http://127.0.0.1:$port/api/state"; }
post
size=$(curl -s -H "Authorization: Bearer $token" "http://127.0.0.1:$port/api/state" | wc -c)
(while :; do post; sleep 0.25; done) &
writer_pid=$!

measure() { # connections -> "rps p99_ms"
  local conns=$1 threads
  threads=$(( conns < 4 ? conns : 4 ))
  wrk -t"$threads" -c"$conns" -d"$DURATION" --latency -H "Authorization: Bearer $token" \
    "http://127.0.0.1:$port/api/state" > "$work/wrk.out" 2>&1 || true
  awk '
    /Requests\/sec:/ { rps = $2 }
    $1 == "99%" { v = $2; ms = v + 0
      if (v ~ /us$/) ms = ms / 1000; else if (v ~ /ms$/) ms = ms; else if (v ~ /s$/) ms = ms * 1000
      p99 = ms }
    END { printf "%.0f %.3f\n", rps, p99 }' "$work/wrk.out"
}

echo "GET /api/state: $size-byte scene, mirror replaced every 250 ms, wrk $DURATION per row, $(nproc) cores"
printf '%-8s %12s %10s\n' conns "req/s" "p99"
for conns in 1 64; do
  read -r rps p99 < <(measure "$conns")
  printf '%-8s %12s %8sms\n' "$conns" "$rps" "$p99"
done
echo "targets: >= 5000 req/s with p99 <= 5 ms at 1 connection; >= 10000 req/s at 64"
