#!/usr/bin/env bash
# Five concurrent downloads of 200 MB each from a local nginx (127.0.0.1
# only): the download queue (records, temporary files, kept in
# Documents/Downloads) next to five parallel `curl -o` processes. Prints
# MB/s of both (best of five runs) and their ratio.
# Usage: scripts/bench-downloads.sh [COUNT] [MB]   (builds into build/ first)
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${LANTREL_BUILD_DIR:-build}
COUNT=${1:-5}
MB=${2:-200}
scripts/build.sh >/dev/null
BENCH="$BUILD_DIR/bench/downloads/download_bench"
NGINX=$(command -v nginx || echo /usr/sbin/nginx)
[ -x "$NGINX" ] || { echo "bench-downloads: nginx is missing (scripts/install-deps.sh)" >&2; exit 1; }
WORK=$(mktemp -d)
NGINX_PID=""
cleanup() {
    [ -n "$NGINX_PID" ] && kill "$NGINX_PID" 2>/dev/null || true
    rm -rf "$WORK"
}
trap cleanup EXIT

mkdir -p "$WORK/www" "$WORK/nginx"
chmod 755 "$WORK" "$WORK/www"  # nginx's workers run as another user
for i in $(seq 1 "$COUNT"); do
    head -c "$((MB * 1000000))" /dev/urandom >"$WORK/www/file$i.bin"
done
PORT=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
cat >"$WORK/nginx/nginx.conf" <<CONF
daemon off;
worker_processes 2;
pid $WORK/nginx/nginx.pid;
error_log $WORK/nginx/error.log;
events { worker_connections 256; }
http {
    access_log off;
    sendfile on;
    client_body_temp_path $WORK/nginx/body;
    proxy_temp_path $WORK/nginx/proxy;
    fastcgi_temp_path $WORK/nginx/fastcgi;
    uwsgi_temp_path $WORK/nginx/uwsgi;
    scgi_temp_path $WORK/nginx/scgi;
    server {
        listen 127.0.0.1:$PORT;
        root $WORK/www;
    }
}
CONF
"$NGINX" -c "$WORK/nginx/nginx.conf" -p "$WORK/nginx" &
NGINX_PID=$!
for _ in $(seq 1 100); do
    curl -sf -o /dev/null "http://127.0.0.1:$PORT/file1.bin" -r 0-0 && break
    sleep 0.1
done
cat "$WORK"/www/*.bin >/dev/null  # warm the page cache

URLS=()
for i in $(seq 1 "$COUNT"); do URLS+=("http://127.0.0.1:$PORT/file$i.bin"); done

curl_run() {  # seconds for COUNT parallel curl -o
    rm -rf "$WORK/curl" && mkdir "$WORK/curl"
    sync  # start each run with no dirty pages of the run before
    local t0 t1
    t0=$(date +%s.%N)
    for i in $(seq 1 "$COUNT"); do curl -sf -o "$WORK/curl/file$i.bin" "${URLS[$((i - 1))]}" & done
    wait
    t1=$(date +%s.%N)
    python3 -c "print($t1 - $t0)"
}
queue_run() {  # seconds for the download queue, from its own clock
    rm -rf "$WORK/home"
    sync
    "$BENCH" "$WORK/home" "${URLS[@]}" | awk '{print $2}'
}
best() {
    local best=""
    for _ in 1 2 3 4 5; do
        local t
        t=$("$@")
        best=$(python3 -c "import sys; a=float(sys.argv[1]); b=sys.argv[2]; print(a if not b else min(a, float(b)))" "$t" "$best")
    done
    echo "$best"
}

total=$((COUNT * MB))
theirs=$(best curl_run)
ours=$(best queue_run)
cmp -s "$WORK/www/file1.bin" "$WORK/home/Documents/Downloads/file1.bin" || { echo "bench-downloads: bytes differ" >&2; exit 1; }
printf "%-28s %10s %10s\n" "" "seconds" "MB/s"
printf "%-28s %10.3f %10.1f\n" "curl x$COUNT" "$theirs" "$(python3 -c "print($total/$theirs)")"
printf "%-28s %10.3f %10.1f\n" "download queue x$COUNT" "$ours" "$(python3 -c "print($total/$ours)")"
printf "ratio (queue / curl): %.2f\n" "$(python3 -c "print($theirs/$ours)")"
