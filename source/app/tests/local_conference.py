#!/usr/bin/env python3
"""The local conference service that scripts/run starts for a newcomer (and the newcomer's road
test starts the same way): the conference of conference_harness.py with two demo accounts, one
room and two participant peers in it, plus the private profiles the programs run with.

    local_conference.py serve FOLDER [--parent PID] [--media-address IP] [--size WIDTHxHEIGHT]
    local_conference.py say FOLDER PARTICIPANT TEXT
    local_conference.py heard FOLDER PARTICIPANT

serve starts, on loopback and at free ports, the test portal over TLS (local_portal.py: the
accounts with their passwords, a wrong one refused), a manager peer per account, the forwarding
conference peer and two participant peers that join the room and send moving test video
(ffmpeg's testsrc2, whose clock and frame number move, and smptehdbars; the second sends a
440 Hz tone too, its microphone a private PulseAudio's sine played into a sink of its own and
heard at that sink's monitor, so that it arrives steadily: without pulseaudio,
serve says so with a warning). It writes:
  FOLDER/service/            this run's certificates, accounts (mode 0600) and state.json
  FOLDER/profile-N/          account N's private profile: config/, data/ (the service's test
                             authority trusted there only), cache/, runtime/ (mode 0700) and
                             env, the program's environment (KEY=VALUE lines) pointing there
then prints the portal, the accounts and the room, and "ready". While it runs it plays the
conference's side of the portal: an endpoint that registers at its account's manager is bound to
the user, a join the portal hears is ordered at that account's manager, and a group chat line a
member sends is passed to every member (and printed: "chat NAME: TEXT"). It ends, with every
process it started, on SIGTERM, SIGINT or SIGHUP or when PID is gone (its caller starts it as
a process group of its own, which it ends whole if the service itself was killed).

say sends TEXT to the room's group chat as the participant peer PARTICIPANT (through the running
service's control socket; "handed NAME N" on that socket answers when the participant peer NAME
handed frame N of its file to its encoder, the last 64 times in monotonic ns; "impair LOSS-PCT
DELAY-MS JITTER-MS" makes the conference peer lose and delay what it forwards, "impair 0 0 0" ends
it; "stats" answers the conference peer's forward-stats lines, joined by " ; " ("stats reset":
and counts its members' audio packet gaps afresh from then on). A member the conference peer's
watchdog drops is printed: "watchdog MEMBER"). heard prints what PARTICIPANT's decoders made of the others' sound in
the last second: "HZ DBFS", its strongest frequency and its level ("-" before a second of it).

--size sets the participant peers' picture size (640x360 by default; each frame stamped at the
same place, state.json giving every participant's "size").

The program offers media only on non-loopback interfaces: the conference peer's media sockets
bind to IP, by default this machine's first global IPv4 address (in a test's network namespace,
its own veth address); without one a call has no media and serve says so.
"""
import json
import os
import re
import secrets
import shutil
import signal
import socket
import subprocess
import sys
import threading
import time
import xml.sax.saxutils

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import conference_harness as ch  # noqa: E402
import desktop_program_test as dp  # noqa: E402

ROOM_ENTITY = "r9"
# (user, display name, entity id, extension): the demo accounts, the first for scripts/run, the
# second for scripts/run --second.
ACCOUNTS = [("ann", "Ann", "e1", "100"), ("dee", "Dee", "e2", "101")]
# (name, pattern, with the tone)
PARTICIPANTS = [("Bo", "testsrc2", False), ("Cy", "smptehdbars", True)]
FRAMES = 60
CONF_MSG_OPEN = ('<KemCsConfMsgParser:ConfMsgMessage xmlns:KemCsConfMsgParser='
                 '"http://www.zivra.example/ns/KemCsConfMsgParser.xsd">')
CONF_MSG_CLOSE = "</KemCsConfMsgParser:ConfMsgMessage>"


LOCKS = {}
LOCKS_LOCK = threading.Lock()


def command(peer, line, timeout=30):
    """A command to a peer that answers "ok LINE" or "fail LINE": whether it was ok."""
    with LOCKS_LOCK:
        lock = LOCKS.setdefault(id(peer), threading.Lock())
    with lock:
        mark = len(peer.lines)
        peer.process.stdin.write(line + "\n")
        peer.process.stdin.flush()
        done = dp.wait_for(lambda: next((l for l in peer.lines[mark:] if l in ("ok " + line, "fail " + line)), None),
                           timeout)
    return done == "ok " + line


