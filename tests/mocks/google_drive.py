"""The Drive of the Google stand-in (a helper of google.py, loaded by it): a
stateful, in-memory Drive (version 2) spoken to as JSON-RPC, with its files'
bytes under the server's data folder.

Routes (register_drive(server) adds them):
  POST /rpc   one JSON-RPC call (a JSON object) or a batch (a JSON array of
      calls). Content-Type must be application/json-rpc, every call must say
      "jsonrpc": "2.0" and "apiVersion": "v2" and carry an "id" (unique
      within a batch) and "method". A single call's error is sent with its
      code as the HTTP status; a batch answers 200 with one element per call
      ({"id", "result"} or {"id", "error"}), in the calls' order.
  GET /drive/content/<id>   the file's bytes (its "downloadUrl"); answers
      304 to an If-None-Match equal to the file's etag.
  GET /drive/export/<id>?mimeType=application/pdf   a native document's PDF
      (its "exportLinks"); other types are refused (400).
  Every route wants "Authorization: Bearer <token>" with a token the Drive
  knows (granted by the OAuth side or the "drive_grant" command) and that
  has not expired: else 401 with an "Invalid Credentials" error object. A
  token of the read-only scope (".../auth/drive.readonly") may only read:
  changes answer 403 "Insufficient Permission".

Methods: drive.files.get {fileId}, drive.files.insert {resource} (metadata
only; uploads come through upload_finished()), drive.files.patch {fileId,
resource} (title, description, mimeType, parents), drive.files.delete
{fileId} (a folder takes its children with it), drive.children.list
{folderId, maxResults (1..1000, default 100), pageToken}. "root" names the
root folder. A missing required parameter is 400 "Required parameter: X", an
unknown file 404 "File not found: X", an unknown method 404, a page token of
another listing 400 "Invalid Value".

Files are "drive#file" objects: id, title, mimeType, parents (parent
references), etag (changes with every change), created and modified dates,
fileSize and md5Checksum and downloadUrl for files with content,
exportLinks for native documents ("application/vnd.google-apps.*" other than
folders), ownerNames.

Commands:
  {"cmd": "drive_grant", "token": t, "scope": s}   the Drive accepts t
  {"cmd": "drive_expire_tokens"}   every token known so far stops working
  {"cmd": "drive_seed", "parent": id|"root", "folders": [title, ...],
   "files": [{"title", "text" | "size", "mimeType", "originalFilename",
              "downloadUrl", "modifiedDate"}, ...],
   "count": n, "prefix": text}   makes folders and files (count files
   "<prefix><i>" of a few bytes each); -> {"ids": [...]} in that order.
   "downloadUrl" and "modifiedDate" replace what the Drive would say (a file
   whose content lies elsewhere, an older file)
  {"cmd": "drive_fail", "method": m, "code": c, "times": n}   the next n calls
   of the method fail with that code ("Backend Error")
  {"cmd": "drive_hold", "endpoint": method, "name": n, "times": k}   the next k
   calls of the method (drive.files.get, drive.children.list) wait for
   {"cmd": "release", "hold": n}
  {"cmd": "drive_file", "id": id} -> {"file": {...}, "sha256", "size"}
  {"cmd": "drive_find", "title": t} -> {"ids": [...]} of files so titled
  {"cmd": "drive_requests"} -> {"calls": [{"method", "params"}, ...]}
"""

import base64
import datetime
import hashlib
import json
import secrets
import shutil
import threading
import os
import sys
from urllib.parse import parse_qs

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from mock_holds import Holds  # noqa: E402

FOLDER = "application/vnd.google-apps.folder"
NATIVE = "application/vnd.google-apps."
ROOT = "0AROOTFOLDER"
READONLY_SCOPE_SUFFIX = "/auth/drive.readonly"
READ_METHODS = {"drive.files.get", "drive.children.list"}
# A PDF page that says which document it is.
PDF = ("%%PDF-1.4\n1 0 obj<</Type/Catalog/Pages 2 0 R>>endobj\n"
       "2 0 obj<</Type/Pages/Kids[3 0 R]/Count 1>>endobj\n"
       "3 0 obj<</Type/Page/Parent 2 0 R/MediaBox[0 0 200 100]>>endobj\n"
       "%% export of %s\ntrailer<</Root 1 0 R>>\n%%%%EOF\n")


