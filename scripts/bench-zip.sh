#!/usr/bin/env bash
# Read speed of the zip wrapper next to Info-ZIP's `unzip -p` on the same
# archives: a 200 MB archive of mixed files made here, plus the archives
# named on the command line (e.g. the largest OpenDocument fixture).
# Usage: scripts/bench-zip.sh [ARCHIVE...]   (builds into build/ first)
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${LANTREL_BUILD_DIR:-build}
scripts/build.sh >/dev/null
BENCH="$BUILD_DIR/bench/zip/zip_read_bench"
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT

# Mixed content: compressible text, incompressible noise (deflated and
# stored), and many small files.
python3 - "$WORK/mixed.zip" <<'PY'
import os, random, sys, zipfile
rng = random.Random(42)
words = [bytes(rng.choice(b"abcdefghijklmnopqrstuvwxyz") for _ in range(rng.randint(2, 10))) for _ in range(5000)]
def text(size):
    out = bytearray()
    while len(out) < size:
        out += b" ".join(rng.choice(words) for _ in range(12)) + b"\n"
    return bytes(out[:size])
with zipfile.ZipFile(sys.argv[1], "w", zipfile.ZIP_DEFLATED) as z:
    total = 0
    i = 0
    while total < 200_000_000:
        kind = i % 4
        if kind == 0:
            data, method = text(8_000_000), zipfile.ZIP_DEFLATED
        elif kind == 1:
            data, method = os.urandom(4_000_000), zipfile.ZIP_DEFLATED
        elif kind == 2:
            data, method = os.urandom(4_000_000), zipfile.ZIP_STORED
        else:
            for j in range(200):
                z.writestr(f"small/{i}-{j}.txt", text(rng.randint(100, 20000)))
            i += 1
            continue
        z.writestr(zipfile.ZipInfo(f"file-{i}"), data, compress_type=method)
        total += len(data)
        i += 1
PY

best() {  # best wall time of three runs of the command, in seconds
    local best=""
    for _ in 1 2 3; do
        local t0 t1
        t0=$(date +%s.%N); "$@" >/dev/null; t1=$(date +%s.%N)
        best=$(python3 -c "import sys; a=float(sys.argv[1]); b=sys.argv[2]; print(a if not b else min(a, float(b)))" \
               "$(python3 -c "print($t1-$t0)")" "$best")
    done
    echo "$best"
}

# Columns: the wrapper going from entry to entry (64 KiB buffer); the
# wrapper as the OpenDocument conversion reads (listing, then locating each
# entry by name, 256-byte buffer); Info-ZIP's unzip -p.
printf "%-24s %8s %12s %16s %14s\n" archive "MB" "next MB/s" "locate+256 MB/s" "unzip -p MB/s"
for archive in "$WORK/mixed.zip" "$@"; do
    cat "$archive" >/dev/null  # warm the page cache
    mb=$(python3 -c "import sys, zipfile; print(sum(i.file_size for i in zipfile.ZipFile(sys.argv[1]).infolist())/1e6)" "$archive")
    next=$(best "$BENCH" "$archive")
    located=$(best "$BENCH" --locate --buffer 256 "$archive")
    theirs=$(best sh -c 'unzip -p "$1" >/dev/null' sh "$archive")
    printf "%-24s %8.1f %12.1f %16.1f %14.1f\n" "$(basename "$archive")" "$mb" \
        "$(python3 -c "print($mb/$next)")" "$(python3 -c "print($mb/$located)")" "$(python3 -c "print($mb/$theirs)")"
done
