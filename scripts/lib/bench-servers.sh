# What the server benchmarks share (sourced by scripts/bench-http.sh,
# scripts/bench-wifi.sh, scripts/bench-flood.sh and, for nginx and the work
# folder, scripts/bench-google-fetch.sh): their work folder and
# clean-up, the split of the CPUs between servers and load, lantrel with its
# Wi-Fi screen open, and nginx as the comparison server.

# bench_workspace TEMPLATE: makes WORK with mktemp -d TEMPLATE and an empty
# PIDS list; when the script exits, the processes in PIDS are stopped and WORK
# is removed. Sets SERVER_CPU (the servers') and LOAD_CPUS (the clients',
# apart from the servers' when there are at least three CPUs).
bench_workspace() {
    WORK=$(mktemp -d "$1")
    chmod 755 "$WORK"
    PIDS=()
    trap bench_cleanup EXIT
    local cpus
    cpus=$(nproc)
    SERVER_CPU=0
    if [ "$cpus" -ge 3 ]; then LOAD_CPUS="2-$((cpus - 1))"; else LOAD_CPUS="0-$((cpus - 1))"; fi
}

bench_cleanup() {
    for pid in "${PIDS[@]}"; do kill "$pid" 2>/dev/null || true; done
    wait 2>/dev/null || true
    rm -rf "$WORK"
}

# nginx: one worker pinned to one CPU, no access log, files sent with
# sendfile, on 127.0.0.1 only.

# start_nginx DIR CPU ROOT [SERVER_LINES]: writes DIR/nginx.conf serving the
# folder ROOT on a free port, with SERVER_LINES added to its server block,
# starts nginx on CPU and waits until it answers. Sets NGINX_PORT and
# NGINX_PID (the caller stops it). With NGINX_TLS_CERT and NGINX_TLS_KEY set
# it serves https with that certificate.
start_nginx() {
    local dir=$1 cpu=$2 root=$3 extra=${4:-}
    local nginx user_line="" listen_extra="" scheme=http
    if [ -n "${NGINX_TLS_CERT:-}" ]; then
        listen_extra=" ssl"
        scheme=https
        extra="        ssl_certificate ${NGINX_TLS_CERT};
        ssl_certificate_key ${NGINX_TLS_KEY};
$extra"
    fi
    nginx=$(command -v nginx || echo /usr/sbin/nginx)
    NGINX_PORT=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
    [ "$(id -u)" -eq 0 ] && user_line="user root;"
    mkdir -p "$dir"
    cat >"$dir/nginx.conf" <<EOF
$user_line
worker_processes 1;
worker_cpu_affinity 1;
daemon off;
pid $dir/nginx.pid;
error_log $dir/error.log warn;
events { worker_connections 4096; }
http {
    access_log off;
    sendfile on;
    tcp_nopush on;
    tcp_nodelay on;
    keepalive_requests 100000000;
    keepalive_timeout 120s;
    client_body_temp_path $dir/body;
    proxy_temp_path $dir/proxy;
    fastcgi_temp_path $dir/fastcgi;
    uwsgi_temp_path $dir/uwsgi;
    scgi_temp_path $dir/scgi;
    types { }
    default_type application/octet-stream;
    server {
        listen 127.0.0.1:$NGINX_PORT$listen_extra;
        root $root;
$extra
    }
}
EOF
    taskset -c "$cpu" "$nginx" -c "$dir/nginx.conf" -p "$dir" 2>>"$dir/error.log" &
    NGINX_PID=$!
    # Any answer will do (a folder without an index is refused).
    # (-k: only whether it answers; the benchmarks' clients check the certificate.)
    for _ in $(seq 100); do curl -sk -o /dev/null "$scheme://127.0.0.1:$NGINX_PORT/" && break; sleep 0.05; done
}

# build_lantrel: installs the benchmark tools when missing (wrk, nginx),
# builds into LANTREL_BUILD_DIR (default build/) and sets LANTREL to the
# lantrel binary there. Run from the top of the tree.
build_lantrel() {
    scripts/install-deps.sh --bench
    scripts/build.sh >/dev/null
    LANTREL="$(pwd)/${LANTREL_BUILD_DIR:-build}/app/lantrel"
}

# start_lantrel_wifi LANTREL HOME CPU: starts the lantrel binary on CPU with
# the home HOME, opens its Wi-Fi screen through the console (the server on
# 127.0.0.1, a free port) and keeps it open for a day. Waits for the address
# and password the screen shows; sets BASE ("http://127.0.0.1:PORT"),
# USER_NAME, PASSWORD and LANTREL_PID, and adds the process to PIDS. Its
# console output goes to WORK/lantrel.out, its log to WORK/lantrel.err.
start_lantrel_wifi() {
    local lantrel=$1 home=$2 cpu=$3
    {
        echo "tap Actions"
        echo 'tap "WiFi Server"'
        for _ in $(seq 30); do echo "wait 1"; done
        for _ in $(seq 24); do echo "wait 3600"; done
    } >"$WORK/commands"
    taskset -c "$cpu" "$lantrel" --home "$home" --wifi-port 127.0.0.1:0 --script "$WORK/commands" \
        >"$WORK/lantrel.out" 2>"$WORK/lantrel.err" &
    LANTREL_PID=$!
    PIDS+=("$LANTREL_PID")
    BASE="" PASSWORD=""
    for _ in $(seq 600); do
        # The address row shows where the server listens (loopback here).
        BASE=$(sed -n 's|.*#3 \(http://127\.0\.0\.1:[0-9]*\) .*|\1|p' "$WORK/lantrel.out" | tail -1)
        PASSWORD=$(sed -n 's|.*Password: \([^ ]*\).*|\1|p' "$WORK/lantrel.out" | tail -1)
        [ -n "$BASE" ] && [ -n "$PASSWORD" ] && break
        sleep 0.1
    done
    if [ -z "$BASE" ] || [ -z "$PASSWORD" ]; then
        echo "the Wi-Fi screen showed no address and password:" >&2
        cat "$WORK/lantrel.out" >&2
        exit 1
    fi
    USER_NAME=lantrel
}
