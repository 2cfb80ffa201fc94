#!/usr/bin/env python3
"""A raw HTTP/1.1 client on python3's socket, for what curl cannot send:
pipelined requests, over-long lines, many header lines, several requests on
one connection whatever their version.

Usage: http_client.py PORT STEP...
Steps, run in order on one connection to 127.0.0.1:PORT:
  send:TEXT       send TEXT (Python escapes: \\r \\n \\x00) in one write
  sendrep:N:TEXT  send TEXT repeated N times in one write
  read            read one response (header, then Content-Length bytes)
  readhead        read one response header only (the answer to HEAD)
  closed[:SECS]   wait up to SECS (default 3) for the server to close
Output, one line per response: STATUS <code>, then H <name>: <value> per
field, then BODY <hex>; and CLOSED yes|no for a closed step. A response that
never comes prints NORESPONSE and ends the run.
"""
import socket
import sys


def unescape(text):
    return text.encode("latin-1").decode("unicode_escape").encode("latin-1")


class Conn:
    def __init__(self, port):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=10)
        self.buf = b""

    def fill(self):
        chunk = self.sock.recv(65536)
        if not chunk:
            raise EOFError
        self.buf += chunk

    def read_response(self, head_only):
        while b"\r\n\r\n" not in self.buf:
            self.fill()
        head, self.buf = self.buf.split(b"\r\n\r\n", 1)
        lines = head.decode("latin-1").split("\r\n")
        status = lines[0].split(" ")[1]
        print("STATUS", status)
        length = 0
        for line in lines[1:]:
            name, _, value = line.partition(":")
            value = value.strip()
            print("H %s: %s" % (name, value))
            if name.lower() == "content-length":
                length = int(value)
        if head_only:
            length = 0
        while len(self.buf) < length:
            self.fill()
        body, self.buf = self.buf[:length], self.buf[length:]
        print("BODY", body.hex())

    def wait_closed(self, seconds):
        self.sock.settimeout(seconds)
        try:
            while True:
                chunk = self.sock.recv(65536)
                if not chunk:
                    return True
                self.buf += chunk
        except socket.timeout:
            return False
        except ConnectionResetError:
            return True


def main():
    conn = Conn(int(sys.argv[1]))
    for step in sys.argv[2:]:
        kind, _, arg = step.partition(":")
        try:
            if kind == "send":
                conn.sock.sendall(unescape(arg))
            elif kind == "sendrep":
                count, _, text = arg.partition(":")
                conn.sock.sendall(unescape(text) * int(count))
            elif kind == "read":
                conn.read_response(False)
            elif kind == "readhead":
                conn.read_response(True)
            elif kind == "closed":
                print("CLOSED", "yes" if conn.wait_closed(float(arg or 3)) else "no")
            else:
                raise SystemExit("unknown step " + step)
        except (EOFError, socket.timeout, ConnectionResetError, BrokenPipeError):
            print("NORESPONSE")
            break
        sys.stdout.flush()


if __name__ == "__main__":
    main()
