#!/usr/bin/env bash
# Speed of the Wi-Fi server as a person uses it: lantrel is started with its
# Wi-Fi screen opened through the console, and the address and password the
# screen shows are used with Digest authentication.
#
# - upload and download of a 1 GiB file over 127.0.0.1 with curl, in MB/s,
#   next to cp of the same file on the same disk; for reference also cp
#   followed by an fsync of the copy (what a synced store would cost), curl
#   uploading into nginx that discards the body (what curl itself reaches)
#   and the same download from nginx;
# - the listing of a folder of 1,000 files loaded by wrk, in requests/s, next
#   to nginx's autoindex of the same folder (one worker, no authentication).
#
# The servers are pinned to one CPU, curl, wrk and cp to others. Every figure
# is the best of BENCH_ROUNDS runs (default 3; cp twice per round), taken in
# turns, so that load from elsewhere on the machine hits all alike.
#
# Usage: scripts/bench-wifi.sh
# Environment: BENCH_DIR (where the files go, default a new folder under
# $TMPDIR or /tmp; the disk of the comparison), BENCH_FILE_MB (default 1024),
# BENCH_ROUNDS (default 3), BENCH_SECONDS (each wrk run, default 10),
# BENCH_CONNECTIONS (default 16), BENCH_THREADS (default 2).
# Installs wrk and nginx when missing (scripts/install-deps.sh --bench).
set -euo pipefail
shopt -s inherit_errexit
cd "$(dirname "$0")/.."
ROOT=$(pwd)
. scripts/lib/bench-servers.sh
FILE_MB=${BENCH_FILE_MB:-1024}
ROUNDS=${BENCH_ROUNDS:-3}
SECONDS_PER_RUN=${BENCH_SECONDS:-10}
CONNECTIONS=${BENCH_CONNECTIONS:-16}
THREADS=${BENCH_THREADS:-2}

build_lantrel

bench_workspace "${BENCH_DIR:-${TMPDIR:-/tmp}}/lantrel-bench-wifi.XXXXXX"

HOME_DIR="$WORK/home"
DOCUMENTS="$HOME_DIR/Documents"
mkdir -p "$DOCUMENTS/many" "$WORK/source"
echo "bench-wifi: making a $FILE_MB MiB file and a folder of 1,000 files in $WORK"
head -c "$((FILE_MB * 1048576))" /dev/urandom >"$WORK/source/big.bin"
python3 - "$DOCUMENTS/many" <<'PY'
import os, sys
folder = sys.argv[1]
for i in range(1000):
    with open(os.path.join(folder, f"document {i:04d}.txt"), "wb") as f:
        f.write(b"x" * (i * 37 % 5000))
PY
cp "$WORK/source/big.bin" "$DOCUMENTS/big.bin"
chmod -R a+rX "$DOCUMENTS"

# ---- lantrel with its Wi-Fi screen open

start_lantrel_wifi "$LANTREL" "$HOME_DIR" "$SERVER_CPU"
AUTH=(--digest -u "$USER_NAME:$PASSWORD")
echo "bench-wifi: lantrel's Wi-Fi server on $BASE, user $USER_NAME"

# ---- nginx with autoindex, one worker

start_nginx "$WORK/nginx" "$SERVER_CPU" "$DOCUMENTS" '        autoindex on;
        # Takes a body of any size and drops it.
        location = /sink {
            client_max_body_size 0;
            return 200;
        }'
PIDS+=("$NGINX_PID")

# Both listings hold every file.
for listing in "$(curl -s "${AUTH[@]}" "$BASE/many/")" "$(curl -s "http://127.0.0.1:$NGINX_PORT/many/")"; do
    count=$(grep -o 'document [0-9]*\.txt</a>' <<<"$listing" | wc -l)
    [ "$count" -eq 1000 ] || { echo "bench-wifi: a listing shows $count of 1000 files" >&2; exit 1; }
done

# ---- timing helpers

# Seconds the command takes (wall clock).
timed() {
    local start end
    start=$(date +%s.%N)
    "$@"
    end=$(date +%s.%N)
    python3 -c "print($end - $start)"
}
min() { python3 -c "import sys; print(min(map(float, sys.argv[1:])))" "$@"; }
mbps() { python3 -c "print(f'{$FILE_MB * 1048576 / 1e6 / $1:8.0f}')"; }

copy() { taskset -c "$LOAD_CPUS" cp "$WORK/source/big.bin" "$DOCUMENTS/copy.bin"; }
copy_synced() { copy && sync "$DOCUMENTS/copy.bin"; }
upload() {
    local status
    status=$(taskset -c "$LOAD_CPUS" curl -s -o /dev/null -w '%{http_code}' "${AUTH[@]}" \
        -F "file=@$WORK/source/big.bin;filename=upload.bin" "$BASE/")
    [ "$status" = 200 ] || { echo "bench-wifi: the upload answered $status" >&2; exit 1; }
}
download() {
    local status
    status=$(taskset -c "$LOAD_CPUS" curl -s -o "$WORK/download.bin" -w '%{http_code}' "${AUTH[@]}" "$BASE/big.bin")
    [ "$status" = 200 ] || { echo "bench-wifi: the download answered $status" >&2; exit 1; }
}
# curl's upload into nginx, which drops the body: what curl itself reaches.
upload_nginx() {
    local status
    status=$(taskset -c "$LOAD_CPUS" curl -s -o /dev/null -w '%{http_code}' \
        -F "file=@$WORK/source/big.bin;filename=upload.bin" "http://127.0.0.1:$NGINX_PORT/sink")
    [ "$status" = 200 ] || { echo "bench-wifi: the upload into nginx answered $status" >&2; exit 1; }
}
# The same download from nginx.
download_nginx() {
    local status
    status=$(taskset -c "$LOAD_CPUS" curl -s -o "$WORK/download.bin" -w '%{http_code}' "http://127.0.0.1:$NGINX_PORT/big.bin")
    [ "$status" = 200 ] || { echo "bench-wifi: the download from nginx answered $status" >&2; exit 1; }
}
# Targets are removed before each run: replacing a 1 GiB file frees its
# blocks, which no run should pay for another.
fresh() { rm -f "$DOCUMENTS/copy.bin" "$DOCUMENTS/upload.bin" "$WORK/download.bin"; sync; }

