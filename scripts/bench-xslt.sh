#!/usr/bin/env bash
# Speed and peak memory of the conversion style sheets, applied with xsltproc
# (libxslt) the way the conversion applies them, on the largest fixtures (or
# the packages named on the command line). When pandoc or the office suite
# (soffice) is installed, the same documents are converted with them in the
# same run and the ratios are printed.
# Usage: scripts/bench-xslt.sh [PACKAGE...]
set -euo pipefail
cd "$(dirname "$0")/.."
if [ $# -eq 0 ]; then
  set -- tests/fixtures/odf/long-manual.odt tests/fixtures/odf/inventory.ods
fi
exec python3 - "$@" <<'PY'
import os, resource, shutil, subprocess, sys, tempfile, time
sys.path.insert(0, "tests/xslt")
import odfpipeline

RUNS = 5

def timed(fn):
    """Best wall time of RUNS calls, and the peak resident size of the children."""
    best = None
    for _ in range(RUNS):
        start = time.perf_counter()
        fn()
        elapsed = time.perf_counter() - start
        best = elapsed if best is None else min(best, elapsed)
    return best

def peak_child_kib():
    return resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss

def run_in_child(args, cwd=None):
    subprocess.run(args, cwd=cwd, check=True, capture_output=True)

print(f"{'document':24} {'tool':10} {'best of %d' % RUNS:>10} {'ratio':>8}")
for package in sys.argv[1:]:
    name = os.path.basename(package)
    with tempfile.TemporaryDirectory() as tmp:
        folder = os.path.join(tmp, "odf1")
        ours = timed(lambda: odfpipeline.convert(package, folder, "resources/xslt"))
        print(f"{name:24} {'sheets':10} {ours * 1000:8.0f} ms {'1.0':>8}")
        others = []
        if shutil.which("pandoc") and name.endswith(".odt"):
            out = os.path.join(tmp, "pandoc.html")
            others.append(("pandoc", lambda: run_in_child(["pandoc", "-s", package, "-o", out])))
        soffice = shutil.which("soffice") or shutil.which("libreoffice")
        if soffice:
            profile = "file://" + os.path.join(tmp, "profile")
            others.append(("soffice", lambda: run_in_child(
                [soffice, f"-env:UserInstallation={profile}", "--headless", "--convert-to", "html",
                 "--outdir", os.path.join(tmp, "so"), package])))
        for tool, fn in others:
            t = timed(fn)
            print(f"{name:24} {tool:10} {t * 1000:8.0f} ms {t / ours:7.1f}x")
print(f"peak resident size of any child process: {peak_child_kib() / 1024:.1f} MiB")
PY
