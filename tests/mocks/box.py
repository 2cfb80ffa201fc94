"""Stand-in of the Box API 2.0 (uploads 2.1) and its OAuth 2 endpoints.

State: the registered client (CLIENT_ID, CLIENT_SECRET; the redirect URI
"boxsdk-<client id>://boxsdkoauth2redirect"), authorization codes, access and
refresh tokens, and a tree of folders (root "0", "All Files") and files kept on
disk as the same tree under the server's data folder: the root folder is the
data folder itself, a folder is a directory, a file is a file of its name
(what is there when the server starts is the tree it starts with; links and
other special files are passed over). Names the service refuses ("", "." and
"..", "/" or "\\", control characters, a blank at either end, more than 255
bytes) never reach the disk.

OAuth 2 runs on python3-oauthlib's WebApplicationServer: the authorize
endpoint checks the client, the response type and the redirect URI and shows
the consent page (HTML, a visitor cookie "box_visitor" set) with the links
"Allow" (also offered as "Grant access"), "Deny" and "Use single sign-on";
"Allow" (/oauth2/authorize/grant, same query) checks the request again and redirects
to the redirect URI with a code and the state it was given (or with "error"
after the "deny" command); "Deny" (/oauth2/authorize/deny) redirects with
error=access_denied and the state. "Use single sign-on" (/sso/login, same
query) stands for a company's sign-on server: HTTP Basic login (realm
"Company SSO", user SSO_USER, password SSO_PASSWORD), refused with 401 and a
"WWW-Authenticate" field until the right pair comes, then the same consent
page. The token endpoint takes
the authorization-code and refresh-token grants with the client id and
secret in a form body (refused unless labelled
application/x-www-form-urlencoded), and refresh tokens are good for one use.
Every API request needs a live bearer token; one that is unknown or expired
gets 401 with 'WWW-Authenticate: Bearer realm="Service",
error="invalid_token", ...', one that is missing gets 401 with only the realm.

API (JSON answers and error bodies as the service writes them):
  GET    /2.0/folders/{id}                  full folder
  GET    /2.0/folders/{id}/items            a page (limit, offset, fields)
  POST   /2.0/folders                       {"name", "parent": {"id"}}; 409 on a name in use
  DELETE /2.0/folders/{id}[?recursive=true] 400 folder_not_empty without it
  GET    /2.0/files/{id}                    full file
  DELETE /2.0/files/{id}
  GET    /2.0/files/{id}/content            302 to a one-use address on a second
                                            origin (another port), which sends the bytes
  GET    /2.0/files/{id}/thumbnail.png      a PNG for .png/.jpg/.jpeg names, else 404
                                            (202 with Retry-After while "thumbnail_pending" says)
  GET    /2.0/users/me                      the signed-in user
  POST   /api/2.1/files/content             multipart/form-data with "parent_id" and a
                                            "file" part named by its filename; the body is
                                            parsed with python's email parser
  POST   /api/2.1/files/{id}/content        the same, replacing a file's contents
Uploads need Content-Length (411 without) and answer the new file (201).

Commands:
  {"cmd": "expire"[, "token": t]}     access tokens (all, or one) are refused from now on
  {"cmd": "token_lifetime", "seconds": n}   lifetime of tokens issued from now (3600)
  {"cmd": "issue_tokens"}             a fresh token pair, as the token endpoint would give
  {"cmd": "deny", "error": "access_denied"}   the next authorize redirects with this error
  {"cmd": "hold", "endpoint": e, "name": n, "times": k}
      the next k answers (default 1) of endpoint e ("authorize", "token", "api",
      "upload", "content") wait for {"cmd": "release", "hold": n}
  {"cmd": "token_requests"}           each token request: grant type and status
  {"cmd": "issued_tokens"}            every access and refresh token issued so far
  {"cmd": "data_dir"}                 the folder that holds the root folder's items
  {"cmd": "state"}                    the folders and files (name, parent, size, sha1)
  {"cmd": "populate", "parent": p, "name": n, "count": k, "files": [{"name", "size"}, ...]}
      a new folder n under p (default "0") holding k files "file-001.txt".. (sizes 1024 * i)
      and the named files, made directly (no upload); answers its "id" and the files' "ids"
  {"cmd": "thumbnail_pending", "id": file, "times": k, "retry_after": "3"}
      the next k thumbnail requests of the file answer 202 with that Retry-After ("" for none)
  {"cmd": "sso_logins"}               each /sso/login request: user name tried (null: none), status
"""

