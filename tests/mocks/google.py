"""Stand-in of Google's APIs host (SETTINGS Google.APIsHost), a module of
mock_server.py. It plays the resumable media upload of the Drive API; the
OAuth and Drive routes join it later.

Resumable upload:
  POST /upload/...?uploadType=resumable   announces an upload: the header
      X-Upload-Content-Length (decimal, required) is the body's length,
      X-Upload-Content-Type its type; the request's own body is the metadata.
      -> 200 with "Location": the session's upload URL (absolute).
      Refused with 400: another uploadType, a missing or malformed length.
  PUT <upload URL>   one chunk: "Content-Range: bytes A-B/N" and exactly
      B-A+1 bytes, where A is what the server holds and N the announced
      length; or the status query "Content-Range: bytes */N" with no body.
      -> 308 while incomplete, with "Range: bytes=0-H" when H+1 bytes are
      held (none when nothing is), or 200 with the file's JSON once all N
      bytes are there ("sha256" of the bytes received, "size", the metadata).
      Refused: an unknown session (404); a range that does not start at what
      is held, a length other than N, a body longer or shorter than its range,
      a chunk after completion (400).
  The server persists a chunk only up to a multiple of its granularity
  (1 by default: everything), as the real service keeps whole 256 KiB
  units of a chunk that is not the last; the 308's Range tells the client.

Commands:
  {"cmd": "google_uploads"} -> {"uploads": [{"id", "held", "total",
      "complete", "sha256" (once complete), "metadata", "content_type", "chunks": [[A, B], ...],
      "queries": n}]}, oldest first
  {"cmd": "google_configure", "granularity": g}
  {"cmd": "google_drop_chunks", "count": n}: the next n chunks are read,
      nothing of them is kept, and their answer breaks off inside its body
      (the connection closes), as when a connection is lost mid-answer
  {"cmd": "google_forget", "id": s, "held": n}: the session keeps only its
      first n bytes (as if the rest had been lost)
  {"cmd": "google_next_location", "location": text}: the next announcement
      or 308 answers with this Location text as it stands (relative or odd
      ones included; "{id}" stands for the session's id)
The bodies live under the server's data folder, uploads/<session id>.
"""

import hashlib
import json
import re
import secrets
import threading
from urllib.parse import parse_qs

SETTINGS = {"Google": {"APIsHost": "{host}"}}

_RANGE = re.compile(r"^bytes (\d+)-(\d+)/(\d+)$")
_QUERY = re.compile(r"^bytes \*/(\d+)$")


class Upload:
    def __init__(self, uid, total, content_type, metadata, path):
        self.id = uid
        self.total = total
        self.content_type = content_type
        self.metadata = metadata
        self.path = path
        self.held = 0
        self.chunks = []
        self.queries = 0
        self.lock = threading.Lock()

    def digest(self):
        h = hashlib.sha256()
        with open(self.path, "rb") as f:
            while True:
                piece = f.read(1 << 20)
                if not piece:
                    break
                h.update(piece)
        return h.hexdigest()

    def resource(self):
        return {"kind": "drive#file", "id": self.id, "size": str(self.total),
                "mimeType": self.content_type, "sha256": self.digest(),
                "title": self.metadata.get("title", "") if isinstance(self.metadata, dict) else ""}


class GoogleState:
    def __init__(self, server):
        self.server = server
        self.lock = threading.Lock()
        self.uploads = {}
        self.order = []
        self.granularity = 1
        self.drop = 0
        self.next_location = None
        self.folder = server.data_dir / "uploads"
        self.folder.mkdir(parents=True, exist_ok=True)

    def base_url(self, handler):
        scheme = "https" if self.server.ssl_context is not None else "http"
        return "%s://127.0.0.1:%d" % (scheme, self.server.server_address[1])

    def take_location(self, default, uid):
        with self.lock:
            location, self.next_location = self.next_location, None
        return default if location is None else location.replace("{id}", uid)


def _header(record, name):
    return next((v for k, v in record["headers"] if k.lower() == name.lower()), None)


def _error(handler, status, message):
    handler.reply({"status": status, "headers": [["Content-Type", "application/json"]],
                   "body": json.dumps({"error": {"code": status, "message": message}})})


