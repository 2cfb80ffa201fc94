#!/usr/bin/env bash
# The Google library's transport beside curl, on 127.0.0.1 only:
# - a download of MB megabytes (default 1 GiB) through GTMHTTPFetcher into a
#   file, from a local nginx, beside `curl -o` (target: at least 0.8x curl);
# - a resumable upload of the same size through GTMHTTPUploadFetcher in
#   chunks of 1,000,000 bytes to the Google stand-in (tests/mocks/google.py),
#   beside one `curl -T` PUT of the whole file to the same stand-in
#   (target: at least 0.5x curl).
# Prints seconds and MB/s of each (best of RUNS), the ratios, and the peak
# RSS of the library's runs (target: under 100 MB).
# Usage: scripts/bench-google-fetch.sh [MB] [RUNS]   (builds into build/ first)
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${LANTREL_BUILD_DIR:-build}
MB=${1:-1024}
RUNS=${2:-3}
BYTES=$((MB * 1048576))
CHUNK=1000000
scripts/build.sh >/dev/null
BENCH="$BUILD_DIR/bench/google/google_fetch_bench"
command -v nginx >/dev/null || [ -x /usr/sbin/nginx ] || { echo "bench-google-fetch: nginx is missing (scripts/install-deps.sh)" >&2; exit 1; }
. scripts/lib/bench-servers.sh
bench_workspace "${TMPDIR:-/tmp}/lantrel-bench-google.XXXXXX"

# The file, served by nginx.
mkdir -p "$WORK/www"
chmod 755 "$WORK/www"  # nginx's workers run as another user
head -c "$BYTES" /dev/urandom >"$WORK/www/file.bin"
start_nginx "$WORK/nginx" "$SERVER_CPU" "$WORK/www"
PIDS+=("$NGINX_PID")
URL="http://127.0.0.1:$NGINX_PORT/file.bin"
cat "$WORK/www/file.bin" >/dev/null  # warm the page cache

# The Google stand-in (plain http, as for curl), its uploads under WORK/google.
mkfifo "$WORK/mock.in"
# The stand-in runs on the system python, which carries python3-oauthlib (as in scripts/cloud-mocks.sh).
/usr/bin/python3 tests/mocks/mock_server.py --module tests/mocks/google.py --data "$WORK/google" \
    <"$WORK/mock.in" >"$WORK/mock.out" &
MOCK_PID=$!
PIDS+=("$MOCK_PID")
exec 3>"$WORK/mock.in"  # keeps the stand-in's input open while it runs
for _ in $(seq 1 300); do grep -q '"port"' "$WORK/mock.out" 2>/dev/null && break; sleep 0.1; done
MOCK_PORT=$(python3 -c 'import json,sys; print(json.loads(open(sys.argv[1]).readline())["port"])' "$WORK/mock.out")
ANNOUNCE="http://127.0.0.1:$MOCK_PORT/upload/drive/v2/files?uploadType=resumable"

