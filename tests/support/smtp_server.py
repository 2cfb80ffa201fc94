#!/usr/bin/env python3
"""An SMTP server for the tests, on aiosmtpd (Debian's python3-aiosmtpd).

Listens on 127.0.0.1 on a free port and prints the port on the first line
of its output. Every client must sign in (AUTH PLAIN or LOGIN, offered also
without TLS: it listens on the loopback only) with the user and password
given. Each message it accepts is kept in FOLDER as msg-N.eml (the bytes as
received) beside msg-N.envelope (lines "user: ...", "from: ...", "to: ..."
for each recipient); FOLDER/connections holds the number of connections
taken so far. Recipients named with --refuse are refused with 550,
or with the reply given by --refusal ("%s" standing for the address; lines
separated by CR LF make a multi-line reply).
Runs until it is ended.
"""
import argparse
import asyncio
import os
import warnings

from aiosmtpd.smtp import SMTP, AuthResult, LoginPassword


class Keeper:
    def __init__(self, folder, refused, refusal):
        self.folder = folder
        self.refused = {a.lower() for a in refused}
        self.refusal = refusal or "550 5.1.1 <%s>: Recipient address rejected: User unknown"
        self.count = 0
        self.connections = 0

    def connected(self):
        self.connections += 1
        path = os.path.join(self.folder, "connections")
        with open(path + ".tmp", "w") as f:
            f.write("%d\n" % self.connections)
        os.rename(path + ".tmp", path)

    async def handle_RCPT(self, server, session, envelope, address, rcpt_options):
        if address.lower() in self.refused:
            return self.refusal.replace("%s", address)
        envelope.rcpt_tos.append(address)
        return "250 OK"

    async def handle_DATA(self, server, session, envelope):
        self.count += 1
        base = os.path.join(self.folder, "msg-%d" % self.count)
        with open(base + ".eml", "wb") as f:
            f.write(envelope.original_content or envelope.content)
        login = session.auth_data.login if isinstance(session.auth_data, LoginPassword) else b""
        user = login.decode()
        lines = ["user: " + user, "from: " + envelope.mail_from] + ["to: " + r for r in envelope.rcpt_tos]
        with open(base + ".envelope.tmp", "w") as f:
            f.write("\n".join(lines) + "\n")
        os.rename(base + ".envelope.tmp", base + ".envelope")
        return "250 2.0.0 Ok: queued as %d" % self.count


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("folder")
    parser.add_argument("--user", required=True)
    parser.add_argument("--password", required=True)
    parser.add_argument("--refuse", action="append", default=[])
    parser.add_argument("--refusal", default="")
    args = parser.parse_args()
    # AUTH without TLS is what these tests want: the server is on the loopback.
    warnings.filterwarnings("ignore")
    import logging
    logging.disable(logging.CRITICAL)
    keeper = Keeper(args.folder, args.refuse, args.refusal)

    def check(server, session, envelope, mechanism, auth_data):
        ok = isinstance(auth_data, LoginPassword) and auth_data.login == args.user.encode() \
            and auth_data.password == args.password.encode()
        return AuthResult(success=ok, handled=False, auth_data=auth_data if ok else None)

    class CountingSMTP(SMTP):
        # Counted before the greeting: a client has been counted by the time
        # it hears anything.
        def connection_made(self, transport):
            keeper.connected()
            super().connection_made(transport)

    async def serve():
        loop = asyncio.get_running_loop()
        server = await loop.create_server(
            lambda: CountingSMTP(keeper, hostname="mail.test", authenticator=check, auth_required=True,
                                 auth_require_tls=False),
            "127.0.0.1", 0)
        print(server.sockets[0].getsockname()[1], flush=True)
        await server.serve_forever()

    asyncio.run(serve())


if __name__ == "__main__":
    main()
