#!/usr/bin/env python3
"""Peak memory of lantrel mailing a document, by its size, and how quickly
its console answers while the message goes out.

Usage: mail_memory.py LANTREL [MB...]      (default: 10 and 300)

For each size a fresh home holds one document of that size in Documents
(sparse: it takes no disk space and reads as zeros) and a mail account on an
SMTP server of this script's own: aiosmtpd (Debian's python3-aiosmtpd) on
127.0.0.1, taking messages of any size, which decodes the attachment of each
message it receives and notes its length and SHA-256. lantrel runs with a
live console on a pipe: `detail big.bin`, `tap Email`, `type ADDRESS`,
`tap Send`; then, every half second until the screen says the mail was
sent, `show` (timed until the console has printed its screen and answered
the next line). A run that mails nothing gives the base.

Prints lantrel's peak resident memory, the time `tap Email` took to fill
the composer (on the main thread), the time from Send to the result,
how many times `show` was answered during the send and the slowest answer, and checks that the
server received the document whole, that the peak is the same for every
size (within 16 MiB) and that no `show` took a second or more.
"""
import asyncio
import base64
import hashlib
import os
import select
import shutil
import subprocess
import sys
import tempfile
import time

SAME_WITHIN_MIB = 16
SLOWEST_SHOW_SECONDS = 1.0
NAME = "big.bin"
HELP = b"commands:\n"


def serve(report):
    """The SMTP server: prints its port, then for each message writes a line
    "LENGTH SHA256" of its attachment to the file `report`."""
    import logging
    import warnings

    from aiosmtpd.smtp import SMTP

    warnings.filterwarnings("ignore")
    logging.disable(logging.CRITICAL)

    class Handler:
        async def handle_DATA(self, server, session, envelope):
            data = envelope.original_content or envelope.content
            # The attachment is the last Base64 part: up to its boundary line.
            parts = data.split(b"Content-Transfer-Encoding: base64\r\n\r\n")
            encoded = parts[-1].split(b"\r\n--", 1)[0]
            decoded = base64.b64decode(encoded.replace(b"\r\n", b""))
            with open(report, "a") as f:
                f.write("%d %s\n" % (len(decoded), hashlib.sha256(decoded).hexdigest()))
            return "250 OK"

    async def main():
        loop = asyncio.get_running_loop()
        server = await loop.create_server(
            lambda: SMTP(Handler(), hostname="bench.test", data_size_limit=None), "127.0.0.1", 0)
        print(server.sockets[0].getsockname()[1], flush=True)
        await server.serve_forever()

    asyncio.run(main())


def zeros_digest(size):
    digest = hashlib.sha256()
    block = bytes(1 << 20)
    left = size
    while left:
        n = min(left, len(block))
        digest.update(block[:n])
        left -= n
    return digest.hexdigest()


class Console:
    """lantrel with a live console on pipes."""

    def __init__(self, lantrel, home):
        env = dict(os.environ, CrashReporting="0", CrashSubmission="0", LANGUAGE="en")
        self.child = subprocess.Popen([lantrel, "--home", home, "--live"], stdin=subprocess.PIPE,
                                      stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, env=env)
        self.out = b""

    def read_until(self, done, seconds):
        deadline = time.monotonic() + seconds
        while not done():
            left = deadline - time.monotonic()
            if left <= 0:
                sys.exit("mail_memory: lantrel did not answer in %g s\n%s" % (seconds, self.out[-2000:].decode(errors="replace")))
            ready, _, _ = select.select([self.child.stdout], [], [], left)
            if ready:
                chunk = os.read(self.child.stdout.fileno(), 1 << 16)
                if not chunk:
                    sys.exit("mail_memory: lantrel ended\n" + self.out[-2000:].decode(errors="replace"))
                self.out += chunk

    def command(self, line, seconds=60):
        """Sends a line and answers the seconds until the console answered
        it and the next one (help, whose text is known)."""
        helps = self.out.count(HELP)
        start = time.monotonic()
        self.child.stdin.write(("%s\nhelp\n" % line).encode())
        self.child.stdin.flush()
        self.read_until(lambda: self.out.count(HELP) > helps, seconds)
        return time.monotonic() - start

    def quit(self):
        self.child.stdin.write(b"quit\n")
        self.child.stdin.close()
        self.child.stdout.read()
        _, status, usage = os.wait4(self.child.pid, 0)
        if status != 0:
            sys.exit("mail_memory: lantrel ended with status %d" % status)
        return usage.ru_maxrss / 1024