class RPCError(Exception):
    def __init__(self, code, message, reason):
        Exception.__init__(self, message)
        self.code = code
        self.message = message
        self.reason = reason

    def error(self):
        return {"code": self.code, "message": self.message,
                "data": [{"domain": "global", "reason": self.reason, "message": self.message}]}


def _now():
    return datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%dT%H:%M:%S.%f")[:-3] + "Z"


def _header(record, name):
    return next((v for k, v in record["headers"] if k.lower() == name.lower()), None)


class Drive:
    def __init__(self, server):
        self.server = server
        self.lock = threading.Lock()
        self.folder = server.data_dir / "drive"
        self.folder.mkdir(parents=True, exist_ok=True)
        self.files = {}
        self.order = []  # ids in creation order: listings follow it
        self.tokens = {}  # token -> scope
        self.expired = set()
        self.calls = []
        self.failures = {}  # method -> [code, ...] of the next calls
        self.holds = Holds(server, ("drive.files.get", "drive.children.list"))
        self.etag_counter = 0
        self._add({"id": ROOT, "title": "My Drive", "mimeType": FOLDER, "parents": []})

    # Addresses ------------------------------------------------------------

    def base_url(self):
        scheme = "https" if self.server.ssl_context is not None else "http"
        return "%s://127.0.0.1:%d" % (scheme, self.server.server_address[1])

    # State (callers hold the lock) ----------------------------------------

    def _etag(self):
        self.etag_counter += 1
        return '"%s/%d"' % (secrets.token_hex(4), self.etag_counter)

    def _add(self, resource, content=None):
        fid = resource.get("id") or secrets.token_urlsafe(12).replace("-", "A").replace("_", "B")
        now = _now()
        entry = {"kind": "drive#file", "id": fid, "title": resource.get("title") or "Untitled",
                 "mimeType": resource.get("mimeType") or "application/octet-stream",
                 "parents": [p for p in resource.get("parents", [])],
                 "createdDate": now, "modifiedDate": now, "ownerNames": ["Test User"],
                 "labels": {"starred": False, "hidden": False, "trashed": False,
                            "restricted": False, "viewed": True}}
        if "description" in resource:
            entry["description"] = resource["description"]
        self.files[fid] = entry
        self.order.append(fid)
        self._set_content(entry, content)
        return entry

    def _set_content(self, entry, content_path):
        """Gives a file its bytes (a path that is moved in) or none."""
        fid = entry["id"]
        for key in ("downloadUrl", "fileSize", "md5Checksum", "exportLinks", "webContentLink"):
            entry.pop(key, None)
        if entry["mimeType"] == FOLDER:
            pass
        elif entry["mimeType"].startswith(NATIVE):
            entry["exportLinks"] = {"application/pdf": "%s/drive/export/%s?mimeType=application/pdf"
                                    % (self.base_url(), fid)}
        else:
            target = self.folder / fid
            if content_path is not None:
                shutil.move(str(content_path), str(target))
            elif not target.exists():
                target.write_bytes(b"")
            md5 = hashlib.md5()
            with open(target, "rb") as f:
                for piece in iter(lambda: f.read(1 << 20), b""):
                    md5.update(piece)
            entry["fileSize"] = str(target.stat().st_size)
            entry["md5Checksum"] = md5.hexdigest()
            entry["downloadUrl"] = "%s/drive/content/%s?e=download" % (self.base_url(), fid)
        entry["etag"] = self._etag()
        entry["modifiedDate"] = _now()

    def _resolve(self, fid):
        return ROOT if fid == "root" else fid

    def _file(self, fid):
        entry = self.files.get(self._resolve(fid))
        if entry is None:
            raise RPCError(404, "File not found: %s" % fid, "notFound")
        return entry

    def _parent_refs(self, resource):
        refs = []
        for ref in resource.get("parents") or [{"id": "root"}]:
            if not isinstance(ref, dict) or not isinstance(ref.get("id"), str):
                raise RPCError(400, "Invalid Value", "invalid")
            parent = self._file(ref["id"])
            if parent["mimeType"] != FOLDER:
                raise RPCError(400, "The parent is not a folder: %s" % ref["id"], "invalid")
            refs.append({"kind": "drive#parentReference", "id": parent["id"], "isRoot": parent["id"] == ROOT,
                         "selfLink": "%s/drive/v2/files/%s" % (self.base_url(), parent["id"])})
        return refs

    def _children(self, fid):
        return [c for c in self.order if any(p["id"] == fid for p in self.files[c]["parents"])]

    def _public(self, entry):
        out = json.loads(json.dumps(entry))
        out["selfLink"] = "%s/drive/v2/files/%s" % (self.base_url(), entry["id"])
        return out

    # Methods --------------------------------------------------------------

    @staticmethod
    def _required(params, name):
        value = params.get(name)
        if not isinstance(value, str) or not value:
            raise RPCError(400, "Required parameter: %s" % name, "required")
        return value

    @staticmethod
    def _resource(params):
        resource = params.get("resource")
        if not isinstance(resource, dict):
            raise RPCError(400, "Required parameter: resource", "required")
        for key in ("title", "description", "mimeType"):
            if key in resource and not isinstance(resource[key], str):
                raise RPCError(400, "Invalid Value", "invalid")
        return resource

    def call(self, method, params, scope):
        if not isinstance(params, dict):
            raise RPCError(400, "Invalid Value", "invalid")
        if scope.endswith(READONLY_SCOPE_SUFFIX) and method not in READ_METHODS:
            raise RPCError(403, "Insufficient Permission", "insufficientPermissions")
        with self.lock:
            self.calls.append({"method": method, "params": params})
            codes = self.failures.get(method)
            if codes:
                raise RPCError(codes.pop(0), "Backend Error", "backendError")
            if method == "drive.files.get":
                return self._public(self._file(self._required(params, "fileId")))
            if method == "drive.files.insert":
                resource = self._resource(params)
                refs = self._parent_refs(resource)
                return self._public(self._add(dict(resource, parents=refs, id=None)))
            if method == "drive.files.patch":
                entry = self._file(self._required(params, "fileId"))
                resource = self._resource(params)
                if entry["id"] == ROOT:
                    raise RPCError(403, "The root folder cannot be changed", "forbidden")
                for key in ("title", "description"):
                    if key in resource:
                        entry[key] = resource[key]
                if "parents" in resource:
                    entry["parents"] = self._parent_refs(resource)
                entry["etag"] = self._etag()
                entry["modifiedDate"] = _now()
                return self._public(entry)
            if method == "drive.files.delete":
                entry = self._file(self._required(params, "fileId"))
                if entry["id"] == ROOT:
                    raise RPCError(403, "The root folder cannot be deleted", "forbidden")
                self._delete(entry["id"])
                return {}
            if method == "drive.children.list":
                return self._list(params)
        raise RPCError(404, "Method not found: %s" % method, "notFound")

    def _delete(self, fid):
        for child in self._children(fid):
            entry = self.files.get(child)
            if entry is None:
                continue
            entry["parents"] = [p for p in entry["parents"] if p["id"] != fid]
            if not entry["parents"]:
                self._delete(child)
        self.files.pop(fid, None)
        self.order.remove(fid)
        (self.folder / fid).unlink(missing_ok=True)

    def _list(self, params):
        folder = self._file(self._required(params, "folderId"))
        limit = params.get("maxResults", 100)
        if isinstance(limit, str) and limit.isdigit():
            limit = int(limit)
        if not isinstance(limit, int) or isinstance(limit, bool) or not 1 <= limit <= 1000:
            raise RPCError(400, "Invalid Value", "invalid")
        start = 0
        token = params.get("pageToken")
        if token is not None:
            try:
                owner, _, offset = base64.urlsafe_b64decode(token.encode()).decode().partition(":")
                start = int(offset)
            except (ValueError, UnicodeDecodeError, AttributeError):
                raise RPCError(400, "Invalid Value", "invalid")
            if owner != folder["id"] or start < 0:
                raise RPCError(400, "Invalid Value", "invalid")
        children = self._children(folder["id"])
        page = children[start:start + limit]
        result = {"kind": "drive#childList", "etag": self._etag(),
                  "selfLink": "%s/drive/v2/files/%s/children" % (self.base_url(), folder["id"]),
                  "items": [{"kind": "drive#childReference", "id": c,
                             "selfLink": "%s/drive/v2/files/%s/children/%s" % (self.base_url(), folder["id"], c),
                             "childLink": "%s/drive/v2/files/%s" % (self.base_url(), c)} for c in page]}
        if start + limit < len(children):
            result["nextPageToken"] = base64.urlsafe_b64encode(
                ("%s:%d" % (folder["id"], start + limit)).encode()).decode()
        return result

    # Uploads --------------------------------------------------------------

    def upload_started(self, call, scope):
        """Checks an upload's JSON-RPC call before its bytes come; raises RPCError."""
        if not isinstance(call, dict) or call.get("method") != "drive.files.insert":
            raise RPCError(400, "Only drive.files.insert takes an upload here", "invalid")
        if scope.endswith(READONLY_SCOPE_SUFFIX):
            raise RPCError(403, "Insufficient Permission", "insufficientPermissions")
        params = call.get("params") or {}
        with self.lock:
            self._parent_refs(self._resource(params))

    def upload_finished(self, call, content_path, content_type):
        """Makes the file of a finished upload; the JSON-RPC reply."""
        params = call.get("params") or {}
        with self.lock:
            self.calls.append({"method": call.get("method"), "params": params, "upload": True})
            try:
                resource = self._resource(params)
                refs = self._parent_refs(resource)
            except RPCError as e:
                return {"jsonrpc": "2.0", "id": call.get("id"), "error": e.error()}
            resource = dict(resource, parents=refs, id=None)
            resource.setdefault("mimeType", content_type)
            entry = self._add(resource, content_path)
            return {"jsonrpc": "2.0", "id": call.get("id"), "result": self._public(entry)}

    # Authorization ----------------------------------------------------------

    def scope_of(self, record):
        """The scope of the request's bearer token; raises RPCError 401."""
        value = _header(record, "Authorization") or ""
        scheme, _, token = value.partition(" ")
        with self.lock:
            scope = self.tokens.get(token) if scheme == "Bearer" else None
            if scope is None or token in self.expired:
                raise RPCError(401, "Invalid Credentials", "authError")
            return scope

    def grant(self, token, scope):
        with self.lock:
            self.tokens[token] = scope

    # Commands -----------------------------------------------------------------

    def seed(self, cmd):
        ids = []
        with self.lock:
            refs = self._parent_refs({"parents": [{"id": cmd.get("parent", "root")}]})
            for title in cmd.get("folders", []):
                ids.append(self._add({"title": title, "mimeType": FOLDER, "parents": refs})["id"])
            files = list(cmd.get("files", []))
            files += [{"title": "%s%d" % (cmd.get("prefix", "file"), i), "text": "file %d\n" % i}
                      for i in range(int(cmd.get("count", 0)))]
            for spec in files:
                mime = spec.get("mimeType", "application/octet-stream")
                path = None
                if not mime.startswith(NATIVE):
                    path = self.folder / ("seed-" + secrets.token_hex(8))
                    if "size" in spec:
                        with open(path, "wb") as f:
                            f.truncate(int(spec["size"]))
                    else:
                        path.write_bytes(spec.get("text", "").encode())
                entry = self._add({"title": spec["title"], "mimeType": mime, "parents": refs}, path)
                for key in ("originalFilename", "downloadUrl", "modifiedDate"):
                    if key in spec:
                        entry[key] = spec[key]
                ids.append(entry["id"])
        return {"ok": True, "ids": ids}

    def fail(self, cmd):
        with self.lock:
            self.failures.setdefault(cmd["method"], []).extend([int(cmd.get("code", 500))] * int(cmd.get("times", 1)))
        return {"ok": True}

    def describe(self, cmd):
        with self.lock:
            entry = self._file(cmd["id"])
            out = {"ok": True, "file": self._public(entry)}
            path = self.folder / entry["id"]
            if "downloadUrl" in entry:
                h = hashlib.sha256()
                with open(path, "rb") as f:
                    for piece in iter(lambda: f.read(1 << 20), b""):
                        h.update(piece)
                out["sha256"] = h.hexdigest()
                out["size"] = path.stat().st_size
            return out


