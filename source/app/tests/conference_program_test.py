#!/usr/bin/env python3
"""A real conference in the call window, as a user meets it: the real ZivraDesktop under Xvfb
and openbox signed in to the test portal (conference_harness.py: portal, manager peer, the
forwarding conference peer and two participant peers sending stamped test patterns), joined to
the room through the room's link. The call window shows one tile per participant peer under
VideoContent (the id the bridge registered, whose child is the renderer's window; xwininfo
-children of that lists the tiles); each tile's picture (xwd) is matched with its sender's frame
by the frame stamp and compared by PSNR, printed. In the same call: 20 window sizes at once give
one 1008 request with VideoContent's size and the tiles follow; one quick move of the pointer over
the video brings the floating toolbar, whose twelve buttons show twelve glyphs apart in shape, and
which goes by itself; Ctrl+W over the video leaves (the layout reset, then
the leave; the conference peer hears the member end), the window hides and a new VideoContent
registers. The screen saver's suppression is read at a ScreenSaver service on a session bus of the
test's own: held during each call, let go after each ending. With KEM_LONG_TESTS=1 two more joins
(by the manager's order) show video in the window's new VideoContent, with two more participant
peers sending 1280 x 720 (four tiles, each matched as above): one ended by the conference
("Call Ended"), one by the frame's close. Then the tray's Start My Meeting: refused by the portal
(the message the user reads), then taken, the manager's join order bringing the call window with
the room's tiles. Screenshots of each step are kept in the artefacts folder,
with the program's log.

Usage: conference_program_test.py <program> <artefacts folder> [unittest arguments]
Exits 77 (skipped) when a tool, a peer program or network namespaces are missing.
"""
import os
import itertools
import re
import shutil
import signal
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import conference_harness as ch  # noqa: E402
import desktop_program_test as dp  # noqa: E402


# The long form's two more participants, sending 1280 x 720.
LONG_FORM_PEERS = (("dee", "testsrc"), ("eve", "rgbtestsrc"))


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


# The library's line when it takes the leave request (1009).
LEAVE_LINE = "Leave called. Leaving conference"


def titled_windows(display, title):
    """The managed, mapped windows with exactly that title."""
    found = []
    for line in display.windows().splitlines():
        parts = line.split(None, 3)
        if len(parts) == 4 and parts[3] == title:
            window = str(int(parts[0], 16))
            if viewable(display, window):
                found.append(window)
    return found


def router_command(conference, line, timeout=60):
    """A conference peer command: "ok" or "fail" as it answers, or None."""
    mark = len(conference.router.lines)
    conference.router.process.stdin.write(line + "\n")
    conference.router.process.stdin.flush()
    answer = dp.wait_for(lambda: next((l for l in conference.router.lines[mark:] if l in ("ok " + line, "fail " + line)), None),
                         timeout)
    return answer.split()[0] if answer else None


def resize_requests(log):
    """The video sizes the bridge passed to the library (each a 1008 request), in order."""
    return [(int(w), int(h)) for w, h in re.findall(r"ResizeVideo \(w=(\d+), h=(\d+)\)", log)]


def x_geometry(display, window):
    """(w, h, x, y) of an X window, x and y inside its parent (xwininfo), or None."""
    out = display.run(["xwininfo", "-id", window]).stdout
    m = [re.search(r"%s:\s+(-?\d+)" % k, out) for k in ("Width", "Height", "Relative upper-left X", "Relative upper-left Y")]
    return tuple(int(v.group(1)) for v in m) if all(m) else None


def viewable(display, window):
    return "IsViewable" in display.run(["xwininfo", "-id", window]).stdout


def floating_toolbar(display):
    """The floating toolbar's X window when it is shown (a frameless top-level of 789 x 59), or None."""
    for m in re.finditer(r"^\s+(0x[0-9a-f]+) (?:\(has no name\)|\"[^\"]*\"): \(\"ZivraDesktop\" \"ZivraDesktop\"\)\s+789x59\+",
                         display.tree(), re.M):
        wid = str(int(m.group(1), 16))
        if viewable(display, wid):
            return wid
    return None


