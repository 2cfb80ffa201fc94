# Sourced by the demo tests of the client libraries (bash, set -euo
# pipefail): starts scripts/cloud-mocks.sh (its path in $MOCKS) in a fresh
# $WORK folder, waits for "ready", sources $WORK/run/env and stops the
# stand-ins and removes $WORK when the script exits. The programs the test
# starts read /dev/null unless it gives them other input, never the
# terminal of the person running the tests. mock_command (below) sends a
# stand-in a command and waits for its answer.
#
# The waits end as soon as what they wait for is there; their limits are
# generous, since a loaded machine (parallel tests, a sanitizer build
# alongside) may take many times the usual few seconds.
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
deadline=$((SECONDS + 120))
until grep -q '^ready$' "$WORK/mocks.out" 2>/dev/null; do
  if [ "$SECONDS" -ge "$deadline" ] || ! kill -0 "$MOCKS_PID" 2>/dev/null; then
    cat "$WORK/mocks.out" >&2
    echo "the stand-ins did not get ready" >&2
    exit 1
  fi
  sleep 0.05
done
# shellcheck disable=SC1091
. "$WORK/run/env"

# mock_command SERVICE JSON: the command to the stand-in through its control
# pipe; $answer becomes its answer, the first answer line ({"ok": ...}) its
# log gains after the command went in (only whole lines are read).
mock_answers() { head -n "$(wc -l <"$1")" "$1" | grep '^{"ok"' || true; }
mock_command() {
  local log="$WORK/run/$1.log" before limit
  before=$(mock_answers "$log" | wc -l)
  echo "$2" >"$WORK/run/$1.control"
  limit=$((SECONDS + 60))
  while :; do
    answer=$(mock_answers "$log" | sed -n "$((before + 1))p")
    [ -n "$answer" ] && return 0
    if [ "$SECONDS" -ge "$limit" ]; then
      echo "the $1 stand-in did not answer: $2" >&2
      exit 1
    fi
    sleep 0.05
  done
}
