#!/usr/bin/env python3
"""A room link joined with the camera muted, into a real conference: the real ZivraDesktop under
Xvfb and openbox, signed in to a local conference service (conference_harness.py: the test
portal over TLS, the manager peer, the forwarding conference peer and one participant peer, in a
network namespace of the test's own). The room's link is asked of the program's helper server
with curl as a browser's page would; the welcome-back screen shows; the camera button set to
muted (stored under callPref); Connect: the portal sees the join, the manager orders it, and

- the conference peer sees the member join;
- the library takes the camera muted before the join (its privacy on), and the call window opens
  with the participant's video and shows the camera muted (the mute status indicators are made
  with the camera muted: the red camera at the window's top right in the screenshot);
- the conference peer sends the member video and receives none from it (the test machine has no
  camera, so this holds unmuted too: the mute is read from the program's state above);
- without loss, fewer than five intra requests reach the sender's encoder in 5 s (the conference
  peer's own request, made when it began to forward the camera, ends with its answer);
- under loss: the conference peer loses 5 % of what it forwards and delays the rest 40 +- 20 ms
  (its "impair"), for 15 s (60 s with KEM_LONG_TESTS=1), answering NACKs from the video it keeps
  (its "resend"), as a conference server does: the participant's tile keeps moving (its grabs
  change at no less than a tenth of the clean pace measured first, and it never stays the same
  longer than 2 s beyond the longest stall of the clean pace, which a loaded machine shows, and
  the longest stall the program's socket and timer loop reports meanwhile), and the program's
  repair requests (NACKs answered, intra requests passed to the sender) reach the
  conference peer.

As a guest (a program not signed in, the same conference service): the room's link shows the
guest screen; a name typed, the camera set to muted, Connect: the portal sees the guest's
sign-in with that name and the room's key, the endpoint registers at the manager the portal
named and is bound to the guest, the portal hears the guest's join, the manager orders it, and
the conference peer sees the guest join with the camera muted (the library's privacy on, no
video from the guest, the call window showing the participant's video and the camera muted).

Screenshots of each step in the artefacts folder.

Usage: room_link_conference_test.py <program> <artefacts folder> [unittest arguments]
Exits 77 (skipped) when a tool, a peer program or network namespaces are missing.
"""
import os
import re
import subprocess
import sys
import time
import unittest
import urllib.parse

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import conference_harness as ch  # noqa: E402
import conference_program_test as cpt  # noqa: E402
import desktop_program_test as dp  # noqa: E402
from room_link_program_test import offer_own_version  # noqa: E402

GUEST_NAME = "Zoe Guest"
GUEST_USER = "guest-zoe"


