#!/usr/bin/env python3
"""The software update as a user meets it: the real ZivraDesktop with the real client library
under Xvfb, openbox and trayer (the helpers of desktop_program_test.py), signed in to the test
portal over TLS with the manager peer behind a TLS tunnel. The portal answers the version request
with a newer tag and an installer address on a package server of this test (Python's
http.server); the packages are shell scripts signed as the program's maker signs them (openssl
cms, a test CA in ca-certificates-base.crt beside a link of the program). Driven by xdotool from
the tray's Check for Updates; screenshots of each step are kept in the artefacts folder.

In one program start, with "VerifyInstallCert" set to 0 (which the program must not follow):
packages that are unsigned, changed by a byte, signed by another signer, signed under an
untrusted CA and signed in the maker's name under the portal's TLS CA (trusted for TLS, not an
authority that may sign updates) are refused with the "not signed" box; a 404 and a server that closes mid-body give
the no-connection box; a trickling download is cancelled from the progress window and leaves
nothing; a server that stalls trips the watchdog; then the signed package downloads with rising progress into the private 0700 folder,
runs (its marker appears) and the program quits with 0. Symbolic links planted at the old
temporary names change nothing.

Before the offers, in the same start: the login window's "Forgot password?" opens the portal's
page, Manage Account the portal's change-password page with its sign-in token, Check for Updates
with the version in use says so in words, the favorites window's calendar button opens the
invitation as a calendar file (and, for a room without a link, asks whether to make one), and
the configuration window's Status and About sections are
shot (every page and file is opened by a stub xdg-open that records it).

Usage: update_program_test.py <program> <artefacts folder> [unittest arguments]
Exits 77 (skipped) when a tool the display needs is missing.
"""
import glob
import http.server
import hashlib
import os
import shutil
import socket
import stat
import subprocess
import sys
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import desktop_program_test as dpt  # noqa: E402

SIGNER = "Zivra Desktop Release Signing"
LOGIN_TITLE = dpt.LOGIN_TITLE
# In the login window's client area: the start of its "Forgot password?" and the user name field.
FORGOT_PASSWORD = (280, 289)
USERNAME_FIELD = (340, 149)
CONFIGURATION_TITLE = "Configuration and Status"
# The About entry (the sixth of 65 pixels each) of the configuration window's section list.
ABOUT_SECTION = (60, 370)


