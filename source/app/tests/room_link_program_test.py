#!/usr/bin/env python3
"""A room link as a new user meets it: the real ZivraDesktop under Xvfb and openbox (started
here, with the helpers of desktop_program_test.py), the test portal on loopback, the link asked
of the program's helper server with curl as a browser's page would. Driven by xdotool; a
screenshot of each step is kept in the artefacts folder.

1. The link opens the join screen in guest mode.
2. User mode with credentials the portal refuses: the screen comes back marked
   authentication failed; its link goes back to guest mode.
3. A name is typed, the camera set to muted, Connect pressed: the portal sees the guest's
   sign-in with that name, the bridge gives the library the camera muted.
4. The portal answers "Wrong PIN": the PIN screen; a wrong PIN again: the red prompt; the next
   PIN is sent as guest with the same name, and the guest road goes on (the endpoint's link).
5. Bad input at the helper server (over-long, empty and non-ASCII keys and portals, "%00"): each
   is refused in the log, the program stays up.
And signed in (the login window, the TLS portal, the manager peer behind stunnel): the same kind
of link shows the welcome-back screen, and Connect joins as the user (lookup, then join). A guest
join left in "LinkOnRestart" is taken up at the next start, its fields whole. On a SAML portal
the switch to user mode opens the sign-in address through xdg-open (a recording handler) and
sends the join marked SAML; and the start-up's sign-in on a SAML portal falls back to the program's
own browser window, which shows the portal's page.

Usage: room_link_program_test.py <program> <artefacts folder> [unittest arguments]
Exits 77 (skipped) when a tool, curl or the portal peer is missing.
"""
import datetime
import json
import os
import re
import shutil
import socket
import subprocess
import sys
import unittest
import urllib.parse

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import desktop_program_test as dp  # noqa: E402
import secret_scan  # noqa: E402


# Not like any number or word the program logs of its own.
WRONG_PIN = "731946"
RIGHT_PIN = "582093"
PASSWORD = "wr0ng-Pw-8817"
SIGN_IN_PASSWORD = "s3cret-Pw-4471"


def offer_own_version(portal):
    """The portal offers the program's own version (cmake/ZivraDesktopVersion.cmake): a guest link,
    which waits for the version check, then goes on without an update offer."""
    root = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..")
    with open(os.path.join(root, "cmake", "ZivraDesktopVersion.cmake")) as f:
        numbers = dict(re.findall(r'set\(ZD_VERSION_(MAJOR|MINOR|PATCH|BUILD) "?(\d+)"?\)', f.read()))
    tag = "TAG_ZD_%s_%s_%s_%s" % (numbers["MAJOR"], numbers["MINOR"], numbers["PATCH"], numbers["BUILD"])
    return portal.command('{"element": "ClientVersionRequest", "values": {"CurrentTag": "%s", '
                          '"InstallerURI": "https://127.0.0.1/none.run"}}' % tag)


def curl(port, query):
    """The helper server's answer to GET /?<query> (the query sent as it stands)."""
    out = subprocess.run(["curl", "-s", "-m", "20", "--path-as-is", "http://127.0.0.1:%d/?%s" % (port, query)],
                         capture_output=True, text=True)
    return out.returncode, out.stdout


