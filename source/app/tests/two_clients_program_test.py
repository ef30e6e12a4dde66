#!/usr/bin/env python3
"""Two desktop clients meet in the local room, as scripts/run and scripts/run --second start
them: the local conference service (local_conference.py serve) and two real ZivraDesktop
programs with the two demo accounts' private profiles, under Xvfb with openbox and trayer,
driven by xdotool. One start of each program:
- both sign in and join the demo room from their contacts; each call window's participants list
  has both clients and both participant peers (four rows), and shows the peers' video;
- B leaves (its window's close): A's list is down to three rows (the time it took is printed).
The clients' own cameras, sounds, shares and mute states are not part of this short form: the
program has no camera under Xvfb (no in-memory device can be given to it).

Usage: two_clients_program_test.py <program> <artefacts folder> [unittest arguments]
Exits 77 (skipped) when a tool, a peer program or network namespaces are missing.
"""
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import conference_harness as ch  # noqa: E402
import conference_program_test as cpt  # noqa: E402
import desktop_program_test as dp  # noqa: E402
import newcomer_program_test as nc  # noqa: E402

CALL_TITLE = dp.TITLE + " - demo-room"


class Client:
    """One program with account n's profile of the running service."""

    def __init__(self, display, service, state, n, folder):
        self.display = display
        self.user, self.password, self.name = service.values("account")[n].split()
        with open(os.path.join(state["accounts"][n]["profile"], "env")) as f:
            profile_env = dict(line.strip().split("=", 1) for line in f if "=" in line)
        self.profile = type("Profile", (), {"dirs": {"data": profile_env["XDG_DATA_HOME"]}, "log": dp.User.log})()
        env = dict(display.env, HOME=os.path.join(folder, "home-%d" % n), LANG="en_US.UTF-8", QT_QPA_PLATFORM="xcb",
                   **profile_env)
        env.setdefault("ZIVRA_HELPER_PORT", str(dp.free_port()))
        env.pop("DBUS_SESSION_BUS_ADDRESS", None)
        os.makedirs(env["HOME"], exist_ok=True)
        self.output = os.path.join(folder, "program-%d.out" % n)
        with open(self.output, "w") as output:
            self.process = subprocess.Popen([dp.PROGRAM], env=env, stdout=output, stderr=subprocess.STDOUT)
        self.call = None

    def log(self):
        return self.profile.log()

    def windows(self):
        """This program's managed windows: {title: id}."""
        out = {}
        for line in self.display.windows().splitlines():
            parts = line.split(None, 3)
            if len(parts) == 4:
                wid = str(int(parts[0], 16))
                pid = self.display.run(["xdotool", "getwindowpid", wid]).stdout.strip()
                if pid == str(self.process.pid):
                    out[parts[3]] = wid
        return out

    def sign_in(self, road, portal):
        """The login window's attempt as the login roads type it (an automatic attempt's failure
        at the start may ready the window again while it is typed); the favorites window."""
        d = self.display
        window = dp.wait_for(lambda: self.windows().get(dp.LOGIN_TITLE), 120)
        if not window:
            raise AssertionError("no login window: %s" % d.windows())
        d.run(["xdotool", "windowactivate", "--sync", window])
        road.display = d
        road.attempt(self.process, self.profile, window, portal, name=self.user, password=self.password)
        favorites = dp.wait_for(lambda: next((w for t, w in self.windows().items() if t.startswith(dp.TITLE + "  - ")),
                                             None), 120)
        if not favorites or not dp.wait_for(lambda: "Favorites caption: MY CONTACTS: 1" in self.log(), 60):
            raise AssertionError("not signed in: %s" % road.trail(self.profile))
        return favorites

    def join(self, favorites):
        """The demo room's popover, then Connect; the call window's id."""
        d = self.display
        for _ in range(3):
            d.run(["xdotool", "windowactivate", "--sync", favorites])
            d.run(["xdotool", "mousemove", "--window", favorites, "150", "74", "click", "1"])
            popover = dp.wait_for(lambda: next((w for w in d.run(["xdotool", "search", "--onlyvisible", "--pid",
                                                                  str(self.process.pid)]).stdout.split()
                                                if w != favorites and nc.size_of(d, w)[0] > 300 and
                                                200 < nc.size_of(d, w)[1] < 400), None), 15)
            if popover:
                break
        else:
            raise AssertionError("no popover: %s" % self.log()[-3000:])
        corner = nc.absolute(d, popover)
        d.run(["xdotool", "mousemove", str(corner[0] + nc.CONNECT[0]), str(corner[1] + nc.CONNECT[1]), "click", "1"])
        self.call = dp.wait_for(lambda: self.windows().get(CALL_TITLE), 180)
        return self.call

    def rows(self):
        """The rows of the call window's participants list (their green figures), the window raised."""
        d = self.display
        d.run(["xdotool", "windowactivate", "--sync", self.call])
        origin = nc.absolute(d, self.call)
        return nc.green_runs(d, origin[0] + nc.PEOPLE_X, origin[1] + 80, 480)

    def kill(self):
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait(10)


