#!/usr/bin/env python3
"""Bad input at the program's edges, as a new user meets it with what scripts/run starts (the
local conference service of local_conference.py and the first demo account's private profile),
the real ZivraDesktop under Xvfb with openbox and trayer, driven by xdotool. One program start,
each step's window kept as a screenshot, the program usable after each:
- a portal that does not answer (a closed port): the login window's "unreachable" line;
- a portal whose certificate is self-signed (no authority of the profile signed it): the
  connection is refused, the login window stays;
- then the printed account signs in (the wrong password's refusal by the same portal is the
  newcomer road's, newcomer_program_test.py);
- a room link whose room does not exist (the portal's "invalid.room"): the link's window says so
  and the program stays signed in; the demo room's link then joins the room.
The certificate question (ShowValidateCertificate), a silent portal and odd portal texts are
the login roads of desktop_program_test.py (LoginRoadsTest); a PIN-protected room's link is
room_link_program_test.py's.

Usage: edges_program_test.py <program> <artefacts folder> [unittest arguments]
Exits 77 (skipped) when a tool, a peer program or network namespaces are missing.
"""
import json
import os
import shutil
import subprocess
import sys
import tempfile
import unittest
import urllib.parse

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import conference_harness as ch  # noqa: E402
import conference_program_test as cpt  # noqa: E402
import desktop_program_test as dp  # noqa: E402
import newcomer_program_test as nc  # noqa: E402


class Profile:
    """The log of a profile's program (what the login roads read)."""

    def __init__(self, data):
        self.dirs = {"data": data}

    log = dp.User.log