class RoomLinkTest(unittest.TestCase):
    def test_guest_link_pin_and_bad_input(self):
        portal_peer = os.environ.get("ZD_PORTAL_PEER")
        if not (portal_peer and os.path.exists(portal_peer) and shutil.which("curl")):
            self.skipTest("the portal peer or curl is missing")
        display = dp.Display()
        user = dp.User()
        portal = None
        program = None
        try:
            python = "/usr/bin/python3" if os.path.exists("/usr/bin/python3") else sys.executable
            portal = dp.Peer([python, portal_peer])
            self.assertTrue(offer_own_version(portal), portal.lines[-5:])
            self.assertIsNotNone(portal.port)
            address = "http://127.0.0.1:%d" % portal.port
            # The first guest sign-in and the next one: the room asks for its PIN.
            for line in ['{"reset": true}',
                         '{"element": "LogInAsGuestRequest", "fault": "Wrong PIN", "detail": "WrongPINFault"}']:
                self.assertTrue(portal.command(line), portal.lines)

            helper = dp.free_port()
            # The most verbose log: every exchange with the portal is dumped.
            secret_scan.log_everything(user.dirs["config"])
            program = dp.Program(display, user, ZIVRA_HELPER_PORT=str(helper))
            self.assertTrue(program.wait_log("Set the option for Room link noitification", 60), user.log()[-3000:])
            self.assertTrue(program.wait_log("log levels and categories set in registry, will be changed to all!", 60),
                            user.log()[-3000:])
            self.assertTrue(dp.wait_for(lambda: curl(helper, "canhandleguestlink")[0] == 0, 60))
            # The login window of a new user first (the link hides it), and the library's start-up
            # report it answers, so that neither takes the focus from the join screen later.
            self.assertIsNotNone(dp.wait_for(lambda: display.window_id(dp.LOGIN_TITLE), 60), display.windows())
            self.assertTrue(program.wait_start_report(), program.threads(""))

            # 1. The link: the join screen in guest mode, titled with the portal.
            code, body = curl(helper, "canhandleguestlink&key=ROOM-7&portal=" + urllib.parse.quote(address, safe=":/"))
            self.assertEqual((code, body), (0, "canhandleguestlink=yes"))
            window = dp.wait_for(lambda: display.window_id(address), 60)
            self.assertIsNotNone(window, display.windows() + user.log()[-3000:])
            self.assertEqual(display.geometry(window)[2:], (330, 530))
            display.run(["xdotool", "windowactivate", "--sync", window])
            display.screenshot("room-link-guest")

            # 2. User mode with credentials the portal refuses: the screen comes back in the
            #    authentication-failed mode, still in user mode.
            self.assertTrue(portal.command('{"element": "LogInRequest", "status": 401, "raw": "Unauthorized"}'))
            # The "have an account" link at the bottom switches to user mode.
            display.run(["xdotool", "mousemove", "--window", window, "166", "508", "click", "1"])
            self.assertTrue(dp.wait_for(lambda: display.window_id(address), 10))
            display.run(["xdotool", "mousemove", "--window", window, "166", "243", "click", "1"])
            display.run(["xdotool", "type", "--delay", "20", "ann"])
            display.run(["xdotool", "key", "Tab"])
            display.run(["xdotool", "type", "--delay", "20", PASSWORD])
            display.screenshot("room-link-user-mode")
            display.run(["xdotool", "key", "Return"])
            self.assertTrue(dp.wait_for(lambda: portal.seen("request LogInRequest"), 60), portal.lines[-20:])
            self.assertTrue(program.wait_log("Error in login=1", 60), user.log()[-3000:])
            window = dp.wait_for(lambda: display.window_id(address), 60)
            self.assertIsNotNone(window, display.windows())
            display.screenshot("room-link-auth-failed")

            # Back to guest mode through the same link at the bottom.
            display.run(["xdotool", "windowactivate", "--sync", window])
            display.run(["xdotool", "mousemove", "--window", window, "166", "508", "click", "1"])

            # 3. A name, the camera muted (its button), Connect.
            display.run(["xdotool", "mousemove", "--window", window, "166", "293", "click", "1"])
            display.run(["xdotool", "type", "--delay", "20", "Zoe Guest"])
            display.run(["xdotool", "mousemove", "--window", window, "200", "455", "click", "1"])
            self.assertTrue(dp.wait_for(lambda: user.settings().get("callPref", "cameraMute", fallback="") == "true", 20),
                            open(os.path.join(user.dirs["config"], "Zivra", "ZivraDesktop3.conf")).read())
            display.screenshot("room-link-guest-typed")
            display.run(["xdotool", "mousemove", "--window", window, "166", "342", "click", "1"])
            self.assertTrue(dp.wait_for(lambda: [l for l in portal.lines if l.startswith("request LogInAsGuestRequest")
                                                 and "Zoe Guest" in l and "ROOM-7" in l], 60),
                            portal.lines[-20:])
            self.assertTrue(program.wait_log("muteCamera =1", 20), user.log()[-3000:])

            # 4. The room asks for its PIN: the PIN screen.
            self.assertTrue(program.wait_log("ZIVRA_CLIENT_OUT_EVENT_ROOM_LINK for guest returns 6", 60), user.log()[-3000:])
            pin = dp.wait_for(lambda: display.window_id_by_size((355, 155)), 60)
            self.assertIsNotNone(pin, display.windows())
            display.run(["xdotool", "windowactivate", "--sync", pin])
            display.screenshot("room-link-pin")
            guest_logins = len(portal.seen("request LogInAsGuestRequest"))
            display.run(["xdotool", "type", "--delay", "20", WRONG_PIN])
            display.run(["xdotool", "key", "Return"])
            self.assertTrue(dp.wait_for(lambda: len(portal.seen("request LogInAsGuestRequest")) > guest_logins, 60),
                            (portal.lines[-20:], user.log()[-3000:]))
            self.assertTrue(dp.wait_for(lambda: user.log().count("ZIVRA_CLIENT_OUT_EVENT_ROOM_LINK for guest returns 6") >= 2, 60))
            pin = dp.wait_for(lambda: display.window_id_by_size((355, 155)), 60)
            self.assertIsNotNone(pin, display.windows())
            display.screenshot("room-link-pin-again")
            # The right PIN: the portal takes the guest this time.
            self.assertTrue(portal.command('{"element": "LogInAsGuestRequest", "values": {}}'))
            guest_logins = len(portal.seen("request LogInAsGuestRequest"))
            display.run(["xdotool", "windowactivate", "--sync", pin])
            display.run(["xdotool", "type", "--delay", "20", RIGHT_PIN])
            display.run(["xdotool", "key", "Return"])
            self.assertTrue(dp.wait_for(lambda: len(portal.seen("request LogInAsGuestRequest")) > guest_logins, 60),
                            (portal.lines[-20:], user.log()[-3000:]))
            self.assertIn("Zoe Guest", portal.seen("request LogInAsGuestRequest")[-1])
            self.assertTrue(program.wait_log("muteCamera when sending pin=1", 20), user.log()[-3000:])
            display.screenshot("room-link-pin-sent")
            # The portal refused the first PIN with a server error, which logs the exchange: no
            # file the program wrote holds a PIN or the password in any form.
            self.assertEqual(secret_scan.files_holding(user.root, [WRONG_PIN, RIGHT_PIN, PASSWORD, "ann:" + PASSWORD]), [])

            # 5. Bad input: the program answers and stays up.
            for query in ["canhandleguestlink&key=" + "K" * 5000 + "&portal=" + address,
                          "canhandleguestlink&key=&portal=",
                          "canhandleguestlink&portal=" + address,
                          "canhandleguestlink&key=K&portal=javascript:alert(1)",
                          "canhandleguestlink&key=%C3%A9t%C3%A9&portal=http://p%C3%A4rtal.example",
                          "canhandleguestlink&key=A%00B&portal=" + address,
                          "canhandleguestlink&key=K&portal=" + "p" * 3000]:
                code, body = curl(helper, query)
                self.assertIn(code, (0, 52, 56), query[:80])
            self.assertIsNone(program.process.poll(), program.output() if program.process.poll() is not None else "")
            # Each is refused where it is seen: the helper server (too long, not UTF-8, a portal
            # that is no http or https address), or the controller (no room key).
            self.assertTrue(program.wait_log("Rejected an over-long helper request", 20), user.log()[-3000:])
            self.assertTrue(program.wait_log("Error converting to UTF8", 20), user.log()[-3000:])
            self.assertTrue(program.wait_log("Rejected a room link whose portal is not an http or https address", 20),
                            user.log()[-3000:])
            self.assertTrue(program.wait_log("Room link without a portal or a room key ignored", 20), user.log()[-3000:])
            code, body = curl(helper, "canhandleguestlink")
            self.assertEqual(code, 0)
            display.screenshot("room-link-after-bad-input")
        finally:
            if program:
                program.kill()
            if portal:
                portal.close()
            user.close()
            display.close()


