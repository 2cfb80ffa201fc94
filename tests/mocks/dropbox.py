"""Stand-in of Dropbox for the sign-in: the login page that the library's
login screen shows and that ends the link with the callback URL, and the
OAuth 1.0 token endpoints (/1/oauth/request_token, /1/oauth/access_token),
whose every signature (PLAINTEXT or HMAC-SHA1) python3-oauthlib's verifier
checks; a wrong one is answered 401 "oauth_problem=signature_invalid", an
unknown, unapproved or revoked token 401 "oauth_problem=token_rejected".

The app must be registered ("add_app"; the bundle's placeholder key APP_KEY
with secret APP_SECRET and the key and secret that SETTINGS name are there
from the start). The page refuses an
unknown key, a wrong proof of the secret ("s": the last four bytes of the
secret's SHA-1 as lower-case hexadecimal) and a missing state. A page it
accepts carries the links "Allow", to "db-<key>://1/connect" with a new
access token, its secret, the user id and the state it was given (the token
is then valid for that user: "tokens" lists them, "revoke" takes one back),
and "Deny", to "db-<key>://1/cancel".

The REST API version 1 (every request's PLAINTEXT or HMAC-SHA1 signature
checked by the same verifier; a wrong one, or a token that is unknown or
revoked, is answered 401 with a JSON body {"error": ...}) on a tree of files
per user under <data>/files/<uid>/:
  GET  /1/metadata/dropbox/<path>   (hash: 304 when the folder is unchanged)
  GET  /1/files/dropbox/<path>      (X-Dropbox-Metadata; streamed)
  POST /1/files_put/dropbox/<path>  (overwrite=false: "name (1).ext" beside an existing file;
                                     parent_rev of the current file replaces it; the body
                                     streams to disk)
  POST /1/fileops/create_folder, /1/fileops/delete, /1/fileops/move, /1/fileops/copy
  GET  /1/account/info, /1/revisions/dropbox/<path>, /1/shares/dropbox/<path>,
       /1/media/dropbox/<path>, /1/search/dropbox/<path>;  POST /1/delta
Errors have the service's form: 404 {"error": "Path '/x' not found"}, 403 for a
folder that exists, 400 for a bad path (".." or a folder where a file is asked).

Commands:
  {"cmd": "files_root", "uid": u}          -> {"ok": true, "path": the user's tree}
  {"cmd": "add_token", "token": t, "secret": s, "uid": u, "key": k (APP_KEY)}
  {"cmd": "add_app", "key": k, "secret": s}
  {"cmd": "set_user", "uid": "12345"}     the user the next login links
  {"cmd": "tokens"}                        -> {"ok": true, "tokens": {token: {"secret", "uid", "key"}}}
  {"cmd": "revoke", "token": t}
  {"cmd": "approve", "token": request token, "uid": u, "verifier": v (optional)}
  {"cmd": "expires_in", "seconds": n | null}   access-token answers carry
      oauth_expires_in and a session handle (null: neither)
  {"cmd": "oauth_log"}                     -> {"ok": true, "log": [[path, outcome], ...]}
"""

import email.utils
import hashlib
import html
import json
import os
import pathlib
import secrets
import shutil
import ssl
import threading
import urllib.parse

from mock_seed import seed_folder
from oauthlib.oauth1 import RequestValidator, SignatureOnlyEndpoint
from oauthlib.oauth1.rfc5849 import SIGNATURE_HMAC_SHA1, SIGNATURE_PLAINTEXT

# The library pins its own roots; a run of the stand-ins pins the run's CA.
# The application's registration with the stand-in: an app key and secret
# of 15 lower-case letters and digits, as the service hands them out.
APP_KEY = "lantrelmock0key"
APP_SECRET = "lantrelmock0sec"
SETTINGS = {"Dropbox": {"APIHost": "{host}", "ContentHost": "{host}", "WebHost": "{host}", "AnchorsFile": "{ca}",
                        "AppKey": APP_KEY, "AppSecret": APP_SECRET}}


class DropboxState:
    def __init__(self):
        self.lock = threading.Lock()
        self.apps = {"APP_KEY": "APP_SECRET", APP_KEY: APP_SECRET}
        self.uid = "12345"
        self.tokens = {}
        self.request_tokens = {}
        self.nonces = set()
        self.expires_in = None
        self.oauth_log = []


