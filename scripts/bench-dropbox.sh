#!/usr/bin/env bash
# The Dropbox library's transfers next to curl, against one local nginx over
# TLS (127.0.0.1 only, a certificate of a test CA made for the run) that
# plays the content host: a file of BENCH_MB MiB (1024 by default) goes up
# through DBRestClient::uploadFile (a POST whose body streams from the file;
# nginx reads it whole into a file) and comes down through loadFile (into a
# checked temporary file renamed into place), beside `curl -X POST -T`
# and `curl -o` with the same requests and the same CA. The library trusts
# only the test CA (its pinned roots replaced through the settings). Prints
# MB/s of both, the ratios, and the growth of the library's resident memory
# during the transfers; fails when the downloaded file differs.
#
# Usage: scripts/bench-dropbox.sh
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

BENCH="$BUILD_DIR/bench/dropbox/dropbox_transfer_bench"
bench_transfer_setup dropbox
tests/mocks/make_test_certs.sh "$WORK/certs" >/dev/null

# files_put reads the whole request body into a file (removed after the
# request) and answers like the service; files sends the file.
NGINX_TLS_CERT="$WORK/certs/server.pem" NGINX_TLS_KEY="$WORK/certs/server.key" \
start_nginx "$WORK/nginx" "$SERVER_CPU" "$WORK/www" "
        client_max_body_size 0;
        location ~ ^/1/files_put/dropbox/ {
            client_body_in_file_only clean;
            proxy_pass_request_body off;
            proxy_set_header Content-Length \"\";
            proxy_pass https://127.0.0.1:\$server_port/uploaded;
        }
        location = /uploaded {
            default_type application/json;
            return 200 '{\"path\": \"/big.bin\", \"is_dir\": false, \"rev\": \"1\"}';
        }
        location ~ ^/1/files/dropbox/(.+)\$ {
            alias $WORK/www/\$1;
        }"
PIDS+=("$NGINX_PID")
HOST="127.0.0.1:$NGINX_PORT"
CA="$WORK/certs/ca.pem"
cat "$WORK/www/big.bin" >/dev/null  # warm the page cache

curl_up() {
    local t0 t1
    t0=$(date +%s.%N)
    # -T streams the file (--data-binary @ would read it whole into memory).
    taskset -c "$LOAD_CPUS" curl -sf --cacert "$CA" -o /dev/null -H "Content-Type: application/octet-stream" \
        -X POST -T "$WORK/www/big.bin" "https://$HOST/1/files_put/dropbox/big.bin?overwrite=false"
    t1=$(date +%s.%N)
    python3 -c "print($t1 - $t0)"
}
curl_down() {
    local t0 t1
    rm -f "$WORK/out/curl.bin"
    sync
    t0=$(date +%s.%N)
    taskset -c "$LOAD_CPUS" curl -sf --cacert "$CA" -o "$WORK/out/curl.bin" "https://$HOST/1/files/dropbox/big.bin"
    t1=$(date +%s.%N)
    python3 -c "print($t1 - $t0)"
}
ours() {
    rm -f "$WORK/out/ours.bin"
    sync
    taskset -c "$LOAD_CPUS" "$BENCH" "$HOST" "$CA" "$WORK/www/big.bin" big.bin "$WORK/out/ours.bin"
}

bench_transfers bench-dropbox "curl -X POST -T" uploadFile "curl -o" loadFile