class EdgesRoad(unittest.TestCase):
    # The login window's form and its attempts, as the login roads type them.
    field = dp.LoginRoadsTest.field
    attempt = dp.LoginRoadsTest.attempt
    trail = staticmethod(dp.LoginRoadsTest.trail)
    PORTAL, USER, PASSWORD, BUTTON = dp.LoginRoadsTest.PORTAL, dp.LoginRoadsTest.USER, dp.LoginRoadsTest.PASSWORD, \
        dp.LoginRoadsTest.BUTTON

    def test_bad_input_at_the_edges(self):
        self.display = display = dp.Display()
        display.start_trayer()
        folder = tempfile.mkdtemp(prefix="zd-edges-")
        service = nc.Service(folder)
        program = rogue = refusing = None
        try:
            self.assertTrue(dp.wait_for(lambda: "ready" in service.lines or service.process.poll() is not None, 300),
                            service.lines)
            self.assertIn("ready", service.lines, service.lines)
            portal = service.value("portal")
            user_name, password, _ = service.value("account").split()
            with open(service.value("state")) as f:
                state = json.load(f)
            with open(os.path.join(state["accounts"][0]["profile"], "env")) as f:
                profile_env = dict(line.strip().split("=", 1) for line in f if "=" in line)
            user = Profile(profile_env["XDG_DATA_HOME"])
            helper = dp.free_port()
            env = dict(display.env, HOME=os.path.join(folder, "home"), ZIVRA_HELPER_PORT=str(helper), **dp.PROGRAM_ENV,
                       **profile_env)
            env["DBUS_SESSION_BUS_ADDRESS"] = dp.SessionBus(env["XDG_RUNTIME_DIR"]).address
            os.makedirs(env["HOME"], exist_ok=True)
            # A portal with a certificate of its own making, which no authority signed.
            subprocess.run("openssl req -x509 -newkey rsa:2048 -sha256 -nodes -days 2 -subj '/CN=127.0.0.1' "
                           "-addext subjectAltName=IP:127.0.0.1 -keyout rogue.key -out rogue.pem", shell=True,
                           cwd=folder, check=True, capture_output=True)
            rogue_port = dp.free_port()
            rogue = subprocess.Popen(["openssl", "s_server", "-quiet", "-www", "-accept", str(rogue_port), "-cert",
                                      os.path.join(folder, "rogue.pem"), "-key", os.path.join(folder, "rogue.key")],
                                     stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            self.assertTrue(dp.wait_for(lambda: ch.listening(rogue_port), 30))
            refusing = dp.refusing_socket()
            closed = refusing.getsockname()[1]

            with open(os.path.join(folder, "program.out"), "w") as output:
                program = subprocess.Popen([dp.PROGRAM], env=env, stdout=output, stderr=subprocess.STDOUT)
            window = dp.wait_for(lambda: display.window_id(dp.LOGIN_TITLE), 120)
            self.assertIsNotNone(window, display.windows())
            display.run(["xdotool", "windowactivate", "--sync", window])

            # A portal that does not answer, then one with a self-signed certificate.
            self.attempt(program, user, window, "https://127.0.0.1:%d" % closed, name=user_name, password=password,
                         expect=">>>>>>> Server Unreachable")
            display.screenshot("edges-unreachable-portal")
            self.attempt(program, user, window, "https://127.0.0.1:%d" % rogue_port, name=user_name,
                         password=password, expect="We are configured to fail")
            display.screenshot("edges-self-signed-portal")
            self.assertEqual(display.window_id(dp.LOGIN_TITLE), window)
            # The printed account signs in at the local portal.
            self.attempt(program, user, window, portal, name=user_name, password=password)
            self.assertTrue(dp.wait_for(lambda: "to (6, ZD_CONTROLLER_PORTAL_STATE_LOGGED_IN_SECURE)" in user.log(),
                                        120), self.trail(user))
            self.assertTrue(dp.wait_for(lambda: "Favorites caption: MY CONTACTS: 1" in user.log(), 60),
                            user.log()[-3000:])

            # A room link to a room that does not exist, asked of the helper as a web page would.
            def link(key):
                query = "canhandleguestlink&key=%s&portal=%s" % (key, urllib.parse.quote(portal, safe=":/"))
                out = subprocess.run(["curl", "-s", "-m", "20", "http://127.0.0.1:%d/?%s" % (helper, query)],
                                     capture_output=True, text=True)
                self.assertEqual(out.stdout, "canhandleguestlink=yes")
            marks = len(user.log())
            link("NO-SUCH-ROOM")
            linked = dp.wait_for(lambda: display.window_id(portal), 60)
            self.assertIsNotNone(linked, display.windows())
            display.screenshot("edges-unknown-room-link")
            display.run(["xdotool", "windowactivate", "--sync", linked])
            display.run(["xdotool", "mousemove", "--window", linked, "166", "247", "click", "1"])
            # The portal's refusal comes back as a message box over the contacts.
            notice = dp.wait_for(lambda: display.window_id(dp.TITLE), 60)
            display.screenshot("edges-unknown-room")
            self.assertIsNotNone(notice, display.windows() + user.log()[marks:][-3000:])
            self.assertIn("ZIVRA_CLIENT_OUT_EVENT_ROOM_LINK returns 1026", user.log()[marks:])
            display.run(["xdotool", "windowactivate", "--sync", notice])
            display.run(["xdotool", "key", "Return"])
            self.assertTrue(dp.wait_for(lambda: display.window_id(dp.TITLE) is None, 30), display.windows())
            self.assertNotIn("ZD_CONTROLLER_PORTAL_STATE_LOGGED_OUT", user.log()[marks:])
            # Still usable: the demo room's own link joins the room.
            link(ch.Conference.ROOM_KEY)
            linked = dp.wait_for(lambda: display.window_id(portal), 60)
            self.assertIsNotNone(linked, display.windows())
            display.run(["xdotool", "windowactivate", "--sync", linked])
            display.run(["xdotool", "mousemove", "--window", linked, "166", "247", "click", "1"])
            self.assertTrue(dp.wait_for(lambda: "join ordered for %s" % user_name in service.lines, 120),
                            service.lines[-10:])
            self.assertTrue(dp.wait_for(lambda: cpt.renderer_view(display), 120), display.tree()[-3000:])
            display.screenshot("edges-known-room-after")
            self.assertIsNone(program.poll())
        finally:
            dp.kill_program(program)
            if rogue:
                rogue.kill()
                rogue.wait(10)
            if refusing:
                refusing.close()
            service.stop()
            display.close()
            shutil.rmtree(folder, ignore_errors=True)


def main():
    return ch.program_test_main(__doc__, ["xwd", "pulseaudio"])


if __name__ == "__main__":
    sys.exit(main())
