#!/usr/bin/env bash
# box_demo against the stand-ins that scripts/cloud-mocks.sh starts (over
# TLS with its test CA): sign in, make a folder, put a file and get it back
# byte for byte, list (a name with terminal controls printed escaped), and after the stand-in's "expire" command list again
# with exactly one token request (the refresh) in between; then clean up.
#
#   box_demo_test.sh BOX_DEMO CLOUD_MOCKS [MB]
set -euo pipefail
DEMO=$1
MOCKS=$2
MB=${3:-8}
# shellcheck source=../../mocks/with_cloud_mocks.sh
. "$(dirname "$0")/../../mocks/with_cloud_mocks.sh"

box() { "$DEMO" --token-file "$WORK/tokens" "$@"; }
# A command to the Box stand-in; $answer is its answer.
control() { mock_command box "$1"; }
token_requests() {
  control '{"cmd": "token_requests"}'
  python3 -c 'import json, sys; print(len(json.loads(sys.argv[1])["requests"]))' "$answer"
}

box login
[ "$(stat -c %a "$WORK/tokens")" = 600 ] || { echo "the token file is not private" >&2; exit 1; }
folder=$(box mkdir 0 demo)
head -c "$((MB * 1000000))" /dev/urandom >"$WORK/source.bin"
file=$(box put "$WORK/source.bin" "$folder")
box get "$file" "$WORK/back.bin"
cmp "$WORK/source.bin" "$WORK/back.bin"
box ls "$folder" | grep -q "source.bin"
# A name with terminal controls in a listing (outside input: a hostile
# service's answer) is printed escaped.
control "$(python3 -c '
import json, sys
listing = {"total_count": 1, "entries": [{"type": "file", "id": "9", "name": "odd\x1b]0;owned\x07", "size": 1}]}
print(json.dumps({"cmd": "route", "method": "GET", "path": "/2.0/folders/%s/items" % sys.argv[1], "times": 1,
                  "reply": {"headers": [["Content-Type", "application/json"]], "body": json.dumps(listing)}}))
' "$folder")"
box ls "$folder" >"$WORK/ls.out"
grep -qF 'odd\x1B]0;owned\x07' "$WORK/ls.out" || { cat -v "$WORK/ls.out" >&2; exit 1; }
if grep -q $'\x1b' "$WORK/ls.out"; then echo "a raw escape reached the terminal" >&2; exit 1; fi

before=$(token_requests)
control '{"cmd": "expire"}'
box ls "$folder" | grep -q "source.bin"
after=$(token_requests)
[ $((after - before)) -eq 1 ] || { echo "expected one token request, saw $((after - before))" >&2; exit 1; }

box rm -r "$folder"
if box ls "$folder" 2>/dev/null; then echo "the folder is still there" >&2; exit 1; fi
echo "box_demo: all steps passed"
