"""Stand-in of the Live Connect REST API 5.0 (OneDrive) and its OAuth 2 endpoints.

State: the registered public client (CLIENT_ID, no secret; its redirect URI
is this server's "/oauth20_desktop.srf"), authorization codes, access and
refresh tokens, and a tree of folders (root "folder.<user>", "SkyDrive") and
files whose contents live under the server's data folder (files/<id>).

OAuth 2 runs on python3-oauthlib's WebApplicationServer for a public client:
  GET  /oauth20_authorize.srf   checks client_id, response_type=code and the
                                redirect URI; answers a page with two links,
                                "Allow" to the redirect URI with a fresh code and
                                "Deny" with error=access_denied (and after the
                                "deny" command, the page is skipped: 302 there)
  POST /oauth20_token.srf       authorization_code and refresh_token grants,
                                form body only (application/x-www-form-urlencoded),
                                no client secret; codes are good for one use and
                                30 s, and a refresh token is good for one use
                                (each refresh rotates it) unless "rotate" is off;
                                refused grants answer 400 {"error": "invalid_grant"}
  GET  /oauth20_desktop.srf     the page the dialog ends on
Codes and tokens hold "+", "/" and "=" so that a client that does not escape
its form bodies loses them.

API (bearer token in "Authorization"; with suppress_response_codes=true errors
come with status 200 and {"error": {"code", "message"}} as the service does):
  GET    /v5.0/me/skydrive | /v5.0/{id}       the item (folders and files carry
                                              "upload_location")
  GET    /v5.0/{folder}/files                 {"data": [items]}, sorted by name
  GET    /v5.0/{file}/content                 the bytes, with Content-Length
  POST   /v5.0/{folder}                       JSON {"name", "type"?}: a new folder
  PUT    /v5.0/{folder}/files/{name}[?overwrite=true|false|choosenewname]
                                              the body becomes the file (the name is
                                              one path segment); overwrite defaults to false
  PUT    /v5.0/{file}/content                 replaces a file's bytes
  PUT    /v5.0/{id}                           JSON {"name"}: renames
  DELETE /v5.0/{id}                           204
  MOVE   /v5.0/{id}, COPY /v5.0/{file}        JSON {"destination": folder id}
Writes need the scope "wl.skydrive_update", reads "wl.skydrive" (or the update
scope). A missing token is "request_token_missing" (401), an unknown or
expired one "request_token_invalid"/"request_token_expired" (401), an unknown
item "resource_not_found" (404), a name in use "resource_already_exists" (409).

Commands:
  {"cmd": "deny"[, "error": e, "description": d]}  the next authorize redirects with the error
  {"cmd": "expire"[, "token": t]}      access tokens (all, or one) are refused from now on
  {"cmd": "token_lifetime", "seconds": n}   lifetime of tokens issued from now (3600)
  {"cmd": "revoke"[, "token": t]}      refresh tokens (all, or one) are refused from now on
  {"cmd": "rotate", "on": false}       refresh replies keep the refresh token and leave it out
  {"cmd": "script_token", "status": n, "body": text[, "times": k]}
                                       the next k token requests get this answer instead
  {"cmd": "issue_tokens"[, "scopes": [...]]}  a fresh token pair, as the token endpoint would give
  {"cmd": "hold", "endpoint": e, "name": n[, "times": k]}
      the next k answers of endpoint e ("authorize", "token", "api", "content")
      wait for {"cmd": "release", "hold": n}
  {"cmd": "token_requests"}            each token request: grant type, status, form fields
  {"cmd": "state"}                     the folders and files (id, name, parent, size, sha1)
  {"cmd": "issued_tokens"}             every access and refresh token handed out -> {"tokens": [...]}
  {"cmd": "seed", "parent": id|"me/skydrive", "items": [{"name", "type"?, "text"?, "id"?,
   "items"?}, ...]}                     makes items (type "folder" by default, "file" with
                                       text, "album", or any other type a listing shows as it
                                       is; "id" replaces the item's id as a listing gives it;
                                       "items" are made inside) -> {"ids": [...]} depth first
Albums are listed and take uploads like folders. A run with LANTREL_MOCK_SEED=1 in
the environment (scripts/cloud-mocks.sh) starts with a folder "Projects" and a file
"Plan.txt" in the root.
"""

import base64
import datetime
import hashlib
import html
import json
import os
import secrets
import tempfile
import threading
import time
import types
import urllib.parse

