#!/usr/bin/env bash
# google_client against the stand-ins that scripts/cloud-mocks.sh starts (over
# TLS with its test CA): sign in on the screen with a person's "tap Allow",
# then the stored sign-in can authorize without a stored access token and
# lives in a private keychain file under the home's Library; a folder is
# made, a file put (resumable, with progress) and fetched back byte for byte,
# listed, and after the stand-in drops every access token listed again; a
# native document fetches as its PDF export; removal; an address on another
# host is refused and a title with terminal controls is printed escaped;
# sign-out.
#
#   google_client_test.sh GOOGLE_CLIENT CLOUD_MOCKS
set -euo pipefail
CLIENT=$1
MOCKS=$2
# shellcheck source=../mocks/with_cloud_mocks.sh
. "$(dirname "$0")/../mocks/with_cloud_mocks.sh"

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

# A command to the Google stand-in; $answer is its answer.
control() { mock_command google "$1"; }

folder=$(client mkdir Reports)
head -c 3000000 /dev/urandom >"$WORK/big.bin"
client put "$WORK/big.bin" "$folder" >"$WORK/put.out"
grep -Eq '^progress ([0-9]+)/\1$' "$WORK/put.out" || { cat "$WORK/put.out" >&2; exit 1; }
file=$(tail -n 1 "$WORK/put.out")
client ls "$folder" | grep -q "^$file	3000000	big.bin$"
client fetch "$file" "$WORK/back.bin"
cmp "$WORK/big.bin" "$WORK/back.bin"
control '{"cmd": "google_expire_access"}'
client ls "$folder" | grep -q "big.bin"
control '{"cmd": "drive_seed", "parent": "root", "files": [{"title": "Plan", "mimeType": "application/vnd.google-apps.document"}]}'
doc=$(python3 -c 'import json, sys; print(json.loads(sys.argv[1])["ids"][0])' "$answer")
client fetch "$doc" "$WORK/plan.pdf"
head -c 5 "$WORK/plan.pdf" | grep -q '%PDF-'
client rm "$folder"

# An address on another host (from a listing the service controls) never
# gets the sign-in; a title with terminal controls is printed escaped.
other=$(python3 -c 'import plistlib, sys; print(plistlib.load(open(sys.argv[1], "rb"))["Live"]["APIHost"])' \
  "$WORK/run/services.plist")
control '{"cmd": "drive_seed", "parent": "root", "files": [{"title": "Far\u001b]0;owned\u0007", "text": "x", "downloadUrl": "https://'"$other"'/steal"}]}'
far=$(python3 -c 'import json, sys; print(json.loads(sys.argv[1])["ids"][0])' "$answer")
if client fetch "$far" "$WORK/far.bin" 2>"$WORK/far.err"; then echo "fetched from another host" >&2; exit 1; fi
grep -q 'refusing to send the sign-in' "$WORK/far.err" || { cat "$WORK/far.err" >&2; exit 1; }
[ ! -e "$WORK/far.bin" ] || { echo "a file came from another host" >&2; exit 1; }
client ls root >"$WORK/root.out"
grep -qF 'Far\x1B]0;owned\x07' "$WORK/root.out" || { cat -v "$WORK/root.out" >&2; exit 1; }
if grep -q $'\x1b' "$WORK/root.out"; then echo "a raw escape reached the terminal" >&2; exit 1; fi
if client get "$file" 2>/dev/null; then echo "the file outlived its folder" >&2; exit 1; fi

client signout | grep -q '^signed out$'
if client status >"$WORK/status.out"; then echo "still signed in after signout" >&2; exit 1; fi
grep -q '^can authorize: no$' "$WORK/status.out"
