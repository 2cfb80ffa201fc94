#!/usr/bin/env bash
# Crash reporting end to end on this machine, with nothing leaving it:
#   0. installs what it needs when missing (scripts/install-deps.sh
#      --crash-demo: the stand-ins' packages and protoc) and builds lantrel and
#      kravlo_crasher (scripts/build.sh; a build folder it makes first leaves
#      the tests out, as scripts/run.sh's does);
#   1. starts the crash service's stand-in over TLS (scripts/cloud-mocks.sh,
#      crash_service.py only) and registers the application's key;
#   2. runs kravlo_crasher with a fresh home: it dies by SIGSEGV and leaves a
#      crash record;
#   3. starts `lantrel --home H` with KravloAPIEndpoint at the stand-in: the
#      reporter loads the settings, turns the record into a report and sends it;
#   4. prints a summary of the report the stand-in received (the signal and
#      its code, the crashed thread and its top frames, the custom keys;
#      scripts/lib/crash_summary.py), puts the whole report, as
#      `protoc --decode Kravlo.Session` prints it, into a file whose path it
#      prints, and lists what is left in the crash folders (nothing but the
#      settings cache and the new run's log).
# With --analytics the service's settings also switch the analytics on: the
# crashing run is a start through the reporter (its analytics session opens
# before the crash), and at the end the script prints every event line the
# stand-in received, unpacked from the gzip parts: the crashed run's
# app_installed and app_launched, its app_crashed, and lantrel's own run.
# LANTREL_BUILD_DIR chooses the build folder.
set -euo pipefail
ANALYTICS=
case "${1:-}" in
  --analytics) ANALYTICS=1 ;;
  "") ;;
  *) echo "usage: crash-demo.sh [--analytics]" >&2; exit 2 ;;
esac
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
BUILD="${LANTREL_BUILD_DIR:-$ROOT/build}"
CRASHER="$BUILD/tests/crashreporter/crash/crasher/kravlo_crasher"
LANTREL="$BUILD/app/lantrel"
"$ROOT/scripts/install-deps.sh" --crash-demo
"$ROOT/scripts/build.sh" --program
cmake --build "$BUILD" --target kravlo_crasher
for program in "$CRASHER" "$LANTREL"; do
  [ -x "$program" ] || { echo "crash-demo: $program was not built" >&2; exit 1; }
done

WORK="$(mktemp -d "${TMPDIR:-/tmp}/lantrel-crash-demo.XXXXXX")"
mocks=
cleanup() {
  if [ -n "$mocks" ]; then kill "$mocks" 2>/dev/null || true; wait "$mocks" 2>/dev/null || true; fi
  rm -rf "$WORK"
}
trap cleanup EXIT

# Only the crash service's stand-in.
mkdir -p "$WORK/modules"
ln -s "$ROOT/tests/mocks/crash_service.py" "$WORK/modules/crash_service.py"
LANTREL_MOCK_MODULES="$WORK/modules" "$ROOT/scripts/cloud-mocks.sh" "$WORK/mocks" > "$WORK/mocks.out" &
mocks=$!
for _ in $(seq 300); do grep -q ready "$WORK/mocks.out" 2>/dev/null && break; sleep 0.1; done
grep -q ready "$WORK/mocks.out" || { echo "crash-demo: the stand-in did not start" >&2; exit 1; }
. "$WORK/mocks/env"
export LANTREL_SERVICES LANTREL_ADDITIONAL_CA_FILE
url=$(/usr/bin/python3 -c 'import plistlib,sys; print(plistlib.load(open(sys.argv[1],"rb"))["Kravlo"]["SettingsURL"])' \
  "$WORK/mocks/services.plist")
exec {control}>"$WORK/mocks/crash_service.control"
command() { echo "$1" >&"$control"; sleep 0.3; }
command '{"cmd": "crash_register", "api_key": "5d2e8f1a9c4b7e0d3a6f9c2e5b8d1a4f7c0e3b6d", "bundle_id": "com.zentak.quarlo"}'
CASE=segv
if [ -n "$ANALYTICS" ]; then
  command '{"cmd": "crash_settings", "bundle_id": "com.zentak.quarlo", "settings": {"features": {"collect_analytics": true}, "analytics": {"flush_interval_secs": 2}}}'
  CASE=start-segv