class Packages(http.server.ThreadingHTTPServer):
    """Serves /<name>: "whole" bytes, "missing" (404), "cut" (half the announced body, then the
    connection closes), "trickle" (the bytes 16 KiB every 20 ms, about 5 s for 4 MiB), "paced"
    (64 KiB every 10 ms: a quick download that still comes in many reads, so its progress is
    reported whatever the machine's load) or "stall" (64 KiB, then nothing until stall_released is set,
    then the connection closes)."""
    daemon_threads = True

    def __init__(self):
        self.routes = {}
        self.requests = []
        self.stall_released = threading.Event()
        super().__init__(("127.0.0.1", 0), Handler)
        threading.Thread(target=self.serve_forever, daemon=True).start()

    def url(self, name):
        return "http://127.0.0.1:%d/%s" % (self.server_address[1], name)


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def do_GET(self):
        self.serve()

    def do_POST(self):
        length = int(self.headers.get("Content-Length") or 0)
        if length:
            self.rfile.read(length)
        self.serve()

    def serve(self):
        name = self.path.split("?")[0].lstrip("/")
        self.server.requests.append(name)
        kind, body = self.server.routes.get(name, ("missing", b""))
        if kind == "missing":
            self.send_response(404)
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        size = len(body)
        self.send_response(200)
        self.send_header("Content-Type", "application/octet-stream")
        self.send_header("Content-Length", str(size))
        self.end_headers()
        try:
            if kind == "whole":
                self.wfile.write(body)
            elif kind == "stall":
                self.wfile.write(body[:65536])
                self.wfile.flush()
                # Nothing more until the test has seen the program's 5-s watchdog give the
                # download up (at most 60 s); a retry after that is let go at once.
                self.server.stall_released.wait(60)
                self.close_connection = True
                self.connection.shutdown(socket.SHUT_RDWR)
            elif kind == "cut":
                self.wfile.write(body[:len(body) // 2])
                self.wfile.flush()
                self.close_connection = True
                self.connection.shutdown(socket.SHUT_RDWR)
            else:
                step, pause = (65536, 0.01) if kind == "paced" else (16384, 0.02)
                for at in range(0, size, step):
                    self.wfile.write(body[at:at + step])
                    self.wfile.flush()
                    time.sleep(pause)  # the pace; nothing waits on it
        except OSError:
            self.close_connection = True


class Signing:
    """A code-signing CA, the maker's signer, a signer of another name, and the maker's name
    under another CA; packages as the program reads them:
    content | DER CMS signature | its length, 4 bytes big-endian | "ZDSIGN01"."""

    def __init__(self, folder):
        self.folder = folder
        os.makedirs(folder)
        with open(self.path("req.cnf"), "w") as f:
            f.write("[req]\ndistinguished_name=dn\nx509_extensions=ext\nprompt=no\n[dn]\n[ext]\n")
        ca = ["basicConstraints=critical,CA:TRUE", "keyUsage=critical,keyCertSign"]
        self.certificate("ca", "/CN=Test Signing CA", "1", None, ca)
        self.certificate("otherca", "/CN=Other CA", "1", None, ca)
        usage = ["extendedKeyUsage=codeSigning"]
        self.certificate("signer", "/O=Zivra/CN=" + SIGNER, "2", "ca", usage)
        self.certificate("stranger", "/O=Zivra/CN=" + SIGNER + " 2", "3", "ca", usage)
        self.certificate("untrusted", "/O=Zivra/CN=" + SIGNER, "4", "otherca", usage)

    def key_hash(self, name):
        """The SHA-256 of a certificate's DER public key, as an administrator computes it."""
        key = subprocess.run(["openssl", "x509", "-in", self.path(name + ".crt"), "-pubkey", "-noout"],
                             check=True, capture_output=True).stdout
        der = subprocess.run(["openssl", "pkey", "-pubin", "-outform", "DER"], input=key, check=True,
                             capture_output=True).stdout
        return hashlib.sha256(der).hexdigest()

    def path(self, name):
        return os.path.join(self.folder, name)

    def certificate(self, name, subject, serial, issuer, extensions):
        command = ["openssl", "req", "-config", self.path("req.cnf"), "-x509", "-newkey", "ec", "-pkeyopt",
                   "ec_paramgen_curve:P-256", "-nodes", "-keyout", self.path(name + ".key"), "-out",
                   self.path(name + ".crt"), "-subj", subject, "-set_serial", serial, "-days", "3"]
        if issuer:
            command += ["-CA", self.path(issuer + ".crt"), "-CAkey", self.path(issuer + ".key")]
        for extension in extensions:
            command += ["-addext", extension]
        subprocess.run(command, check=True, capture_output=True)

    def package(self, content, signer):
        if not signer:
            return content
        with open(self.path("content.bin"), "wb") as f:
            f.write(content)
        subprocess.run(["openssl", "cms", "-sign", "-binary", "-outform", "DER", "-in", self.path("content.bin"),
                        "-signer", self.path(signer + ".crt"), "-inkey", self.path(signer + ".key"), "-out",
                        self.path("signature.der")], check=True, capture_output=True)
        with open(self.path("signature.der"), "rb") as f:
            signature = f.read()
        return content + signature + len(signature).to_bytes(4, "big") + b"ZDSIGN01"


class UpdateTest(unittest.TestCase):
    def setUp(self):
        emcp, portal_peer = os.environ.get("ZD_EMCP_PEER"), os.environ.get("ZD_PORTAL_PEER")
        if not (emcp and portal_peer and os.path.exists(emcp) and shutil.which("stunnel4") and shutil.which("openssl")):
            self.skipTest("the manager peer, the portal peer, stunnel4 or openssl is missing")
        self.emcp, self.portal_peer = emcp, portal_peer
        self.display = dpt.Display()
        self.user = dpt.User()
        self.peers = []
        self.program = None
        self.packages = Packages()

    def tearDown(self):
        if self.program:
            self.program.kill()
        # The program's log beside the screenshots.
        os.makedirs(dpt.ARTEFACTS, exist_ok=True)
        with open(os.path.join(dpt.ARTEFACTS, "update-program.log"), "w") as f:
            f.write(self.user.log())
        for peer in self.peers:
            peer.close()
        self.packages.stall_released.set()
        self.packages.shutdown()
        self.packages.server_close()
        self.user.close()
        self.display.close()

    def shot(self, name):
        self.display.screenshot("update-" + name)

    def log(self):
        return self.user.log()

    def sign_in(self, pki):
        """The first sign-in's road: the portal, user and password typed into the login window."""
        d, user = self.display, self.user
        manager = dpt.Peer([self.emcp])
        self.peers.append(manager)
        tls_port = dpt.free_port()
        with open(os.path.join(pki, "stunnel.conf"), "w") as conf:
            conf.write("foreground = yes\npid =\n[emcp]\naccept = 127.0.0.1:%d\nconnect = 127.0.0.1:%d\n"
                       "cert = %s/server.pem\nkey = %s/server.key\n" % (tls_port, manager.port, pki, pki))
        self.peers.append(dpt.Peer(["stunnel4", os.path.join(pki, "stunnel.conf")], announces_port=False))
        self.assertTrue(dpt.wait_for(lambda: socket.socket().connect_ex(("127.0.0.1", tls_port)) == 0, 30))
        python = "/usr/bin/python3" if os.path.exists("/usr/bin/python3") else sys.executable
        portal = dpt.Peer([python, self.portal_peer, "--tls", pki + "/server.pem", pki + "/server.key"])
        self.peers.append(portal)
        self.assertIsNotNone(portal.port)
        zm = "zm-1@127.0.0.1:%d;transport=tls" % tls_port
        for line in ['{"reset": true}',
                     '{"element": "LogInRequest", "values": {"zmaddress": "%s", "pak": "Pak-7Ue2"}}' % zm,
                     '{"element": "LinkEndpointRequest", "values": {"Entity": {"entityID": "e1", "EntityType": '
                     '"Member", "displayName": "Ann", "extension": "100", "description": "d", "MemberStatus": "Online"}}}',
                     '{"element": "GetUserNameRequest", "values": {"realUserName": "ann"}}',
                     # The portal has its own password pages (for the forgotten password and,
                     # with a sign-in token, for the account) and the user's room a link.
                     '{"element": "GetPortalFeaturesRequest", "values": {"PortalFeature": '
                     '[{"feature": "HTMLChangePswd", "enable": true}]}}',
                     '{"element": "GetChangePasswordHtmlUrlWithTokenRequest", "values": '
                     '{"changePasswordHtmlUrlWithToken": "https://127.0.0.1:%d/account?token=Tok-3"}}' % portal.port,
                     '{"element": "SearchByEntityIDRequest", "page": [{"entityID": "e1", "EntityType": "Member", '
                     '"displayName": "Ann", "extension": "100", "description": "d", "MemberStatus": "Online", '
                     '"RoomMode": {"roomURL": "https://127.0.0.1/join/Key-9", "isLocked": false}}]}',
                     '{"element": "GetInviteContentRequest", "values": {"content": "Join Ann at the room link", '
                     '"subject": "Meet Ann"}}']:
            self.assertTrue(portal.command(line), portal.lines)
        window = dpt.wait_for(lambda: d.window_id(LOGIN_TITLE), 60)
        self.assertIsNotNone(window, d.windows())
        d.run(["xdotool", "windowactivate", "--sync", window])
        d.run(["xdotool", "type", "--delay", "20", "https://127.0.0.1:%d" % portal.port])
        # The forgot-password link comes once the typed portal has been asked; it opens the
        # portal's page in the browser (the general page: the library asks a portal's features
        # without a sign-in only of the portal it is signed in to, none yet).
        self.forgot_password(window, "https://127.0.0.1:%d/flex.html" % portal.port)
        d.run(["xdotool", "mousemove", "--window", window] + [str(v) for v in USERNAME_FIELD] + ["click", "1"])
        d.run(["xdotool", "type", "--delay", "20", "ann"])
        d.run(["xdotool", "key", "Tab"])
        d.run(["xdotool", "type", "--delay", "20", "s3cret-Pw"])
        d.run(["xdotool", "key", "Return"])
        self.assertTrue(self.program.wait_log("ZIVRA_CLIENT_OUT_EVENT_SUBSCRIBING param = (1)", 90), user.log()[-3000:])
        manager.process.stdin.write("zcap BindUser Username=ann Challenge=c1\n")
        manager.process.stdin.flush()
        self.assertTrue(self.program.wait_log("to (6, ZD_CONTROLLER_PORTAL_STATE_LOGGED_IN_SECURE)", 60),
                        user.log()[-3000:])
        return portal

    def opened(self):
        """The addresses the stub browser was given, in order."""
        return dpt.stub_browser_addresses(self.opened_file)

    def forgot_password(self, window, page):
        """The login window's "Forgot password?" once it is a link: a click opens the page."""
        d = self.display
        before = len(self.opened())
        for _ in range(20):
            d.run(["xdotool", "mousemove", "--window", window] + [str(v) for v in FORGOT_PASSWORD] + ["click", "1"])
            if dpt.wait_for(lambda: len(self.opened()) > before, 1):
                break
        self.shot("login-forgot-password")
        self.assertEqual(self.opened()[before:], [page], self.log()[-3000:])

    def tray_entry(self, downs, logged=None, done=None):
        """The tray menu's entry that many steps down (signed in: 1 Manage Account, 2
        Configuration, 3 Contacts, 4 Check for Updates), until the program logs that line (or
        done() holds)."""
        d = self.display
        before = self.log().count(logged) if logged else 0
        done = done or (lambda: self.log().count(logged) > before)
        for _ in range(6):
            icon = dpt.wait_for(d.tray_icon, 30)
            self.assertIsNotNone(icon, d.tree())
            shown = d.run(["xdotool", "search", "--onlyvisible", "--class", "ZivraDesktop"]).stdout.count("\n")
            d.run(["xdotool", "mousemove", str(icon[0]), str(icon[1]), "click", "3"])
            if dpt.wait_for(lambda: d.run(["xdotool", "search", "--onlyvisible", "--class", "ZivraDesktop"])
                            .stdout.count("\n") > shown, 5):
                d.run(["xdotool", "key"] + ["Down"] * downs + ["Return"])
                if dpt.wait_for(done, 10):
                    return
            d.run(["xdotool", "key", "Escape"])
        self.fail("the tray entry %d was not taken" % downs)

    def account_pages_and_texts(self, portal):
        """Signed in, before any offer: Manage Account, an up-to-date check, the calendar button."""
        d = self.display
        # Manage Account: the portal's change-password page, with its sign-in token, in the browser.
        before = len(self.opened())
        self.tray_entry(1, "controller -> ZCP (ZD_REQUEST_TYPE_GET_CHANGE_PASSWORD_HTML_URL)")
        self.assertTrue(dpt.wait_for(lambda: len(self.opened()) > before, 30), self.log()[-3000:])
        self.assertEqual(self.opened()[before:], ["https://127.0.0.1:%d/account?token=Tok-3" % portal.port])
        self.assertEqual(len(portal.seen("request GetChangePasswordHtmlUrlWithTokenRequest")), 1)

        # Check for Updates with the portal offering the version in use: the box says so in words.
        line = '{"element": "ClientVersionRequest", "values": {"CurrentTag": "TAG_ZD_3_6_16_0002", "InstallerURI": "%s"}}'
        self.assertTrue(portal.command(line % self.packages.url("good.run")), portal.lines[-5:])
        self.tray_entry(4, "Request to check for updates")
        self.assertTrue(dpt.wait_for(lambda: "Versions match" in self.log(), 60), self.log()[-3000:])
        self.assertNotIn("APP_STRINGS", self.log().split("Versions match", 1)[1][:2000])
        self.close_box("up-to-date")

        # The favorites window's calendar button: the invitation as a calendar file, opened.
        favorites = dpt.wait_for(self.favorites_window, 30)
        self.assertIsNotNone(favorites, d.windows())
        width = d.geometry(favorites)[2]
        before = len(self.opened())
        for _ in range(3):
            d.run(["xdotool", "windowactivate", "--sync", favorites])
            d.run(["xdotool", "mousemove", "--window", favorites, str(width - 58), "18", "click", "1"])
            if dpt.wait_for(lambda: len(self.opened()) > before, 30):
                break
        self.shot("calendar")
        self.assertEqual(len(self.opened()), before + 1, self.log()[-3000:])
        calendar = self.opened()[-1]
        self.assertTrue(calendar.startswith("file://") and calendar.endswith("zivrameeting.ics"), calendar)
        with open(calendar[len("file://"):]) as f:
            text = f.read()
        self.assertIn("BEGIN:VCALENDAR", text)
        self.assertIn("SUMMARY:Meet Ann", text)
        self.assertIn("https://127.0.0.1/join/Key-9", text)
        # A room the portal lists without a link: the button asks whether to make one (it once
        # waited for good and showed nothing); the box closed is a No.
        self.assertTrue(portal.command('{"element": "SearchByEntityIDRequest", "page": []}'), portal.lines[-5:])
        for _ in range(3):
            d.run(["xdotool", "windowactivate", "--sync", favorites])
            d.run(["xdotool", "mousemove", "--window", favorites, str(width - 58), "18", "click", "1"])
            box = dpt.wait_for(lambda: d.window_id(dpt.TITLE), 30)
            if box:
                break
        self.assertIsNotNone(box, self.log()[-3000:])
        self.shot("calendar-no-link")
        d.run(["wmctrl", "-i", "-c", hex(int(box))])
        self.assertTrue(dpt.wait_for(lambda: d.window_id(dpt.TITLE) is None, 30), d.windows())
        self.assertEqual(len(self.opened()), before + 1)

        # The configuration window: its Status section names the user ("Username:" then the
        # name), its About section the day this program was built.
        self.tray_entry(2, done=lambda: d.window_id(CONFIGURATION_TITLE))
        configuration = d.window_id(CONFIGURATION_TITLE)
        self.assertTrue(dpt.wait_for(lambda: "(StatusCurrentUserInfo) changed from() to (ann)" in self.log(), 30))
        self.shot("configuration-status")
        d.run(["xdotool", "mousemove", "--window", configuration] + [str(v) for v in ABOUT_SECTION] + ["click", "1"])
        time.sleep(1)  # (the section painted for the screenshot only; nothing waits on it)
        self.shot("configuration-about")
        d.run(["wmctrl", "-i", "-c", configuration])
        self.assertTrue(dpt.wait_for(lambda: d.window_id(CONFIGURATION_TITLE) is None, 30), d.windows())

    def favorites_window(self):
        for line in self.display.windows().splitlines():
            parts = line.split(None, 3)
            if len(parts) == 4 and parts[3].startswith(dpt.TITLE + "  - "):
                window = str(int(parts[0], 16))
                if "IsViewable" in self.display.run(["xwininfo", "-id", window]).stdout:
                    return window
        return None

    def offer(self, portal, name):
        """The portal offers 3.6.17.0002 at the package server's /name."""
        line = '{"element": "ClientVersionRequest", "values": {"CurrentTag": "TAG_ZD_3_6_17_0002", "InstallerURI": "%s"}}'
        self.assertTrue(portal.command(line % self.packages.url(name)), portal.lines[-5:])

    def check_for_updates(self):
        """The tray menu's Check for Updates (the fourth entry signed in), until the program
        takes it; then its update window."""
        d = self.display
        before = self.log().count("Request to check for updates")
        for _ in range(6):
            icon = dpt.wait_for(d.tray_icon, 30)
            self.assertIsNotNone(icon, d.tree())
            shown = d.run(["xdotool", "search", "--onlyvisible", "--class", "ZivraDesktop"]).stdout.count("\n")
            d.run(["xdotool", "mousemove", str(icon[0]), str(icon[1]), "click", "3"])
            # A menu that did not open (now and then the first click after a download's end is
            # not taken) is asked for again at once, not typed into.
            if dpt.wait_for(lambda: d.run(["xdotool", "search", "--onlyvisible", "--class", "ZivraDesktop"])
                            .stdout.count("\n") > shown, 5):
                d.run(["xdotool", "key", "Down", "Down", "Down", "Down", "Return"])
                if dpt.wait_for(lambda: self.log().count("Request to check for updates") > before, 10):
                    break
            d.run(["xdotool", "key", "Escape"])
        # 400 x 400, or 400 x 380 once this offer was opted out of.
        window = dpt.wait_for(lambda: d.window_id_by_size((400, 400)) or d.window_id_by_size((400, 380)), 60)
        self.assertIsNotNone(window, self.log()[-3000:])
        return window

    def install(self, name):
        """Check, then Install in the update window."""
        window = self.check_for_updates()
        self.shot("window-" + name)
        mark = len(self.log())
        self.display.run(["xdotool", "mousemove", "--window", window, "292", "334", "click", "1"])
        self.assertTrue(dpt.wait_for(lambda: "Request to download the updated version" in self.log()[mark:], 30),
                        self.log()[-3000:])
        return mark

    def close_box(self, name):
        """The message box (545 x 167) is up: screenshot, then OK."""
        d = self.display
        box = dpt.wait_for(lambda: d.window_id_by_size((545, 167)), 60)
        self.assertIsNotNone(box, d.windows())
        self.shot("box-" + name)
        for _ in range(5):
            d.run(["xdotool", "windowactivate", "--sync", box])
            # A real key press on the active box, not one sent to its window: after a sent Return
            # (whose release never reaches the program), the tray menu that opened next took Down
            # but not Return, and each check for updates cost a ten-second retry.
            d.run(["xdotool", "key", "Return"])
            if dpt.wait_for(lambda: d.window_id_by_size((545, 167)) is None, 5):
                return
        self.fail("the box did not close")

    def update_files(self):
        return glob.glob(os.path.join(self.user.dirs["cache"], "**", "update", "*"), recursive=True)

    def test_update_road(self):
        d, user = self.display, self.user
        d.start_trayer()
        pki = os.path.join(user.root, "pki")
        os.makedirs(pki)
        dpt.make_test_pki(pki)
        base = os.path.join(user.dirs["data"], "Zivra", "Zivra Desktop")
        os.makedirs(base)
        shutil.copy(os.path.join(pki, "ca.pem"), os.path.join(base, "ca-certificates-base.crt"))
        signing = Signing(os.path.join(user.root, "signing"))

        # The program's folder: a link of the program with the signing CA beside it.
        folder = os.path.join(os.path.dirname(os.path.abspath(dpt.ARTEFACTS)), "update-program")
        shutil.rmtree(folder, ignore_errors=True)
        os.makedirs(folder)
        program = os.path.join(folder, os.path.basename(dpt.PROGRAM))
        try:
            os.link(dpt.PROGRAM, program)
        except OSError:
            shutil.copy2(dpt.PROGRAM, program)
        with open(os.path.join(folder, "ca-certificates-base.crt"), "w") as f:
            for name in (signing.path("ca.crt"), os.path.join(pki, "ca.pem")):
                with open(name) as part:
                    f.write(part.read())
        # The administrator's setting beside the program names the signing CA as the maker's
        # authority: the portal's TLS CA, trusted as well, may not sign updates.
        with open(os.path.join(folder, "update-signing-authorities"), "w") as f:
            f.write(signing.key_hash("ca") + "\n")

        marker = os.path.join(user.root, "installed-marker")
        script = ("#!/bin/sh\necho installed > '%s'\nexit 0\n" % marker).encode()
        content = script + b"#" + b"0123456789abcdef" * (4 << 16) + b"\n"  # 4 MiB: many progress reports
        changed = bytearray(signing.package(content, "signer"))
        changed[len(script) + 5] ^= 1
        routes = self.packages.routes
        routes["unsigned.run"] = ("whole", content)
        routes["changed.run"] = ("whole", bytes(changed))
        routes["stranger.run"] = ("whole", signing.package(content, "stranger"))
        routes["untrusted.run"] = ("whole", signing.package(content, "untrusted"))
        # The maker's name from the portal's TLS authority, which the program trusts for TLS.
        shutil.copy(os.path.join(pki, "ca.pem"), signing.path("tlsca.crt"))
        shutil.copy(os.path.join(pki, "ca.key"), signing.path("tlsca.key"))
        signing.certificate("proxied", "/O=Zivra/CN=" + SIGNER, "5", "tlsca", ["extendedKeyUsage=codeSigning"])
        routes["proxied.run"] = ("whole", signing.package(content, "proxied"))
        routes["cut.run"] = ("cut", signing.package(content, "signer"))
        # Signed: the library's HTTP stack reads a body to its end even after a cancel, and a
        # package that arrives whole after the press must still not run.
        routes["slow.run"] = ("trickle", signing.package(content, "signer"))
        routes["stall.run"] = ("stall", signing.package(content, "signer"))
        routes["good.run"] = ("paced", signing.package(content, "signer"))

        # The developer switch that would skip the signer check is set; it is not followed.
        os.makedirs(os.path.join(user.dirs["config"], "Zivra"))
        with open(os.path.join(user.dirs["config"], "Zivra", "ZivraDesktop3.conf"), "w") as f:
            # QSettings keeps the group "General" in the section "%General".
            f.write("[%General]\nVerifyInstallCert=0\n")
        # The old temporary names of the next ten minutes, planted as links to a file of the user's.
        tmp = os.path.join(user.root, "tmp")
        os.makedirs(tmp)
        victim = os.path.join(user.root, "victim")
        with open(victim, "w") as f:
            f.write("keep me\n")
        start = time.time()
        for second in range(600):
            stamp = time.strftime("%Y_%m_%dT%H_%M_%S", time.localtime(start + second))
            os.symlink(victim, os.path.join(tmp, stamp + "_good.run"))

        # Pages and files the program opens land in a stub browser that records their addresses.
        stubs = os.path.join(user.root, "bin")
        os.makedirs(stubs)
        self.opened_file = os.path.join(user.root, "opened.txt")
        with open(os.path.join(stubs, "xdg-open"), "w") as f:
            f.write('#!/bin/sh\nprintf "%%s\\n" "$1" >> "%s"\n' % self.opened_file)
        os.chmod(os.path.join(stubs, "xdg-open"), 0o755)

        dpt.PROGRAM, kept = program, dpt.PROGRAM
        try:
            self.program = dpt.Program(d, user, TMPDIR=tmp, PATH=stubs + os.pathsep + os.environ["PATH"])
        finally:
            dpt.PROGRAM = kept
        portal = self.sign_in(pki)
        self.shot("signed-in")
        # The favorites window's own check, once per run 1.5 s after its first show, finds no
        # offer (the sign-in's answer is no version tag); only then are newer versions offered,
        # so that the tray's checks below are the only update windows.
        self.assertTrue(dpt.wait_for(lambda: "Portal version or portal name not available" in self.log(), 60),
                        self.log()[-3000:])
        self.account_pages_and_texts(portal)

        # Bad packages: each gives the "not signed" box; nothing runs, the program stays.
        for name in ("unsigned", "changed", "stranger", "untrusted", "proxied"):
            self.offer(portal, name + ".run")
            mark = self.install(name)
            self.assertTrue(dpt.wait_for(lambda: "is not signed" in self.log()[mark:], 60), self.log()[-3000:])
            self.assertIn("Software Update: Version portal = TAG_ZD_3_6_17_0002", self.log())
            self.assertIn("_%s.run) is not signed" % name, self.log()[mark:])
            self.close_box("not-signed-" + name)
            self.assertFalse(os.path.exists(marker))
            self.assertIsNone(self.program.process.poll())
        self.assertEqual(self.log().count("VerifyInstallCert is off: ignored"), 1)

        # A 404 and a body cut short: the no-connection box, the progress window hidden, no file.
        for name in ("missing", "cut"):
            self.offer(portal, name + ".run")
            mark = self.install(name)
            self.assertTrue(dpt.wait_for(lambda: "Error while downloading update" in self.log()[mark:], 90),
                            self.log()[-3000:])
            self.close_box("no-connection-" + name)
            self.assertIsNone(d.window_id_by_size((500, 200)))
            self.assertEqual([f for f in self.update_files() if f.endswith(name + ".run")], [])

        # A trickle: Cancel in the progress window sends the cancel; the download that still
        # completes is dropped: nothing is left or started.
        self.offer(portal, "slow.run")
        mark = self.install("slow")
        progress = dpt.wait_for(lambda: d.window_id_by_size((500, 200)), 30)
        self.assertIsNotNone(progress, d.windows())
        self.assertTrue(dpt.wait_for(lambda: "Download progress" in self.log()[mark:], 60), self.log()[-3000:])
        self.shot("progress-slow")
        d.run(["xdotool", "mousemove", "--window", progress, "250", "132", "click", "1"])
        self.assertTrue(dpt.wait_for(lambda: "Request to cancel download" in self.log()[mark:], 30), self.log()[-3000:])
        self.assertTrue(dpt.wait_for(lambda: "Downloading cancelled" in self.log()[mark:], 60), self.log()[-3000:])
        self.assertTrue(dpt.wait_for(lambda: d.window_id_by_size((500, 200)) is None, 30))
        self.assertTrue(dpt.wait_for(lambda: not [f for f in self.update_files() if f.endswith("slow.run")], 30),
                        self.update_files())
        self.assertFalse(os.path.exists(marker))

        # A server that stalls: the watchdog gives the download up (the no-connection box, a
        # cancel); when the server lets go the download ends without a file.
        self.offer(portal, "stall.run")
        mark = self.install("stall")
        self.assertTrue(dpt.wait_for(lambda: "unlreliable connection" in self.log()[mark:], 60), self.log()[-3000:])
        self.packages.stall_released.set()
        self.close_box("stalled")
        self.assertTrue(dpt.wait_for(lambda: "Download of %s failed" % self.packages.url("stall.run") in self.log()[mark:]
                                     or "Downloading cancelled" in self.log()[mark:], 60), self.log()[-3000:])
        self.assertTrue(dpt.wait_for(lambda: not [f for f in self.update_files() if f.endswith("stall.run")], 30),
                        self.update_files())
        self.assertFalse(os.path.exists(marker))

        # The signed package: rising progress, the package runs, the program quits with 0.
        self.offer(portal, "good.run")
        mark = self.install("good")
        self.assertTrue(dpt.wait_for(lambda: d.window_id_by_size((500, 200)), 30))
        self.shot("progress-good")
        self.assertTrue(dpt.wait_for(lambda: os.path.exists(marker), 120), self.log()[-3000:])
        code = self.program.wait_exit(120)
        self.assertEqual(code, 0, self.log()[-3000:])
        log = self.log()[mark:]
        self.assertIn("Successfully installed from", log)
        percents = [int(line.rsplit("Download progress ", 1)[1].split("%")[0])
                    for line in log.splitlines() if "Download progress " in line]
        # Every tenth report is passed on: a download in many reads gives some, never going back.
        self.assertGreaterEqual(len(percents), 1, percents)
        self.assertEqual(percents, sorted(percents))
        files = [f for f in self.update_files() if f.endswith("_good.run")]
        self.assertEqual(len(files), 1, self.update_files())
        self.assertEqual(stat.S_IMODE(os.stat(os.path.dirname(files[0])).st_mode), 0o700)
        self.assertFalse(os.path.islink(files[0]))
        with open(files[0], "rb") as f:
            self.assertEqual(f.read(), routes["good.run"][1])
        with open(victim) as f:
            self.assertEqual(f.read(), "keep me\n")
        self.assertTrue(all(os.path.islink(p) for p in glob.glob(os.path.join(tmp, "*_good.run"))))


if __name__ == "__main__":
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    dpt.PROGRAM, dpt.ARTEFACTS = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    missing = [tool for tool in dpt.TOOLS if not shutil.which(tool)]
    if missing:
        print("skipped: missing " + " ".join(missing))
        sys.exit(77)
    result = unittest.main(argv=[sys.argv[0]] + sys.argv[3:], exit=False).result
    sys.exit(0 if result.wasSuccessful() else 1)
