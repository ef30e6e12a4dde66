#!/usr/bin/env python3
"""A real conference on this machine for the program tests (and for running the program against
a local conference service): the test portal over TLS with a demo account and a room, the
manager peer and the forwarding conference peer (kem-conference-peer --forward), each behind a
stunnel TLS tunnel, N participant peers (kem-participant-peer --app) that join the room and send
ffmpeg test patterns with their frame number drawn as blocks, and the real program signed in
through its login window. Everything listens on loopback at free ports and is stopped by close().

The program only uses non-loopback interfaces for its media, so a test that runs a conference
first moves into a network namespace of its own (enter_private_network) where the one such
interface is a veth pair made here (10.77.0.1): no packet leaves the namespace.

Frame stamps: frame n of a pattern carries n in 12 blocks of 16 x 16 pixels at the left edge of
the 640 x 360 picture, halfway down (white: bit set, black: clear; the call peer puts the same row
at the top), so that a picture shown in a tile is matched with the source frame it came from. A
tile shows its picture scaled to cover the tile and cut to it around the centre (tile_view), which
keeps the middle rows.
"""
import os
import re
import shutil
import socket
import struct
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import desktop_program_test as dp  # noqa: E402

STAMP_BITS = 12
STAMP_BLOCK = 16
SOURCE_SIZE = (640, 360)
STAMP_TOP = (SOURCE_SIZE[1] - STAMP_BLOCK) // 2
NETNS_MARK = "ZD_CONFERENCE_NETNS"
ROOM_ADDRESS = "10.77.0.1"


def enter_private_network():
    """Re-runs this program inside a new network namespace (once): loopback up and a veth pair
    whose one end holds ROOM_ADDRESS. Returns normally inside it; exits with the child's code
    outside; returns False when namespaces cannot be made here (the caller skips)."""
    if os.environ.get(NETNS_MARK) == "1":
        return True
    if not (shutil.which("unshare") and shutil.which("ip")):
        return False
    # A mount namespace too, for an X socket folder of the namespace's own: an X server started
    # in a network namespace finds every display number free (the abstract sockets that mark one
    # as taken belong to the network namespace) and would replace the socket file of a server
    # outside with the same number, which clients connecting through the file then reached.
    setup = ("mkdir -p /tmp/.X11-unix && mount -t tmpfs -o mode=1777 kem-x11 /tmp/.X11-unix && "
             "ip link set lo up && ip link add zd0 type veth peer name zd1 && "
             "ip addr add %s/24 dev zd0 && ip link set zd0 up && ip link set zd1 up" % ROOM_ADDRESS)
    probe = subprocess.run(["unshare", "--net", "--mount", "sh", "-c", setup], capture_output=True)
    if probe.returncode != 0:
        return False
    env = dict(os.environ, **{NETNS_MARK: "1"})
    python = sys.executable
    code = subprocess.run(["unshare", "--net", "--mount", "sh", "-c", setup + ' && exec "$0" "$@"', python] + sys.argv,
                          env=env).returncode
    sys.exit(code)


def frame_file(path, pattern, width=640, height=360, count=60):
    """ffmpeg's lavfi pattern as the file camera's YUY2 records, each frame stamped with its
    number. Returns the number of frames."""
    raw = subprocess.run(["ffmpeg", "-v", "error", "-f", "lavfi", "-i", "%s=size=%dx%d:rate=30" % (pattern, width, height),
                          "-frames:v", str(count), "-pix_fmt", "yuyv422", "-f", "rawvideo", "-"],
                         capture_output=True, check=True).stdout
    size = width * height * 2
    header = ("version=1,format=YUY2,width=%d,height=%d,rate=30,size=%d\n" % (width, height, size)).encode()
    frames = len(raw) // size
    with open(path, "wb") as out:
        for n in range(frames):
            picture = bytearray(raw[n * size:(n + 1) * size])
            for bit in range(STAMP_BITS):
                luma = 235 if (n >> bit) & 1 else 16
                for y in range(STAMP_TOP, STAMP_TOP + STAMP_BLOCK):
                    at = y * width * 2 + bit * STAMP_BLOCK * 2
                    picture[at:at + STAMP_BLOCK * 2] = bytes([luma, 128]) * STAMP_BLOCK
            out.write(header)
            out.write(picture)
    return frames