import base64
import datetime
import html
import email.parser
import email.policy
import hashlib
import json
import os
import re
import secrets
import struct
import threading
import time
import types
import urllib.parse
import zlib

from oauthlib.oauth2 import WebApplicationServer
from oauthlib.oauth2.rfc6749 import errors as oauth_errors

from mock_seed import seed_folder
from oauth2_grants import CodeGrantValidator, Holds, TokenCommands

CLIENT_ID = "lantrelboxmockclient0000000000ab"
CLIENT_SECRET = "LantrelBoxMockSecret0000000000Zz"
SETTINGS = {"Box": {"APIHost": "{host}", "UploadHost": "{host}", "ClientID": CLIENT_ID, "ClientSecret": CLIENT_SECRET}}

REDIRECT_URI = "boxsdk-%s://boxsdkoauth2redirect" % CLIENT_ID
SSO_USER = "employee"
SSO_PASSWORD = "correct horse"
SSO_REALM = "Company SSO"
USER = {"type": "user", "id": "17738362", "name": "Mock User", "login": "mock@example.com"}
NAME_LIMIT = 255


def now_text(t=None):
    moment = datetime.datetime.fromtimestamp(t if t is not None else time.time(), datetime.timezone.utc)
    return moment.strftime("%Y-%m-%dT%H:%M:%S-00:00")


def png_1x1():
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)
    header = struct.pack(">IIBBBBB", 1, 1, 8, 0, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(b"\x00\x80")) + \
        chunk(b"IEND", b"")