def run(lantrel, size, port, report):
    """Mails a document of `size` bytes (none: mails nothing): (peak MiB,
    seconds `tap Email` took to fill the composer, seconds from Send to the
    result, the seconds each `show` meanwhile took)."""
    home = tempfile.mkdtemp(prefix="lantrel-mail-bench.")
    try:
        os.makedirs(os.path.join(home, "Documents"))
        with open(os.path.join(home, "Documents", NAME), "wb") as f:
            f.truncate(size or 0)
        subprocess.run([lantrel, "--home", home, "mail-account", "set", "smtp://127.0.0.1:%d" % port, "ann@example.org", "ann"],
                       input=b"bench password\n", stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
        console = Console(lantrel, home)
        console.command("show")
        if size is None:
            return console.quit(), 0.0, 0.0, []
        console.command("detail " + NAME)
        filling = console.command("tap Email")
        console.command("type bench@example.org")
        start = time.monotonic()
        console.command("tap Send")
        answers = []
        while b"Result: sent" not in console.out:
            if b"Result: failed" in console.out:
                sys.exit("mail_memory: the mail failed\n" + console.out[-2000:].decode(errors="replace"))
            if answers:
                time.sleep(0.5)
            answers.append(console.command("show"))
        elapsed = time.monotonic() - start
        return console.quit(), filling, elapsed, answers
    finally:
        shutil.rmtree(home, ignore_errors=True)


def main():
    if len(sys.argv) >= 3 and sys.argv[1] == "--serve":
        return serve(sys.argv[2])
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    lantrel = sys.argv[1]
    sizes = [int(mb) * 1000 * 1000 for mb in sys.argv[2:]] or [10 * 1000 * 1000, 300 * 1000 * 1000]
    scratch = tempfile.mkdtemp(prefix="lantrel-mail-bench-server.")
    report = os.path.join(scratch, "received")
    server = subprocess.Popen([sys.executable, os.path.abspath(__file__), "--serve", report], stdout=subprocess.PIPE)
    try:
        port = int(server.stdout.readline() or 0)
        if not port:
            sys.exit("mail_memory: the SMTP server did not start (is python3-aiosmtpd installed?)")
        base, _, _, _ = run(lantrel, None, port, report)
        print(f"{'document':24} {'bytes':>12} {'peak MiB':>9} {'Email s':>8} {'send s':>8} {'shows':>6} {'slowest show s':>15}")
        print(f"{'(nothing mailed)':24} {'':>12} {base:9.1f}")
        verdicts = []
        peaks = []
        for n, size in enumerate(sizes):
            peak, filling, elapsed, answers = run(lantrel, size, port, report)
            slowest = max(answers)
            print(f"{NAME:24} {size:12} {peak:9.1f} {filling:8.3f} {elapsed:8.2f} {len(answers):6} {slowest:15.3f}")
            with open(report) as f:
                received = f.read().splitlines()
            whole = len(received) == n + 1 and received[n] == "%d %s" % (size, zeros_digest(size))
            verdicts.append((f"{size} bytes: the server received the document whole", whole))
            verdicts.append((f"{size} bytes: every show answered within {SLOWEST_SHOW_SECONDS:g} s (slowest {slowest:.3f} s)",
                             slowest < SLOWEST_SHOW_SECONDS))
            peaks.append(peak)
        spread = max(peaks) - min(peaks)
        verdicts.append((f"the same peak for every size (spread {spread:.1f} MiB < {SAME_WITHIN_MIB} MiB)", spread < SAME_WITHIN_MIB))
    finally:
        server.terminate()
        server.wait()
        shutil.rmtree(scratch, ignore_errors=True)
    print()
    for text, met in verdicts:
        print(f"{'met    ' if met else 'MISSED '} {text}")
    sys.exit(0 if all(met for _, met in verdicts) else 1)


if __name__ == "__main__":
    main()