fi

HOME_DIR="$WORK/home"
echo "== kravlo_crasher --home $HOME_DIR $CASE"
set +e
"$CRASHER" --home "$HOME_DIR" "$CASE" > "$WORK/crasher.out" 2>&1
status=$?
set -e
echo "exit status $status (128 + $(kill -l SEGV) = SIGSEGV: $((128 + $(kill -l SEGV))))"
echo "crash folder:"; ls "$HOME_DIR/Library/Caches/com.kravlo.data/com.zentak.quarlo"

echo "== lantrel --home $HOME_DIR (KravloAPIEndpoint=$url)"
printf 'wait 10\nquit\n' > "$WORK/script"
KravloAPIEndpoint="$url" "$LANTREL" --home "$HOME_DIR" --script "$WORK/script" > "$WORK/lantrel.out" 2>&1 || true

echo "== the report the stand-in received"
command '{"cmd": "crash_received"}'
/usr/bin/python3 - "$WORK/mocks/crash_service.log" "$WORK/received.cls" <<'PY'
import json, sys
answers = [json.loads(line) for line in open(sys.argv[1]) if line.strip().startswith("{")]
reports = [a for a in answers if "reports" in a][-1]["reports"]
if not reports:
    sys.exit("no report was received")
part = [p for p in reports[-1]["parts"] if p["name"] == "report[file]"][0]
open(sys.argv[2], "wb").write(bytes.fromhex(part["data_hex"]))
print("report[file]", part["filename"], len(part["data_hex"]) // 2, "bytes")
PY
REPORT="$(mktemp --suffix=.txt "${TMPDIR:-/tmp}/lantrel-crash-report.XXXXXX")"
protoc --decode Kravlo.Session -I "$ROOT/src/crashreporter" "$ROOT/src/crashreporter/kravlo_session.proto" \
  < "$WORK/received.cls" > "$REPORT"
/usr/bin/python3 "$ROOT/scripts/lib/crash_summary.py" "$REPORT"
echo "the whole report (protoc --decode Kravlo.Session): $REPORT"
echo "== left in the crash folders"
(cd "$HOME_DIR/Library/Caches/com.kravlo.data/com.zentak.quarlo" && find . -type f | sort)

if [ -n "$ANALYTICS" ]; then
  echo "== the analytics event lines the stand-in received (crashed run: $(sed -n 's/^session=//p' "$WORK/crasher.out"))"
  command '{"cmd": "crash_received"}'
  /usr/bin/python3 - "$WORK/mocks/crash_service.log" <<'PY'
import json, sys
answers = [json.loads(line) for line in open(sys.argv[1]) if line.strip().startswith("{")]
uploads = [a for a in answers if "events" in a][-1]["events"]
if not uploads:
    sys.exit("no analytics upload was received")
for number, upload in enumerate(uploads, 1):
    for part in upload["parts"]:
        print("-- upload %d, %s (%s, %d bytes packed)" % (number, part["filename"], part["type"],
                                                          len(part["data_hex"]) // 2))
        data = bytes.fromhex(part["text_hex"])
        while data:
            # timestamp TAB key [TAB length TAB payload] NEWLINE
            timestamp, rest = data.split(b"\t", 1)
            end, tab = rest.find(b"\n"), rest.find(b"\t")
            if tab == -1 or end < tab:
                key, payload, data = rest[:end], b"", rest[end + 1:]
            else:
                key, rest = rest[:tab], rest[tab + 1:]
                length, rest = rest.split(b"\t", 1)
                payload, data = rest[:int(length)], rest[int(length) + 1:]
            note = ""
            if key == b"metadata":
                note = " (session %s)" % json.loads(payload)["session_id"]
                payload = b"{...}"
            print("  %s  %s  %s%s" % (timestamp.decode(), key.decode(), payload.decode(errors="replace"), note))
PY
fi