class RestartTest(unittest.TestCase):
    # A guest join left in "LinkOnRestart" by a program that stopped during it (the stored form,
    # written here as that program would: "%" and ";" encoded in each field, the time of the
    # save) is taken up at the next start: the portal sees the guest's sign-in with the room key
    # and the name whole, ";" and "%" included, and the camera goes muted as chosen.
    def test_link_on_restart(self):
        portal_peer = os.environ.get("ZD_PORTAL_PEER")
        if not (portal_peer and os.path.exists(portal_peer)):
            self.skipTest("the portal peer is missing")
        display = dp.Display()
        user = dp.User()
        portal = None
        program = None
        try:
            python = "/usr/bin/python3" if os.path.exists("/usr/bin/python3") else sys.executable
            portal = dp.Peer([python, portal_peer])
            self.assertTrue(offer_own_version(portal), portal.lines[-5:])
            self.assertIsNotNone(portal.port)
            address = "http://127.0.0.1:%d" % portal.port
            now = datetime.datetime.now()
            saved = "%s %d %s" % (now.strftime("%a %b"), now.day, now.strftime("%H:%M:%S %Y"))
            fields = [address, "K%3Bx%25y", "", "Zoe%3BR%25", "0", saved, "0", "0", "1", "0"]
            folder = os.path.join(user.dirs["config"], "Zivra")
            os.makedirs(folder, exist_ok=True)
            with open(os.path.join(folder, "ZivraDesktop3.conf"), "w") as conf:
                conf.write('[General]\nLinkOnRestart="%s"\n' % ";".join(fields))
            program = dp.Program(display, user)
            self.assertTrue(program.wait_log("Pending guest room link=", 60), user.log()[-3000:])
            self.assertTrue(dp.wait_for(lambda: portal.seen("request LogInAsGuestRequest"), 60),
                            "%s\n%s" % (portal.lines[-20:], user.log()[-4000:]))
            request = json.loads(portal.seen("request LogInAsGuestRequest")[-1].split(" ", 2)[2])
            self.assertEqual(request, {"guestName": "Zoe;R%", "roomKey": "K;x%y"})
            self.assertTrue(program.wait_log("muteCamera =1", 20), user.log()[-3000:])
            self.assertTrue(program.wait_log("muteMicrophone =0", 20), user.log()[-3000:])
            # Taken out of the settings once forwarded (written to the file when the program's
            # settings are next synced).
            self.assertTrue(dp.wait_for(lambda: user.settings().get("General", "LinkOnRestart", fallback="") == "", 30),
                            user.settings().get("General", "LinkOnRestart", fallback=""))
            display.screenshot("room-link-restart")
        finally:
            if program:
                program.kill()
            if portal:
                portal.close()
            user.close()
            display.close()