SAFE = set("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-_")


class Validator(RequestValidator):
    """What oauthlib asks of the service: its apps, tokens and nonces."""

    def __init__(self, state):
        super().__init__()
        self.state = state

    enforce_ssl = False
    allowed_signature_methods = (SIGNATURE_HMAC_SHA1, SIGNATURE_PLAINTEXT)
    dummy_client = "dummy_client"
    dummy_request_token = "dummy_request_token"
    dummy_access_token = "dummy_access_token"

    def _safe(self, text):
        return bool(text) and set(text) <= SAFE and len(text) <= 64

    check_client_key = _safe
    check_request_token = _safe
    check_access_token = _safe
    check_verifier = _safe

    def check_nonce(self, nonce):  # the library's nonces are UUIDs
        return bool(nonce) and len(nonce) <= 64 and set(nonce) <= SAFE

    def validate_client_key(self, client_key, request):
        with self.state.lock:
            return client_key in self.state.apps

    def get_client_secret(self, client_key, request):
        with self.state.lock:
            return self.state.apps.get(client_key, "dummy secret")

    def validate_timestamp_and_nonce(self, client_key, timestamp, nonce, request,
                                     request_token=None, access_token=None):
        key = (client_key, timestamp, nonce, request_token or access_token or request.resource_owner_key)
        with self.state.lock:
            if key in self.state.nonces:
                return False
            self.state.nonces.add(key)
            return True

    def get_access_token_secret(self, client_key, token, request):
        with self.state.lock:
            known = self.state.tokens.get(token) or self.state.request_tokens.get(token)
            if known and known["key"] == client_key:
                return known["secret"]
        return "dummy token secret"

    get_request_token_secret = get_access_token_secret


def secret_proof(secret):
    digest = hashlib.sha1(secret.encode("utf-8")).digest()
    return "%x" % int.from_bytes(digest[-4:], "big")


def page(handler, status, title, body):
    text = ("<!DOCTYPE html><html><head><title>%s</title></head><body>%s</body></html>"
            % (html.escape(title), body))
    handler.reply({"status": status, "headers": [["Content-Type", "text/html; charset=utf-8"]], "body": text})


