#!/usr/bin/env python3
"""Sharing and layouts from the call window in a real conference, as a user meets them: the real
ZivraDesktop under Xvfb and openbox signed in to the test portal and joined to the room through
its link (conference_harness.py: portal, manager peer, the forwarding conference peer, two
participant peers sending stamped test patterns), in one program start:

- a layout change from the toolbar: the layout drop-down's "-1-" gives the bridge's manual limit
  1, one renderer tile under VideoContent and one video generation asked of the conference peer;
  "Automatic" brings back a tile per participant;
- a window share: an xlogo window chosen in the floating toolbar's share drop-down (xdotool on
  the real toolbar) is shared with the X server's id of that window; a participant peer receives
  it through the conference peer and its decoded picture matches xwd's image of the window (PSNR
  printed, at least 30 dB); "Stop Sharing" in the same drop-down ends it at the peer;
- a remote share: a third participant peer shares an xlogo window of its own; the program hears
  of it and shows it in the call window's largest tile (its colours read back with xwd).
Screenshots of each step are kept in the artefacts folder.

The conference peer runs without its silence watchdog: the program has no camera or microphone
here, so between its shares it sends nothing a real router would miss.

Usage: conference_share_test.py <program> <artefacts folder> [unittest arguments]
Exits 77 (skipped) when a tool, a peer program or network namespaces are missing.
"""
import os
import re
import shutil
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import conference_harness as ch  # noqa: E402
import conference_program_test as cp  # noqa: E402
import desktop_program_test as dp  # noqa: E402

TOOLBAR_SIZE = (789, 59)
# Centres of the floating toolbar's buttons from its left edge (participants, chat, layout, full
# screen, share ...: 55-pixel images in a row of fixed width), and the drop-down arrow's zone.
SHARE_BUTTON_X = 257
LAYOUT_ARROW = (147, 13)
# Rows of an item-list drop-down from its top: the first at 19 (share) or 16 (layout), 22 or 25
# apart; the share list's "Stop Sharing" follows a separator.
SHARE_ROW = (19, 22)
LAYOUT_ROW = (16, 25)


def viewable(display, window):
    return "IsViewable" in display.run(["xwininfo", "-id", window]).stdout


def top_windows(display):
    """Mapped windows of the tree: [(id, name, w, h, x, y)] (absolute position)."""
    found = []
    for m in re.finditer(r"^\s+(0x[0-9a-f]+) (.*?)\s(\d+)x(\d+)\+-?\d+\+-?\d+\s+\+(-?\d+)\+(-?\d+)", display.tree(), re.M):
        found.append((m.group(1), m.group(2), int(m.group(3)), int(m.group(4)), int(m.group(5)), int(m.group(6))))
    return found


def toolbar(display):
    """The floating toolbar's top left corner while it is shown, or None."""
    for wid, _, w, h, x, y in top_windows(display):
        if (w, h) == TOOLBAR_SIZE and viewable(display, wid):
            return x, y
    return None


def drop_down(display, bar, width=None):
    """The program's drop-down window above the toolbar (bottom within 40 pixels of its top):
    (x, y, w, h), or None."""
    for wid, name, w, h, x, y in top_windows(display):
        if name.startswith('"ZivraDesktop"') and (w, h) != TOOLBAR_SIZE and 0 <= bar[1] - (y + h) < 40 and \
                (width is None or w == width) and viewable(display, wid):
            return x, y, w, h
    return None


def window_of(display, title):
    out = display.run(["xdotool", "search", "--name", "^%s$" % title]).stdout.split()
    return out[0] if out else None


def luma_colours(path, w, h):
    """Counts of yellow and blue pixels in a picture (any ffmpeg format) of w x h."""
    rgb = subprocess.run(["ffmpeg", "-v", "error", "-i", path, "-vf", "scale=%d:%d" % (w, h), "-pix_fmt", "rgb24",
                          "-f", "rawvideo", "-"], capture_output=True, check=True).stdout
    yellow = blue = 0
    for i in range(0, len(rgb) - 2, 3):
        r, g, b = rgb[i], rgb[i + 1], rgb[i + 2]
        if r > 180 and g > 180 and b < 90:
            yellow += 1
        elif b > 180 and r < 90 and g < 90:
            blue += 1
    return yellow, blue