class SamlRoomLinkTest(unittest.TestCase):
    # A SAML portal: the link's switch to user mode opens the sign-in address in the desktop's
    # browser (a recording handler for https, registered with xdg-mime in the user's private XDG
    # folders) and the join as user goes to the bridge marked SAML, which waits for the sign-in.
    def test_saml_switch_opens_the_browser(self):
        portal_peer = os.environ.get("ZD_PORTAL_PEER")
        if not (portal_peer and os.path.exists(portal_peer) and shutil.which("curl") and shutil.which("xdg-mime")
                and shutil.which("xdg-open")):
            self.skipTest("the portal peer, curl or xdg-utils is missing")
        display = dp.Display()
        user = dp.User()
        portal = None
        program = None
        try:
            python = "/usr/bin/python3" if os.path.exists("/usr/bin/python3") else sys.executable
            portal = dp.Peer([python, portal_peer])
            self.assertTrue(offer_own_version(portal), portal.lines[-5:])
            self.assertIsNotNone(portal.port)
            address = "http://127.0.0.1:%d" % portal.port
            sso = "https://127.0.0.1:%d/saml/sso?app=zd" % dp.free_port()
            record = os.path.join(user.root, "opened.txt")
            recorder = os.path.join(user.root, "recorder.sh")
            with open(recorder, "w") as f:
                f.write('#!/bin/sh\nprintf "%%s\\n" "$1" >> "%s"\n' % record)
            os.chmod(recorder, 0o755)
            applications = os.path.join(user.dirs["data"], "applications")
            os.makedirs(applications)
            with open(os.path.join(applications, "zd-recorder.desktop"), "w") as f:
                f.write("[Desktop Entry]\nType=Application\nName=Recorder\nExec=%s %%u\n"
                        "MimeType=x-scheme-handler/https;x-scheme-handler/http;\n" % recorder)
            env = user.env(display)
            for scheme in ("https", "http"):
                subprocess.run(["xdg-mime", "default", "zd-recorder.desktop", "x-scheme-handler/" + scheme], env=env,
                               check=True, capture_output=True)
            folder = os.path.join(user.dirs["config"], "Zivra")
            os.makedirs(folder, exist_ok=True)
            with open(os.path.join(folder, "ZivraDesktop3.conf"), "w") as conf:
                conf.write("[external]\nAuthenticationMethod=SAML\nSAMLAuthenticationUrl=%s\n" % sso)

            helper = dp.free_port()
            # The start-up's own sign-in falls back to the embedded SAML sign-in window, which is
            # modal and would take the join screen's clicks: not within this road.
            program = dp.Program(display, user, ZIVRA_HELPER_PORT=str(helper), ZD_LOGIN_FALLBACK_MS="600000")
            self.assertTrue(program.wait_log("Set the option for Room link noitification", 60), user.log()[-3000:])
            self.assertTrue(dp.wait_for(lambda: curl(helper, "canhandleguestlink")[0] == 0, 60))
            code, body = curl(helper, "canhandleguestlink&key=ROOM-S&portal=" + urllib.parse.quote(address, safe=":/"))
            self.assertEqual(code, 0)
            window = dp.wait_for(lambda: display.window_id(address), 60)
            self.assertIsNotNone(window, display.windows() + user.log()[-3000:])
            display.run(["xdotool", "windowactivate", "--sync", window])
            display.screenshot("room-link-saml")
            display.run(["xdotool", "mousemove", "--window", window, "166", "508", "click", "1"])
            self.assertTrue(dp.wait_for(lambda: os.path.exists(record), 60), user.log()[-3000:])
            with open(record) as f:
                self.assertEqual(f.read().split(), [sso])
            self.assertTrue(program.wait_log("joining the link as a reg user of a SAML portal", 30), user.log()[-3000:])
            self.assertTrue(dp.wait_for(lambda: display.window_id(address) is None, 30), display.windows())
        finally:
            if program:
                program.kill()
            if portal:
                portal.close()
            user.close()
            display.close()


