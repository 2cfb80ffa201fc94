#!/usr/bin/env bash
# Speed and peak memory of the application's OpenDocument conversion (the
# converter a tap in the browser runs, driven by bench/convert's
# odf_convert_bench) next to pandoc (text documents) and the office suite's
# headless HTML export, on the largest fixtures or the packages named on the
# command line. Prints the best time of several runs, each program's peak
# resident size and the ratios against the targets (pandoc at least 10x and
# the office suite at least 30x slower than the conversion; the conversion's
# peak under 100 MiB). pandoc and the office suite come from
# scripts/install-deps.sh --bench; a missing one is left out.
# Usage: scripts/bench-convert.sh [PACKAGE...]   (builds into build/ first)
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${LANTREL_BUILD_DIR:-build}
scripts/build.sh >/dev/null
if [ $# -eq 0 ]; then
  set -- tests/fixtures/odf/long-manual.odt tests/fixtures/odf/inventory.ods
fi
exec python3 - "$BUILD_DIR/bench/convert/odf_convert_bench" "$@" <<'PY'
import os, shutil, subprocess, sys, tempfile, time

bench, packages = sys.argv[1], sys.argv[2:]
RUNS = 5

def run(args):
    """Wall time (s) and peak resident size (MiB) of one child process."""
    start = time.perf_counter()
    child = subprocess.Popen(args, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    out = child.stdout.read()
    _, status, usage = os.wait4(child.pid, 0)
    elapsed = time.perf_counter() - start
    if status != 0:
        sys.exit(f"failed: {' '.join(args)}")
    return elapsed, usage.ru_maxrss / 1024, out.decode()

def best(args, runs=RUNS):
    times, peaks = [], []
    for _ in range(runs):
        t, peak, _ = run(args)
        times.append(t)
        peaks.append(peak)
    return min(times), max(peaks)

soffice = shutil.which("soffice") or shutil.which("libreoffice")
pandoc = shutil.which("pandoc")
verdicts = []
print(f"{'document':20} {'program':28} {'best ms':>9} {'peak MiB':>9} {'ratio':>7}")
for package in packages:
    name = os.path.basename(package)
    # The conversion inside the process (what the application runs), best of RUNS.
    _, peak, out = run([bench, "--runs", str(RUNS), package])
    ours = float(out.split()[1]) / 1000
    print(f"{name:20} {'lantrel converter':28} {ours * 1000:9.1f} {peak:9.1f} {'1.0':>7}")
    # The same as a whole process (start, one conversion, exit).
    whole, whole_peak = best([bench, "--runs", "1", package])
    print(f"{name:20} {'lantrel, whole process':28} {whole * 1000:9.1f} {whole_peak:9.1f} {whole / ours:6.1f}x")
    verdicts.append((f"{name}: peak {peak:.1f} MiB < 100 MiB", peak < 100))
    with tempfile.TemporaryDirectory() as tmp:
        if pandoc and name.lower().endswith(".odt"):
            t, p = best([pandoc, "-s", package, "-o", os.path.join(tmp, "pandoc.html")])
            print(f"{name:20} {'pandoc':28} {t * 1000:9.1f} {p:9.1f} {t / ours:6.1f}x")
            verdicts.append((f"{name}: pandoc {t / ours:.1f}x >= 10x", t / ours >= 10))
        if soffice:
            args = [soffice, f"-env:UserInstallation=file://{tmp}/profile", "--headless",
                    "--convert-to", "html", "--outdir", os.path.join(tmp, "so"), package]
            run(args)  # the first start makes the profile
            t, p = best(args, 3)
            print(f"{name:20} {'office suite --convert-to html':28} {t * 1000:9.1f} {p:9.1f} {t / ours:6.1f}x")
            verdicts.append((f"{name}: office suite {t / ours:.1f}x >= 30x", t / ours >= 30))
print()
for text, met in verdicts:
    print(f"{'met    ' if met else 'MISSED '} {text}")
PY