class Box(TokenCommands):
    def __init__(self, server):
        self.server = server
        self.lock = threading.RLock()
        self.root_dir = server.data_dir
        self.root_dir.mkdir(parents=True, exist_ok=True)
        self.next_id = 1000
        t = time.time()
        self.folders = {"0": {"id": "0", "name": "All Files", "parent": None, "created": t, "modified": t}}
        self.files = {}
        self.issued = []          # every token handed out, in order
        self.load_tree("0", self.root_dir)
        self.codes = {}
        self.access_tokens = {}   # token -> {"expires": t, "refresh": r}
        self.refresh_tokens = {}  # token -> {"client_id", "scopes"}
        self.token_lifetime = 3600
        self.deny_error = None
        self.holds = Holds(server, ("authorize", "token", "api", "upload", "content"))
        self.downloads = {}       # one-use key -> file id
        self.token_log = []
        self.content_port = None
        self.pending_thumbnails = {}  # file id -> [times left, Retry-After text]
        self.sso_log = []

    # ---- the tree on disk ------------------------------------------------------

    def disk_path(self, folder_id, name=None):
        """Where a folder (or, with a name, an item in it) lies on disk."""
        names = []
        while folder_id != "0":
            folder = self.folders[folder_id]
            names.insert(0, folder["name"])
            folder_id = folder["parent"]
        path = self.root_dir.joinpath(*names)
        return path if name is None else path / name

    def load_tree(self, folder_id, directory):
        for entry in sorted(os.scandir(directory), key=lambda e: e.name):
            if not valid_name(entry.name):
                continue
            info = entry.stat(follow_symlinks=False)
            if entry.is_dir(follow_symlinks=False):
                sub = {"id": self.new_id(), "name": entry.name, "parent": folder_id,
                       "created": info.st_mtime, "modified": info.st_mtime}
                self.folders[sub["id"]] = sub
                self.load_tree(sub["id"], entry.path)
            elif entry.is_file(follow_symlinks=False):
                with open(entry.path, "rb") as f:
                    digest = hashlib.sha1(f.read()).hexdigest()
                file_id = self.new_id()
                self.files[file_id] = {"id": file_id, "name": entry.name, "parent": folder_id, "size": info.st_size,
                                       "sha1": digest, "created": info.st_mtime, "modified": info.st_mtime,
                                       "version": 0}

    # ---- ids, names, JSON ---------------------------------------------------

    def new_id(self):
        with self.lock:
            self.next_id += 1
            return str(self.next_id)

    def children(self, folder_id):
        folders = sorted((f for f in self.folders.values() if f["parent"] == folder_id), key=lambda f: f["name"])
        files = sorted((f for f in self.files.values() if f["parent"] == folder_id), key=lambda f: f["name"])
        return folders, files

    def name_in_use(self, folder_id, name):
        folders, files = self.children(folder_id)
        return next((item for item in folders + files if item["name"] == name), None)

    def path_collection(self, parent_id):
        chain = []
        while parent_id is not None:
            folder = self.folders[parent_id]
            chain.insert(0, self.folder_mini(folder))
            parent_id = folder["parent"]
        return {"total_count": len(chain), "entries": chain}

    @staticmethod
    def folder_mini(folder):
        return {"type": "folder", "id": folder["id"], "sequence_id": None if folder["id"] == "0" else "0",
                "etag": None if folder["id"] == "0" else "0", "name": folder["name"]}

    @staticmethod
    def file_mini(f):
        return {"type": "file", "id": f["id"], "sequence_id": str(f["version"]), "etag": str(f["version"]),
                "sha1": f["sha1"], "name": f["name"]}

    def folder_size(self, folder_id):
        folders, files = self.children(folder_id)
        return sum(f["size"] for f in files) + sum(self.folder_size(f["id"]) for f in folders)

    def folder_json(self, folder):
        folders, files = self.children(folder["id"])
        entries = [self.folder_mini(f) for f in folders] + [self.file_mini(f) for f in files]
        parent = folder["parent"]
        result = self.folder_mini(folder)
        result.update({
            "created_at": None if folder["id"] == "0" else now_text(folder["created"]),
            "modified_at": None if folder["id"] == "0" else now_text(folder["modified"]),
            "description": "",
            "size": self.folder_size(folder["id"]),
            "path_collection": self.path_collection(parent),
            "created_by": USER, "modified_by": USER, "owned_by": USER,
            "shared_link": None,
            "folder_upload_email": None,
            "parent": None if parent is None else self.folder_mini(self.folders[parent]),
            "item_status": "active",
            "item_collection": {"total_count": len(entries), "entries": entries[:100], "offset": 0, "limit": 100,
                                "order": [{"by": "type", "direction": "ASC"}, {"by": "name", "direction": "ASC"}]},
        })
        return result

    def file_json(self, f):
        result = self.file_mini(f)
        result.update({
            "description": "",
            "size": f["size"],
            "path_collection": self.path_collection(f["parent"]),
            "created_at": now_text(f["created"]), "modified_at": now_text(f["modified"]),
            "content_created_at": now_text(f["created"]), "content_modified_at": now_text(f["modified"]),
            "created_by": USER, "modified_by": USER, "owned_by": USER,
            "shared_link": None,
            "parent": self.folder_mini(self.folders[f["parent"]]),
            "item_status": "active",
        })
        return result

    # ---- answers -------------------------------------------------------------

    def wait_if_held(self, endpoint):
        self.holds.wait(endpoint)

    def answer(self, handler, endpoint, status, body=None, headers=None, raw=None):
        self.wait_if_held(endpoint)
        headers = list(headers or [])
        if raw is not None:
            handler.reply({"status": status, "headers": headers, "body_hex": raw.hex()})
            return
        if body is not None:
            headers.append(["Content-Type", "application/json"])
        handler.reply({"status": status, "headers": headers,
                       "body": "" if body is None else json.dumps(body)})

    def error(self, handler, endpoint, status, code, message, headers=None, context=None):
        body = {"type": "error", "status": status, "code": code, "message": message,
                "help_url": "http://developers.box.com/docs/#errors", "request_id": secrets.token_hex(6)}
        if context is not None:
            body["context_info"] = context
        self.answer(handler, endpoint, status, body, headers)

    # ---- OAuth 2 ---------------------------------------------------------------

    def uri(self, handler):
        scheme = "https" if self.server.ssl_context is not None else "http"
        return "%s://127.0.0.1:%d%s" % (scheme, self.server.server_address[1], handler.path)

    def validated(self, handler, endpoint):
        """The authorization request's scopes and credentials, or None after answering 400."""
        uri = self.uri(handler).replace("/oauth2/authorize/grant", "/oauth2/authorize", 1)
        headers = dict(handler.headers.items())
        try:
            return self.oauth.validate_authorization_request(uri, "GET", None, headers), uri, headers
        except oauth_errors.OAuth2Error as exc:
            self.answer(handler, endpoint, 400, {"error": exc.error, "error_description": exc.description})
            return None

    def consent_page(self, handler, query, extra_headers=()):
        q = html.escape(query or "", quote=True)
        page = ("<html><head><title>Box | Grant access</title></head><body>"
                "<h1>Grant Lantrel access to your Box account</h1>"
                "<p>Lantrel would like to read and write the files and folders in your Box.</p>"
                '<p><a href="/oauth2/authorize/grant?%s">Allow</a></p>'
                '<p><a href="/oauth2/authorize/deny?%s">Deny</a></p>'
                '<p><a href="/sso/login?%s">Use single sign-on</a></p>'
                '<p><a href="/oauth2/authorize/grant?%s">Grant access</a></p>'
                "</body></html>") % (q, q, q, q)
        secure = "; Secure" if self.server.ssl_context is not None else ""
        headers = [["Content-Type", "text/html; charset=utf-8"],
                   ["Set-Cookie", "box_visitor=%s; Path=/%s; HttpOnly" % (secrets.token_hex(8), secure)]]
        self.wait_if_held("authorize")
        handler.reply({"status": 200, "headers": headers + [list(h) for h in extra_headers], "body": page})

    def authorize(self, handler, record, body):
        if self.validated(handler, "authorize") is None:
            return
        self.consent_page(handler, record["query"])

    def grant(self, handler, record, body):
        checked = self.validated(handler, "authorize")
        if checked is None:
            return
        (scopes, credentials), uri, headers = checked
        with self.lock:
            denied, self.deny_error = self.deny_error, None
        if denied:
            return self.redirect_with_error(handler, credentials, denied)
        result_headers, _, status = self.oauth.create_authorization_response(
            uri, "GET", None, headers, scopes, credentials)
        self.answer(handler, "authorize", status, headers=[[k, v] for k, v in result_headers.items()])

    def deny(self, handler, record, body):
        checked = self.validated(handler, "authorize")
        if checked is None:
            return
        (_, credentials), _, _ = checked
        self.redirect_with_error(handler, credentials, "access_denied")

    def redirect_with_error(self, handler, credentials, error):
        query = {"error": error, "error_description": "The user denied access to your application"}
        if credentials.get("state"):
            query["state"] = credentials["state"]
        location = credentials["redirect_uri"] + "?" + urllib.parse.urlencode(query)
        self.answer(handler, "authorize", 302, headers=[["Location", location]])

    def sso_login(self, handler, record, body):
        user = password = None
        authorization = handler.headers.get("Authorization") or ""
        if authorization[:6].lower() == "basic ":
            try:
                user, _, password = base64.b64decode(authorization[6:].strip()).decode("utf-8").partition(":")
            except (ValueError, UnicodeDecodeError):
                user = password = None
        ok = user == SSO_USER and password == SSO_PASSWORD
        with self.lock:
            self.sso_log.append({"user": user, "status": 200 if ok else 401})
        if not ok:
            handler.reply({"status": 401, "headers": [["WWW-Authenticate", 'Basic realm="%s"' % SSO_REALM],
                                                      ["Content-Type", "text/html; charset=utf-8"]],
                           "body": "<html><body><h1>401 Authorization Required</h1></body></html>"})
            return
        self.consent_page(handler, record["query"])

    def token(self, handler, record, body):
        content_type = (handler.headers.get("Content-Type") or "").split(";")[0].strip().lower()
        grant = urllib.parse.parse_qs(body.decode("utf-8", "replace")).get("grant_type", [""])[0]
        if content_type != "application/x-www-form-urlencoded":
            status, payload = 400, {"error": "invalid_request",
                                    "error_description": "Invalid grant_type parameter or parameter missing"}
        else:
            _, result_body, status = self.oauth.create_token_response(
                self.uri(handler), "POST", body.decode("utf-8", "replace"), dict(handler.headers.items()))
            payload = json.loads(result_body) if result_body else {}
            if status == 200:  # the service's fields
                payload.pop("scope", None)
                payload["token_type"] = "bearer"
                payload["restricted_to"] = []
        with self.lock:  # logged before the client can see the answer
            self.token_log.append({"grant_type": grant, "status": status})
        self.answer(handler, "token", status, payload)

    def authenticated(self, handler, endpoint, body):
        """True when the request carries a live bearer token; else answers 401."""
        authorization = handler.headers.get("Authorization")
        if authorization is None:
            self.answer(handler, endpoint, 401, headers=[["WWW-Authenticate", 'Bearer realm="Service"']])
            return False
        valid, _ = self.oauth.verify_request(self.uri(handler), handler.command, None,
                                             {"Authorization": authorization})
        if not valid:
            self.answer(handler, endpoint, 401, headers=[[
                "WWW-Authenticate",
                'Bearer realm="Service", error="invalid_token", '
                'error_description="The access token provided is invalid."']])
        return valid

    # ---- API ---------------------------------------------------------------------

    def api(self, handler, record, body):
        if not self.authenticated(handler, "api", body):
            return
        path = record["path"]
        query = urllib.parse.parse_qs(record["query"] or "", keep_blank_values=True)
        method = handler.command
        parts = path.split("/")[2:]  # after "/2.0"
        with self.lock:
            if parts[:1] == ["folders"]:
                return self.folders_api(handler, method, parts[1:], query, body)
            if parts[:1] == ["files"] and len(parts) >= 2:
                return self.files_api(handler, method, parts[1:], query)
            if parts == ["users", "me"] and method == "GET":
                return self.answer(handler, "api", 200, USER)
        self.error(handler, "api", 404, "not_found", "Not Found")

    def folders_api(self, handler, method, parts, query, body):
        if not parts and method == "POST":
            return self.create_folder(handler, body)
        folder = self.folders.get(parts[0]) if parts else None
        if folder is None:
            return self.error(handler, "api", 404, "not_found", "Not Found")
        if len(parts) == 1 and method == "GET":
            return self.answer(handler, "api", 200, self.folder_json(folder))
        if len(parts) == 2 and parts[1] == "items" and method == "GET":
            return self.items(handler, folder, query)
        if len(parts) == 1 and method == "DELETE":
            return self.delete_folder(handler, folder, query)
        return self.error(handler, "api", 405, "method_not_allowed", "Method Not Allowed")

    def items(self, handler, folder, query):
        try:
            limit = int(query.get("limit", ["100"])[0])
            offset = int(query.get("offset", ["0"])[0])
            if not 1 <= limit <= 1000 or offset < 0:
                raise ValueError
        except ValueError:
            return self.error(handler, "api", 400, "bad_request", "Invalid value for limit or offset")
        fields = [f for f in query.get("fields", [""])[0].split(",") if f]
        folders, files = self.children(folder["id"])
        entries = []
        for item in folders + files:
            entry = self.folder_mini(item) if item in folders else self.file_mini(item)
            full = self.folder_json(item) if item in folders else self.file_json(item)
            for field in fields:
                if field in full:
                    entry[field] = full[field]
            entries.append(entry)
        self.answer(handler, "api", 200, {
            "total_count": len(entries), "entries": entries[offset:offset + limit], "offset": offset,
            "limit": limit, "order": [{"by": "type", "direction": "ASC"}, {"by": "name", "direction": "ASC"}]})

    def check_name(self, handler, name):
        if not valid_name(name):
            self.error(handler, "api", 400, "item_name_invalid", "Item name invalid")
            return False
        return True

    def create_folder(self, handler, body):
        try:
            request = json.loads(body.decode("utf-8"))
            if not isinstance(request, dict):
                raise ValueError
        except (ValueError, UnicodeDecodeError):
            return self.error(handler, "api", 400, "bad_request", "Could not parse JSON")
        name = request.get("name")
        parent_id = (request.get("parent") or {}).get("id") if isinstance(request.get("parent"), dict) else None
        if not self.check_name(handler, name):
            return
        if parent_id not in self.folders:
            return self.error(handler, "api", 404, "not_found", "Not Found")
        existing = self.name_in_use(parent_id, name)
        if existing is not None:
            mini = self.folder_mini(existing) if existing["id"] in self.folders else self.file_mini(existing)
            return self.error(handler, "api", 409, "item_name_in_use", "Item with the same name already exists",
                              context={"conflicts": [mini]})
        t = time.time()
        folder = {"id": self.new_id(), "name": name, "parent": parent_id, "created": t, "modified": t}
        self.disk_path(parent_id, name).mkdir()
        self.folders[folder["id"]] = folder
        self.answer(handler, "api", 201, self.folder_json(folder))

    def delete_folder(self, handler, folder, query):
        if folder["id"] == "0":
            return self.error(handler, "api", 403, "access_denied_insufficient_permissions", "Access denied")
        folders, files = self.children(folder["id"])
        if (folders or files) and query.get("recursive", ["false"])[0] != "true":
            return self.error(handler, "api", 400, "folder_not_empty", "Cannot delete - folder not empty")
        self.remove_folder(folder["id"])
        self.answer(handler, "api", 204)

    def remove_folder(self, folder_id):
        folders, files = self.children(folder_id)
        for f in files:
            self.remove_file(f["id"])
        for f in folders:
            self.remove_folder(f["id"])
        path = self.disk_path(folder_id)
        del self.folders[folder_id]
        try:
            path.rmdir()
        except FileNotFoundError:
            pass

    def remove_file(self, file_id):
        f = self.files.pop(file_id)
        try:
            self.disk_path(f["parent"], f["name"]).unlink()
        except FileNotFoundError:
            pass

    def files_api(self, handler, method, parts, query):
        f = self.files.get(parts[0])
        if f is None:
            return self.error(handler, "api", 404, "not_found", "Not Found")
        if len(parts) == 1 and method == "GET":
            return self.answer(handler, "api", 200, self.file_json(f))
        if len(parts) == 1 and method == "DELETE":
            self.remove_file(f["id"])
            return self.answer(handler, "api", 204)
        if len(parts) == 2 and parts[1] == "content" and method == "GET":
            key = secrets.token_urlsafe(24)
            self.downloads[key] = f["id"]
            scheme = "https" if self.server.ssl_context is not None else "http"
            location = "%s://127.0.0.1:%d/d/%s/%s" % (scheme, self.content_port, key,
                                                       urllib.parse.quote(f["name"]))
            return self.answer(handler, "api", 302, headers=[["Location", location]])
        if len(parts) == 2 and parts[1] == "thumbnail.png" and method == "GET":
            pending = self.pending_thumbnails.get(f["id"])
            if pending is not None and pending[0] > 0:
                pending[0] -= 1
                headers = [["Retry-After", pending[1]]] if pending[1] != "" else []
                return self.answer(handler, "api", 202, headers=headers)
            if f["name"].lower().rsplit(".", 1)[-1] in ("png", "jpg", "jpeg"):
                return self.answer(handler, "api", 200, raw=png_1x1(), headers=[["Content-Type", "image/png"]])
            return self.error(handler, "api", 404, "not_found", "Not Found")
        return self.error(handler, "api", 405, "method_not_allowed", "Method Not Allowed")

    def content(self, handler, record, body):
        key = record["path"].split("/")[2]
        with self.lock:
            file_id = self.downloads.pop(key, None)
            f = self.files.get(file_id)
            path = self.disk_path(f["parent"], f["name"]) if f is not None else None
        if f is None:
            self.answer(handler, "content", 404, raw=b"Not Found", headers=[["Content-Type", "text/plain"]])
            return
        self.wait_if_held("content")
        handler.send_file(path, [("Content-Type", "application/octet-stream")])

    # ---- uploads -------------------------------------------------------------------

    def upload(self, handler, record, body):
        """body: the UploadParser that read the request's body."""
        if not self.authenticated(handler, "upload", body):
            return
        if handler.headers.get("Content-Length") is None:
            return self.error(handler, "upload", 411, "length_required", "Length Required")
        parts = record["path"].split("/")  # /api/2.1/files/content or /api/2.1/files/{id}/content
        target = parts[4] if len(parts) == 6 else None
        content_type = handler.headers.get("Content-Type") or ""
        if not content_type.lower().startswith("multipart/form-data") or "boundary=" not in content_type:
            return self.error(handler, "upload", 400, "bad_request", "Expected multipart/form-data")
        message = body.close()
        if not message.is_multipart() or message.defects:
            return self.error(handler, "upload", 400, "bad_request", "Malformed multipart body")
        fields, upload = {}, None
        for part in message.iter_parts():
            name = part.get_param("name", header="content-disposition")
            if name is None:
                return self.error(handler, "upload", 400, "bad_request", "A part has no name")
            name = unescape_form_name(name)
            if name == "file":
                filename = part.get_param("filename", header="content-disposition")
                if filename is None:
                    return self.error(handler, "upload", 400, "bad_request", "The file part has no filename")
                upload = (unescape_form_name(filename), part.get_payload(decode=True) or b"")
            else:
                fields[name] = (part.get_payload(decode=True) or b"").decode("utf-8", "replace")
        if upload is None:
            return self.error(handler, "upload", 400, "bad_request", "No file part")
        name, data = upload
        with self.lock:
            if target is not None:
                f = self.files.get(target)
                if f is None:
                    return self.error(handler, "upload", 404, "not_found", "Not Found")
                f.update({"size": len(data), "sha1": hashlib.sha1(data).hexdigest(), "modified": time.time(),
                          "version": f["version"] + 1})
                self.disk_path(f["parent"], f["name"]).write_bytes(data)
                return self.answer(handler, "upload", 201, self.file_json(f))
            parent_id = fields.get("parent_id")
            if parent_id is None:
                return self.error(handler, "upload", 400, "bad_request", "parent_id is missing")
            if parent_id not in self.folders:
                return self.error(handler, "upload", 404, "not_found", "Not Found")
            if not self.check_name_for(handler, name):
                return
            existing = self.name_in_use(parent_id, name)
            if existing is not None:
                mini = self.folder_mini(existing) if existing["id"] in self.folders else self.file_mini(existing)
                return self.error(handler, "upload", 409, "item_name_in_use", "Item with the same name already exists",
                                  context={"conflicts": [mini]})
            t = time.time()
            f = {"id": self.new_id(), "name": name, "parent": parent_id, "size": len(data),
                 "sha1": hashlib.sha1(data).hexdigest(), "created": t, "modified": t, "version": 0}
            self.disk_path(parent_id, name).write_bytes(data)
            self.files[f["id"]] = f
            self.answer(handler, "upload", 201, self.file_json(f))

    def check_name_for(self, handler, name):
        if not valid_name(name):
            self.error(handler, "upload", 400, "item_name_invalid", "Item name invalid")
            return False
        return True

    # ---- commands --------------------------------------------------------------------

    def command_issue_tokens(self, cmd):
        request = types.SimpleNamespace(client_id=CLIENT_ID, scopes=["root_readwrite"], refresh_token=None,
                                        user=USER["id"], state=None, extra_credentials=None)
        token = self.oauth.default_token_type.create_token(request, refresh_token=True)
        self.validator.save_bearer_token(token, request)
        return {"ok": True, "access_token": token["access_token"], "refresh_token": token["refresh_token"],
                "expires_in": token["expires_in"]}

    def command_deny(self, cmd):
        with self.lock:
            self.deny_error = cmd.get("error", "access_denied")
        return {"ok": True}

    def command_hold(self, cmd):
        return self.holds.command(cmd)

    def command_token_requests(self, cmd):
        with self.lock:
            return {"ok": True, "requests": list(self.token_log)}

    def command_state(self, cmd):
        with self.lock:
            return {"ok": True,
                    "folders": [{"id": f["id"], "name": f["name"], "parent": f["parent"]}
                                for f in self.folders.values()],
                    "files": [{"id": f["id"], "name": f["name"], "parent": f["parent"], "size": f["size"],
                               "sha1": f["sha1"]} for f in self.files.values()]}


    def command_data_dir(self, cmd):
        return {"ok": True, "path": str(self.root_dir)}

    def command_issued_tokens(self, cmd):
        with self.lock:
            return {"ok": True, "tokens": list(self.issued)}

    def command_populate(self, cmd):
        with self.lock:
            parent = str(cmd.get("parent", "0"))
            if parent not in self.folders:
                return {"ok": False, "error": "no folder %r" % parent}
            t = time.time()
            if not valid_name(cmd["name"]) or self.name_in_use(parent, cmd["name"]) is not None:
                return {"ok": False, "error": "the name %r cannot be used there" % cmd["name"]}
            folder = {"id": self.new_id(), "name": cmd["name"], "parent": parent, "created": t, "modified": t}
            self.disk_path(parent, cmd["name"]).mkdir()
            self.folders[folder["id"]] = folder
            wanted = [{"name": "file-%03d.txt" % i, "size": 1024 * i} for i in range(1, int(cmd.get("count", 0)) + 1)]
            wanted += list(cmd.get("files", []))
            ids = []
            for spec in wanted:
                data = bytes(i % 251 for i in range(int(spec.get("size", 0))))
                f = {"id": self.new_id(), "name": spec["name"], "parent": folder["id"], "size": len(data),
                     "sha1": hashlib.sha1(data).hexdigest(), "created": t, "modified": t, "version": 0}
                self.disk_path(folder["id"], spec["name"]).write_bytes(data)
                self.files[f["id"]] = f
                ids.append(f["id"])
            for spec in cmd.get("folders", []):
                sub = {"id": self.new_id(), "name": spec, "parent": folder["id"], "created": t, "modified": t}
                self.disk_path(folder["id"], spec).mkdir()
                self.folders[sub["id"]] = sub
                ids.append(sub["id"])
        return {"ok": True, "id": folder["id"], "ids": ids}

    def command_thumbnail_pending(self, cmd):
        with self.lock:
            self.pending_thumbnails[str(cmd["id"])] = [int(cmd.get("times", 1)), str(cmd.get("retry_after", "5"))]
        return {"ok": True}

    def command_sso_logins(self, cmd):
        with self.lock:
            return {"ok": True, "logins": list(self.sso_log)}


