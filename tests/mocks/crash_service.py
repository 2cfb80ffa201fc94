"""Stand-in of the crash-reporting service (a module of mock_server.py).

The service knows applications by API key and bundle identifier
(command crash_register) and refuses requests of others:

  GET  /spi/v2/platforms/ios/apps/<bundle>/settings   the settings (a
       property list whose URLs point back at this server); needs a known
       X-KRAVLO-API-KEY for that bundle (else 401), build_version and
       instance in the query (else 400). X-KRAVLO-D, when sent, must
       decipher (AES-256-ECB with the key the client makes, checked with the
       openssl tool) to a JSON object, else 400; it is kept. X-KRAVLO-E, when
       sent, must decipher the same way to a JSON array of conversion events,
       each with "key", "event_type" ("Install" or "Activation"), "app_id",
       "happened_at" and the caller's "bundle_identifier", whose key is the
       SHA-1 of the identification's advertising identifier, CONVERSION_SALT
       (the service setting Kravlo.ConversionKeySalt), app_id and event_type;
       else 400. They are kept as "conversions".
  POST /spi/v1/platforms/ios/apps[/<bundle>]          a new application's configuration
  PUT  /spi/v1/platforms/ios/apps/<bundle>             an update; both multipart, with
       app[identifier] equal to the key's bundle (else 422); the settings' app "url" is
       the application's own (POST and PUT both go there)
  POST /spi/v1/platforms/ios/apps/<bundle>/reports     a report: multipart with report[identifier]
       and report[file] (else 400); answers 201 with an X-Request-Id
  POST /spi/v1/platforms/ios/apps/<bundle>/events      event files: at least one part, each of type
       application/vnd.kravlo.ios.events named "<n>.log" or "<n>.log.zip" (n = 0, 1, 2), a
       ".zip" one a gzip stream (else 400); each part is kept with its bytes unpacked
       ("text_hex")
  GET  /spi/v1/platforms/ios/apps/<bundle>/beta/latest the newest test build (JSON): {"url",
       "version_string"} when one was published with another build_version than the
       query's, else {}; the same key, query and X-KRAVLO-D checks as the settings

An application registered with status "new" answers settings with app.status "new" until a
configuration POST arrives; a PUT clears "update_required".

Commands:
  {"cmd": "crash_register", "api_key": K, "bundle_id": B, "status": "new"|"activated"}
  {"cmd": "crash_settings", "bundle_id": B, "settings": {...}}   merged into that app's
       settings answer, section by section (a top-level value that is not a dictionary,
       such as "settings_version", replaces the default; null removes a key)
  {"cmd": "crash_beta", "bundle_id": B, "build_version": V, "version_string": S, "url": U}
       publishes a test build
  {"cmd": "crash_fail", "path": P, "status": S, "times": n}   the next n requests to P get S
  {"cmd": "crash_settings_reply", "bundle_id": B, "reply": {...} | null}   every settings request
       of that app that passes the checks is recorded and answered with this reply of
       mock_server.py (for instance a body_size of gigabytes) instead of the settings; with
       "nested_arrays": n in the reply, its body is a property list of n arrays nested
       in one another; null answers the settings again
  {"cmd": "crash_received"}  -> identifications (deciphered), conversions, configurations, reports,
       event uploads (each multipart upload as its parts: name, filename, type, data_hex,
       text_hex),
       settings_requests and beta_checks (each its query)

The key: the first 32 hex digits of SHA-1(API key + bundle identifier with every
"." replaced by "%2E"), as 32 bytes (SALT_SEPARATOR, SALT_REPLACEMENT).
"""
import email.parser
import email.policy
import gzip
import hashlib
import json
import plistlib
import re
import subprocess
import threading
import urllib.parse

# The text the service mixes into conversion event keys (64 characters).
CONVERSION_SALT = "c0ffee" + "0123456789abcdef" * 3 + "0123456789"

SETTINGS = {"Kravlo": {"SettingsURL": "{url}", "ConversionKeySalt": CONVERSION_SALT}}

