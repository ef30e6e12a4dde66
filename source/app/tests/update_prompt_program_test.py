#!/usr/bin/env python3
"""The favorites window's software-update prompt in the real ZivraDesktop under Xvfb and openbox
(started here, with the helpers of desktop_program_test.py), signed in through the login window
against the test portal over TLS and the manager peer behind a TLS tunnel. Each start is one run,
so the once-per-run check 1.5 s after the favorites window's first show runs once each:

1. The portal offers 3.6.16.0002 (the running version), 3.6.9 (older, though newer as text) and
   "3.6": no prompt; 3.6.17.0001: the prompt (the update window, 400 x 400).
2. Its "do not show again" ticked and Not Now: the opt-out key "upgrade/<host>:<running>->
   <offered>" is in the settings file (configparser); after a restart the same offer from the
   same portal gives no prompt, and from another portal (another download host) it does.

Screenshots and the program's log in the artefacts folder.

Usage: update_prompt_program_test.py <program> <artefacts folder> [unittest arguments]
Exits 77 (skipped) when a tool or a peer is missing.
"""
import os
import shutil
import socket
import subprocess
import sys
import unittest
import urllib.parse

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import desktop_program_test as dp  # noqa: E402

RUNNING = "3.6.16.0002"


class Portal:
    """The test portal over TLS and the manager peer behind stunnel, fresh for each run."""
    runs = 0

    def __init__(self, test, user):
        self.test = test
        emcp, portal_peer = os.environ.get("ZD_EMCP_PEER"), os.environ.get("ZD_PORTAL_PEER")
        Portal.runs += 1
        pki = os.path.join(user.root, "pki%d" % Portal.runs)
        os.makedirs(pki)
        dp.make_test_pki(pki)
        base = os.path.join(user.dirs["data"], "Zivra", "Zivra Desktop")
        os.makedirs(base, exist_ok=True)
        shutil.copy(os.path.join(pki, "ca.pem"), os.path.join(base, "ca-certificates-base.crt"))
        self.peers = []
        self.manager = dp.Peer([emcp])
        self.peers.append(self.manager)
        tls_port = dp.free_port()
        with open(os.path.join(pki, "stunnel.conf"), "w") as conf:
            conf.write("foreground = yes\npid =\n[emcp]\naccept = 127.0.0.1:%d\nconnect = 127.0.0.1:%d\n"
                       "cert = %s/server.pem\nkey = %s/server.key\n" % (tls_port, self.manager.port, pki, pki))
        self.peers.append(dp.Peer(["stunnel4", os.path.join(pki, "stunnel.conf")], announces_port=False))
        test.assertTrue(dp.wait_for(lambda: socket.socket().connect_ex(("127.0.0.1", tls_port)) == 0, 30))
        python = "/usr/bin/python3" if os.path.exists("/usr/bin/python3") else sys.executable
        self.portal = dp.Peer([python, portal_peer, "--tls", pki + "/server.pem", pki + "/server.key"])
        self.peers.append(self.portal)
        test.assertIsNotNone(self.portal.port)
        self.zm = "zm-1@127.0.0.1:%d;transport=tls" % tls_port

    def script(self, tag, host):
        for line in ['{"reset": true}',
                     '{"element": "LogInRequest", "values": {"zmaddress": "%s", "pak": "Pak-7Ue2"}}' % self.zm,
                     '{"element": "LinkEndpointRequest", "values": {"Entity": {"entityID": "e1", "EntityType": '
                     '"Member", "displayName": "Ann", "extension": "100", "description": "d", "MemberStatus": "Online"}}}',
                     '{"element": "GetUserNameRequest", "values": {"realUserName": "ann"}}',
                     '{"element": "ClientVersionRequest", "values": {"CurrentTag": "%s", '
                     '"InstallerURI": "https://%s/zd/ZivraDesktop.run"}}' % (tag, host)]:
            self.test.assertTrue(self.portal.command(line), self.portal.lines)

    def sign_in(self, display, user):
        """A new run of the program (a user of its own), signed in through the login window."""
        subscribed = user.log().count("ZIVRA_CLIENT_OUT_EVENT_SUBSCRIBING param = (1)")
        secure = user.log().count("to (6, ZD_CONTROLLER_PORTAL_STATE_LOGGED_IN_SECURE)")
        joins = len(self.manager.seen("Notification Join"))
        program = dp.Program(display, user)
        window = dp.wait_for(lambda: display.window_id(dp.LOGIN_TITLE), 60)
        self.test.assertIsNotNone(window, display.windows())
        display.run(["xdotool", "windowactivate", "--sync", window])
        fields = ("https://127.0.0.1:%d" % self.portal.port, "ann", "s3cret-Pw")
        for i, text in enumerate(fields):
            display.run(["xdotool", "type", "--delay", "20", text])
            display.run(["xdotool", "key", "Tab" if i + 1 < len(fields) else "Return"])
        self.test.assertTrue(dp.wait_for(lambda: user.log().count("ZIVRA_CLIENT_OUT_EVENT_SUBSCRIBING param = (1)") > subscribed,
                                         60), user.log()[-3000:])
        # The user is bound on this run's own connection to the manager.
        self.test.assertTrue(dp.wait_for(lambda: len(self.manager.seen("Notification Join")) > joins, 60),
                             self.manager.lines[-10:])
        self.manager.process.stdin.write("zcap BindUser Username=ann Challenge=c1\n")
        self.manager.process.stdin.flush()
        self.test.assertTrue(dp.wait_for(lambda: user.log().count("to (6, ZD_CONTROLLER_PORTAL_STATE_LOGGED_IN_SECURE)") > secure,
                                         60), user.log()[-3000:])
        return program

    def close(self):
        for peer in self.peers:
            peer.close()


