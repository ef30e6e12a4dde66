#!/usr/bin/env python3
"""A sign-in through an authenticating web proxy, as a user behind one meets it: the real
ZivraDesktop with the real client library under Xvfb and openbox (the helpers of
desktop_program_test.py); squid with Basic authentication (basic_ncsa_auth, an htpasswd file)
stands between the program and the test portal; the manager peer sits behind a TLS tunnel. The
desktop's proxy is the proxy environment (http_proxy), as a desktop without GNOME's proxy
settings gives it.

The portal is named by a host name that only squid resolves (squid's own hosts file maps it to
loopback): the library's direct retry after the proxy's 407 cannot reach it, so the sign-in
completes only through the proxy, as it would behind a real one. (A portal on 127.0.0.1 is
reached directly by that retry and the proxy is never needed.)

The first sign-in gets squid's 407 and opens the credentials window; a wrong password gets
407 and the window again; the right one, typed and applied, passes squid as the proxy user
(its access log) and the sign-in completes: the manager binds the endpoint and the favorites
window shows. Screenshots of each step go to the artefacts folder.

Usage: web_proxy_program_test.py <program> <artefacts folder> [unittest arguments]
Exits 77 (skipped) when a tool the display needs is missing.
"""
import os
import pwd
import shutil
import socket
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import desktop_program_test as dp  # noqa: E402
import secret_scan  # noqa: E402

PROXY_USER = "proxyuser"
PROXY_PASSWORD = "pr0xy Pass"
SIGN_IN_PASSWORD = "s3cret-Pw-5520"
PROXY_TITLE = "Web Proxy Credentials"
PORTAL_NAME = "zd-portal.test"