from oauthlib.oauth2 import WebApplicationServer
from oauthlib.oauth2.rfc6749 import errors as oauth_errors

from oauth2_grants import CodeGrantValidator, Holds, TokenCommands

CLIENT_ID = "000000004C12AB3F"
SETTINGS = {"Live": {"LoginHost": "{host}", "APIHost": "{host}", "ClientID": CLIENT_ID}}

USER_ID = "8c8ce076ca27823f"
ROOT_ID = "folder." + USER_ID
KNOWN_SCOPES = {"wl.signin", "wl.basic", "wl.skydrive", "wl.skydrive_update", "wl.offline_access", "wl.emails"}
READ_SCOPES = {"wl.skydrive", "wl.skydrive_update"}
WRITE_SCOPE = "wl.skydrive_update"


def secret_text():
    """A token or code holding "+", "/" and "=" (base64 of random bytes)."""
    return "EwA" + base64.b64encode(os.urandom(30)).decode("ascii") + "+/=="


def time_text(t):
    return datetime.datetime.fromtimestamp(t, datetime.timezone.utc).strftime("%Y-%m-%dT%H:%M:%S+0000")


class Live(TokenCommands):
    def __init__(self, server):
        self.server = server
        self.lock = threading.RLock()
        self.files_dir = server.data_dir / "files"
        self.files_dir.mkdir(parents=True, exist_ok=True)
        for stale in self.files_dir.iterdir():  # nothing of an earlier run is known
            stale.unlink()
        t = time.time()
        self.items = {ROOT_ID: {"id": ROOT_ID, "name": "SkyDrive", "type": "folder", "parent": None,
                                "created": t, "updated": t, "size": 0, "sha1": None}}
        self.next_id = 1000
        self.codes = {}
        self.access_tokens = {}   # token -> {"expires": t, "scopes": [...]}
        self.refresh_tokens = {}  # token -> {"scopes": [...]}
        self.issued = []          # every token handed out, in order
        self.token_lifetime = 3600
        self.rotate = True
        self.deny = None
        self.scripted = []        # answers for the next token requests
        self.holds = Holds(server, ("authorize", "token", "api", "content"))
        self.token_log = []

    # ---- helpers -------------------------------------------------------------

    def base(self):
        scheme = "https" if self.server.ssl_context is not None else "http"
        return "%s://127.0.0.1:%d" % (scheme, self.server.server_address[1])

    def redirect_uri(self):
        return self.base() + "/oauth20_desktop.srf"

    def new_id(self, kind):
        with self.lock:
            self.next_id += 1
            return "%s.%s.%s!%d" % (kind, USER_ID, USER_ID.upper(), self.next_id)

    def wait_if_held(self, endpoint):
        self.holds.wait(endpoint)

    def answer(self, handler, endpoint, status, body=None, headers=None, text=None):
        self.wait_if_held(endpoint)
        headers = list(headers or [])
        if text is not None:
            handler.reply({"status": status, "headers": headers, "body": text})
            return
        if body is not None:
            headers.append(["Content-Type", "application/json; charset=UTF-8"])
        handler.reply({"status": status, "headers": headers, "body": "" if body is None else json.dumps(body)})

    def api_error(self, handler, query, status, code, message):
        """An API error; with suppress_response_codes=true the status is 200."""
        suppress = query.get("suppress_response_codes", [""])[0] == "true"
        self.answer(handler, "api", 200 if suppress else status, {"error": {"code": code, "message": message}})

    def item_json(self, item):
        result = {"id": item.get("listed_id", item["id"]), "name": item["name"], "type": item["type"],
                  "parent_id": item["parent"], "created_time": time_text(item["created"]),
                  "updated_time": time_text(item["updated"]),
                  "from": {"name": "Mock User", "id": USER_ID}}
        if item["type"] in ("folder", "album"):
            result["count"] = sum(1 for i in self.items.values() if i["parent"] == item["id"])
            result["upload_location"] = "%s/v5.0/%s/files/" % (self.base(), item["id"])
        else:
            result["size"] = item["size"]
            result["source"] = "%s/v5.0/%s/content" % (self.base(), item["id"])
            result["upload_location"] = "%s/v5.0/%s/content/" % (self.base(), item["id"])
        return result

    def children(self, folder_id):
        return sorted((i for i in self.items.values() if i["parent"] == folder_id), key=lambda i: i["name"].lower())

    def name_in_use(self, folder_id, name):
        return next((i for i in self.children(folder_id) if i["name"].lower() == name.lower()), None)

    def free_name(self, folder_id, name):
        stem, dot, ext = name.rpartition(".")
        if not dot or not stem:
            stem, ext = name, ""
        n = 1
        while True:
            candidate = "%s %d%s" % (stem, n, "." + ext if ext else "")
            if self.name_in_use(folder_id, candidate) is None:
                return candidate
            n += 1

    # ---- OAuth 2 ---------------------------------------------------------------

    def authorize(self, handler, record, body):
        uri = self.base() + handler.path
        headers = dict(handler.headers.items())
        try:
            scopes, credentials = self.oauth.validate_authorization_request(uri, "GET", None, headers)
        except oauth_errors.OAuth2Error as exc:
            self.answer(handler, "authorize", 400,
                        text="<html><body><p>%s: %s</p></body></html>" % (html.escape(exc.error),
                                                                          html.escape(exc.description or "")))
            return
        with self.lock:
            denied, self.deny = self.deny, None
        refusal = credentials["redirect_uri"] + "?" + urllib.parse.urlencode(
            {"error": denied[0] if denied else "access_denied",
             "error_description": denied[1] if denied else "The user has denied access to the scope requested by the client application."},
            quote_via=urllib.parse.quote)
        if denied:
            self.answer(handler, "authorize", 302, headers=[["Location", refusal]])
            return
        result_headers, _, status = self.oauth.create_authorization_response(uri, "GET", None, headers, scopes,
                                                                             credentials)
        grant = result_headers.get("Location")
        if status != 302 or grant is None:
            self.answer(handler, "authorize", status, text="<html><body><p>refused</p></body></html>")
            return
        page = ("<html><head><title>Sign in</title></head><body>"
                "<p>Let this app access your info? (%s)</p>"
                "<p><a href=\"%s\">Allow</a></p><p><a href=\"%s\">Deny</a></p></body></html>") % (
            html.escape(" ".join(scopes)), html.escape(grant), html.escape(refusal))
        self.answer(handler, "authorize", 200, headers=[["Content-Type", "text/html; charset=utf-8"]], text=page)

    def desktop(self, handler, record, body):
        self.answer(handler, "authorize", 200, headers=[["Content-Type", "text/html; charset=utf-8"]],
                    text="<html><body><p>Signed in.</p></body></html>")

    def token(self, handler, record, body):
        text = body.decode("utf-8", "replace")
        fields = urllib.parse.parse_qs(text, keep_blank_values=True)
        grant = fields.get("grant_type", [""])[0]
        with self.lock:
            scripted = self.scripted.pop(0) if self.scripted else None
        content_type = (handler.headers.get("Content-Type") or "").split(";")[0].strip().lower()
        if scripted is not None:
            status, payload_text = scripted["status"], scripted["body"]
        elif content_type != "application/x-www-form-urlencoded":
            status, payload_text = 400, json.dumps({"error": "invalid_request",
                                                    "error_description": "The request is not a form post."})
        elif "client_secret" in fields:
            status, payload_text = 400, json.dumps({"error": "invalid_request",
                                                    "error_description": "Public clients send no secret."})
        else:
            _, result_body, status = self.oauth.create_token_response(
                self.base() + handler.path, "POST", text, dict(handler.headers.items()))
            payload = json.loads(result_body) if result_body else {}
            if status == 200:
                payload["token_type"] = "bearer"
                payload["authentication_token"] = "eyJhbGciOiJIUzI1NiJ9." + secrets.token_urlsafe(24)
                with self.lock:
                    known = self.access_tokens.get(payload["access_token"], {})
                    payload["scope"] = " ".join(known.get("scopes", []))
                    if grant == "refresh_token" and not self.rotate:
                        payload.pop("refresh_token", None)
            payload_text = json.dumps(payload)
        with self.lock:  # logged before the client can see the answer
            self.token_log.append({"grant_type": grant, "status": status,
                                   "fields": {k: v[0] for k, v in fields.items()}})
        self.answer(handler, "token", status, headers=[["Content-Type", "application/json"]], text=payload_text)

    # ---- API -------------------------------------------------------------------

    def bearer(self, handler, query, write):
        """The token's scopes, or None after answering the refusal."""
        authorization = handler.headers.get("Authorization")
        if authorization is None:
            self.api_error(handler, query, 401, "request_token_missing",
                           "The request doesn't include an access token.")
            return None
        parts = authorization.split()
        token = parts[1] if len(parts) == 2 and parts[0].lower() == "bearer" else None
        with self.lock:
            known = self.access_tokens.get(token) if token else None
        if known is None:
            self.api_error(handler, query, 401, "request_token_invalid", "The access token isn't valid.")
            return None
        if known["expires"] <= time.time():
            self.api_error(handler, query, 401, "request_token_expired", "The access token has expired.")
            return None
        scopes = set(known["scopes"])
        if (write and WRITE_SCOPE not in scopes) or (not write and not scopes & READ_SCOPES):
            self.api_error(handler, query, 403, "request_scope_insufficient",
                           "The access token doesn't have the scopes this request needs.")
            return None
        return scopes

    def find(self, ref):
        return self.items.get(ROOT_ID if ref == "me/skydrive" else ref)

    def api(self, handler, record, body):
        method = handler.command
        query = urllib.parse.parse_qs(record["query"] or "", keep_blank_values=True)
        rest = record["path"][len("/v5.0/"):]
        if rest.startswith("me/skydrive"):
            ref, _, suffix = "me/skydrive", None, rest[len("me/skydrive"):].lstrip("/")
        else:
            ref, _, suffix = rest.partition("/")
        suffix = suffix.rstrip("/")  # upload locations end with "/"
        if self.bearer(handler, query, write=method not in ("GET",)) is None:
            return
        if isinstance(body, UploadSink):
            body = body.bytes_if_small()
        with self.lock:
            item = self.find(ref)
            if item is None:
                return self.api_error(handler, query, 404, "resource_not_found",
                                      "The resource '%s' doesn't exist." % ref)
            if method == "GET" and suffix == "":
                return self.answer(handler, "api", 200, self.item_json(item))
            if method == "GET" and suffix == "files" and item["type"] in ("folder", "album"):
                return self.answer(handler, "api", 200,
                                   {"data": [self.item_json(i) for i in self.children(item["id"])]})
            if method == "GET" and suffix == "content" and item["type"] == "file":
                return self.send_content(handler, item)
            if method == "POST" and suffix == "" and item["type"] == "folder":
                return self.create_folder(handler, query, item, body)
            if method == "PUT" and suffix.startswith("files/") and item["type"] in ("folder", "album"):
                return self.put_file(handler, query, item, urllib.parse.unquote(suffix[len("files/"):]), record)
            if method == "PUT" and suffix == "content" and item["type"] == "file":
                return self.replace_file(handler, query, item, record)
            if method == "PUT" and suffix == "":
                return self.rename(handler, query, item, body)
            if method == "DELETE" and suffix == "":
                if item["id"] == ROOT_ID:
                    return self.api_error(handler, query, 400, "request_method_invalid",
                                          "The root folder can't be deleted.")
                self.remove(item["id"])
                return self.answer(handler, "api", 204)
            if method in ("MOVE", "COPY") and suffix == "":
                return self.move_or_copy(handler, query, item, body, method)
        self.api_error(handler, query, 405, "request_method_invalid",
                       "The request method '%s' isn't supported for this resource." % method)

    def json_body(self, handler, query, body):
        content_type = (handler.headers.get("Content-Type") or "").split(";")[0].strip().lower()
        if content_type != "application/json":
            self.api_error(handler, query, 415, "request_body_invalid", "The request body must be JSON.")
            return None
        try:
            value = json.loads((body or b"").decode("utf-8"))
        except (ValueError, UnicodeDecodeError):
            value = None
        if not isinstance(value, dict):
            self.api_error(handler, query, 400, "request_body_invalid", "The request body isn't valid JSON.")
            return None
        return value

    def valid_name(self, handler, query, name):
        if not name or name in (".", "..") or any(c in name for c in "/\\:*?\"<>|") or len(name) > 255:
            self.api_error(handler, query, 400, "request_parameter_invalid", "The name '%s' isn't valid." % name)
            return False
        return True

    def create_folder(self, handler, query, parent, body):
        value = self.json_body(handler, query, body)
        if value is None:
            return
        name = value.get("name")
        if not isinstance(name, str) or not self.valid_name(handler, query, name):
            return
        if value.get("type", "folder") != "folder":
            return self.api_error(handler, query, 400, "request_parameter_invalid", "Only folders can be made.")
        if self.name_in_use(parent["id"], name) is not None:
            return self.api_error(handler, query, 409, "resource_already_exists",
                                  "The resource couldn't be created because a resource named '%s' already exists."
                                  % name)
        t = time.time()
        folder = {"id": self.new_id("folder"), "name": name, "type": "folder", "parent": parent["id"],
                  "created": t, "updated": t, "size": 0, "sha1": None}
        self.items[folder["id"]] = folder
        self.answer(handler, "api", 201, self.item_json(folder))

    def take_upload(self, handler, record, item_id):
        """Moves the uploaded body into place; answers its size and SHA-1."""
        handler.upload_sink.move_to(self.files_dir / item_id)
        return record["body_size"], record["body_sha1"]

    def put_file(self, handler, query, folder, name, record):
        if not self.valid_name(handler, query, name):
            return
        overwrite = query.get("overwrite", ["false"])[0]
        existing = self.name_in_use(folder["id"], name)
        if existing is not None and existing["type"] != "file":
            return self.api_error(handler, query, 409, "resource_already_exists",
                                  "A folder named '%s' already exists." % name)
        if existing is not None and overwrite == "choosenewname":
            name, existing = self.free_name(folder["id"], name), None
        elif existing is not None and overwrite != "true":
            return self.api_error(handler, query, 409, "resource_already_exists",
                                  "The resource couldn't be created because a resource named '%s' already exists."
                                  % name)
        t = time.time()
        item = existing or {"id": self.new_id("file"), "name": name, "type": "file", "parent": folder["id"],
                            "created": t}
        item["size"], item["sha1"] = self.take_upload(handler, record, item["id"])
        item["updated"] = t
        self.items[item["id"]] = item
        self.answer(handler, "api", 201, {"id": item["id"], "name": item["name"],
                                          "source": self.item_json(item)["source"]})

    def replace_file(self, handler, query, item, record):
        item["size"], item["sha1"] = self.take_upload(handler, record, item["id"])
        item["updated"] = time.time()
        self.answer(handler, "api", 201, {"id": item["id"], "name": item["name"],
                                          "source": self.item_json(item)["source"]})

    def rename(self, handler, query, item, body):
        value = self.json_body(handler, query, body)
        if value is None:
            return
        name = value.get("name")
        if not isinstance(name, str) or not self.valid_name(handler, query, name):
            return
        clash = self.name_in_use(item["parent"], name) if item["parent"] else None
        if clash is not None and clash is not item:
            return self.api_error(handler, query, 409, "resource_already_exists",
                                  "A resource named '%s' already exists." % name)
        item["name"], item["updated"] = name, time.time()
        self.answer(handler, "api", 200, self.item_json(item))

    def remove(self, item_id):
        for child in self.children(item_id):
            self.remove(child["id"])
        item = self.items.pop(item_id)
        if item["type"] == "file":
            try:
                (self.files_dir / item_id).unlink()
            except FileNotFoundError:
                pass

    def move_or_copy(self, handler, query, item, body, method):
        value = self.json_body(handler, query, body)
        if value is None:
            return
        target = self.find(value.get("destination") or "")
        if target is None or target["type"] != "folder":
            return self.api_error(handler, query, 404, "resource_not_found", "The destination doesn't exist.")
        if method == "COPY" and item["type"] != "file":
            return self.api_error(handler, query, 400, "request_method_invalid", "Only files can be copied.")
        if method == "MOVE":
            ancestor = target
            while ancestor is not None:
                if ancestor["id"] == item["id"]:
                    return self.api_error(handler, query, 400, "request_parameter_invalid",
                                          "A folder can't be moved into itself.")
                ancestor = self.items.get(ancestor["parent"]) if ancestor["parent"] else None
        if self.name_in_use(target["id"], item["name"]) is not None:
            return self.api_error(handler, query, 409, "resource_already_exists",
                                  "A resource named '%s' already exists there." % item["name"])
        if method == "MOVE":
            item["parent"], item["updated"] = target["id"], time.time()
            return self.answer(handler, "api", 200, self.item_json(item))
        copy = dict(item, id=self.new_id("file"), parent=target["id"], created=time.time(), updated=time.time())
        (self.files_dir / copy["id"]).write_bytes((self.files_dir / item["id"]).read_bytes())
        self.items[copy["id"]] = copy
        self.answer(handler, "api", 201, self.item_json(copy))

    def send_content(self, handler, item):
        path = self.files_dir / item["id"]
        size = path.stat().st_size if path.exists() else 0
        self.wait_if_held("content")
        handler.send_response(200)
        handler.send_header("Content-Type", "application/octet-stream")
        handler.send_header("Content-Length", str(size))
        handler.end_headers()
        if size:
            with open(path, "rb") as source:
                while True:
                    piece = source.read(1 << 20)
                    if not piece:
                        break
                    handler.wfile.write(piece)

    # ---- commands ------------------------------------------------------------------

    def command_deny(self, cmd):
        with self.lock:
            self.deny = (cmd.get("error", "access_denied"),
                         cmd.get("description", "The user has denied access to the scope requested by the client application."))
        return {"ok": True}

    def command_revoke(self, cmd):
        with self.lock:
            tokens = [cmd["token"]] if cmd.get("token") else list(self.refresh_tokens)
            for token in tokens:
                self.refresh_tokens.pop(token, None)
        return {"ok": True, "revoked": len(tokens)}

    def command_rotate(self, cmd):
        with self.lock:
            self.rotate = bool(cmd.get("on", True))
        return {"ok": True}

    def command_script_token(self, cmd):
        with self.lock:
            self.scripted.extend([{"status": int(cmd.get("status", 200)), "body": cmd.get("body", "")}]
                                 * int(cmd.get("times", 1)))
        return {"ok": True}

    def command_issue_tokens(self, cmd):
        scopes = cmd.get("scopes") or ["wl.signin", "wl.skydrive", "wl.skydrive_update", "wl.offline_access"]
        request = types.SimpleNamespace(client_id=CLIENT_ID, scopes=scopes, refresh_token=None, user=USER_ID,
                                        state=None, extra_credentials=None)
        token = self.oauth.default_token_type.create_token(request, refresh_token=True)
        self.validator.save_bearer_token(token, request)
        return {"ok": True, "access_token": token["access_token"], "refresh_token": token["refresh_token"],
                "expires_in": token["expires_in"], "scope": " ".join(scopes)}

    def command_hold(self, cmd):
        return self.holds.command(cmd)

    def command_token_requests(self, cmd):
        with self.lock:
            return {"ok": True, "requests": list(self.token_log)}

    def command_issued_tokens(self, cmd):
        with self.lock:
            return {"ok": True, "tokens": list(self.issued)}

    def command_seed(self, cmd):
        ids = []
        with self.lock:
            parent = self.find(cmd.get("parent", "me/skydrive"))
            if parent is None:
                return {"ok": False, "error": "no such parent"}
            self.seed(parent["id"], cmd.get("items", []), ids)
        return {"ok": True, "ids": ids}

    def seed(self, parent_id, specs, ids):
        for spec in specs:
            kind = spec.get("type", "folder")
            t = time.time()
            item_id = self.new_id("file" if kind == "file" else "folder")
            item = {"id": item_id, "name": spec["name"], "type": kind, "parent": parent_id,
                    "created": t, "updated": t, "size": 0, "sha1": None}
            if kind == "file":
                data = spec.get("text", "").encode("utf-8")
                (self.files_dir / item_id).write_bytes(data)
                item["size"], item["sha1"] = len(data), hashlib.sha1(data).hexdigest()
            self.items[item_id] = item
            ids.append(item_id)
            self.seed(item_id, spec.get("items", []), ids)
            if "id" in spec:
                # The id a listing shows (the item stays reachable by its own).
                item["listed_id"] = spec["id"]

    def command_state(self, cmd):
        with self.lock:
            return {"ok": True, "items": [{"id": i["id"], "name": i["name"], "type": i["type"],
                                           "parent": i["parent"], "size": i["size"], "sha1": i["sha1"]}
                                          for i in self.items.values()]}


