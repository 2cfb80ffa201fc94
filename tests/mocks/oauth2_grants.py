"""What the OAuth 2 stand-ins (box.py, live.py) share; a helper, not a service.

CodeGrantValidator: the part of python3-oauthlib's RequestValidator that keeps
the authorization codes of a service object (its `lock` and `codes`): a code
is bound to the client and the redirect URI it was issued for, is good for 30
seconds and for one use, and grants the scopes it was issued with.

TokenCommands: the "expire" and "token_lifetime" commands of a service object
with `lock`, `access_tokens` (token -> {"expires": t, ...}) and `token_lifetime`.

Holds (of mock_holds.py, which needs no oauthlib): replies that wait for the
server's "release" command.
"""

import time

from oauthlib.oauth2 import RequestValidator

from mock_holds import Holds  # noqa: F401  (the stand-ins take it from here)

CODE_LIFETIME = 30


class CodeGrantValidator(RequestValidator):
    def __init__(self, service, user_id):
        self.service = service
        self.user_id = user_id

    def issue_code(self, code):
        """The code to hand out for the one oauthlib made (the same, unless a service changes it)."""
        return code

    def save_authorization_code(self, client_id, code, request, *args, **kwargs):
        code["code"] = self.issue_code(code["code"])  # the redirect carries this one
        with self.service.lock:
            self.service.codes[code["code"]] = {"client_id": client_id, "redirect_uri": request.redirect_uri,
                                                "scopes": request.scopes, "expires": time.time() + CODE_LIFETIME}

    def validate_code(self, client_id, code, client, request, *args, **kwargs):
        with self.service.lock:
            grant = self.service.codes.get(code)
        if grant is None or grant["client_id"] != client_id or grant["expires"] < time.time():
            return False
        request.scopes = grant["scopes"]
        request.user = self.user_id
        return True

    def confirm_redirect_uri(self, client_id, code, redirect_uri, client, request, *args, **kwargs):
        with self.service.lock:
            grant = self.service.codes.get(code)
        return grant is not None and redirect_uri == grant["redirect_uri"]

    def validate_grant_type(self, client_id, grant_type, client, request, *args, **kwargs):
        return grant_type in ("authorization_code", "refresh_token")

    def invalidate_authorization_code(self, client_id, code, request, *args, **kwargs):
        with self.service.lock:
            self.service.codes.pop(code, None)

    def get_code_challenge_method(self, code, request):
        return None


class TokenCommands:
    def command_expire(self, cmd):
        """Access tokens (all, or the one named) are refused from now on."""
        with self.lock:
            tokens = [cmd["token"]] if cmd.get("token") else list(self.access_tokens)
            for token in tokens:
                if token in self.access_tokens:
                    self.access_tokens[token]["expires"] = 0
        return {"ok": True, "expired": len(tokens)}

    def command_token_lifetime(self, cmd):
        """The lifetime in seconds of the tokens issued from now."""
        with self.lock:
            self.token_lifetime = int(cmd["seconds"])
        return {"ok": True}