class SamlSignInWindowTest(unittest.TestCase):
    # A SAML portal's sign-in in the program's own browser window (a module the program loads when
    # the page first opens): the start-up's sign-in falls back to it, and it shows the portal's
    # page (a green page served on loopback), the program staying up.
    def test_saml_sign_in_page_shows_in_the_programs_browser(self):
        if not shutil.which("ffmpeg"):
            self.skipTest("ffmpeg is missing")
        display = dp.Display()
        user = dp.User()
        server = program = None
        try:
            pages = os.path.join(user.root, "pages")
            os.makedirs(pages)
            with open(os.path.join(pages, "sso.html"), "w") as f:
                f.write("<html><head><title>Zivra Portal Sign In</title></head>"
                        "<body style='margin:0;background:#22aa44'><p>Sign in</p></body></html>")
            port = dp.free_port()
            server = subprocess.Popen([sys.executable, "-m", "http.server", str(port), "--bind", "127.0.0.1",
                                       "--directory", pages], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            folder = os.path.join(user.dirs["config"], "Zivra")
            os.makedirs(folder, exist_ok=True)
            with open(os.path.join(folder, "ZivraDesktop3.conf"), "w") as conf:
                conf.write("[external]\nAuthenticationMethod=SAML\nSAMLAuthenticationUrl=http://127.0.0.1:%d/sso.html\n"
                           % port)
            # Chromium ends a process of root's that keeps its sandbox (test machines run as root),
            # and frees some objects through a base without a virtual destructor: not ours to check.
            asan = ":".join(o for o in (os.environ.get("ASAN_OPTIONS", ""), "new_delete_type_mismatch=0") if o)
            program = dp.Program(display, user, ZD_LOGIN_FALLBACK_MS="500", QTWEBENGINE_DISABLE_SANDBOX="1",
                                 ASAN_OPTIONS=asan)
            self.assertTrue(program.wait_log("New Saml window made visible", 60), user.log()[-3000:])
            shot = os.path.join(dp.ARTEFACTS, "saml-sign-in-window.png")
            os.makedirs(dp.ARTEFACTS, exist_ok=True)

            def green():
                display.run(["import", "-window", "root", shot])
                raw = subprocess.run(["ffmpeg", "-v", "error", "-i", shot, "-f", "rawvideo", "-pix_fmt", "rgb24", "-"],
                                     capture_output=True).stdout
                return sum(1 for i in range(0, len(raw) - 2, 3 * 17)
                           if abs(raw[i] - 0x22) < 12 and abs(raw[i + 1] - 0xaa) < 12 and abs(raw[i + 2] - 0x44) < 12)
            found = dp.wait_for(lambda: green() > 500 or program.process.poll() is not None, 60, 1)
            if program.process.poll() is not None:
                self.fail("the program ended (%s): %s" % (program.process.returncode, program.output()[-4000:]))
            self.assertTrue(found, "the page's green is not on screen (%d pixels sampled); windows: %s; %s"
                            % (green(), display.windows(), user.log()[-2000:]))
            self.assertIsNone(program.process.poll(), user.log()[-3000:])
        finally:
            if program:
                program.kill()
            if server:
                server.kill()
                server.wait()
            user.close()
            display.close()


class SignedInRoomLinkTest(unittest.TestCase):
    # Signed in through the login window (the test portal over TLS, the manager peer behind a TLS
    # tunnel), a link to the same portal shows only the welcome-back text and Connect; Connect
    # goes out as the room lookup, then the join with the room key: the portal sees both.
    def test_signed_in_link_joins_as_user(self):
        emcp, portal_peer = os.environ.get("ZD_EMCP_PEER"), os.environ.get("ZD_PORTAL_PEER")
        if not (emcp and portal_peer and os.path.exists(emcp) and shutil.which("stunnel4") and shutil.which("openssl")
                and shutil.which("curl")):
            self.skipTest("the manager peer, the portal peer, stunnel4, openssl or curl is missing")
        display = dp.Display()
        user = dp.User()
        peers = []
        program = None
        try:
            pki = os.path.join(user.root, "pki")
            os.makedirs(pki)
            dp.make_test_pki(pki)
            base = os.path.join(user.dirs["data"], "Zivra", "Zivra Desktop")
            os.makedirs(base)
            shutil.copy(os.path.join(pki, "ca.pem"), os.path.join(base, "ca-certificates-base.crt"))
            manager = dp.Peer([emcp])
            peers.append(manager)
            self.assertIsNotNone(manager.port)
            tls_port = dp.free_port()
            with open(os.path.join(pki, "stunnel.conf"), "w") as conf:
                conf.write("foreground = yes\npid =\n[emcp]\naccept = 127.0.0.1:%d\nconnect = 127.0.0.1:%d\n"
                           "cert = %s/server.pem\nkey = %s/server.key\n" % (tls_port, manager.port, pki, pki))
            peers.append(dp.Peer(["stunnel4", os.path.join(pki, "stunnel.conf")], announces_port=False))
            self.assertTrue(dp.wait_for(lambda: socket.socket().connect_ex(("127.0.0.1", tls_port)) == 0, 30))
            python = "/usr/bin/python3" if os.path.exists("/usr/bin/python3") else sys.executable
            portal = dp.Peer([python, portal_peer, "--tls", pki + "/server.pem", pki + "/server.key"])
            self.assertTrue(offer_own_version(portal), portal.lines[-5:])
            peers.append(portal)
            self.assertIsNotNone(portal.port)
            zm = "zm-1@127.0.0.1:%d;transport=tls" % tls_port
            for line in ['{"reset": true}',
                         '{"element": "LogInRequest", "values": {"zmaddress": "%s", "pak": "Pak-7Ue2"}}' % zm,
                         '{"element": "LinkEndpointRequest", "values": {"Entity": {"entityID": "e1", "EntityType": '
                         '"Member", "displayName": "Ann", "extension": "100", "description": "d", "MemberStatus": "Online"}}}',
                         '{"element": "GetUserNameRequest", "values": {"realUserName": "ann"}}',
                         '{"element": "GetEntityByRoomKeyRequest", "values": {"Entity": {"entityID": "r9", "EntityType": '
                         '"Room", "displayName": "Bob\'s room", "extension": "900", "description": "d", '
                         '"MemberStatus": "Online"}}}']:
                self.assertTrue(portal.command(line), portal.lines)

            helper = dp.free_port()
            secret_scan.log_everything(user.dirs["config"])
            program = dp.Program(display, user, ZIVRA_HELPER_PORT=str(helper))
            window = dp.wait_for(lambda: display.window_id(dp.LOGIN_TITLE), 60)
            self.assertIsNotNone(window, display.windows())
            display.run(["xdotool", "windowactivate", "--sync", window])
            address = "https://127.0.0.1:%d" % portal.port
            display.run(["xdotool", "type", "--delay", "20", address])
            display.run(["xdotool", "key", "Tab"])
            display.run(["xdotool", "type", "--delay", "20", "ann"])
            display.run(["xdotool", "key", "Tab"])
            display.run(["xdotool", "type", "--delay", "20", SIGN_IN_PASSWORD])
            display.run(["xdotool", "key", "Return"])
            self.assertTrue(program.wait_log("ZIVRA_CLIENT_OUT_EVENT_SUBSCRIBING param = (1)", 60), user.log()[-3000:])
            manager.process.stdin.write("zcap BindUser Username=ann Challenge=c1\n")
            manager.process.stdin.flush()
            self.assertTrue(program.wait_log("to (6, ZD_CONTROLLER_PORTAL_STATE_LOGGED_IN_SECURE)", 60), user.log()[-3000:])

            code, body = curl(helper, "canhandleguestlink&key=ROOM-9&portal=" + urllib.parse.quote(address, safe=":/"))
            self.assertEqual((code, body), (0, "canhandleguestlink=yes"))
            link = dp.wait_for(lambda: display.window_id(address), 60)
            self.assertIsNotNone(link, display.windows() + user.log()[-3000:])
            display.run(["xdotool", "windowactivate", "--sync", link])
            display.screenshot("room-link-signed-in")
            lookups = len(portal.seen("request GetEntityByRoomKeyRequest"))
            # The room asks for its PIN: the portal refuses the join with a server error.
            self.assertTrue(portal.command('{"element": "JoinConferenceRequest", "fault": "Wrong PIN", '
                                           '"detail": "WrongPINFault"}'))
            # Connect, where the welcome-back screen puts it.
            display.run(["xdotool", "mousemove", "--window", link, "166", "247", "click", "1"])
            self.assertTrue(program.wait_log("entity from room key", 30), user.log()[-3000:])
            self.assertTrue(program.wait_log("HandleJoinLinkAsUser", 30), user.log()[-3000:])
            self.assertTrue(dp.wait_for(lambda: len(portal.seen("request GetEntityByRoomKeyRequest")) >= lookups + 2, 60),
                            portal.lines[-20:])
            self.assertIn("ROOM-9", portal.seen("request GetEntityByRoomKeyRequest")[-1])
            self.assertTrue(dp.wait_for(lambda: portal.seen("request JoinConferenceRequest"), 60), portal.lines[-20:])
            self.assertIn("r9", portal.seen("request JoinConferenceRequest")[-1])
            display.screenshot("room-link-signed-in-joining")

            # The PIN screen: a wrong PIN is refused the same way, the right one taken.
            for typed, answer in ((WRONG_PIN, None), (RIGHT_PIN, '{"element": "JoinConferenceRequest", "values": {}}')):
                pin = dp.wait_for(lambda: display.window_id_by_size((355, 155)), 60)
                self.assertIsNotNone(pin, display.windows() + user.log()[-3000:])
                if answer:
                    self.assertTrue(portal.command(answer))
                display.run(["xdotool", "windowactivate", "--sync", pin])
                display.run(["xdotool", "type", "--delay", "20", typed])
                display.run(["xdotool", "key", "Return"])
                self.assertTrue(dp.wait_for(lambda: [l for l in portal.seen("request JoinConferenceRequest") if typed in l], 60),
                                (portal.lines[-20:], user.log()[-3000:]))
            display.screenshot("room-link-signed-in-pin-sent")
            # At the most verbose level through a sign-in and a wrong and a right PIN: neither the
            # password, the portal's access key nor a PIN is in any file the program wrote.
            self.assertTrue(dp.wait_for(lambda: "JoinConference" in user.log(), 30))
            self.assertEqual(secret_scan.files_holding(user.root, [SIGN_IN_PASSWORD, "ann:" + SIGN_IN_PASSWORD,
                                                                   "Pak-7Ue2", WRONG_PIN, RIGHT_PIN]), [])
        finally:
            if program:
                program.kill()
            for peer in peers:
                peer.close()
            user.close()
            display.close()


def main():
    if len(sys.argv) < 3:
        print(__doc__)
        return 2
    dp.PROGRAM = os.path.abspath(sys.argv[1])
    dp.ARTEFACTS = os.path.abspath(sys.argv[2])
    if any(shutil.which(tool) is None for tool in dp.TOOLS):
        print("skipped: a tool is missing")
        return 77
    result = unittest.main(argv=[sys.argv[0]] + sys.argv[3:], exit=False).result
    return 0 if result.wasSuccessful() else 1


if __name__ == "__main__":
    sys.exit(main())