class Validator(CodeGrantValidator):
    """What oauthlib asks about the one registered public client and the tokens."""

    def __init__(self, live):
        super().__init__(live, USER_ID)
        self.live = live

    def issue_code(self, code):
        return secret_text()  # holding "+", "/" and "="

    def validate_client_id(self, client_id, request, *args, **kwargs):
        return client_id == CLIENT_ID

    def validate_redirect_uri(self, client_id, redirect_uri, request, *args, **kwargs):
        return redirect_uri == self.live.redirect_uri()

    def get_default_redirect_uri(self, client_id, request, *args, **kwargs):
        return self.live.redirect_uri()

    def validate_response_type(self, client_id, response_type, client, request, *args, **kwargs):
        return response_type == "code"

    def validate_scopes(self, client_id, scopes, client, request, *args, **kwargs):
        return bool(scopes) and all(scope in KNOWN_SCOPES for scope in scopes)

    def get_default_scopes(self, client_id, request, *args, **kwargs):
        return ["wl.signin"]

    def client_authentication_required(self, request, *args, **kwargs):
        return False  # a public client: no secret

    def authenticate_client(self, request, *args, **kwargs):
        return False

    def authenticate_client_id(self, client_id, request, *args, **kwargs):
        if client_id != CLIENT_ID:
            return False
        request.client = types.SimpleNamespace(client_id=CLIENT_ID)
        return True

    def validate_refresh_token(self, refresh_token, client, request, *args, **kwargs):
        with self.live.lock:
            known = self.live.refresh_tokens.get(refresh_token)
        if known is None:
            return False
        request.user = USER_ID
        return True

    def get_original_scopes(self, refresh_token, request, *args, **kwargs):
        with self.live.lock:
            return list(self.live.refresh_tokens[refresh_token]["scopes"])

    def save_bearer_token(self, token, request, *args, **kwargs):
        scopes = list(request.scopes or ["wl.signin"])
        with self.live.lock:
            used = getattr(request, "refresh_token", None)
            if used and not self.live.rotate:
                token["refresh_token"] = used  # kept in force; the reply leaves it out
            elif used:
                self.live.refresh_tokens.pop(used, None)  # one use each
            self.live.access_tokens[token["access_token"]] = {"expires": time.time() + self.live.token_lifetime,
                                                              "scopes": scopes}
            self.live.refresh_tokens[token["refresh_token"]] = {"scopes": scopes}
            self.live.issued += [token["access_token"], token["refresh_token"]]

    def validate_bearer_token(self, token, scopes, request):
        with self.live.lock:
            known = self.live.access_tokens.get(token)
        return known is not None and known["expires"] > time.time()