def _reply_json(handler, status, obj, extra=()):
    handler.reply({"status": status, "headers": [["Content-Type", "application/json; charset=UTF-8"]] + list(extra),
                   "body": json.dumps(obj)})


def reply_error(handler, error):
    """An error object as the service sends it (401 with its challenge)."""
    _auth_failure(handler, error)


def _auth_failure(handler, error):
    _reply_json(handler, error.code, {"error": error.error()},
                [["WWW-Authenticate", 'Bearer realm="https://accounts.google.com/"']] if error.code == 401 else [])


def register_drive(server):
    """Adds the Drive's routes and commands to the server; the Drive."""
    drive = Drive(server)

    def rpc(handler, record, body):
        try:
            scope = drive.scope_of(record)
        except RPCError as e:
            return _auth_failure(handler, e)
        if not (_header(record, "Content-Type") or "").startswith("application/json-rpc"):
            return _reply_json(handler, 400, {"error": RPCError(400, "Content-Type must be application/json-rpc",
                                                                "parseError").error()})
        try:
            payload = json.loads(body)
        except ValueError:
            return _reply_json(handler, 400, {"error": RPCError(400, "Parse Error", "parseError").error()})
        batch = isinstance(payload, list)
        calls = payload if batch else [payload]
        if batch and not calls:
            return _reply_json(handler, 400, {"error": RPCError(400, "Empty batch", "invalid").error()})
        ids = [c.get("id") if isinstance(c, dict) else None for c in calls]
        if batch and len(set(map(json.dumps, ids))) != len(ids):
            return _reply_json(handler, 400, {"error": RPCError(400, "Duplicate request ids", "invalid").error()})
        answers = []
        for call in calls:
            answer = {"jsonrpc": "2.0", "id": call.get("id") if isinstance(call, dict) else None}
            try:
                if (not isinstance(call, dict) or call.get("jsonrpc") != "2.0" or call.get("apiVersion") != "v2"
                        or not isinstance(call.get("method"), str) or "id" not in call):
                    raise RPCError(400, "Invalid Request", "invalid")
                drive.holds.wait(call["method"])
                answer["result"] = drive.call(call["method"], call.get("params", {}), scope)
            except RPCError as e:
                answer["error"] = e.error()
            answers.append(answer)
        if batch:
            return _reply_json(handler, 200, answers)
        status = answers[0]["error"]["code"] if "error" in answers[0] else 200
        _reply_json(handler, status, answers[0])

    def content(handler, record, body):
        try:
            drive.scope_of(record)
            with drive.lock:
                entry = drive._file(record["path"].rsplit("/", 1)[-1])
                if "downloadUrl" not in entry:
                    raise RPCError(400, "The file has no content to download", "invalid")
                etag = entry["etag"]
                path = drive.folder / entry["id"]
                size = path.stat().st_size
                stream = open(path, "rb")
        except RPCError as e:
            return _auth_failure(handler, e)
        with stream:
            if _header(record, "If-None-Match") == etag:
                return handler.reply({"status": 304, "headers": [["ETag", etag]]})
            handler.wfile.write(("HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\n"
                                 "Content-Length: %d\r\nETag: %s\r\n\r\n" % (size, etag)).encode())
            for piece in iter(lambda: stream.read(1 << 20), b""):
                handler.wfile.write(piece)

    def export(handler, record, body):
        try:
            drive.scope_of(record)
            with drive.lock:
                entry = drive._file(record["path"].rsplit("/", 1)[-1])
            wanted = parse_qs(record["query"] or "").get("mimeType")
            if "exportLinks" not in entry or wanted != ["application/pdf"]:
                raise RPCError(400, "Export to this type is not supported", "invalid")
        except RPCError as e:
            return _auth_failure(handler, e)
        handler.reply({"status": 200, "headers": [["Content-Type", "application/pdf"]],
                       "body": PDF % entry["title"]})

    def grant(cmd):
        drive.grant(str(cmd["token"]), str(cmd.get("scope", "")))
        return {"ok": True}

    def expire(cmd):
        with drive.lock:
            drive.expired.update(drive.tokens)
        return {"ok": True}

    def find(cmd):
        with drive.lock:
            return {"ok": True, "ids": [f for f in drive.order if drive.files[f]["title"] == cmd["title"]]}

    def calls(cmd):
        with drive.lock:
            return {"ok": True, "calls": list(drive.calls)}

    server.add_route("POST", "/rpc", handler=rpc)
    server.add_route("GET", "/drive/content/", handler=content, prefix=True)
    server.add_route("GET", "/drive/export/", handler=export, prefix=True)
    server.add_command("drive_grant", grant)
    server.add_command("drive_expire_tokens", expire)
    server.add_command("drive_seed", drive.seed)
    server.add_command("drive_file", drive.describe)
    server.add_command("drive_find", find)
    server.add_command("drive_requests", calls)
    server.add_command("drive_fail", drive.fail)
    server.add_command("drive_hold", drive.holds.command)
    return drive