class RoomLinkConferenceTest(unittest.TestCase):
    def joined_with_camera_muted(self, display, conference, program, user, joins, shot):
        """After a join ordered past `joins`: the router's new member, the call window with the
        participant's video and the camera shown muted (screenshot `shot`), the member sending
        the router nothing of its camera; (member, renderer view)."""
        self.assertTrue(dp.wait_for(lambda: len(conference.router_joins()) > joins, 120),
                        "%s\n%s" % (conference.router.lines[-20:], user.log()[-4000:]))
        member = conference.router_joins()[-1].split()[1]
        view = dp.wait_for(lambda: (lambda v: v if v and len(v[2]) == 1 else None)(cpt.renderer_view(display)), 120)
        self.assertIsNotNone(view, "%s\n%s" % (display.tree()[-4000:], conference.router.lines[-30:]))
        self.assertTrue(program.wait_log("Camera muted= 1", 60), user.log()[-4000:])
        display.screenshot(shot)
        # The router forwards the participant's video once the member's subscription is through,
        # which a starved program may finish after its tile is laid out: waited for, not read once.
        stats = dp.wait_for(lambda: (lambda s: s if s.get(int(member), {}).get("tx video", (0, 0, 0))[2] > 0 else None)(
            conference.stats()), 60)
        stats = stats or conference.stats()
        print("router counters:", stats)
        self.assertGreater(stats[int(member)]["tx video"][2], 0)
        self.assertEqual(stats[int(member)]["rx video"][0], 0)
        self.assertIsNone(program.process.poll())
        return member, view

    def test_link_join_with_camera_muted(self):
        display = dp.Display()
        user = dp.User()
        conference = None
        try:
            conference = ch.Conference(user, participants=(("bo", "testsrc2"),))
            self.assertTrue(offer_own_version(conference.portal), conference.portal.lines[-5:])
            # The participants pane kept hidden: the video area is the window's whole width.
            folder = os.path.join(user.dirs["config"], "Zivra")
            os.makedirs(folder, exist_ok=True)
            with open(os.path.join(folder, "ZivraDesktop3.conf"), "w") as conf:
                conf.write("[General]\nHideParticipantPane=1\n")
            helper = dp.free_port()
            program = conference.sign_in(display, ZIVRA_HELPER_PORT=str(helper))

            # The link: the welcome-back screen of the portal the user is signed in to.
            link = "canhandleguestlink&key=%s&portal=%s" % (conference.ROOM_KEY,
                                                            urllib.parse.quote(conference.address, safe=":/"))
            out = subprocess.run(["curl", "-s", "-m", "20", "http://127.0.0.1:%d/?%s" % (helper, link)],
                                 capture_output=True, text=True)
            self.assertEqual(out.stdout, "canhandleguestlink=yes")
            window = dp.wait_for(lambda: display.window_id(conference.address), 60)
            self.assertIsNotNone(window, display.windows() + user.log()[-3000:])
            display.run(["xdotool", "windowactivate", "--sync", window])

            # The camera button (under Connect's row, as on every mode of the screen): muted,
            # stored at once.
            display.run(["xdotool", "mousemove", "--window", window, "200", "455", "click", "1"])
            self.assertTrue(dp.wait_for(lambda: user.settings().get("callPref", "cameraMute", fallback="") == "true", 20),
                            user.log()[-2000:])
            display.screenshot("room-link-conference-camera-muted")

            # Connect: the room's lookup and join at the portal, then the manager's order.
            asked = len(conference.portal.seen("request JoinConferenceRequest"))
            joins = len(conference.router_joins())
            for _ in range(3):
                display.run(["xdotool", "mousemove", "--window", window, "166", "247", "click", "1"])
                if dp.wait_for(lambda: len(conference.portal.seen("request JoinConferenceRequest")) > asked, 30):
                    break
            self.assertGreater(len(conference.portal.seen("request JoinConferenceRequest")), asked,
                               conference.portal.lines[-10:])
            self.assertTrue(program.wait_log("muteCamera =1", 20), user.log()[-3000:])
            # The library's own camera privacy, on before the join.
            self.assertTrue(program.wait_log("video mute flag is KEM_TRUE", 20), user.log()[-3000:])
            conference.order_join()
            member, view = self.joined_with_camera_muted(display, conference, program, user, joins,
                                                         "room-link-conference-joined")

            self.under_loss(display, conference, view[2][0][0], member, user)
            display.screenshot("room-link-conference-after-loss")
            self.assertIsNone(program.process.poll())
        finally:
            os.makedirs(dp.ARTEFACTS, exist_ok=True)
            with open(os.path.join(dp.ARTEFACTS, "room-link-conference.log"), "w", encoding="utf-8") as f:
                f.write(user.log())
            if conference:
                conference.close()
            user.close()
            display.close()

    def under_loss(self, display, conference, tile, member, user):
        """The tile through a lossy conference peer: it keeps moving; the repair requests of the
        program's member reach the sender."""
        def repairs():
            mark = len(conference.router.lines)
            self.assertTrue(conference.router.command("stats"))
            for line in conference.router.lines[mark:]:
                m = re.match(r"forward-stats %s .* passed fir (\d+) nack (\d+)" % member, line)
                if m:
                    return int(m.group(1)), int(m.group(2))
            return (0, 0)
        picture = lambda: tile_picture(display, tile)
        watch = lambda seconds: watch_tile(display, tile, seconds)
        sender = conference.participants[0][1]

        def intra_requests():
            """The intra requests that reached the sender's encoder so far."""
            m = re.match(r"^(\d+) ", conference.run(sender, "feedback video") or "")
            self.assertIsNotNone(m, sender.lines[-5:])
            return int(m.group(1))
        # Moving before the loss: the pace of its changes on this machine.
        first = picture()
        self.assertTrue(dp.wait_for(lambda: picture() != first, 60), "the tile does not move")
        asked = intra_requests()
        clean = watch(5.0)
        # Without loss the sender is left alone: the conference peer's own intra request (made when
        # it began to forward the camera) ended with the intra picture that answered it, where it
        # once stood and drew an intra picture each second for the rest of the call.
        asked = intra_requests() - asked
        print("intra requests reaching the sender over the clean 5 s: %d" % asked)
        self.assertLess(asked, 5)
        before = repairs()
        long_form = os.environ.get("KEM_LONG_TESTS") == "1"
        # As a conference server does, the peer answers NACKs from the packets it keeps.
        self.assertTrue(conference.router.command("resend on"), conference.router.lines[-5:])
        mark = len(user.log())
        self.assertTrue(conference.router.command("impair 5 40 20"), conference.router.lines[-5:])
        try:
            lossy = watch(60.0 if long_form else 15.0)
        finally:
            self.assertTrue(conference.router.command("impair 0 0 0"))
        after = repairs()
        stall = loop_stall(user.log()[mark:])
        print("clean: %d grabs, %d changed, longest without a change %.2f s" % clean)
        print("under loss: %d grabs, %d changed, longest without a change %.2f s; intra requests %d, NACKs %d passed"
              % (lossy + (after[0] - before[0], after[1] - before[1])))
        print("the program's socket and timer loop under loss: longest stall %.2f s" % stall)
        display.screenshot("room-link-conference-under-loss")
        # It keeps moving: at least a tenth of the clean pace, never still for more than the 2 s
        # of the goal beyond the longest stall the same machine shows without loss (a loaded
        # machine grabs slowly) and the longest the program's own loop was held up meanwhile (a
        # starved machine delays its repair requests and the repairs).
        self.assertGreaterEqual(lossy[1] / float(lossy[0]), clean[1] / float(clean[0]) / 10)
        self.assertLessEqual(lossy[2], 2.0 + clean[2] + stall, "the longest freeze under loss")
        # The program asked for what it lost (a NACK or an intra request), and the conference peer
        # answered it or passed it to the sender.
        self.assertGreater(after[0] - before[0] + after[1] - before[1], 0)

    def test_guest_link_join_with_camera_muted(self):
        display = dp.Display()
        user = dp.User()
        conference = None
        program = None
        try:
            conference = ch.Conference(user, participants=(("bo", "testsrc2"),))
            self.assertTrue(offer_own_version(conference.portal), conference.portal.lines[-5:])
            # The guest's sign-in names the manager; the manager binds whatever registers there to
            # the guest ("un" of the answer).
            zm = "zm-1@127.0.0.1:%d;transport=tls" % conference.manager_tls
            self.assertTrue(conference.portal.command(
                '{"element": "LogInAsGuestRequest", "values": {"zmaddress": "%s", "pak": "Pak-G7x2", "un": "%s"}}'
                % (zm, GUEST_USER)), conference.portal.lines[-5:])
            self.assertTrue(conference._manager_command("bind-on-join BindUser Username=%s Challenge=c1" % GUEST_USER),
                            conference.manager.lines[-5:])
            folder = os.path.join(user.dirs["config"], "Zivra")
            os.makedirs(folder, exist_ok=True)
            with open(os.path.join(folder, "ZivraDesktop3.conf"), "w") as conf:
                conf.write("[General]\nHideParticipantPane=1\n")
            helper = dp.free_port()
            program = dp.Program(display, user, ZIVRA_HELPER_PORT=str(helper))
            # The login window of a new user first (the link hides it), and the library's start-up
            # report it answers, so that neither takes the focus from the join screen later.
            self.assertIsNotNone(dp.wait_for(lambda: display.window_id(dp.LOGIN_TITLE), 90), display.windows())
            self.assertTrue(program.wait_start_report(), program.threads(""))
            link = "canhandleguestlink&key=%s&portal=%s" % (conference.ROOM_KEY,
                                                            urllib.parse.quote(conference.address, safe=":/"))
            out = dp.wait_for(lambda: (lambda o: o if o.stdout == "canhandleguestlink=yes" else None)(
                subprocess.run(["curl", "-s", "-m", "20", "http://127.0.0.1:%d/?%s" % (helper, link)],
                               capture_output=True, text=True)), 60)
            self.assertIsNotNone(out, user.log()[-3000:])
            window = dp.wait_for(lambda: display.window_id(conference.address), 60)
            self.assertIsNotNone(window, display.windows() + user.log()[-3000:])
            display.run(["xdotool", "windowactivate", "--sync", window])
            display.screenshot("room-link-conference-guest")

            # A name, the camera muted (its button), Connect.
            display.run(["xdotool", "mousemove", "--window", window, "166", "293", "click", "1"])
            display.run(["xdotool", "type", "--delay", "20", GUEST_NAME])
            display.run(["xdotool", "mousemove", "--window", window, "200", "455", "click", "1"])
            self.assertTrue(dp.wait_for(lambda: user.settings().get("callPref", "cameraMute", fallback="") == "true", 20),
                            user.log()[-2000:])
            display.screenshot("room-link-conference-guest-typed")
            registrations = len([l for l in conference.manager.lines if l.startswith("Notification Join")])
            joins = len(conference.router_joins())
            guest = lambda: [l for l in conference.portal.seen("request LogInAsGuestRequest")
                             if GUEST_NAME in l and conference.ROOM_KEY in l]
            for _ in range(3):
                display.run(["xdotool", "mousemove", "--window", window, "166", "342", "click", "1"])
                if dp.wait_for(guest, 30):
                    break
            self.assertTrue(guest(), conference.portal.lines[-10:])
            self.assertTrue(program.wait_log("muteCamera =1", 20), user.log()[-3000:])
            # The endpoint at the manager the portal named, bound to the guest; the guest's join.
            self.assertTrue(dp.wait_for(lambda: len([l for l in conference.manager.lines
                                                     if l.startswith("Notification Join")]) > registrations, 120),
                            conference.manager.lines[-10:])
            self.assertTrue(dp.wait_for(lambda: conference.portal.seen("request GuestJoinConferenceRequest"), 120),
                            "%s\n%s" % (conference.portal.lines[-10:], user.log()[-4000:]))
            self.assertTrue(program.wait_log("ZIVRA_CLIENT_OUT_EVENT_ROOM_LINK", 20), user.log()[-3000:])
            self.assertTrue(program.wait_log("video mute flag is KEM_TRUE", 30), user.log()[-3000:])
            self.assertTrue(conference._manager_command("command StartUpdates"))
            self.assertTrue(conference._manager_command(
                "command JoinConf ConferenceId=%s DisplayName=%s Resume=false RouterId=router-1 "
                "RouterAddress=scip:127.0.0.1:%d;transport=TLS" % (conference.ROOM, GUEST_NAME.split()[0],
                                                                 conference.router_tls)))
            member, view = self.joined_with_camera_muted(display, conference, program, user, joins,
                                                         "room-link-conference-guest-joined")
        finally:
            os.makedirs(dp.ARTEFACTS, exist_ok=True)
            with open(os.path.join(dp.ARTEFACTS, "room-link-conference-guest.log"), "w", encoding="utf-8") as f:
                f.write(user.log())
            if program:
                program.kill()
            if conference:
                conference.close()
            user.close()
            display.close()


