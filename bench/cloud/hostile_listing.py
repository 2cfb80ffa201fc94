#!/usr/bin/env python3
"""A cloud browser of lantrel fed a listing that is gigabytes long.

Driven by scripts/bench-hostile-listing.sh, with the stand-ins of
scripts/cloud-mocks.sh running and their env file in the environment:

  hostile_listing.py LANTREL HOME RUN SERVICE SIZE

SERVICE is dropbox, box, live or google. The service is first signed in to
through the console as a person does (that run must end well); then the
service's stand-in is told to answer the next listing with a JSON listing of
SIZE bytes (an object whose array of entries goes on and on), and lantrel is
started again at a live console (--live: commands answer at once, as at a
terminal). While the listing arrives "show" is sent every half second and
the time to its screen measured; the resident memory of lantrel is sampled
every 20 ms. The run ends when the screen shows the listing's end (an alert
or the rows) or after a minute. Prints one line of figures for the service.
"""

import json
import os
import select
import subprocess
import sys
import threading
import time

SIGN_IN = {
    "dropbox": ["tap Dropbox", "tap Link Dropbox", "wait 2", "tap Allow"],
    "box": ["tap Box", "wait 2", "tap Allow"],
    "live": ["tap Sky Drive", "tap Sign in", "wait 2", "tap Allow"],
    "google": ["tap Google Drive", "tap Sign in", "tap Per-file Access", "wait 2", "tap Allow"],
}
OPEN = {"dropbox": "tap Dropbox", "box": "tap Box", "live": "tap Sky Drive", "google": "tap Google Drive"}
CONTROL = {"dropbox": "dropbox", "box": "box", "live": "live", "google": "google"}

# The listing each service's client asks for first, and the start of its
# answer; the entry after it is repeated until the body is SIZE bytes long.
LISTINGS = {
    "dropbox": ("GET", "/1/metadata/dropbox/", '{"path": "/", "is_dir": true, "contents": [',
                '{"path": "/entry.txt", "is_dir": false, "bytes": 1, "rev": "1", "modified": '
                '"Sat, 21 Aug 2010 22:31:20 +0000"}, '),
    "box": ("GET", "/2.0/folders/0/items", '{"total_count": 1000000000, "entries": [',
            '{"type": "file", "id": "1", "name": "entry.txt", "size": 1}, '),
    "live": ("GET", "/v5.0/me/skydrive/files", '{"data": [',
             '{"id": "file.1", "name": "entry.txt", "type": "file"}, '),
    "google": ("POST", "/rpc", '{"result": {"kind": "drive#childList", "items": [',
               '{"kind": "drive#childReference", "id": "entry"}, '),
}


def control(run, service, command):
    """Sends a command to a stand-in and waits for its answer line."""
    log = os.path.join(run, service + ".log")
    before = os.path.getsize(log)
    with open(os.path.join(run, service + ".control"), "w") as fifo:
        fifo.write(json.dumps(command) + "\n")
    for _ in range(400):
        with open(log) as f:
            f.seek(before)
            for line in f:
                if line.startswith('{"ok"'):
                    answer = json.loads(line)
                    if not answer.get("ok"):
                        raise SystemExit("%s refused %s: %s" % (service, command.get("cmd"), answer))
                    return answer
        time.sleep(0.05)
    raise SystemExit("%s did not answer %s" % (service, command.get("cmd")))


def sign_in(lantrel, home, service):
    script = "\n".join(["tap Actions", "tap Storage Service"] + SIGN_IN[service]) + "\n"
    done = subprocess.run([lantrel, "--home", home, "--log", os.path.join(home, "signin.log")], input=script,
                          capture_output=True, text=True, timeout=300)
    if done.returncode != 0:
        sys.stderr.write(done.stdout[-3000:])
        raise SystemExit("signing in to %s failed" % service)


def resident(pid):
    """VmRSS and VmHWM of the process, in KiB."""
    rss = hwm = 0
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmRSS:"):
                rss = int(line.split()[1])
            elif line.startswith("VmHWM:"):
                hwm = int(line.split()[1])
    return rss, hwm


class Console:
    """lantrel at a live console on pipes."""

    def __init__(self, lantrel, home):
        self.process = subprocess.Popen([lantrel, "--home", home, "--live", "--log", os.path.join(home, "run.log")],
                                        stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        self.text = b""

    def read_for(self, seconds):
        end = time.monotonic() + seconds
        while True:
            left = end - time.monotonic()
            if left <= 0:
                return
            ready, _, _ = select.select([self.process.stdout], [], [], left)
            if not ready:
                return
            chunk = os.read(self.process.stdout.fileno(), 65536)
            if not chunk:
                return
            self.text += chunk

    def command(self, line, timeout=60):
        """Sends a command; answers the seconds until its screen and prompt came."""
        mark = len(self.text)
        start = time.monotonic()
        self.process.stdin.write((line + "\n").encode())
        self.process.stdin.flush()
        while time.monotonic() - start < timeout:
            self.read_for(0.01)
            if b"> " in self.text[mark:]:
                return time.monotonic() - start
        return None

    def close(self):
        try:
            self.process.stdin.write(b"quit\n")
            self.process.stdin.flush()
            self.process.wait(timeout=30)
        except Exception:
            self.process.kill()
            self.process.wait()


def main():
    lantrel, home, run, service, size = sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4], int(sys.argv[5])
    sign_in(lantrel, home, service)
    method, path, head, unit = LISTINGS[service]
    control(run, CONTROL[service], {
        "cmd": "route", "method": method, "path": path, "prefix": False, "times": 1,
        "reply": {"status": 200, "headers": [["Content-Type", "application/json"]], "chunked": True,
                  "chunk_size": 65536, "body_size": size, "body_hex": head.encode().hex(),
                  "repeat_hex": unit.encode().hex()}})

    console = Console(lantrel, home)
    console.read_for(2)
    for line in ["tap Actions", "tap Storage Service"]:
        console.command(line)
    samples = []
    stop = threading.Event()

    def sample():
        while not stop.is_set():
            try:
                samples.append(resident(console.process.pid))
            except OSError:
                return
            time.sleep(0.02)

    sampler = threading.Thread(target=sample)
    sampler.start()
    start = time.monotonic()
    mark = len(console.text)
    opened = console.command(OPEN[service])
    shows = []
    ended = None
    while time.monotonic() - start < 60:
        took = console.command("show", timeout=30)
        shows.append(took if took is not None else float("inf"))
        screen = console.text[mark:].decode("utf-8", "replace")
        if ended is None and ("+-- alert" in screen or "entry.txt" in screen):
            ended = time.monotonic() - start
        if ended is not None and len(shows) >= 4:
            break
        time.sleep(0.5)
    stop.set()
    sampler.join()
    peak = max(hwm for _, hwm in samples) if samples else 0
    console.close()
    screen = console.text[mark:].decode("utf-8", "replace")
    alerts = [line for line in screen.splitlines() if line.startswith("|   ") and "[" not in line]
    print("%-8s listing %5.2f GB: peak resident %6.1f MiB; open %.2f s; show answered in %.3f s at most (%s);"
          " the listing ended after %s; last alert: %s" %
          (service, size / 1e9, peak / 1024.0, opened or -1, max(shows) if shows else -1,
           " ".join("%.2f" % t for t in shows),
           "%.1f s" % ended if ended is not None else "(not within a minute)",
           alerts[-1].strip("| ").strip() if alerts else "(none)"))


if __name__ == "__main__":
    main()