def media_address():
    """This machine's first global IPv4 address, or None."""
    out = subprocess.run(["ip", "-4", "-o", "addr", "show", "scope", "global", "up"], capture_output=True,
                         text=True).stdout
    m = re.search(r"\sinet (\d+\.\d+\.\d+\.\d+)/", out)
    return m.group(1) if m else None


def escape(text):
    """The conference peer's escaping of a word (%XX beyond letters, digits and :@._-)."""
    return "".join(c if re.match(r"[A-Za-z0-9:@._-]", c) else "".join("%%%02X" % b for b in c.encode("utf-8"))
                   for c in text)


def unescape(word):
    return re.sub(rb"%([0-9A-Fa-f]{2})", lambda m: bytes([int(m.group(1), 16)]), word.encode()).decode("utf-8", "replace")


def chat_message(number, text):
    """A group chat line as the conference's text message (ConfMsg)."""
    return (CONF_MSG_OPEN + "<Version>1.0.2</Version><MessageId>%d</MessageId><TextMsg><Text>%s</Text>"
            "<Broadcast>true</Broadcast></TextMsg>" % (number, xml.sax.saxutils.escape(text, {'"': "&quot;"}))
            + CONF_MSG_CLOSE)


def chat_text(content):
    m = re.search(r"<Text>(.*?)</Text>", content, re.S)
    return xml.sax.saxutils.unescape(m.group(1), {"&quot;": '"'}) if m else None


class Profile:
    """Account N's private folders (what the harness's user is to the conference)."""

    def __init__(self, folder):
        self.root = folder
        self.dirs = {k: os.path.join(folder, k) for k in ("config", "data", "cache")}
        for d in self.dirs.values():
            os.makedirs(d, exist_ok=True)
        self.runtime = os.path.join(folder, "runtime")
        shutil.rmtree(self.runtime, ignore_errors=True)
        os.makedirs(self.runtime, mode=0o700)