class Squid:
    """squid on a free loopback port with Basic authentication of PROXY_USER; PORTAL_NAME is in
    its own hosts file (loopback) and in no resolver of the program's."""

    def __init__(self):
        self.dir = tempfile.mkdtemp(prefix="zd-squid-")
        os.chmod(self.dir, 0o777)  # squid drops root to its own user
        subprocess.run(["htpasswd", "-bc", os.path.join(self.dir, "passwd"), PROXY_USER, PROXY_PASSWORD], check=True,
                       capture_output=True)
        os.chmod(os.path.join(self.dir, "passwd"), 0o644)
        with open(os.path.join(self.dir, "hosts"), "w") as f:
            f.write("127.0.0.1 %s\n" % PORTAL_NAME)
        os.chmod(os.path.join(self.dir, "hosts"), 0o644)
        self.port = dp.free_port()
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
            conf.write("http_port 127.0.0.1:{port}\npid_filename {d}/squid.pid\ncache_log {d}/cache.log\n"
                       "access_log stdio:{d}/access.log\ncache deny all\nnetdb_filename none\ncoredump_dir {d}\n"
                       "hosts_file {d}/hosts\n{user}"
                       "auth_param basic program /usr/lib/squid/basic_ncsa_auth {d}/passwd\nauth_param basic realm zd\n"
                       "auth_param basic credentialsttl 1 second\n"
                       "acl authed proxy_auth REQUIRED\nhttp_access allow authed\nhttp_access deny all\n"
                       "shutdown_lifetime 0 seconds\n".format(port=self.port, d=self.dir, user=user))
        self.process = subprocess.Popen(["/usr/sbin/squid", "-N", "-f", os.path.join(self.dir, "squid.conf")],
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.up = dp.wait_for(lambda: socket.socket().connect_ex(("127.0.0.1", self.port)) == 0, 30)

    def access_log(self):
        try:
            with open(os.path.join(self.dir, "access.log"), encoding="utf-8", errors="replace") as f:
                return f.read()
        except OSError:
            return ""

    def passed(self):
        """The requests squid carried to the portal as the proxy user (not refused)."""
        return [line for line in self.access_log().splitlines()
                if " %s " % PROXY_USER in line and PORTAL_NAME in line and "/407" not in line]

    def refused(self):
        return [line for line in self.access_log().splitlines() if "/407" in line and PORTAL_NAME in line]

    def close(self):
        if self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(30)
            except subprocess.TimeoutExpired:
                self.process.kill()
        shutil.rmtree(self.dir, ignore_errors=True)


class WebProxySignIn(unittest.TestCase):
    def setUp(self):
        self.portal_peer, self.emcp = os.environ.get("ZD_PORTAL_PEER"), os.environ.get("ZD_EMCP_PEER")
        if not (self.portal_peer and self.emcp and os.path.exists(self.portal_peer) and os.path.exists(self.emcp)
                and os.path.exists("/usr/sbin/squid") and os.path.exists("/usr/lib/squid/basic_ncsa_auth")
                and shutil.which("htpasswd") and shutil.which("stunnel4") and shutil.which("openssl")):
            self.skipTest("the portal peer, the manager peer, squid, basic_ncsa_auth, htpasswd, stunnel4 or openssl "
                          "is missing")
        try:
            socket.getaddrinfo(PORTAL_NAME, 80)
            self.skipTest("%s resolves on this machine: the direct road would not fail" % PORTAL_NAME)
        except socket.gaierror:
            pass
        self.display = dp.Display()
        self.user = dp.User()
        self.peers = []
        self.program = None

    def tearDown(self):
        if self.program:
            self.program.kill()
        os.makedirs(dp.ARTEFACTS, exist_ok=True)
        with open(os.path.join(dp.ARTEFACTS, "web-proxy-%s.log" % self._testMethodName), "w") as f:
            f.write(self.user.log())
            for peer in self.peers:
                if isinstance(peer, Squid):
                    f.write("\n\nsquid:\n" + peer.access_log())
                elif isinstance(peer, dp.Peer) and peer.lines:
                    f.write("\n\npeer:\n" + "\n".join(peer.lines))
        for peer in self.peers:
            peer.close()
        self.user.close()
        self.display.close()

    def log(self):
        return self.user.log()

    def start(self):
        """squid, the manager peer behind stunnel, the portal; the program started with the proxy
        environment and a sign-in typed into its login window, which meets squid's 407."""
        d = self.display
        squid = Squid()
        self.peers.append(squid)
        self.assertTrue(squid.up, "squid did not start")
        pki = dp.Pki(os.path.join(self.user.root, "pki"))
        base = os.path.join(self.user.dirs["data"], "Zivra", "Zivra Desktop")
        os.makedirs(base)
        shutil.copy(pki.path("ca.pem"), os.path.join(base, "ca-certificates-base.crt"))
        manager = dp.Peer([self.emcp])
        self.peers.append(manager)
        tls_port = dp.free_port()
        conf = os.path.join(pki.folder, "stunnel.conf")
        with open(conf, "w") as f:
            f.write("foreground = yes\npid =\n[emcp]\naccept = 127.0.0.1:%d\nconnect = 127.0.0.1:%d\n"
                    "cert = %s\nkey = %s\n" % (tls_port, manager.port, pki.path("server.pem"), pki.path("server.key")))
        self.peers.append(dp.Peer(["stunnel4", conf], announces_port=False))
        self.assertTrue(dp.wait_for(lambda: socket.socket().connect_ex(("127.0.0.1", tls_port)) == 0, 30))
        python = "/usr/bin/python3" if os.path.exists("/usr/bin/python3") else sys.executable
        portal = dp.Peer([python, self.portal_peer])
        self.peers.append(portal)
        self.assertIsNotNone(portal.port)
        zm = "zm-1@127.0.0.1:%d;transport=tls" % tls_port
        for line in ['{"element": "LogInRequest", "values": {"zmaddress": "%s", "pak": "Pak-7Ue2"}}' % zm,
                     '{"element": "LinkEndpointRequest", "values": {"Entity": {"entityID": "e1", "EntityType": '
                     '"Member", "displayName": "Ann", "extension": "100", "description": "d", "MemberStatus": "Online"}}}',
                     '{"element": "GetUserNameRequest", "values": {"realUserName": "ann"}}',
                     '{"element": "SearchMyContactsRequest", "page": {"prefix": "c", "count": 3}}']:
            self.assertTrue(portal.command(line), portal.lines)

        proxy = "http://127.0.0.1:%d" % squid.port
        environment = dict(http_proxy=proxy, https_proxy=proxy, HTTP_PROXY=proxy, HTTPS_PROXY=proxy, no_proxy="",
                           NO_PROXY="", GSETTINGS_BACKEND="memory")
        self.helper = dp.free_port()
        # The most verbose log: every exchange, through the proxy too, is dumped.
        secret_scan.log_everything(self.user.dirs["config"])
        self.program = dp.Program(d, self.user, ZIVRA_HELPER_PORT=str(self.helper), **environment)
        window = dp.wait_for(lambda: d.window_id(dp.LOGIN_TITLE), 60)
        self.assertIsNotNone(window, d.windows())
        # The library's start-up report comes first: made during the sign-in below or a guest
        # join's typing, its answer in the login window took the sign-in's place or the focus.
        self.assertTrue(self.program.wait_start_report(), self.program.threads(""))
        d.run(["xdotool", "windowactivate", "--sync", window])
        address = "http://%s:%d" % (PORTAL_NAME, portal.port)
        d.run(["xdotool", "type", "--delay", "20", address])
        d.run(["xdotool", "key", "Tab"])
        d.run(["xdotool", "type", "--delay", "20", "ann"])
        d.run(["xdotool", "key", "Tab"])
        d.run(["xdotool", "type", "--delay", "20", SIGN_IN_PASSWORD])
        d.run(["xdotool", "key", "Return"])
        # The portal is a plain-http one: the password goes there only once the user agreed.
        box = dp.wait_for(lambda: d.window_id(dp.TITLE), 60)
        self.assertIsNotNone(box, d.windows() + self.log()[-2000:])
        d.run(["xdotool", "windowactivate", "--sync", box])
        d.run(["xdotool", "key", "--window", box, "alt+y"])
        self.assertTrue(self.program.wait_log("Password over plain http to %s:%d confirmed" % (PORTAL_NAME, portal.port), 30),
                        self.log()[-3000:])
        return squid, portal, manager, address

    def prompt(self, count):
        """The credentials window after the count-th sign-in failed on the proxy (result 4); its
        read of the library's credentials answered before anything is typed."""
        d = self.display
        self.assertTrue(dp.wait_for(lambda: self.log().count("Error in login=4") >= count, 90), self.log()[-3000:])
        window = dp.wait_for(lambda: d.window_id(PROXY_TITLE), 30)
        self.assertIsNotNone(window, d.windows() + self.log()[-3000:])
        self.assertTrue(dp.wait_for(lambda: "Web proxy credentials read" in self.log(), 30))
        self.assertEqual(d.geometry(window)[2:], (400, 250))
        d.run(["xdotool", "windowactivate", "--sync", window])
        return window

    def answer(self, window, password):
        d = self.display
        d.run(["xdotool", "windowactivate", "--sync", window])
        d.run(["xdotool", "mousemove", "--window", window, "200", "62", "click", "1"])  # the user name
        d.run(["xdotool", "key", "ctrl+a", "BackSpace"])
        d.run(["xdotool", "type", "--delay", "20", PROXY_USER])
        d.run(["xdotool", "key", "Tab", "ctrl+a", "BackSpace"])
        d.run(["xdotool", "type", "--delay", "20", password])
        d.run(["xdotool", "mousemove", "--window", window, "135", "189", "click", "1"])  # OK

    def test_sign_in_completes_through_the_proxy(self):
        d = self.display
        squid, portal, manager, address = self.start()
        prompt, answer = self.prompt, self.answer
        # The first sign-in meets squid's 407: the credentials window.
        window = prompt(1)
        self.assertTrue(squid.refused(), squid.access_log()[-2000:])
        self.assertFalse(portal.seen("request LogInRequest"))
        d.screenshot("web-proxy-first-prompt")
        # A wrong password: 407 again and the window again.
        refused = len(squid.refused())
        answer(window, "wrong-Proxy")
        window = prompt(2)
        self.assertTrue([l for l in squid.refused()[refused:] if " %s " % PROXY_USER in l], squid.access_log()[-2000:])
        self.assertFalse(squid.passed())
        d.screenshot("web-proxy-prompt-after-wrong-password")
        # The right password: squid carries the sign-in as the proxy user, the portal sees it.
        answer(window, PROXY_PASSWORD)
        self.assertTrue(dp.wait_for(squid.passed, 60), squid.access_log()[-3000:] + self.log()[-3000:])
        self.assertTrue(dp.wait_for(lambda: portal.seen("request LogInRequest"), 60), portal.lines[-10:])
        self.assertTrue(dp.wait_for(lambda: portal.seen("request LinkEndpointRequest"), 60), portal.lines[-10:])
        d.screenshot("web-proxy-passed")
        # The manager binds the endpoint: the sign-in completes and the favorites window shows.
        self.assertTrue(self.program.wait_log("ZIVRA_CLIENT_OUT_EVENT_SUBSCRIBING param = (1)", 90), self.log()[-3000:])
        manager.process.stdin.write("zcap BindUser Username=ann Challenge=c1\n")
        manager.process.stdin.flush()
        self.assertTrue(self.program.wait_log("to (6, ZD_CONTROLLER_PORTAL_STATE_LOGGED_IN", 60), self.log()[-3000:])
        favorites = dp.wait_for(lambda: [l for l in d.windows().splitlines() if (dp.TITLE + "  - ") in l], 60)
        self.assertTrue(favorites, d.windows())
        d.screenshot("web-proxy-signed-in")
        # Every portal request of the sign-in went through squid as the proxy user.
        self.assertTrue([l for l in squid.passed() if "ZivraPortalUserService" in l], squid.access_log()[-3000:])
        # Neither proxy password, nor the Basic credentials, is in any file the program wrote, in
        # any form.
        self.assertEqual(secret_scan.files_holding(self.user.root, [PROXY_PASSWORD, "wrong-Proxy",
                                                                    PROXY_USER + ":" + PROXY_PASSWORD, "Pak-7Ue2",
                                                                    SIGN_IN_PASSWORD, "ann:" + SIGN_IN_PASSWORD]), [])


    # Two requests wait for the credentials: the sign-in, and a guest join by a room link to the
    # same portal started while the window is open (its own 407). One Apply answers both: each is
    # sent again once; the sign-in gives way to the guest join, which squid carries as the proxy
    # user to the guest service; the portal sees the guest's sign-in with the typed name.
    def test_two_waiting_requests_are_both_answered(self):
        d = self.display
        squid, portal, manager, address = self.start()
        window = self.prompt(1)
        d.screenshot("web-proxy-two-first-prompt")
        import urllib.parse
        link = subprocess.run(["curl", "-s", "-m", "20", "http://127.0.0.1:%d/?canhandleguestlink&key=ROOM-7&portal=%s"
                               % (self.helper, urllib.parse.quote(address, safe=":/"))], capture_output=True, text=True)
        self.assertEqual((link.returncode, link.stdout), (0, "canhandleguestlink=yes"))
        join = dp.wait_for(lambda: d.window_id(address), 60)
        self.assertIsNotNone(join, d.windows() + self.log()[-3000:])
        d.run(["xdotool", "windowactivate", "--sync", join])
        d.run(["xdotool", "mousemove", "--window", join, "166", "293", "click", "1"])
        d.run(["xdotool", "type", "--delay", "20", "Zoe Guest"])
        d.run(["xdotool", "mousemove", "--window", join, "166", "342", "click", "1"])  # Connect
        self.assertTrue(self.program.wait_log("ZIVRA_CLIENT_OUT_EVENT_ROOM_LINK for guest returns 8", 60),
                        self.log()[-3000:])
        self.assertFalse(portal.seen("request LogInAsGuestRequest"))
        window = dp.wait_for(lambda: d.window_id(PROXY_TITLE), 30)
        self.assertIsNotNone(window, d.windows())
        d.screenshot("web-proxy-two-waiting")
        logins = self.log().count("LoginRequest:(")
        joins = self.log().count("controller -> ZCP (ZD_REQUEST_TYPE_JOIN_LINK_AS_GUEST)")
        self.answer(window, PROXY_PASSWORD)
        # Both sent again once.
        self.assertTrue(dp.wait_for(lambda: self.log().count("LoginRequest:(") == logins + 1 and
                                    self.log().count("controller -> ZCP (ZD_REQUEST_TYPE_JOIN_LINK_AS_GUEST)") == joins + 1,
                                    60), self.log()[-3000:])
        carried = lambda service: [l for l in squid.passed() if service in l]
        self.assertTrue(dp.wait_for(lambda: carried("ZivraPortalGuestService"), 60), squid.access_log()[-3000:])
        # The sign-in, sent again beside the guest join, gives way to it (one sign-in at a time; the
        # bridge answers it so): it does not hang.
        self.assertTrue(self.program.wait_log("The sign-in in progress gives way to the guest join", 30), self.log()[-3000:])
        self.assertTrue(dp.wait_for(lambda: [l for l in portal.seen("request LogInAsGuestRequest") if "Zoe Guest" in l],
                                    60), portal.lines[-10:])
        d.screenshot("web-proxy-two-answered")
        self.assertIsNone(self.program.process.poll())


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