def register(server):
    state = DropboxState()
    server.dropbox = state
    if server.data_dir is not None:
        seed_folder(server.data_dir / "files" / state.uid, "Dropbox")

    def connect_login(handler, record, body):
        query = urllib.parse.parse_qs(record["query"] or "", keep_blank_values=True)
        key = (query.get("k") or [""])[0]
        proof = (query.get("s") or [""])[0]
        nonce = (query.get("state") or [""])[0]
        with state.lock:
            secret = state.apps.get(key)
            uid = (query.get("u") or [state.uid])[0]
        if secret is None or proof != secret_proof(secret):
            page(handler, 403, "Dropbox", "<p>This app is not registered or its key is wrong.</p>")
            return
        if not nonce:
            page(handler, 400, "Dropbox", "<p>The request has no state.</p>")
            return
        token, token_secret = secrets.token_hex(8), secrets.token_hex(8)
        with state.lock:
            state.tokens[token] = {"secret": token_secret, "uid": uid, "key": key}
        callback = "db-%s://1/connect?%s" % (key, urllib.parse.urlencode(
            [("oauth_token", token), ("oauth_token_secret", token_secret), ("uid", uid), ("state", nonce)]))
        refusal = "db-%s://1/cancel" % key
        page(handler, 200, "Dropbox - Link",
             '<p>Allow this app to reach your Dropbox?</p>'
             '<p><a href="%s">Allow</a></p>'
             '<p><a href="/1/connect_login?%s">Reload</a></p>'
             '<p><a href="/1/help?embed_title=Help">Help</a></p>'
             '<p><a href="%s">Deny</a></p>'
             % (html.escape(callback), html.escape(record["query"] or ""), html.escape(refusal)))

    def help_page(handler, record, body):
        page(handler, 200, "Help", "<p>Linking lets the app reach your files.</p>")

    endpoint = SignatureOnlyEndpoint(Validator(state))

    def form(handler, status, pairs):
        handler.reply({"status": status, "headers": [["Content-Type", "text/plain; charset=utf-8"]],
                       "body": urllib.parse.urlencode(pairs)})

    def verified(handler, record, body, json_errors=False):
        """The oauthlib-checked request, or None after answering 401."""
        scheme = "https" if isinstance(handler.connection, ssl.SSLSocket) else "http"
        uri = "%s://%s%s" % (scheme, handler.headers.get("Host", "127.0.0.1"), record["target"])
        headers = {k: v for k, v in record["headers"]}
        valid, request = endpoint.validate_request(uri, record["method"], body.decode("utf-8", "replace"), headers)
        if not valid or request is None:
            with state.lock:
                state.oauth_log.append([record["path"], "signature_invalid"])
            if json_errors:
                token = getattr(request, "resource_owner_key", None) if request is not None else None
                with state.lock:
                    known = token in state.tokens
                message = "Invalid signature." if known else "Invalid or expired token"
                handler.reply({"status": 401, "headers": [["Content-Type", "application/json"]],
                               "body": json.dumps({"error": message})})
            else:
                form(handler, 401, [("oauth_problem", "signature_invalid")])
            return None
        return request

    def rejected(handler, record):
        with state.lock:
            state.oauth_log.append([record["path"], "token_rejected"])
        form(handler, 401, [("oauth_problem", "token_rejected")])

    def request_token(handler, record, body):
        request = verified(handler, record, body)
        if request is None:
            return
        token, token_secret = secrets.token_hex(8), secrets.token_hex(8)
        with state.lock:
            state.request_tokens[token] = {"secret": token_secret, "key": request.client_key, "uid": None,
                                           "verifier": None}
            state.oauth_log.append([record["path"], "ok"])
        pairs = [("oauth_token", token), ("oauth_token_secret", token_secret)]
        if request.redirect_uri and request.redirect_uri != "oob":
            pairs.append(("oauth_callback_confirmed", "true"))
        form(handler, 200, pairs)

    def access_token(handler, record, body):
        request = verified(handler, record, body)
        if request is None:
            return
        token = request.resource_owner_key
        with state.lock:
            pending = state.request_tokens.get(token)
            current = state.tokens.get(token)
            if pending and pending["key"] == request.client_key and pending["uid"] is not None and \
                    (pending["verifier"] is None or pending["verifier"] == request.verifier):
                uid = pending["uid"]
                del state.request_tokens[token]
            elif current and current["key"] == request.client_key and state.expires_in is not None:
                uid = current["uid"]  # a refresh: the old token goes
                del state.tokens[token]
            else:
                uid = None
            if uid is not None:
                new, new_secret = secrets.token_hex(8), secrets.token_hex(8)
                state.tokens[new] = {"secret": new_secret, "uid": uid, "key": request.client_key}
                state.oauth_log.append([record["path"], "ok"])
                expires = state.expires_in
        if uid is None:
            rejected(handler, record)
            return
        pairs = [("oauth_token", new), ("oauth_token_secret", new_secret), ("uid", uid)]
        if expires is not None:
            pairs += [("oauth_expires_in", str(expires)), ("oauth_session_handle", "session-" + uid)]
        form(handler, 200, pairs)

    for method in ("GET", "POST"):
        server.add_route(method, "/1/oauth/request_token", handler=request_token)
        server.add_route(method, "/1/oauth/access_token", handler=access_token)

    server.add_route("GET", "/1/connect_login", handler=connect_login)
    server.add_route("GET", "/1/help", handler=help_page)

    def add_app(cmd):
        with state.lock:
            state.apps[str(cmd["key"])] = str(cmd["secret"])
        return {"ok": True}

    def set_user(cmd):
        with state.lock:
            state.uid = str(cmd["uid"])
        return {"ok": True}

    def tokens(cmd):
        with state.lock:
            return {"ok": True, "tokens": dict(state.tokens)}

    def revoke(cmd):
        with state.lock:
            found = state.tokens.pop(str(cmd["token"]), None) or state.request_tokens.pop(str(cmd["token"]), None)
        return {"ok": found is not None}

    def approve(cmd):
        with state.lock:
            pending = state.request_tokens.get(str(cmd["token"]))
            if pending is None:
                return {"ok": False, "error": "no such request token"}
            pending["uid"] = str(cmd.get("uid", state.uid))
            pending["verifier"] = cmd.get("verifier")
        return {"ok": True}

    def expires_in(cmd):
        with state.lock:
            state.expires_in = cmd.get("seconds")
        return {"ok": True}

    def oauth_log(cmd):
        with state.lock:
            return {"ok": True, "log": list(state.oauth_log), "request_tokens": list(state.request_tokens)}

    register_files(server, state, verified)

    def add_token(cmd):
        with state.lock:
            state.tokens[str(cmd["token"])] = {"secret": str(cmd["secret"]), "uid": str(cmd.get("uid", state.uid)),
                                               "key": str(cmd.get("key", "APP_KEY"))}
        return {"ok": True}

    server.add_command("add_token", add_token)
    server.add_command("approve", approve)
    server.add_command("expires_in", expires_in)
    server.add_command("oauth_log", oauth_log)
    server.add_command("add_app", add_app)
    server.add_command("set_user", set_user)
    server.add_command("tokens", tokens)
    server.add_command("revoke", revoke)