class TwoClientsRoad(unittest.TestCase):
    # The login window's form and its attempts, as the login roads type them.
    field = dp.LoginRoadsTest.field
    attempt = dp.LoginRoadsTest.attempt
    trail = staticmethod(dp.LoginRoadsTest.trail)
    PORTAL, USER, PASSWORD, BUTTON = dp.LoginRoadsTest.PORTAL, dp.LoginRoadsTest.USER, dp.LoginRoadsTest.PASSWORD, \
        dp.LoginRoadsTest.BUTTON

    def test_two_clients_meet_and_one_leaves(self):
        display = dp.Display()
        display.start_trayer()
        folder = tempfile.mkdtemp(prefix="zd-two-clients-")
        service = nc.Service(folder)
        service.values = lambda key: [l[len(key) + 1:] for l in service.lines if l.startswith(key + " ")]
        clients = []
        try:
            self.assertTrue(dp.wait_for(lambda: "ready" in service.lines or service.process.poll() is not None, 300),
                            service.lines)
            self.assertIn("ready", service.lines, service.lines)
            portal = service.value("portal")
            with open(service.value("state")) as f:
                state = json.load(f)
            favorites = []
            for n in range(2):
                # One after the other: a login window coming up takes the keyboard from the other.
                clients.append(Client(display, service, state, n, folder))
                favorites.append(clients[-1].sign_in(self, portal))
            display.screenshot("two-clients-signed-in")
            for client, window in zip(clients, favorites):
                self.assertIsNotNone(client.join(window), display.windows() + client.log()[-3000:])
                self.assertTrue(dp.wait_for(lambda: "join ordered for %s" % client.user in service.lines, 60))
            # Each sees the two peers' tiles and four people in its list.
            self.assertTrue(dp.wait_for(lambda: (lambda v: v and len(v[2]) >= 2)(cpt.renderer_view(display)), 180),
                            display.tree()[-3000:])
            for client in clients:
                self.assertTrue(dp.wait_for(lambda: len(client.rows()) == 4, 60), client.rows())
                display.screenshot("two-clients-%s-call" % client.user)
            # B leaves: A's list is down to three.
            a, b = clients
            left = len([l for l in service.lines if l.endswith(" left")])
            display.run(["wmctrl", "-i", "-c", b.call])
            self.assertTrue(dp.wait_for(lambda: len([l for l in service.lines if l.endswith(" left")]) > left, 60),
                            service.lines[-10:])
            start = time.monotonic()
            self.assertTrue(dp.wait_for(lambda: len(a.rows()) == 3, 60), a.rows())
            print("A's participants list without B %.1f s after the router ended B's session" %
                  (time.monotonic() - start))
            display.screenshot("two-clients-b-left")
            for client in clients:
                self.assertIsNone(client.process.poll(), open(client.output).read()[-3000:])
        finally:
            for client in clients:
                client.kill()
            service.stop()
            display.close()
            shutil.rmtree(folder, ignore_errors=True)


def main():
    return ch.program_test_main(__doc__, ["xwd", "pulseaudio"])


if __name__ == "__main__":
    sys.exit(main())