elapsed() { python3 -c "import sys; print(float(sys.argv[2]) - float(sys.argv[1]))" "$1" "$2"; }
curl_download() {
    rm -f "$WORK/curl.bin"; sync
    local t0; t0=$(date +%s.%N)
    curl -sf -o "$WORK/curl.bin" "$URL"
    elapsed "$t0" "$(date +%s.%N)"
}
ours_download() {
    rm -rf "$WORK/home" "$WORK/ours.bin"; sync
    "$BENCH" download "$WORK/home" "$URL" "$WORK/ours.bin" | awk '{print $2, $3}'
}
curl_upload() {
    local location t0
    sync
    t0=$(date +%s.%N)
    location=$(curl -sf -D - -o /dev/null -X POST -H "X-Upload-Content-Length: $BYTES" \
        -H "X-Upload-Content-Type: application/octet-stream" "$ANNOUNCE" | tr -d '\r' | awk 'tolower($1)=="location:" {print $2}')
    curl -sf -o "$WORK/curl-upload.json" -T "$WORK/www/file.bin" -H "Content-Range: bytes 0-$((BYTES - 1))/$BYTES" \
        -H "Content-Type: application/octet-stream" "$location"
    elapsed "$t0" "$(date +%s.%N)"
}
ours_upload() {
    rm -rf "$WORK/home"; sync
    "$BENCH" upload "$WORK/home" "$ANNOUNCE" "$WORK/www/file.bin" "$CHUNK" | awk '{print $2, $3}'
}
# Best time of RUNS, and the largest peak RSS seen (KiB) when the runner reports one.
best() {
    local best="" rss=0
    for _ in $(seq 1 "$RUNS"); do
        local t r
        read -r t r <<<"$("$@")"
        best=$(python3 -c "import sys; a=float(sys.argv[1]); b=sys.argv[2]; print(a if not b else min(a, float(b)))" "$t" "$best")
        if [ "${r:-0}" -gt "$rss" ]; then rss=$r; fi
    done
    echo "$best $rss"
}

read -r curl_dl _ <<<"$(best curl_download)"
read -r ours_dl ours_dl_rss <<<"$(best ours_download)"
cmp -s "$WORK/www/file.bin" "$WORK/ours.bin" || { echo "bench-google-fetch: downloaded bytes differ" >&2; exit 1; }
cmp -s "$WORK/curl.bin" "$WORK/ours.bin" || { echo "bench-google-fetch: curl's and our bytes differ" >&2; exit 1; }
read -r curl_ul _ <<<"$(best curl_upload)"
read -r ours_ul ours_ul_rss <<<"$(best ours_upload)"
want=$(sha256sum "$WORK/www/file.bin" | awk '{print $1}')
grep -q "\"sha256\": \"$want\"" "$WORK/curl-upload.json" || { echo "bench-google-fetch: curl's upload differs" >&2; exit 1; }
echo '{"cmd": "google_uploads"}' >&3
for _ in $(seq 1 100); do [ "$(wc -l <"$WORK/mock.out")" -ge 2 ] && break; sleep 0.1; done
python3 - "$WORK/mock.out" "$want" <<'PY' || { echo "bench-google-fetch: an upload of ours differs" >&2; exit 1; }
import json, sys
uploads = json.loads(open(sys.argv[1]).read().splitlines()[-1])["uploads"]
ours = [u for u in uploads if len(u["chunks"]) > 1]
sys.exit(0 if ours and all(u["sha256"] == sys.argv[2] for u in ours) else 1)
PY

mbps() { python3 -c "import sys; print(f'{float(sys.argv[1]) / float(sys.argv[2]):.1f}')" "$((BYTES / 1000000))" "$1"; }
printf "%-44s %10s %10s %12s\n" "" "seconds" "MB/s" "peak RSS"
printf "%-44s %10.3f %10s %12s\n" "download: curl -o" "$curl_dl" "$(mbps "$curl_dl")" ""
printf "%-44s %10.3f %10s %9d MB\n" "download: GTMHTTPFetcher into a file" "$ours_dl" "$(mbps "$ours_dl")" "$((ours_dl_rss / 1024))"
printf "%-44s %10.3f %10s %12s\n" "upload: curl -T (one PUT)" "$curl_ul" "$(mbps "$curl_ul")" ""
printf "%-44s %10.3f %10s %9d MB\n" "upload: GTMHTTPUploadFetcher, 1,000,000 B chunks" "$ours_ul" "$(mbps "$ours_ul")" "$((ours_ul_rss / 1024))"
printf "download ratio (ours / curl): %.2f (target 0.8)\n" "$(python3 -c "print($curl_dl/$ours_dl)")"
printf "upload ratio (ours / curl):   %.2f (target 0.5)\n" "$(python3 -c "print($curl_ul/$ours_ul)")"