class LocalConference(ch.Conference):
    def __init__(self, folder, address, size=ch.SOURCE_SIZE):
        self.size = tuple(size)
        self.service = os.path.join(folder, "service")
        shutil.rmtree(self.service, ignore_errors=True)
        os.makedirs(self.service, mode=0o700)
        self.profiles = [Profile(os.path.join(folder, "profile-%d" % (n + 1))) for n in range(len(ACCOUNTS))]
        self.passwords = {user: "%s-%s" % (user, secrets.token_hex(4)) for user, _, _, _ in ACCOUNTS}
        self.tokens = {user: secrets.token_hex(16) for user, _, _, _ in ACCOUNTS}
        self.sound = self._sound_server()
        self.accounts_file = os.path.join(self.service, "accounts.json")
        self.peers, self.participants, self.program, self.folder = [], [], None, None
        try:
            self._start(address)
        except BaseException:
            self.close()
            raise

    def _start(self, address):
        python = "/usr/bin/python3" if os.path.exists("/usr/bin/python3") else sys.executable
        # The managers' addresses are known only once they listen: the accounts file is written
        # before the portal starts and again once they are (the portal reads it again).
        self._write_accounts({})
        # The portal's port of the last run again where it is free: the programs remember it.
        remembered = os.path.join(os.path.dirname(self.service), "portal-port")
        if os.path.exists(remembered):
            with open(remembered) as f:
                os.environ["ZD_LOCAL_PORTAL_PORT"] = f.read().strip()
        # The managers' tunnels likewise: a program signed in before starts on the manager's
        # address it remembers (its automatic sign-in).
        tunnels = os.path.join(os.path.dirname(self.service), "tunnel-ports")
        if os.path.exists(tunnels):
            with open(tunnels) as f:
                os.environ["ZD_LOCAL_TUNNEL_PORTS"] = f.read().strip()
        super().__init__(self.profiles[0], participants=(), media_address=address,
                         portal_command=[python, os.path.join(HERE, "local_portal.py"), os.environ["ZD_PORTAL_PEER"],
                                         self.accounts_file])
        # A receiver's NACK is answered from the video the conference peer keeps, as a conference
        # server does.
        if not self.router.command("resend on"):
            raise RuntimeError("the conference peer does not resend: %s" % self.router.lines[-5:])
        # The router publishes its participant table: the ids a moderator's row buttons name at
        # the portal come from it.
        if not self.router.command("participants on"):
            raise RuntimeError("the conference peer publishes no participant table: %s" % self.router.lines[-5:])
        self.managers = {ACCOUNTS[0][0]: self.manager}
        zm = {ACCOUNTS[0][0]: self.manager_tls}
        for user, _, _, _ in ACCOUNTS[1:]:
            self.managers[user] = self._peer([os.environ["ZD_EMCP_PEER"]])
            zm[user] = self._tunnel("emcp-" + user, self.managers[user].port)
        # A manager gives each endpoint a participant identifier of its own (the program tells
        # its own share from the others' by it).
        for user, manager in self.managers.items():
            if not command(manager, "participant p-" + user):
                raise RuntimeError("the manager peer of %s took no participant identifier" % user)
        with open(remembered, "w") as f:
            f.write(str(self.portal.port))
        with open(tunnels, "w") as f:
            f.write(" ".join("emcp%s=%d" % ("" if user == ACCOUNTS[0][0] else "-" + user, port)
                             for user, port in zm.items()))
        self._write_accounts(zm)
        self._script_room()
        for profile in self.profiles[1:]:
            base = os.path.join(profile.dirs["data"], "Zivra", "Zivra Desktop")
            os.makedirs(base, exist_ok=True)
            shutil.copy(os.path.join(self.folder, "ca.pem"), os.path.join(base, "ca-certificates-base.crt"))
        for name, pattern, tone in PARTICIPANTS:
            if self.size == tuple(ch.SOURCE_SIZE):
                peer = self.add_participant(name, pattern, FRAMES)
            else:
                peer = ch.add_sized_participant(self, name, pattern, self.size, FRAMES)
            if tone and self.sound and self.run(peer, "mic") != "1":
                say("warning: %s sends no tone (its microphone did not start)" % name)
        self.chats = 0
        self.lock = threading.Lock()

    def _sound_server(self):
        """A private PulseAudio whose default source is a 440 Hz sine (the tone peer's microphone);
        None without pulseaudio."""
        if not (shutil.which("pulseaudio") and shutil.which("pactl")):
            return None
        # The tone plays into a sink of its own whose monitor is the microphone: a sine source
        # hands over 2 s of sound at a time, and what it sends would leave in bursts.
        server, env, up = dp.start_sound_server(os.path.join(self.service, "pulse"), [
            "load-module module-null-sink sink_name=out", "set-default-sink out",
            "load-module module-null-sink sink_name=tonefeed rate=48000 channels=1",
            "load-module module-sine sink=tonefeed frequency=440",
            "load-module module-remap-source source_name=tone master=tonefeed.monitor rate=48000 channels=1",
            "set-default-source tone"])
        if not up:
            server.kill()
            return None
        # The service's own processes (the participant peers) use it; the programs never do.
        os.environ.update(env)
        return server

    def _write_accounts(self, zm):
        accounts = {}
        for user, name, entity, extension in ACCOUNTS:
            me = {"entityID": entity, "EntityType": "Member", "displayName": name, "extension": extension,
                  "description": "Demo account", "MemberStatus": "Online", "MemberMode": "Available"}
            scripts = [{"element": "LinkEndpointRequest", "values": {"Entity": me}},
                       {"element": "GetUserNameRequest", "values": {"realUserName": user}},
                       {"element": "MyAccountRequest", "values": {"Entity": me}},
                       {"element": "GenerateAuthTokenRequest", "values": {"authToken": self.tokens[user]}}]
            if user in zm:
                scripts.append({"element": "LogInRequest", "values": {
                    "zmaddress": "zm-%s@127.0.0.1:%d;transport=tls" % (user, zm[user]), "pak": "Pak-7Ue2"}})
            accounts[user] = {"password": self.passwords[user], "token": self.tokens[user], "scripts": scripts}
        accounts["_rooms"] = {self.ROOM_KEY: self.room_entity()}
        fd = os.open(self.accounts_file + ".new", os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600)
        with os.fdopen(fd, "w") as f:
            json.dump(accounts, f)
        os.replace(self.accounts_file + ".new", self.accounts_file)

    def room_entity(self):
        address = getattr(self, "address", "https://127.0.0.1")
        return {"entityID": ROOM_ENTITY, "EntityType": "Room", "displayName": self.ROOM_NAME, "extension": "900",
                "description": "The local demo room", "MemberStatus": "Online", "ownerID": "e0",
                "RoomMode": {"roomURL": "%s/join/%s" % (address, self.ROOM_KEY), "isLocked": False}}

    def _script_room(self):
        room = self.room_entity()
        for line in [# Every account's favorites and searches show the demo room.
                     {"element": "SearchMyContactsRequest", "page": [room]},
                     {"element": "SearchRequest", "page": [room]},
                     {"element": "SearchByEntityIDRequest", "page": []},
                     {"element": "GetEntityByEntityIDRequest", "page": [room]},
                     # Chat in the room, private and to all.
                     {"element": "GetPortalFeaturesRequest", "values": {"PortalFeature": [
                         {"feature": "EndpointPublicChat", "enable": True},
                         {"feature": "EndpointPrivateChat", "enable": True},
                         # The participant information the moderator's row buttons need.
                         {"feature": "RouterParticipantInformation", "enable": True}]}}]:
            if not self.portal.command(json.dumps(line)):
                raise RuntimeError("the portal refused %s: %s" % (line, self.portal.lines[-5:]))

    def env(self, n):
        """The program's environment for account n (0 first)."""
        profile = self.profiles[n]
        env = {"XDG_CONFIG_HOME": profile.dirs["config"], "XDG_DATA_HOME": profile.dirs["data"],
               "XDG_CACHE_HOME": profile.dirs["cache"], "XDG_RUNTIME_DIR": profile.runtime}
        if n > 0:
            # The first program's helper server holds the usual port (room links from a web
            # page reach that one); the others take a port of the system's choosing.
            env["ZIVRA_HELPER_PORT"] = "0"
        return env

    # ---- the conference's side of the portal, while the service runs ----

    def watch(self, stop):
        """Binds registered endpoints, orders joins and passes chat on until stop is set."""
        seen = {id(p): 0 for p in [self.portal, self.router] + list(self.managers.values())}
        account = None
        while not stop.is_set():
            for user, manager in self.managers.items():
                lines = manager.lines[seen[id(manager)]:]
                seen[id(manager)] += len(lines)
                for line in lines:
                    if line.startswith("Notification Join"):
                        # With the account's display name, as a real manager binds.
                        name = next(n for u, n, _, _ in ACCOUNTS if u == user)
                        manager.process.stdin.write("zcap BindUser Username=%s Challenge=c1 UserProfile/DisplayName=%s\n"
                                                    % (user, name))
                        manager.process.stdin.flush()
            lines = self.portal.lines[seen[id(self.portal)]:]
            seen[id(self.portal)] += len(lines)
            for line in lines:
                if line.startswith("account "):
                    account = line.split()[1]
                elif line == "refused":
                    say("sign-in refused: wrong user name or password")
                elif line.startswith("request JoinConferenceRequest") and account in self.managers:
                    self.order(account)
            lines = self.router.lines[seen[id(self.router)]:]
            seen[id(self.router)] += len(lines)
            for line in lines:
                self.relay(line)
            time.sleep(0.05)

    def order(self, user):
        """The manager's join order for the room to the account's endpoint."""
        name = next(n for u, n, _, _ in ACCOUNTS if u == user)
        manager = self.managers[user]
        command(manager, "command StartUpdates")
        command(manager, "command JoinConf ConferenceId=%s DisplayName=%s Resume=false RouterId=router-1 "
                        "RouterAddress=scip:127.0.0.1:%d;transport=TLS" % (self.ROOM, name, self.router_tls))
        say("join ordered for %s" % user)

    def relay(self, line):
        """A member's group chat line: to every member, and printed; joins and ends printed."""
        parts = line.split(" ")
        if parts[0] in ("join", "terminated") and len(parts) >= 2:
            say("member %s %s" % (parts[1], "joined" if parts[0] == "join" else "left"))
        if parts[0] == "watchdog" and len(parts) == 2:
            say(line)
        if len(parts) != 6 or parts[0] != "generic" or parts[4] != "ConfMsg" or parts[3] != "-":
            return
        content = unescape(parts[5])
        text = chat_text(content)
        if text is None:
            return
        roster = self.roster()
        source = unescape(parts[2]) if parts[2] != "-" else next((u for k, u, _ in roster if k == parts[1]), None)
        name = next((n for k, _, n in roster if k == parts[1]), "member " + parts[1])
        say("chat %s: %s" % (name, text))
        if source:
            command(self.router, "generic-all ConfMsg %s %s" % (parts[5], escape(source)))

    def roster(self):
        """The router's members now: [(member number, participant URI, name)], the name being the
        URI's user part (what the participant peers and the programs call themselves)."""
        mark = len(self.router.lines)
        command(self.router, "stats")
        out = []
        for line in self.router.lines[mark:]:
            m = re.match(r"forward-stats (\d+) (\S+) ", line)
            if m:
                user = re.match(r"(?:scips?:)?([^@;]+)@", m.group(2))
                out.append((m.group(1), m.group(2), user.group(1) if user else m.group(2)))
        return out

    def stats(self, reset):
        """The conference peer's forward-stats lines now, joined by " ; " (reset: its members'
        audio gaps counted afresh from now on)."""
        mark = len(self.router.lines)
        if not command(self.router, "stats reset" if reset else "stats"):
            return "failed"
        return " ; ".join(l for l in self.router.lines[mark:] if l.startswith("forward-stats "))

    def say_as(self, name, text):
        """A group chat line from the participant peer name to every member."""
        roster = self.roster()
        uri = next((u for _, u, n in roster if n.lower() == name.lower()), None)
        if uri is None:
            return "no participant %s in %s" % (name, [n for _, _, n in roster])
        with self.lock:
            self.chats += 1
            number = self.chats
        ok = command(self.router, "generic-all ConfMsg %s %s" % (escape(chat_message(number, text)), escape(uri)))
        return "ok" if ok else "failed"

    def close(self):
        if self.folder:
            super().close()
        else:
            for peer in self.peers:
                peer.close()
        if self.sound and self.sound.poll() is None:
            self.sound.terminate()
            try:
                self.sound.wait(10)
            except subprocess.TimeoutExpired:
                self.sound.kill()

    def heard(self, name):
        """What the participant peer name decoded of the others' sound in the last second."""
        peer = next((p for n, p, _, _ in self.participants if n.lower() == name.lower()), None)
        if peer is None:
            return "no participant %s" % name
        return self.run(peer, "heard") or "no answer"

    def handed(self, name, number):
        """When the participant peer name handed its file's frame number to its encoder (the last
        64 times, monotonic ns), or "-"."""
        peer = next((p for n, p, _, _ in self.participants if n.lower() == name.lower()), None)
        if peer is None or not number.isdigit():
            return "no participant %s" % name
        return self.run(peer, "handed " + number) or "no answer"