class ConferenceShareTest(unittest.TestCase):
    def setUp(self):
        self.display = dp.Display()
        self.user = dp.User()
        self.conference = None
        self.clients = []

    def tearDown(self):
        for c in self.clients:
            if c.poll() is None:
                c.terminate()
                c.wait(5)
        if self.conference:
            self.conference.close()
        self.user.close()
        self.display.close()

    def xlogo(self, title, geometry, fg, bg):
        self.clients.append(subprocess.Popen(["xlogo", "-geometry", geometry, "-fg", fg, "-bg", bg, "-title", title],
                                             env=self.display.env))
        window = dp.wait_for(lambda: window_of(self.display, title), 30)
        self.assertIsNotNone(window, self.display.windows())
        return window

    def call_window(self):
        return self.display.window_id("%s - %s" % (dp.TITLE, self.conference.ROOM))

    def show_toolbar(self):
        """The floating toolbar as the user brings it: the call window in front and the pointer
        moving over the video (the library reports every move; the window follows each 20th)."""
        def shown():
            window = self.call_window()
            if not window:
                return None
            self.display.run(["xdotool", "windowactivate", "--sync", window])
            for i in range(24):
                self.display.run(["xdotool", "mousemove", str(700 + (i % 2) * 5), str(300 + i)])
            return dp.wait_for(lambda: toolbar(self.display), 3)
        bar = dp.wait_for(shown, 60, 0.5)
        self.assertIsNotNone(bar, self.display.tree()[-3000:])
        return bar

    def open_drop_down(self, x, y):
        """Clicks the toolbar at (x, y) from its corner until a drop-down opens above it (a click
        that came while the toolbar faded in or out is given again): (toolbar, drop-down)."""
        for _ in range(4):
            bar = self.show_toolbar()
            self.click(bar[0] + x, bar[1] + y)
            menu = dp.wait_for(lambda: drop_down(self.display, bar), 10)
            if menu:
                return bar, menu
        self.fail("no drop-down: %s" % self.display.tree()[-3000:])

    def click(self, x, y):
        self.display.run(["xdotool", "mousemove", str(x), str(y), "click", "1"])

    def log_since(self, mark):
        """The program's log after mark, without the decoders' size notes."""
        return "\n".join(line for line in self.user.log()[mark:].splitlines() if "KemSvcDecoderOutput" not in line)

    def peer_psnr(self, peer, window, name):
        """The peer's last decoded share picture against xwd's image of the window, scaled to the
        decoded size: (PSNR, "WxH")."""
        folder = self.conference.folder
        dump = os.path.join(folder, name + ".i420")
        image = os.path.join(folder, name + ".xwd")
        size = ch.Conference.run(peer, "dump " + dump) or "-"
        m = re.match(r"(\d+)x(\d+)$", size)
        if not m:
            return 0.0, size
        with open(image, "wb") as f:
            subprocess.run(["xwd", "-silent", "-id", window], stdout=f, env=self.display.env, check=True)
        w, h = m.groups()
        out = subprocess.run(["ffmpeg", "-v", "info", "-f", "rawvideo", "-pix_fmt", "yuv420p", "-s", size, "-i", dump,
                              "-i", image, "-lavfi", "[1:v]scale=%s:%s,format=yuv420p[ref];[0:v][ref]psnr" % (w, h),
                              "-f", "null", "-"], capture_output=True, text=True).stderr
        value = re.search(r"average:(inf|[0-9.]+)", out)
        if not value:
            return 0.0, size
        png = os.path.join(dp.ARTEFACTS, "share-%s-decoded.png" % name)
        subprocess.run(["ffmpeg", "-v", "error", "-y", "-f", "rawvideo", "-pix_fmt", "yuv420p", "-s", size, "-i", dump,
                        "-frames:v", "1", png])
        return (99.0 if value.group(1) == "inf" else float(value.group(1))), size

    def peer_count(self, peer, what):
        try:
            return int(ch.Conference.run(peer, what) or -1)
        except ValueError:
            return -1

    def test_shares_and_layout_from_the_call_window(self):
        display, user = self.display, self.user
        self.conference = conference = ch.Conference(user, router_arguments=["--watchdog-ms", "0"])
        helper = dp.free_port()
        conference.sign_in(display, ZIVRA_HELPER_PORT=str(helper))
        joins = len(conference.router_joins())
        self.assertTrue(conference.join_by_link(display, helper, joins),
                        "%s\n%s" % (conference.router.lines[-20:], user.log()[-4000:]))
        member = conference.router_joins()[-1].split()[1]
        view = dp.wait_for(lambda: (lambda v: v if v and len(v[2]) == len(conference.participants) else None)(
            cp.renderer_view(display)), 120)
        self.assertIsNotNone(view, display.tree()[-4000:])
        display.screenshot("share-joined")
        bo, cy = conference.participants[0][1], conference.participants[1][1]

        # ---- The layout from the toolbar: one participant, then automatic again.
        for row, limit, tiles in ((2, "1", 1), (0, None, None)):
            mark = len(user.log())
            routed = len(conference.router.lines)
            bar, menu = self.open_drop_down(*LAYOUT_ARROW)
            display.screenshot("share-layout-list-%d" % row)
            # Rows: Automatic, No Video Feed, -1-, -2- ...
            self.click(menu[0] + menu[2] // 2, menu[1] + LAYOUT_ROW[0] + row * LAYOUT_ROW[1])
            if limit:
                self.assertTrue(dp.wait_for(lambda: "Setting layout participants_limit_manual = %s," % limit
                                            in self.log_since(mark), 30), self.log_since(mark)[-3000:])
            got = dp.wait_for(lambda: (lambda v: v if v and (len(v[2]) == tiles if tiles else len(v[2]) >= 2) else None)(
                cp.renderer_view(display)), 60, 0.5)
            display.screenshot("share-layout-%d" % row)
            self.assertIsNotNone(got, "%s\n%s" % (display.tree()[-3000:], self.log_since(mark)[-2000:]))
            if tiles:
                # The conference peer is asked for one video generation of ours.
                def one_generation():
                    for line in conference.router.lines[routed:]:
                        if line.startswith("video %s " % member):
                            on = re.findall(r" (\d+):on", line)
                            if len(on) == 1:
                                return True
                    return False
                self.assertTrue(dp.wait_for(one_generation, 30), conference.router.lines[-5:])
            print("layout row %d: %d tile(s) under VideoContent" % (row, len(got[2])))
        # ---- A window share from the share drop-down reaches the participants and ends.
        shared = self.xlogo("ShareMe", "240x180+20+20", "red", "white")
        mark = len(user.log())
        bar, menu = self.open_drop_down(SHARE_BUTTON_X, 40)
        display.screenshot("share-list")
        # The list: the window first (its title and icon), then the screen.
        self.click(menu[0] + 50, menu[1] + SHARE_ROW[0])
        self.assertTrue(dp.wait_for(lambda: "Sharing window with handle: %s" % shared in self.log_since(mark), 30),
                        self.log_since(mark)[-3000:])
        self.assertTrue(dp.wait_for(lambda: "Local share for application window started" in self.log_since(mark), 30))
        for name, peer in (("bo", bo), ("cy", cy)):
            self.assertTrue(dp.wait_for(lambda: self.peer_count(peer, "shares") == 1, 60), name)
            decoded = self.peer_count(peer, "received application")
            self.assertTrue(dp.wait_for(lambda: self.peer_count(peer, "received application") > decoded, 60), name)
        # xlogo's picture stands still: the latest decoded picture is the window as it is.
        result = dp.wait_for(lambda: (lambda r: r if r[0] >= 30 else None)(self.peer_psnr(bo, shared, "window")), 60)
        if result is None:
            result = self.peer_psnr(bo, shared, "window")
        print("window share at the peer: decoded %s, PSNR %.1f dB" % (result[1], result[0]))
        self.assertGreaterEqual(result[0], 30.0)
        display.screenshot("share-sharing")

        mark = len(user.log())
        bar, menu = self.open_drop_down(SHARE_BUTTON_X, 40)
        display.screenshot("share-list-sharing")
        # The window, the screen, a separator and "Stop Sharing".
        self.click(menu[0] + 50, menu[1] + SHARE_ROW[0] + 2 * SHARE_ROW[1] + 3)
        self.assertTrue(dp.wait_for(lambda: "Application window share stopped" in self.log_since(mark), 30),
                        self.log_since(mark)[-3000:])
        for name, peer in (("bo", bo), ("cy", cy)):
            self.assertTrue(dp.wait_for(lambda: self.peer_count(peer, "shares") == 0, 60), name)

        # ---- A participant's own share is shown in the call window.
        path = conference.participants[0][2]
        dee = conference._peer([os.environ["ZD_PARTICIPANT_PEER"], "--app", "--user", "dee", "--display",
                                display.name])
        self.assertEqual(ch.Conference.run(dee, "join scip:%s@127.0.0.1:%d;transport=TCP"
                                           % (conference.ROOM, conference.router.port)), "1")
        self.assertTrue(dp.wait_for(lambda: ch.Conference.run(dee, "connected") == "1", 60), dee.lines[-5:])
        theirs = self.xlogo("PeerWin", "200x150+20+300", "blue", "yellow")
        mark = len(user.log())
        self.assertEqual(ch.Conference.run(dee, "share " + theirs), "1")
        self.assertTrue(dp.wait_for(lambda: "ZIVRA_CLIENT_OUT_EVENT_ADD_SHARE" in self.log_since(mark), 60),
                        self.log_since(mark)[-3000:])

        def share_tile():
            v = cp.renderer_view(display)
            if not v or not v[2]:
                return None
            tile = max(v[2], key=lambda t: t[1] * t[2])
            xwd = os.path.join(conference.folder, "remote-share.xwd")
            with open(xwd, "wb") as f:
                subprocess.run(["xwd", "-silent", "-nobdrs", "-id", tile[0]], stdout=f, env=display.env)
            yellow, blue = luma_colours(xwd, 160, 120)
            return (tile, yellow, blue, xwd) if yellow > 160 * 120 // 3 and blue > 160 * 120 // 20 else None
        seen = dp.wait_for(share_tile, 60, 0.5)
        display.screenshot("share-remote")
        self.assertIsNotNone(seen, display.tree()[-3000:])
        subprocess.run(["ffmpeg", "-v", "error", "-y", "-i", seen[3], os.path.join(dp.ARTEFACTS, "share-remote-tile.png")])
        print("remote share in the call window: tile %dx%d, %d yellow and %d blue of %d sampled pixels"
              % (seen[0][1], seen[0][2], seen[1], seen[2], 160 * 120))
        self.assertEqual(ch.Conference.run(dee, "unshare"), "1")
        self.assertTrue(dp.wait_for(lambda: "ZIVRA_CLIENT_OUT_EVENT_REMOVE_SHARE" in self.log_since(mark) or
                                    share_tile() is None, 60))

        self.assertIsNone(conference.program.process.poll())


def main():
    if len(sys.argv) < 3:
        print(__doc__)
        return 2
    dp.PROGRAM = os.path.abspath(sys.argv[1])
    dp.ARTEFACTS = os.path.abspath(sys.argv[2])
    if any(shutil.which(tool) is None for tool in dp.TOOLS + ["xlogo", "xwd", "ffmpeg"]) or ch.Conference.missing():
        print("skipped: %s is missing" % (ch.Conference.missing() or "a tool"))
        return 77
    if not ch.enter_private_network():
        print("skipped: no network namespace can be made here")
        return 77
    result = unittest.main(argv=[sys.argv[0]] + sys.argv[3:], exit=False).result
    return 0 if result.wasSuccessful() else 1


if __name__ == "__main__":
    sys.exit(main())
