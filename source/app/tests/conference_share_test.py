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
  printed, at least 30 dB); the program hears of its own share and the video area keeps its
  tiles, none for the share it sends; "Stop Sharing" in the same drop-down ends it at the peer;
- the far-end camera pad: the conference names bo's camera as one to steer (its camera table);
  the camera button on bo's row in the participants pane opens the pad, which pins bo, reads the
  layout, sets the limit 0 and answers once (the bridge's log, in that order); the pad's "up"
  reaches the conference as a camera command for bo; closing the pad unpins bo and puts the
  remembered limit back, and both participants' video comes back;
- a remote share: a third participant peer shares an xlogo window of its own; the program hears
  of it and shows it in a tile of the call window (its colours read back with xwd);
- a participant without video (that third peer has no camera, its share ended): a row of its own
  in the participants list (the rows read from the pane's pixels), no tile in the video area,
  which holds the two cameras' tiles and the labelled self view;
- the only screen shared from the share drop-down with the camera and microphone muted: the
  window becomes the 410 x 120 strip and nothing under it (VideoContent, the renderer's window,
  its tiles; xwininfo) is taller than the strip; the sharing bar's share button shows another tip
  than the floating toolbar's "Start Sharing" showed before (its stop); "Stop Sharing" on the
  sharing bar brings the window back with the participants list at its full height (the same
  height and the same count label's pixels as before the share: no scroll bar over it) and the
  mute indicators shown again while camera and microphone stay muted; then both are unmuted;
- the program's camera is the fake V4L2 node of tests/peers/fakecamera (desktop_program_test's
  fake_camera): the library lists and selects it, and a participant peer decodes its stamped
  frames through the conference peer;
- the "Conference Status" window opened from the configuration window (the toolbar's settings
  button, Status, "Show Conference Status") after the GUI's debug records are switched on through
  the hidden log filter (Ctrl, D): the show asks the library to gather (operation 4); bo's row
  (640x360, an FPS triple) and its receive rate against what the conference peer took from bo
  over the same seconds (within 20 %); the Send row's "Actual" above 0, "W x H:" the encoder's
  640 x 360 (smaller on a starved machine), and its video rate against what the conference peer
  took from the program (within 20 %), "Ping:" a figure in milliseconds against the router the
  library names (its conference address on loopback), the window's figures read from its line in
  the program's log; "200 Kbps" in the send box (one cap request) brings what the conference peer takes from
  the program under 260 kbps; ending the call closes the window, whose hide stops the gathering
  (operation 5 after the 4);
- before that, the toolbar's camera and microphone buttons at the peers: muted, the conference
  peer takes no video (no audio) from the program and a participant peer decodes no new frame
  of it; unmuted, they come back (the microphone is a private PulseAudio's 440 Hz sine source,
  checked only where pulseaudio and pactl are installed).
Screenshots of each step are kept in the artefacts folder.

The conference peer runs without its silence watchdog: while the program's camera and microphone
are muted it sends nothing a real router would miss.

Usage: conference_share_test.py <program> <artefacts folder> [unittest arguments]
Exits 77 (skipped) when a tool, a peer program or network namespaces are missing.
"""
import glob
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
import unittest
import urllib.parse

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import conference_harness as ch  # noqa: E402
import conference_program_test as cp  # noqa: E402
import desktop_program_test as dp  # noqa: E402

TOOLBAR_SIZE = (789, 59)
# Centres of the floating toolbar's buttons from its left edge (participants, chat, layout, full
# screen, share ...: 55-pixel images in a row of fixed width), and the drop-down arrow's zone.
SHARE_BUTTON_X = 257
CAMERA_BUTTON_X = 431
MIC_BUTTON_X = 486
CONFIGURATION_BUTTON_X = 606
LAYOUT_ARROW = (147, 13)
# Rows of an item-list drop-down from its top: the first at 19 (share) or 16 (layout), 22 or 25
# apart; the share list's "Stop Sharing" follows a separator.
SHARE_ROW = (19, 22)
LAYOUT_ROW = (16, 25)
# The renderer's tile of the program's own camera (its self view, "Preview").
OWN = 1
# The participant count's label in the call window's client area (x, y, w, h).
COUNT_LABEL = (19, 57, 120, 20)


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


def in_order(text, steps):
    """Whether the texts appear in text one after the other."""
    at = 0
    for step in steps:
        at = text.find(step, at)
        if at < 0:
            return False
        at += len(step)
    return True


def pixel(display, x, y):
    """The colour (r, g, b) of the screen at x, y."""
    out = display.run(["import", "-window", "root", "-crop", "1x1+%d+%d" % (x, y), "-depth", "8", "txt:-"]).stdout
    m = re.search(r"\((\d+),(\d+),(\d+)", out.splitlines()[-1] if out else "")
    return tuple(int(v) for v in m.groups()) if m else (255, 255, 255)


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
        self.log_read = {}
        self.log_text = ""
        self.folders = []
        self.sound = None
        self.tips = set()

    def tearDown(self):
        for c in self.clients:
            if c.poll() is None:
                c.terminate()
                c.wait(5)
        if self.conference:
            self.conference.close()
        self.user.close()
        self.display.close()
        for folder in self.folders:
            shutil.rmtree(folder, ignore_errors=True)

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

    def press_toolbar_button(self, x, line, shot):
        """Clicks the toolbar's button at x from its corner until the program logs line (a click
        that came while the toolbar faded in or out, or that another window took, is given again,
        at most three times; the log is read again before each new click, so a press that took
        is never given twice)."""
        mark = len(self.log())
        for attempt in range(3):
            bar = self.show_toolbar()
            self.click(bar[0] + x, bar[1] + 40)
            if dp.wait_for(lambda: line in self.log_since(mark), 10):
                return
            self.display.screenshot("share-%s-missed-%d" % (shot, attempt))
            print("the toolbar's press for %r did not take (toolbar at %s): %s"
                  % (line, bar, top_windows(self.display)))
        self.fail("%r never logged: %s" % (line, self.log_since(mark)[-3000:]))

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

    def choose_row(self, arrow, at, chosen, shot, mark):
        """Opens the drop-down of the toolbar button at arrow and clicks the row at(menu) once the
        drop-down stands still. With chosen, waits for what the choice must bring; a drop-down that
        closed without it (or never took the click) is opened and clicked again, at most three
        times, each miss printed with what the drop-down and the log showed."""
        display = self.display
        for attempt in range(3):
            bar, menu = self.open_drop_down(*arrow)
            # The place the program gives the drop-down once shown, read twice alike.
            def settled():
                first = drop_down(display, bar)
                time.sleep(0.3)
                return first if first and drop_down(display, bar) == first else None
            menu = dp.wait_for(settled, 10, 0.2) or menu
            display.screenshot(shot if attempt == 0 else "%s-again-%d" % (shot, attempt))
            self.click(*at(menu))
            if not chosen or dp.wait_for(chosen, 20):
                return
            layouts = [l[:160] for l in self.log_since(mark).splitlines() if "Setting layout" in l]
            print("the click at %s on the drop-down at %s brought nothing in 20 s (drop-down now %s, layout lines %s)"
                  % (at(menu), menu, drop_down(display, bar), layouts))
            display.screenshot("%s-missed-%d" % (shot, attempt))
        self.fail("no choice from the drop-down: %s" % self.log_since(mark)[-3000:])

    def participant_uri(self, name):
        """The conference URI of a participant peer (its leg at the conference peer)."""
        for line in self.conference.router.lines:
            if line.startswith("leg scip:%s@" % name):
                return line.split()[1]
        return None

    def camera_pad(self, member):
        """The conference names bo's camera as one to steer; bo's row gets the camera button; the
        pad pins bo, reads the layout, narrows it to 0 and answers; a pad button sends the camera
        command to the conference for bo; closing the pad unpins and puts the layout back."""
        display, conference, user = self.display, self.conference, self.user
        uri = self.participant_uri("bo")
        table = ("<ConfDataMessage><Version>1.0.1.0</Version><MessageId>1</MessageId><MessageType>Notify</MessageType>"
                 "<CameraTable><Full>true</Full><Updates><Cameras><InfoType>Add</InfoType><AltId>bo</AltId><CameraId>"
                 "camera</CameraId><CameraName>Front</CameraName><CameraType>PTZ</CameraType><CameraControl>Camera "
                 "Visca</CameraControl><CameraSource>1</CameraSource><CameraStatus>Ready</CameraStatus><ParticipantUri>"
                 "%s</ParticipantUri></Cameras></Updates></CameraTable></ConfDataMessage>" % uri)
        mark = len(self.log())
        self.assertTrue(self.router_command("generic %s ConfData %s"
                                            % (member, urllib.parse.quote(table, safe=":@._-"))))
        self.assertTrue(dp.wait_for(lambda: "ZIVRA_CLIENT_OUT_EVENT_FECC_LIST_UPDATED" in self.log_since(mark), 30))
        # bo's row: the second of the participants pane, its buttons shown under the pointer.
        window = self.call_window()
        display.run(["xdotool", "windowactivate", "--sync", window])
        origin = self.client_origin(window)
        row = (origin[0] + 150, origin[1] + 151)
        button = (origin[0] + 116, origin[1] + 179)

        chat = (origin[0] + 79, origin[1] + 179)

        def pad():
            # The row shows its buttons (its chat button first) once the pointer is over it.
            self.display.run(["xdotool", "mousemove", str(row[0]), str(row[1])])
            if not dp.wait_for(lambda: max(pixel(display, *chat)) < 200, 5):
                return None
            self.click(*button)
            return dp.wait_for(lambda: next(((x, y) for wid, name, w, h, x, y in top_windows(display)
                                              if (w, h) == (176, 164) and viewable(display, wid)), None), 5)
        mark = len(self.log())
        routed = len(conference.router.lines)
        opened = dp.wait_for(pad, 60, 1)
        display.screenshot("share-camera-pad")
        self.assertIsNotNone(opened, self.log_since(mark)[-3000:])
        # Pin, the layout read (its limit remembered), the limit 0, one answer.
        steps = ["Sending event for video pin", "ZIVRA_CLIENT_OUT_EVENT_SET_PARTICIPANT_VIDEO_MODE_DONE",
                 "participants_limit_manual = ", "Setting layout participants_limit_manual = 0,", "type: 1036"]
        self.assertTrue(dp.wait_for(lambda: in_order(self.log_since(mark), steps), 30), self.log_since(mark)[-3000:])
        opening = self.log_since(mark)
        done = opening.index("ZIVRA_CLIENT_OUT_EVENT_SET_PARTICIPANT_VIDEO_MODE_DONE")
        remembered = re.search(r"participants_limit_manual = (\d+), displaypreferred", opening[done:]).group(1)
        answers = opening.count("type: 1036")
        # The pad's "up": a camera command for bo's camera at the conference.
        self.click(opened[0] + 62, opened[1] + 52)

        def command():
            for line in conference.router.lines[routed:]:
                m = re.match(r"generic %s \S+ (\S+) ConfMsg (\S+)" % member, line)
                if m and urllib.parse.unquote(m.group(1)) == uri:
                    return urllib.parse.unquote(m.group(2))
            return None
        sent = dp.wait_for(command, 30)
        self.assertIsNotNone(sent, conference.router.lines[routed:][-10:])
        print("camera command at the conference for bo:", sent)
        self.assertIn("<CameraId>camera</CameraId><Command>Start</Command><Tilt>Up</Tilt>", sent)
        self.assertEqual(answers, 1)
        # Closing the pad: unpin, the remembered limit back, and the video of both again.
        mark = len(self.log())
        display.run(["xdotool", "key", "Escape"])
        steps = ["Sending event for video pin", "Setting layout participants_limit_manual = %s," % remembered, "type: 1036"]
        self.assertTrue(dp.wait_for(lambda: in_order(self.log_since(mark), steps), 30), self.log_since(mark)[-3000:])
        back = dp.wait_for(lambda: (lambda v: v if v and len(v[2]) == 2 + OWN else None)(cp.renderer_view(display)), 60,
                           0.5)
        display.screenshot("share-camera-pad-closed")
        self.assertIsNotNone(back, display.tree()[-3000:])

    def router_command(self, line):
        """A command of the conference peer, once it answered it ("ok LINE" or "fail LINE")."""
        router = self.conference.router
        mark = len(router.lines)
        router.process.stdin.write(line + "\n")
        router.process.stdin.flush()
        answer = dp.wait_for(lambda: next((l for l in router.lines[mark:] if l in ("ok " + line, "fail " + line)), None),
                             30)
        return answer == "ok " + line

    def client_origin(self, window):
        out = self.display.run(["xwininfo", "-id", window]).stdout
        return (int(re.search(r"Absolute upper-left X:\s+(-?\d+)", out).group(1)),
                int(re.search(r"Absolute upper-left Y:\s+(-?\d+)", out).group(1)))

    def forward_stats(self):
        """The conference peer's counters: {participant's name: video bytes taken from it}, and when
        they were read."""
        router = self.conference.router
        mark = len(router.lines)
        self.assertTrue(self.router_command("stats"))
        stamp = time.monotonic()
        out = {}
        for line in router.lines[mark:]:
            m = re.match(r"forward-stats \d+ scip:([^@:;]+)\S* rx video \d+ (\d+) \d+", line)
            if m:
                out[m.group(1)] = int(m.group(2))
        return out, stamp

    def conference_status(self, member):
        """The configuration window from the toolbar; its camera Setup opens the fake camera's
        settings window, one step and Close; Status, "Show Conference Status" (the GUI's
        debug records switched on first through the hidden log filter): the window asks the
        library to gather (operation 4) and shows bo's row (name, 640x360, receive kbps, an FPS
        triple) whose kbps follows what the conference peer forwarded of bo over the same seconds
        (within 20 %), and the Send row: "Actual" above 0, the encoder's 16:9 size ("640 x 360")
        and the video rate against what the conference peer took from us (within 20 %). "200 Kbps"
        in the send box brings what the conference peer takes from us under 260 kbps; then the
        camera and microphone buttons at the peers. Ending the call from the call window closes
        it, and the hide stops the gathering (operation 5 after 4)."""
        display, user = self.display, self.user
        bar = self.show_toolbar()
        self.click(bar[0] + CONFIGURATION_BUTTON_X, bar[1] + 40)
        settings = dp.wait_for(lambda: display.window_id("Configuration and Status"), 30)
        self.assertIsNotNone(settings, display.windows())
        # It opens on its devices: the camera's list holds the fake camera (read from the log above).
        display.screenshot("share-settings-devices")
        self.log_filter(settings, " ".join(["FATAL", "ERROR", "WARNING", "INFO@AppGui", "INFO@AppEmcpClient", "INFO@KemApp",
                                            "INFO@App", "INFO@AppGuiUser", "INFO@AppWebProxy", "DEBUG@AppGui"]))
        display.run(["xdotool", "windowactivate", "--sync", settings])
        origin = self.client_origin(settings)
        # Setup, enabled in the call: the camera's settings window (the fake camera's four
        # settings); a step on the first one changes it, Close ends the window.
        properties = None
        for _ in range(3):
            self.click(origin[0] + 715, origin[1] + 312)  # Setup
            properties = dp.wait_for(lambda: display.window_id("Kem Test Camera Properties"), 10)
            if properties:
                break
        self.assertIsNotNone(properties, display.windows() + self.log()[-3000:])
        self.assertTrue(dp.wait_for(lambda: "SETUP_CAMERA: settings of Kem Test Camera shown" in self.log(), 10))
        display.run(["xdotool", "windowactivate", "--sync", properties])
        self.click_in(properties, 359 + 12, 12 + 11)  # "+" of Brightness
        display.screenshot("share-camera-settings")
        self.click_in(properties, 370 + 45, 12 + 30 * 4 + 8 + 13)  # Close
        self.assertTrue(dp.wait_for(lambda: display.window_id("Kem Test Camera Properties") is None, 20), display.windows())
        display.run(["xdotool", "windowactivate", "--sync", settings])
        self.click(origin[0] + 91, origin[1] + 60)  # Status
        mark = len(self.log())
        status = None
        for _ in range(3):
            self.click(origin[0] + 260, origin[1] + 137)  # Show Conference Status
            status = dp.wait_for(lambda: display.window_id("Conference Status"), 10)
            if status:
                break
        self.assertIsNotNone(status, display.windows())
        self.assertEqual(display.geometry(status)[2:], (1092, 570))
        # The show asks the library to gather its figures (operation 4), at the GUI's debug level.
        self.assertTrue(dp.wait_for(lambda: "Requesting enabledDisabled=4" in self.log_since(mark), 30),
                        self.log_since(mark)[-3000:])
        opened_mark = mark

        def figures(since=0.0):
            """The window's figures logged at or after since (time.time()): [(when, {name: cells},
            {send video, send actual, size})]."""
            rows = []
            for line in [l for l in self.log().splitlines() if "Conference Status: send" in l]:
                m = re.match(r"(\d\d)-(\d\d) (\d\d):(\d\d):(\d\d\.\d+) .*?Conference Status: send (\d+) kbps "
                             r"\(actual (\d+)\), (\d+ x \d+), receive \d+ kbps, ping ([^;]*); (.*?)\s*\[", line)
                if not m:
                    continue
                mon, day, hour, minute, sec = m.groups()[:5]
                when = time.mktime((time.localtime().tm_year, int(mon), int(day), int(hour), int(minute), 0, 0, 0, -1)) + \
                    float(sec)
                if when >= since:
                    send = {"video": int(m.group(6)), "actual": int(m.group(7)), "size": m.group(8),
                            "ping": m.group(9)}
                    rows.append((when, {cells.split("|")[0]: cells.split("|") for cells in m.group(10).split("; ") if cells},
                                 send))
            return rows
        opened = time.time()
        first = dp.wait_for(lambda: (lambda f: f if f and "bo" in f[-1][1] and int(f[-1][1]["bo"][2]) > 0 and
                                     f[-1][2]["actual"] > 0 else None)(figures(opened - 1)), 30)
        display.screenshot("share-conference-status")
        self.assertIsNotNone(first, self.log()[-2000:])
        # "Ping:" measures the router the library names (its conference address, scip:127.0.0.1:...):
        # a figure in milliseconds, "< 1" on loopback (the "0" the window opens with is no answer;
        # "--" would be none).
        pinged = dp.wait_for(lambda: (lambda f: f[-1][2]["ping"] if f and re.match(r"^(< 1|[1-9]\d*)$", f[-1][2]["ping"])
                                      else None)(figures(opened - 1)), 30)
        display.screenshot("share-conference-status-ping")
        self.assertIsNotNone(pinged, ([f[2]["ping"] for f in figures(opened - 1)][-10:],
                                      [l[-160:] for l in self.log_since(opened_mark).splitlines()
                                       if "ping" in l.lower() or "returned" in l][-10:]))
        print("Conference Status: Ping shows %r against the local router" % pinged)
        row, send = first[-1][1]["bo"], first[-1][2]
        self.assertEqual(row[1], "640x360")
        self.assertRegex(row[6], r"^\d+/\d+/\d+$")
        # The Send row: "W x H:" is the encoder's size, the camera's 640 x 480 encoded at 16:9: 640 x
        # 360, or smaller while the library finds the CPU short (320 x 180 on a starved machine).
        size = re.match(r"^(\d+) x (\d+)$", send["size"])
        self.assertTrue(size and 0 < int(size.group(1)) <= 640 and int(size.group(1)) * 9 == int(size.group(2)) * 16,
                        send["size"])
        # The receive figure of bo and the send figure of ours against the bytes the conference
        # peer took from bo and from us over the same seconds (the figures of the ticks between
        # the two readings of its counters).
        before, t0 = self.forward_stats()
        ours0, _ = self.member_video(member)
        w0 = time.time()
        dp.wait_for(lambda: len(figures(w0)) >= 6, 30)
        after, t1 = self.forward_stats()
        ours1, _ = self.member_video(member)
        w1 = time.time()
        ticks = [f for when, f, _ in figures(w0) if when <= w1 and "bo" in f]
        shown = [int(f["bo"][2]) for f in ticks]
        sent = [s["video"] for when, _, s in figures(w0) if when <= w1]
        forwarded = (after["bo"] - before["bo"]) * 8 / (t1 - t0) / 1000.0
        taken = (ours1 - ours0) * 8 / (t1 - t0) / 1000.0
        mean = sum(shown) / max(len(shown), 1)
        sent_mean = sum(sent) / max(len(sent), 1)
        print("Conference Status: bo %s at %.0f kbps (mean of %s over %.1f s), the conference peer forwarded %.0f kbps "
              "of bo" % (row[1], mean, shown, t1 - t0, forwarded))
        print("Conference Status: send %s at %.0f kbps (mean of %s; actual %d), the conference peer took %.0f kbps "
              "from us" % (send["size"], sent_mean, sent, send["actual"], taken))
        self.assertGreater(len(shown), 2)
        self.assertLess(abs(mean - forwarded), 0.2 * forwarded)
        self.assertGreater(len(sent), 2)
        self.assertLess(abs(sent_mean - taken), 0.2 * taken)

        # The send cap: "200 Kbps" chosen in the box (its list opened, the entry found by typing).
        # (Uncapped, the library sends 500 to 700 kbps of this camera on a quiet machine; it sends
        # less when it finds the CPU short, so that figure is printed, not held to.)
        mark = len(self.log())
        so = self.client_origin(status)
        shown_before = {w[0] for w in top_windows(display)}
        self.click(so[0] + 150, so[1] + 256)  # comboVideoSend
        listed = dp.wait_for(lambda: [w for w in top_windows(display) if w[0] not in shown_before and w[3] > 100 and
                                      viewable(display, w[0])], 10)
        display.screenshot("share-conference-status-send-list")
        self.assertTrue(listed, display.tree()[-3000:])
        display.run(["xdotool", "type", "--delay", "50", "200"])
        display.run(["xdotool", "key", "Return"])
        self.assertTrue(dp.wait_for(lambda: "Plug-in: SetVideo limit" in self.log_since(mark), 30),
                        self.log_since(mark)[-3000:])
        capped = time.monotonic()
        rates = []

        def under():
            rates.append(self.member_rate(member))
            return rates[-1] < 260
        self.assertTrue(dp.wait_for(under, 60, 0), rates)
        display.screenshot("share-conference-status-capped")
        print("after \"200 Kbps\" the conference peer takes %s kbps of our video (under 260 %.1f s after the cap)"
              % (["%.0f" % r for r in rates], time.monotonic() - capped))
        self.assertEqual(self.log_since(mark).count("Requesting video send max"), 1, self.log_since(mark)[-3000:])
        display.run(["wmctrl", "-i", "-c", settings])
        self.camera_mute(member, self.conference.participants[0][1])
        if self.sound:
            self.microphone_mute(member)
        else:
            print("no sound server here (pulseaudio, pactl): the microphone's button is not checked")

        # Ending the call (the call window's close: the window covers the video and its toolbar):
        # the program leaves and the window goes at its next tick, its hide stopping the gathering.
        ended = "terminated %s " % member
        display.run(["wmctrl", "-i", "-c", self.call_window()])
        self.assertTrue(dp.wait_for(lambda: [l for l in self.conference.router.lines if l.startswith(ended)], 60))
        start = time.monotonic()
        gone = dp.wait_for(lambda: not display.window_id("Conference Status"), 30)
        print("Conference Status closed %.1f s after the conference peer heard the call end" % (time.monotonic() - start))
        display.screenshot("share-call-ended")
        self.assertTrue(gone, display.windows())
        self.assertTrue(dp.wait_for(lambda: in_order(self.log_since(opened_mark), ["Requesting enabledDisabled=4",
                                                                                  "Requesting enabledDisabled=5"]), 30),
                        self.log_since(opened_mark)[-3000:])

    def click(self, x, y):
        self.display.run(["xdotool", "mousemove", str(x), str(y), "click", "1"])

    def click_in(self, window, x, y):
        self.display.run(["xdotool", "mousemove", "--window", window, str(x), str(y), "click", "1"])

    def log(self):
        """The program's log so far, without the decoders' size notes (read on from where the
        last call stopped: the sanitizer build's log grows by megabytes)."""
        for path in sorted(glob.glob(os.path.join(self.user.dirs["data"], "Zivra", "Data", "*", "ZivraDesktop_*.log"))):
            with open(path, "rb") as f:
                f.seek(self.log_read.get(path, 0))
                data = f.read()
            end = data.rfind(b"\n") + 1
            self.log_read[path] = self.log_read.get(path, 0) + end
            self.log_text += "".join(line + "\n" for line in data[:end].decode("utf-8", "replace").splitlines()
                                     if "KemSvcDecoderOutput" not in line and "KemSocketEngine" not in line)
        return self.log_text

    def log_since(self, mark):
        return self.log()[mark:]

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

    def section(self, name):
        now = time.monotonic()
        print("%5.1f s  %s" % (now - self.started, name), flush=True)

    def own_camera(self, peer):
        """The program's camera is the fake one (tests/peers/fakecamera): the library lists it and
        selects it, and a participant peer decodes its stamped frames through the conference
        peer (stamps past the peers' own 60-frame patterns)."""
        self.assertTrue(dp.wait_for(lambda: "Camera found: Kem Test Camera" in self.log(), 30), self.log()[-3000:])
        self.assertIn("Device Kem Test Camera at index 0 (camera) is selected", self.log())
        seen = dp.wait_for(lambda: (lambda d: d if d[3] >= 60 else None)(self.conference.decoded(peer)), 60, 0.5)
        print("the program's camera at bo: decoded (frames, distinct stamps, lowest, highest) =",
              seen or self.conference.decoded(peer))
        self.assertIsNotNone(seen)

    def member_video(self, member, medium="video"):
        """The video (or audio) bytes the conference peer took from a member so far, and when."""
        router = self.conference.router
        mark = len(router.lines)
        self.assertTrue(self.router_command("stats"))
        stamp = time.monotonic()
        for line in router.lines[mark:]:
            m = re.match(r"forward-stats %s \S+ rx video \d+ (\d+) \d+ audio \d+ (\d+) \d+" % member, line)
            if m:
                return int(m.group(1 if medium == "video" else 2)), stamp
        return 0, stamp

    def member_rate(self, member, seconds=2.0, medium="video"):
        """The video (or audio) rate in kbps the conference peer takes from a member over about
        seconds."""
        b0, t0 = self.member_video(member, medium)
        time.sleep(seconds)
        b1, t1 = self.member_video(member, medium)
        return (b1 - b0) * 8 / (t1 - t0) / 1000.0

    def camera_mute(self, member, peer):
        """The toolbar's camera button mutes the camera: the conference peer takes no video from
        us and the participant peer decodes no new frame of ours (its highest stamp stands still);
        pressed again, the conference peer takes our video again. (That the participant peer then
        decodes it needs the peer to follow the camera's new source after the restart.)"""
        display = self.display
        for mute, word in ((True, "mute"), (False, "unmute")):
            self.press_toolbar_button(CAMERA_BUTTON_X, "WE are trying to %s camera" % word, "camera-" + word)
            rates, stamps = [], []

            def quiet():
                """No video from us over a window, and no new frame of ours at the peer."""
                before = self.conference.decoded(peer)[3]
                rates.append(self.member_rate(member, 1.0))
                stamps.append(self.conference.decoded(peer)[3])
                return rates[-1] == 0 and stamps[-1] == before
            if mute:
                self.assertTrue(dp.wait_for(quiet, 30, 0), (rates, stamps))
                display.screenshot("share-camera-muted")
            else:
                self.assertTrue(dp.wait_for(lambda: rates.append(self.member_rate(member, 1.0)) or rates[-1] > 0, 30, 0),
                                rates)
                display.screenshot("share-camera-unmuted")
            print("camera %sd: the conference peer takes %s kbps of our video%s"
                  % (word, ["%.0f" % r for r in rates], "; the peer's highest stamp of ours %s" % stamps if mute else ""))

    def microphone_mute(self, member):
        """The program's microphone is the private sound server's tone: the toolbar's microphone
        button mutes it (the conference peer takes no audio from us) and unmutes it again."""
        sending = []
        self.assertTrue(dp.wait_for(lambda: sending.append(self.member_rate(member, 1.0, "audio")) or sending[-1] > 0,
                                    30, 0), sending)
        for mute, word in ((True, "mute"), (False, "unmute")):
            self.press_toolbar_button(MIC_BUTTON_X, "WE are trying to %s\t" % word, "microphone-" + word)
            rates = []
            self.assertTrue(dp.wait_for(lambda: rates.append(self.member_rate(member, 1.0, "audio")) or
                                        (rates[-1] == 0) == mute, 30, 0), rates)
            self.display.screenshot("share-microphone-%sd" % word)
            print("microphone %sd: the conference peer takes %s kbps of our audio (%.0f before)"
                  % (word, ["%.0f" % r for r in rates], sending[-1]))

    def sound_server(self):
        """A private PulseAudio whose default source is a 440 Hz sine (the program's microphone)
        and whose default sink is a null sink: the environment that gives it to the program, or
        None without pulseaudio and pactl."""
        if not (shutil.which("pulseaudio") and shutil.which("pactl")):
            return None
        folder = tempfile.mkdtemp(prefix="zd-pulse-")
        self.folders.append(folder)
        server, env, up = dp.start_sound_server(folder, [
            "load-module module-null-sink sink_name=out", "set-default-sink out",
            "load-module module-sine-source source_name=tone frequency=440 rate=48000", "set-default-source tone"])
        self.clients.append(server)
        return env if up else None

    def log_filter(self, settings, expression):
        """The configuration window's hidden keys (Ctrl, then D) open "Log Filter"; the expression
        typed there and OK set the library's log filter."""
        display = self.display
        window = None
        for _ in range(3):
            display.run(["xdotool", "windowactivate", "--sync", settings])
            display.run(["xdotool", "key", "--window", settings, "ctrl"])
            display.run(["xdotool", "key", "--window", settings, "d"])
            window = dp.wait_for(lambda: display.window_id("Log Filter"), 10)
            if window:
                break
        self.assertIsNotNone(window, display.windows())
        display.run(["xdotool", "windowactivate", "--sync", window])
        origin = self.client_origin(window)
        self.click(origin[0] + 190, origin[1] + 86)  # the expression's line
        display.run(["xdotool", "key", "ctrl+a"])
        display.run(["xdotool", "type", "--delay", "5", expression])
        display.screenshot("share-log-filter")
        self.click(origin[0] + 208, origin[1] + 141)  # OK
        self.assertTrue(dp.wait_for(lambda: not display.window_id("Log Filter"), 10), display.windows())

    def grab(self, box):
        """The screen's pixels in box (x, y, w, h) as rgb bytes."""
        return subprocess.run(["import", "-window", "root", "-crop", "%dx%d+%d+%d" % (box[2], box[3], box[0], box[1]),
                               "-depth", "8", "rgb:-"], env=self.display.env, capture_output=True).stdout

    def participants_list(self, window):
        """The participants pane as the user sees it: (the list's height, its rows, the count
        label's pixels). The list is the longest light stretch down the pane at x 250 (clear of the
        rows' names and buttons); a row ends in a one- or two-pixel light grey line."""
        display = self.display
        display.run(["xdotool", "mousemove", "5", "5"])
        origin = self.client_origin(window)
        height = cp.x_geometry(display, window)[1]
        column = self.grab((origin[0] + 250, origin[1], 1, height))
        runs, start = [], None
        for y in range(height + 1):
            light = y < height and min(column[3 * y:3 * y + 3]) > 150
            if light and start is None:
                start = y
            elif not light and start is not None:
                runs.append((start, y))
                start = None
        if not runs:
            return 0, 0, b""
        top, bottom = max(runs, key=lambda r: r[1] - r[0])
        rows, line = 0, 0
        for y in range(top, bottom):
            if 200 <= min(column[3 * y:3 * y + 3]) < 240:  # the list's own border is darker
                line += 1
            else:
                rows += 1 <= line <= 2
                line = 0
        return bottom - top, rows, self.grab((origin[0] + COUNT_LABEL[0], origin[1] + COUNT_LABEL[1]) + COUNT_LABEL[2:])

    def mute_indicators(self, window):
        """The mute-status toolbar where the call window puts it (100 pixels left of the client
        area's right edge, 20 below its top) when it is shown: (id, w, h), or None."""
        display = self.display
        origin = self.client_origin(window)
        corner = (origin[0] + cp.x_geometry(display, window)[0] - 100, origin[1] + 20)
        for wid, _, w, h, x, y in top_windows(display):
            if abs(x - corner[0]) <= 2 and abs(y - corner[1]) <= 2 and 20 <= w < 200 and 20 <= h < 60 and viewable(display, wid):
                return wid, w, h
        return None

    def tip(self, place, shot, attempts=3):
        """The tooltip the control at place() shows once the pointer rests there: ((w, h), its
        pixels), its screenshot kept as shot; None when none came (place is asked again for each
        attempt: a toolbar may have to be brought back first)."""
        display = self.display
        for attempt in range(attempts):
            # A tip shown before has gone (Qt shows the next one in the same window).
            if any(viewable(display, t) for t in self.tips):
                display.run(["xdotool", "mousemove", "5", "5"])
                dp.wait_for(lambda: not any(viewable(display, t) for t in self.tips), 10)
            # Tip-sized windows only (asking the X server about each of the tree's windows takes
            # longer than a toolbar stays).
            tips = lambda: [w for w in top_windows(display) if 30 < w[2] < 400 and w[3] < 40 and viewable(display, w[0])]
            before = {w[0] for w in tips()}
            point = place()
            for i in range(3):
                display.run(["xdotool", "mousemove", str(point[0] + i), str(point[1])])
            found = dp.wait_for(lambda: [w for w in tips() if w[0] not in before], 10)
            if found:
                break
            display.screenshot("%s-missed-%d" % (shot, attempt))
            print("no tip at %s: %s" % (point, tips()))
        else:
            return None
        wid, _, w, h, x, y = found[0]
        self.tips.add(wid)

        def settled():
            first = self.grab((x, y, w, h))
            return first if first and self.grab((x, y, w, h)) == first else None
        pixels = dp.wait_for(settled, 10, 0.2)
        subprocess.run(["import", "-window", "root", "-crop", "%dx%d+%d+%d" % (w, h, x, y),
                        os.path.join(dp.ARTEFACTS, shot + ".png")], env=display.env)
        display.screenshot(shot + "-screen")
        return (w, h), pixels

    def share_layout(self, window):
        """The call window's layout through a share of the only screen, as the user meets it:

        - a participant without video (dee, a peer without a camera, its share ended): the
          participants list has its row and the video area the tiles the renderer's layout gives,
          one per participant's camera and the labelled self view; dee, with no video source, gets
          none;
        - camera and microphone muted, the screen shared from the floating toolbar: the window is
          the 410 x 120 strip and nothing under it (VideoContent, the renderer's windows and tiles)
          is taller than it; the sharing bar's share button offers to stop the share (its tip is
          not the "Start Sharing" tip the floating toolbar's button showed before);
        - "Stop Sharing" on the sharing bar: the window is back, the participants list has the
          height and the count label the pixels they had before the share, and the mute
          indicators show again while the camera and the microphone are still muted."""
        display, conference, user = self.display, self.conference, self.user
        # dee has no camera: a row of its own, and no tile (the renderer's tiles are cameras' and
        # the self view's).
        listed = dp.wait_for(lambda: (lambda p: p if p[1] == self.rows_at_join + 1 else None)(
            self.participants_list(window)), 30, 0.5)
        view = dp.wait_for(lambda: (lambda v: v if v and len(v[2]) == len(conference.participants) + OWN else None)(
            cp.renderer_view(display)), 60, 0.5)
        display.screenshot("share-without-video")
        self.assertIsNotNone(listed, self.participants_list(window)[:2])
        self.assertIsNotNone(view, cp.renderer_view(display))
        print("a participant without video: %d rows in the list, %d tiles %s" % (listed[1], len(view[2]), view[2]))
        # The xlogo windows go: the share list holds the screen alone.
        for c in self.clients:
            if c.poll() is None and c.args and c.args[0] == "xlogo":
                c.terminate()
                c.wait(5)
        self.assertTrue(dp.wait_for(lambda: not window_of(display, "ShareMe") and not window_of(display, "PeerWin"), 20))
        # Camera and microphone muted: the indicators at the window's top right.
        # (The indicators are made anew with each change: their line tells that the press took.)
        self.press_toolbar_button(CAMERA_BUTTON_X, "Microphone muted= 0, Camera muted= 1", "layout-camera-mute")
        self.press_toolbar_button(MIC_BUTTON_X, "Microphone muted= 1, Camera muted= 1", "layout-microphone-mute")
        self.assertTrue(dp.wait_for(lambda: self.mute_indicators(window), 20), top_windows(display))
        before = cp.x_geometry(display, window)
        pane = dp.wait_for(lambda: (lambda p: p if p[0] > 200 else None)(self.participants_list(window)), 20)
        self.assertIsNotNone(pane, self.participants_list(window)[:2])
        display.screenshot("share-layout-before")
        start_tip = self.tip(lambda: (lambda bar: (bar[0] + SHARE_BUTTON_X, bar[1] + 40))(self.show_toolbar()),
                             "share-tip-start")
        self.assertIsNotNone(start_tip)
        print("before the share: list %d pixels high, %d rows; indicators %s; the share button's tip %s"
              % (pane[0], pane[1], self.mute_indicators(window), start_tip[0]))

        mark = len(self.log())
        self.choose_row((SHARE_BUTTON_X, 40), lambda menu: (menu[0] + 50, menu[1] + SHARE_ROW[0]),
                        lambda: "Sharing screen with index : 1" in self.log_since(mark), "share-screen-list", mark)
        strip = dp.wait_for(lambda: (lambda g: g if g and g[:2] == (410, 120) else None)(cp.x_geometry(display, window)),
                            30)
        self.assertIsNotNone(strip, cp.x_geometry(display, window))

        def fits():
            """VideoContent, the renderer's window and its tiles within the strip's height."""
            v = cp.renderer_view(display)
            if not v:
                return None
            content, inner = cp.x_geometry(display, v[0]), cp.x_geometry(display, v[1])
            if content[3] + content[1] <= strip[1] and inner[1] <= content[1] and \
                    all(t[4] + t[2] <= inner[1] for t in v[2]):
                return content, inner, v[2]
            return None
        fitted = dp.wait_for(fits, 30, 0.5)
        display.screenshot("share-strip")
        v = cp.renderer_view(display)
        self.assertIsNotNone(fitted, "window %s, VideoContent %s, renderer %s, tiles %s"
                             % (strip, v and cp.x_geometry(display, v[0]), v and cp.x_geometry(display, v[1]), v and v[2]))
        print("the strip %s: VideoContent %s, the renderer's window %s, tiles %s" % (strip[:2], fitted[0], fitted[1], fitted[2]))
        sharing_bar = dp.wait_for(lambda: display.window_id("You are now sharing your screen"), 30)
        self.assertIsNotNone(sharing_bar, display.windows())
        bx, by = self.client_origin(sharing_bar)
        # Qt shows the tips of the active window's controls.
        display.run(["xdotool", "windowactivate", "--sync", sharing_bar])
        stop_tip = self.tip(lambda: (bx + 27, by + 30), "share-tip-sharing")
        self.assertIsNotNone(stop_tip)
        print("the sharing bar's share button: tip %s (before the share %s)" % (stop_tip[0], start_tip[0]))
        self.assertNotEqual(stop_tip[1], start_tip[1])

        # "Stop Sharing" on the sharing bar (the screen, a separator, then the stop).
        mark = len(self.log())
        stopped = False
        for _ in range(4):
            display.run(["xdotool", "mousemove", "5", "5"])
            shown = {w[0] for w in top_windows(display)}
            self.click(bx + 27, by + 30)
            menu = dp.wait_for(lambda: [w for w in top_windows(display) if w[0] not in shown and w[3] > 40 and
                                        viewable(display, w[0])], 10)
            display.screenshot("share-screen-stop-list")
            if not menu:
                continue
            mx, my = self.client_origin(menu[0][0])
            self.click(mx + 50, my + SHARE_ROW[0] + SHARE_ROW[1] + 3)
            if dp.wait_for(lambda: "Screen share stopped" in self.log_since(mark), 20):
                stopped = True
                break
        self.assertTrue(stopped, self.log_since(mark)[-3000:])
        back = dp.wait_for(lambda: (lambda g: g if g and g[:2] == before[:2] else None)(cp.x_geometry(display, window)), 30)
        display.screenshot("share-layout-back")
        self.assertIsNotNone(back, "%s %s" % (cp.x_geometry(display, window), before))
        after = dp.wait_for(lambda: (lambda p: p if p[0] == pane[0] and p[2] == pane[2] else None)(
            self.participants_list(window)), 30, 0.5)
        indicators = dp.wait_for(lambda: self.mute_indicators(window), 30)

        def laid_out():
            """The renderer's window at VideoContent's size again, its tiles past the strip's."""
            v = cp.renderer_view(display)
            if not v or not v[2]:
                return None
            content, inner = cp.x_geometry(display, v[0]), cp.x_geometry(display, v[1])
            return v if inner[:2] == content[:2] and max(t[2] for t in v[2]) > strip[1] else None
        video = dp.wait_for(laid_out, 30, 0.5)
        display.screenshot("share-layout-after")
        now = self.participants_list(window)
        print("after the share: list %d pixels high (%d before), %d rows, count label %s; indicators %s"
              % (now[0], pane[0], now[1], "as before" if now[2] == pane[2] else "changed", indicators))
        self.assertIsNotNone(after, (now[:2], pane[:2]))
        self.assertIsNotNone(indicators, top_windows(display))
        self.assertIsNotNone(video, cp.renderer_view(display))
        for x, line, shot in ((CAMERA_BUTTON_X, "Microphone muted= 1, Camera muted= 0", "layout-camera-unmute"),
                              (MIC_BUTTON_X, "Microphone muted= 0, Camera muted= 0", "layout-microphone-unmute")):
            self.press_toolbar_button(x, line, shot)

    def test_shares_and_layout_from_the_call_window(self):
        display, user = self.display, self.user
        self.started = time.monotonic()
        self.conference = conference = ch.Conference(user, router_arguments=["--watchdog-ms", "0"])
        helper = dp.free_port()
        self.sound = self.sound_server()
        conference.sign_in(display, fake_camera=True, ZIVRA_HELPER_PORT=str(helper), **(self.sound or {}))
        joins = len(conference.router_joins())
        self.assertTrue(conference.join_by_link(display, helper, joins),
                        "%s\n%s" % (conference.router.lines[-20:], user.log()[-4000:]))
        member = conference.router_joins()[-1].split()[1]
        # A tile per participant, and the program's own camera's ("Preview").
        view = dp.wait_for(lambda: (lambda v: v if v and len(v[2]) == len(conference.participants) + OWN else None)(
            cp.renderer_view(display)), 120)
        self.assertIsNotNone(view, display.tree()[-4000:])
        display.screenshot("share-joined")
        # The participants list's rows: the program's user and the two participants.
        self.rows_at_join = dp.wait_for(lambda: (lambda p: p[1] if p[1] >= len(conference.participants) + 1 else None)(
            self.participants_list(self.call_window())), 30, 0.5)
        self.assertEqual(self.rows_at_join, len(conference.participants) + 1, self.participants_list(self.call_window())[:2])
        bo, cy = conference.participants[0][1], conference.participants[1][1]

        self.section("joined")
        # ---- The layout from the toolbar: one participant, then automatic again.
        for row, limit, tiles in ((2, "1", 1 + OWN), (0, None, None)):
            mark = len(self.log())
            routed = len(conference.router.lines)
            # Rows: Automatic, No Video Feed, -1-, -2- ...
            chosen = lambda: "Setting layout participants_limit_manual = %s," % limit in self.log_since(mark)
            self.choose_row(LAYOUT_ARROW, lambda menu: (menu[0] + menu[2] // 2, menu[1] + LAYOUT_ROW[0] + row * LAYOUT_ROW[1]),
                            chosen if limit else None, "share-layout-list-%d" % row, mark)
            got = dp.wait_for(lambda: (lambda v: v if v and (len(v[2]) == tiles if tiles else len(v[2]) >= 2) else None)(
                cp.renderer_view(display)), 60, 0.5)
            display.screenshot("share-layout-%d" % row)
            print("layout row %d: tiles %s" % (row, cp.renderer_view(display)))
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
        self.section("layout")
        # ---- The far-end camera pad on a participant's row.
        self.camera_pad(member)

        self.section("camera pad")
        # ---- The program's own camera reached the participants.
        self.own_camera(bo)

        # ---- A window share from the share drop-down reaches the participants and ends.
        shared = self.xlogo("ShareMe", "240x180+20+20", "red", "white")
        mark = len(self.log())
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
        # The program hears of its own share from the conference: the video area keeps a tile per
        # participant's camera and the self view, and gives the share it sends itself none (it has
        # no picture of it to show).
        self.assertTrue(dp.wait_for(lambda: "ZIVRA_CLIENT_OUT_EVENT_ADD_SHARE" in self.log_since(mark), 60),
                        self.log_since(mark)[-3000:])
        extra = dp.wait_for(lambda: (lambda v: v if v and len(v[2]) != len(conference.participants) + OWN else None)(
            cp.renderer_view(display)), 5, 0.5)
        display.screenshot("share-sharing-own")
        self.assertIsNone(extra, "the video area while sharing a window: %s" % (extra,))

        mark = len(self.log())
        bar, menu = self.open_drop_down(SHARE_BUTTON_X, 40)
        display.screenshot("share-list-sharing")
        # The window, the screen, a separator and "Stop Sharing".
        self.click(menu[0] + 50, menu[1] + SHARE_ROW[0] + 2 * SHARE_ROW[1] + 3)
        self.assertTrue(dp.wait_for(lambda: "Application window share stopped" in self.log_since(mark), 30),
                        self.log_since(mark)[-3000:])
        for name, peer in (("bo", bo), ("cy", cy)):
            self.assertTrue(dp.wait_for(lambda: self.peer_count(peer, "shares") == 0, 60), name)

        self.section("window share")
        # ---- A participant's own share is shown in the call window.
        path = conference.participants[0][2]
        dee = conference._peer([os.environ["ZD_PARTICIPANT_PEER"], "--app", "--user", "dee", "--display",
                                display.name])
        self.assertEqual(ch.Conference.run(dee, "join scip:%s@127.0.0.1:%d;transport=TCP"
                                           % (conference.ROOM, conference.router.port)), "1")
        self.assertTrue(dp.wait_for(lambda: ch.Conference.run(dee, "connected") == "1", 60), dee.lines[-5:])
        theirs = self.xlogo("PeerWin", "200x150+20+300", "blue", "yellow")
        mark = len(self.log())
        self.assertEqual(ch.Conference.run(dee, "share " + theirs), "1")
        self.assertTrue(dp.wait_for(lambda: "ZIVRA_CLIENT_OUT_EVENT_ADD_SHARE" in self.log_since(mark), 60),
                        self.log_since(mark)[-3000:])

        def share_tile():
            """The tile that shows the peer's window: a fifth of it yellow or more (a seventh or less of
            the patterns' pictures is yellow), with its blue, read back with xwd."""
            v = cp.renderer_view(display)
            for k, tile in enumerate(v[2] if v else []):
                xwd = os.path.join(conference.folder, "remote-share-%d.xwd" % k)
                with open(xwd, "wb") as f:
                    read = subprocess.run(["xwd", "-silent", "-nobdrs", "-id", tile[0]], stdout=f, env=display.env,
                                          stderr=subprocess.DEVNULL)
                if read.returncode != 0:
                    continue  # a tile unmapped as the renderer lays its tiles out again
                try:
                    yellow, blue = luma_colours(xwd, 160, 120)
                except subprocess.CalledProcessError:
                    continue
                if yellow > 160 * 120 // 5 and blue > 160 * 120 // 20:
                    return tile, yellow, blue, xwd
            return None
        seen = dp.wait_for(share_tile, 60, 0.5)
        display.screenshot("share-remote")
        self.assertIsNotNone(seen, display.tree()[-3000:])
        subprocess.run(["ffmpeg", "-v", "error", "-y", "-i", seen[3], os.path.join(dp.ARTEFACTS, "share-remote-tile.png")])
        print("remote share in the call window: tile %dx%d, %d yellow and %d blue of %d sampled pixels"
              % (seen[0][1], seen[0][2], seen[1], seen[2], 160 * 120))
        self.assertEqual(ch.Conference.run(dee, "unshare"), "1")
        self.assertTrue(dp.wait_for(lambda: "ZIVRA_CLIENT_OUT_EVENT_REMOVE_SHARE" in self.log_since(mark) or
                                    share_tile() is None, 60))

        self.section("remote share")
        # ---- The layout through a share of the screen, with a participant without video.
        self.share_layout(self.call_window())
        self.section("share layout")
        # ---- The "Conference Status" window's live figures, then the end of the call closes it.
        self.conference_status(member)
        self.section("conference status")
        self.assertIsNone(conference.program.process.poll())


def main():
    return ch.program_test_main(__doc__, ["xlogo", "xwd", "ffmpeg"])


if __name__ == "__main__":
    sys.exit(main())
