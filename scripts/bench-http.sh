#!/usr/bin/env bash
# Speed and memory of the HTTP server next to nginx (one worker), both
# serving the same folder on 127.0.0.1 and loaded by wrk in the same run:
# requests/s for a 4 KB file, MB/s for a 1 MB file, and the ratios to nginx;
# then the server's resident memory over a run with 256 connections.
# Each server is pinned to one CPU, wrk to others.
#
# Usage: scripts/bench-http.sh
# Environment: BENCH_SECONDS (each wrk run, default 10), BENCH_ROUNDS (runs
# per server and file, taken in turns, the best counts; default 3),
# MEMORY_SECONDS (default 60), BENCH_CONNECTIONS (default 64), BENCH_THREADS
# (default 4).
# Installs wrk and nginx when missing (scripts/install-deps.sh --bench).
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/lib/bench-servers.sh
BUILD_DIR=${LANTREL_BUILD_DIR:-build}
SECONDS_PER_RUN=${BENCH_SECONDS:-10}
ROUNDS=${BENCH_ROUNDS:-3}
MEMORY_SECONDS=${MEMORY_SECONDS:-60}
CONNECTIONS=${BENCH_CONNECTIONS:-64}
THREADS=${BENCH_THREADS:-4}

scripts/install-deps.sh --bench
scripts/build.sh >/dev/null
SERVE="$BUILD_DIR/bench/httpserver/http_serve_bench"

bench_workspace "${TMPDIR:-/tmp}/lantrel-bench-http.XXXXXX"

mkdir -p "$WORK/www"
head -c 4096 /dev/urandom >"$WORK/www/small.bin"
head -c 1048576 /dev/urandom >"$WORK/www/large.bin"
chmod 644 "$WORK/www"/*


# Our server.
taskset -c "$SERVER_CPU" "$SERVE" "$WORK/www" >"$WORK/serve.out" 2>"$WORK/serve.err" &
OUR_PID=$!
PIDS+=("$OUR_PID")
for _ in $(seq 100); do grep -q '^port ' "$WORK/serve.out" 2>/dev/null && break; sleep 0.05; done
OUR_PORT=$(awk '/^port /{print $2}' "$WORK/serve.out")

# nginx serving the same folder.
start_nginx "$WORK/nginx" "$SERVER_CPU" "$WORK/www"
PIDS+=("$NGINX_PID")

for port in "$OUR_PORT" "$NGINX_PORT"; do
    for f in small.bin large.bin; do
        curl -s -o "$WORK/check" "http://127.0.0.1:$port/$f"
        cmp -s "$WORK/check" "$WORK/www/$f" || { echo "bench-http: port $port serves $f wrongly" >&2; exit 1; }
    done
done

# Requests per second of one wrk run.
rate() {  # port path seconds
    taskset -c "$LOAD_CPUS" wrk -t"$THREADS" -c"$CONNECTIONS" -d"${3}s" "http://127.0.0.1:$1$2" |
        awk '/^Requests\/sec:/{print $2} /Non-2xx|Socket errors/{print "bench-http: " $0 > "/dev/stderr"}'
}

# The best of ROUNDS runs, the two servers taking turns, so that load from
# elsewhere on the machine hits both alike.
best() {  # path -> "ours nginx"
    local ours=0 theirs=0 r
    for _ in $(seq "$ROUNDS"); do
        r=$(rate "$OUR_PORT" "$1" "$SECONDS_PER_RUN"); ours=$(python3 -c "print(max($ours, $r))")
        r=$(rate "$NGINX_PORT" "$1" "$SECONDS_PER_RUN"); theirs=$(python3 -c "print(max($theirs, $r))")
    done
    echo "$ours $theirs"
}

echo "wrk: $THREADS threads, $CONNECTIONS connections, best of $ROUNDS runs of ${SECONDS_PER_RUN}s; servers on CPU $SERVER_CPU, wrk on CPUs $LOAD_CPUS; load average $(cut -d' ' -f1 /proc/loadavg)"
rate "$OUR_PORT" /small.bin 2 >/dev/null   # warm-up
rate "$NGINX_PORT" /small.bin 2 >/dev/null
read -r OUR_SMALL NGINX_SMALL < <(best /small.bin)
read -r OUR_LARGE NGINX_LARGE < <(best /large.bin)

python3 - "$OUR_SMALL" "$NGINX_SMALL" "$OUR_LARGE" "$NGINX_LARGE" <<'PY'
import sys
our_small, nginx_small, our_large, nginx_large = map(float, sys.argv[1:])
mb = lambda rps: rps * 1048576 / 1e6
print(f"4 KB file:  lantrel {our_small:10.0f} req/s   nginx {nginx_small:10.0f} req/s   ratio {our_small / nginx_small:.2f} (target 0.5)")
print(f"1 MB file:  lantrel {mb(our_large):10.0f} MB/s    nginx {mb(nginx_large):10.0f} MB/s    ratio {our_large / nginx_large:.2f} (target 0.8)")
PY

# Memory: 256 connections asking for both files in turn, resident size
# sampled every second.
cat >"$WORK/mixed.lua" <<'EOF'
local n = 0
request = function()
    n = n + 1
    if n % 2 == 0 then return wrk.format(nil, "/small.bin") end
    return wrk.format(nil, "/large.bin")
end
EOF
rss() { awk '/^VmRSS:/{print $2}' "/proc/$OUR_PID/status"; }
echo "memory: 256 connections for ${MEMORY_SECONDS}s (4 KB and 1 MB files in turn)"
BEFORE=$(rss)
taskset -c "$LOAD_CPUS" wrk -t"$THREADS" -c256 -d"${MEMORY_SECONDS}s" -s "$WORK/mixed.lua" "http://127.0.0.1:$OUR_PORT/" >"$WORK/memory.wrk" &
WRK_PID=$!
SAMPLES=()
while kill -0 "$WRK_PID" 2>/dev/null; do
    SAMPLES+=("$(rss)")
    sleep 1
done
wait "$WRK_PID"
AFTER=$(rss)
python3 - "$BEFORE" "$AFTER" "${SAMPLES[@]}" <<'PY'
import sys
before, after, *samples = map(int, sys.argv[1:])
n = len(samples)
tenth = max(1, n // 10)
early = max(samples[tenth - 1:2 * tenth]) if n >= 2 else samples[0]
late = max(samples[-tenth:])
print(f"RSS (KB): idle {before}, after {tenth}s {early}, last {tenth}s max {late}, peak {max(samples)}, idle after {after}")
print(f"growth from the first to the last tenth of the run: {late - early:+d} KB")
PY
awk '/^Requests\/sec:/{print "requests/s during the memory run: " $2} /Non-2xx|Socket errors/{print}' "$WORK/memory.wrk"
