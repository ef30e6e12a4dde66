#!/usr/bin/python3
"""The test portal (tests/peers/portal/portal.py) with accounts, as the local conference service
runs it: a request that carries Basic credentials is answered only when they name an account
with its password, or carry the token the portal gave the account (GenerateAuthTokenRequest;
the program sends it with its endpoint's id), else it is refused with "401 Unauthorized" as a
portal refuses a wrong password; it is answered with that
account's own answers (its endpoint, user name and manager address), scripted per account before
the portal's own scripts. Requests without credentials go to the portal as they are.

    local_portal.py PORTAL.py ACCOUNTS.json [portal options]

ACCOUNTS.json: {"USER": {"password": "...", "token": "...", "scripts": [{"element": ..., "values": ...}, ...]}}
(a file of mode 0600 outside every program's profile; read again when it changes); its entry
"_rooms": {"KEY": entity} gives the rooms by key: another key is answered with the portal's
fault for a room that does not exist ("invalid.room"). Before each request it prints
"account USER" (the portal serves one request at a time, so that line belongs to the request
line that follows), or "refused" for bad credentials; it never prints a password.
"""
import base64
import hmac
import io
import json
import os
import re
import sys


def main():
    portal_path, accounts_path = sys.argv[1], sys.argv[2]
    sys.argv = [portal_path] + sys.argv[3:]
    sys.path.insert(0, os.path.dirname(os.path.abspath(portal_path)))
    import portal  # noqa: E402

    loaded = {"stamp": None, "accounts": {}}

    def accounts():
        """The accounts as the file has them now (read again when it changed)."""
        stamp = os.stat(accounts_path).st_mtime_ns
        if stamp != loaded["stamp"]:
            with open(accounts_path, encoding="utf-8") as f:
                loaded["accounts"] = json.load(f)
            loaded["stamp"] = stamp
        return loaded["accounts"]

    plain = portal.dispatcher

    def checked(apps, print_auth=False):
        inner = plain(apps, False)

        def serve(environ, start_response):
            authorization = environ.get("HTTP_AUTHORIZATION", "")
            if authorization.startswith("Basic "):
                try:
                    user, _, password = base64.b64decode(authorization[6:]).decode("utf-8").partition(":")
                except (ValueError, UnicodeDecodeError):
                    user, password = "", None
                known = {u: a for u, a in accounts().items() if not u.startswith("_")}
                same = lambda a, b: hmac.compare_digest(a.encode("utf-8"), b.encode("utf-8"))
                account = known.get(user)
                if account is not None and (password is None or not same(account["password"], password)):
                    account = None
                # Once signed in, the program sends its endpoint's id with the account's token.
                if account is None and password:
                    user, account = next(((u, a) for u, a in known.items() if a.get("token") and
                                          same(a["token"], password)), (user, None))
                if account is None:
                    portal.say("refused")
                    body = b"Unauthorized"
                    start_response("401 Unauthorized", [("WWW-Authenticate", 'Basic realm="portal"'),
                                                         ("Content-Type", "text/plain"),
                                                         ("Content-Length", str(len(body)))])
                    return [body]
                with portal.scripts_lock:
                    for line in account.get("scripts", []):
                        portal.scripts[line["element"]] = line
                portal.say("account " + user)
            rooms = accounts().get("_rooms")
            if rooms is not None:
                # The room a key names, or the portal's fault for a room that does not exist.
                length = int(environ.get("CONTENT_LENGTH") or 0)
                data = environ["wsgi.input"].read(length)
                environ["wsgi.input"] = io.BytesIO(data)
                m = re.search(rb"GetEntityByRoomKeyRequest.*?roomKey>([^<]*)<", data, re.S)
                if m:
                    key = m.group(1).decode("utf-8", "replace")
                    answer = ({"element": "GetEntityByRoomKeyRequest", "values": {"Entity": rooms[key]}} if key in rooms
                              else {"element": "GetEntityByRoomKeyRequest", "fault": "invalid.room",
                                    "detail": "InvalidArgumentFault", "message": "Room not found"})
                    with portal.scripts_lock:
                        portal.scripts["GetEntityByRoomKeyRequest"] = answer
            return inner(environ, start_response)

        return serve

    portal.dispatcher = checked
    # The port of an earlier run when it is free again (ZD_LOCAL_PORTAL_PORT), so that the portal
    # a program remembers stays right; else one of the system's choosing.
    wanted = int(os.environ.get("ZD_LOCAL_PORTAL_PORT") or 0)
    make_server = portal.make_server

    def on_port(host, port, *args, **kwargs):
        if wanted:
            try:
                return make_server(host, wanted, *args, **kwargs)
            except OSError:
                pass
        return make_server(host, port, *args, **kwargs)

    portal.make_server = on_port
    portal.main()


if __name__ == "__main__":
    main()