def pointer_windows(display):
    """The windows under the pointer from the root's child inwards (python3-xlib), or None
    without it."""
    # python-xlib takes a display's socket file when there is one, which may be another network
    # namespace's server of the same number: the abstract socket first, as libX11 does.
    walk = ("import os\n"
            "exists = os.path.exists\n"
            "os.path.exists = lambda p: False if str(p).startswith('/tmp/.X11-unix/') else exists(p)\n"
            "import Xlib.display\n"
            "w = Xlib.display.Display().screen().root\n"
            "while True:\n"
            "    child = w.query_pointer().child\n"
            "    if not child:\n"
            "        break\n"
            "    w = child\n"
            "    print(w.id)\n")
    out = display.run([ScreenSaverService.PYTHON, "-c", walk])
    return out.stdout.split() if out.returncode == 0 else None


def toolbar_button_glyphs(rgb, width, height, n=10):
    """The button faces of a toolbar picture (rgb24 rows), left to right: [(x0, x1, mask)] with
    mask the face's glyph on an n x n grid of ink densities (0 to 1). The bar's background is the
    commonest colour of the row above the faces; a face is a run of 36 to 46 columns that differ
    from it, as many rows high inside the bar's frame (a divider, the clock and its text are
    narrower, wider or lower); its glyph is what differs from the face's own commonest colour by
    at least half the most any of its pixels does, so that a glyph is compared by its shape
    whatever its colour, and faint disabled glyphs count as well."""
    def pixel(x, y):
        i = (y * width + x) * 3
        return rgb[i], rgb[i + 1], rgb[i + 2]

    def far(a, b):
        return max(abs(a[k] - b[k]) for k in range(3))

    row = [pixel(x, 7) for x in range(10, width - 10)]
    background = max(set(row), key=row.count)
    # Inside the bar's frame.
    top, bottom = 5, height - 7
    inked = [any(far(pixel(x, y), background) > 16 for y in range(top, bottom)) for x in range(width)]
    runs, x = [], 0
    while x < width:
        if inked[x]:
            start = x
            while x < width and inked[x]:
                x += 1
            runs.append((start, x))
        x += 1
    faces = []
    for x0, x1 in runs:
        if not 36 <= x1 - x0 <= 46:
            continue
        rows = [y for y in range(top, bottom) if any(far(pixel(x, y), background) > 16 for x in range(x0, x1))]
        y0, y1 = rows[0], rows[-1] + 1
        if not 36 <= y1 - y0 <= 46:
            continue
        # Inside the face's outline and rounded corners.
        inner = [(x, y) for y in range(y0 + 3, y1 - 3) for x in range(x0 + 3, x1 - 3)]
        colours = [pixel(x, y) for x, y in inner]
        fill = max(set(colours), key=colours.count)
        most = max(far(c, fill) for c in colours)
        grid = [[0.0] * n for _ in range(n)]
        counts = [[0] * n for _ in range(n)]
        iw, ih = x1 - x0 - 6, y1 - y0 - 6
        for (x, y), c in zip(inner, colours):
            gx, gy = (x - x0 - 3) * n // iw, (y - y0 - 3) * n // ih
            counts[gy][gx] += 1
            if most > 0 and far(c, fill) >= most / 2:
                grid[gy][gx] += 1
        faces.append((x0, x1, [grid[j][i] / max(counts[j][i], 1) for j in range(n) for i in range(n)]))
    return faces


def glyph_distance(a, b):
    """How far two glyph grids lie apart: the ink that only one of them has, over the ink of both
    (0 the same shape, 1 nothing in common)."""
    apart = sum(abs(p - q) for p, q in zip(a, b))
    total = sum(max(p, q) for p, q in zip(a, b))
    return apart / total if total else 0.0


# The call window's floating toolbar, left to right.
TOOLBAR_BUTTONS = ("participants", "chat", "layout", "full screen", "share", "shares", "self view", "camera",
                   "microphone", "speaker", "settings", "end call")