out_lock = threading.Lock()


def say(line):
    with out_lock:
        sys.stdout.write(line + "\n")
        sys.stdout.flush()


def impair(service, text):
    """The conference peer's lossy network ("LOSS-PCT DELAY-MS JITTER-MS", "0 0 0" ends it)."""
    m = re.match(r"^(\d{1,3}) (\d{1,4}) (\d{1,4})$", text)
    if not m or int(m.group(1)) > 100 or int(m.group(3)) > int(m.group(2)):
        return "bad command"
    return "ok" if service.router.command("impair %s %s %s" % m.groups()) else "failed"


LocalConference.impair = impair


def control(service, stop):
    """The control socket: one command a connection ("say NAME TEXT"), answered with a line."""
    path = os.path.join(service.service, "control.sock")
    server = socket.socket(socket.AF_UNIX)
    server.bind(path)
    os.chmod(path, 0o600)
    server.listen(4)
    server.settimeout(0.2)
    while not stop.is_set():
        try:
            conn, _ = server.accept()
        except socket.timeout:
            continue
        with conn:
            data = b""
            while not data.endswith(b"\n"):
                chunk = conn.recv(4096)
                if not chunk:
                    break
                data += chunk
            words = data.decode("utf-8", "replace").rstrip("\n").split(" ", 2)
            if len(words) == 3 and words[0] == "say":
                answer = service.say_as(words[1], words[2])
            elif len(words) == 2 and words[0] == "heard":
                answer = service.heard(words[1])
            elif len(words) == 3 and words[0] == "handed":
                answer = service.handed(words[1], words[2])
            elif words[0] == "stats" and words[1:] in ([], ["reset"]):
                answer = service.stats(bool(words[1:]))
            elif words[0] == "impair":
                answer = service.impair(" ".join(words[1:]))
            else:
                answer = "bad command"
            conn.sendall((answer + "\n").encode())
    server.close()


