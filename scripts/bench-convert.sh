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
#
# With --hostile it converts packages made to cost much from little
# (tests/Classes/odfpackages.py): 190,000 entries with 10,000 pictures,
# 63 MiB of empty paragraphs, a table row repeated a thousand times over a
# thousand columns, and an ordinary 100,000-paragraph document; it prints
# what each became (page or refusal, and why), its time and its peak, and
# checks that no peak reaches 512 MiB and that the long document converts.
# Usage: scripts/bench-convert.sh [--hostile | PACKAGE...]   (builds into build/ first)
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${LANTREL_BUILD_DIR:-build}
scripts/build.sh >/dev/null
if [ "${1:-}" = --hostile ]; then
exec python3 - "$BUILD_DIR/bench/convert/odf_convert_bench" <<'PY'
import os, subprocess, sys, tempfile, time

bench = sys.argv[1]
make = ["python3", "tests/Classes/odfpackages.py"]
cases = [
    ("190,000 entries, 10,000 pictures", ["many", "tests/fixtures/odf/lab-notes.odt"], ["190000", "10000"], ".odt", True),
    ("63 MiB of empty paragraphs", ["dense", "tests/fixtures/odf/lab-notes.odt"], [str(63 << 20)], ".odt", False),
    ("a row repeated 1,000 x 1,000 columns", ["repeat", "tests/fixtures/odf/lab-notes.odt"], ["1000"], ".odt", False),
    ("100,000 paragraphs", ["paragraphs", "tests/fixtures/odf/lab-notes.odt"], ["100000"], ".odt", True),
]
print(f"{'package':40} {'KiB':>7} {'outcome':10} {'seconds':>8} {'peak MiB':>9}")
verdicts = []
with tempfile.TemporaryDirectory() as tmp:
    for i, (what, (command, source), arguments, suffix, converts) in enumerate(cases):
        package = os.path.join(tmp, f"case{i}{suffix}")
        subprocess.run(make + [command, source, package] + arguments, check=True)
        start = time.perf_counter()
        child = subprocess.Popen([bench, "--runs", "1", package], stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        err = child.stderr.read().decode()
        _, status, usage = os.wait4(child.pid, 0)
        elapsed = time.perf_counter() - start
        peak = usage.ru_maxrss / 1024
        reason = ""
        for line in err.splitlines():
            if "conversion failed:" in line:
                reason = line.split("conversion failed:", 1)[1].strip()
        outcome = "page" if status == 0 else "refused"
        print(f"{what:40} {os.path.getsize(package) // 1024:7} {outcome:10} {elapsed:8.1f} {peak:9.1f}  {reason}")
        verdicts.append((f"{what}: peak {peak:.0f} MiB < 512 MiB", peak < 512))
        if converts:
            verdicts.append((f"{what}: converts", status == 0))
print()
for text, met in verdicts:
    print(f"{'met    ' if met else 'MISSED '} {text}")
PY
fi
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
