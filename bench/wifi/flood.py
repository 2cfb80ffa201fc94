#!/usr/bin/env python3
"""The measuring side of scripts/bench-flood.sh.

  flood.py measure BASE USER PASSWORD PID OUT
      on one kept-alive connection, sends authenticated GETs of
      BASE/small.txt one after the other (Digest, a count per request on one
      nonce; a fresh nonce when the server calls it stale) and writes
      "latency <start> <seconds>" per request to OUT; beside it, every
      0.1 s, "rss <time> <KiB>" of the server process PID. Makes the file
      OUT.ready once the first GET was answered, and stops when a file
      OUT.stop appears.
  flood.py report OUT FLOOD_START FLOOD_END WRK_OUTPUT
      prints the authenticated latencies before, during and after the
      flood (median, p99, worst), the server's memory (before, peak, after)
      and the flood's rate, and checks them against the targets.
"""
import hashlib
import http.client
import os
import re
import sys
import threading
import time
import urllib.parse


def md5(text):
    return hashlib.md5(text.encode()).hexdigest()


def challenge(conn, path):
    conn.request("GET", path)
    response = conn.getresponse()
    response.read()
    header = response.getheader("WWW-Authenticate", "")
    fields = dict(re.findall(r'(\w+)="?([^",]*)"?', header))
    return fields["realm"], fields["nonce"]


def measure(base, user, password, pid, out):
    url = urllib.parse.urlsplit(base)
    path = "/small.txt"
    conn = http.client.HTTPConnection(url.hostname, url.port, timeout=30)
    realm, nonce = challenge(conn, path)
    ha1 = md5(f"{user}:{realm}:{password}")
    ha2 = md5(f"GET:{path}")
    lines = []
    stopped = threading.Event()

    def sample_memory():
        while not stopped.is_set():
            with open(f"/proc/{pid}/status") as f:
                for line in f:
                    if line.startswith("VmRSS:"):
                        lines.append(f"rss {time.time():.6f} {line.split()[1]}")
            stopped.wait(0.1)

    sampler = threading.Thread(target=sample_memory)
    sampler.start()
    count = 0
    while not os.path.exists(out + ".stop"):
        count += 1
        nc = f"{count:08x}"
        response = md5(f"{ha1}:{nonce}:{nc}:0a4f113b:auth:{ha2}")
        header = (f'Digest username="{user}", realm="{realm}", nonce="{nonce}", uri="{path}", qop=auth, '
                  f'nc={nc}, cnonce="0a4f113b", response="{response}"')
        start = time.time()
        conn.request("GET", path, headers={"Authorization": header})
        answer = conn.getresponse()
        answer.read()
        elapsed = time.time() - start
        if answer.status == 401:
            # Stale: the next request takes the fresh nonce.
            fields = dict(re.findall(r'(\w+)="?([^",]*)"?', answer.getheader("WWW-Authenticate", "")))
            nonce, count = fields["nonce"], 0
            continue
        if answer.status != 200:
            sys.exit(f"flood.py: an authenticated GET answered {answer.status}")
        lines.append(f"latency {start:.6f} {elapsed:.6f}")
        if count == 1 and not os.path.exists(out + ".ready"):
            open(out + ".ready", "w").close()
    stopped.set()
    sampler.join()
    with open(out, "w") as f:
        f.write("\n".join(lines) + "\n")


def percentile(values, p):
    values = sorted(values)
    return values[min(len(values) - 1, int(len(values) * p))] if values else float("nan")


def report(out, flood_start, flood_end, wrk_output):
    flood_start, flood_end = float(flood_start), float(flood_end)
    latencies, rss = [], []
    with open(out) as f:
        for line in f:
            kind, when, value = line.split()
            (latencies if kind == "latency" else rss).append((float(when), float(value)))
    phases = {
        "before the flood": [v for t, v in latencies if t < flood_start],
        "during the flood": [v for t, v in latencies if flood_start <= t < flood_end],
        "after the flood": [v for t, v in latencies if t >= flood_end],
    }
    print(f"{'authenticated GETs':22} {'count':>6} {'median ms':>10} {'p99 ms':>8} {'worst ms':>9}")
    for name, values in phases.items():
        print(f"{name:22} {len(values):6} {percentile(values, 0.5) * 1000:10.2f} {percentile(values, 0.99) * 1000:8.2f}"
              f" {max(values, default=float('nan')) * 1000:9.2f}")
    start_rss = max((v for t, v in rss if t < flood_start), default=float("nan"))
    peak_rss = max((v for t, v in rss), default=float("nan"))
    after = [v for t, v in rss if t >= flood_end + 2]
    end_rss = after[-1] if after else float("nan")
    print(f"server memory (RSS): before {start_rss / 1024:.1f} MiB, peak {peak_rss / 1024:.1f} MiB, "
          f"after {end_rss / 1024:.1f} MiB")
    with open(wrk_output) as f:
        text = f.read()
    total = re.search(r"(\d+) requests in", text)
    rate = re.search(r"Requests/sec:\s*([\d.]+)", text)
    statuses = {int(s): int(n) for s, n in re.findall(r"^status (\d+) (\d+)$", text, re.M)}
    answers = ", ".join(f"{n} answered {s}" for s, n in sorted(statuses.items())) or "no answers counted"
    print(f"flood: {total.group(1) if total else '?'} unauthenticated requests "
          f"({rate.group(1) if rate else '?'} per second): {answers}")
    verdicts = [
        ("every request of the flood answered 401", bool(statuses) and set(statuses) == {401}),
        (f"p99 during the flood {percentile(phases['during the flood'], 0.99) * 1000:.1f} ms < 50 ms",
         percentile(phases["during the flood"], 0.99) < 0.05),
        (f"p99 after the flood {percentile(phases['after the flood'], 0.99) * 1000:.1f} ms < 50 ms",
         percentile(phases["after the flood"], 0.99) < 0.05),
        (f"memory after the flood within 10 MiB of before ({(end_rss - start_rss) / 1024:+.1f} MiB)",
         end_rss - start_rss < 10 * 1024),
    ]
    print()
    for text, met in verdicts:
        print(f"{'met    ' if met else 'MISSED '} {text}")


if __name__ == "__main__":
    if sys.argv[1] == "measure":
        measure(*sys.argv[2:7])
    elif sys.argv[1] == "report":
        report(*sys.argv[2:6])
    else:
        sys.exit(__doc__)