def valid_name(name):
    """Whether the service takes the name for a file or folder."""
    return isinstance(name, str) and name not in ("", ".", "..") and "/" not in name and "\\" not in name \
        and len(name) <= NAME_LIMIT and len(name.encode("utf-8", "surrogateescape")) <= 255 \
        and name == name.strip() and not any(ord(c) < 32 or ord(c) == 127 for c in name)


def unescape_form_name(name):
    """A name as a form encoder following the HTML standard wrote it (it sends
    a double quote, CR and LF as %22, %0D and %0A)."""
    return re.sub(r"%(22|0D|0A)", lambda m: chr(int(m.group(1), 16)), name)


class Validator(CodeGrantValidator):
    """What oauthlib asks about the one registered client and the tokens."""

    def __init__(self, box):
        super().__init__(box, USER["id"])
        self.box = box

    def validate_client_id(self, client_id, request, *args, **kwargs):
        return client_id == CLIENT_ID

    def validate_redirect_uri(self, client_id, redirect_uri, request, *args, **kwargs):
        return redirect_uri == REDIRECT_URI

    def get_default_redirect_uri(self, client_id, request, *args, **kwargs):
        return REDIRECT_URI

    def validate_response_type(self, client_id, response_type, client, request, *args, **kwargs):
        return response_type == "code"

    def validate_scopes(self, client_id, scopes, client, request, *args, **kwargs):
        return all(scope == "root_readwrite" for scope in scopes)

    def get_default_scopes(self, client_id, request, *args, **kwargs):
        return ["root_readwrite"]

    def client_authentication_required(self, request, *args, **kwargs):
        return True

    def authenticate_client(self, request, *args, **kwargs):
        if request.client_id != CLIENT_ID or request.client_secret != CLIENT_SECRET:
            return False
        request.client = types.SimpleNamespace(client_id=CLIENT_ID)
        return True

    def authenticate_client_id(self, client_id, request, *args, **kwargs):
        return False

    def validate_refresh_token(self, refresh_token, client, request, *args, **kwargs):
        with self.box.lock:
            known = self.box.refresh_tokens.get(refresh_token)
        if known is None or known["client_id"] != client.client_id:
            return False
        request.user = USER["id"]
        return True

    def get_original_scopes(self, refresh_token, request, *args, **kwargs):
        with self.box.lock:
            return list(self.box.refresh_tokens[refresh_token]["scopes"])

    def is_within_original_scope(self, request_scopes, refresh_token, request, *args, **kwargs):
        return True

    def save_bearer_token(self, token, request, *args, **kwargs):
        with self.box.lock:
            # A refresh token is good for one use.
            if getattr(request, "refresh_token", None):
                self.box.refresh_tokens.pop(request.refresh_token, None)
            self.box.access_tokens[token["access_token"]] = {"expires": time.time() + self.box.token_lifetime}
            self.box.issued += [token["access_token"], token["refresh_token"]]
            self.box.refresh_tokens[token["refresh_token"]] = {"client_id": CLIENT_ID,
                                                               "scopes": request.scopes or ["root_readwrite"]}

    def validate_bearer_token(self, token, scopes, request):
        with self.box.lock:
            known = self.box.access_tokens.get(token)
        return known is not None and known["expires"] > time.time()