def source_frame_png(path, pattern, number, out, width=640, height=360):
    """Frame number of the stamped pattern as a PNG of width x height (its source picture)."""
    with open(path, "rb") as f:
        data = f.read()
    size = width * height * 2
    header = len(("version=1,format=YUY2,width=%d,height=%d,rate=30,size=%d\n" % (width, height, size)).encode())
    at = number * (header + size) + header
    subprocess.run(["ffmpeg", "-v", "error", "-y", "-f", "rawvideo", "-pix_fmt", "yuyv422", "-s", "%dx%d" % (width, height),
                    "-i", "-", "-frames:v", "1", out], input=data[at:at + size], check=True)


def gray(path, width, height):
    """The picture at path (any format ffmpeg reads) as width x height 8-bit luma."""
    return subprocess.run(["ffmpeg", "-v", "error", "-i", path, "-vf", "scale=%d:%d" % (width, height), "-pix_fmt",
                           "gray", "-f", "rawvideo", "-"], capture_output=True, check=True).stdout


def grab(display, window, path, seconds=30):
    """The window's picture (xwd; the whole screen for None) as a PNG at path; its (width, height)
    as taken. xwd reads the tree under the window, and fails when a window goes away under it: a
    tile the renderer is placing anew (BadMatch), a pop-up of the program closing (BadWindow).
    Taken again then, for up to seconds."""
    xwd = path + ".xwd"
    deadline = time.monotonic() + seconds
    while True:
        with open(xwd, "wb") as f:
            done = subprocess.run(["xwd", "-silent", "-nobdrs"] + (["-root"] if window is None else ["-id", window]),
                                  stdout=f, stderr=subprocess.PIPE, env=display.env)
        if done.returncode == 0:
            break
        if time.monotonic() > deadline:
            raise AssertionError("xwd of %s failed for %d s: %s" % (window, seconds,
                                                                   done.stderr.decode(errors="replace")))
        time.sleep(0.5)
    # The file's header (big-endian words) holds the picture's size at words 4 and 5.
    with open(xwd, "rb") as f:
        width, height = struct.unpack(">II", f.read(24)[16:24])
    subprocess.run(["ffmpeg", "-v", "error", "-y", "-i", xwd, path], check=True)
    return width, height


def tile_view(width, height, source=SOURCE_SIZE):
    """How a source picture (of size source) fills a tile of width x height: (scale, left, top),
    the source scaled by scale to cover the tile and cut to it around the centre (left, top: what
    is cut off)."""
    scale = max(width / float(source[0]), height / float(source[1]))
    return scale, (source[0] * scale - width) / 2.0, (source[1] * scale - height) / 2.0


def tile_filter(width, height, source=SOURCE_SIZE):
    """ffmpeg's filter that makes a source picture into what a tile of width x height shows. The
    renderer cuts the scaled picture at the fraction of a pixel tile_view gives (a 480 x 301 tile
    of 640 x 360 cuts 27.6 pixels off each side); ffmpeg's crop is whole pixels, and half a pixel
    off along the patterns' sharp bar edges cost the comparison 4 dB. So the picture is scaled to
    eight times the size, cut there, and averaged down."""
    k = 8
    scale, left, top = tile_view(width, height, source)
    return "scale=%d:%d:flags=bicubic,crop=%d:%d:%d:%d,scale=%d:%d:flags=area" % (
        round(source[0] * scale * k), round(source[1] * scale * k), width * k, height * k, round(left * k),
        round(top * k), width, height)


def read_stamp(luma, width, height, source=SOURCE_SIZE):
    """The frame number a tile's picture (width x height luma) shows, read from its stamp blocks
    (of a source picture of size source: frame_file puts them at the same place at any size)."""
    scale, left, top = tile_view(width, height, source)
    number = 0
    for bit in range(STAMP_BITS):
        total = count = 0
        for dy in range(5, 11):
            for dx in range(5, 11):
                x = int((bit * STAMP_BLOCK + dx) * scale - left)
                y = int((STAMP_TOP + dy) * scale - top)
                if 0 <= x < width and 0 <= y < height:
                    total += luma[y * width + x]
                    count += 1
        if count and total / count > 128:
            number |= 1 << bit
    return number


