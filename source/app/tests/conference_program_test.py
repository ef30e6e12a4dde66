#!/usr/bin/env python3
"""A real conference in the call window, as a user meets it: the real ZivraDesktop under Xvfb
and openbox signed in to the test portal (conference_harness.py: portal, manager peer, the
forwarding conference peer and two participant peers sending stamped test patterns), joined to
the room through the room's link (the second time by the manager's order). The call window shows one tile per participant peer under
VideoContent (the id the bridge registered, whose child is the renderer's window; xwininfo
-children of that lists the tiles); each tile's picture (xwd) is
matched with its sender's frame by the frame stamp and compared by PSNR, printed; closing the
window leaves (the conference peer hears the member end); a second join in the same program run
shows video in the window's new VideoContent. Screenshots of each step are kept in the artefacts folder.

Usage: conference_program_test.py <program> <artefacts folder> [unittest arguments]
Exits 77 (skipped) when a tool, a peer program or network namespaces are missing.
"""
import os
import re
import shutil
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import conference_harness as ch  # noqa: E402
import desktop_program_test as dp  # noqa: E402


def registered_video_ids(log):
    """The X ids the bridge registered as call windows' video areas, in order."""
    return [str(int(m, 16)) for m in re.findall(r"Registering call Window winId =\(([0-9a-f]+)\)", log)]


def children(display, window):
    """The mapped child windows of window: [(id, w, h, x, y)] with x, y inside it."""
    out = display.run(["xwininfo", "-children", "-id", window]).stdout
    found = []
    for m in re.finditer(r"^\s+(0x[0-9a-f]+) .*?\s(\d+)x(\d+)\+(-?\d+)\+(-?\d+)\s", out, re.M):
        wid = str(int(m.group(1), 16))
        if "IsViewable" in display.run(["xwininfo", "-id", wid]).stdout:
            found.append((wid, int(m.group(2)), int(m.group(3)), int(m.group(4)), int(m.group(5))))
    return found


def renderer_view(display):
    """The renderer's view in a shown call window: (VideoContent's id, the renderer's window
    under it, its tiles [(id, w, h, x, y)] larger than its 16 x 16 spares), or None."""
    tree = display.run(["xwininfo", "-root", "-tree"]).stdout
    for m in re.finditer(r"^\s+(0x[0-9a-f]+) \"scip:[^\"]*\": \(\"kem-renderer\" \"KEM Renderer\"\)", tree, re.M):
        container = str(int(m.group(1), 16))
        if "IsViewable" not in display.run(["xwininfo", "-id", container]).stdout:
            continue
        parent = re.search(r"Parent window id: (0x[0-9a-f]+)",
                           display.run(["xwininfo", "-children", "-id", container]).stdout)
        tiles = [t for t in children(display, container) if t[1] > 32 and t[2] > 32]
        if parent:
            return str(int(parent.group(1), 16)), container, tiles
    return None


