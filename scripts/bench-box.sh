#!/usr/bin/env bash
# The Box library's transfers next to curl, against one local nginx
# (127.0.0.1 only) that plays the service: a file of BENCH_MB MiB (1024 by
# default) goes up through the files manager's uploadFileAtPath (a streamed
# multipart POST that nginx reads whole into a file) and comes down through
# downloadFile (into a temporary file renamed into place), beside `curl -F`
# and `curl -o` with the same requests. Prints MB/s of both, the ratios, and
# the growth of the library's resident memory during the transfers; fails
# when the downloaded file differs from the source.
#
# Usage: scripts/bench-box.sh
# Environment: BENCH_MB (default 1024), BENCH_ROUNDS (runs of each, taken in
# turns, the best counts; default 3).
# Installs nginx when missing (scripts/install-deps.sh --bench).
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/lib/bench-servers.sh
. scripts/lib/bench-transfers.sh
BUILD_DIR=${LANTREL_BUILD_DIR:-build}
MB=${BENCH_MB:-1024}
ROUNDS=${BENCH_ROUNDS:-3}

BENCH="$BUILD_DIR/bench/BoxSDK/box_bench"
bench_transfer_setup box

# The upload endpoint reads the whole request body into a file (removed
# after the request) and answers like the service; the content endpoint
# sends the file.
start_nginx "$WORK/nginx" "$SERVER_CPU" "$WORK/www" "
        client_max_body_size 0;
        location = /api/2.1/files/content {
            client_body_in_file_only clean;
            proxy_pass_request_body off;
            proxy_set_header Content-Length \"\";
            proxy_pass http://127.0.0.1:\$server_port/uploaded;
        }
        location = /uploaded {
            default_type application/json;
            return 201 '{\"type\": \"file\", \"id\": \"big.bin\", \"name\": \"bench.bin\"}';
        }
        location ~ ^/2\\.0/files/([^/]+)/content\$ {
            alias $WORK/www/\$1;
        }"
PIDS+=("$NGINX_PID")
BASE="http://127.0.0.1:$NGINX_PORT"
cat "$WORK/www/big.bin" >/dev/null  # warm the page cache

curl_up() {
    local t0 t1
    t0=$(date +%s.%N)
    taskset -c "$LOAD_CPUS" curl -sf -o /dev/null -H "Authorization: Bearer benchmark" \
        -F parent_id=0 -F "file=@$WORK/www/big.bin;filename=bench.bin" "$BASE/api/2.1/files/content"
    t1=$(date +%s.%N)
    python3 -c "print($t1 - $t0)"
}
curl_down() {
    local t0 t1
    rm -f "$WORK/out/curl.bin"
    sync
    t0=$(date +%s.%N)
    taskset -c "$LOAD_CPUS" curl -sf -o "$WORK/out/curl.bin" -H "Authorization: Bearer benchmark" \
        "$BASE/2.0/files/big.bin/content"
    t1=$(date +%s.%N)
    python3 -c "print($t1 - $t0)"
}
ours() {
    rm -f "$WORK/out/ours.bin"
    sync
    taskset -c "$LOAD_CPUS" "$BENCH" "$BASE" "$BASE/api" "$WORK/www/big.bin" big.bin "$WORK/out/ours.bin"
}

bench_transfers bench-box "curl -F" uploadFileAtPath "curl -o" downloadFile
