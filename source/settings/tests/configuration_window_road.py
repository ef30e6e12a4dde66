#!/usr/bin/env python3
"""The configuration window in the real ZivraDesktop under Xvfb, openbox and trayer (the harness
of source/app/tests/desktop_program_test.py), driven by xdotool: opened from the tray menu, the
pages asked for in order, a media port range and a web proxy (squid with Basic authentication, a
password holding spaces) typed on the Network page and a language chosen on the Options page,
Apply; after a restart the client library hands the window the same values and the GUI's INI
file holds the language (read with configparser). In the second run the hidden keys open their
windows, an Apply of the Options page keeps the unedited password and the stored toolbar option,
and the next sign-in's portal request passes squid as the proxy user. A third start plugs and
unplugs a speaker, a microphone (a private PulseAudio) and the fake camera while the Devices page
is open, and the page follows. Screenshots of each page go to the artefacts folder. Exits 77 (skipped) when a tool is missing.
"""
import glob
import os
import pwd
import re
import shutil
import stat
import struct
import subprocess
import sys
import tempfile
import unittest
import zipfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "app", "tests"))
import desktop_program_test as harness  # noqa: E402
import secret_scan  # noqa: E402

CONFIGURATION_TITLE = "Configuration and Status"
PASSWORD = "pa ss word"
PAGE_ORDER = ["STATUS", "NETWORK", "DEVICES", "VIDEO", "OPTIONS"]
PROXY_USER = "proxyuser"
TOOLBAR = "Show Toolbar in Full Screen Video"
PROXY_TITLE = "Web Proxy Credentials"
NEW_PROXY_PASSWORD = "n3w-Proxy"