# ---- the REST API version 1 on a file tree ------------------------------------------


class FileSink:
    """Writes an upload's body into a new file beside the tree as it arrives."""

    def __init__(self, folder):
        folder.mkdir(parents=True, exist_ok=True)
        self.path = folder / ("upload-" + secrets.token_hex(8))
        self.file = open(self.path, "wb")
        self.size = 0

    def write(self, piece):
        self.file.write(piece)
        self.size += len(piece)

    def close(self):
        if not self.file.closed:
            self.file.close()

    def discard(self):
        self.close()
        try:
            self.path.unlink()
        except FileNotFoundError:
            pass


def register_files(server, state, verified):
    revisions = {}  # (uid, path) -> revision number
    counter = [1000]

    def answer(handler, status, obj, headers=()):
        body = json.dumps(obj)
        handler.reply({"status": status, "headers": [["Content-Type", "application/json"]] + list(headers),
                       "body": body})

    def error(handler, status, message):
        answer(handler, status, {"error": message})

    def authorized(handler, record, body):
        """The user of a valid token, or None after a 401."""
        request = verified(handler, record, body, json_errors=True)
        if request is None:
            return None
        with state.lock:
            known = state.tokens.get(request.resource_owner_key or "")
            uid = known["uid"] if known and known["key"] == request.client_key else None
        if uid is None:
            error(handler, 401, "Invalid or expired token")
        return uid

    def tree(uid):
        root = server.data_dir / "files" / uid
        root.mkdir(parents=True, exist_ok=True)
        return root

    def clean(path):
        """The normalised Dropbox path ("/a/b"), or None for one that leaves the tree."""
        parts = [p for p in path.split("/") if p not in ("", ".")]
        if any(p == ".." for p in parts):
            return None
        return "/" + "/".join(parts)

    def local(uid, path):
        return tree(uid).joinpath(*[p for p in path.split("/") if p])

    def revision(uid, path, bump=False):
        with state.lock:
            key = (uid, path)
            if bump or key not in revisions:
                counter[0] += 1
                revisions[key] = counter[0]
            return revisions[key]

    def human(size):
        for unit in ("bytes", "KB", "MB", "GB"):
            if size < 1024 or unit == "GB":
                return ("%d %s" % (size, unit)) if unit == "bytes" else ("%.1f %s" % (size, unit))
            size /= 1024.0

    def metadata(uid, path, children=False, deleted=False):
        item = local(uid, path)
        is_dir = item.is_dir() if not deleted else False
        size = item.stat().st_size if item.is_file() else 0
        mtime = email.utils.formatdate(item.stat().st_mtime if item.exists() else 0, usegmt=False)
        rev = revision(uid, path)
        meta = {"path": path, "is_dir": is_dir, "root": "dropbox", "bytes": size, "size": human(size),
                "thumb_exists": False, "icon": "folder" if is_dir else "page_white", "modified": mtime,
                "revision": rev, "rev": "%x" % rev}
        if not is_dir:
            meta["client_mtime"] = mtime
            meta["mime_type"] = "application/octet-stream"
        if deleted:
            meta["is_deleted"] = True
        if is_dir:
            entries = sorted(item.iterdir(), key=lambda p: p.name)
            listing = [(e.name, e.is_dir(), e.stat().st_size if e.is_file() else 0, e.stat().st_mtime_ns)
                       for e in entries]
            meta["hash"] = hashlib.sha1(json.dumps(listing).encode("utf-8")).hexdigest()
            if children:
                meta["contents"] = [metadata(uid, (path.rstrip("/") + "/" + e.name)) for e in entries]
        return meta

    def route_path(record, prefix):
        raw = urllib.parse.unquote(record["path"][len(prefix):])
        return clean(raw)

    def query_of(record):
        return {k: v[0] for k, v in urllib.parse.parse_qs(record["query"] or "", keep_blank_values=True).items()}

    def form_of(body):
        text = body.decode("utf-8", "replace") if isinstance(body, (bytes, bytearray)) else ""
        return {k: v[0] for k, v in urllib.parse.parse_qs(text, keep_blank_values=True).items()}

    def not_found(handler, path):
        error(handler, 404, "Path '%s' not found" % path)

    def path_route(prefix):
        """A route under prefix + <path>: the caller's user and the path, or an answer already sent."""
        def wrap(fn):
            def route(handler, record, body):
                uid = authorized(handler, record, body)
                if uid is None:
                    return
                path = route_path(record, prefix)
                if path is None:
                    return error(handler, 400, "Invalid path")
                fn(handler, record, uid, path, local(uid, path))
            return route
        return wrap

    @path_route("/1/metadata/dropbox")
    def get_metadata(handler, record, uid, path, item):
        if not item.exists():
            return not_found(handler, path)
        query = query_of(record)
        meta = metadata(uid, path, children=query.get("list", "true") != "false")
        if item.is_dir() and query.get("hash") == meta.get("hash"):
            return handler.reply({"status": 304, "headers": []})
        answer(handler, 200, meta)

    @path_route("/1/files/dropbox")
    def get_file(handler, record, uid, path, item):
        if not item.is_file():
            return not_found(handler, path)
        meta = metadata(uid, path)
        handler.send_file(item, [("Content-Type", "application/octet-stream"),
                                 ("X-Dropbox-Metadata", json.dumps(meta)), ("Etag", meta["rev"])])

    def put_file(handler, record, sink):
        sink.close()
        uid = authorized(handler, record, b"")
        if uid is None:
            return sink.discard()
        path = route_path(record, "/1/files_put/dropbox")
        if path is None or path == "/":
            sink.discard()
            return error(handler, 400, "Invalid path")
        query = query_of(record)
        target = local(uid, path)
        if target.is_dir():
            sink.discard()
            return error(handler, 400, "Cannot upload over a folder")
        parent_rev = query.get("parent_rev")
        keep_both = target.exists() and (query.get("overwrite") == "false" or
                                         (parent_rev is not None and parent_rev != "%x" % revision(uid, path)))
        if keep_both:
            stem, dot, ext = target.name.rpartition(".")
            if not dot:
                stem, ext = target.name, ""
            n = 1
            while True:
                name = "%s (%d)%s" % (stem, n, ("." + ext) if ext else "")
                if not target.with_name(name).exists():
                    break
                n += 1
            target = target.with_name(name)
            path = path.rsplit("/", 1)[0] + "/" + name
        target.parent.mkdir(parents=True, exist_ok=True)
        os.replace(sink.path, target)
        revision(uid, path, bump=True)
        answer(handler, 200, metadata(uid, path))

    def fileop(handler, record, body, op):
        uid = authorized(handler, record, body)
        if uid is None:
            return
        form = form_of(body)
        if form.get("root") not in ("dropbox", "sandbox"):
            return error(handler, 400, "Invalid root")
        if op in ("create_folder", "delete"):
            path = clean(form.get("path", ""))
            if path is None or path == "/":
                return error(handler, 400, "Invalid path")
            item = local(uid, path)
            if op == "create_folder":
                if item.exists():
                    return error(handler, 403, "A file or folder already exists at path '%s'." % path)
                item.mkdir(parents=True)
                return answer(handler, 200, metadata(uid, path))
            if not item.exists():
                return not_found(handler, path)
            meta = metadata(uid, path)
            shutil.rmtree(item) if item.is_dir() else item.unlink()
            meta["is_deleted"] = True
            return answer(handler, 200, meta)
        source, dest = clean(form.get("from_path", "")), clean(form.get("to_path", ""))
        if source is None or dest is None or source == "/" or dest == "/":
            return error(handler, 400, "Invalid path")
        src, dst = local(uid, source), local(uid, dest)
        if not src.exists():
            return not_found(handler, source)
        if dst.exists():
            return error(handler, 403, "A file already exists at path '%s'." % dest)
        dst.parent.mkdir(parents=True, exist_ok=True)
        if op == "move":
            os.replace(src, dst)
        elif src.is_dir():
            shutil.copytree(src, dst)
        else:
            shutil.copy2(src, dst)
        answer(handler, 200, metadata(uid, dest))

    def account_info(handler, record, body):
        uid = authorized(handler, record, body)
        if uid is None:
            return
        used = sum(p.stat().st_size for p in tree(uid).rglob("*") if p.is_file())
        answer(handler, 200, {"uid": int(uid) if uid.isdigit() else uid, "display_name": "Test User " + uid,
                              "country": "US", "referral_link": "https://db.tt/test",
                              "quota_info": {"normal": used, "shared": 0, "quota": 2 * 1024 ** 3}})

    @path_route("/1/revisions/dropbox")
    def revisions_of(handler, record, uid, path, item):
        if not item.is_file():
            return not_found(handler, path)
        answer(handler, 200, [metadata(uid, path)])

    def link_of(kind):
        @path_route("/1/%s/dropbox" % kind)
        def route(handler, record, uid, path, item):
            if not item.exists():
                return not_found(handler, path)
            answer(handler, 200, {"url": "https://db.tt/%s%s" % (kind, urllib.parse.quote(path)),
                                  "expires": "Tue, 01 Jan 2030 00:00:00 +0000"})
        return route

    @path_route("/1/search/dropbox")
    def search(handler, record, uid, path, item):
        if not item.is_dir():
            return not_found(handler, path)
        keyword = query_of(record).get("query", "").lower()
        found = [metadata(uid, "/" + str(p.relative_to(tree(uid))))
                 for p in sorted(item.rglob("*")) if keyword and keyword in p.name.lower()]
        answer(handler, 200, found)

    def delta(handler, record, body):
        uid = authorized(handler, record, body)
        if uid is None:
            return
        form = form_of(body)
        entries = [["/" + str(p.relative_to(tree(uid))).lower(), metadata(uid, "/" + str(p.relative_to(tree(uid))))]
                   for p in sorted(tree(uid).rglob("*"))]
        answer(handler, 200, {"entries": entries, "reset": "cursor" not in form, "cursor": "c%d" % counter[0],
                              "has_more": False})

    for method in ("GET", "POST"):
        server.add_route(method, "/1/metadata/dropbox", handler=get_metadata, prefix=True)
        server.add_route(method, "/1/account/info", handler=account_info)
    server.add_route("GET", "/1/files/dropbox", handler=get_file, prefix=True)
    server.add_route("POST", "/1/files_put/dropbox", handler=put_file, prefix=True,
                     body_sink=lambda handler: FileSink(server.data_dir / "incoming"))
    for op in ("create_folder", "delete", "move", "copy"):
        server.add_route("POST", "/1/fileops/" + op, handler=lambda h, r, b, op=op: fileop(h, r, b, op))
    server.add_route("GET", "/1/revisions/dropbox", handler=revisions_of, prefix=True)
    server.add_route("GET", "/1/shares/dropbox", handler=link_of("shares"), prefix=True)
    server.add_route("GET", "/1/media/dropbox", handler=link_of("media"), prefix=True)
    server.add_route("GET", "/1/search/dropbox", handler=search, prefix=True)
    server.add_route("POST", "/1/delta", handler=delta)

    def files_root(cmd):
        return {"ok": True, "path": str(tree(str(cmd.get("uid", state.uid))))}

    server.add_command("files_root", files_root)