def serve(folder, parent, address, size=ch.SOURCE_SIZE):
    missing = ch.Conference.missing()
    if missing:
        say("error: %s is missing" % missing)
        return 1
    if address is None:
        address = media_address()
    if address is None:
        say("warning: this machine has no non-loopback IPv4 address; the program offers media only on such an "
            "address, so calls will have no picture or sound (bring up any interface, e.g. a dummy one: "
            "ip link add zd0 type dummy && ip addr add 10.77.0.1/24 dev zd0 && ip link set zd0 up)")
        address = "127.0.0.1"
    os.makedirs(folder, exist_ok=True)
    stop = threading.Event()
    for sig in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
        signal.signal(sig, lambda *_: stop.set())
    service = None
    try:
        service = LocalConference(os.path.abspath(folder), address, size)
        for n, profile in enumerate(service.profiles):
            with open(os.path.join(profile.root, "env"), "w") as f:
                for key, value in service.env(n).items():
                    f.write("%s=%s\n" % (key, value))
        state = {"portal": service.address, "room": service.ROOM_NAME, "media": address,
                 "accounts": [{"user": u, "name": n, "profile": service.profiles[k].root}
                              for k, (u, n, _, _) in enumerate(ACCOUNTS)],
                 "participants": [{"name": n, "frames": path, "pattern": pattern, "size": list(service.size)}
                                  for n, _, path, pattern in service.participants], "pid": os.getpid()}
        with open(os.path.join(service.service, "state.json"), "w") as f:
            json.dump(state, f)
        say("portal %s" % service.address)
        for user, name, _, _ in ACCOUNTS:
            say("account %s %s %s" % (user, service.passwords[user], name))
        say("room %s" % service.ROOM_NAME)
        say("state %s" % os.path.join(service.service, "state.json"))
        say("media %s" % address)
        threads = [threading.Thread(target=service.watch, args=(stop,), daemon=True),
                   threading.Thread(target=control, args=(service, stop), daemon=True)]
        for t in threads:
            t.start()
        say("ready")
        while not stop.wait(0.5):
            if parent and not os.path.exists("/proc/%d" % parent):
                stop.set()
            if any(p.process.poll() is not None for p in [service.router, service.portal]):
                say("error: a peer of the service ended")
                stop.set()
        return 0
    except (RuntimeError, OSError, subprocess.CalledProcessError) as e:
        say("error: %s" % e)
        return 1
    finally:
        stop.set()
        if service:
            service.close()
        say("stopped")


