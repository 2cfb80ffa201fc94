# Sourced by the demo tests of the client libraries (bash, set -euo
# pipefail): starts scripts/cloud-mocks.sh (its path in $MOCKS) in a fresh
# $WORK folder, waits for "ready", sources $WORK/run/env and stops the
# stand-ins and removes $WORK when the script exits. The programs the test
# starts read /dev/null unless it gives them other input, never the
# terminal of the person running the tests.
exec </dev/null
WORK=$(mktemp -d)
MOCKS_PID=
cleanup() {
  if [ -n "$MOCKS_PID" ]; then kill "$MOCKS_PID" 2>/dev/null || true; wait "$MOCKS_PID" 2>/dev/null || true; fi
  rm -rf "$WORK"
}
trap cleanup EXIT

"$MOCKS" "$WORK/run" >"$WORK/mocks.out" 2>&1 &
MOCKS_PID=$!
for _ in $(seq 1 400); do
  grep -q '^ready$' "$WORK/mocks.out" 2>/dev/null && break
  sleep 0.05
done
grep -q '^ready$' "$WORK/mocks.out" || { cat "$WORK/mocks.out" >&2; exit 1; }
# shellcheck disable=SC1091
. "$WORK/run/env"
