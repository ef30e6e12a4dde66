#!/usr/bin/env python3
"""Incoming calls as a signed-in user meets them: the real ZivraDesktop under Xvfb and openbox
(started here, with the helpers of desktop_program_test.py), signed in through the login window
against the test portal over TLS and the manager peer behind a TLS tunnel. The manager peer rings
the endpoint (StartRing) with a caller name holding markup and ";":

1. The incoming-call window shows above the others (_NET_WM_STATE_ABOVE by xprop) with the name
   as literal text, the looping tone asked of the library; Decline clicked with xdotool: the
   manager hears one rejection.
2. A second ring closed with the frame's close button (wmctrl): one rejection.
3. A third ring cancelled by the caller (StopRing): a missed-call record, the missed-calls window
   opens, and the settings file (configparser) holds the records newest first.
4. A fourth ring, Answer clicked: the manager hears the acceptance.

Screenshots of each step in the artefacts folder.

Usage: incoming_call_program_test.py <program> <artefacts folder> [unittest arguments]
Exits 77 (skipped) when a tool or a peer is missing.
"""
import os
import shutil
import socket
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import desktop_program_test as dp  # noqa: E402
from room_link_program_test import offer_own_version  # noqa: E402

CALLER = "<b>x</b>;y"


class IncomingCallProgramTest(unittest.TestCase):
    def manager_command(self, manager, line):
        mark = len(manager.lines)
        manager.process.stdin.write(line + "\n")
        manager.process.stdin.flush()
        return dp.wait_for(lambda: any(l.startswith("ok ") for l in manager.lines[mark:]), 30)

    def ring_answers(self, manager):
        return [l for l in manager.lines if l.startswith("Notification EndpointChanged") and "LastRing=" in l
                and "LastRing=None" not in l]

    def incoming_window(self, display):
        return dp.wait_for(lambda: display.window_id(dp.TITLE), 60)

    def test_incoming_calls(self):
        emcp, portal_peer = os.environ.get("ZD_EMCP_PEER"), os.environ.get("ZD_PORTAL_PEER")
        if not (emcp and portal_peer and os.path.exists(emcp) and shutil.which("stunnel4") and shutil.which("openssl")
                and shutil.which("xprop")):
            self.skipTest("the manager peer, the portal peer, stunnel4, openssl or xprop is missing")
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
            peers.append(portal)
            self.assertIsNotNone(portal.port)
            self.assertTrue(offer_own_version(portal), portal.lines[-5:])
            zm = "zm-1@127.0.0.1:%d;transport=tls" % tls_port
            for line in ['{"reset": true}',
                         '{"element": "LogInRequest", "values": {"zmaddress": "%s", "pak": "Pak-7Ue2"}}' % zm,
                         '{"element": "LinkEndpointRequest", "values": {"Entity": {"entityID": "e1", "EntityType": '
                         '"Member", "displayName": "Ann", "extension": "100", "description": "d", "MemberStatus": "Online"}}}',
                         '{"element": "GetUserNameRequest", "values": {"realUserName": "ann"}}']:
                self.assertTrue(portal.command(line), portal.lines)

            program = dp.Program(display, user)
            window = dp.wait_for(lambda: display.window_id(dp.LOGIN_TITLE), 60)
            self.assertIsNotNone(window, display.windows())
            display.run(["xdotool", "windowactivate", "--sync", window])
            address = "https://127.0.0.1:%d" % portal.port
            display.run(["xdotool", "type", "--delay", "20", address])
            display.run(["xdotool", "key", "Tab"])
            display.run(["xdotool", "type", "--delay", "20", "ann"])
            display.run(["xdotool", "key", "Tab"])
            display.run(["xdotool", "type", "--delay", "20", "s3cret-Pw"])
            display.run(["xdotool", "key", "Return"])
            self.assertTrue(program.wait_log("ZIVRA_CLIENT_OUT_EVENT_SUBSCRIBING param = (1)", 60), user.log()[-3000:])
            self.assertTrue(self.manager_command(manager, "zcap BindUser Username=ann Challenge=c1"))
            self.assertTrue(program.wait_log("to (6, ZD_CONTROLLER_PORTAL_STATE_LOGGED_IN_SECURE)", 60), user.log()[-3000:])

            joins = [len(manager.seen("Notification Join"))]

            def ring():
                # After a ring ends the endpoint leaves the manager and joins again: the next ring
                # goes to the new connection, after its updates are asked for.
                self.assertTrue(dp.wait_for(lambda: len(manager.seen("Notification Join")) >= joins[0], 60),
                                manager.lines[-10:])
                joins[0] = len(manager.seen("Notification Join")) + 1
                self.assertTrue(self.manager_command(manager, "command StartUpdates"))
                self.assertTrue(self.manager_command(manager, "command StartRing Source=Call:%s Duration=60" % CALLER))
                incoming = self.incoming_window(display)
                self.assertIsNotNone(incoming, display.windows() + "\n".join(manager.lines[-10:]) + "\n" + "\n".join(
                    l for l in user.log().splitlines() if "ncoming" in l or "Ring" in l or "1300" in l)[-3000:])
                return incoming

            def click(incoming, x, y):
                display.run(["xdotool", "mousemove", "--window", incoming, str(x), str(y), "click", "1"])

            # 1. Above the others, the name as text; Decline.
            incoming = ring()
            self.assertTrue(dp.wait_for(lambda: "_NET_WM_STATE_ABOVE" in display.run(
                ["xprop", "-id", incoming, "_NET_WM_STATE"]).stdout, 30))
            self.assertTrue(program.wait_log("Incoming call window state 1", 30), user.log()[-3000:])
            # The looping ring tone goes to the library.
            self.assertTrue(program.wait_log("controller -> ZCP (ZD_REQUEST_TYPE_PLAY_SOUND)", 30), user.log()[-3000:])
            display.screenshot("incoming-call-program")
            click(incoming, 328 + 64, 90 + 16)
            self.assertTrue(dp.wait_for(lambda: len(self.ring_answers(manager)) >= 1, 60), manager.lines[-20:])
            self.assertIn("LastRing=Rejected", self.ring_answers(manager)[0])
            self.assertTrue(dp.wait_for(lambda: display.window_id(dp.TITLE) is None, 30))

            # 2. Closed by the frame's close button: one rejection.
            incoming = ring()
            display.run(["wmctrl", "-i", "-c", incoming])
            self.assertTrue(dp.wait_for(lambda: len(self.ring_answers(manager)) >= 2, 60), manager.lines[-20:])
            self.assertIn("LastRing=Rejected", self.ring_answers(manager)[1])

            # 3. Cancelled by the caller: recorded and listed.
            incoming = ring()
            self.assertTrue(self.manager_command(manager, "command StopRing"))
            missed = dp.wait_for(lambda: display.window_id("Missed calls"), 60)
            self.assertIsNotNone(missed, display.windows() + user.log()[-3000:])
            display.screenshot("missed-calls-program")
            records = dp.wait_for(lambda: user.settings().get("ZDMissedCalls", "missedcalls", fallback=""), 30)
            self.assertTrue(records, user.log()[-3000:])
            records = records.strip('"')
            self.assertEqual(len(records.split(";")), 1)
            self.assertTrue(records.endswith("      <b>x</b>,y"), records)

            # 4. Answered.
            before = len(self.ring_answers(manager))
            incoming = ring()
            display.run(["xdotool", "windowactivate", "--sync", incoming])
            click(incoming, 190 + 64, 90 + 16)
            self.assertTrue(dp.wait_for(lambda: len(self.ring_answers(manager)) > before, 60), manager.lines[-20:])
            self.assertIn("LastRing=Accepted", self.ring_answers(manager)[before])
        finally:
            if program:
                program.kill()
            os.makedirs(dp.ARTEFACTS, exist_ok=True)
            with open(os.path.join(dp.ARTEFACTS, "incoming-call-program.log"), "w", encoding="utf-8") as f:
                f.write(user.log())
            if peers:
                with open(os.path.join(dp.ARTEFACTS, "incoming-call-manager.txt"), "w", encoding="utf-8") as f:
                    f.write("\n".join(peers[0].lines))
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
