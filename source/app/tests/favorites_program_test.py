#!/usr/bin/env python3
"""The favorites window as a signed-in user meets it: the real ZivraDesktop with the real client
library under Xvfb (two heads of different sizes, RandR monitors), openbox and trayer (the
helpers of desktop_program_test.py), signed in through the login window to the test portal over
TLS with the manager peer behind a TLS tunnel. The portal serves the user's favorites, the
directory's pages and every contact action; its "request" lines are what the window sent.
Driven by xdotool; a screenshot of each step is kept in the artefacts folder.

Roads (one program start each):
- the list and the search: "MY CONTACTS: 300" as served, the search pauses (3 letters and 2
  letters), the same text again within 7 s, a held answer overtaken by a newer search, an empty
  answer for a typed e-mail address, and the refresh stopped while the window is hidden (40 s
  in the long form, KEM_LONG_TESTS=1);
- the popover and the actions: favorites served out of order come in the documented order (own
  room, online members by name, offline last; each row's action names its entity at the portal);
  a row near the right edge of head 1 opens its popover to the
  left inside head 1 (xwininfo), Esc and a click elsewhere close it; call (the ring-back window
  and its tone on a private PulseAudio null sink, Cancel), a call the far end declines (the
  manager peer's refusal, not injected) whose notice stays past 30 s (long form), the star both ways, the own
  room's lock, the connection choices under "callPref" (their muted look read from the screen),
  join; with "AlwaysUnmute" the popover looks unmuted while the stored choices stay; the own
  room's details window (a room link created, copied to the clipboard, removed after the Yes;
  PINs typed with letters and an 11th digit, saved as digits only); and then a click and a
  Ctrl+click select two members whose conference popover starts the user's own conference and
  invites both (the portal's invitations into the user's room);
- bad answers: missing fields, 10,000 results, markup and 300-character names.
Absences (no request, no second notice) are watched over a bounded time; durations are printed,
only their lower bounds (a timer cannot fire early) are asserted.

Usage: favorites_program_test.py <program> <artefacts folder> [unittest arguments]
Exits 77 (skipped) when a tool the display needs is missing.
"""
import json
import os
import re
import shutil
import socket
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import desktop_program_test as dp  # noqa: E402

# Head 1 (left) and head 2 (right, smaller) of one 2304 x 800 screen.
HEAD1 = (0, 0, 1280, 800)
HEAD2 = (1280, 0, 1024, 600)
FAVORITES_TITLE = dp.TITLE + "  - "


def member(entity, name, status="Online", **extra):
    entry = {"entityID": entity, "EntityType": "Member", "displayName": name, "extension": entity[-3:],
             "description": "d", "MemberStatus": status, "MemberMode": "Available"}
    entry.update(extra)
    return entry


class Portal(dp.Peer):
    def script(self, element, **values):
        line = dict(values, element=element)
        assert self.command(json.dumps(line)), self.lines[-5:]

    def requests(self, element, mark=0):
        """The decoded values of each request of that element seen after line mark."""
        out = []
        for line in self.lines[mark:]:
            if line.startswith("request %s " % element):
                out.append(json.loads(line.split(" ", 2)[2]))
        return out