class Squid:
    """squid on a free loopback port, Basic authentication of PROXY_USER with PASSWORD through
    basic_ncsa_auth and an htpasswd file; its access log is read back."""

    def __init__(self):
        self.dir = tempfile.mkdtemp(prefix="zd-squid-")
        os.chmod(self.dir, 0o777)  # squid drops root to its own user
        subprocess.run(["htpasswd", "-bc", os.path.join(self.dir, "passwd"), PROXY_USER, PASSWORD], check=True,
                       capture_output=True)
        os.chmod(os.path.join(self.dir, "passwd"), 0o644)
        self.port = harness.free_port()
        user = ""
        if os.getuid() == 0:
            for name in ("proxy", "nobody"):
                try:
                    pwd.getpwnam(name)
                    user = "cache_effective_user %s\n" % name
                    break
                except KeyError:
                    pass
        with open(os.path.join(self.dir, "squid.conf"), "w") as conf:
            conf.write("http_port 127.0.0.1:%d\npid_filename %s/squid.pid\ncache_log %s/cache.log\n"
                       "access_log stdio:%s/access.log\ncache deny all\nnetdb_filename none\ncoredump_dir %s\n%s"
                       "auth_param basic program /usr/lib/squid/basic_ncsa_auth %s/passwd\nauth_param basic realm zd\n"
                       "auth_param basic credentialsttl 1 second\n"
                       "acl authed proxy_auth REQUIRED\nhttp_access allow authed\nhttp_access deny all\n"
                       "shutdown_lifetime 0 seconds\n" % ((self.port,) + (self.dir,) * 4 + (user, self.dir)))
        self.process = subprocess.Popen(["/usr/sbin/squid", "-N", "-f", os.path.join(self.dir, "squid.conf")],
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        import socket
        self.up = harness.wait_for(lambda: socket.socket().connect_ex(("127.0.0.1", self.port)) == 0, 30)

    def refuses(self, user, password, port):
        """True when squid answers a request as that user to the port with 407."""
        import base64
        import socket
        token = base64.b64encode(("%s:%s" % (user, password)).encode()).decode()
        with socket.create_connection(("127.0.0.1", self.port), 10) as s:
            s.sendall(("GET http://127.0.0.1:%d/ HTTP/1.0\r\nProxy-Authorization: Basic %s\r\n\r\n" % (port, token)).encode())
            head = s.recv(64).decode("latin-1")
        return " 407 " in head

    def access_log(self):
        try:
            with open(os.path.join(self.dir, "access.log"), encoding="utf-8", errors="replace") as f:
                return f.read()
        except OSError:
            return ""

    def close(self):
        if self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(30)
            except subprocess.TimeoutExpired:
                self.process.kill()
        shutil.rmtree(self.dir, ignore_errors=True)


def registry_value(user, name, value=None):
    """The 32-bit value name of the client library's registry file (its 0 when absent); with value,
    writes it in place first. Only while no program runs, when writing."""
    path = os.path.join(user.dirs["config"], "SOFTWARE_Zivra_Zivra Desktop_.registry")
    with open(path, "rb") as f:
        data = bytearray(f.read())
    tag = struct.pack("<I", len(name)) + name.encode()
    at = data.find(tag)
    if at < 0:
        return None
    at += len(tag) + 8  # type and size, then the four bytes
    if value is not None:
        data[at:at + 4] = struct.pack("<I", value)
        with open(path, "r+b") as f:
            f.write(data)
    return struct.unpack_from("<I", data, at)[0]


class ConfigurationWindowRoad(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.display = harness.Display()

    @classmethod
    def tearDownClass(cls):
        cls.display.close()

    def setUp(self):
        self.user = harness.User()
        self.programs = []
        self.peers = []

    def tearDown(self):
        for program in self.programs:
            program.kill()
        for peer in self.peers:
            peer.close()
        self.user.close()
        self.display.stop_trayer()

    def start(self):
        program = harness.Program(self.display, self.user)
        self.programs.append(program)
        return program

    def open_configuration(self, program):
        d = self.display
        icon = harness.wait_for(d.tray_icon, 60)
        self.assertIsNotNone(icon, d.tree())
        self.assertTrue(harness.wait_for(lambda: harness.TITLE in d.windows(), 60), d.windows())
        # The offline menu's first entry is Configuration. The menu is there when one more of the
        # program's windows is visible; a click lost on a starved display is given again.
        visible = lambda: d.run(["xdotool", "search", "--onlyvisible", "--class", "ZivraDesktop"]).stdout.count("\n")
        for _ in range(6):
            before = visible()
            # The panel may still lay its icons out: the icon's place is read again each time.
            icon = d.tray_icon() or icon
            d.run(["xdotool", "mousemove", str(icon[0]), str(icon[1]), "click", "3"])
            if not harness.wait_for(lambda: visible() > before, 20):
                d.screenshot("tray-menu-not-opened")
                continue
            d.run(["xdotool", "key", "Down", "Return"])
            window = harness.wait_for(lambda: d.window_id(CONFIGURATION_TITLE), 10)
            if window:
                return window
            d.screenshot("configuration-not-opened")
            d.run(["xdotool", "key", "Escape"])
        self.fail(d.windows() + self.user.log()[-3000:])

    def click(self, window, x, y, count=1):
        self.display.run(["xdotool", "mousemove", "--window", window, str(x), str(y), "click", "--repeat", str(count), "1"])

    def visible_windows(self):
        return self.display.run(["xdotool", "search", "--onlyvisible", "--class", "ZivraDesktop"]).stdout.split()

    def section(self, window, row):
        # Tiles of 65 px from y = 21 inside a side bar at x 18..165.
        self.click(window, 91, 21 + 65 * row + 30)

    def test_edit_apply_restart(self):
        d = self.display
        portal_peer = os.environ.get("ZD_PORTAL_PEER")
        if not (portal_peer and os.path.exists(portal_peer) and os.path.exists("/usr/sbin/squid")
                and os.path.exists("/usr/lib/squid/basic_ncsa_auth") and shutil.which("htpasswd")):
            self.skipTest("the portal peer, squid, basic_ncsa_auth or htpasswd is missing")
        squid = Squid()
        self.peers.append(squid)
        self.assertTrue(squid.up, "squid did not start")
        d.start_trayer()
        program = self.start()
        window = self.open_configuration(program)
        self.assertEqual(d.geometry(window)[2:], (920, 570))
        # The five pages are asked for in order, each through the settings queue. The controller's
        # own reads at start-up come before; the window's begin with the status.
        def window_reads():
            asked = re.findall(r"CONF REQ: (\w+), req id", self.user.log())
            return asked[asked.index("STATUS"):] if "STATUS" in asked else []
        self.assertTrue(harness.wait_for(lambda: len(window_reads()) >= 5, 30), self.user.log()[-3000:])
        self.assertEqual(window_reads()[:5], PAGE_ORDER)
        d.run(["xdotool", "windowactivate", "--sync", window])
        d.screenshot("configuration-status")

        self.section(window, 1)
        d.screenshot("configuration-network")
        # Media ports: the whole field selected, then the new value typed.
        self.click(window, 400, 94, 3)
        d.run(["xdotool", "key", "ctrl+a", "BackSpace"])
        d.run(["xdotool", "type", "--delay", "20", "51000"])
        self.click(window, 610, 94, 3)
        d.run(["xdotool", "key", "ctrl+a", "BackSpace"])
        d.run(["xdotool", "type", "--delay", "20", "51100"])
        # A web proxy with a password holding a space, typed into the real fields.
        self.click(window, 202, 271)  # Use the following settings
        self.click(window, 202, 351)  # Use proxy server
        for (x, y), text in (((399, 378), "127.0.0.1"), ((737, 378), str(squid.port)), ((576, 452), PROXY_USER),
                             ((576, 488), PASSWORD)):
            self.click(window, x, y)
            d.run(["xdotool", "key", "ctrl+a", "BackSpace"])
            d.run(["xdotool", "type", "--delay", "20", text])
        d.screenshot("configuration-network-edited")
        self.section(window, 4)
        # Français, the fourth row of the language list.
        self.click(window, 300, 60 + 14 * 3)
        d.screenshot("configuration-options")
        self.click(window, 775, 546)  # Apply
        self.assertTrue(harness.wait_for(lambda: "CONF SET" in self.user.log(), 30), self.user.log()[-4000:])
        self.assertTrue(harness.wait_for(
            lambda: self.user.settings().get("%General", "language", fallback="") == "fr", 10), open(
                os.path.join(self.user.dirs["config"], "Zivra", "ZivraDesktop3.conf")).read())
        self.section(window, 2)
        d.screenshot("configuration-devices")
        self.section(window, 3)
        d.screenshot("configuration-video")
        self.section(window, 5)
        d.screenshot("configuration-about")

        # Quit from the tray, start again: the library hands the stored range back.
        icon = d.tray_icon()
        d.run(["xdotool", "mousemove", str(icon[0]), str(icon[1]), "click", "3"])
        harness.wait_for(lambda: d.run(["xdotool", "search", "--onlyvisible", "--class", "ZivraDesktop"]).stdout.count("\n") >= 2, 5)
        d.run(["xdotool", "key", "Up", "Return"])
        code = program.wait_exit(60)
        self.assertEqual(code, 0, program.output()[-6000:] if code is not None else "still running after 60 s")
        # The toolbar option has no control in the window: stored on, it must survive an Apply.
        self.assertEqual(registry_value(self.user, TOOLBAR, 1), 1)
        before = len(self.user.log())
        program = self.start()
        window = self.open_configuration(program)
        self.assertTrue(harness.wait_for(lambda: "CONF REQ: OPTIONS" in self.user.log()[before:], 30))
        self.assertTrue(harness.wait_for(
            lambda: re.search(r"\(NetworkMediaPortRangeFrom\) changed from\(\S*\) to \(51000\)", self.user.log()[before:]), 30),
            self.user.log()[before:][-4000:])
        after = self.user.log()[before:]
        self.assertRegex(after, r"\(NetworkMediaPortRangeTo\) changed from\(\S*\) to \(51100\)")
        self.assertRegex(after, r"\(NetworkProxyserverAddress\) changed from\(\S*\) to \(127\.0\.0\.1\)")
        self.assertRegex(after, r"\(NetworkProxyServerPort\) changed from\(\S*\) to \(%d\)" % squid.port)
        self.assertRegex(after, r"\(NetworkWebProxyUsername\) changed from\(\S*\) to \(proxyuser\)")
        self.assertIn("(NetworkWebProxyPassword) changed from XXXX to YYYY", after)
        # The password is in no log and in no file of the user's in clear.
        for root, _, files in os.walk(self.user.root):
            for name in files:
                if not os.path.isfile(os.path.join(root, name)) or os.path.islink(os.path.join(root, name)):
                    continue
                with open(os.path.join(root, name), "rb") as f:
                    self.assertNotIn(PASSWORD.encode(), f.read(), os.path.join(root, name))
        self.section(window, 1)
        d.screenshot("configuration-network-after-restart")

        # The hidden keys: Ctrl released, then D opens the log filter window and U the developer
        # settings, each a window of its own.
        for key in ("d", "u"):
            shown = len(self.visible_windows())
            d.run(["xdotool", "windowactivate", "--sync", window])
            d.run(["xdotool", "key", "ctrl"])
            d.run(["xdotool", "key", key])
            self.assertTrue(harness.wait_for(lambda: len(self.visible_windows()) > shown, 20), "Ctrl then %s" % key)
            d.screenshot("configuration-hot-key-" + key)
        # An Apply of the Options page (English again): the unedited web-proxy password and the
        # toolbar option leave as they came, and the library keeps both.
        d.run(["xdotool", "windowactivate", "--sync", window])
        self.section(window, 4)
        self.click(window, 300, 60)
        mark = len(self.user.log())
        self.click(window, 775, 546)  # Apply
        self.assertTrue(harness.wait_for(lambda: "CONF SET" in self.user.log()[mark:], 30), self.user.log()[mark:][-4000:])
        self.assertTrue(harness.wait_for(
            lambda: self.user.settings().get("%General", "language", fallback="") != "fr", 10))
        applied = self.user.log()[mark:]
        self.assertNotIn("(NetworkWebProxyPassword) changing", applied)
        self.assertNotIn("(OptionsAlwaysDisplayToolbar) changing", applied)
        self.assertEqual(registry_value(self.user, TOOLBAR), 1)

        # The next sign-in's portal request goes through squid as the proxy user, with the stored
        # password (a changed one would be refused with 407).
        python = "/usr/bin/python3" if os.path.exists("/usr/bin/python3") else sys.executable
        portal = harness.Peer([python, portal_peer, "--print-auth"])
        self.peers.append(portal)
        self.assertIsNotNone(portal.port)
        self.assertTrue(portal.command('{"element": "LogInRequest", "status": 401, "raw": "Unauthorized"}'))
        login = harness.wait_for(lambda: d.window_id(harness.LOGIN_TITLE), 30)
        self.assertIsNotNone(login, d.windows())
        d.run(["xdotool", "windowactivate", "--sync", login])
        # The portal field (empty, so it has the focus), the user, the password; Return signs in.
        d.run(["xdotool", "type", "--delay", "20", "http://127.0.0.1:%d" % portal.port])
        d.run(["xdotool", "key", "Tab"])
        d.run(["xdotool", "type", "--delay", "20", "ann"])
        d.run(["xdotool", "key", "Tab"])
        d.run(["xdotool", "type", "--delay", "20", "s3cret-Pw"])
        d.run(["xdotool", "key", "Return"])
        # A plain-http portal: the password goes there only once the user agreed.
        box = harness.wait_for(lambda: d.window_id(harness.TITLE), 60)
        self.assertIsNotNone(box, d.windows())
        d.run(["xdotool", "windowactivate", "--sync", box])
        d.run(["xdotool", "key", "--window", box, "alt+y"])
        self.assertTrue(harness.wait_for(lambda: portal.seen("auth ann:s3cret-Pw"), 60),
                        portal.lines[-20:] + [squid.access_log()[-2000:], self.user.log()[-3000:]])
        d.screenshot("configuration-sign-in-through-squid")
        passed = harness.wait_for(lambda: [line for line in squid.access_log().splitlines()
                                           if " %s " % PROXY_USER in line and "127.0.0.1:%d" % portal.port in line
                                           and "/407" not in line], 30)
        self.assertTrue(passed, squid.access_log()[-3000:])

        configuration = window
        # The proxy asks for other credentials. The sign-in now names a portal only the proxy
        # could reach (a closed port: the library's direct attempt fails too), so squid's 407
        # ends it on the proxy and the credentials window opens; a wrong password typed there
        # gets 407 and the window again; Cancel fails the sign-in (5); the right password passes
        # squid as the user (its access log); the library then
        # meets the closed port behind it (how that attempt ends is the library's).
        subprocess.run(["htpasswd", "-b", os.path.join(squid.dir, "passwd"), PROXY_USER, NEW_PROXY_PASSWORD], check=True,
                       capture_output=True)
        closed = harness.free_port()
        self.assertTrue(harness.wait_for(lambda: squid.refuses(PROXY_USER, PASSWORD, closed), 30), "squid kept the old password")

        def failures(reason):
            return self.user.log().count("Error in login=%d" % reason)

        agreed = []

        def sign_in():
            login = harness.wait_for(lambda: d.window_id(harness.LOGIN_TITLE), 30)
            self.assertIsNotNone(login, d.windows())
            d.run(["xdotool", "windowactivate", "--sync", login])
            # Portal, user and password fields of the 545 x 371 form, each emptied and typed.
            for (x, y), text in (((380, 102), "http://127.0.0.1:%d" % closed), ((350, 156), "ann"), ((350, 210), "s3cret-Pw")):
                self.click(login, x, y)
                d.run(["xdotool", "key", "ctrl+a", "BackSpace"])
                d.run(["xdotool", "type", "--delay", "20", text])
            d.run(["xdotool", "key", "Return"])
            # Another plain-http portal (a new port): the password goes there once the user agreed,
            # which the program asks the first time only.
            if not agreed:
                box = harness.wait_for(lambda: d.window_id(harness.TITLE), 30)
                self.assertIsNotNone(box, d.windows())
                d.run(["xdotool", "windowactivate", "--sync", box])
                d.run(["xdotool", "key", "--window", box, "alt+y"])
                agreed.append(closed)

        def keep_log(name):
            d.screenshot(name)
            with open(os.path.join(harness.ARTEFACTS, name + ".log"), "w") as f:
                f.write(self.user.log() + "\n\nsquid:\n" + squid.access_log())

        def prompt(action):
            # After the action the sign-in fails on the proxy and the window shows, its read of
            # the library's credentials answered before anything is typed. A sign-in that the
            # library's stray "no login credential" event answers first (15; it happens when a
            # sign-in follows a failed one closely) is given again from the login window.
            for _ in range(3):
                before4, before15 = failures(4), failures(15)
                action()
                if not harness.wait_for(lambda: failures(4) > before4 or failures(15) > before15, 90):
                    break
                if failures(4) > before4:
                    window = harness.wait_for(lambda: d.window_id(PROXY_TITLE), 30)
                    self.assertIsNotNone(window, d.windows())
                    self.assertTrue(harness.wait_for(lambda: "Web proxy credentials read" in self.user.log(), 30))
                    self.assertEqual(d.geometry(window)[2:], (400, 250))
                    d.run(["xdotool", "windowactivate", "--sync", window])
                    return window
                action = sign_in
            keep_log("web-proxy-no-prompt")
            self.fail("no sign-in failed on the proxy; the program's log and squid's are in the artefacts")

        def answer(window, password):
            d.run(["xdotool", "key", "ctrl+a", "BackSpace"])
            d.run(["xdotool", "type", "--delay", "20", PROXY_USER])
            d.run(["xdotool", "key", "Tab", "ctrl+a", "BackSpace"])
            d.run(["xdotool", "type", "--delay", "20", password])
            self.click(window, 135, 189)  # OK

        window = prompt(sign_in)
        d.screenshot("web-proxy-prompt")
        window = prompt(lambda: answer(window, "wrong-Proxy"))
        d.screenshot("web-proxy-prompt-again")
        mark5 = failures(5)
        self.click(window, 265, 189)  # Cancel
        if not harness.wait_for(lambda: failures(5) > mark5, 30):
            keep_log("web-proxy-cancel")
            self.fail("Cancel did not fail the sign-in with 5")
        self.assertIsNone(d.window_id(PROXY_TITLE))

        window = prompt(sign_in)
        answer(window, NEW_PROXY_PASSWORD)
        passed = lambda: [line for line in squid.access_log().splitlines()
                          if " %s " % PROXY_USER in line and "127.0.0.1:%d" % closed in line and "/407" not in line]
        # On a loaded display the first keys can reach the window before it has the focus: when
        # the window comes back for squid's 407, the password is typed again (twice at most).
        for _ in range(2):
            if harness.wait_for(passed, 30):
                break
            again = d.window_id(PROXY_TITLE)
            if again is None:
                break
            d.run(["xdotool", "windowactivate", "--sync", again])
            answer(again, NEW_PROXY_PASSWORD)
        if not harness.wait_for(passed, 60):
            keep_log("web-proxy-not-passed")
            self.fail("the sign-in did not pass squid as %s" % PROXY_USER)
        d.screenshot("web-proxy-sign-in-passed")
        self.assertIn("Web proxy credentials set", self.user.log())
        for root, _, files in os.walk(self.user.root):
            for name in files:
                path = os.path.join(root, name)
                if os.path.isfile(path) and not os.path.islink(path):
                    with open(path, "rb") as f:
                        content = f.read()
                    self.assertNotIn(NEW_PROXY_PASSWORD.encode(), content, path)
                    self.assertNotIn(b"wrong-Proxy", content, path)

        # The diagnostics report from the status page: its archive on the desktop is the user's
        # alone, its settings dump holds the library's settings (the secret ones masked), and
        # neither the archive's entries nor any other file holds a password in any form.
        desktop = os.path.join(self.user.dirs["home"], "Desktop")
        os.makedirs(desktop, exist_ok=True)
        d.run(["xdotool", "windowactivate", "--sync", configuration])
        self.section(configuration, 0)
        mark = len(self.user.log())
        self.click(configuration, 434, 138)  # Generate Diagnostics Report
        self.assertTrue(harness.wait_for(lambda: "LogCollector completed diagnostics" in self.user.log()[mark:], 90),
                        self.user.log()[mark:][-3000:])
        d.screenshot("configuration-diagnostics-report")
        archives = glob.glob(os.path.join(desktop, "Zivra_Desktop_Diag_*.zip"))
        self.assertEqual(len(archives), 1, os.listdir(desktop))
        self.assertEqual(stat.S_IMODE(os.stat(archives[0]).st_mode), 0o600)
        secrets = [PASSWORD, NEW_PROXY_PASSWORD, "wrong-Proxy", "s3cret-Pw", PROXY_USER + ":" + PASSWORD,
                   PROXY_USER + ":" + NEW_PROXY_PASSWORD, "ann:s3cret-Pw"]
        forms = [(secret, form) for secret in secrets for form in secret_scan.forms(secret)]
        with zipfile.ZipFile(archives[0]) as report:
            names = report.namelist()
            self.assertIn("ZivraDesktop_Settings.log", names)
            dump = report.read("ZivraDesktop_Settings.log").decode("utf-8", "replace")
            self.assertGreater(dump.count("\n\t"), 10, dump)
            self.assertIn("\tWeb Proxy Password=xxxxx\n", dump)
            self.assertTrue([n for n in names if n.startswith("ZivraDesktop_") and n.endswith(".log")
                             and n not in ("ZivraDesktop_Settings.log", "ZivraDesktop_DxDiag.log")], names)
            for name in names:
                content = report.read(name)
                self.assertEqual([secret for secret, form in forms if form in content], [], name)
        self.assertEqual(secret_scan.files_holding(self.user.root, secrets), [])

    def test_device_lists_follow_plugging(self):
        """A speaker and a microphone of a private PulseAudio (null sink, null source) and the fake
        camera (its plug file) come and go while the window shows its Devices page: each time the
        library's report makes the open window ask for the page again, and its lists hold what is
        there now."""
        d = self.display
        if not (shutil.which("pulseaudio") and shutil.which("pactl") and os.environ.get("ZD_FAKE_CAMERA")):
            self.skipTest("pulseaudio, pactl or the fake camera is missing")
        pulse = tempfile.mkdtemp(prefix="zd-pulse-")
        plug = tempfile.mkdtemp(prefix="zd-plug-")
        node = os.path.basename(harness.FAKE_CAMERA_NODE)
        server, env, up = harness.start_sound_server(pulse, [
            "load-module module-null-sink sink_name=desk sink_properties=device.description=Desk-Speaker",
            "set-default-sink desk",
            "load-module module-null-source source_name=desk_mic description=Desk-Mic", "set-default-source desk_mic"])

        class Server:
            def close(self):
                server.terminate()
                try:
                    server.wait(30)
                except subprocess.TimeoutExpired:
                    server.kill()
                shutil.rmtree(pulse, ignore_errors=True)
                shutil.rmtree(plug, ignore_errors=True)
        self.peers.append(Server())
        self.assertTrue(up, "the sound server did not start")
        pactl = lambda *args: subprocess.run(["pactl"] + list(args), env=dict(os.environ, **env), capture_output=True,
                                             text=True, check=True).stdout.strip()
        open(os.path.join(plug, node), "w").close()
        d.start_trayer()
        program = harness.Program(d, self.user, fake_camera=True, KEM_FAKE_CAMERA_PLUG=plug, **env)
        self.programs.append(program)
        window = self.open_configuration(program)
        pages = re.compile(r"Devices page: microphones \[(.*?)\] speakers \[(.*?)\] cameras \[(.*?)\]")

        def lists(log):
            found = pages.findall(log)
            return [[entry for entry in group.split(" | ") if entry] for group in found[-1]] if found else None
        self.assertTrue(harness.wait_for(lambda: lists(self.user.log()), 30), self.user.log()[-3000:])
        microphones, speakers, cameras = lists(self.user.log())
        self.assertIn("Desk-Mic", microphones)
        self.assertIn("Desk-Speaker", speakers)
        self.assertEqual(len(cameras), 1, cameras)
        camera = cameras[0]
        d.run(["xdotool", "windowactivate", "--sync", window])
        self.section(window, 2)
        d.screenshot("configuration-devices-before-plugging")

        def step(action, check, name):
            mark = len(self.user.log())
            action()
            refreshed = lambda: "CONF REQ: DEVICES" in self.user.log()[mark:] and lists(self.user.log()[mark:]) and \
                check(*lists(self.user.log()[mark:]))
            if not harness.wait_for(refreshed, 30):
                d.screenshot(name + "-not-refreshed")
                self.fail("%s: %s" % (name, self.user.log()[mark:][-3000:]))
            d.screenshot(name)

        sink = []
        step(lambda: sink.append(pactl("load-module", "module-null-sink", "sink_name=usb",
                                       "sink_properties=device.description=USB-Headset")),
             lambda m, s, c: "USB-Headset" in s, "configuration-devices-speaker-plugged")
        source = []
        step(lambda: source.append(pactl("load-module", "module-null-source", "source_name=usb_mic",
                                         "description=USB-Microphone")),
             lambda m, s, c: "USB-Microphone" in m and "USB-Headset" in s, "configuration-devices-microphone-plugged")
        # Gone: reported once the grace for a device that comes straight back has passed.
        step(lambda: pactl("unload-module", sink[0]), lambda m, s, c: "USB-Headset" not in s and "Desk-Speaker" in s,
             "configuration-devices-speaker-unplugged")
        step(lambda: pactl("unload-module", source[0]), lambda m, s, c: "USB-Microphone" not in m,
             "configuration-devices-microphone-unplugged")
        step(lambda: os.unlink(os.path.join(plug, node)), lambda m, s, c: camera not in c,
             "configuration-devices-camera-unplugged")
        step(lambda: open(os.path.join(plug, node), "w").close(), lambda m, s, c: camera in c,
             "configuration-devices-camera-plugged")
        # Outside a call the reports only refresh the open window; nothing pops up.
        self.assertIn("Ignored ZD_REQUEST_RESPONSE_GOUC_REQ_TYPE_UPDATE_DEVICES", self.user.log())


def main():
    harness.PROGRAM, harness.ARTEFACTS = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    missing = [t for t in harness.TOOLS if not shutil.which(t)]
    if missing:
        print("SKIPPED: not installed: %s (scripts/install-deps adds them)" % " ".join(missing))
        sys.exit(77)
    unittest.main(argv=[sys.argv[0]] + sys.argv[3:], verbosity=2)


if __name__ == "__main__":
    main()