class UploadSink:
    """A PUT body written to a file as it arrives (uploads of any size)."""

    def __init__(self, handler):
        self.file = tempfile.NamedTemporaryFile(dir=handler.server.data_dir, prefix="upload-", delete=False)
        handler.upload_sink = self

    def write(self, data):
        self.file.write(data)

    def bytes_if_small(self):
        self.file.flush()
        if os.path.getsize(self.file.name) > (1 << 20):
            return None
        with open(self.file.name, "rb") as source:
            return source.read()

    def move_to(self, path):
        self.file.close()
        os.replace(self.file.name, path)

    def discard(self):
        self.file.close()
        try:
            os.unlink(self.file.name)
        except FileNotFoundError:
            pass


def register(server):
    live = Live(server)
    if os.environ.get("LANTREL_MOCK_SEED") == "1":
        # A run for a person (scripts/cloud-mocks.sh): a small tree to look at.
        live.seed(ROOT_ID, [{"name": "Projects"}, {"name": "Plan.txt", "type": "file",
                                                   "text": "Plan: ship the OneDrive browser.\n"}], [])
    if server.ssl_context is None:
        os.environ["OAUTHLIB_INSECURE_TRANSPORT"] = "1"  # plain http on the loopback only
    live.validator = Validator(live)
    live.oauth = WebApplicationServer(live.validator, token_generator=lambda request: secret_text(),
                                      refresh_token_generator=lambda request: secret_text(),
                                      token_expires_in=lambda request: live.token_lifetime)

    def put(handler, record, sink):
        try:
            live.api(handler, record, sink)
        finally:
            sink.discard()

    server.add_route("GET", "/oauth20_authorize.srf", handler=live.authorize)
    server.add_route("POST", "/oauth20_token.srf", handler=live.token)
    server.add_route("GET", "/oauth20_desktop.srf", handler=live.desktop)
    server.add_route("*", "/v5.0/", handler=live.api, prefix=True)
    server.add_route("PUT", "/v5.0/", handler=put, prefix=True, body_sink=UploadSink)
    for name in ("deny", "expire", "token_lifetime", "revoke", "rotate", "script_token", "issue_tokens", "hold",
                 "token_requests", "state", "seed", "issued_tokens"):
        server.add_command(name, getattr(live, "command_" + name))
