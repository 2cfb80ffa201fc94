# What the transfer benchmarks share (sourced by scripts/bench-box.sh and
# scripts/bench-dropbox.sh): rounds of curl's upload and download beside the
# library's program, the best of each kept, the files compared, and the
# report with the ratios and the growth of the library's memory.

# bench_transfers NAME CURL_UP_LABEL OURS_UP_LABEL CURL_DOWN_LABEL OURS_DOWN_LABEL
# The caller defines curl_up and curl_down (each prints its seconds) and
# ours (runs the library's program, which prints "upload S", "download S"
# and "memory BEFORE PEAK AFTER"), and sets MB, ROUNDS, WORK (big.bin under
# www/, the downloads under out/ as curl.bin and ours.bin) and the CPU split.
# bench_transfer_setup NAME: installs what the benchmarks need, builds, and
# makes the work folder with www/big.bin (MB random megabytes) and out/.
bench_transfer_setup() {
    scripts/install-deps.sh --bench
    scripts/build.sh >/dev/null
    bench_workspace "${TMPDIR:-/tmp}/lantrel-bench-$1.XXXXXX"
    mkdir -p "$WORK/www" "$WORK/out"
    head -c "$((MB << 20))" /dev/urandom >"$WORK/www/big.bin"
    chmod 644 "$WORK/www/big.bin"
}

bench_transfers() {
    local name=$1
    local best_up="" best_down="" our_up="" our_down="" growth=0 out
    min() { python3 -c "import sys; a=float(sys.argv[1]); b=sys.argv[2]; print(a if not b else min(a, float(b)))" "$1" "$2"; }
    for _ in $(seq "$ROUNDS"); do
        best_up=$(min "$(curl_up)" "$best_up")
        best_down=$(min "$(curl_down)" "$best_down")
        out=$(ours)
        our_up=$(min "$(awk '/^upload /{print $2}' <<<"$out")" "$our_up")
        our_down=$(min "$(awk '/^download /{print $2}' <<<"$out")" "$our_down")
        growth=$(awk -v g="$growth" '/^memory /{d = $3 - $2; print (d > g ? d : g)}' <<<"$out")
    done
    cmp -s "$WORK/www/big.bin" "$WORK/out/ours.bin" || { echo "$name: the downloaded file differs" >&2; exit 1; }
    cmp -s "$WORK/www/big.bin" "$WORK/out/curl.bin" || { echo "$name: curl's file differs" >&2; exit 1; }

    echo "$MB MiB, best of $ROUNDS; nginx on CPU $SERVER_CPU, clients on CPUs $LOAD_CPUS; load average $(cut -d' ' -f1 /proc/loadavg)"
    python3 - "$MB" "$best_up" "$our_up" "$best_down" "$our_down" "$growth" "$2" "$3" "$4" "$5" <<'PY'
import sys
mb = int(sys.argv[1]) * 1048576 / 1e6
curl_up, our_up, curl_down, our_down = map(float, sys.argv[2:6])
growth = int(sys.argv[6])
labels = sys.argv[7:11]
print("%-34s %10s %10s" % ("", "seconds", "MB/s"))
for name, s in zip(labels, (curl_up, our_up, curl_down, our_down)):
    print("%-34s %10.3f %10.1f" % (name, s, mb / s))
print("upload ratio (library / curl):   %.2f (target >= 0.8)" % (curl_up / our_up))
print("download ratio (library / curl): %.2f (target >= 0.8)" % (curl_down / our_down))
print("resident memory growth: %.1f MiB (target < 64)" % (growth / 1024))
PY
}