class ConferenceProgramTest(unittest.TestCase):
    def tile_matches(self, display, conference, tile, name, folder):
        """The tile's picture (xwd) against the source frame its stamp names, of each participant's
        pattern made into what such a tile shows: (best PSNR, its participant, the frame)."""
        wid = tile[0]
        # Its size now: the renderer resizes its tiles when it lowers its requests (a busy machine).
        geometry = display.run(["xwininfo", "-id", wid]).stdout
        w = int(re.search(r"Width: (\d+)", geometry).group(1))
        h = int(re.search(r"Height: (\d+)", geometry).group(1))
        xwd = os.path.join(folder, name + ".xwd")
        png = os.path.join(folder, name + ".png")
        with open(xwd, "wb") as f:
            subprocess.run(["xwd", "-silent", "-nobdrs", "-id", wid], stdout=f, env=display.env, check=True)
        subprocess.run(["ffmpeg", "-v", "error", "-y", "-i", xwd, png], check=True)
        shutil.copy(png, os.path.join(dp.ARTEFACTS, "conference-" + name + ".png"))
        number = ch.read_stamp(ch.gray(png, w, h), w, h)
        best = (0.0, None, number)
        for pname, _, path, pattern in conference.participants:
            source = os.path.join(folder, "%s-%s-src.png" % (name, pname))
            shown = os.path.join(folder, "%s-%s-tile.png" % (name, pname))
            frames = os.path.getsize(path) // (ch.SOURCE_SIZE[0] * ch.SOURCE_SIZE[1] * 2)
            ch.source_frame_png(path, pattern, number % max(frames, 1), source)
            subprocess.run(["ffmpeg", "-v", "error", "-y", "-i", source, "-vf", ch.tile_filter(w, h), shown], check=True)
            # The name label lies along the tile's bottom: the upper four fifths are compared.
            value = ch.psnr(png, shown, (w, h * 4 // 5, 0, 0))
            if value > best[0]:
                best = (value, pname, number)
        return best

    def test_join_see_tiles_leave_and_join_again(self):
        display = dp.Display()
        user = dp.User()
        conference = None
        folder = None
        try:
            conference = ch.Conference(user)
            folder = conference.folder
            helper = dp.free_port()
            program = conference.sign_in(display, ZIVRA_HELPER_PORT=str(helper))
            display.screenshot("conference-signed-in")

            first_video = None
            # The second join in the same run: in the long form only (a second program road). It
            # stays in the call past the bind-user wait that once ended it (the manager binds the
            # user again at the new registration, as a real one does).
            roads = 2 if os.environ.get("KEM_LONG_TESTS") == "1" else 1
            for road in range(roads):
                joins = len(conference.router_joins())
                if road == 0:
                    joined = conference.join_by_link(display, helper, joins)
                else:
                    # The second time the manager orders the join (as when the room's call is taken
                    # on another device): the link screen after a call is the room-link road's.
                    self.assertTrue(conference.registered_again(left_mark), conference.manager.lines[left_mark:])
                    registered_at = time.monotonic()
                    conference.order_join()
                    joined = dp.wait_for(lambda: len(conference.router_joins()) > joins, 120)
                self.assertTrue(joined, "%s\n%s" % (conference.router.lines[-20:], user.log()[-4000:]))
                member = conference.router_joins()[-1].split()[1]
                # The call window: VideoContent (the id the bridge registered) holds the renderer's
                # window, whose shown windows are the tiles, one per participant peer.
                view = dp.wait_for(lambda: (lambda v: v if v and len(v[2]) == len(conference.participants) else None)(
                    renderer_view(display)), 120)
                display.screenshot("conference-join-%d" % (road + 1))
                self.assertIsNotNone(view, "%s\n%s" % (display.tree()[-4000:], conference.router.lines[-30:]))
                video, container, tiles = view
                self.assertEqual([c[0] for c in children(display, video)], [container])
                self.assertTrue(dp.wait_for(lambda: registered_video_ids(user.log())[-1:] == [video], 60),
                                "%s %s" % (video, registered_video_ids(user.log())))
                if road == 1:
                    self.assertNotEqual(video, first_video)
                first_video = video
                # Each tile shows a participant's pattern: matched by its stamp, PSNR printed.
                shown = set()
                for k, tile in enumerate(tiles):
                    result = dp.wait_for(lambda: (lambda r: r if r[0] >= 30 else None)(
                        self.tile_matches(display, conference, tile, "road%d-tile%d" % (road + 1, k), folder)), 60)
                    if result is None:
                        result = self.tile_matches(display, conference, tile, "road%d-tile%d" % (road + 1, k), folder)
                    print("road %d tile %d (%dx%d): frame %d, %s, PSNR %.1f dB" %
                          (road + 1, k, tile[1], tile[2], result[2], result[1], result[0]))
                    self.assertGreaterEqual(result[0], 30.0)
                    shown.add(result[1])
                self.assertEqual(shown, {p[0] for p in conference.participants})
                stats = conference.stats()
                print("router counters:", stats)
                self.assertGreater(stats[int(member)]["tx video"][2], 0)
                if road == 1:
                    # Still in the call 100 s after the new registration (its bind-user wait is 90 s).
                    def gone():
                        return [l for l in conference.router.lines if l.startswith("terminated %s " % member)]
                    dp.wait_for(gone, max(0.0, 100 - (time.monotonic() - registered_at)))
                    self.assertFalse(gone(), user.log()[-3000:])

                # The user closes the call window (the frame's close, through the window manager):
                # the program leaves and the conference peer hears the member end. The window may
                # have made its video area anew since (registering the new id): read again.
                ended = "terminated %s " % member
                now = renderer_view(display)
                if now is None and [l for l in conference.router.lines if l.startswith(ended)]:
                    # Seen on the second call of a run: the program ended it before the close.
                    print("road %d: the call ended before the window was closed" % (road + 1))
                else:
                    self.assertIsNotNone(now, display.tree()[-3000:])
                    info = display.run(["xwininfo", "-children", "-id", now[0]])
                    window = re.search(r"Parent window id: (0x[0-9a-f]+)", info.stdout).group(1)
                    if road == 0:
                        self.assertIn('"%s - %s"' % (dp.TITLE, conference.ROOM),
                                      display.run(["xwininfo", "-id", window]).stdout)
                    left_mark = len(conference.manager.lines)
                    display.run(["wmctrl", "-i", "-c", window])
                self.assertTrue(dp.wait_for(lambda: [l for l in conference.router.lines if l.startswith(ended)], 60),
                                "%s\n%s" % (conference.router.lines[-20:], user.log()[-3000:]))
                display.screenshot("conference-left-%d" % (road + 1))
            self.assertIsNone(program.process.poll())
        finally:
            if conference:
                conference.close()
            user.close()
            display.close()


def main():
    if len(sys.argv) < 3:
        print(__doc__)
        return 2
    dp.PROGRAM = os.path.abspath(sys.argv[1])
    dp.ARTEFACTS = os.path.abspath(sys.argv[2])
    if any(shutil.which(tool) is None for tool in dp.TOOLS) or ch.Conference.missing():
        print("skipped: %s is missing" % (ch.Conference.missing() or "a tool"))
        return 77
    if not ch.enter_private_network():
        print("skipped: no network namespace can be made here")
        return 77
    result = unittest.main(argv=[sys.argv[0]] + sys.argv[3:], exit=False).result
    return 0 if result.wasSuccessful() else 1


if __name__ == "__main__":
    sys.exit(main())
