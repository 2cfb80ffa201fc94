#!/usr/bin/env bash
# The Wi-Fi server under a flood of unauthenticated requests: lantrel is
# started with its Wi-Fi screen open (password set, as a person uses it);
# one client (wrk, BENCH_CONNECTIONS connections) sends requests without
# credentials as fast as they are answered for BENCH_SECONDS seconds, each
# answered 401 with a new nonce, while another client (bench/wifi/flood.py)
# sends authenticated GETs of a small file, one after the other, before,
# during and after the flood. Prints the authenticated latencies of each
# phase, what the flood's requests were answered, and the server's memory
# before, at its peak and after, against the targets: p99 under 50 ms during
# and after the flood, memory back within 10 MiB of where it started.
#
# Usage: scripts/bench-flood.sh
# Environment: BENCH_SECONDS (the flood, default 10), BENCH_CONNECTIONS
# (default 16). Installs wrk when missing (scripts/install-deps.sh --bench).
set -euo pipefail
shopt -s inherit_errexit
cd "$(dirname "$0")/.."
. scripts/lib/bench-servers.sh
SECONDS_OF_FLOOD=${BENCH_SECONDS:-10}
CONNECTIONS=${BENCH_CONNECTIONS:-16}
BEFORE=3 AFTER=6

build_lantrel
bench_workspace "${TMPDIR:-/tmp}/lantrel-bench-flood.XXXXXX"
mkdir -p "$WORK/home/Documents"
echo "a small file" >"$WORK/home/Documents/small.txt"
start_lantrel_wifi "$LANTREL" "$WORK/home" "$SERVER_CPU"
echo "bench-flood: lantrel's Wi-Fi server on $BASE; load average $(cut -d' ' -f1 /proc/loadavg)"

# The authenticated client runs from its first answer until told to stop.
SAMPLES="$WORK/samples"
taskset -c "$LOAD_CPUS" python3 bench/wifi/flood.py measure "$BASE" "$USER_NAME" "$PASSWORD" "$LANTREL_PID" "$SAMPLES" &
MEASURE=$!
PIDS+=("$MEASURE")
for _ in $(seq 600); do
    [ -e "$SAMPLES.ready" ] && break
    kill -0 "$MEASURE" 2>/dev/null || { echo "bench-flood: the authenticated client failed" >&2; exit 1; }
    sleep 0.1
done
[ -e "$SAMPLES.ready" ] || { echo "bench-flood: no authenticated GET was answered" >&2; exit 1; }

sleep "$BEFORE"
FLOOD_START=$(date +%s.%N)
taskset -c "$LOAD_CPUS" wrk -t1 -c"$CONNECTIONS" -d"${SECONDS_OF_FLOOD}s" -s bench/wifi/flood.lua "$BASE/small.txt" \
    >"$WORK/wrk.out"
FLOOD_END=$(date +%s.%N)
sleep "$AFTER"
touch "$SAMPLES.stop"
wait "$MEASURE"
python3 bench/wifi/flood.py report "$SAMPLES" "$FLOOD_START" "$FLOOD_END" "$WORK/wrk.out"
