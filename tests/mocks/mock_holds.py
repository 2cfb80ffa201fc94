"""Replies that wait for the server's "release" command; a helper of the
stand-ins, not a service. The "hold" command of a service names an endpoint, a
hold name and how many answers of that endpoint wait.
"""

import threading


class Holds:
    def __init__(self, server, endpoints):
        self.server = server
        self.endpoints = tuple(endpoints)
        self.lock = threading.Lock()
        self.names = {}  # endpoint -> [name, ...]

    def wait(self, endpoint):
        """Waits for the release of the next hold of the endpoint, if it has one."""
        with self.lock:
            names = self.names.get(endpoint)
            name = names.pop(0) if names else None
        if name is not None:
            self.server.wait_hold(name)

    def command(self, cmd):
        endpoint = cmd["endpoint"]
        if endpoint not in self.endpoints:
            return {"ok": False, "error": "unknown endpoint %r" % endpoint}
        with self.lock:
            self.names.setdefault(endpoint, []).extend([cmd["name"]] * int(cmd.get("times", 1)))
        return {"ok": True}