def send(folder, name, text):
    with socket.socket(socket.AF_UNIX) as s:
        s.connect(os.path.join(folder, "service", "control.sock"))
        s.sendall(("say %s %s\n" % (name, text.replace("\n", " "))).encode())
        answer = s.makefile().readline().strip()
    print(answer)
    return 0 if answer == "ok" else 1


def main(argv):
    if len(argv) >= 2 and argv[0] == "serve":
        parent = int(argv[argv.index("--parent") + 1]) if "--parent" in argv else None
        address = argv[argv.index("--media-address") + 1] if "--media-address" in argv else None
        size = ch.SOURCE_SIZE
        if "--size" in argv:
            at = argv.index("--size") + 1
            m = re.match(r"^(\d+)x(\d+)$", argv[at] if at < len(argv) else "")
            # Even sizes the encoder takes, no larger than 1080p.
            if not m or not (16 <= int(m.group(1)) <= 1920 and 16 <= int(m.group(2)) <= 1080) \
                    or int(m.group(1)) % 2 or int(m.group(2)) % 2:
                print("serve --size needs WIDTHxHEIGHT, even, at most 1920x1080 (e.g. 1280x720)")
                return 2
            size = (int(m.group(1)), int(m.group(2)))
        return serve(argv[1], parent, address, size)
    if len(argv) == 4 and argv[0] == "say":
        return send(argv[1], argv[2], argv[3])
    if len(argv) == 3 and argv[0] == "heard":
        return ask_heard(argv[1], argv[2])
    print(__doc__)
    return 2


def ask_heard(folder, name):
    with socket.socket(socket.AF_UNIX) as s:
        s.connect(os.path.join(folder, "service", "control.sock"))
        s.sendall(("heard %s\n" % name).encode())
        answer = s.makefile().readline().strip()
    print(answer)
    return 0 if re.match(r"\d+ -?\d", answer) else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