def psnr(a, b, crop=None):
    """PSNR of two pictures (paths) of one size in the video's own form (YUV 4:2:0, the average
    of the planes as ffmpeg's psnr filter gives it); crop (w, h, x, y) limits it to a rectangle
    of both."""
    chain = ("crop=%d:%d:%d:%d," % crop if crop else "") + "format=yuv420p"
    out = subprocess.run(["ffmpeg", "-v", "info", "-i", a, "-i", b, "-lavfi",
                          "[0:v]%s[x];[1:v]%s[y];[x][y]psnr" % (chain, chain), "-f", "null", "-"],
                         capture_output=True, text=True).stderr
    m = re.search(r"average:(inf|[0-9.]+)", out)
    if not m:
        return 0.0
    return 99.0 if m.group(1) == "inf" else float(m.group(1))


def listening(port):
    with socket.socket() as s:
        return s.connect_ex(("127.0.0.1", port)) == 0


class Conference:
    """The local conference service and the participants. Programs come from the environment:
    ZD_EMCP_PEER, ZD_PORTAL_PEER, ZD_CONFERENCE_PEER, ZD_PARTICIPANT_PEER."""

    USER = "ann"
    PASSWORD = "s3cret-Pw"
    DISPLAY_NAME = "Ann"
    ROOM = "demo-room"
    ROOM_NAME = "Demo Room"
    ROOM_KEY = "ROOM-9"

    @staticmethod
    def missing():
        """What this machine lacks for a conference, or None."""
        for var in ("ZD_EMCP_PEER", "ZD_PORTAL_PEER", "ZD_CONFERENCE_PEER", "ZD_PARTICIPANT_PEER"):
            if not (os.environ.get(var) and os.path.exists(os.environ[var])):
                return var
        for tool in ("stunnel4", "openssl", "ffmpeg", "curl", "xwd"):
            if not shutil.which(tool):
                return tool
        return None

    def __init__(self, user, participants=(("bo", "testsrc2"), ("cy", "smptehdbars")), frames=60, media_address=None,
                 portal_command=None, router_arguments=()):
        """media_address: where the router's media sockets bind (by default the namespace's own
        address inside one, else loopback); portal_command: the portal's command line before its
        "--tls CERT KEY" (by default the portal peer itself); router_arguments: more arguments for
        the forwarding conference peer."""
        self.user = user
        self.folder = tempfile.mkdtemp(prefix="zd-conference-")
        self.peers = []
        self.participants = []  # (name, peer, frame file)
        self.program = None
        dp.make_test_pki(self.folder)
        # The program trusts the test CA.
        base = os.path.join(user.dirs["data"], "Zivra", "Zivra Desktop")
        os.makedirs(base, exist_ok=True)
        shutil.copy(os.path.join(self.folder, "ca.pem"), os.path.join(base, "ca-certificates-base.crt"))

        self.manager = self._peer([os.environ["ZD_EMCP_PEER"]])
        self.manager_tls = self._tunnel("emcp", self.manager.port)
        # Its media on the namespace's own address: the program offers no loopback candidates.
        media = ROOM_ADDRESS if os.environ.get(NETNS_MARK) == "1" else "127.0.0.1"
        media = media_address or media
        self.router = self._peer([os.environ["ZD_CONFERENCE_PEER"], "--transport", "TCP", "--forward",
                                  "--media-address", media] + list(router_arguments))
        self.router_tls = self._tunnel("router", self.router.port)
        python = "/usr/bin/python3" if os.path.exists("/usr/bin/python3") else sys.executable
        self.portal = self._peer((portal_command or [python, os.environ["ZD_PORTAL_PEER"]]) +
                                 ["--tls", os.path.join(self.folder, "server.pem"), os.path.join(self.folder, "server.key")])
        self.address = "https://127.0.0.1:%d" % self.portal.port
        zm = "zm-1@127.0.0.1:%d;transport=tls" % self.manager_tls
        room = ('{"entityID": "r9", "EntityType": "Room", "displayName": "%s", "extension": "900", '
                '"description": "d", "MemberStatus": "Online"}' % self.ROOM_NAME)
        for line in ['{"reset": true}',
                     '{"element": "LogInRequest", "values": {"zmaddress": "%s", "pak": "Pak-7Ue2"}}' % zm,
                     '{"element": "LinkEndpointRequest", "values": {"Entity": {"entityID": "e1", "EntityType": '
                     '"Member", "displayName": "%s", "extension": "100", "description": "d", "MemberStatus": "Online"}}}'
                     % self.DISPLAY_NAME,
                     '{"element": "GetUserNameRequest", "values": {"realUserName": "%s"}}' % self.USER,
                     '{"element": "GetEntityByRoomKeyRequest", "values": {"Entity": %s}}' % room]:
            if not self.portal.command(line):
                raise RuntimeError("the portal refused %s: %s" % (line, self.portal.lines[-5:]))
        for name, pattern in participants:
            self.add_participant(name, pattern, frames)

    def _peer(self, command, announces_port=True):
        peer = dp.Peer(command, announces_port)
        self.peers.append(peer)
        if announces_port and peer.port is None:
            raise RuntimeError("%s did not start" % command[0])
        return peer

    def _tunnel(self, name, port):
        tls = self._remembered_port(name) or dp.free_port()
        conf = os.path.join(self.folder, name + "-stunnel.conf")
        with open(conf, "w") as f:
            f.write("foreground = yes\npid =\n[%s]\naccept = 127.0.0.1:%d\nconnect = 127.0.0.1:%d\n"
                    "cert = %s/server.pem\nkey = %s/server.key\n" % (name, tls, port, self.folder, self.folder))
        self._peer(["stunnel4", conf], announces_port=False)
        if not dp.wait_for(lambda: listening(tls), 60):
            raise RuntimeError("stunnel for %s did not listen" % name)
        return tls

    @staticmethod
    def _remembered_port(name):
        """The port a tunnel named name had in an earlier run (ZD_LOCAL_TUNNEL_PORTS: "name=port"
        words), when it is free again; 0 otherwise. A program remembers the manager's address it
        signed in through."""
        for word in os.environ.get("ZD_LOCAL_TUNNEL_PORTS", "").split():
            key, _, value = word.partition("=")
            if key == name and value.isdigit():
                try:
                    with socket.socket() as s:
                        s.bind(("127.0.0.1", int(value)))
                    return int(value)
                except OSError:
                    return 0
        return 0

    @staticmethod
    def run(peer, command, timeout=60):
        """A participant peer's command: its result text, or None."""
        tag = "t%d" % len(peer.lines)
        mark = len(peer.lines)
        peer.process.stdin.write("run %s %s\n" % (tag, command))
        peer.process.stdin.flush()
        prefix = "done %s " % tag
        line = dp.wait_for(lambda: next((l for l in peer.lines[mark:] if l.startswith(prefix)), None), timeout)
        return line[len(prefix):] if line else None

    def add_participant(self, name, pattern, frames=60, display_name=None):
        """A participant peer named name sending the stamped pattern, joined to the room; the
        conference shows display_name for it when given (else name)."""
        path = os.path.join(self.folder, name + ".frames")
        frame_file(path, pattern, count=frames)
        # Audio in the codecs the program publishes (it offers no Opus): the forwarding peer passes
        # a packet on only to members that took its codec.
        peer = self._peer([os.environ["ZD_PARTICIPANT_PEER"], "--app", "--user", name, "--opus", "0"] +
                          (["--name", display_name] if display_name else []))
        # The camera's encoder is made once the conference asks for its video: the start after
        # the join.
        for command in ["camera " + path, "join scip:%s@127.0.0.1:%d;transport=TCP" % (self.ROOM, self.router.port),
                        "connected", "start", "loop " + path]:
            if command == "connected":
                if not dp.wait_for(lambda: self.run(peer, "connected") == "1", 60):
                    raise RuntimeError("participant %s did not join: %s" % (name, peer.lines[-5:]))
                continue
            if self.run(peer, command) != "1":
                raise RuntimeError("participant %s: %s failed: %s" % (name, command, peer.lines[-5:]))
        self.participants.append((name, peer, path, pattern))
        return peer

    def router_joins(self):
        return [l for l in self.router.lines if l.startswith("join ")]

    def sign_in(self, display, **extra):
        """Starts the program for the user and signs in through the login window; the program."""
        self.program = dp.Program(display, self.user, **extra)
        window = dp.wait_for(lambda: display.window_id(dp.LOGIN_TITLE), 90)
        if not window:
            raise RuntimeError("no login window: %s" % display.windows())
        display.run(["xdotool", "windowactivate", "--sync", window])
        display.run(["xdotool", "type", "--delay", "20", self.address])
        display.run(["xdotool", "key", "Tab"])
        display.run(["xdotool", "type", "--delay", "20", self.USER])
        display.run(["xdotool", "key", "Tab"])
        display.run(["xdotool", "type", "--delay", "20", self.PASSWORD])
        display.run(["xdotool", "key", "Return"])
        if not self.program.wait_log("ZIVRA_CLIENT_OUT_EVENT_SUBSCRIBING param = (1)", 120):
            raise RuntimeError("no sign-in: %s" % self.user.log()[-3000:])
        self.manager.process.stdin.write("zcap BindUser Username=%s Challenge=c1\n" % self.USER)
        self.manager.process.stdin.flush()
        if not self.program.wait_log("to (6, ZD_CONTROLLER_PORTAL_STATE_LOGGED_IN_SECURE)", 120):
            raise RuntimeError("not signed in: %s" % self.user.log()[-3000:])
        # As a real manager, it binds the user again whenever the endpoint registers anew (the
        # program signs in again once a call it joined by a link ended): an endpoint left unbound
        # signs its user out when its bind-user wait (90 s) runs out, ending the call it is in.
        if not self._manager_command("bind-on-join BindUser Username=%s Challenge=c1" % self.USER):
            raise RuntimeError("the manager refused bind-on-join: %s" % self.manager.lines[-5:])
        return self.program

    def _manager_command(self, line, timeout=60):
        """A manager peer's command: True once it answered "ok LINE"."""
        mark = len(self.manager.lines)
        self.manager.process.stdin.write(line + "\n")
        self.manager.process.stdin.flush()
        return dp.wait_for(lambda: "ok " + line in self.manager.lines[mark:], timeout)

    def registered_again(self, since, timeout=120):
        """Whether the endpoint left (its Exit) and registered anew (its Join) at the manager after
        the manager's line since: it takes the manager's next orders only then."""
        def seen():
            lines = self.manager.lines[since:]
            exits = [i for i, l in enumerate(lines) if l.startswith("Notification Exit")]
            return exits and any(l.startswith("Notification Join") for l in lines[exits[0]:])
        return dp.wait_for(seen, timeout)

    def order_join(self):
        """The manager's join order for the room (what the portal has the manager do once the
        program asked to join it): the program joins the conference at the router."""
        self._manager_command("command StartUpdates")
        return self._manager_command("command JoinConf ConferenceId=%s DisplayName=%s Resume=false RouterId=router-1 "
                                    "RouterAddress=scip:127.0.0.1:%d;transport=TLS"
                                    % (self.ROOM, self.DISPLAY_NAME, self.router_tls))

    def join_by_link(self, display, helper_port, joins_before):
        """The user's road into the room: the room's link (asked of the program's helper server
        as a browser's page would), Connect on the welcome-back screen, the portal's join request,
        then the manager's order. True once the router has one more join."""
        import urllib.parse
        link = "canhandleguestlink&key=%s&portal=%s" % (self.ROOM_KEY, urllib.parse.quote(self.address, safe=":/"))
        asked = len(self.portal.seen("request JoinConferenceRequest"))
        out = subprocess.run(["curl", "-s", "-m", "20", "http://127.0.0.1:%d/?%s" % (helper_port, link)],
                             capture_output=True, text=True)
        if out.stdout != "canhandleguestlink=yes":
            raise RuntimeError("the helper server answered %r" % out.stdout)
        window = dp.wait_for(lambda: display.window_id(self.address), 60)
        if not window:
            raise RuntimeError("no link window: %s" % display.windows())
        display.run(["xdotool", "windowactivate", "--sync", window])
        display.screenshot("conference-link-%d" % (joins_before + 1))
        # Connect, where the welcome-back screen puts it; given again if a starved display lost it.
        for _ in range(3):
            display.run(["xdotool", "mousemove", "--window", window, "166", "247", "click", "1"])
            if dp.wait_for(lambda: len(self.portal.seen("request JoinConferenceRequest")) > asked, 30):
                break
        if len(self.portal.seen("request JoinConferenceRequest")) <= asked:
            raise RuntimeError("no join request at the portal: %s" % self.portal.lines[-10:])
        self.order_join()
        return dp.wait_for(lambda: len(self.router_joins()) > joins_before, 120)

    def stats(self):
        """The router's counters per member: {member: {"rx video": (p, b, f), ...}}."""
        mark = len(self.router.lines)
        self.router.command("stats")
        out = {}
        for line in self.router.lines[mark:]:
            m = re.match(r"forward-stats (\d+) \S+ rx video (\d+) (\d+) (\d+) audio (\d+) (\d+) (\d+) "
                         r"tx video (\d+) (\d+) (\d+) audio (\d+) (\d+) (\d+)", line)
            if m:
                v = list(map(int, m.groups()))
                out[v[0]] = {"rx video": tuple(v[1:4]), "rx audio": tuple(v[4:7]),
                             "tx video": tuple(v[7:10]), "tx audio": tuple(v[10:13])}
        return out

    def close(self):
        # Every peer's command, state and last lines, kept as an artefact; a peer that ended before
        # the road let it go (a sanitizer's report ends one silently) is printed too.
        reports = [peer.report() for peer in self.peers]
        for peer, report in zip(self.peers, reports):
            if peer.process.poll() is not None:
                print("a peer ended before the road's end: " + report)
        if dp.ARTEFACTS:
            os.makedirs(dp.ARTEFACTS, exist_ok=True)
            with open(os.path.join(dp.ARTEFACTS, "conference-peers.txt"), "a") as f:
                f.write("\n\n".join(reports) + "\n\n")
        if self.program:
            self.program.kill()
        for _, peer, _, _ in self.participants:
            if peer.process.poll() is None:
                try:
                    self.run(peer, "leave", 10)
                    peer.process.stdin.write("quit\n")
                    peer.process.stdin.flush()
                    peer.process.wait(10)
                except (OSError, subprocess.TimeoutExpired):
                    pass
        for peer in reversed(self.peers):
            if peer.process.poll() is None and peer is self.router:
                try:
                    peer.process.stdin.write("quit\n")
                    peer.process.stdin.flush()
                    peer.process.wait(10)
                except (OSError, subprocess.TimeoutExpired):
                    pass
            peer.close()
        shutil.rmtree(self.folder, ignore_errors=True)

    def decoded(self, peer):
        """What a participant peer decoded of the other members' cameras: (frames, distinct frame
        stamps, lowest, highest); zeros before any."""
        frames = self.run(peer, "received video")
        stamps = (self.run(peer, "stamps") or "0").split()
        numbers = [int(x) for x in stamps] + [0] * (3 - len(stamps))
        return (int(frames or 0), numbers[0], numbers[1], numbers[2])


