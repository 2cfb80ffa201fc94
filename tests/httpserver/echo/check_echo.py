#!/usr/bin/env python3
"""Starts the AsyncSocket echo server and checks it as a TCP client would."""
import socket
import subprocess
import sys
import time


def connect(port):
    s = socket.create_connection(("127.0.0.1", port), timeout=10)
    return s


def receive(s, count):
    data = b""
    while len(data) < count:
        chunk = s.recv(count - len(data))
        if not chunk:
            break
        data += chunk
    return data


def main():
    server = subprocess.Popen([sys.argv[1]], stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                              text=True)
    try:
        line = server.stdout.readline()
        assert line.startswith("listening on 127.0.0.1 "), line
        port = int(line.split()[-1])

        # A line, byte by byte, and a large block.
        a = connect(port)
        for b in b"hello\n":
            a.sendall(bytes([b]))
            time.sleep(0.002)
        assert receive(a, 6) == b"hello\n"
        block = bytes(range(256)) * 4096
        a.sendall(block)
        assert receive(a, len(block)) == block

        # Two clients at once, each gets its own bytes.
        b = connect(port)
        a.sendall(b"from a\n")
        b.sendall(b"from b\n")
        assert receive(b, 7) == b"from b\n"
        assert receive(a, 7) == b"from a\n"

        # A client that stops sending still gets its answer, then the end.
        b.sendall(b"last words\n")
        b.shutdown(socket.SHUT_WR)
        assert receive(b, 100) == b"last words\n"
        a.close()
        b.close()

        # nc, when installed, is answered the same way.
        try:
            nc = subprocess.run(["nc", "-q", "1", "127.0.0.1", str(port)], input=b"via nc\n",
                                capture_output=True, timeout=10)
            if nc.returncode == 0:
                assert nc.stdout == b"via nc\n", nc.stdout
        except FileNotFoundError:
            pass
        print("echo ok")
    finally:
        server.terminate()
        server.wait(timeout=10)


if __name__ == "__main__":
    main()
