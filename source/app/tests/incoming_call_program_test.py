#!/usr/bin/env python3
"""Incoming calls as a signed-in user meets them: the real ZivraDesktop under Xvfb and openbox
(started here, with the helpers of desktop_program_test.py), signed in through the login window
against a local conference service (conference_harness.py: the test portal over TLS, the manager
peer behind a TLS tunnel, the forwarding conference peer and one participant peer sending a
stamped test pattern, in a network namespace of the test's own). The manager peer rings the
endpoint (StartRing) with a caller name holding markup and ";":

1. The incoming-call window shows above the others (_NET_WM_STATE_ABOVE by xprop) with the name
   as literal text, the looping tone asked of the library; Decline clicked with xdotool: the
   manager hears one rejection.
2. A second ring closed with the frame's close button (wmctrl): one rejection.
3. A third ring cancelled by the caller (StopRing): a missed-call record, the missed-calls window
   opens, and the settings file (configparser) holds the records (one more for each ring the
   library ended at once as not answered, which the test rings again).
4. A fourth ring, Answer clicked: the manager hears the acceptance.
5. The manager then orders the join: the conference peer sees the member join and the call
   window opens with the caller's video (its tile's picture matched with the participant peer's
   frames by PSNR, printed).

Screenshots of each step in the artefacts folder.

Usage: incoming_call_program_test.py <program> <artefacts folder> [unittest arguments]
Exits 77 (skipped) when a tool, a peer or network namespaces are missing.
"""
import os
import re
import shutil
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import conference_harness as ch  # noqa: E402
import conference_program_test as cpt  # noqa: E402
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
        """The user's answers to rings: acceptances and rejections, in order."""
        return [l for l in manager.lines if l.startswith("Notification EndpointChanged")
                and ("LastRing=Accepted" in l or "LastRing=Rejected" in l)]

    def incoming_window(self, display):
        return dp.wait_for(lambda: display.window_id(dp.TITLE), 60)

    def test_incoming_calls(self):
        display = dp.Display()
        user = dp.User()
        conference = None
        program = None
        try:
            # The portal, the manager behind TLS, the forwarding conference peer and one
            # participant peer (the caller's video once the call is answered).
            conference = ch.Conference(user, participants=(("bo", "testsrc2"),))
            self.assertTrue(offer_own_version(conference.portal), conference.portal.lines[-5:])
            manager = conference.manager
            # A user who keeps the participants pane hidden: the call window's video area is
            # the window's whole width from the start (opening the pane shrinks it, a road of the
            # call window's own tests).
            folder = os.path.join(user.dirs["config"], "Zivra")
            os.makedirs(folder, exist_ok=True)
            with open(os.path.join(folder, "ZivraDesktop3.conf"), "w") as conf:
                conf.write("[General]\nHideParticipantPane=1\n")
            program = conference.sign_in(display)

            joins = [len(manager.seen("Notification Join"))]

            def ring():
                # After a ring ends the endpoint leaves the manager and joins again: the next ring
                # goes to the new connection, after its updates are asked for. A ring that ends at
                # once as not answered, with no window, is a missed call the program made up:
                # the road fails on it rather than ringing again.
                self.assertTrue(dp.wait_for(lambda: len(manager.seen("Notification Join")) >= joins[0], 60),
                                manager.lines[-10:])
                joins[0] = len(manager.seen("Notification Join")) + 1
                ended = len([l for l in manager.lines if "LastRing=NotAnswered" in l])
                self.assertTrue(self.manager_command(manager, "command StartUpdates"))
                self.assertTrue(self.manager_command(manager, "command StartRing Source=Call:%s Duration=60" % CALLER))
                incoming = dp.wait_for(lambda: display.window_id(dp.TITLE) or (
                    len([l for l in manager.lines if "LastRing=NotAnswered" in l]) > ended and "lost"), 60)
                self.assertIsNotNone(incoming, display.windows() + "\n".join(manager.lines[-10:]) + "\n" + "\n".join(
                    l for l in user.log().splitlines() if "ncoming" in l or "Ring" in l or "1300" in l)[-3000:])
                self.assertNotEqual(incoming, "lost", "a ring ended unanswered before it could be answered:\n" +
                                    "\n".join(manager.lines[-30:]) + "\n" + "\n".join(
                                        l for l in user.log().splitlines() if "ncoming" in l or "Ring" in l)[-3000:])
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
            for record in records.split(";"):
                self.assertTrue(record.endswith("      <b>x</b>,y"), records)

            # 4. Answered.
            before = len(self.ring_answers(manager))
            incoming = ring()
            display.run(["xdotool", "windowactivate", "--sync", incoming])
            click(incoming, 190 + 64, 90 + 16)
            self.assertTrue(dp.wait_for(lambda: len(self.ring_answers(manager)) > before, 60), manager.lines[-20:])
            self.assertIn("LastRing=Accepted", self.ring_answers(manager)[before])
            self.assertTrue(dp.wait_for(lambda: display.window_id(dp.TITLE) is None, 30), display.windows())

            # 5. The answered call goes on into the conference: the manager orders the join (as
            #    once the caller's side has the endpoint's acceptance), the program joins the
            #    forwarding conference peer, and the call window opens with the caller's video: a
            #    tile whose picture is one of the participant peer's frames (PSNR, printed).
            joined_before = len(conference.router_joins())
            conference.order_join()
            self.assertTrue(dp.wait_for(lambda: len(conference.router_joins()) > joined_before, 120),
                            "%s\n%s" % (conference.router.lines[-20:], user.log()[-4000:]))
            member = conference.router_joins()[-1].split()[1]
            view = dp.wait_for(lambda: (lambda v: v if v and v[2] else None)(cpt.renderer_view(display)), 120)
            display.screenshot("incoming-call-answered-conference")
            self.assertIsNotNone(view, "%s\n%s" % (display.tree()[-4000:], conference.router.lines[-30:]))
            video, _, tiles = view
            info = display.run(["xwininfo", "-children", "-id", video]).stdout
            frame = re.search(r"Parent window id: (0x[0-9a-f]+)", info).group(1)
            # The call window, titled with the caller as a direct call's window is.
            self.assertIn('"%s - %s"' % (dp.TITLE, CALLER), display.run(["xwininfo", "-id", frame]).stdout)

            # The participant's frames without their records' headers: ffmpeg compares the tile's
            # picture with each of them in one pass (a tile of this shape cuts the stamp's low
            # bits off at its sides, so the frame is found by the best match, not read).
            _, _, path, _ = conference.participants[0]
            size = ch.SOURCE_SIZE[0] * ch.SOURCE_SIZE[1] * 2
            raw = os.path.join(conference.folder, "bo.raw")
            with open(path, "rb") as f, open(raw, "wb") as out:
                while True:
                    header = f.readline()
                    if not header:
                        break
                    out.write(f.read(size))

            def match():
                # The tile read anew each time: the window lays its video area out again as its
                # panes come (the renderer then makes its tiles anew).
                now = cpt.renderer_view(display)
                if not now or len(now[2]) != 1:
                    return (0.0, -1, None)
                tile = now[2][0]
                png = os.path.join(conference.folder, "tile.png")
                try:
                    w, h = ch.grab(display, tile[0], png, 2)
                except AssertionError:
                    return (0.0, -1, None)  # the tile went: the next look reads the new one
                shutil.copy(png, os.path.join(dp.ARTEFACTS, "incoming-call-tile.png"))
                # The name label lies along the tile's bottom: the upper four fifths are compared.
                upper = "crop=%d:%d:0:0,format=yuv420p" % (w, h * 4 // 5)
                stats = os.path.join(conference.folder, "psnr.txt")
                subprocess.run(["ffmpeg", "-v", "error", "-loop", "1", "-framerate", "30", "-i", png, "-f", "rawvideo",
                                "-pix_fmt", "yuyv422", "-s", "%dx%d" % ch.SOURCE_SIZE, "-framerate", "30", "-i", raw,
                                "-lavfi", "[1:v]%s,%s[s];[0:v]%s[t];[t][s]psnr=stats_file=%s:shortest=1" %
                                (ch.tile_filter(w, h), upper, upper, stats), "-f", "null", "-"], check=True, timeout=120)
                best = (0.0, -1, tile)
                with open(stats) as f:
                    for line in f:
                        m = re.search(r"n:(\d+) .*psnr_avg:(inf|[0-9.]+)", line)
                        if m:
                            value = 99.0 if m.group(2) == "inf" else float(m.group(2))
                            if value > best[0]:
                                best = (value, int(m.group(1)) - 1, tile)
                return best
            result = dp.wait_for(lambda: (lambda r: r if r[0] >= 30 else None)(match()), 60) or match()
            self.assertIsNotNone(result[2], display.tree()[-3000:])
            print("answered call's tile (%dx%d): bo's frame %d, PSNR %.1f dB" %
                  (result[2][1], result[2][2], result[1], result[0]))
            self.assertGreaterEqual(result[0], 30.0)
            self.assertGreater(conference.stats()[int(member)]["tx video"][2], 0)
        finally:
            if program:
                program.kill()
            os.makedirs(dp.ARTEFACTS, exist_ok=True)
            with open(os.path.join(dp.ARTEFACTS, "incoming-call-program.log"), "w", encoding="utf-8") as f:
                f.write(user.log())
            if conference:
                with open(os.path.join(dp.ARTEFACTS, "incoming-call-manager.txt"), "w", encoding="utf-8") as f:
                    f.write("\n".join(conference.manager.lines))
                conference.close()
            user.close()
            display.close()


def main():
    return ch.program_test_main(__doc__, ["xprop"])


if __name__ == "__main__":
    sys.exit(main())
