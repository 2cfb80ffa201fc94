#!/usr/bin/env bash
# box_picker_demo against the stand-ins that scripts/cloud-mocks.sh starts
# (over TLS with its test CA): a folder "Many" of 250 files beside a folder
# "Inner"; the console signs in on the consent page, walks into Many, pages
# with "Load more files ...", comes back, walks into Inner and taps Select,
# which prints the chosen folder. Nothing may be written under Documents.
#
#   box_picker_demo_test.sh BOX_PICKER_DEMO CLOUD_MOCKS
set -euo pipefail
DEMO=$1
MOCKS=$2
# shellcheck source=../../mocks/with_cloud_mocks.sh
. "$(dirname "$0")/../../mocks/with_cloud_mocks.sh"

# A command to the Box stand-in; $answer is its answer.
control() { mock_command box "$1"; }
control '{"cmd": "populate", "name": "Many", "count": 250}'
control '{"cmd": "populate", "name": "Inner", "files": [{"name": "photo.png", "size": 10}]}'
inner=$(python3 -c 'import json, sys; print(json.loads(sys.argv[1])["id"])' "$answer")

cat >"$WORK/script" <<'COMMANDS'
tap "Grant access"
tap Many
tap "Load more files ..."
tap "Load more files ..."
back
tap Inner
tap Select
quit
COMMANDS
"$DEMO" --home "$WORK/home" --script "$WORK/script" >"$WORK/out" 2>"$WORK/err" || {
  cat "$WORK/out" "$WORK/err" >&2; echo "the demo failed" >&2; exit 1; }

fail() { echo "box_picker_demo: $1" >&2; cat "$WORK/out" >&2; exit 1; }
grep -q 'Grant access' "$WORK/out" || fail "no sign-in page"
grep -q '== Many ==' "$WORK/out" || fail "Many was not shown"
grep -q 'file-100.txt' "$WORK/out" || fail "no first page"
grep -q 'file-250.txt' "$WORK/out" || fail "the last page did not come"
# The screen after the second "Load more files ..." has no such row left.
# (One awk: a reader that stops early would end a writer before it with
# SIGPIPE, which pipefail makes a silent failure of the script.)
last_many=$(awk '/^> tap "Load more files ..."/{n++; next} n==2 && /^> back/{exit} n==2' "$WORK/out")
echo "$last_many" | grep -q 'file-250.txt' || fail "the last page did not come after two taps"
if echo "$last_many" | grep -q 'Load more files'; then fail "the load-more row stayed"; fi
grep -q "chosen folder: Inner ($inner)" "$WORK/out" || fail "Select did not print the folder"
[ -d "$WORK/home/Library/Caches/BoxThumbnails" ] || fail "no thumbnail folder"
if [ -n "$(find "$WORK/home/Documents" -mindepth 1 2>/dev/null)" ]; then fail "something was written under Documents"; fi
echo "box_picker_demo: all steps passed"