echo "bench-wifi: $FILE_MB MiB, best of $ROUNDS runs; servers on CPU $SERVER_CPU, clients on CPUs $LOAD_CPUS; load average $(cut -d' ' -f1 /proc/loadavg)"
CP=() CP_SYNC=() UP=() UP_NGINX=() DOWN=() DOWN_NGINX=()
for round in $(seq "$ROUNDS"); do
    # cp is the yardstick: its best of two runs per round.
    fresh; CP+=("$(timed copy)")
    fresh; CP+=("$(timed copy)")
    fresh; CP_SYNC+=("$(timed copy_synced)")
    fresh; UP_NGINX+=("$(timed upload_nginx)")
    fresh; UP+=("$(timed upload)")
    [ "$round" -gt 1 ] || cmp -s "$WORK/source/big.bin" "$DOCUMENTS/upload.bin" ||
        { echo "bench-wifi: the uploaded file differs" >&2; exit 1; }
    fresh; DOWN+=("$(timed download)")
    [ "$round" -gt 1 ] || cmp -s "$DOCUMENTS/big.bin" "$WORK/download.bin" ||
        { echo "bench-wifi: the downloaded file differs" >&2; exit 1; }
    fresh; DOWN_NGINX+=("$(timed download_nginx)")
done
fresh
CP_BEST=$(min "${CP[@]}")
CP_SYNC_BEST=$(min "${CP_SYNC[@]}")
UP_BEST=$(min "${UP[@]}")
UP_NGINX_BEST=$(min "${UP_NGINX[@]}")
DOWN_BEST=$(min "${DOWN[@]}")
DOWN_NGINX_BEST=$(min "${DOWN_NGINX[@]}")
echo "runs (s): cp ${CP[*]}; cp+fsync ${CP_SYNC[*]}; upload ${UP[*]}; upload into nginx ${UP_NGINX[*]}; download ${DOWN[*]}; nginx download ${DOWN_NGINX[*]}"
python3 - "$FILE_MB" "$CP_BEST" "$CP_SYNC_BEST" "$UP_BEST" "$UP_NGINX_BEST" "$DOWN_BEST" "$DOWN_NGINX_BEST" <<'PY'
import sys
mb = int(sys.argv[1]) * 1048576 / 1e6
cp, cp_sync, up, up_nginx, down, down_nginx = map(float, sys.argv[2:])
rate = lambda s: mb / s
print(f"cp:             {rate(cp):8.0f} MB/s")
print(f"cp + fsync:     {rate(cp_sync):8.0f} MB/s")
print(f"upload (curl):  {rate(up):8.0f} MB/s   ratio to cp {cp / up:.2f} (target 0.5), to cp + fsync {cp_sync / up:.2f}")
print(f"  curl into nginx dropping the body: {rate(up_nginx):.0f} MB/s (ratio to cp {cp / up_nginx:.2f})")
print(f"download (curl):{rate(down):8.0f} MB/s   ratio to cp {cp / down:.2f}, to the same download from nginx {down_nginx / down:.2f} ({rate(down_nginx):.0f} MB/s)")
PY

# ---- listings

# Requests per second of one wrk run; Digest credentials for lantrel.
rate() {  # url [digest]
    local args=()
    if [ "${2:-}" = digest ]; then
        # A nonce per wrk thread (digest.lua).
        local nonces=()
        for _ in $(seq "$THREADS"); do
            nonces+=("$(curl -s -o /dev/null -D - "$1" | sed -n 's/.*nonce="\([^"]*\)".*/\1/p' | tr -d '\r')")
        done
        args=(-s "$ROOT/bench/wifi/digest.lua" "$1" -- "$USER_NAME" "$PASSWORD" Lantrel "${nonces[@]}")
    else
        args=("$1")
    fi
    taskset -c "$LOAD_CPUS" wrk -t"$THREADS" -c"$CONNECTIONS" -d"${SECONDS_PER_RUN}s" "${args[@]}" |
        awk '/^Requests\/sec:/{print $2} /Non-2xx|Socket errors/{print "bench-wifi: " $0 > "/dev/stderr"}'
}

echo "listing of 1,000 files: wrk $THREADS threads, $CONNECTIONS connections, best of $ROUNDS runs of ${SECONDS_PER_RUN}s; load average $(cut -d' ' -f1 /proc/loadavg)"
rate "$BASE/many/" digest >/dev/null   # warm-up (and a check of the credentials)
OURS=0 THEIRS=0
for _ in $(seq "$ROUNDS"); do
    r=$(rate "$BASE/many/" digest); OURS=$(python3 -c "print(max($OURS, $r))")
    r=$(rate "http://127.0.0.1:$NGINX_PORT/many/"); THEIRS=$(python3 -c "print(max($THEIRS, $r))")
done
python3 - "$OURS" "$THEIRS" <<'PY'
import sys
ours, theirs = map(float, sys.argv[1:])
print(f"listing:  lantrel {ours:8.0f} req/s (Digest)   nginx autoindex {theirs:8.0f} req/s   ratio {ours / theirs:.2f} (target 1.0)")
PY
