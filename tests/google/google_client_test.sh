#!/usr/bin/env bash
# google_client against the stand-ins that scripts/cloud-mocks.sh starts (over
# TLS with its test CA): sign in on the screen with a person's "tap Allow",
# then the stored sign-in can authorize without a stored access token, lives
# in a private keychain file under the home's Library, and sign-out removes it.
#
#   google_client_test.sh GOOGLE_CLIENT CLOUD_MOCKS
set -euo pipefail
CLIENT=$1
MOCKS=$2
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

client() { "$CLIENT" --home "$WORK/home" "$@"; }
printf 'tap Allow\nquit\n' >"$WORK/script"
client --script "$WORK/script" signin >"$WORK/signin.out" || { cat "$WORK/signin.out" >&2; exit 1; }
grep -q '^signed in as zentak.tester@example.com$' "$WORK/signin.out" || { cat "$WORK/signin.out" >&2; exit 1; }

client status >"$WORK/status.out"
grep -q '^can authorize: yes$' "$WORK/status.out"
grep -q '^access token stored: no$' "$WORK/status.out"
grep -q '^account: zentak.tester@example.com$' "$WORK/status.out"
store="$WORK/home/Library/Keychains/keychain.plist"
[ "$(stat -c %a "$store")" = 600 ] || { echo "the keychain file is not private" >&2; exit 1; }

client signout | grep -q '^signed out$'
if client status >"$WORK/status.out"; then echo "still signed in after signout" >&2; exit 1; fi
grep -q '^can authorize: no$' "$WORK/status.out"
