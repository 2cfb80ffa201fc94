#!/usr/bin/env python3
"""Peak memory of lantrel showing a file that is not a document, by its size.

Usage: open_memory.py LANTREL [MB...]      (default: 10 and 2048)

For each size and each kind of file the viewer only describes (.bin, .png,
.pdf), a fresh home holds one file of that size in Documents, made sparse
(it takes no disk space and reads as zeros); `lantrel --script` taps it,
goes back and quits. A run that taps nothing gives the base. Prints
lantrel's peak resident memory and wall time for each, checks that the
viewer's line names the file's size, and that the peak of each kind is the
same for every size (within 8 MiB).
"""
import os
import shutil
import subprocess
import sys
import tempfile
import time

KINDS = ["bin", "png", "pdf"]
SAME_WITHIN_MIB = 8


def run(lantrel, commands, documents):
    """lantrel on a fresh home with the files and the commands: (peak MiB, seconds, output)."""
    home = tempfile.mkdtemp(prefix="lantrel-open-bench.")
    try:
        os.makedirs(os.path.join(home, "Documents"))
        for name, size in documents.items():
            with open(os.path.join(home, "Documents", name), "wb") as f:
                f.truncate(size)
        script = os.path.join(home, "script")
        with open(script, "w") as f:
            f.write("\n".join(commands + ["quit"]) + "\n")
        env = dict(os.environ, CrashReporting="0", CrashSubmission="0", LANGUAGE="en")
        start = time.monotonic()
        child = subprocess.Popen([lantrel, "--home", home, "--script", script], stdin=subprocess.DEVNULL,
                                 stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        out = child.stdout.read().decode(errors="replace")
        _, status, usage = os.wait4(child.pid, 0)
        elapsed = time.monotonic() - start
        if status != 0:
            sys.exit(f"open_memory: lantrel ended with status {status}\n{out[-2000:]}")
        return usage.ru_maxrss / 1024, elapsed, out
    finally:
        shutil.rmtree(home, ignore_errors=True)


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    lantrel = sys.argv[1]
    sizes = [int(mb) * 1000 * 1000 for mb in sys.argv[2:]] or [10 * 1000 * 1000, 2048 * 1000 * 1000]
    base, base_time, _ = run(lantrel, [], {})
    print(f"{'file':24} {'bytes':>12} {'peak MiB':>9} {'seconds':>8}")
    print(f"{'(nothing tapped)':24} {'':>12} {base:9.1f} {base_time:8.2f}")
    verdicts = []
    for kind in KINDS:
        peaks = []
        for size in sizes:
            name = f"big.{kind}"
            peak, elapsed, out = run(lantrel, [f"tap {name}", "back"], {name: size})
            print(f"{name:24} {size:12} {peak:9.1f} {elapsed:8.2f}")
            verdicts.append((f"{name} of {size} bytes: the viewer names its size", f"{size} bytes)" in out))
            peaks.append(peak)
        spread = max(peaks) - min(peaks)
        verdicts.append((f".{kind}: the same peak for every size (spread {spread:.1f} MiB < {SAME_WITHIN_MIB} MiB)",
                         spread < SAME_WITHIN_MIB))
    print()
    for text, met in verdicts:
        print(f"{'met    ' if met else 'MISSED '} {text}")
    sys.exit(0 if all(met for _, met in verdicts) else 1)


if __name__ == "__main__":
    main()
