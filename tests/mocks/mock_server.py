#!/usr/bin/env python3
"""A scriptable HTTP(S) stand-in for remote web services, for tests.

It listens on 127.0.0.1 only (an ephemeral port unless --port is given),
records every request (method, path, query, headers, body) and answers from
routes that the test installs while it runs.

    mock_server.py [--port N] [--cert server.pem --key server.key] [--module svc.py ...]
                   [--data DIR]

When it listens it prints one JSON line, {"port": N, "scheme": "http"|"https",
"settings": {...}}, on standard output; "settings" gathers the SETTINGS of the
service modules (see below) filled in with this server's address. It then reads commands from standard input, one JSON
object per line, and answers each with one JSON line ({"ok": true, ...} or
{"ok": false, "error": "..."}). End of input stops it.

Commands:
  {"cmd": "route", "method": "GET" | "*", "path": "/a", "prefix": false,
   "times": null | n, "reply": {...}}          -> {"ok": true, "id": n}
      The most recently added route that matches (and has uses left) answers.
      Without a match the answer is 404 "no route".
  {"cmd": "requests"}                          -> {"ok": true, "requests": [...]}
      Each request: method, path (without the query), query (text or null),
      target (as sent), version, headers ([[name, value], ...] in order), body
      (hexadecimal; empty, with body_sha1, for routes with a body_sink), body_size.
      A request is recorded once its body has been read, before it is answered.
  {"cmd": "release", "hold": "name"}           lets held replies of that name go on
  {"cmd": "clear"}                             forgets recorded requests
  {"cmd": "reset"}                             forgets routes and requests, releases holds
  Service modules (--module) add routes written in Python and commands of their own.

Service modules: a module's register(server) adds its routes and commands
(server.add_route(method, path, handler=fn, prefix=..., times=..., stream=...)).
A route with stream=True gets the body as a reader (read(n), read_all(); it
raises ConnectionError when the body is cut short) instead of bytes, so that a
handler can take gigabytes piece by piece; such a request is recorded before
its body is read, with an empty body and "streamed": true. A route with
body_sink=factory hands each piece of the body, as it arrives, to
factory(handler) (an object with write()); the handler then gets that object
as its body, and the record keeps only the body's size and SHA-1. The
service's remote files live under server.data_dir (the --data folder, made
when missing; without it a temporary folder removed when the server stops). A module may name the
service settings that point a client at it: SETTINGS = {"Dropbox": {"APIHost":
"{host}", ...}}, where "{host}" becomes "127.0.0.1:<port>", "{port}" the port, "{url}" becomes
"<scheme>://127.0.0.1:<port>" and "{ca}" the CA file named by --ca (a
setting with "{ca}" is left out without it; scripts/cloud-mocks.sh passes its
CA and writes the settings into the LANTREL_SERVICES property list).

A reply:
  status (200), reason, headers ([[name, value], ...]; duplicates allowed),
  body (text) | body_hex | body_size (n bytes of the pattern: byte i is i % 251;
  with repeat_hex, the body (body_hex) followed by those bytes again and
  again, body_size bytes in all),
  chunked (send the body in chunks of chunk_size, default 16384),
  close_delimited (no length: the body ends when the connection closes),
  close_after (n: send the headers and n bytes of the body, then close),
  hold (name: wait for "release" of that name before answering, or, with
  hold_after, after sending the headers and hold_after bytes of the body),
  holds ([{"after": n, "name": s}, ...]: after the headers and n bytes of the
  body, wait for the release of s; several points in one body),
  interim ([103, ...]: interim 1xx answers sent before the real one),
  silent (read the request and never answer; the connection stays open),
  no_reply (close the connection without any answer).
A Content-Length header given in headers is sent as it is (it may lie); else
the server adds the right one (unless chunked or close_delimited).
"""

import argparse
import hashlib
import importlib.util
import ipaddress
import json
import pathlib
import socket
import socketserver
import ssl
import sys
import tempfile
import threading
from http.server import BaseHTTPRequestHandler

PATTERN_PERIOD = 251
_PATTERN_BLOCK = bytes(i % PATTERN_PERIOD for i in range(PATTERN_PERIOD * 264))
PIECE = 65536