class UploadParser:
    """An upload's body fed to python's email parser as it arrives, so that
    parsing keeps pace with the sender instead of following the last byte
    (the message is read at close(), with the request's Content-Type)."""

    def __init__(self, handler):
        self.parser = email.parser.BytesFeedParser(policy=email.policy.HTTP)
        content_type = handler.headers.get("Content-Type") or ""
        self.parser.feed(b"Content-Type: " + content_type.encode("latin-1") + b"\r\n\r\n")

    def write(self, data):
        self.parser.feed(data)

    def close(self):
        return self.parser.close()

def register(server):
    seed_folder(server.data_dir, "Box")
    box = Box(server)
    if server.ssl_context is None:
        os.environ["OAUTHLIB_INSECURE_TRANSPORT"] = "1"  # plain http on the loopback only
    box.validator = Validator(box)
    box.oauth = WebApplicationServer(box.validator, token_expires_in=lambda request: box.token_lifetime)
    box.content_port = server.add_listener()

    server.add_route("GET", "/oauth2/authorize", handler=box.authorize)
    server.add_route("GET", "/oauth2/authorize/grant", handler=box.grant)
    server.add_route("GET", "/oauth2/authorize/deny", handler=box.deny)
    server.add_route("GET", "/sso/login", handler=box.sso_login)
    server.add_route("POST", "/oauth2/token", handler=box.token)
    server.add_route("*", "/2.0/", handler=box.api, prefix=True)
    server.add_route("POST", "/api/2.1/files/", handler=box.upload, prefix=True, body_sink=UploadParser)
    server.add_route("GET", "/d/", handler=box.content, prefix=True)
    for name in ("expire", "token_lifetime", "issue_tokens", "issued_tokens", "data_dir", "deny", "hold",
                 "token_requests", "state",
                 "populate", "thumbnail_pending", "sso_logins"):
        server.add_command(name, getattr(box, "command_" + name))