def tile_picture(display, tile):
    """The pixels of a tile (an X window id) now, past the xwd header."""
    data = subprocess.run(["xwd", "-silent", "-nobdrs", "-id", tile], capture_output=True, env=display.env).stdout
    return data[len(data) // 5:]


# The warnings of a program's socket and timer loop held past its threshold (a callback that ran
# long, or a pass that came late): what reads the packets, sends the NACKs and intra requests and
# takes the repairs did not run for that long.
LOOP_STALL = re.compile(r"Timer execution took ([0-9.]+) ms|About to wait for sockets; ([0-9.]+) ms elapsed")


def loop_stall(log):
    """The longest stall of the socket and timer loop a stretch of a program's log reports, in s
    (0 where the loop kept up)."""
    return max((float(m.group(1) or m.group(2)) / 1000.0 for m in LOOP_STALL.finditer(log)), default=0.0)


def watch_tile(display, tile, seconds):
    """A tile grabbed over and over for seconds: (grabs, grabs that changed, the longest stretch
    in s without a change)."""
    begin = last_change = time.monotonic()
    longest = 0.0
    grabs = changes = 0
    previous = tile_picture(display, tile)
    while time.monotonic() - begin < seconds:
        current = tile_picture(display, tile)
        grabs += 1
        if current != previous:
            changes += 1
            longest = max(longest, time.monotonic() - last_change)
            last_change = time.monotonic()
        previous = current
    return grabs, changes, max(longest, time.monotonic() - last_change)


def main():
    return ch.program_test_main(__doc__)


if __name__ == "__main__":
    sys.exit(main())