EVENTS_TYPE = "application/vnd.kravlo.ios.events"

SALT_SEPARATOR = "."
SALT_REPLACEMENT = "%2E"


def hashed_key(api_key, bundle_id):
    salted = bundle_id.replace(SALT_SEPARATOR, SALT_REPLACEMENT)
    return hashlib.sha1((api_key + salted).encode()).hexdigest()[:32].encode()


def decipher(hex_text, key):
    try:
        data = bytes.fromhex(hex_text)
    except ValueError:
        return None
    done = subprocess.run(["openssl", "enc", "-d", "-aes-256-ecb", "-K", key.hex()], input=data,
                          capture_output=True)
    return done.stdout if done.returncode == 0 else None


def parts_of(headers, body):
    content_type = headers.get("Content-Type") or ""
    if not content_type.startswith("multipart/form-data"):
        return None
    message = email.parser.BytesParser(policy=email.policy.HTTP).parsebytes(
        b"Content-Type: " + content_type.encode() + b"\r\n\r\n" + body)
    if message.defects or not message.is_multipart():
        return None
    return [{"name": p.get_param("name", header="content-disposition"),
             "filename": p.get_param("filename", header="content-disposition"),
             "type": p.get_content_type(),
             "data_hex": p.get_payload(decode=True).hex()} for p in message.iter_parts()]