def program_test_main(doc, tools=()):
    """The main of a program road on a conference: PROGRAM ARTEFACTS [unittest arguments]; 77
    (skipped) without a tool the road needs or a network namespace of its own."""
    import unittest
    if len(sys.argv) < 3:
        print(doc)
        return 2
    dp.PROGRAM = os.path.abspath(sys.argv[1])
    dp.ARTEFACTS = os.path.abspath(sys.argv[2])
    if any(shutil.which(tool) is None for tool in dp.TOOLS + list(tools)) or Conference.missing():
        print("skipped: %s is missing" % (Conference.missing() or "a tool"))
        return 77
    if not enter_private_network():
        print("skipped: no network namespace can be made here")
        return 77
    result = unittest.main(argv=[sys.argv[0]] + sys.argv[3:], exit=False).result
    return 0 if result.wasSuccessful() else 1


def add_sized_participant(conference, name, pattern, size, frames=30):
    """A participant peer of the conference sending the stamped pattern at size (width, height),
    joined to the room as Conference.add_participant joins its own. Returns the peer."""
    path = os.path.join(conference.folder, name + ".frames")
    frame_file(path, pattern, size[0], size[1], frames)
    peer = conference._peer([os.environ["ZD_PARTICIPANT_PEER"], "--app", "--user", name, "--opus", "0"])
    for command in ["camera " + path, "join scip:%s@127.0.0.1:%d;transport=TCP" % (conference.ROOM, conference.router.port),
                    "connected", "start", "loop " + path]:
        if command == "connected":
            if not dp.wait_for(lambda: conference.run(peer, "connected") == "1", 120):
                raise RuntimeError("participant %s did not join: %s" % (name, peer.lines[-5:]))
            continue
        if conference.run(peer, command) != "1":
            raise RuntimeError("participant %s: %s failed: %s" % (name, command, peer.lines[-5:]))
    conference.participants.append((name, peer, path, pattern))
    return peer
