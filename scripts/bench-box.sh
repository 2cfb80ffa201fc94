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
BUILD_DIR=${LANTREL_BUILD_DIR:-build}
MB=${BENCH_MB:-1024}
ROUNDS=${BENCH_ROUNDS:-3}

scripts/install-deps.sh --bench
scripts/build.sh >/dev/null
BENCH="$BUILD_DIR/bench/BoxSDK/box_bench"

bench_workspace "${TMPDIR:-/tmp}/lantrel-bench-box.XXXXXX"
mkdir -p "$WORK/www" "$WORK/out"
head -c "$((MB << 20))" /dev/urandom >"$WORK/www/big.bin"
chmod 644 "$WORK/www/big.bin"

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

best_up=""; best_down=""; our_up=""; our_down=""; growth=0
min() { python3 -c "import sys; a=float(sys.argv[1]); b=sys.argv[2]; print(a if not b else min(a, float(b)))" "$1" "$2"; }
for _ in $(seq "$ROUNDS"); do
    best_up=$(min "$(curl_up)" "$best_up")
    best_down=$(min "$(curl_down)" "$best_down")
    out=$(ours)
    our_up=$(min "$(awk '/^upload /{print $2}' <<<"$out")" "$our_up")
    our_down=$(min "$(awk '/^download /{print $2}' <<<"$out")" "$our_down")
    growth=$(awk -v g="$growth" '/^memory /{d = $3 - $2; print (d > g ? d : g)}' <<<"$out")
done
cmp -s "$WORK/www/big.bin" "$WORK/out/ours.bin" || { echo "bench-box: the downloaded file differs" >&2; exit 1; }
cmp -s "$WORK/www/big.bin" "$WORK/out/curl.bin" || { echo "bench-box: curl's file differs" >&2; exit 1; }

echo "$MB MiB, best of $ROUNDS; nginx on CPU $SERVER_CPU, clients on CPUs $LOAD_CPUS; load average $(cut -d' ' -f1 /proc/loadavg)"
python3 - "$MB" "$best_up" "$our_up" "$best_down" "$our_down" "$growth" <<'PY'
import sys
mb = int(sys.argv[1]) * 1048576 / 1e6
curl_up, our_up, curl_down, our_down = map(float, sys.argv[2:6])
growth = int(sys.argv[6])
print("%-34s %10s %10s" % ("", "seconds", "MB/s"))
for name, s in (("curl -F", curl_up), ("uploadFileAtPath", our_up), ("curl -o", curl_down), ("downloadFile", our_down)):
    print("%-34s %10.3f %10.1f" % (name, s, mb / s))
print("upload ratio (library / curl):   %.2f (target >= 0.8)" % (curl_up / our_up))
print("download ratio (library / curl): %.2f (target >= 0.8)" % (curl_down / our_down))
print("resident memory growth: %.1f MiB (target < 64)" % (growth / 1024))
PY
