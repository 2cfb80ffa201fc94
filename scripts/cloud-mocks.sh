#!/usr/bin/env bash
# Starts the local stand-ins of the remote services and keeps them running
# until it is stopped (SIGTERM or SIGINT, e.g. Ctrl-C):
#
#   scripts/cloud-mocks.sh DIR
#
# Every service module of tests/mocks/ (a Python file with a register()
# function beside mock_server.py; LANTREL_MOCK_MODULES names another folder)
# runs in a mock_server.py of its own on 127.0.0.1, over TLS with a test CA
# made afresh in DIR/certs/. A service keeps its remote files under
# DIR/<service>/ and logs to DIR/<service>.log; DIR/<service>.control is a
# FIFO that takes the server's JSON commands. LANTREL_MOCK_SEED=1 is set for
# the stand-ins: each service whose remote files are still empty starts with
# a small tree to look at (a test that starts a stand-in itself starts
# empty). What the stand-ins need (python3, its OAuth library, openssl) is
# installed first when missing (scripts/install-deps.sh --mocks). The
# settings the modules name (their SETTINGS, with this run's ports) go into
# DIR/services.plist, and DIR/env exports what points the program and the
# tests at the stand-ins:
#
#   . DIR/env    # LANTREL_SERVICES=DIR/services.plist
#                # LANTREL_ADDITIONAL_CA_FILE=DIR/certs/ca.pem
#
# With no service module it still makes the CA, writes an empty settings
# list and DIR/env, and waits. The script prints "ready" once DIR/env is in
# place.
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
DIR=${1:?usage: cloud-mocks.sh DIR}
MOCKS="$ROOT/tests/mocks"
MODULES=${LANTREL_MOCK_MODULES:-$MOCKS}
PYTHON=/usr/bin/python3
export LANTREL_MOCK_SEED=1
# python3 with its OAuth library and openssl, installed when missing.
"$ROOT/scripts/install-deps.sh" --mocks >&2
[ -x "$PYTHON" ] || { echo "cloud-mocks: $PYTHON is needed" >&2; exit 1; }

mkdir -p "$DIR"
DIR="$(cd "$DIR" && pwd)"
rm -f "$DIR/env"

pids=()
control=
stop() {
  trap - TERM INT EXIT
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  if [ -n "${control:-}" ]; then exec {control}>&-; fi
}
trap 'stop; exit 0' TERM INT
trap stop EXIT

"$MOCKS/make_test_certs.sh" "$DIR/certs" >/dev/null

# The service modules: Python files that define register(server).
services=()
for module in "$MODULES"/*.py; do
  [ -e "$module" ] || continue
  [ "$(basename "$module")" = mock_server.py ] && continue
  grep -q '^def register(' "$module" || continue
  services+=("$module")
done

settings=()
for module in "${services[@]}"; do
  name=$(basename "$module" .py)
  mkdir -p "$DIR/$name"
  fifo="$DIR/$name.control"
  rm -f "$fifo"
  mkfifo -m 600 "$fifo"
  # Held open here for reading and writing, so that the server sees no end
  # of input while the script runs.
  exec {control}<>"$fifo"
  # The log is emptied here, not only by the server's redirection below: that
  # happens in the started process, and a log left by an earlier run in DIR
  # could be read as this server's before it is.
  : >"$DIR/$name.log"
  "$PYTHON" "$MOCKS/mock_server.py" --cert "$DIR/certs/server.pem" --key "$DIR/certs/server.key" \
    --module "$module" --data "$DIR/$name" --ca "$DIR/certs/ca.pem" <&"$control" >"$DIR/$name.log" 2>&1 &
  pids+=($!)
  # Its ready line, whole: a second or so, many more on a busy machine.
  deadline=$((SECONDS + 120))
  until [ "$(wc -l <"$DIR/$name.log")" -gt 0 ]; do
    kill -0 "${pids[-1]}" 2>/dev/null || break
    [ "$SECONDS" -lt "$deadline" ] || break
    sleep 0.05
  done
  line=$(head -n 1 "$DIR/$name.log" 2>/dev/null || true)
  case "$line" in
    '{"port"'*) settings+=("$line") ;;
    *) echo "cloud-mocks: $name did not start (see $DIR/$name.log)" >&2; exit 1 ;;
  esac
done

# DIR/services.plist from the ready lines' settings.
printf '%s\n' "${settings[@]+"${settings[@]}"}" | "$PYTHON" -c '
import json, plistlib, sys
merged = {}
for line in sys.stdin:
    if line.strip():
        for service, values in json.loads(line).get("settings", {}).items():
            merged.setdefault(service, {}).update(values)
with open(sys.argv[1], "wb") as f:
    plistlib.dump(merged, f)
' "$DIR/services.plist"

# With no stand-in, a sleeper to wait on; started before "ready", so that a
# signal that follows "ready" at once finds it in the list.
if [ ${#pids[@]} -eq 0 ]; then
  sleep infinity &
  pids+=($!)
fi

{
  printf 'export LANTREL_SERVICES=%q\n' "$DIR/services.plist"
  printf 'export LANTREL_ADDITIONAL_CA_FILE=%q\n' "$DIR/certs/ca.pem"
} >"$DIR/env.tmp"
mv "$DIR/env.tmp" "$DIR/env"
echo ready

# Until stopped; a stand-in that dies ends the script with an error.
wait -n "${pids[@]}" || true
echo "cloud-mocks: a stand-in stopped (see the logs in $DIR)" >&2
exit 1