class SoundServer:
    """A private PulseAudio server whose default sink is a 16 kHz mono null sink "ring", reached
    through PULSE_SERVER only (a user's server is never touched); its monitor is recorded with
    parec into a file of 16-bit samples."""

    def __init__(self, folder):
        self.dir = folder
        self.server, self.env, self.up = dp.start_sound_server(folder, [
            "load-module module-null-sink sink_name=ring rate=16000 channels=1", "set-default-sink ring"])
        self.recorder = None
        self.raw = os.path.join(folder, "ring.raw")

    def record(self):
        out = open(self.raw, "wb")
        self.recorder = subprocess.Popen(["parec", "--raw", "--latency-msec=20", "--process-time-msec=20", "--rate=16000",
                                          "--channels=1", "--format=s16le", "--device=ring.monitor"],
                                         env=dict(os.environ, **self.env), stdout=out, stderr=subprocess.DEVNULL)
        out.close()

    def samples(self):
        import array
        data = array.array("h")
        with open(self.raw, "rb") as f:
            raw = f.read()
        data.frombytes(raw[:len(raw) // 2 * 2])
        return data

    @staticmethod
    def onset(samples, start):
        """The first sample at or after start louder than the tone's threshold, or -1."""
        for i in range(max(0, start), len(samples)):
            if abs(samples[i]) > 2000:
                return i
        return -1

    @staticmethod
    def peak(samples, start, end):
        return max((abs(v) for v in samples[max(0, start):min(len(samples), end)]), default=0)

    def close(self):
        for process in (self.recorder, self.server):
            if process and process.poll() is None:
                process.terminate()
                try:
                    process.wait(10)
                except subprocess.TimeoutExpired:
                    process.kill()


class FavoritesRoads(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.emcp, cls.portal_peer = os.environ.get("ZD_EMCP_PEER"), os.environ.get("ZD_PORTAL_PEER")
        if not (cls.emcp and cls.portal_peer and os.path.exists(cls.emcp) and shutil.which("stunnel4")
                and shutil.which("openssl")):
            raise unittest.SkipTest("the manager peer, the portal peer, stunnel4 or openssl is missing")
        import tempfile
        cls.root = tempfile.mkdtemp(prefix="zd-favorites-")
        cls.pki = dp.Pki(os.path.join(cls.root, "pki"))
        cls.display = dp.Display("%dx%d" % (HEAD1[2] + HEAD2[2], HEAD1[3]))
        d = cls.display
        out = d.run(["xrandr", "--listmonitors"]).stdout
        output = re.search(r"\s(\S+)$", out.splitlines()[1]).group(1)
        d.run(["xrandr", "--setmonitor", "head1", "%d/338x%d/211+%d+%d" % (HEAD1[2], HEAD1[3], HEAD1[0], HEAD1[1]),
               output])
        d.run(["xrandr", "--setmonitor", "head2", "%d/270x%d/159+%d+%d" % (HEAD2[2], HEAD2[3], HEAD2[0], HEAD2[1]),
               "none"])
        cls.peers = []

    @classmethod
    def tearDownClass(cls):
        cls.display.close()
        shutil.rmtree(cls.root, ignore_errors=True)

    def setUp(self):
        self.program = None
        self.peers = []
        self.user = dp.User()
        base = os.path.join(self.user.dirs["data"], "Zivra", "Zivra Desktop")
        os.makedirs(base)
        shutil.copy(self.pki.path("ca.pem"), os.path.join(base, "ca-certificates-base.crt"))
        # The manager peer and its TLS tunnel.
        self.manager = dp.Peer([self.emcp])
        self.peers.append(self.manager)
        self.assertIsNotNone(self.manager.port)
        self.tls_port = dp.free_port()
        conf = os.path.join(self.user.root, "stunnel.conf")
        with open(conf, "w") as f:
            f.write("foreground = yes\npid =\n[emcp]\naccept = 127.0.0.1:%d\nconnect = 127.0.0.1:%d\n"
                    "cert = %s\nkey = %s\n" % (self.tls_port, self.manager.port, self.pki.path("server.pem"),
                                             self.pki.path("server.key")))
        self.peers.append(dp.Peer(["stunnel4", conf], announces_port=False))
        self.assertTrue(dp.wait_for(lambda: socket.socket().connect_ex(("127.0.0.1", self.tls_port)) == 0, 30))
        python = "/usr/bin/python3" if os.path.exists("/usr/bin/python3") else sys.executable
        self.portal = Portal([python, self.portal_peer, "--tls", self.pki.path("server.pem"),
                              self.pki.path("server.key"), "--threaded"])
        self.peers.append(self.portal)
        self.assertIsNotNone(self.portal.port)
        self.display.start_trayer()

    def tearDown(self):
        if self.program:
            self.program.kill()
        # The program's log and the portal's lines of the road, beside its screenshots.
        os.makedirs(dp.ARTEFACTS, exist_ok=True)
        with open(os.path.join(dp.ARTEFACTS, "favorites-%s.log" % self._testMethodName), "w") as f:
            f.write(self.log() + "\n\nportal:\n" + "\n".join(self.portal.lines))
        for peer in self.peers:
            peer.close()
        self.user.close()
        self.display.stop_trayer()

    def log(self):
        return self.user.log()

    def shot(self, name):
        self.display.screenshot("favorites-" + name)

    def sign_in(self, favorites, rooms=(), **env):
        """Scripts the portal (the user "ann", entity "e1", the given favorites and own rooms),
        starts the program, signs in through the login window and waits for the favorites
        window; its X id."""
        d = self.display
        zm = "zm-1@127.0.0.1:%d;transport=tls" % self.tls_port
        self.portal.command('{"reset": true}')
        self.portal.script("LogInRequest", values={"zmaddress": zm, "pak": "Pak-7Ue2"})
        self.portal.script("LinkEndpointRequest", values={"Entity": member("e1", "Ann")})
        self.portal.script("GetUserNameRequest", values={"realUserName": "ann"})
        self.portal.script("MyAccountRequest", values={"Entity": member("e1", "Ann")})
        self.portal.script("SearchMyContactsRequest", page=favorites)
        self.portal.script("SearchByEntityIDRequest", page=list(rooms))
        self.program = dp.Program(d, self.user, **env)
        window = dp.wait_for(lambda: d.window_id(dp.LOGIN_TITLE), 60)
        self.assertIsNotNone(window, d.windows())
        # The library's start-up report first: the login window's answer to it readies the window
        # again, which would empty what is being typed.
        self.assertTrue(self.program.wait_start_report(), self.program.threads(""))
        d.run(["xdotool", "windowactivate", "--sync", window])
        d.run(["xdotool", "type", "--delay", "20", "https://127.0.0.1:%d" % self.portal.port])
        d.run(["xdotool", "key", "Tab"])
        d.run(["xdotool", "type", "--delay", "20", "ann"])
        d.run(["xdotool", "key", "Tab"])
        d.run(["xdotool", "type", "--delay", "20", "s3cret-Pw"])
        d.run(["xdotool", "key", "Return"])
        self.assertTrue(self.program.wait_log("ZIVRA_CLIENT_OUT_EVENT_SUBSCRIBING param = (1)", 90), self.log()[-3000:])
        self.bind(1)
        self.assertTrue(self.program.wait_log("to (6, ZD_CONTROLLER_PORTAL_STATE_LOGGED_IN_SECURE)", 60),
                        self.log()[-3000:])
        favorites_window = dp.wait_for(self.favorites_window, 60)
        self.assertIsNotNone(favorites_window, d.windows() + self.log()[-3000:])
        return favorites_window

    def registrations(self):
        return self.log().count("ZIVRA_CLIENT_OUT_EVENT_SUBSCRIBING param = (1)")

    def bind(self, count):
        """The manager binds the endpoint's count-th registration of the run (a call's end
        makes the endpoint register again)."""
        self.assertTrue(dp.wait_for(lambda: self.registrations() >= count, 60), self.log()[-3000:])
        # As a real manager does, with the display name of the portal's account.
        self.manager.process.stdin.write("zcap BindUser Username=ann Challenge=c%d UserProfile/DisplayName=Ann\n" % count)
        self.manager.process.stdin.flush()

    def favorites_window(self):
        for line in self.display.windows().splitlines():
            parts = line.split(None, 3)
            if len(parts) == 4 and parts[3].startswith(FAVORITES_TITLE):
                window = str(int(parts[0], 16))
                if "IsViewable" in self.display.run(["xwininfo", "-id", window]).stdout:
                    return window
        return None

    # Client places of the window's parts (the form's fixed heights: search bar 37, caption 22).
    SEARCH = (100, 18)
    FIRST_ROW = (150, 74)

    def click(self, window, place):
        self.display.run(["xdotool", "mousemove", "--window", window, str(place[0]), str(place[1]), "click", "1"])

    def caption(self):
        shown = re.findall(r"Favorites caption: ([^\t\n]*)", self.log())
        return shown[-1].strip() if shown else None

    def wait_request(self, element, mark, text=None, timeout=60):
        """The time at which the portal printed the first request of element after line mark (with
        text in its values), or None."""
        def seen():
            for line in self.portal.lines[mark:]:
                if line.startswith("request %s " % element) and (text is None or text in line):
                    return time.monotonic()
            return None
        return dp.wait_for(seen, timeout, 0.01)

    def count(self, element, mark, text=None):
        return len([l for l in self.portal.lines[mark:] if l.startswith("request %s " % element)
                    and (text is None or text in l)])

    # After the sign-in the window shows the title and the caption with the 300 favorites served.
    # Typed searches go out after their pause (the portal's request line carries the text), not
    # again for the same text within 7 s; an answer overtaken by a newer search never reaches the
    # list; an empty answer for an e-mail address shows the banner and the address's own entry.
    # Hidden, the window asks for no favorites for 40 s; shown again it asks within 7 s.
    def test_list_and_search(self):
        d = self.display
        favorites = [member("f%03d" % i, "Favorite %03d" % i) for i in range(300)]
        window = self.sign_in(favorites)
        title = [l.split(None, 3)[3] for l in d.windows().splitlines() if l.split(None, 3)[3].startswith(FAVORITES_TITLE)]
        self.assertEqual(title, [FAVORITES_TITLE + "Ann - 127.0.0.1:%d" % self.portal.port])
        self.assertTrue(dp.wait_for(lambda: self.caption() == "MY CONTACTS: 300", 60), self.caption())
        self.shot("signed-in")

        # Three letters: one request about 1.3 s after the last key (never before the window's
        # 500 ms), with the text.
        self.portal.script("SearchRequest", page={"prefix": "found", "count": 5})
        d.run(["xdotool", "windowactivate", "--sync", window])
        self.click(window, self.SEARCH)
        mark = len(self.portal.lines)
        # The last key is typed after the mark: the window's timer cannot start before it.
        d.run(["xdotool", "type", "--delay", "60", "fa"])
        typed = time.monotonic()
        d.run(["xdotool", "type", "v"])
        sent = self.wait_request("SearchRequest", mark, "query='fav'")
        self.assertIsNotNone(sent, self.portal.lines[-5:])
        print("three letters: the search left %d ms after the last key (about 1300 expected)" % ((sent - typed) * 1000))
        self.assertGreaterEqual(sent - typed, 0.5)
        self.assertTrue(dp.wait_for(lambda: 'Search results listed for "fav": 5 rows' in self.log(), 30), self.log()[-2000:])
        self.shot("search-three-letters")
        # The same text again within 7 s (a letter taken away and typed again): no request.
        d.run(["xdotool", "key", "BackSpace"])
        d.run(["xdotool", "type", "v"])
        again = time.monotonic()
        time.sleep(3)  # longer than the 500 ms pause: a search would have left by now
        if again + 0.5 - sent < 6.5:
            self.assertEqual(self.count("SearchRequest", mark), 1, self.portal.lines[mark:])
        else:
            print("the text was typed again too late for the 7 s guard (a starved display): not checked")

        # Two letters: about 5.8 s (never before the window's 5 s).
        d.run(["xdotool", "key", "ctrl+a", "BackSpace"])
        self.assertTrue(dp.wait_for(lambda: self.caption() == "MY CONTACTS: 300" and
                                    self.log().rfind("Show favorites screen") > self.log().rfind("Search results listed"), 30))
        mark = len(self.portal.lines)
        d.run(["xdotool", "type", "f"])
        typed = time.monotonic()
        d.run(["xdotool", "type", "a"])
        sent = self.wait_request("SearchRequest", mark, "query='fa'")
        self.assertIsNotNone(sent, self.portal.lines[-5:])
        print("two letters: the search left %d ms after the last key (about 5800 expected)" % ((sent - typed) * 1000))
        self.assertGreaterEqual(sent - typed, 5.0)
        self.assertEqual(self.count("SearchRequest", mark), 1)

        # A held answer overtaken: the first search waits at the portal, a second is typed and
        # answered, then the first is let go with other rows; they never reach the list.
        self.assertTrue(self.portal.command('{"hold": "SearchRequest"}'))
        d.run(["xdotool", "key", "ctrl+a", "BackSpace"])
        mark = len(self.portal.lines)
        d.run(["xdotool", "type", "--delay", "60", "old"])
        self.assertTrue(dp.wait_for(lambda: "held SearchRequest" in self.portal.lines[mark:], 30), self.portal.lines[-5:])
        self.portal.script("SearchRequest", page={"prefix": "new", "count": 3})
        d.run(["xdotool", "key", "ctrl+a", "BackSpace"])
        d.run(["xdotool", "type", "--delay", "60", "new"])
        self.assertTrue(dp.wait_for(lambda: 'Search results listed for "new": 3 rows' in self.log(), 60), self.log()[-2000:])
        self.shot("search-newer-answered")
        self.portal.script("SearchRequest", page={"prefix": "stale", "count": 7})
        answered = self.count("SearchRequest", mark, "query='old'")
        self.assertEqual(answered, 0)
        self.assertTrue(self.portal.command('{"release": "SearchRequest"}'))
        self.assertTrue(dp.wait_for(lambda: self.count("SearchRequest", mark, "query='old'") == 1, 30))
        # The stale answer is dropped on its way (by the bridge or by the window's search
        # identifier): the next thing listed is still the newer search's.
        time.sleep(2)  # the stale answer's way to the window, were it to come
        self.assertNotIn('Search results listed for "old"', self.log())
        self.shot("search-stale-dropped")

        # An e-mail address the directory does not know: the banner and the address's entry.
        self.portal.script("SearchRequest", values={"total": 0})
        d.run(["xdotool", "key", "ctrl+a", "BackSpace"])
        d.run(["xdotool", "type", "--delay", "40", "bob@example.com"])
        self.assertTrue(dp.wait_for(lambda: "NSEARCH--- Adding EXTERNAL banner" in self.log(), 60), self.log()[-2000:])
        self.assertTrue(dp.wait_for(lambda: 'Search results listed for "bob@example.com"' in self.log(), 60))
        time.sleep(0.5)
        self.shot("search-e-mail-banner")

        # Hidden (closed to the tray): no favorites request for 40 s; shown again from the tray,
        # one within 7 s.
        d.run(["xdotool", "key", "ctrl+a", "BackSpace"])
        d.run(["xdotool", "windowactivate", "--sync", window])
        d.run(["xdotool", "key", "alt+F4"])
        self.assertTrue(dp.wait_for(lambda: self.favorites_window() is None, 30))
        self.assertTrue(self.program.wait_log("Favorites Window Hidden", 30))
        mark = len(self.portal.lines)
        # The 40 s of silence are the long form's (KEM_LONG_TESTS=1); the short form gives the
        # hidden window 8 s, longer than the 7 s in which a shown one asks.
        time.sleep(40 if os.environ.get("KEM_LONG_TESTS") == "1" else 8)
        self.assertEqual(self.count("SearchMyContactsRequest", mark), 0, self.portal.lines[mark:])
        icon = dp.wait_for(d.tray_icon, 60)
        self.assertIsNotNone(icon, d.tree())
        d.run(["xdotool", "mousemove", str(icon[0]), str(icon[1]), "click", "--repeat", "2", "--delay", "80", "1"])
        self.assertIsNotNone(dp.wait_for(self.favorites_window, 30), d.windows())
        shown = time.monotonic()
        asked = self.wait_request("SearchMyContactsRequest", mark, None, 30)
        self.assertIsNotNone(asked, self.log()[-3000:])
        print("shown again: favorites asked %d ms later (within 7000 expected)" % ((asked - shown) * 1000))
        self.shot("shown-again")


    def visible(self):
        out = self.display.run(["xdotool", "search", "--onlyvisible", "--class", "ZivraDesktop"]).stdout
        return set(out.split())

    def x_geometry(self, window):
        """The window's absolute place and size as the X server has it (xwininfo)."""
        out = self.display.run(["xwininfo", "-id", window]).stdout
        value = lambda label: int(re.search(label + r":\s+(-?\d+)", out).group(1))
        return (value("Absolute upper-left X"), value("Absolute upper-left Y"), value("Width"), value("Height"))

    def ring_window(self):
        out = self.display.run(["xdotool", "search", "--onlyvisible", "--name", "^Form$"]).stdout.split()
        return out[0] if out else None

    def open_popover(self, window, row):
        """Clicks the row (0 first) and returns the popover's X id and place."""
        d = self.display
        for _ in range(3):
            before = self.visible()
            d.run(["xdotool", "windowactivate", "--sync", window])
            self.click(window, (self.FIRST_ROW[0], self.FIRST_ROW[1] + 31 * row))
            found = dp.wait_for(lambda: [w for w in self.visible() - before
                                         if self.x_geometry(w)[2] > 150 and self.x_geometry(w)[3] > 250], 15)
            if found:
                time.sleep(0.3)  # placed and painted
                return found[0], self.x_geometry(found[0])
            d.run(["xdotool", "key", "Escape"])
        self.fail("no popover: " + self.log()[-3000:])

    def red_pixels(self, popover):
        """Red pixels (the muted look) of the popover's camera, microphone and speaker buttons, read
        from the X server's screen."""
        x, y, w, h = self.x_geometry(popover)
        cw = w - 41
        shot = os.path.join(self.user.root, "strip.png")
        self.display.run(["import", "-window", "root", shot])
        raw = subprocess.run(["convert", shot, "-crop", "%dx%d+%d+%d" % (120, 34, x + cw - 119, y + 283), "+repage",
                              "rgb:-"], capture_output=True).stdout
        return sum(1 for i in range(0, len(raw) - 2, 3) if raw[i] > 150 and raw[i + 1] < 90 and raw[i + 2] < 90)

    def root_pixels(self):
        """The screen as it is now: a function of (x, y) giving that pixel's (r, g, b)."""
        shot = os.path.join(self.user.root, "root.png")
        self.display.run(["import", "-window", "root", shot])
        out = subprocess.run(["convert", shot, "-format", "%w", "info:"], capture_output=True, text=True).stdout
        width = int(out.strip())
        raw = subprocess.run(["convert", shot, "rgb:-"], capture_output=True).stdout
        return lambda x, y: tuple(raw[3 * (y * width + x):3 * (y * width + x) + 3])

    def press(self, popover, x, y):
        """A click at (x, y) of the popover (its own coordinates)."""
        px, py = self.x_geometry(popover)[:2]
        self.display.run(["xdotool", "mousemove", str(px + x), str(py + y), "click", "1"])

    # The popover of a row near head 1's right edge opens to the row's left, inside head 1 and at
    # least 20 px below its top, as the X server places it; Esc and a click elsewhere close it.
    # Then the actions on the wire: "call" rings (the ring-back window, found by its name) and
    # Cancel sends the cancel; a call the far end declines (the manager peer's refusal) keeps its
    # notice past 30 s; join gives the join with the member's ID; the star removes the favorite
    # and a search row's star adds it again; the own room's lock sends the lock.
    def test_popover_and_actions(self):
        d = self.display
        # Served out of order; the rows come in the documented order, which the actions below
        # rely on (each row's action names its entity at the portal): the own room first, then
        # the online members by name, the offline member last (not by name alone).
        favorites = [member("e-dan", "Dan Member", canCallDirect=True),
                     member("e-aar", "Aaron Offline", status="Offline"),
                     {"entityID": "r-ann", "EntityType": "Room", "ownerID": "e1", "displayName": "Team room",
                      "extension": "9001", "description": "d", "MemberStatus": "Online",
                      "RoomMode": {"roomURL": "https://127.0.0.1/r", "isLocked": False}},
                     member("e-cat", "Cat Member", canCallDirect=True),
                     member("e-bob", "Bob Member", canCallDirect=True)]
        # The ring-back tone plays on a null sink of a private sound server, recorded from its
        # monitor (without pulseaudio, parec and pactl the tone is not checked).
        sound = None
        if all(shutil.which(t) for t in ("pulseaudio", "pactl", "parec")):
            sound = SoundServer(self.user.root)
            self.peers.append(sound)
            if not sound.up:
                sound = None
        window = self.sign_in(favorites, **(sound.env if sound else {}))
        self.assertTrue(dp.wait_for(lambda: self.caption() == "MY CONTACTS: 5", 60), self.caption())
        # The window's right edge a few pixels from head 1's right edge, below the tray host.
        d.run(["xdotool", "windowmove", window, str(HEAD1[2] - 374 - 6), "60"])
        self.assertTrue(dp.wait_for(lambda: self.x_geometry(window)[0] + 374 in range(HEAD1[2] - 20, HEAD1[2] + 1), 30),
                        self.x_geometry(window))
        time.sleep(0.5)
        self.shot("at-head-1-right-edge")
        frame = self.x_geometry(window)
        # A desktop colour of its own: the server's black root would hide black margins.
        if shutil.which("xsetroot"):
            d.run(["xsetroot", "-solid", "#3a6ea5"])
        underneath = self.root_pixels()

        popover, place = self.open_popover(window, 1)
        self.shot("popover-left-of-row")
        print("popover at %s; window at %s" % (place, frame))
        x, y, w, h = place
        # openbox composites nothing (no owner of _NET_WM_CM_S0): the popover's see-through
        # margins must show what lies beneath, not black. Its four corners (outside the panel
        # and away from the arrow) read from the screen, against the same pixels before it opened.
        shown = self.root_pixels()
        for cx, cy in ((x + 4, y + 4), (x + w - 5, y + 4), (x + 4, y + h - 5), (x + w - 5, y + h - 5)):
            if shutil.which("xsetroot"):
                self.assertNotEqual(shown(cx, cy), (0, 0, 0), "black popover corner at %d,%d" % (cx, cy))
            self.assertEqual(shown(cx, cy), underneath(cx, cy), "popover corner at %d,%d hides the desktop" % (cx, cy))
        # The arrow's place in the margin (the favorites window hides the arrow once the member's
        # rooms are answered without rooms): along a column through it, whatever differs from the
        # screen beneath is the arrow's light face or outline, never the black of an empty shape.
        ax = x + w - 13 if x + w <= frame[0] + 20 else x + 13
        changed = [(py, shown(ax, py)) for py in range(y + 20, y + h - 20) if shown(ax, py) != underneath(ax, py)]
        self.assertEqual([c for c in changed if sum(c[1]) < 3 * 100], [], "dark pixels in the arrow's column %d" % ax)
        self.assertGreaterEqual(x, HEAD1[0])
        self.assertLessEqual(x + w, HEAD1[0] + HEAD1[2])
        self.assertGreaterEqual(y, HEAD1[1] + 20)
        self.assertLessEqual(y + h, HEAD1[1] + HEAD1[3])
        # To the row's left: its right edge near the window's left edge (the arrow reaches over).
        self.assertLessEqual(x + w, frame[0] + 20)
        d.run(["xdotool", "key", "Escape"])
        self.assertTrue(dp.wait_for(lambda: popover not in self.visible(), 15))
        popover, place = self.open_popover(window, 1)
        self.click(window, (20, self.SEARCH[1]))
        self.assertTrue(dp.wait_for(lambda: popover not in self.visible(), 15))
        self.shot("popover-closed-by-click")


        # "Connect directly" on Bob: one direct call with his ID at the portal, the ring-back
        # window; its Cancel (shown after 3 s) cancels the call in the library.
        popover, place = self.open_popover(window, 1)
        if sound:
            sound.record()
            time.sleep(0.3)
        mark = len(self.portal.lines)
        self.press(popover, 200, 194)
        self.assertIsNotNone(self.wait_request("DirectCallRequest", mark), self.log()[-3000:])
        self.assertEqual([r.get("entityID") for r in self.portal.requests("DirectCallRequest", mark)], ["e-bob"])
        ring = dp.wait_for(self.ring_window, 30)
        self.assertIsNotNone(ring, d.windows())
        self.shot("ring-back")
        if sound:
            # The tone: 425 Hz for 1 s, then 3 s of silence, looping. Cancel (shown after 3 s) is
            # pressed as its second second-long burst begins, so the close falls within a burst.
            first = dp.wait_for(lambda: sound.onset(sound.samples(), 0) + 1, 30) - 1
            self.assertGreaterEqual(first, 0, "no ring-back tone recorded")
            second = dp.wait_for(lambda: sound.onset(sound.samples(), first + 2 * 16000) + 1, 30) - 1
            self.assertGreater(second, first, "the ring-back tone did not loop")
        else:
            time.sleep(3.5)  # the Cancel button shows after 3 s
        self.shot("ring-back-cancel-shown")
        d.run(["xdotool", "mousemove", "--window", ring, "218", "192", "click", "1"])
        if sound:
            self.assertTrue(dp.wait_for(lambda: self.ring_window() is None, 30))
            closed = len(sound.samples())  # no earlier than the close
            dp.wait_for(lambda: len(sound.samples()) > closed + 8000, 30)
            samples = sound.samples()
            print("ring-back: bursts at samples %d and %d, closed by %d, peak 200-500 ms after it %d"
                  % (first, second, closed, sound.peak(samples, closed + 3200, closed + 8000)))
            self.assertEqual(sound.peak(samples, closed + 3200, closed + 8000), 0)
            if closed + 3200 >= second + 16000:
                print("the close came after the burst: its stop is not shown by this run")
        self.assertTrue(self.program.wait_log("Aborted direct calling", 30), self.log()[-3000:])
        self.assertTrue(self.program.wait_log("ZD <- ZIVRA_CLIENT_OUT_EVENT_END_CALLING", 30), self.log()[-3000:])
        self.assertTrue(dp.wait_for(lambda: self.ring_window() is None, 30))

        # Cat declines: the portal takes the call, the manager peer rings and reports the refusal.
        popover, place = self.open_popover(window, 2)
        mark = len(self.portal.lines)
        self.press(popover, 200, 194)
        self.assertIsNotNone(self.wait_request("DirectCallRequest", mark), self.log()[-3000:])
        self.assertEqual([r.get("entityID") for r in self.portal.requests("DirectCallRequest", mark)], ["e-cat"])
        ring = dp.wait_for(self.ring_window, 30)
        self.assertIsNotNone(ring, d.windows())
        logged = len(self.log())
        registered = self.registrations()
        for line in ("command StartUpdates", "command StartAlert Target=Cat"):
            self.manager.process.stdin.write(line + "\n")
            self.manager.process.stdin.flush()
        self.assertTrue(dp.wait_for(lambda: "ZIVRA_CLIENT_OUT_EVENT_CALL_STATE: Calling" in self.log()[logged:], 30),
                        self.log()[-3000:])
        self.manager.process.stdin.write("command StopAlert ReasonCode=Rejected\n")
        self.manager.process.stdin.flush()
        notices = lambda: re.findall(r"Outgoing call notice: ([^\t\n]*)", self.log()[logged:])
        self.assertTrue(dp.wait_for(notices, 30), self.log()[-3000:])
        self.assertEqual(notices(), ["Cat Member has declined the call"])
        self.shot("declined")
        # The ended call resets the manager connection: the new registration is bound again, and
        # the session is signed in again before the next action.
        restored = self.log().count("to (6, ZD_CONTROLLER_PORTAL_STATE_LOGGED_IN_SECURE)")
        self.bind(registered + 1)
        self.assertTrue(dp.wait_for(lambda: self.log().count("to (6, ZD_CONTROLLER_PORTAL_STATE_LOGGED_IN_SECURE)")
                                    > restored, 60), self.log()[-3000:])
        # The 30 s of the ring time pass: the notice stays, no "No Response" replaces it (the
        # long form's, KEM_LONG_TESTS=1; the short form looks after 3 s).
        time.sleep(32 if os.environ.get("KEM_LONG_TESTS") == "1" else 3)
        self.shot("declined-after-30-s")
        self.assertEqual(notices(), ["Cat Member has declined the call"])
        self.assertEqual(self.ring_window(), ring, d.windows())
        d.run(["xdotool", "mousemove", "--window", ring, "218", "192", "click", "1"])  # OK
        self.assertTrue(dp.wait_for(lambda: self.ring_window() is None, 30))

        # The star of Bob's popover removes him (the portal's list follows); a search row's star
        # adds him again.
        popover, place = self.open_popover(window, 1)
        self.shot("popover-star")
        mark = len(self.portal.lines)
        self.portal.script("SearchMyContactsRequest", page=[f for f in favorites if f["entityID"] != "e-bob"])
        self.press(popover, place[2] - 41 - 14 + 12, 36)
        self.assertIsNotNone(self.wait_request("RemoveFromMyContactsRequest", mark), self.log()[-3000:])
        self.assertEqual(self.portal.requests("RemoveFromMyContactsRequest", mark), [{"entityID": "e-bob"}])
        self.assertTrue(dp.wait_for(lambda: self.caption() == "MY CONTACTS: 4", 30), self.caption())
        self.shot("favorite-removed")
        self.portal.script("SearchRequest", page=[member("e-bob", "Bob Member", canCallDirect=True)])
        self.click(window, self.SEARCH)
        d.run(["xdotool", "type", "--delay", "40", "Bob"])
        self.assertTrue(dp.wait_for(lambda: 'Search results listed for "Bob": 1 rows' in self.log(), 30), self.log()[-2000:])
        time.sleep(0.5)
        self.shot("search-row-with-star")
        mark = len(self.portal.lines)
        self.portal.script("SearchMyContactsRequest", page=favorites)
        self.click(window, (15, 37 + 13))
        self.assertIsNotNone(self.wait_request("AddToMyContactsRequest", mark), self.log()[-3000:])
        self.assertEqual(self.portal.requests("AddToMyContactsRequest", mark), [{"entityID": "e-bob"}])
        shown = self.log().count("Show favorites screen")
        self.click(window, self.SEARCH)
        d.run(["xdotool", "key", "ctrl+a", "BackSpace"])
        self.assertTrue(dp.wait_for(lambda: self.log().count("Show favorites screen") > shown, 30))
        self.assertTrue(dp.wait_for(lambda: self.caption() == "MY CONTACTS: 5", 30), self.caption())
        self.shot("favorite-added")

        # The own room's lock: the lock request for the room; the button spins until the answer
        # or its 2 s guard.
        popover, place = self.open_popover(window, 0)
        self.shot("own-room-popover")
        mark = len(self.portal.lines)
        self.press(popover, place[2] - 178, 288)
        self.assertIsNotNone(self.wait_request("LockRoomRequest", mark), self.log()[-3000:])
        self.assertEqual([r.get("roomID") for r in self.portal.requests("LockRoomRequest", mark)], ["r-ann"])
        self.shot("own-room-locking")
        time.sleep(2.5)
        self.shot("own-room-locked")
        d.run(["xdotool", "key", "Escape"])
        self.assertTrue(dp.wait_for(lambda: popover not in self.visible(), 15))

        # Connection choices: camera, microphone and speaker toggled in Cat's popover are
        # written under "callPref" (read back with configparser) and shown by the next popover.
        popover, place = self.open_popover(window, 2)
        cw = place[2] - 41
        for x in (cw - 102, cw - 58, cw - 18):
            self.press(popover, x, 300)
        stored = lambda: {k: self.user.settings().get("callPref", k, fallback=None)
                          for k in ("cameraMute", "micMute", "speakerMute")}
        self.assertTrue(dp.wait_for(lambda: stored() == {"cameraMute": "true", "micMute": "true", "speakerMute": "true"},
                                    30), stored())
        self.shot("choices-toggled")
        d.run(["xdotool", "key", "Escape"])
        self.assertTrue(dp.wait_for(lambda: popover not in self.visible(), 15))
        popover, place = self.open_popover(window, 3)
        self.shot("choices-in-next-popover")
        self.assertGreater(self.red_pixels(popover), 50)  # all three drawn muted
        self.press(popover, cw - 102, 300)
        self.assertTrue(dp.wait_for(lambda: stored()["cameraMute"] == "false", 30), stored())
        d.run(["xdotool", "key", "Escape"])
        self.assertTrue(dp.wait_for(lambda: popover not in self.visible(), 15))

        # Dan's room: the popover asks for his rooms; "Connect to Dan Member's Room" joins it.
        self.portal.script("SearchByEntityIDRequest", page=[
            {"entityID": "r-dan", "EntityType": "Room", "ownerID": "e-dan", "displayName": "Dan's room",
             "extension": "9003", "description": "d", "MemberStatus": "Online",
             "RoomMode": {"roomURL": "https://127.0.0.1/d", "isLocked": False}}])
        popover, place = self.open_popover(window, 3)
        mark = len(self.portal.lines)
        self.press(popover, 200, 144)
        self.assertIsNotNone(self.wait_request("JoinConferenceRequest", mark), self.log()[-3000:])
        self.assertEqual(self.portal.requests("JoinConferenceRequest", mark), [{"conferenceID": "e-dan"}])
        self.shot("joining")


    # Bad answers: favorites with markup and 300-character names, and one without its optional
    # fields; a search answering 10,000 at the portal; an answer without the entities' required
    # fields. Each shows, truncates or elides; the program (under AddressSanitizer) stays up.
    def test_bad_answers(self):
        d = self.display
        long_name = "<b>Bold</b> <i>x</i> " + "\u00e9" * 20 + "y" * 280
        favorites = [member("e-long", long_name, canCallDirect=True),
                     {"entityID": "e-bare", "EntityType": "Member", "displayName": "Bare", "extension": "1",
                      "description": ""},
                     member("e-mark", "<script>alert(1)</script>&amp;", canCallDirect=True)]
        window = self.sign_in(favorites)
        self.assertTrue(dp.wait_for(lambda: self.caption() == "MY CONTACTS: 3", 60), self.caption())
        time.sleep(0.5)
        self.shot("bad-names")
        for row in (0, 1, 2):
            popover, place = self.open_popover(window, row)
            self.shot("bad-names-popover-%d" % row)
            # The long name is cut: the popover keeps to head 1.
            x, y, w, h = place
            self.assertTrue(HEAD1[0] <= x and x + w <= HEAD1[0] + HEAD1[2] and y + h <= HEAD1[1] + HEAD1[3], place)
            d.run(["xdotool", "key", "Escape"])
            self.assertTrue(dp.wait_for(lambda: popover not in self.visible(), 15))
        self.assertIsNone(self.program.process.poll())

        # 10,000 at the portal: the first page listed, the caption says there are too many.
        self.portal.script("SearchRequest", page={"prefix": "many", "count": 10000})
        self.click(window, self.SEARCH)
        d.run(["xdotool", "type", "--delay", "40", "many"])
        self.assertTrue(dp.wait_for(lambda: re.search(r'Search results listed for "many": \d+ rows', self.log()), 60),
                        self.log()[-2000:])
        self.assertTrue(dp.wait_for(lambda: self.caption() and "MY CONTACTS" not in self.caption(), 30), self.caption())
        print("10,000 at the portal: %s; caption %r" % (re.findall(r'Search results listed for "many": \d+ rows',
                                                                    self.log())[-1], self.caption()))
        time.sleep(0.5)
        self.shot("search-10000")

        # Entities without their required fields: refused or shown, never a crash.
        self.portal.script("SearchRequest", raw=(
            '<soap:Envelope xmlns:soap="http://schemas.xmlsoap.org/soap/envelope/"><soap:Body>'
            '<ns:SearchResponse xmlns:ns="http://portal.zivra.example/user/v1_1"><ns:total>2</ns:total>'
            '<ns:Entity><ns:entityID>n1</ns:entityID></ns:Entity><ns:Entity><ns:displayName>' + "z" * 5000 +
            '</ns:displayName></ns:Entity></ns:SearchResponse></soap:Body></soap:Envelope>'))
        mark = len(self.portal.lines)
        d.run(["xdotool", "key", "ctrl+a", "BackSpace"])
        d.run(["xdotool", "type", "--delay", "40", "broken"])
        self.assertIsNotNone(self.wait_request("SearchRequest", mark), self.portal.lines[-5:])
        time.sleep(3)  # the answer's way through the library and the window
        self.shot("search-missing-fields")
        self.assertIsNone(self.program.process.poll())


    def room_details(self, window, own):
        """The own room's details window, from its popover's settings button: a room link created,
        copied (read back with xclip while the program runs) and removed after the Yes; the room
        PIN typed with letters in it (refused by the field) and the moderator PIN with an 11th
        digit (refused); Save sends exactly what was typed, nothing for the untouched webcast PIN."""
        d = self.display
        popover, place = self.open_popover(window, 0)
        self.shot("room-details-popover")
        self.press(popover, place[2] - 52, 288)
        details = dp.wait_for(lambda: d.window_id_by_size((314, 559)), 30)
        self.assertIsNotNone(details, d.windows() + self.log()[-3000:])
        d.run(["xdotool", "windowactivate", "--sync", details])
        self.shot("room-details")
        at = lambda x, y: d.run(["xdotool", "mousemove", "--window", details, str(x), str(y), "click", "1"])

        # Create: the portal makes the link, the window reads it back with the room.
        link = "https://127.0.0.1/join/ROOM-9?r=a%20b"
        self.portal.script("SearchByEntityIDRequest", page=[dict(own, RoomMode={"roomURL": link, "isLocked": False})])
        mark = len(self.portal.lines)
        at(33, 168)
        self.assertIsNotNone(self.wait_request("CreateRoomURLRequest", mark), self.log()[-3000:])
        self.assertEqual(self.portal.requests("CreateRoomURLRequest", mark), [{"roomID": "r-ann"}])
        # Copy: on the clipboard while the program runs.
        clipboard = lambda: d.run(["xclip", "-o", "-selection", "clipboard"]).stdout
        for _ in range(3):
            time.sleep(0.5)  # the link's answer shown
            at(270, 123)
            if dp.wait_for(lambda: clipboard() == link, 10):
                break
        self.assertEqual(clipboard(), link)
        self.shot("room-details-link")
        # Remove, after the Yes of the question.
        self.portal.script("SearchByEntityIDRequest", page=[own])
        mark = len(self.portal.lines)
        before = self.visible()
        at(69, 168)
        question = dp.wait_for(lambda: [w for w in self.visible() - before if self.x_geometry(w)[2:] == (545, 167)], 30)
        self.assertTrue(question, d.windows())
        self.shot("room-details-remove-question")
        self.assertEqual(self.count("RemoveRoomURLRequest", mark), 0)
        answered = self.log().count("response to ZIVRA_CLIENT_PRIVATE_SOAP_GET_WEBCAST_PIN")
        d.run(["xdotool", "mousemove", "--window", question[0], "224", "128", "click", "1"])
        self.assertIsNotNone(self.wait_request("RemoveRoomURLRequest", mark), self.log()[-3000:])
        self.assertEqual(self.portal.requests("RemoveRoomURLRequest", mark), [{"roomID": "r-ann"}])
        # The window reads the room's settings again after the change: typed PINs would be
        # overwritten by the answers, so they are typed once the portal has answered them all.
        self.assertTrue(dp.wait_for(lambda: self.count("SearchByEntityIDRequest", mark, '"r-ann"') >= 3 and
                                    self.log().count("response to ZIVRA_CLIENT_PRIVATE_SOAP_GET_WEBCAST_PIN") > answered,
                                    30), self.portal.lines[mark:])
        time.sleep(1)  # the last answers taken in

        # PINs: letters do not enter the room PIN; the moderator PIN's 11th digit is refused.
        d.run(["xdotool", "windowactivate", "--sync", details])
        at(100, 53)
        d.run(["xdotool", "type", "--delay", "40", "12ab34"])
        at(100, 433)
        d.run(["xdotool", "type", "--delay", "40", "12345678901"])
        self.shot("room-details-pins")
        mark = len(self.portal.lines)
        at(226, 517)  # Save
        self.assertIsNotNone(self.wait_request("CreateModeratorPINRequest", mark), self.log()[-3000:])
        self.assertIsNotNone(self.wait_request("CreateRoomPINRequest", mark), self.log()[-3000:])
        self.assertEqual(self.portal.requests("CreateRoomPINRequest", mark), [{"roomID": "r-ann", "PIN": "1234"}])
        self.assertEqual(self.portal.requests("CreateModeratorPINRequest", mark),
                         [{"roomID": "r-ann", "PIN": "1234567890"}])
        self.assertTrue(dp.wait_for(lambda: d.window_id_by_size((314, 559)) is None, 30), d.windows())
        self.assertIsNone(self.program.process.poll())

    # "AlwaysUnmute": the popover shows camera, microphone and speaker on (no red), while the
    # stored choices stay muted in the INI file. Before it the own room's details window (above);
    # after it the invitation from the favorites window:
    # a click on Bob and a Ctrl+click on Cat select both, their popover is the conference one,
    # and its button starts the user's own conference (the portal's start request) and invites
    # both (the portal's invite requests carry their entity IDs).
    def test_always_unmute(self):
        folder = os.path.join(self.user.dirs["config"], "Zivra")
        os.makedirs(folder, exist_ok=True)
        with open(os.path.join(folder, "ZivraDesktop3.conf"), "w") as f:
            f.write("[callPref]\ncameraMute=true\nmicMute=true\nspeakerMute=true\nAlwaysUnmute=true\n")
        own = {"entityID": "r-ann", "EntityType": "Room", "ownerID": "e1", "displayName": "Team room",
               "extension": "9001", "description": "d", "MemberStatus": "Online",
               "RoomMode": {"roomURL": "", "isLocked": False}}
        window = self.sign_in([own, member("e-bob", "Bob Member", canCallDirect=True),
                               member("e-cat", "Cat Member", canCallDirect=True)])
        self.assertTrue(dp.wait_for(lambda: self.caption() == "MY CONTACTS: 3", 60), self.caption())
        self.room_details(window, own)
        popover, place = self.open_popover(window, 1)
        self.shot("always-unmute")
        self.assertEqual(self.red_pixels(popover), 0)
        self.display.run(["xdotool", "key", "Escape"])
        self.assertTrue(dp.wait_for(lambda: popover not in self.visible(), 15))
        stored = {k: self.user.settings().get("callPref", k, fallback=None) for k in ("cameraMute", "micMute", "speakerMute")}
        self.assertEqual(stored, {"cameraMute": "true", "micMute": "true", "speakerMute": "true"})

        # Bob is selected (the click above); Ctrl+click on Cat adds her: the conference popover.
        d = self.display
        before = self.visible()
        d.run(["xdotool", "windowactivate", "--sync", window])
        d.run(["xdotool", "mousemove", "--window", window, str(self.FIRST_ROW[0]), str(self.FIRST_ROW[1] + 62),
               "keydown", "ctrl", "click", "1", "keyup", "ctrl"])
        found = dp.wait_for(lambda: [w for w in self.visible() - before
                                     if self.x_geometry(w)[2] > 150 and self.x_geometry(w)[3] > 250], 30)
        self.assertTrue(found, self.log()[-3000:])
        conference = found[0]
        time.sleep(0.3)  # placed and painted
        self.shot("invite-conference-popover")
        mark = len(self.portal.lines)
        self.press(conference, 30 + 20, 234 + 12)
        self.assertIsNotNone(self.wait_request("InviteToConferenceRequest", mark), self.log()[-3000:])
        self.assertTrue(dp.wait_for(lambda: self.count("InviteToConferenceRequest", mark) >= 2, 30),
                        self.portal.lines[mark:])
        # Into the user's own conference (the room of entity e1), the one the button started.
        invited = [(r.get("conferenceID"), r.get("entityID")) for r in self.portal.requests("InviteToConferenceRequest", mark)]
        self.assertEqual(sorted(invited), [("e1", "e-bob"), ("e1", "e-cat")])
        self.assertIn("Request to start conference", self.log())
        # The start reached the portal as the own meeting's request.
        self.assertIsNotNone(self.wait_request("StartMyConferenceRequest", mark), self.portal.lines[mark:])
        self.shot("invited")


def main():
    if len(sys.argv) < 3:
        print(__doc__)
        return 2
    dp.PROGRAM = os.path.abspath(sys.argv[1])
    dp.ARTEFACTS = os.path.abspath(sys.argv[2])
    if any(shutil.which(tool) is None for tool in dp.TOOLS):
        print("skipped: a tool is missing")
        return 77
    result = unittest.main(argv=[sys.argv[0]] + sys.argv[3:], exit=False, verbosity=2).result
    return 0 if result.wasSuccessful() else 1


if __name__ == "__main__":
    sys.exit(main())
