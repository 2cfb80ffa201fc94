"""Stand-in of Dropbox's web host for the sign-in: the login page that the
library's login screen shows and that ends the link with the callback URL.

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
"""

import hashlib
import html
import secrets
import threading
import urllib.parse

SETTINGS = {"Dropbox": {"APIHost": "{host}", "ContentHost": "{host}", "WebHost": "{host}"}}


class DropboxState:
    def __init__(self):
        self.lock = threading.Lock()
        self.apps = {"APP_KEY": "APP_SECRET"}
        self.uid = "12345"
        self.tokens = {}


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
            found = state.tokens.pop(str(cmd["token"]), None)
        return {"ok": found is not None}

    server.add_command("add_app", add_app)
    server.add_command("set_user", set_user)
    server.add_command("tokens", tokens)
    server.add_command("revoke", revoke)
