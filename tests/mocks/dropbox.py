"""Stand-in of Dropbox for the sign-in: the login page that the library's
login screen shows and that ends the link with the callback URL, and the
OAuth 1.0 token endpoints (/1/oauth/request_token, /1/oauth/access_token),
whose every signature (PLAINTEXT or HMAC-SHA1) python3-oauthlib's verifier
checks; a wrong one is answered 401 "oauth_problem=signature_invalid", an
unknown, unapproved or revoked token 401 "oauth_problem=token_rejected".

The app must be registered ("add_app"; the bundle's placeholder key APP_KEY
with secret APP_SECRET is there from the start). The page refuses an
unknown key, a wrong proof of the secret ("s": the last four bytes of the
secret's SHA-1 as lower-case hexadecimal) and a missing state. A page it
accepts carries a link to "db-<key>://1/connect" with a new access token,
its secret, the user id and the state it was given; the token is then
valid for that user ("tokens" lists them, "revoke" takes one back).

Commands:
  {"cmd": "add_app", "key": k, "secret": s}
  {"cmd": "set_user", "uid": "12345"}     the user the next login links
  {"cmd": "tokens"}                        -> {"ok": true, "tokens": {token: {"secret", "uid", "key"}}}
  {"cmd": "revoke", "token": t}
  {"cmd": "approve", "token": request token, "uid": u, "verifier": v (optional)}
  {"cmd": "expires_in", "seconds": n | null}   access-token answers carry
      oauth_expires_in and a session handle (null: neither)
  {"cmd": "oauth_log"}                     -> {"ok": true, "log": [[path, outcome], ...]}
"""

import hashlib
import html
import secrets
import ssl
import threading
import urllib.parse

from oauthlib.oauth1 import RequestValidator, SignatureOnlyEndpoint
from oauthlib.oauth1.rfc5849 import SIGNATURE_HMAC_SHA1, SIGNATURE_PLAINTEXT

SETTINGS = {"Dropbox": {"APIHost": "{host}", "ContentHost": "{host}", "WebHost": "{host}"}}


class DropboxState:
    def __init__(self):
        self.lock = threading.Lock()
        self.apps = {"APP_KEY": "APP_SECRET"}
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
        page(handler, 200, "Dropbox - Link",
             '<p>Allow this app to reach your Dropbox?</p>'
             '<p><a href="%s">Allow</a></p>'
             '<p><a href="/1/connect_login?%s">Reload</a></p>'
             '<p><a href="/1/help?embed_title=Help">Help</a></p>'
             % (html.escape(callback), html.escape(record["query"] or "")))

    def help_page(handler, record, body):
        page(handler, 200, "Help", "<p>Linking lets the app reach your files.</p>")

    endpoint = SignatureOnlyEndpoint(Validator(state))

    def form(handler, status, pairs):
        handler.reply({"status": status, "headers": [["Content-Type", "text/plain; charset=utf-8"]],
                       "body": urllib.parse.urlencode(pairs)})

    def verified(handler, record, body):
        """The oauthlib-checked request, or None after answering 401."""
        scheme = "https" if isinstance(handler.connection, ssl.SSLSocket) else "http"
        uri = "%s://%s%s" % (scheme, handler.headers.get("Host", "127.0.0.1"), record["target"])
        headers = {k: v for k, v in record["headers"]}
        valid, request = endpoint.validate_request(uri, record["method"], body.decode("utf-8", "replace"), headers)
        if not valid or request is None:
            with state.lock:
                state.oauth_log.append([record["path"], "signature_invalid"])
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

    server.add_command("approve", approve)
    server.add_command("expires_in", expires_in)
    server.add_command("oauth_log", oauth_log)
    server.add_command("add_app", add_app)
    server.add_command("set_user", set_user)
    server.add_command("tokens", tokens)
    server.add_command("revoke", revoke)
