#!/usr/bin/env python3
"""An SMTP server that stalls, for the tests of time bounds and cancelling.

Listens on 127.0.0.1 on a free port and prints the port on the first line
of its output. It answers as a server does (no sign-in offered) until its
STAGE, then:
  greeting  says nothing at all, not even its greeting;
  rcpt      does not answer RCPT;
  upload    takes no more bytes once it has answered DATA;
  slow      takes the message in pieces (128 KiB every 0.05 s: a message of
            megabytes takes seconds) and does not answer its end;
  end       does not answer the end of the message;
  hold      takes the first 64 KiB of the message, then makes the file
            "held" beside LOG and takes nothing more until the file
            "release" is there; the whole message, once its end came, is
            kept beside LOG as "message.eml" (the bytes as sent, dots
            unstuffed) and answered as taken.
While it reads, every line it receives is appended to LOG (a message's
lines as they come, its end as "."), and "EOF" when the client has closed
the connection. Runs until it is ended.
"""
import os
import socket
import sys
import time

PIECE = 128 * 1024
HOLD_AFTER = 64 * 1024


def main():
    stage, log_path = sys.argv[1], sys.argv[2]
    log = open(log_path, "a", buffering=1)
    listener = socket.socket()
    # Buffers of a fixed size: small, so that an upload stalls soon when
    # nothing is read; as large as a piece when the message is read in pieces.
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, PIECE if stage == "slow" else 4096)
    listener.bind(("127.0.0.1", 0))
    listener.listen(1)
    print(listener.getsockname()[1], flush=True)
    while True:
        conn, _ = listener.accept()
        serve(conn, stage, log, os.path.dirname(log_path))
        conn.close()


def hold(folder):
    open(os.path.join(folder, "held"), "w").close()
    while not os.path.exists(os.path.join(folder, "release")):
        time.sleep(0.01)


def serve(conn, stage, log, folder):
    reader = conn.makefile("rb", buffering=0 if stage == "slow" else -1)
    silent = stage == "greeting"
    if not silent:
        conn.sendall(b"220 stall.test ESMTP\r\n")
    in_message = False
    pending = b""  # a line of the message not yet ended (slow)
    message = []  # the lines of the message, CR LF kept (hold)
    taken = 0  # the bytes of the message taken so far (hold)
    while True:
        if in_message and stage == "upload":
            time.sleep(3600)
        if in_message and stage == "slow":
            time.sleep(0.05)
            chunk = conn.recv(PIECE)
            if not chunk:
                log.write("EOF\n")
                return
            *lines, pending = (pending + chunk).split(b"\n")
            for line in lines:
                log.write(line.decode("latin-1").rstrip("\r") + "\n")
            continue
        line = reader.readline()
        if not line:
            log.write("EOF\n")
            return
        text = line.decode("latin-1").rstrip("\r\n")
        log.write(text + "\n")
        if in_message:
            if stage == "hold" and text != ".":
                message.append(line[1:] if line.startswith(b".") else line)
                if taken < HOLD_AFTER <= taken + len(line):
                    hold(folder)
                taken += len(line)
            if text == ".":
                in_message = False
                if stage == "hold":
                    with open(os.path.join(folder, "message.eml"), "wb") as f:
                        f.write(b"".join(message))
                silent = silent or stage == "end"
                if not silent:
                    conn.sendall(b"250 2.0.0 queued\r\n")
            continue
        command = text[:4].upper()
        silent = silent or (stage == "rcpt" and command == "RCPT")
        if silent:
            continue
        if command == "EHLO":
            conn.sendall(b"250-stall.test\r\n250 8BITMIME\r\n")
        elif command == "DATA":
            conn.sendall(b"354 End data with <CR><LF>.<CR><LF>\r\n")
            in_message = True
        elif command == "QUIT":
            conn.sendall(b"221 2.0.0 Bye\r\n")
        else:
            conn.sendall(b"250 2.1.0 OK\r\n")


if __name__ == "__main__":
    main()