def pattern(offset, length):
    """length bytes of the pattern starting at offset (length <= PIECE)."""
    start = offset % PATTERN_PERIOD
    return _PATTERN_BLOCK[start:start + length]


class Repeated:
    """A head followed by a unit repeated without end, read at any offset."""

    def __init__(self, head, unit):
        self.head = head
        self.unit = unit or b" "
        self.block = self.unit * (PIECE // len(self.unit) + 2)

    def piece(self, offset, length):
        out = self.head[offset:offset + length]
        offset += len(out)
        while len(out) < length:
            start = (offset - len(self.head)) % len(self.unit)
            take = self.block[start:start + min(length - len(out), PIECE)]
            out += take
            offset += len(take)
        return out


class BodyReader:
    """The body of one request, read piece by piece (Content-Length or chunked)."""

    def __init__(self, handler):
        self.rfile = handler.rfile
        te = (handler.headers.get("Transfer-Encoding") or "").lower()
        self.chunked = "chunked" in te
        self.left = 0 if self.chunked else int(handler.headers.get("Content-Length") or 0)
        self.done = not self.chunked and self.left == 0

    def _next_chunk(self):
        line = self.rfile.readline(65537)
        if not line:
            raise ConnectionError("body cut short")
        size = int(line.split(b";")[0].strip(), 16)
        if size == 0:
            while True:  # trailers up to the blank line
                line = self.rfile.readline(65537)
                if line in (b"\r\n", b"\n", b""):
                    break
            self.done = True
        self.left = size

    def read(self, n=PIECE):
        """Up to n bytes; b"" at the end."""
        if self.done:
            return b""
        if self.chunked and self.left == 0:
            self._next_chunk()
            if self.done:
                return b""
        data = self.rfile.read(min(n, self.left))
        if not data:
            raise ConnectionError("body cut short")
        self.left -= len(data)
        if self.left == 0:
            if self.chunked:
                self.rfile.readline(65537)
            else:
                self.done = True
        return data

    def read_all(self):
        parts = []
        while True:
            piece = self.read()
            if not piece:
                return b"".join(parts)
            parts.append(piece)


class Route:
    def __init__(self, rid, method, path, prefix, times, reply=None, handler=None, stream=False,
                 body_sink=None):
        self.id = rid
        self.body_sink = body_sink
        self.method = method
        self.path = path
        self.prefix = prefix
        self.times = times
        self.reply = reply
        self.handler = handler
        self.stream = stream

    def matches(self, method, path):
        if self.times is not None and self.times <= 0:
            return False
        if self.method not in ("*", method):
            return False
        return path.startswith(self.path) if self.prefix else path == self.path


class MockHTTPServer(socketserver.ThreadingMixIn, socketserver.TCPServer):
    daemon_threads = True
    allow_reuse_address = True
    request_queue_size = 64

    def __init__(self, port, ssl_context):
        self.ssl_context = ssl_context
        self.lock = threading.Lock()
        self.routes = []
        self.next_route_id = 1
        self.records = []
        self.holds = {}
        self.stopping = threading.Event()
        self.commands = {}
        self.modules = []
        self.data_dir = None
        socketserver.TCPServer.__init__(self, ("127.0.0.1", port), Handler)

    # TLS is set up in the connection's own thread, so a client that never
    # finishes its handshake does not hold up the others.
    def finish_request(self, request, client_address):
        if self.ssl_context is not None:
            try:
                request.settimeout(30)
                request = self.ssl_context.wrap_socket(request, server_side=True)
                request.settimeout(None)
            except (ssl.SSLError, OSError):
                try:
                    request.close()
                except OSError:
                    pass
                return
        Handler(request, client_address, self)

    def handle_error(self, request, client_address):
        pass  # a client that went away is no news

    # Routes ---------------------------------------------------------------

    def add_route(self, method, path, reply=None, handler=None, prefix=False, times=None, stream=False,
                  body_sink=None):
        with self.lock:
            rid = self.next_route_id
            self.next_route_id += 1
            self.routes.append(Route(rid, method.upper() if method != "*" else "*",
                                     path, prefix, times, reply, handler, stream and handler is not None,
                                     body_sink if handler is not None else None))
            return rid

    def peek_route(self, method, path):
        """The route that would answer, without using it up."""
        with self.lock:
            for route in reversed(self.routes):
                if route.matches(method, path):
                    return route
        return None

    def add_listener(self):
        """A second port on 127.0.0.1 (a second origin: a content host that
        a service redirects to) served with the same routes, records, holds
        and commands. Answers its port."""
        extra = type(self)(0, self.ssl_context)
        for name in ("lock", "routes", "records", "holds", "stopping", "commands", "modules"):
            setattr(extra, name, getattr(self, name))
        extra.data_dir = self.data_dir
        threading.Thread(target=extra.serve_forever, kwargs={"poll_interval": 0.05}, daemon=True).start()
        return extra.server_address[1]

    def take_route(self, method, path):
        with self.lock:
            for route in reversed(self.routes):
                if route.matches(method, path):
                    if route.times is not None:
                        route.times -= 1
                    return route
        return None

    def add_command(self, name, fn):
        self.commands[name] = fn

    # Holds ----------------------------------------------------------------

    def hold_event(self, name):
        with self.lock:
            event = self.holds.get(name)
            if event is None:
                event = self.holds[name] = threading.Event()
            return event

    def wait_hold(self, name):
        event = self.hold_event(name)
        while not event.is_set() and not self.stopping.is_set():
            event.wait(0.05)

    def record(self, rec):
        with self.lock:
            self.records.append(rec)


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "LantrelMock/1"

    def log_message(self, fmt, *args):
        pass

    # Every method token (GET, MOVE, COPY, PROPFIND, ...) comes here.
    def __getattr__(self, name):
        if name.startswith("do_"):
            return self.handle_any
        raise AttributeError(name)

    def read_body(self):
        return BodyReader(self).read_all()

    def record_request(self, path, query, body_hex, **extra):
        rec = {
            "method": self.command,
            "path": path,
            "query": query if "?" in self.path else None,
            "target": self.path,
            "version": self.request_version,
            "headers": [[k, v] for k, v in self.headers.items()],
            "body_hex": body_hex,
        }
        rec.update(extra)
        self.server.record(rec)
        return rec

    def send_file(self, path, headers):
        """Answers 200 with the file's bytes, read piece by piece (files of any size)."""
        self.send_response(200)
        for name, value in headers:
            self.send_header(name, value)
        self.send_header("Content-Length", str(path.stat().st_size))
        self.end_headers()
        with open(path, "rb") as source:
            while True:
                piece = source.read(PIECE)
                if not piece:
                    break
                self.wfile.write(piece)

    def stream_into(self, sink):
        """Reads the body into sink piece by piece; answers its size and SHA-1."""
        digest, size, reader = hashlib.sha1(), 0, BodyReader(self)
        while True:
            piece = reader.read()
            if not piece:
                return size, digest.hexdigest()
            digest.update(piece)
            size += len(piece)
            sink.write(piece)

    def handle_any(self):
        path, _, query = self.path.partition("?")
        ahead = self.server.peek_route(self.command, path)
        if ahead is not None and ahead.stream:
            self.handle_streamed(path, query)
            return
        try:
            if ahead is not None and ahead.body_sink is not None:
                body = ahead.body_sink(self)
                size, sha1 = self.stream_into(body)
                rec = self.record_request(path, query, "", body_size=size, body_sha1=sha1)
            else:
                body = self.read_body()
                rec = self.record_request(path, query, body.hex(), body_size=len(body))
        except (ConnectionError, ValueError, OSError):
            self.close_connection = True
            return
        route = self.server.take_route(self.command, path)
        try:
            if route is None:
                self.reply({"status": 404, "body": "no route"})
            elif route.handler is not None:
                route.handler(self, rec, body)
            else:
                self.reply(route.reply)
        except (BrokenPipeError, ConnectionResetError, ssl.SSLError, OSError):
            self.close_connection = True

    def handle_streamed(self, path, query):
        rec = self.record_request(path, query, "", streamed=True)
        route = self.server.take_route(self.command, path)
        reader = BodyReader(self)
        try:
            if route is None or not route.stream:  # the routes changed meanwhile
                reader.read_all()
                self.reply({"status": 404, "body": "no route"})
            else:
                route.handler(self, rec, reader)
            if not reader.done:  # what is left of the body would be read as the next request
                self.close_connection = True
        except (ConnectionError, ValueError, BrokenPipeError, ConnectionResetError, ssl.SSLError, OSError):
            self.close_connection = True

    # Sends one reply as described in the module's notes.
    def reply(self, reply):
        hold = reply.get("hold")
        hold_after = reply.get("hold_after")
        if reply.get("silent"):
            self.server.stopping.wait()
            self.close_connection = True
            return
        if hold and hold_after is None:
            self.server.wait_hold(hold)
        if reply.get("no_reply"):
            self.close_connection = True
            self.shutdown_socket()
            return

        status = int(reply.get("status", 200))
        repeated = None
        if "body_size" in reply:
            size = int(reply["body_size"])
            data = None
            if "repeat_hex" in reply:
                repeated = Repeated(bytes.fromhex(reply.get("body_hex", "")), bytes.fromhex(reply["repeat_hex"]))
        else:
            if "body_hex" in reply:
                data = bytes.fromhex(reply["body_hex"])
            else:
                data = str(reply.get("body", "")).encode("utf-8")
            size = len(data)

        headers = [(str(k), str(v)) for k, v in reply.get("headers", [])]
        names = {k.lower() for k, _ in headers}
        chunked = bool(reply.get("chunked"))
        close_delimited = bool(reply.get("close_delimited"))
        no_body = self.command == "HEAD" or status in (204, 304) or 100 <= status < 200
        if chunked:
            headers.append(("Transfer-Encoding", "chunked"))
        elif close_delimited:
            headers.append(("Connection", "close"))
            self.close_connection = True
        elif "content-length" not in names and not (status in (204, 304) or 100 <= status < 200):
            headers.append(("Content-Length", str(size)))
        if "connection" in names and any(v.lower() == "close" for k, v in headers
                                         if k.lower() == "connection"):
            self.close_connection = True

        reason = reply.get("reason") or self.responses.get(status, ("",))[0]
        head = ""
        for interim in reply.get("interim", []):  # 1xx answers before the real one
            head += "HTTP/1.1 %d %s\r\n\r\n" % (int(interim), self.responses.get(int(interim), ("Info",))[0])
        head += "HTTP/1.1 %d %s\r\n" % (status, reason)
        head += "Server: %s\r\n" % self.server_version
        head += "Date: %s\r\n" % self.date_time_string()
        for k, v in headers:
            head += "%s: %s\r\n" % (k, v)
        head += "\r\n"
        pending = head.encode("utf-8")  # raw UTF-8 in fields, as real servers send

        if no_body:
            self.wfile.write(pending)
            return

        close_after = reply.get("close_after")
        limit = size if close_after is None else min(size, int(close_after))
        chunk_size = int(reply.get("chunk_size", 16384)) if chunked else PIECE
        # Points in the body where the reply waits for a release.
        points = sorted((int(h["after"]), str(h["name"])) for h in reply.get("holds", []))
        if hold and hold_after is not None:
            points = sorted(points + [(int(hold_after), hold)])
        sent = 0
        while sent < limit or (points and points[0][0] <= sent):
            if points and points[0][0] <= sent:
                if pending:
                    self.wfile.write(pending)
                    pending = b""
                self.server.wait_hold(points.pop(0)[1])
                continue
            step = min(chunk_size, limit - sent)
            if points:
                step = min(step, points[0][0] - sent)
            if repeated is not None:
                piece = repeated.piece(sent, step)
            else:
                piece = pattern(sent, step) if data is None else data[sent:sent + step]
            if chunked:
                piece = b"%x\r\n" % len(piece) + piece + b"\r\n"
            # The head goes out with the first piece of the body, in one write.
            self.wfile.write(pending + piece)
            pending = b""
            sent += step
        for _, name in points:  # holds beyond the end of what is sent
            if pending:
                self.wfile.write(pending)
                pending = b""
            self.server.wait_hold(name)
        if close_after is not None and close_after < size:
            if pending:
                self.wfile.write(pending)
            self.close_connection = True
            self.shutdown_socket()
            return
        if chunked:
            pending += b"0\r\n\r\n"
        if pending:
            self.wfile.write(pending)
        if close_delimited:
            self.shutdown_socket()

    def shutdown_socket(self):
        try:
            self.wfile.flush()
        except OSError:
            pass
        try:
            self.connection.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass


def answer(obj):
    sys.stdout.write(json.dumps(obj) + "\n")
    sys.stdout.flush()


def run_command(server, cmd):
    name = cmd.get("cmd")
    if name == "route":
        rid = server.add_route(cmd.get("method", "*"), cmd["path"], reply=cmd.get("reply", {}),
                               prefix=bool(cmd.get("prefix")), times=cmd.get("times"))
        return {"ok": True, "id": rid}
    if name == "requests":
        with server.lock:
            return {"ok": True, "requests": list(server.records)}
    if name == "release":
        server.hold_event(cmd["hold"]).set()
        return {"ok": True}
    if name == "clear":
        with server.lock:
            server.records.clear()
        return {"ok": True}
    if name == "reset":
        with server.lock:
            server.records.clear()
            server.routes.clear()
            holds = list(server.holds.values())
        for event in holds:
            event.set()
        return {"ok": True}
    if name in server.commands:
        return server.commands[name](cmd)
    return {"ok": False, "error": "unknown command %r" % name}


def load_module(server, path):
    spec = importlib.util.spec_from_file_location("mock_service_%d" % len(server.modules), path)
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    module.register(server)
    server.modules.append(module)


def module_settings(server, scheme, port):
    """The SETTINGS of every module, with {host}, {url} and {port} filled in."""
    host = "127.0.0.1:%d" % port
    url = "%s://%s" % (scheme, host)
    ca = getattr(server, "ca_file", None)
    merged = {}
    for module in server.modules:
        for service, values in getattr(module, "SETTINGS", {}).items():
            filled = {}
            for key, value in values.items():
                text = str(value).replace("{host}", host).replace("{url}", url).replace("{port}", str(port))
                if "{ca}" in text:
                    if ca is None:
                        continue  # no CA named: the setting is left out
                    text = text.replace("{ca}", ca)
                filled[key] = text
            merged.setdefault(service, {}).update(filled)
    return merged


def main():
    parser = argparse.ArgumentParser(description="loopback stand-in of remote web services")
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--cert")
    parser.add_argument("--key")
    parser.add_argument("--module", action="append", default=[])
    parser.add_argument("--data")
    parser.add_argument("--ca", help="the CA file of this run (fills {ca} in the modules' settings)")
    args = parser.parse_args()

    ssl_context = None
    if args.cert:
        ssl_context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        ssl_context.load_cert_chain(args.cert, args.key)

    server = MockHTTPServer(args.port, ssl_context)
    host, port = server.server_address
    assert ipaddress.ip_address(host) in ipaddress.ip_network("127.0.0.0/8")
    scratch = None
    server.ca_file = str(pathlib.Path(args.ca).resolve()) if args.ca else None
    if args.data:
        server.data_dir = pathlib.Path(args.data)
        server.data_dir.mkdir(parents=True, exist_ok=True)
    elif args.module:
        scratch = tempfile.TemporaryDirectory(prefix="mock-service-")
        server.data_dir = pathlib.Path(scratch.name)
    for path in args.module:
        load_module(server, path)
    threading.Thread(target=server.serve_forever, kwargs={"poll_interval": 0.05},
                     daemon=True).start()
    scheme = "https" if ssl_context else "http"
    answer({"port": port, "scheme": scheme, "settings": module_settings(server, scheme, port)})

    for line in sys.stdin:
        line = line.strip()
        if not line:
            continue
        try:
            result = run_command(server, json.loads(line))
        except Exception as exc:  # a bad command is answered, never fatal
            result = {"ok": False, "error": "%s: %s" % (type(exc).__name__, exc)}
        answer(result)

    server.stopping.set()
    server.shutdown()
    server.server_close()
    if scratch is not None:
        scratch.cleanup()


if __name__ == "__main__":
    main()
