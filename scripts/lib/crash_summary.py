"""A short summary of a crash report, from protoc's text of a Kravlo.Session.

Usage: crash_summary.py REPORT.txt    (protoc --decode Kravlo.Session ... > REPORT.txt)

Prints the signal and its code, the exception when there was one, the
crashed thread with its top frames (each frame's function, demangled when
c++filt is there, and the file of its image) and the custom keys, the
user's among them. scripts/crash-demo.sh prints it before it points at the
whole report.
"""
import codecs
import json
import os
import shutil
import subprocess
import sys

TOP_FRAMES = 8


def unquote(value):
    if len(value) >= 2 and value[0] == value[-1] == '"':
        return codecs.escape_decode(value[1:-1].encode())[0].decode("utf-8", "replace")
    return value


def parse(lines):
    """protoc's text format as nested dictionaries of lists."""
    root = {}
    stack = [root]
    for line in lines:
        line = line.strip()
        if not line:
            continue
        if line == "}":
            stack.pop()
        elif line.endswith(" {"):
            node = {}
            stack[-1].setdefault(line[:-2], []).append(node)
            stack.append(node)
        else:
            key, _, value = line.partition(": ")
            stack[-1].setdefault(key, []).append(unquote(value))
    return root


def first(node, *path, default=None):
    for key in path:
        values = node.get(key) if isinstance(node, dict) else None
        if not values:
            return default
        node = values[0]
    return node


def shown(text):
    """Text on one line: quoted, with its escapes, when it holds a control character."""
    return json.dumps(text, ensure_ascii=False) if any(ord(c) < 0x20 or ord(c) == 0x7F for c in text) else text


def demangled(names):
    tool = shutil.which("c++filt")
    if not tool or not names:
        return names
    done = subprocess.run([tool], input="\n".join(names) + "\n", capture_output=True, text=True)
    lines = done.stdout.splitlines()
    return lines if done.returncode == 0 and len(lines) == len(names) else names


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    with open(sys.argv[1], encoding="utf-8", errors="replace") as f:
        session = parse(f)
    event = first(session, "events", default={})
    app = first(event, "app", default={})
    execution = first(app, "execution", default={})

    signal = first(execution, "signal", default={})
    print("signal:         %s (%s) at address %s" % (first(signal, "name", default="?"), first(signal, "code", default="?"),
                                                    hex(int(first(signal, "address", default="0")))))
    exception = first(execution, "exception")
    if exception:
        print("exception:      %s: %s" % (first(exception, "type", default="?"), first(exception, "reason", default="")))

    images = [(int(first(b, "base_address", default="0")), int(first(b, "size", default="0")),
               os.path.basename(first(b, "name", default="?"))) for b in execution.get("binaries", [])]

    def image_of(pc):
        for base, size, name in images:
            if base <= pc < base + size:
                return name
        return "?"

    threads = execution.get("threads", [])
    crashed = max(threads, key=lambda t: int(first(t, "importance", default="0")), default=None)
    if crashed is not None:
        name = first(crashed, "name") or first(crashed, "alternate_name") or "(no name)"
        queue = first(crashed, "alternate_name")
        print("crashed thread: %s%s (thread %d of %d)" % (
            name, " on queue " + queue if queue and queue != name else "", threads.index(crashed), len(threads)))
        frames = crashed.get("frames", [])[:TOP_FRAMES]
        symbols = demangled([first(f, "symbol", default="") for f in frames])
        for number, (frame, symbol) in enumerate(zip(frames, symbols)):
            pc = int(first(frame, "pc", default="0"))
            where = "%s + %s" % (symbol, first(frame, "offset", default="0")) if symbol else hex(pc)
            print("  #%-2d %-60s %s" % (number, where, image_of(pc)))
        more = len(crashed.get("frames", [])) - len(frames)
        if more > 0:
            print("  ... %d more frames" % more)

    keys = [(first(a, "key", default=""), first(a, "value", default="")) for a in app.get("custom_attributes", [])]
    user = first(session, "user", default={})
    for field in ("identifier", "name", "email"):
        if first(user, field):
            keys.append(("user " + field, first(user, field)))
    print("custom keys:" + ("" if keys else "    none"))
    for key, value in keys:
        print("  %s = %s" % (shown(key), shown(value)))


if __name__ == "__main__":
    main()