def register(server):
    state = {"apps": {}, "fail": {}, "identifications": [], "conversions": [], "configurations": [], "reports": [],
             "events": [], "settings_requests": [], "beta_checks": [], "status": {}, "update_required": {},
             "overrides": {}, "beta": {}, "raw": {}}
    lock = threading.Lock()
    base = "/spi/v1/platforms/ios/apps"

    def url(handler, path):
        return "https://127.0.0.1:%d%s" % (handler.server.server_address[1], path)

    def plain(handler, status, text=""):
        handler.reply({"status": status, "body": text})

    def scripted(handler, path):
        with lock:
            entry = state["fail"].get(path)
            if entry and entry["times"] > 0:
                entry["times"] -= 1
                return entry["status"]
        return None

    def caller(handler):
        """The (api key, bundle) of a known key, or None."""
        key = handler.headers.get("X-KRAVLO-API-KEY") or ""
        with lock:
            bundle = state["apps"].get(key)
        return (key, bundle) if bundle else None

    def checked(handler, rec, pattern):
        """The caller's bundle when the key, the query and X-KRAVLO-D pass; else answers and None."""
        path = rec["path"]
        status = scripted(handler, path)
        if status:
            plain(handler, status)
            return None
        match = re.fullmatch(pattern, path)
        who = caller(handler)
        if not match or not who or urllib.parse.unquote(match.group(1)) != who[1]:
            plain(handler, 401, "unknown API key")
            return None
        query = urllib.parse.parse_qs(rec["query"] or "")
        if "build_version" not in query or "instance" not in query:
            plain(handler, 400, "build_version and instance are required")
            return None
        identification = handler.headers.get("X-KRAVLO-D")
        document = None
        if identification is not None:
            clear = decipher(identification, hashed_key(*who))
            try:
                document = json.loads(clear) if clear is not None else None
            except ValueError:
                document = None
            if not isinstance(document, dict):
                plain(handler, 400, "X-KRAVLO-D does not decipher")
                return None
            with lock:
                state["identifications"].append(document)
        return who[1], query, document

    def conversions_of(handler, who, identification):
        """The conversion events of X-KRAVLO-E ([] without one), or None when they do not check out."""
        header = handler.headers.get("X-KRAVLO-E")
        if header is None:
            return []
        clear = decipher(header, hashed_key(*who))
        try:
            events = json.loads(clear) if clear is not None else None
        except ValueError:
            events = None
        advertising = (identification or {}).get("ios_advertising_identifier")
        if not isinstance(events, list) or not advertising:
            return None
        for event in events:
            if not isinstance(event, dict) or event.get("event_type") not in ("Install", "Activation") \
                    or event.get("bundle_identifier") != who[1] or not str(event.get("happened_at", "")).isdigit():
                return None
            text = advertising + CONVERSION_SALT + str(event.get("app_id")) + event["event_type"]
            if event.get("key") != hashlib.sha1(text.encode()).hexdigest():
                return None
        return events

    def settings(handler, rec, body):
        checked_call = checked(handler, rec, r"/spi/v2/platforms/ios/apps/([^/]+)/settings")
        if not checked_call:
            return
        bundle, query, identification = checked_call
        conversions = conversions_of(handler, caller(handler), identification)
        if conversions is None:
            return plain(handler, 400, "X-KRAVLO-E does not check out")
        with lock:
            state["conversions"].append(conversions)
            state["settings_requests"].append({k: v[0] for k, v in query.items()})
            raw = state["raw"].get(bundle)
        if raw:
            return handler.reply(raw)
        with lock:
            answer = {
                "settings_version": 2,
                "app": {"status": state["status"].get(bundle, "activated"),
                        "update_required": state["update_required"].get(bundle, False),
                        "url": url(handler, "%s/%s" % (base, bundle)),
                        "reports_url": url(handler, "%s/%s/reports" % (base, bundle)),
                        "events_url": url(handler, "%s/%s/events" % (base, bundle))},
                "settings": {"cache_duration": 3600},
                "session": {"log_buffer_size": 64000, "max_custom_key_value_pairs": 64},
                "features": {"prompt_enabled": False},
                "beta": {"update_endpoint": url(handler, "%s/%s/beta/latest" % (base, bundle)),
                         "update_suspend_duration": 3600},
                "analytics": {"url": url(handler, "%s/%s/events" % (base, bundle))},
            }
            for key, value in state["overrides"].get(bundle, {}).items():
                if isinstance(value, dict) and isinstance(answer.get(key), dict):
                    for inner, v in value.items():
                        if v is None:
                            answer[key].pop(inner, None)
                        else:
                            answer[key][inner] = v
                elif value is None:
                    answer.pop(key, None)
                else:
                    answer[key] = value
        handler.reply({"status": 200, "headers": [["Content-Type", "application/x-plist"]],
                       "body_hex": plistlib.dumps(answer).hex()})

    def beta(handler, rec, body):
        checked_call = checked(handler, rec, base + r"/([^/]+)/beta/latest")
        if not checked_call:
            return
        bundle, query, _ = checked_call
        with lock:
            state["beta_checks"].append({k: v[0] for k, v in query.items()})
            build = state["beta"].get(bundle)
        answer = {}
        if build and build["build_version"] != query["build_version"][0]:
            answer = {"url": build["url"], "version_string": build["version_string"]}
        handler.reply({"status": 200, "headers": [["Content-Type", "application/json"]],
                       "body": json.dumps(answer)})

    def configuration(handler, rec, body):
        status = scripted(handler, rec["path"])
        if status:
            return plain(handler, status)
        who = caller(handler)
        if not who:
            return plain(handler, 401, "unknown API key")
        parts = parts_of(handler.headers, body)
        if parts is None:
            return plain(handler, 400, "not multipart")
        identifier = [bytes.fromhex(p["data_hex"]).decode() for p in parts if p["name"] == "app[identifier]"]
        if identifier != [who[1]] or (rec["method"] == "PUT" and rec["path"] != "%s/%s" % (base, who[1])):
            return plain(handler, 422, "wrong application")
        with lock:
            state["configurations"].append({"method": rec["method"], "parts": parts})
            if rec["method"] == "POST":
                state["status"][who[1]] = "activated"
            else:
                state["update_required"][who[1]] = False
        plain(handler, 200, "")

    def upload(kind):
        def handle(handler, rec, body):
            status = scripted(handler, rec["path"])
            if status:
                return plain(handler, status)
            who = caller(handler)
            if not who or not rec["path"].startswith("%s/%s/" % (base, who[1])):
                return plain(handler, 401, "unknown API key")
            parts = parts_of(handler.headers, body)
            names = [p["name"] for p in parts or []]
            if parts is None or (kind == "reports" and not {"report[identifier]", "report[file]"} <= set(names)) \
                    or not names:
                return plain(handler, 400, "missing parts")
            if kind == "events":
                for part in parts:
                    if part["type"] != EVENTS_TYPE or not re.fullmatch(r"[012]\.log(\.zip)?", part["filename"] or ""):
                        return plain(handler, 400, "not an event log")
                    data = bytes.fromhex(part["data_hex"])
                    if part["filename"].endswith(".zip"):
                        try:
                            data = gzip.decompress(data)
                        except (OSError, EOFError):
                            return plain(handler, 400, "not gzip")
                    part["text_hex"] = data.hex()
            with lock:
                state[kind].append({"invalid": handler.headers.get("X-KRAVLO-INVALID-SESSION"), "parts": parts})
                number = len(state[kind])
            handler.reply({"status": 201, "headers": [["X-Request-Id", "%s-%d" % (kind, number)]]})
        return handle

    def route(handler, rec, body):
        path, method = rec["path"], rec["method"]
        if method == "GET" and path.startswith("/spi/v2/platforms/ios/apps/"):
            return settings(handler, rec, body)
        if method == "GET" and path.endswith("/beta/latest"):
            return beta(handler, rec, body)
        if (method in ("POST", "PUT") and re.fullmatch(re.escape(base) + r"(/[^/]+)?", path)
                and (method == "POST" or path != base)):
            return configuration(handler, rec, body)
        if method == "POST" and path.endswith("/reports"):
            return upload("reports")(handler, rec, body)
        if method == "POST" and path.endswith("/events"):
            return upload("events")(handler, rec, body)
        plain(handler, 404, "no such resource")

    server.add_route("*", "/spi/", handler=route, prefix=True)

    def cmd_register(cmd):
        with lock:
            state["apps"][cmd["api_key"]] = cmd["bundle_id"]
            state["status"][cmd["bundle_id"]] = cmd.get("status", "activated")
        return {"ok": True}

    def cmd_settings(cmd):
        with lock:
            overrides = state["overrides"].setdefault(cmd["bundle_id"], {})
            for key, value in cmd["settings"].items():
                if isinstance(value, dict) and isinstance(overrides.get(key), dict):
                    overrides[key].update(value)
                else:
                    overrides[key] = value
            if "app" in cmd["settings"] and "update_required" in cmd["settings"]["app"]:
                state["update_required"][cmd["bundle_id"]] = bool(cmd["settings"]["app"]["update_required"])
                overrides["app"].pop("update_required")
        return {"ok": True}

    def cmd_beta(cmd):
        with lock:
            state["beta"][cmd["bundle_id"]] = {k: cmd[k] for k in ("build_version", "version_string", "url")}
        return {"ok": True}

    def cmd_settings_reply(cmd):
        reply = dict(cmd.get("reply") or {})
        depth = reply.pop("nested_arrays", None)
        if depth:
            reply["body"] = ('<?xml version="1.0" encoding="UTF-8"?>\n<plist version="1.0">' +
                             "<array>" * int(depth) + "</array>" * int(depth) + "</plist>\n")
            reply.setdefault("headers", [["Content-Type", "application/x-plist"]])
        with lock:
            state["raw"][cmd["bundle_id"]] = reply or None
        return {"ok": True}

    def cmd_fail(cmd):
        with lock:
            state["fail"][cmd["path"]] = {"status": int(cmd["status"]), "times": int(cmd.get("times", 1))}
        return {"ok": True}

    def cmd_received(cmd):
        with lock:
            return {"ok": True, **{k: list(state[k]) for k in ("identifications", "conversions", "configurations", "reports",
                                                               "events", "settings_requests", "beta_checks")}}

    server.add_command("crash_register", cmd_register)
    server.add_command("crash_settings", cmd_settings)
    server.add_command("crash_beta", cmd_beta)
    server.add_command("crash_fail", cmd_fail)
    server.add_command("crash_settings_reply", cmd_settings_reply)
    server.add_command("crash_received", cmd_received)