class UpdatePromptProgramTest(unittest.TestCase):
    def check(self, display, tag, host, prompt, name, settings_from=None):
        """One run: a portal offers `tag` from `host`; the favorites window's check decides.
        Each run is a new user; a restart carries the settings file of an earlier one over."""
        user = dp.User()
        self.users.append(user)
        if settings_from:
            folder = os.path.join(user.dirs["config"], "Zivra")
            os.makedirs(folder)
            shutil.copy(os.path.join(settings_from.dirs["config"], "Zivra", "ZivraDesktop3.conf"), folder)
        portal = Portal(self, user)
        self.portals.append(portal)
        portal.script(tag, host)
        program = portal.sign_in(display, user)
        self.programs.append(program)
        # The check has run once it said why it prompts or not.
        decided = ("Offering version", "is not newer", "User already opted out",
                   "Portal version or portal name not available")
        self.assertTrue(dp.wait_for(lambda: any(d in user.log() for d in decided), 60), user.log()[-3000:])
        window = dp.wait_for(lambda: display.window_id_by_size((400, 400)), 5 if prompt else 2)
        display.screenshot("update-prompt-" + name)
        self.assertEqual(window is not None, prompt, user.log()[-3000:])
        return program, window, user

    def test_prompt_only_for_newer_and_not_opted_out(self):
        emcp, portal_peer = os.environ.get("ZD_EMCP_PEER"), os.environ.get("ZD_PORTAL_PEER")
        if not (emcp and portal_peer and os.path.exists(emcp) and shutil.which("stunnel4") and shutil.which("openssl")):
            self.skipTest("the manager peer, the portal peer, stunnel4 or openssl is missing")
        display = dp.Display()
        self.users, self.portals, self.programs = [], [], []
        try:
            for tag, name in (("TAG_ZD_3_6_16_0002", "same"), ("TAG_ZD_3_6_9", "older"), ("TAG_ZD_3_6", "short")):
                program, _, _ = self.check(display, tag, "dl.example", False, name)
                program.kill()
            program, window, first = self.check(display, "TAG_ZD_3_6_17_0001", "dl.example", True, "newer")
            # Do not show again, then Not Now.
            display.run(["xdotool", "mousemove", "--window", window, "30", "379", "click", "1"])
            display.run(["xdotool", "mousemove", "--window", window, "105", "334", "click", "1"])
            self.assertTrue(dp.wait_for(lambda: display.window_id_by_size((400, 400)) is None, 30))
            keys = dp.wait_for(lambda: dict(first.settings()["upgrade"]) if first.settings().has_section("upgrade") else None, 30)
            self.assertIsNotNone(keys, first.log()[-3000:])
            # QSettings writes ":" and ">" of a key percent-encoded.
            self.assertIn("dl.example:%s->3.6.17.001" % RUNNING, [urllib.parse.unquote(k) for k in keys])
            program.kill()
            # After a restart with those settings: not from the same portal, again from another.
            program, _, user = self.check(display, "TAG_ZD_3_6_17_0001", "dl.example", False, "opted-out", first)
            self.assertIn("User already opted out", user.log())
            program.kill()
            self.check(display, "TAG_ZD_3_6_17_0001", "other.example", True, "other-portal", first)
        finally:
            for program in self.programs:
                program.kill()
            os.makedirs(dp.ARTEFACTS, exist_ok=True)
            with open(os.path.join(dp.ARTEFACTS, "update-prompt-program.log"), "w", encoding="utf-8") as f:
                f.write("\n".join(user.log() for user in self.users))
            for portal in self.portals:
                portal.close()
            for user in self.users:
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
