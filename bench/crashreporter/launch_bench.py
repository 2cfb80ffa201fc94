#!/usr/bin/env python3
"""lantrel to its first screen, with the crash reporter's capture and with it off.

Usage: launch_bench.py LANTREL [RUNS]

Each run starts `lantrel --home H` on a fresh home and times, on the
monotonic clock, from the start of the process to the end of its first
screen (the Documents browser's toolbar line), then types "quit". The two
kinds of run alternate, so that a busy moment of the machine falls on both:
crash capture on (CrashReporting unset) and off (CrashReporting=0). The
start-up flow is off in both (CrashSubmission=0): it begins only after the
start delay of one second, on its own queue, and would ask the service.
Prints the median and the 95th percentile of each in milliseconds, and how
much slower the launch is with the reporter.
"""
import os
import select
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

MARKER = b"toolbar:"


def launch(lantrel, reporting):
    home = tempfile.mkdtemp(prefix="lantrel-launch-bench.")
    env = dict(os.environ, CrashSubmission="0", LANGUAGE="en")
    env.pop("CrashReporting", None)
    if not reporting:
        env["CrashReporting"] = "0"
    try:
        start = time.monotonic()
        child = subprocess.Popen([lantrel, "--home", home], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                 stderr=subprocess.DEVNULL, env=env)
        seen = b""
        while MARKER not in seen:
            ready, _, _ = select.select([child.stdout], [], [], 30)
            chunk = os.read(child.stdout.fileno(), 65536) if ready else b""
            if not chunk:
                child.kill()
                sys.exit("launch_bench: lantrel printed no first screen")
            seen += chunk
        elapsed = time.monotonic() - start
        child.stdin.write(b"quit\n")
        child.stdin.close()
        child.stdout.read()
        child.wait(30)
        return elapsed * 1000
    finally:
        shutil.rmtree(home, ignore_errors=True)


def p95(values):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(len(ordered) * 0.95))]


def main():
    lantrel = sys.argv[1]
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 30
    on, off = [], []
    launch(lantrel, True)  # the first start pays for the disk cache
    for _ in range(runs):
        on.append(launch(lantrel, True))
        off.append(launch(lantrel, False))
    for name, values in (("with crash capture", on), ("CrashReporting=0", off)):
        print("lantrel to its first screen, %s: median %.1f ms, p95 %.1f ms (%d runs)"
              % (name, statistics.median(values), p95(values), len(values)))
    print("launch with the reporter: %+.1f %% (medians)"
          % (100.0 * (statistics.median(on) / statistics.median(off) - 1)))


if __name__ == "__main__":
    main()
