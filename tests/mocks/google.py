"""Stand-in of Google's accounts host and APIs host, a module of
mock_server.py: OAuth 2 sign-in (consent page, token exchange, refresh,
revocation, user info), the Drive (google_drive.py) and the resumable media
upload. Every Google host setting points here, under names that end in
".localhost" (libcurl resolves them to the loopback itself, and the test
certificate names them), so that the client's host rules (the web domain's
hosts get the e-mail fetch) work as against the real service.

OAuth 2 (the token endpoint runs on python3-oauthlib's WebApplicationServer):
  GET /o/oauth2/auth?response_type=code&client_id&redirect_uri&scope&state
      &code_challenge&code_challenge_method=S256
      The consent page ("Request for Permission"): links "Allow" and "Deny".
      Refused with 400 (a page titled "Error"): an unknown client, another
      redirect URI than "urn:ietf:wg:oauth:2.0:oob", an unknown scope, no
      PKCE challenge.
  GET /o/oauth2/approval?ticket=T[&deny=1]
      The answer page, titled "Success state=S&code=C" (or "Denied
      error=access_denied&state=S"), as the service shows it to installed
      applications. A code is good for one use, for 30 seconds.
  POST /o/oauth2/token   (application/x-www-form-urlencoded only)
      authorization_code (code, redirect_uri, client_id, client_secret,
      code_verifier) -> {"access_token", "token_type": "Bearer",
      "expires_in", "refresh_token"}; refresh_token -> the same without a new
      refresh token. Refused as the service refuses: invalid_client (401) for
      a wrong client id or secret, invalid_grant (400) for an unknown, used,
      expired or foreign code, a wrong code_verifier, a revoked refresh token.
  POST /o/oauth2/revoke  token=<refresh or access token>: the token and what
      was issued with it stop working (200), else 400 invalid_token.
  GET /oauth2/v1/userinfo  Bearer token with the userinfo.email scope
      -> {"id", "email", "verified_email": true}; else 401.
Client login (the web host): POST /accounts/ClientLogin with the form Email,
  Passwd, source, service, accountType=GOOGLE -> 200 text/plain lines
  "SID=...", "LSID=...", "Auth=..."; a wrong e-mail or password 403
  "Error=BadAuthentication", a missing field 400 "Error=BadRequest".
Access tokens are granted to the Drive with their scope.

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

Drive uploads: POST /upload/rpc?uploadType=resumable with a drive.files.insert
JSON-RPC call as the body (bearer token and scope checked like /rpc) starts a
resumable upload as above; the last chunk's answer is the call's JSON-RPC
answer, and the file joins the Drive with the bytes uploaded.

Commands:
  {"cmd": "google_token_requests"} -> {"requests": [{"grant_type", "status",
      "error"}, ...]}, oldest first
  {"cmd": "google_token_lifetime", "seconds": n}   lifetime of tokens issued from now (3600)
  {"cmd": "google_expire_access"}   every access token issued so far stops working
  {"cmd": "google_issue_tokens", "scope": s} -> {"access_token", "refresh_token"}
      as a finished sign-in would have them
  {"cmd": "google_oauth_state"} -> {"refresh_tokens": n, "revoked": n,
      "access_tokens": n, "revocations": n}
  {"cmd": "google_client_logins"} -> {"logins": [{"service", "source", "status"}, ...]}
  {"cmd": "google_issued_tokens"} -> {"tokens": [...]}   every refresh and access token
      handed out (to look for them where none may be: logs, the console)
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

import base64
import hashlib
import html
import json
import os
import pathlib
import re
import secrets
import sys
import threading
import time
import types
import urllib.parse
from urllib.parse import parse_qs

from oauthlib.oauth2 import WebApplicationServer
from oauthlib.oauth2.rfc6749 import errors as oauth_errors
from oauthlib.oauth2.rfc6749.grant_types import RefreshTokenGrant

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
import google_drive  # noqa: E402
from oauth2_grants import CodeGrantValidator  # noqa: E402

CLIENT_ID = "583920174625-lantrelmockclient.apps.googleusercontent.com"
CLIENT_SECRET = "LantrelGoogleMockSecret00000Zz"
NATIVE_REDIRECT = "urn:ietf:wg:oauth:2.0:oob"
ACCOUNT = {"id": "108374652093847561234", "email": "zentak.tester@example.com"}
ACCOUNT_PASSWORD = "correct horse battery"  # for the client-login endpoint
SETTINGS = {"Google": {"AccountsHost": "accounts.google.localhost:{port}",
                       "APIsHost": "www.googleapis.localhost:{port}",
                       "WebHost": "www.google.localhost:{port}",
                       "WebDomain": "google.localhost",
                       "DownloadHosts": "{host}",
                       "ClientID": CLIENT_ID, "ClientSecret": CLIENT_SECRET}}
# Scopes the service knows, by their path on the APIs host.
SCOPE_PATHS = ("/auth/userinfo.email", "/auth/userinfo.profile", "/auth/drive", "/auth/drive.file",
               "/auth/drive.readonly")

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
        self.rpc_call = None   # a Drive upload: its drive.files.insert call
        self.rpc_reply = None  # ... and, once complete, the call's answer

    def digest(self):
        if getattr(self, "sha256", None):
            return self.sha256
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



def _scope_known(scope):
    parts = urllib.parse.urlsplit(scope)
    return parts.scheme == "https" and parts.path in SCOPE_PATHS


def _page(handler, status, title, lines, links=()):
    body = "<html><head><title>%s</title></head><body><h1>%s</h1>%s%s</body></html>" % (
        html.escape(title), html.escape(title), "".join("<p>%s</p>" % html.escape(l) for l in lines),
        "".join('<p><a href="%s">%s</a></p>' % (html.escape(href), html.escape(text)) for text, href in links))
    handler.reply({"status": status, "headers": [["Content-Type", "text/html; charset=UTF-8"],
                                                 ["Cache-Control", "no-store"]], "body": body})


class Accounts:
    """The sign-in side: codes, tokens and what oauthlib asks about them."""

    def __init__(self, server, drive):
        self.server = server
        self.drive = drive
        self.lock = threading.RLock()
        self.tickets = {}         # consent ticket -> (authorize URI, headers, scopes, credentials)
        self.codes = {}           # code -> {"scopes", "expires", "challenge", "method", "redirect_uri"}
        self.refresh_tokens = {}  # token -> {"scopes", "revoked"}
        self.access_tokens = {}   # token -> {"scopes", "expires", "refresh"}
        self.token_lifetime = 3600
        self.token_log = []
        self.revocations = 0
        self.client_logins = []
        if server.ssl_context is None:
            os.environ["OAUTHLIB_INSECURE_TRANSPORT"] = "1"  # plain http on the loopback only
        self.oauth = WebApplicationServer(Validator(self), token_expires_in=lambda request: self.token_lifetime)
        # The service keeps a refresh token and sends no new one on a refresh.
        self.oauth.refresh_grant = RefreshTokenGrant(self.oauth.request_validator, issue_new_refresh_tokens=False)
        self.oauth.grant_types["refresh_token"] = self.oauth.refresh_grant

    def uri(self, handler):
        scheme = "https" if self.server.ssl_context is not None else "http"
        return "%s://127.0.0.1:%d%s" % (scheme, self.server.server_address[1], handler.path)

    def authorize(self, handler, record, body):
        uri = self.uri(handler)
        headers = dict(handler.headers.items())
        try:
            scopes, credentials = self.oauth.validate_authorization_request(uri, "GET", None, headers)
        except oauth_errors.OAuth2Error as exc:
            return _page(handler, 400, "Error", ["Error: %s" % exc.error, exc.description or ""])
        ticket = secrets.token_urlsafe(12)
        with self.lock:
            self.tickets[ticket] = (uri, headers, scopes, credentials)
        approval = "/o/oauth2/approval?ticket=%s" % ticket
        _page(handler, 200, "Request for Permission",
              ["Lantrel would like to:", "View and manage the files you open with this app",
               "Signed in as %s" % ACCOUNT["email"]],
              [("Allow", approval), ("Deny", approval + "&deny=1")])

    def approval(self, handler, record, body):
        query = parse_qs(record["query"] or "")
        with self.lock:
            entry = self.tickets.pop((query.get("ticket") or [""])[0], None)
        if entry is None:
            return _page(handler, 400, "Error", ["This request is no longer valid."])
        uri, headers, scopes, credentials = entry
        state = credentials.get("state")
        if query.get("deny") == ["1"]:
            answer = {"error": "access_denied"}
            title = "Denied"
        else:
            result_headers, _, status = self.oauth.create_authorization_response(uri, "GET", None, headers,
                                                                                 scopes, credentials)
            location = result_headers.get("Location", "")
            answer = dict(urllib.parse.parse_qsl(urllib.parse.urlsplit(location).query))
            answer.pop("state", None)
            title = "Success"
        if state:
            answer["state"] = state
        text = urllib.parse.urlencode(sorted(answer.items(), key=lambda kv: kv[0] != "state"))
        _page(handler, 200, "%s %s" % (title, text),
              ["Please copy this code, switch to your application and paste it there:",
               answer.get("code", answer.get("error", ""))])

    def token(self, handler, record, body):
        content_type = (_header(record, "Content-Type") or "").split(";")[0].strip().lower()
        form = body.decode("utf-8", "replace")
        grant = urllib.parse.parse_qs(form).get("grant_type", [""])[0]
        if content_type != "application/x-www-form-urlencoded":
            status, payload = 400, {"error": "invalid_request"}
        else:
            _, result_body, status = self.oauth.create_token_response(self.uri(handler), "POST", form,
                                                                      dict(handler.headers.items()))
            payload = json.loads(result_body) if result_body else {}
            if status == 200:
                payload.pop("scope", None)
                payload["token_type"] = "Bearer"
        with self.lock:  # logged before the client can see the answer
            self.token_log.append({"grant_type": grant, "status": status, "error": payload.get("error")})
        handler.reply({"status": status, "headers": [["Content-Type", "application/json; charset=utf-8"],
                                                     ["Cache-Control", "no-store"]],
                       "body": json.dumps(payload)})

    def revoke(self, handler, record, body):
        token = (urllib.parse.parse_qs(body.decode("utf-8", "replace")).get("token") or [""])[0]
        with self.lock:
            self.revocations += 1
            refresh = self.refresh_tokens.get(token)
            access = self.access_tokens.get(token)
            if refresh is None and access is not None:
                refresh = self.refresh_tokens.get(access["refresh"])
            if refresh is None and access is None:
                ok = False
            else:
                ok = True
                if refresh is not None:
                    refresh["revoked"] = True
                    token = next(t for t, r in self.refresh_tokens.items() if r is refresh)
                for t, a in self.access_tokens.items():
                    if t == token or a["refresh"] == token:
                        a["expires"] = 0
                        self.drive.expired.add(t)
        handler.reply({"status": 200 if ok else 400, "headers": [["Content-Type", "application/json"]],
                       "body": "{}" if ok else json.dumps({"error": "invalid_token"})})

    def client_login(self, handler, record, body):
        form = urllib.parse.parse_qs(body.decode("utf-8", "replace"))
        field = lambda name: (form.get(name) or [""])[0]
        if not all(field(n) for n in ("Email", "Passwd", "service", "source")) or field("accountType") != "GOOGLE":
            status, text = 400, "Error=BadRequest\n"
        elif field("Email") != ACCOUNT["email"] or field("Passwd") != ACCOUNT_PASSWORD:
            status, text = 403, "Error=BadAuthentication\n"
        else:
            status = 200
            text = "SID=%s\nLSID=%s\nAuth=%s\n" % (secrets.token_hex(16), secrets.token_hex(16),
                                                   secrets.token_urlsafe(24))
        with self.lock:
            self.client_logins.append({"service": field("service"), "source": field("source"), "status": status})
        handler.reply({"status": status, "headers": [["Content-Type", "text/plain"]], "body": text})

    def command_client_logins(self, cmd):
        with self.lock:
            return {"ok": True, "logins": list(self.client_logins)}

    def live_scopes(self, record):
        scheme, _, token = (_header(record, "Authorization") or "").partition(" ")
        with self.lock:
            entry = self.access_tokens.get(token) if scheme == "Bearer" else None
            if entry is None or entry["expires"] <= time.time():
                return None
            return entry["scopes"]

    def userinfo(self, handler, record, body):
        scopes = self.live_scopes(record)
        if scopes is None or not any(s.endswith("/auth/userinfo.email") for s in scopes):
            return handler.reply({"status": 401, "headers": [["Content-Type", "application/json"],
                                                             ["WWW-Authenticate", 'Bearer realm="accounts"']],
                                  "body": json.dumps({"error": {"code": 401, "message": "Invalid Credentials"}})})
        handler.reply({"status": 200, "headers": [["Content-Type", "application/json; charset=UTF-8"]],
                       "body": json.dumps({"id": ACCOUNT["id"], "email": ACCOUNT["email"], "verified_email": True})})

    def issue(self, scopes, refresh=None):
        """Records a new token pair (or, with `refresh`, an access token for it)."""
        access = secrets.token_urlsafe(24)
        with self.lock:
            if refresh is None:
                refresh = "1/" + secrets.token_urlsafe(30)
                self.refresh_tokens[refresh] = {"scopes": list(scopes), "revoked": False}
            self.access_tokens[access] = {"scopes": list(scopes), "expires": time.time() + self.token_lifetime,
                                          "refresh": refresh}
        self.drive.grant(access, " ".join(scopes))
        return access, refresh

    # Commands -----------------------------------------------------------------

    def command_token_requests(self, cmd):
        with self.lock:
            return {"ok": True, "requests": list(self.token_log)}

    def command_token_lifetime(self, cmd):
        with self.lock:
            self.token_lifetime = int(cmd["seconds"])
        return {"ok": True}

    def command_expire_access(self, cmd):
        with self.lock:
            for token, entry in self.access_tokens.items():
                entry["expires"] = 0
                self.drive.expired.add(token)
        return {"ok": True}

    def command_issue_tokens(self, cmd):
        scopes = str(cmd.get("scope", "")).split()
        access, refresh = self.issue(scopes)
        return {"ok": True, "access_token": access, "refresh_token": refresh}

    def command_issued_tokens(self, cmd):
        with self.lock:
            return {"ok": True, "tokens": list(self.refresh_tokens) + list(self.access_tokens)}

    def command_oauth_state(self, cmd):
        with self.lock:
            return {"ok": True, "refresh_tokens": len(self.refresh_tokens),
                    "revoked": sum(1 for r in self.refresh_tokens.values() if r["revoked"]),
                    "access_tokens": len(self.access_tokens), "revocations": self.revocations}


class Validator(CodeGrantValidator):
    """What oauthlib asks about the one registered client and its tokens;
    codes are the shared code grant's, with the PKCE challenge kept beside."""

    def __init__(self, accounts):
        CodeGrantValidator.__init__(self, accounts, ACCOUNT["id"])
        self.accounts = accounts

    def validate_client_id(self, client_id, request, *args, **kwargs):
        return client_id == CLIENT_ID

    def validate_redirect_uri(self, client_id, redirect_uri, request, *args, **kwargs):
        return redirect_uri == NATIVE_REDIRECT

    def get_default_redirect_uri(self, client_id, request, *args, **kwargs):
        return None  # the client must name it

    def validate_response_type(self, client_id, response_type, client, request, *args, **kwargs):
        return response_type == "code"

    def validate_scopes(self, client_id, scopes, client, request, *args, **kwargs):
        return bool(scopes) and all(_scope_known(s) for s in scopes)

    def get_default_scopes(self, client_id, request, *args, **kwargs):
        return []

    def is_pkce_required(self, client_id, request):
        return True

    def save_authorization_code(self, client_id, code, request, *args, **kwargs):
        CodeGrantValidator.save_authorization_code(self, client_id, code, request, *args, **kwargs)
        with self.accounts.lock:
            self.accounts.codes[code["code"]].update(challenge=request.code_challenge,
                                                     method=request.code_challenge_method)

    def get_code_challenge(self, code, request):
        with self.accounts.lock:
            grant = self.accounts.codes.get(code)
        return grant["challenge"] if grant else None

    def get_code_challenge_method(self, code, request):
        with self.accounts.lock:
            grant = self.accounts.codes.get(code)
        return grant["method"] if grant else None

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
        with self.accounts.lock:
            known = self.accounts.refresh_tokens.get(refresh_token)
        if known is None or known["revoked"]:
            return False
        request.user = ACCOUNT["id"]
        return True

    def get_original_scopes(self, refresh_token, request, *args, **kwargs):
        with self.accounts.lock:
            return list(self.accounts.refresh_tokens[refresh_token]["scopes"])

    def is_within_original_scope(self, request_scopes, refresh_token, request, *args, **kwargs):
        return True

    def save_bearer_token(self, token, request, *args, **kwargs):
        # oauthlib made the texts; the accounts keep them (a refresh keeps its
        # refresh token and gets an access token only).
        scopes = list(request.scopes or [])
        refresh = getattr(request, "refresh_token", None)
        with self.accounts.lock:
            if refresh is None:
                refresh = token["refresh_token"]
                self.accounts.refresh_tokens[refresh] = {"scopes": scopes, "revoked": False}
            self.accounts.access_tokens[token["access_token"]] = {
                "scopes": scopes, "expires": time.time() + self.accounts.token_lifetime, "refresh": refresh}
        self.accounts.drive.grant(token["access_token"], " ".join(scopes))


