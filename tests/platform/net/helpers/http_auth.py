"""HTTP authentication for the URL layer's tests: a module of mock_server.py
(loaded by path, it is no remote service) that guards everything under
/auth/ (and, as a proxy, absolute-form targets "http://...") with Basic or
Digest access authentication.

    {"cmd": "auth", "scheme": "basic" | "digest", "user": u, "password": p,
     "realm": r, "algorithms": ["SHA-256", "MD5"], "qop": true, "proxy": false,
     "stale_once": false}
        sets the account and what the challenge offers; forgets nonces
    {"cmd": "auth_log"} -> {"ok": true, "log": [{"target", "outcome"}, ...]}

Digest answers are checked as a server must: a nonce this server issued,
the same realm, user and request target, a nonce count that grows for each
use of a nonce, and the response computed from the stored password.
"""

import base64
import hashlib
import re
import secrets
import threading

_PARAM = re.compile(r'\s*([A-Za-z0-9_-]+)\s*=\s*("((?:[^"\\]|\\.)*)"|[^,\s]*)\s*,?')


def parse_params(text):
    params = {}
    for m in _PARAM.finditer(text):
        value = m.group(3) if m.group(3) is not None else m.group(2)
        params[m.group(1).lower()] = re.sub(r'\\(.)', r'\1', value)
    return params


def hash_for(algorithm):
    name = algorithm.upper().replace("-SESS", "")
    return {"MD5": hashlib.md5, "SHA-256": hashlib.sha256}.get(name)


class AuthState:
    def __init__(self):
        self.lock = threading.Lock()
        self.config = {"scheme": "digest", "user": "user", "password": "secret", "realm": "lantrel",
                       "algorithms": ["MD5"], "qop": True, "proxy": False, "stale_once": False}
        self.nonces = {}  # nonce -> highest nonce count seen
        self.log = []
        self.stale_sent = False

    def challenge_headers(self):
        c = self.config
        name = "Proxy-Authenticate" if c["proxy"] else "WWW-Authenticate"
        if c["scheme"] == "basic":
            return [(name, 'Basic realm="%s", charset="UTF-8"' % c["realm"])]
        headers = []
        for algorithm in c["algorithms"]:
            nonce = secrets.token_hex(16)
            self.nonces[nonce] = 0
            value = 'Digest realm="%s", nonce="%s", algorithm=%s, opaque="op-%s"' % (
                c["realm"], nonce, algorithm, c["realm"])
            if c["qop"]:
                value += ', qop="auth"'
            headers.append((name, value))
        return headers

    def check(self, method, target, header):
        """'ok', 'missing', 'bad' or 'stale' for the request's credentials."""
        c = self.config
        if not header:
            return "missing"
        scheme, _, rest = header.partition(" ")
        if c["scheme"] == "basic":
            if scheme.lower() != "basic":
                return "bad"
            try:
                user, _, password = base64.b64decode(rest.strip(), validate=True).decode("utf-8").partition(":")
            except Exception:
                return "bad"
            return "ok" if (user, password) == (c["user"], c["password"]) else "bad"
        if scheme.lower() != "digest":
            return "bad"
        p = parse_params(rest)
        algorithm = p.get("algorithm", "MD5")
        h = hash_for(algorithm)
        if h is None or algorithm not in c["algorithms"]:
            return "bad"
        nonce = p.get("nonce", "")
        if nonce not in self.nonces:
            return "bad"
        if p.get("realm") != c["realm"] or p.get("username") != c["user"] or p.get("uri") != target:
            return "bad"
        if p.get("opaque") != "op-" + c["realm"]:
            return "bad"

        def hx(text):
            return h(text.encode("utf-8")).hexdigest()

        ha1 = hx("%s:%s:%s" % (c["user"], c["realm"], c["password"]))
        if algorithm.upper().endswith("-SESS"):
            ha1 = hx("%s:%s:%s" % (ha1, nonce, p.get("cnonce", "")))
        ha2 = hx("%s:%s" % (method, target))
        if c["qop"]:
            if p.get("qop") != "auth" or not p.get("cnonce"):
                return "bad"
            try:
                nc = int(p.get("nc", ""), 16)
            except ValueError:
                return "bad"
            if nc <= self.nonces[nonce]:
                return "bad"  # a replayed nonce count
            self.nonces[nonce] = nc
            expected = hx("%s:%s:%s:%s:auth:%s" % (ha1, nonce, p["nc"], p["cnonce"], ha2))
        else:
            expected = hx("%s:%s:%s" % (ha1, nonce, ha2))
        if p.get("response") != expected:
            return "bad"
        if c["stale_once"] and not self.stale_sent:
            self.stale_sent = True
            return "stale"
        return "ok"


def register(server):
    state = AuthState()

    def guarded(handler, record, body):
        header_name = "Proxy-Authorization" if state.config["proxy"] else "Authorization"
        header = next((v for k, v in record["headers"] if k.lower() == header_name.lower()), None)
        target = record["target"]
        if target.startswith("http://"):  # absolute form, as sent to a proxy
            target = "/" + target[len("http://"):].partition("/")[2]
        with state.lock:
            outcome = state.check(record["method"], target, header)
            state.log.append({"target": record["target"], "outcome": outcome})
            if outcome == "ok":
                reply = {"status": 200, "headers": [["Content-Type", "text/plain"]],
                         "body": "welcome %s" % state.config["user"]}
            else:
                headers = state.challenge_headers()
                if outcome == "stale":
                    headers = [(k, v + ", stale=true") for k, v in headers]
                reply = {"status": 407 if state.config["proxy"] else 401,
                         "headers": [[k, v] for k, v in headers] + [["Content-Type", "text/plain"]],
                         "body": "who are you?"}
        handler.reply(reply)

    def configure(cmd):
        with state.lock:
            for key in state.config:
                if key in cmd:
                    state.config[key] = cmd[key]
            state.nonces.clear()
            state.log.clear()
            state.stale_sent = False
        return {"ok": True}

    def read_log(cmd):
        with state.lock:
            return {"ok": True, "log": list(state.log)}

    server.add_route("*", "/auth/", handler=guarded, prefix=True)
    server.add_route("*", "http://", handler=guarded, prefix=True)
    server.add_command("auth", configure)
    server.add_command("auth_log", read_log)
