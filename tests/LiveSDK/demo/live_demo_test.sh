#!/usr/bin/env bash
# live_demo against the stand-ins that scripts/cloud-mocks.sh starts (over
# TLS with its test CA): sign in through the headless dialog, check that the
# stored file is private and names the client only, put a 20 MB file and get
# it back byte for byte, list the folder (a name with terminal controls
# printed escaped), sign out, and check that the file
# then still names the client only and listing refuses.
#
#   live_demo_test.sh LIVE_DEMO CLOUD_MOCKS [MB]
set -euo pipefail
DEMO=$1
MOCKS=$2
MB=${3:-20}
# shellcheck source=../../mocks/with_cloud_mocks.sh
. "$(dirname "$0")/../../mocks/with_cloud_mocks.sh"
HOST=$(python3 -c 'import plistlib, sys; print(plistlib.load(open(sys.argv[1], "rb"))["Live"]["APIHost"])' \
  "$LANTREL_SERVICES")

live() { "$DEMO" --home "$WORK/home" --host "$HOST" --ca "$LANTREL_ADDITIONAL_CA_FILE" "$@"; }
PLIST="$WORK/home/Library/LiveService_auth.plist"
only_client_id() {
  python3 -c 'import plistlib, sys; d = plistlib.load(open(sys.argv[1], "rb")); sys.exit(0 if list(d) == ["client_id"] else 1)' "$PLIST"
}

live signin | grep -q "signed in"
[ "$(stat -c %a "$PLIST")" = 600 ] || { echo "the token file is not private" >&2; exit 1; }
only_client_id || { echo "the token file holds more than the client id" >&2; exit 1; }

head -c "$((MB * 1000000))" /dev/urandom >"$WORK/source.bin"
id=$(live put me/skydrive "$WORK/source.bin")
live get "$id" "$WORK/back.bin"
cmp "$WORK/source.bin" "$WORK/back.bin"
live ls me/skydrive | grep -q "source.bin"
# A name with terminal controls (the listing is outside input) is printed
# escaped.
odd="$WORK/odd"$'\e[2J'".txt"
echo odd >"$odd"
live put me/skydrive "$odd" >/dev/null
live ls me/skydrive >"$WORK/ls.out"
grep -qF 'odd\x1B[2J.txt' "$WORK/ls.out" || { cat -v "$WORK/ls.out" >&2; exit 1; }
if grep -q $'\x1b' "$WORK/ls.out"; then echo "a raw escape reached the terminal" >&2; exit 1; fi

live signout | grep -q "signed out"
only_client_id || { echo "the token file still holds more than the client id" >&2; exit 1; }
if live ls me/skydrive 2>/dev/null; then echo "still signed in after signout" >&2; exit 1; fi
echo "live_demo: all steps passed"