def register(server):
    state = GoogleState(server)
    drive = google_drive.register_drive(server)
    if os.environ.get("LANTREL_MOCK_SEED") == "1":
        # A run for a person (scripts/cloud-mocks.sh): a small Drive to look at.
        drive.seed({"parent": "root", "files": [{"title": "Plan", "mimeType": "application/vnd.google-apps.document"}]})
    accounts = Accounts(server, drive)
    server.add_route("GET", "/o/oauth2/auth", handler=accounts.authorize)
    server.add_route("GET", "/o/oauth2/approval", handler=accounts.approval)
    server.add_route("POST", "/o/oauth2/token", handler=accounts.token)
    server.add_route("POST", "/o/oauth2/revoke", handler=accounts.revoke)
    server.add_route("GET", "/oauth2/v1/userinfo", handler=accounts.userinfo)
    server.add_route("POST", "/accounts/ClientLogin", handler=accounts.client_login)
    for name in ("token_requests", "token_lifetime", "expire_access", "issue_tokens", "oauth_state", "client_logins",
                 "issued_tokens"):
        server.add_command("google_" + name, getattr(accounts, "command_" + name))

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
        if record["path"] == "/upload/rpc":
            # A Drive upload: the body is the JSON-RPC call, checked (token,
            # scope, method, parents) before any byte is taken.
            try:
                drive.upload_started(metadata, drive.scope_of(record))
            except google_drive.RPCError as e:
                return google_drive.reply_error(handler, e)
        uid = secrets.token_hex(8)
        path = state.folder / uid
        path.write_bytes(b"")
        upload = Upload(uid, int(length), _header(record, "X-Upload-Content-Type") or "application/octet-stream",
                        metadata, path)
        if record["path"] == "/upload/rpc":
            upload.rpc_call = metadata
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
        if upload.rpc_call is not None:
            if upload.rpc_reply is None:  # the Drive takes the bytes once
                digest = upload.digest()
                upload.rpc_reply = drive.upload_finished(upload.rpc_call, upload.path, upload.content_type)
                upload.sha256 = digest
                result = upload.rpc_reply.get("result")
                if result:
                    upload.path = drive.folder / result["id"]
            status = upload.rpc_reply["error"]["code"] if "error" in upload.rpc_reply else 200
            return handler.reply({"status": status, "headers": [["Content-Type", "application/json"]],
                                  "body": json.dumps(upload.rpc_reply)})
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