def register(server):
    state = GoogleState(server)

    def announce(handler, record, body):
        query = parse_qs(record["query"] or "")
        if query.get("uploadType") != ["resumable"]:
            return _error(handler, 400, "uploadType must be resumable")
        length = _header(record, "X-Upload-Content-Length")
        if length is None or not length.isdigit():
            return _error(handler, 400, "X-Upload-Content-Length is required")
        try:
            metadata = json.loads(body) if body else {}
        except ValueError:
            return _error(handler, 400, "the metadata is no JSON")
        uid = secrets.token_hex(8)
        path = state.folder / uid
        path.write_bytes(b"")
        upload = Upload(uid, int(length), _header(record, "X-Upload-Content-Type") or "application/octet-stream",
                        metadata, path)
        with state.lock:
            state.uploads[uid] = upload
            state.order.append(uid)
        location = state.take_location("%s/upload/resumable/%s?upload_id=%s" % (state.base_url(handler), uid, uid), uid)
        handler.reply({"status": 200, "headers": [["Location", location]], "body": ""})

    def incomplete(handler, upload):
        headers = []
        if upload.held > 0:
            headers.append(["Range", "bytes=0-%d" % (upload.held - 1)])
        location = state.take_location(None, upload.id)
        if location is not None:
            headers.append(["Location", location])
        handler.reply({"status": 308, "reason": "Resume Incomplete", "headers": headers, "body": ""})

    def complete(handler, upload):
        handler.reply({"status": 200, "headers": [["Content-Type", "application/json"]],
                       "body": json.dumps(upload.resource())})

    def chunk(handler, record, reader):
        uid = record["path"].rsplit("/", 1)[-1]
        with state.lock:
            upload = state.uploads.get(uid)
            dropping = state.drop > 0
            if dropping:
                state.drop -= 1
        if upload is None:
            reader.read_all()
            return _error(handler, 404, "no such upload session")
        if dropping:  # the connection breaks while the answer comes back
            reader.read_all()
            handler.reply({"status": 503, "body": "x" * 64, "close_after": 8})
            return
        content_range = _header(record, "Content-Range") or ""
        with upload.lock:
            query = _QUERY.match(content_range)
            if query:
                reader.read_all()
                upload.queries += 1
                if int(query.group(1)) != upload.total:
                    return _error(handler, 400, "the length differs from the announced one")
                return complete(handler, upload) if upload.held == upload.total else incomplete(handler, upload)
            m = _RANGE.match(content_range)
            if not m:
                reader.read_all()
                return _error(handler, 400, "Content-Range is missing or malformed")
            first, last, total = (int(g) for g in m.groups())
            if total != upload.total or last < first or last >= total:
                reader.read_all()
                return _error(handler, 400, "the range does not fit the announced length")
            if upload.held == upload.total:
                reader.read_all()
                return _error(handler, 400, "the upload is complete")
            if first != upload.held:
                reader.read_all()
                return _error(handler, 400, "the range starts at %d, the server holds %d" % (first, upload.held))
            want = last - first + 1
            got = 0
            with open(upload.path, "r+b") as f:
                f.seek(first)
                while True:
                    piece = reader.read()
                    if not piece:
                        break
                    got += len(piece)
                    if got > want:
                        break
                    f.write(piece)
                if got != want:
                    f.truncate(first)
                    if not reader.done:
                        reader.read_all()
                    return _error(handler, 400, "the body has %d bytes, the range %d" % (got, want))
                # Whole units only, unless this chunk ends the upload.
                end = first + got
                if end < upload.total:
                    end -= end % state.granularity
                f.truncate(end)
            upload.held = end
            upload.chunks.append([first, last])
            if upload.held == upload.total:
                return complete(handler, upload)
            return incomplete(handler, upload)

    def uploads(cmd):
        out = []
        with state.lock:
            listed = [state.uploads[uid] for uid in state.order]
        for u in listed:
            with u.lock:
                complete = u.held == u.total
                out.append({"id": u.id, "held": u.held, "total": u.total, "complete": complete,
                            "sha256": u.digest() if complete else None, "metadata": u.metadata, "content_type": u.content_type,
                            "chunks": list(u.chunks), "queries": u.queries})
        return {"ok": True, "uploads": out}

    def configure(cmd):
        with state.lock:
            state.granularity = max(1, int(cmd.get("granularity", state.granularity)))
        return {"ok": True}

    def drop_chunks(cmd):
        with state.lock:
            state.drop = int(cmd["count"])
        return {"ok": True}

    def forget(cmd):
        with state.lock:
            upload = state.uploads[cmd["id"]]
        with upload.lock:
            upload.held = min(upload.held, int(cmd["held"]))
            with open(upload.path, "r+b") as f:
                f.truncate(upload.held)
        return {"ok": True}

    def next_location(cmd):
        with state.lock:
            state.next_location = str(cmd["location"])
        return {"ok": True}

    server.add_route("POST", "/upload/", handler=announce, prefix=True)
    server.add_route("PUT", "/upload/resumable/", handler=chunk, prefix=True, stream=True)
    server.add_command("google_uploads", uploads)
    server.add_command("google_configure", configure)
    server.add_command("google_drop_chunks", drop_chunks)
    server.add_command("google_forget", forget)
    server.add_command("google_next_location", next_location)