class ScreenSaverService:
    """The desktop's screen-saver service as the program finds it on a session bus of the test's
    own (python3-dbusmock): every Inhibit and UnInhibit the program calls is in its log."""

    PYTHON = "/usr/bin/python3"

    @classmethod
    def missing(cls):
        if not shutil.which("dbus-daemon") or not os.path.exists(cls.PYTHON):
            return "dbus-daemon"
        if subprocess.run([cls.PYTHON, "-c", "import dbusmock"], capture_output=True).returncode != 0:
            return "python3-dbusmock"
        return None

    def __init__(self, folder):
        self.bus = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--print-address"], stdout=subprocess.PIPE,
                                    stderr=subprocess.DEVNULL, text=True)
        self.address = self.bus.stdout.readline().strip()
        self.log = os.path.join(folder, "screensaver.log")
        env = dict(os.environ, DBUS_SESSION_BUS_ADDRESS=self.address)
        self.mock = subprocess.Popen([self.PYTHON, "-m", "dbusmock", "-l", self.log, "org.freedesktop.ScreenSaver",
                                      "/org/freedesktop/ScreenSaver", "org.freedesktop.ScreenSaver"], env=env,
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        add = ("import dbus,time\n"
               "for _ in range(600):\n"
               "  try:\n"
               "    o=dbus.SessionBus().get_object('org.freedesktop.ScreenSaver','/org/freedesktop/ScreenSaver'); break\n"
               "  except dbus.exceptions.DBusException: time.sleep(0.05)\n"
               "m=dbus.Interface(o,'org.freedesktop.DBus.Mock')\n"
               "m.AddMethod('org.freedesktop.ScreenSaver','Inhibit','ss','u','ret = dbus.UInt32(4711)')\n"
               "m.AddMethod('org.freedesktop.ScreenSaver','UnInhibit','u','','')\n")
        subprocess.run([self.PYTHON, "-c", add], env=env, check=True, timeout=60)

    def calls(self):
        """The program's calls so far: ["Inhibit", "UnInhibit", ...]."""
        try:
            with open(self.log, encoding="utf-8", errors="replace") as f:
                return re.findall(r"\b(Inhibit|UnInhibit)\b", f.read())
        except OSError:
            return []

    def suppressed(self):
        """Whether the program holds the screen saver off now (its last call was an Inhibit)."""
        calls = self.calls()
        return bool(calls) and calls[-1] == "Inhibit"

    def close(self):
        for process in (self.mock, self.bus):
            process.terminate()
            try:
                process.wait(5)
            except subprocess.TimeoutExpired:
                process.kill()


class ConferenceProgramTest(unittest.TestCase):
    # Source sizes of participants that do not send the harness's 640 x 360 (the long form's).
    sizes = {}

    def tile_matches(self, display, conference, tile, name, folder):
        """The tile's picture (xwd) against the source frame its stamp names, of each participant's
        pattern made into what such a tile shows: (best PSNR, its participant, the frame)."""
        # Its size as taken: the renderer resizes its tiles when it lowers its requests (a busy
        # machine).
        png = os.path.join(folder, name + ".png")
        w, h = ch.grab(display, tile[0], png)
        shutil.copy(png, os.path.join(dp.ARTEFACTS, "conference-" + name + ".png"))
        luma = ch.gray(png, w, h)
        best = (0.0, None, None)
        for pname, _, path, pattern in conference.participants:
            # The stamp is read as a picture of this participant's source size would show it.
            size = getattr(self, "sizes", {}).get(pname, ch.SOURCE_SIZE)  # other roads call this unbound
            number = ch.read_stamp(luma, w, h, size)
            source = os.path.join(folder, "%s-%s-src.png" % (name, pname))
            shown = os.path.join(folder, "%s-%s-tile.png" % (name, pname))
            frames = os.path.getsize(path) // (size[0] * size[1] * 2)
            ch.source_frame_png(path, pattern, number % max(frames, 1), source, size[0], size[1])
            subprocess.run(["ffmpeg", "-v", "error", "-y", "-i", source, "-vf", ch.tile_filter(w, h, size), shown], check=True)
            # The name label lies along the tile's bottom: the upper four fifths are compared.
            value = ch.psnr(png, shown, (w, h * 4 // 5, 0, 0))
            if value > best[0] or best[2] is None:
                best = (value, pname, number)
        return best

    def tiles_show_their_participants(self, display, conference, tiles, road, folder, tag=""):
        """Each tile shows a participant's pattern: matched by its stamp, PSNR printed (with the
        seconds and reads it took: a tile whose picture lags its size is read again)."""
        shown = set()
        for k, tile in enumerate(tiles):
            name = "road%d%s-tile%d" % (road + 1, tag, k)
            reads = []
            began = time.monotonic()
            result = dp.wait_for(lambda: (lambda r: reads.append(r) or (r if r[0] >= 30 else None))(
                self.tile_matches(display, conference, tile, name, folder)), 60)
            if result is None:
                result = self.tile_matches(display, conference, tile, name, folder)
            print("road %d%s tile %d (%dx%d): frame %d, %s, PSNR %.1f dB (%d reads, %.1f s; first %.1f dB)" %
                  (road + 1, tag, k, tile[1], tile[2], result[2], result[1], result[0], len(reads),
                   time.monotonic() - began, reads[0][0] if reads else 0.0))
            self.assertGreaterEqual(result[0], 30.0)
            shown.add(result[1])
        self.assertEqual(shown, {p[0] for p in conference.participants})

    def resize_burst(self, display, user, program, window, video, container):
        """20 window sizes given at once (one xdotool run, each size a ConfigureRequest) make one
        1008 request with VideoContent's final size as the X server has it; the renderer's window
        and its tiles follow. The window manager applies the sizes one after the other: on a
        loaded machine their resize events reach the program further apart than the window's
        5 ms (each gap sends the size reached so far). Then the burst is given again with the
        program held (SIGSTOP) until the server has the last size, so that the twenty events
        arrive together, as from a busy program's queue."""
        w0, h0 = x_geometry(display, window)[:2]
        for attempt in range(2):
            held = attempt == 1
            step = -1 if attempt % 2 == 0 else 1
            base = (w0, h0) if step < 0 else (w0 - 100, h0 - 80)
            sizes = [(base[0] + step * 5 * i, base[1] + step * 4 * i) for i in range(1, 21)]
            mark = len(resize_requests(user.log()))
            command = ["xdotool"]
            for w, h in sizes:
                command += ["windowsize", window, str(w), str(h)]
            if held:
                os.kill(program.process.pid, signal.SIGSTOP)
            try:
                started = time.monotonic()
                display.run(command)
                took = time.monotonic() - started
                dp.wait_for(lambda: x_geometry(display, window)[:2] == sizes[-1], 20 if held else 60)
            finally:
                if held:
                    os.kill(program.process.pid, signal.SIGCONT)
            self.assertTrue(dp.wait_for(lambda: x_geometry(display, window)[:2] == sizes[-1], 60),
                            "%s %s" % (x_geometry(display, window), sizes[-1]))
            area = lambda: x_geometry(display, video)[:2]
            sent = dp.wait_for(lambda: (lambda r: r if r and r[-1] == area() else None)(resize_requests(user.log())[mark:]), 60)
            self.assertTrue(sent, "%s %s" % (area(), resize_requests(user.log())[mark:]))
            # The renderer's window takes the new size and lays its tiles out inside it, filling it.
            def follows():
                inner = x_geometry(display, container)
                tiles = [t for t in children(display, container) if t[1] > 32 and t[2] > 32]
                if not (inner and inner[:2] == area() and tiles):
                    return None
                inside = all(t[3] >= 0 and t[4] >= 0 and t[3] + t[1] <= inner[0] and t[4] + t[2] <= inner[1] for t in tiles)
                fills = max(t[3] + t[1] for t in tiles) >= inner[0] - 2 or max(t[4] + t[2] for t in tiles) >= inner[1] - 2
                return tiles if inside and fills else None
            tiles = dp.wait_for(follows, 60)
            requests = resize_requests(user.log())[mark:]
            print("resize burst %d%s: 20 sizes in %.0f ms, window %s, VideoContent %s, 1008 requests %s, tiles %s" %
                  (attempt + 1, " (program held)" if held else "", took * 1000, sizes[-1], area(), requests, tiles))
            self.assertTrue(tiles, "%s\n%s" % (x_geometry(display, container), children(display, container)))
            self.assertEqual(requests[-1], area())
            if len(requests) == 1:
                break
        self.assertEqual(len(requests), 1, requests)

    def toolbar_on_mouse_move(self, display, window, video, container, folder):
        """The floating toolbar comes with one quick move of the pointer over the video (the
        renderer's windows: only the library sees it, and tells the window through its 1020
        notification) and goes by itself after its time with the pointer still. Its twelve buttons
        show twelve glyphs: each pair compared by shape (binarised against its own face), not by
        colour."""
        display.run(["xdotool", "windowactivate", "--sync", window])
        # The conference's start shows it for a while: it goes first.
        self.assertTrue(dp.wait_for(lambda: floating_toolbar(display) is None, 60))
        info = display.run(["xwininfo", "-id", video]).stdout
        vx = int(re.search(r"Absolute upper-left X:\s+(-?\d+)", info).group(1))
        vy = int(re.search(r"Absolute upper-left Y:\s+(-?\d+)", info).group(1))
        vw, vh = x_geometry(display, video)[:2]
        faces = None
        for attempt in range(3):
            # One warp of the pointer: a single motion over the video.
            display.run(["xdotool", "mousemove", str(vx + vw // 2 + 20 * attempt - 20), str(vy + vh // 3)])
            under = pointer_windows(display)
            print("pointer over %s (VideoContent %s, the renderer's window %s)" % (under, video, container))
            if under is not None:
                # Inside VideoContent, over one of the library's windows (Qt sees no move there).
                self.assertIn(video, under[:-1], under)
            bar = dp.wait_for(lambda: floating_toolbar(display), 30)
            display.screenshot("conference-floating-toolbar")
            self.assertIsNotNone(bar, display.tree()[-3000:])
            # Its buttons once the fade-in is over (two grabs find the same faces and glyphs; the
            # clock between them ticks), before it goes by itself.
            png = os.path.join(folder, "floating-toolbar-%d.png" % attempt)
            seen = []

            def settled():
                # As the screen shows it (the bar is translucent where a compositor runs).
                where = x_geometry(display, bar) if viewable(display, bar) else None
                info = display.run(["xwininfo", "-id", bar]).stdout
                corner = [re.search(r"Absolute upper-left %s:\s+(-?\d+)" % k, info) for k in "XY"]
                if not where or not all(corner):
                    return "gone"
                w, h = where[:2]
                # The screen, taken again while a window under the bar goes away.
                ch.grab(display, None, png + ".screen.png")
                crop = "crop=%d:%d:%d:%d" % (w, h, int(corner[0].group(1)), int(corner[1].group(1)))
                subprocess.run(["ffmpeg", "-v", "error", "-y", "-i", png + ".screen.png", "-vf", crop, png], check=True)
                rgb = subprocess.run(["ffmpeg", "-v", "error", "-i", png, "-pix_fmt", "rgb24", "-f", "rawvideo", "-"],
                                     capture_output=True, check=True).stdout
                seen.append(toolbar_button_glyphs(rgb, w, h))
                corner = (int(corner[0].group(1)), int(corner[1].group(1)))
                return (seen[-1], corner) if len(seen) > 1 and seen[-2] == seen[-1] and seen[-1] else None
            taken = dp.wait_for(settled, 10)
            if taken and taken != "gone":
                shutil.copy(png, os.path.join(dp.ARTEFACTS, "conference-toolbar-buttons.png"))
                faces, (bx, by) = taken
                break
            print("the toolbar went before its picture settled: once more")
            self.assertTrue(dp.wait_for(lambda: floating_toolbar(display) is None, 60))
        self.assertIsNotNone(faces, "no settled picture of the floating toolbar")
        self.assertEqual(len(faces), len(TOOLBAR_BUTTONS), [f[:2] for f in faces])
        closest = min((glyph_distance(a[2], b[2]), TOOLBAR_BUTTONS[i], TOOLBAR_BUTTONS[j])
                      for (i, a), (j, b) in itertools.combinations(enumerate(faces), 2))
        print("toolbar buttons at %s; the closest two glyphs: %s and %s, %.2f apart" %
              ([f[:2] for f in faces], closest[1], closest[2], closest[0]))
        # One glyph in other colours (or under another fine hatching) comes out 0.0 apart; twelve
        # glyphs of their own lie well above 0.1 apart.
        self.assertGreaterEqual(closest[0], 0.1, closest)
        # It stood centred over the window, inside its lower part.
        info = display.run(["xwininfo", "-id", window]).stdout
        wx = int(re.search(r"Absolute upper-left X:\s+(-?\d+)", info).group(1))
        wy = int(re.search(r"Absolute upper-left Y:\s+(-?\d+)", info).group(1))
        ww, wh = x_geometry(display, window)[:2]
        print("floating toolbar at %d,%d over the window at %d,%d %dx%d" % (bx, by, wx, wy, ww, wh))
        self.assertLessEqual(abs(bx + 789 // 2 - (wx + ww // 2)), 1)
        self.assertEqual(by, wy + wh - 59 - 28)
        self.assertTrue(dp.wait_for(lambda: floating_toolbar(display) is None, 60))

    def tray_start_my_meeting(self, display, conference, asked):
        """The tray menu's Start My Meeting (third entry from its end while signed in and idle:
        Quit, Log out, then it); True once the portal has one more start request than asked."""
        seen = lambda: len(conference.portal.seen("request StartMyConferenceRequest")) > asked
        shown = lambda: display.run(["xdotool", "search", "--onlyvisible", "--class", "ZivraDesktop"]).stdout.count("\n")
        # Given again when the menu did not open or the entry was still disabled (the tray's
        # menu follows the sign-in again after a call).
        for _ in range(4):
            icon = dp.wait_for(display.tray_icon, 60)
            self.assertIsNotNone(icon, display.tree()[-3000:])
            before = shown()
            display.run(["xdotool", "mousemove", str(icon[0]), str(icon[1]), "click", "3"])
            if dp.wait_for(lambda: shown() > before, 10):
                display.screenshot("conference-tray-menu")
                display.run(["xdotool", "key", "Up", "Up", "Up", "Return"])
            else:
                display.run(["xdotool", "key", "Escape"])
            if dp.wait_for(seen, 20):
                return True
            display.run(["xdotool", "key", "Escape"])
        return seen()

    def own_meeting_from_the_tray(self, display, user, program, conference, left_mark, step):
        """The tray's Start My Meeting, refused by the portal: the user reads that the meeting
        could not be joined and the menu offers it again; then taken: the portal's start, the
        manager's join order into the room, and the call window shows the room's tiles."""
        self.assertTrue(conference.registered_again(left_mark), conference.manager.lines[left_mark:])
        portal = conference.portal
        for line in ['{"element": "StartMyConferenceRequest", "fault": "All Lines in use"}',
                     '{"element": "StartMyConferenceRequest"}']:
            refused = "fault" in line
            self.assertTrue(portal.command(line), portal.lines[-5:])
            log_mark = len(user.log())
            titled = set(titled_windows(display, dp.TITLE))
            asked = len(portal.seen("request StartMyConferenceRequest"))
            self.assertTrue(self.tray_start_my_meeting(display, conference, asked),
                            "%s\n%s" % (portal.lines[-10:], user.log()[log_mark:][-3000:]))
            self.assertIn("Request to start conference", user.log()[log_mark:])
            if refused:
                box = dp.wait_for(lambda: set(titled_windows(display, dp.TITLE)) - titled, 60)
                display.screenshot("conference-own-meeting-refused")
                self.assertTrue(box, "%s\n%s" % (display.windows(), user.log()[log_mark:][-3000:]))
                self.assertNotIn("APP_STRINGS_", user.log()[log_mark:])
                window = box.pop()
                display.run(["xdotool", "windowactivate", "--sync", window])
                display.run(["xdotool", "key", "Return"])
                self.assertTrue(dp.wait_for(lambda: window not in titled_windows(display, dp.TITLE), 30))
                # Back to signed in and idle: the start is offered again.
                self.assertTrue(dp.wait_for(lambda: "action state changed from: 2 to: 1" in user.log()[log_mark:], 30),
                                user.log()[log_mark:][-3000:])
                step("own meeting refused by the portal: the message shown")
                continue
            joins = len(conference.router_joins())
            conference.order_join()
            self.assertTrue(dp.wait_for(lambda: len(conference.router_joins()) > joins, 120),
                            "%s\n%s" % (conference.router.lines[-20:], user.log()[log_mark:][-4000:]))
            view = dp.wait_for(lambda: (lambda v: v if v and len(v[2]) == len(conference.participants) else None)(
                renderer_view(display)), 120)
            self.assertIsNotNone(view, "%s\n%s" % (display.tree()[-4000:], user.log()[log_mark:][-3000:]))
            # Each tile shows its participant's pattern (read by its stamp), then the picture is kept.
            self.tiles_show_their_participants(display, conference, view[2], 0, conference.folder, "-own-meeting")
            display.screenshot("conference-own-meeting")
            # The start is answered once the conference is active: joining the own room (2),
            # then in it (3).
            self.assertTrue(dp.wait_for(lambda: "action state changed from: 2 to: 3" in user.log()[log_mark:], 60),
                            user.log()[log_mark:][-3000:])
            step("own meeting from the tray: the call window shows the room")

    def test_join_see_tiles_leave_and_join_again(self):
        started = time.monotonic()

        def step(text):
            print("%6.1f s  %s" % (time.monotonic() - started, text))
            sys.stdout.flush()

        display = dp.Display()
        # A tray host: the tray's Start My Meeting is one of the road's joins.
        display.start_trayer()
        user = dp.User()
        conference = None
        saver = None
        folder = None
        try:
            conference = ch.Conference(user)
            folder = conference.folder
            # The screen saver's state is read at the desktop's service (without python3-dbusmock
            # it is not read).
            bus = {}
            if ScreenSaverService.missing():
                print("%s is missing: the screen saver's suppression is not read" % ScreenSaverService.missing())
            else:
                saver = ScreenSaverService(folder)
                bus = dict(DBUS_SESSION_BUS_ADDRESS=saver.address)
            helper = dp.free_port()
            # No sound server: the PulseAudio socket named does not exist, as on a machine
            # without one. The call goes on without sound, and the user is told so.
            no_sound = dict(PULSE_SERVER="unix:%s/no-sound-server/native" % folder)
            program = conference.sign_in(display, ZIVRA_HELPER_PORT=str(helper), **bus, **no_sound)
            display.screenshot("conference-signed-in")
            step("signed in")
            if saver:
                self.assertEqual(saver.calls(), [])

            long_form = os.environ.get("KEM_LONG_TESTS") == "1"
            # How each join ends: the user's Ctrl+W; in the long form, two more joins in the same
            # run, ended by the conference (its peer asks the member to leave) and by the frame's
            # close. (A second call in one run has been seen to end by itself after about a
            # minute, its user's binding not renewed after the endpoint registered again.)
            endings = ["ctrl+w"] + (["conference", "close"] if long_form else [])
            next_video = None
            for road, ending in enumerate(endings):
                if road == 1:
                    # More peers, sending 1280 x 720: the next joins show four tiles.
                    for pname, pattern in LONG_FORM_PEERS:
                        ch.add_sized_participant(conference, pname, pattern, (1280, 720))
                        self.sizes[pname] = (1280, 720)
                    step("%d participants, two at 1280 x 720" % len(conference.participants))
                joins = len(conference.router_joins())
                if road == 0:
                    joined = conference.join_by_link(display, helper, joins)
                else:
                    # The next join by the manager's order (as when the room's call is taken on
                    # another device): the link screen after a call is the room-link road's.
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
                step("join %d: the tiles show" % (road + 1))
                if road == 0:
                    # The microphone that could not be opened: the status window says so (it
                    # opens as the call starts, under the call window that comes up then; the
                    # user's click on it shows it, then the call window takes the focus back).
                    status = dp.wait_for(lambda: display.window_id("Status"), 30)
                    self.assertIsNotNone(status, display.windows())
                    self.assertIn("KemAppCapturerStartAudio() returned error!", user.log())
                    call = display.run(["xdotool", "getactivewindow"]).stdout.strip()
                    display.run(["xdotool", "windowactivate", "--sync", status])
                    display.screenshot("conference-no-sound-device")
                    if call:
                        display.run(["xdotool", "windowactivate", "--sync", call])
                self.assertIsNotNone(view, "%s\n%s" % (display.tree()[-4000:], conference.router.lines[-30:]))
                video, container, tiles = view
                self.assertEqual([c[0] for c in children(display, video)], [container])
                self.assertTrue(dp.wait_for(lambda: registered_video_ids(user.log())[-1:] == [video], 60),
                                "%s %s" % (video, registered_video_ids(user.log())))
                if next_video:
                    # The window readied after the last ending is the one that shows this call.
                    self.assertEqual(video, next_video)
                window = str(int(re.search(r"Parent window id: (0x[0-9a-f]+)",
                                           display.run(["xwininfo", "-children", "-id", video]).stdout).group(1), 16))
                # The screen saver is held off during the call.
                if saver:
                    self.assertTrue(dp.wait_for(saver.suppressed, 60), saver.calls())
                if road == 0:
                    self.assertIn('"%s - %s"' % (dp.TITLE, conference.ROOM), display.run(["xwininfo", "-id", window]).stdout)
                self.tiles_show_their_participants(display, conference, tiles, road, folder)
                stats = conference.stats()
                print("router counters:", stats)
                self.assertGreater(stats[int(member)]["tx video"][2], 0)
                if road == 1 and long_form:
                    # Still in the call 100 s after the new registration (its bind-user wait is 90 s).
                    def gone():
                        return [l for l in conference.router.lines if l.startswith("terminated %s " % member)]
                    dp.wait_for(gone, max(0.0, 100 - (time.monotonic() - registered_at)))
                    self.assertFalse(gone(), user.log()[-3000:])
                step("tiles read")
                if road == 0:
                    self.resize_burst(display, user, program, window, video, container)
                    step("resized")
                    if long_form:
                        # After the resizes each tile shows its whole picture at its new size (a
                        # tile narrower than its picture's aspect cuts it at an odd offset: the
                        # renderer once took its colours a pixel off there, 21-26 dB).
                        self.tiles_show_their_participants(display, conference, renderer_view(display)[2],
                                                           road, folder, "-resized")
                        step("tiles read after the resizes")
                    self.toolbar_on_mouse_move(display, window, video, container, folder)
                    step("floating toolbar came and went")

                ended = "terminated %s " % member
                left_mark = len(conference.manager.lines)
                log_mark = len(user.log())
                registered = len(registered_video_ids(user.log()))
                inhibits = saver.calls().count("Inhibit") if saver else 0
                if ending == "ctrl+w":
                    # Ctrl+W with the pointer over the video, where the keys reach the renderer's
                    # windows and the library reports them: the layout request (1018, operation 2)
                    # and then the leave.
                    display.run(["xdotool", "windowactivate", "--sync", window])
                    info = display.run(["xwininfo", "-id", video]).stdout
                    display.run(["xdotool", "mousemove",
                                 str(int(re.search(r"Absolute upper-left X:\s+(-?\d+)", info).group(1)) + 100),
                                 str(int(re.search(r"Absolute upper-left Y:\s+(-?\d+)", info).group(1)) + 100)])
                    display.run(["xdotool", "key", "--clearmodifiers", "ctrl+w"])
                    self.assertTrue(program.wait_log("Leaving the conference by Ctrl+W", 60), user.log()[log_mark:][-3000:])
                    self.assertIn("ZD <- ZIVRA_CLIENT_OUT_EVENT_KEYDOWN", user.log()[log_mark:])
                    self.assertTrue(dp.wait_for(lambda: [l for l in conference.router.lines if l.startswith(ended)], 60),
                                    "%s\n%s" % (conference.router.lines[-20:], user.log()[log_mark:][-3000:]))
                    after = user.log()[log_mark:]
                    self.assertIn("layout subfunction = 2", after)
                    self.assertLess(after.index("layout subfunction = 2"), after.index(LEAVE_LINE), after[-3000:])
                elif ending == "conference":
                    # The conference peer ends the member: the controller's "Call Ended" message
                    # (a message box of the program's own) and the same clean-up.
                    titled = set(titled_windows(display, dp.TITLE))
                    self.assertEqual(router_command(conference, "leave %s" % member), "ok",
                                     conference.router.lines[-10:])
                    self.assertTrue(program.wait_log("Conference termination: conclusionType = 1", 60),
                                    "%s\n%s" % (conference.router.lines[-20:], user.log()[log_mark:][-3000:]))
                    self.assertNotIn("User will be logged out", user.log()[log_mark:])
                    box = dp.wait_for(lambda: set(titled_windows(display, dp.TITLE)) - titled, 60)
                    display.screenshot("conference-call-ended")
                    self.assertTrue(box, display.windows())
                    self.assertNotIn("APP_STRINGS_", user.log()[log_mark:])
                    display.run(["xdotool", "windowactivate", "--sync", box.pop()])
                    display.run(["xdotool", "key", "Return"])
                else:
                    # The user closes the call window (the frame's close, through the window
                    # manager): the program leaves and the conference peer hears the member end.
                    if renderer_view(display) is None and [l for l in conference.router.lines if l.startswith(ended)]:
                        print("road %d: the call ended before the window was closed" % (road + 1))
                    else:
                        display.run(["wmctrl", "-i", "-c", window])
                    self.assertTrue(dp.wait_for(lambda: [l for l in conference.router.lines if l.startswith(ended)], 60),
                                    "%s\n%s" % (conference.router.lines[-20:], user.log()[-3000:]))
                # The clean-up: the window hides, a new call window registers a new VideoContent,
                # and the screen saver may run again.
                self.assertTrue(dp.wait_for(lambda: not viewable(display, window), 60))
                self.assertTrue(dp.wait_for(lambda: len(registered_video_ids(user.log())) > registered, 60))
                next_video = registered_video_ids(user.log())[-1]
                self.assertNotEqual(next_video, video)
                if saver:
                    self.assertTrue(dp.wait_for(lambda: not saver.suppressed(), 60), saver.calls())
                    self.assertEqual(saver.calls().count("Inhibit"), inhibits)
                display.screenshot("conference-left-%d" % (road + 1))
                step("left by %s" % ending)
                print("road %d ended by %s: VideoContent %s, the next %s, screen saver calls %s" %
                      (road + 1, ending, video, next_video, saver.calls() if saver else "not read"))
            self.own_meeting_from_the_tray(display, user, program, conference, left_mark, step)
            self.assertIsNone(program.process.poll())
        finally:
            if folder and dp.ARTEFACTS:
                os.makedirs(dp.ARTEFACTS, exist_ok=True)
                with open(os.path.join(dp.ARTEFACTS, "conference-program.log"), "w") as f:
                    f.write(user.log())
            if conference:
                conference.close()
            if saver:
                saver.close()
            user.close()
            display.close()


def main():
    return ch.program_test_main(__doc__)


if __name__ == "__main__":
    sys.exit(main())
