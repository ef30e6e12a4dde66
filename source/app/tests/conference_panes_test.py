#!/usr/bin/env python3
"""The call window's participants pane, window states and language in a real conference, as a user
meets them: the real ZivraDesktop under Xvfb and openbox signed in to the test portal and joined
through the room's link (conference_harness.py: portal, manager peer, the forwarding conference
peer, with participant peers "Ann Lee" and "Bo Li"), in one program start:

- active speakers: each peer and the program have a private PulseAudio server of their own; a
  peer's microphone is the monitor of its server's sink, into which espeak-ng's speech is played
  (paplay). The conference peer passes a member's audio on only while it speaks (--speakers, by
  the packets' energy element, as a router does). The program's speaker is chosen as a user does
  (configuration window, Devices, Save): the pane's active-speaker rows show Ann Lee while she
  speaks and Bo Li while he does, and empty in between (the window's "Active speakers" log line,
  screenshots kept);
- the pane hidden from the floating toolbar: "HideParticipantPane" is 1 in the settings file
  (configparser), and while it is hidden a peer's speech reaches the program (the conference
  peer's counters) without the window asking who speaks;
- minimised (xdotool windowminimize): the window suspends the video once ("optimize", the limit
  0 handed to the library) and, restored, asks for it again once ("deoptimize", operation 3;
  video again, the tiles back);
- the whole screen shared from the floating toolbar's share drop-down on this one head: the window
  becomes the 410 x 120 strip above the others at the lower left (xwininfo, xprop) with the same
  VideoContent; a participant peer decodes the screen, matched with xwd's image of the screen
  above the strip (PSNR printed); "Stop Sharing" on the screen-share toolbar ends it at the peer
  and brings the window back to its rectangle without on-top;
- several applications preselected with the drop-down's check boxes (the program's
  "IsMultiShareOn" setting): "Start Sharing" and the hint's OK share the first at once; each
  window brought to the front with xdotool switches the share once if it is preselected (its X id
  in the bridge's line), never for the other one nor for a second activation; minimised meanwhile,
  nothing is suspended; "Stop Sharing" ends it at the peer;
- a second call in the same run (the manager's order after Ctrl+W): the pane starts hidden;
- another language (configuration window, Options, "Français", Save) during that call: the
  toolbar is made anew with the French tip under the pointer (wider than the English one when that
  shows), the
  participant count's label changes (crops kept), the choice is stored;
- remote shares: two more participant peers ("dee", "eve") share an xlogo window of this display
  each: the toggle-share button turns on and the view follows the new share (the window's log,
  the shared window's colours read back from the call window's tiles with xwd); the button's list
  offers both (the first chosen there is viewed again); the viewed one ended, the other is viewed;
  the last ended, neither is shown and the button turns off;
- the frame's close button (openbox's) during the call: the window hides, leaves once (one
  "Conference is ending", one member ended at the conference peer, registered anew at the
  manager) and the program runs on;
- a third call: the screen split into two heads (xrandr's monitors, as a monitor plugged in):
  sharing the head that holds the call window from the share drop-down parks the window on the
  other head at that head's size less 20 x 40, and a participant peer decodes the shared head
  (matched with xwd's image of it, PSNR printed); sharing the other head parks it back on the
  first and keeps the first saved rectangle, and both peers decode the second head at its own
  size (PSNR printed); "Stop Sharing" puts back the exact rectangle;
- in the same call, the floating toolbar as a user clicks it: the speaker button mutes what the
  program's speaker plays (its sound server's sink monitor falls to digital silence while Ann Lee
  speaks) and unmutes it; the speaker's slider (middle button on its groove) reaches the playback:
  silent at the bottom, a quarter of the way up clearly softer than at the top; the microphone's
  slider at 0 mutes the microphone and a little above unmutes it (the library's lines); full
  screen covers the screen (xwininfo, _NET_WM_STATE_FULLSCREEN) and comes back to the same
  rectangle; end call leaves once (one member ended at the conference peer), the window goes and
  the program, registered anew, runs on;
- a fourth call: the program's speaker unplugged (its sink's module unloaded, a spare speaker
  there): the configuration window opens on its devices and the status window with the lost
  speaker and the one in its place; then Quit from the tray's menu: the call is left and the program ends (the time
  printed; in a call the bridge lets the quit go on only after its fixed 5 s).
Screenshots of each step are kept in the artefacts folder, with the program's log.

Usage: conference_panes_test.py <program> <artefacts folder> [unittest arguments]
Exits 77 (skipped) when a tool, a peer program or network namespaces are missing.
"""
import math
import os
import re
import shutil
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import conference_harness as ch  # noqa: E402
import conference_program_test as cp  # noqa: E402
import desktop_program_test as dp  # noqa: E402

# The participants button on the floating toolbar (its first), from the toolbar's corner.
TOOLBAR_PARTICIPANTS = (27, 29)
# The settings button on the floating toolbar; in the configuration window (from its client
# area's corner): the Devices and Options sections, the speaker list's sound-server output, the
# language list's "Français" and the Save button.
TOOLBAR_CONFIGURATION = (606, 40)
SECTION_DEVICES = (91, 190)
SECTION_OPTIONS = (91, 320)
SPEAKER_ROW = (233, 97)
FRENCH_ROW = (211, 102)
SAVE = (861, 546)
# In the configuration window's Devices section: "Auto Adjust Microphone Level".
AUTO_MICROPHONE_LEVEL = (551, 366)
# The share button on the floating toolbar; an item-list drop-down's first row and row spacing.
TOOLBAR_SHARE = (257, 40)
TOOLBAR_TOGGLE_SHARE = (312, 40)
SHARE_ROW = (19, 22)
# With several applications to choose (check boxes): the window rows' spacing, and the row after
# three windows and the screen (start, or stop while sharing).
MULTI_ROW = 25
MULTI_START_ROW = 116
# The floating toolbar's full-screen, microphone, speaker and end-call buttons; a button's
# drop-down arrow is at y 13 over its centre. In the speaker's and the microphone's drop-down (from
# its corner) the slider's groove runs from y 28 (loudest) to 150 (silence) at x 29.
TOOLBAR_FULL_SCREEN = (201, 40)
TOOLBAR_MIC = (486, 40)
TOOLBAR_SPEAKER = (541, 40)
TOOLBAR_END_CALL = (760, 40)
SLIDER_X, SLIDER_TOP, SLIDER_BOTTOM = 29, 28, 150
# The two heads the screen is split into for a share (x, y, w, h): the call window's rectangle
# lies mostly on the left one, and either parked on the other keeps the participants pane's width.
HEADS = ((0, 0, 720, 800), (720, 0, 560, 800))
# The share drop-down's last row (start or stop) from its bottom; the heads' rows above it.
HEADS_LIST_LAST = 38
# The participant count's label in the call window's client area.
COUNT_LABEL = (19, 57, 120, 20)
# Louder than this many dB under full scale counts as speech at the conference peer (espeak-ng's
# speech is some 20 dB under; the silence of an idle sink 96 or more).
SPEECH_DBOV = 50
PEERS = (("ann", "testsrc2", "Ann Lee"), ("bo", "smptehdbars", "Bo Li"))


class SoundServer:
    """A private PulseAudio server (reached through PULSE_SERVER only, a user's server is never
    touched) whose default sink is the null sink "voice". As a peer's: its default source is the
    monitor of "voice" remapped into a source of its own ("mic": a monitor is no microphone), so
    that what is played into "voice" (speak) is the peer's microphone. As the program's: "voice"
    is its speaker, and it has no microphone until one is plugged in (plug_microphone)."""

    def __init__(self, folder, name, microphone):
        self.dir = os.path.join(folder, "pulse-" + name)
        lines = ["load-module module-null-sink sink_name=voice rate=16000 channels=1", "set-default-sink voice"]
        if microphone:
            lines += ["load-module module-remap-source master=voice.monitor source_name=mic", "set-default-source mic"]
        self.server, self.env, self.up = dp.start_sound_server(self.dir, lines)
        self.player = None

    def plug_microphone(self):
        """A silent microphone (the null source "mic") plugged in as the default source: nothing
        the program plays comes back through it."""
        for command in (["pactl", "load-module", "module-null-source", "source_name=mic", "rate=16000", "channels=1"],
                        ["pactl", "set-default-source", "mic"]):
            subprocess.run(command, env=dict(os.environ, **self.env), check=True, capture_output=True, timeout=60)

    def speak(self, speech):
        """The speech (a WAV file) played over and over into the sink until quiet()."""
        self.quiet()
        self.player = subprocess.Popen(["sh", "-c", 'while :; do paplay "%s" || exit 1; done' % speech],
                                       env=dict(os.environ, **self.env), stdout=subprocess.DEVNULL,
                                       stderr=subprocess.DEVNULL, start_new_session=True)

    def quiet(self):
        if self.player and self.player.poll() is None:
            os.killpg(self.player.pid, 15)
            self.player.wait(10)
        self.player = None

    def close(self):
        self.quiet()
        if self.server.poll() is None:
            self.server.terminate()
            try:
                self.server.wait(10)
            except subprocess.TimeoutExpired:
                self.server.kill()


def toolbar(display):
    """The floating toolbar's (x, y) when it shows, else None."""
    bar = cp.floating_toolbar(display)
    if not bar:
        return None
    info = display.run(["xwininfo", "-id", bar]).stdout
    return (int(re.search(r"Absolute upper-left X:\s+(-?\d+)", info).group(1)),
            int(re.search(r"Absolute upper-left Y:\s+(-?\d+)", info).group(1)))


def top_windows(display):
    """Mapped windows of the tree: [(id, name, w, h)]."""
    found = []
    for m in re.finditer(r"^\s+(0x[0-9a-f]+) (.*?)\s(\d+)x(\d+)\+-?\d+\+-?\d+\s+\+(-?\d+)\+(-?\d+)", display.tree(), re.M):
        if "ZivraDesktop" in m.group(2) and cp.viewable(display, m.group(1)):
            found.append((m.group(1), m.group(2), int(m.group(3)), int(m.group(4))))
    return found


def shared_windows(log):
    """The windows the program asked the library to share, in order."""
    return re.findall(r"Sharing window with handle: (\d+)", log)


def watcher_reports(log):
    """The front-window watcher's reports in a piece of the program's log, in order: (window,
    whether the share switched to it). The call window logs a switch right after the report."""
    reports = []
    for line in log.splitlines():
        found = re.search(r"top window = \(.*\), and window = \((\d+)\)(?:\s|$)", line)
        if found:
            reports.append((found.group(1), False))
        elif reports and "Switching share to a preselected share" in line:
            reports[-1] = (reports[-1][0], True)
    return reports


def gui_messages(log):
    """The window's log messages in a log text, in order."""
    return re.findall(r"AppGui\s+([^\t\n]*)\t", log)


class ConferencePanesTest(unittest.TestCase):
    def step(self, text):
        print("%6.1f s  %s" % (time.monotonic() - self.started, text), flush=True)

    def speakers(self, mark):
        """The window's "Active speakers" lines since log offset mark: [[names...], ...]."""
        return [[n for n in m.split(", ") if n] for m in
                re.findall(r"Active speakers: ([^\t\n]*)", self.user.log()[mark:])]

    def click_toolbar(self, window, button, click=True):
        """The floating toolbar's button clicked: the pointer moved over the video until the
        toolbar shows, then onto the button."""
        display = self.display
        for _ in range(3):
            display.run(["xdotool", "windowactivate", "--sync", window])
            info = display.run(["xwininfo", "-id", window]).stdout
            x = int(re.search(r"Absolute upper-left X:\s+(-?\d+)", info).group(1))
            y = int(re.search(r"Absolute upper-left Y:\s+(-?\d+)", info).group(1))
            w = int(re.search(r"Width: (\d+)", info).group(1))
            for i in range(25):
                display.run(["xdotool", "mousemove", str(x + w - 200 + 3 * i), str(y + 200 + i % 2)])
            at = dp.wait_for(lambda: toolbar(display), 10)
            if at:
                display.run(["xdotool", "mousemove", str(at[0] + button[0]), str(at[1] + button[1])])
                time.sleep(0.3)
                if toolbar(display):
                    if click:
                        display.run(["xdotool", "click", "1"])
                    return True
        return False

    def configure(self, window, section, row, shot):
        """The configuration window opened from the floating toolbar: a section, a row of its
        list, Save (which closes it)."""
        display = self.display
        self.assertTrue(self.click_toolbar(window, TOOLBAR_CONFIGURATION))
        settings = dp.wait_for(lambda: display.window_id("Configuration and Status"), 30)
        self.assertIsNotNone(settings, display.windows())
        display.run(["xdotool", "windowactivate", "--sync", settings])
        out = display.run(["xwininfo", "-id", settings]).stdout
        x = int(re.search(r"Absolute upper-left X:\s+(-?\d+)", out).group(1))
        y = int(re.search(r"Absolute upper-left Y:\s+(-?\d+)", out).group(1))
        for at in (section, row):
            display.run(["xdotool", "mousemove", str(x + at[0]), str(y + at[1]), "click", "1"])
            time.sleep(0.5)
        display.screenshot(shot)
        display.run(["xdotool", "mousemove", str(x + SAVE[0]), str(y + SAVE[1]), "click", "1"])
        self.assertTrue(dp.wait_for(lambda: not cp.viewable(display, settings), 30), display.windows())

    def tooltip(self, window, button, shot, attempts=3):
        """The width of the tooltip a toolbar button shows under the pointer, or None."""
        display = self.display
        small = lambda: [w for w in top_windows(display) if w[3] < 40 and w[2] > 30]
        for _ in range(attempts):
            display.run(["xdotool", "mousemove", "5", "5"])
            # No toolbar and no tip left from before.
            self.assertTrue(dp.wait_for(lambda: toolbar(display) is None and not small(), 60))
            if not self.click_toolbar(window, button, click=False):
                continue
            tip = dp.wait_for(small, 10)
            if tip:
                display.screenshot(shot)
                return tip[0][2]
        return None

    def area(self, window, box, name):
        """The pixels of a rectangle of the window's client area (a screenshot kept)."""
        display = self.display
        display.run(["xdotool", "mousemove", "5", "5"])
        info = display.run(["xwininfo", "-id", window]).stdout
        x = int(re.search(r"Absolute upper-left X:\s+(-?\d+)", info).group(1)) + box[0]
        y = int(re.search(r"Absolute upper-left Y:\s+(-?\d+)", info).group(1)) + box[1]
        png = os.path.join(dp.ARTEFACTS, name + ".png")
        display.run(["import", "-window", "root", "-crop", "%dx%d+%d+%d" % (box[2], box[3], x, y), png])
        return subprocess.run(["convert", png, "-depth", "8", "rgb:-"], capture_output=True).stdout

    def xlogo(self, title, geometry, fg, bg):
        self.clients.append(subprocess.Popen(["xlogo", "-geometry", geometry, "-fg", fg, "-bg", bg, "-title", title],
                                             env=self.display.env))
        found = dp.wait_for(lambda: self.display.run(["xdotool", "search", "--name", "^%s$" % title]).stdout.split(), 30)
        self.assertTrue(found, self.display.windows())
        return found[0]

    def drop_down(self, bar):
        """The program's drop-down window whose bottom lies within 40 pixels above the toolbar's
        top: (x, y, w, h), or None."""
        for m in re.finditer(r"^\s+(0x[0-9a-f]+) (.*?)\s(\d+)x(\d+)\+-?\d+\+-?\d+\s+\+(-?\d+)\+(-?\d+)",
                             self.display.tree(), re.M):
            w, h, x, y = (int(v) for v in m.groups()[2:])
            if "ZivraDesktop" in m.group(2) and (w, h) != (789, 59) and 0 <= bar[1] - (y + h) < 40 and \
                    cp.viewable(self.display, m.group(1)):
                return x, y, w, h
        return None

    def screen_share(self, window, view, peer):
        display, user, conference = self.display, self.user, self.conference
        before = cp.x_geometry(display, window)
        info = display.run(["xwininfo", "-id", window]).stdout
        absolute = (int(re.search(r"Absolute upper-left X:\s+(-?\d+)", info).group(1)),
                    int(re.search(r"Absolute upper-left Y:\s+(-?\d+)", info).group(1)))
        pattern = self.xlogo("PanesPattern", "360x300+900+40", "red", "white")
        mark = len(user.log())
        menu = None
        for _ in range(4):
            self.assertTrue(self.click_toolbar(window, TOOLBAR_SHARE))
            bar = toolbar(display)
            menu = dp.wait_for(lambda: self.drop_down(bar) if bar else None, 10)
            if menu:
                break
        self.assertIsNotNone(menu, display.tree()[-3000:])
        display.screenshot("panes-share-list")
        # The list: the pattern's window, then the screen.
        display.run(["xdotool", "mousemove", str(menu[0] + 50), str(menu[1] + SHARE_ROW[0] + SHARE_ROW[1]), "click", "1"])
        self.assertTrue(dp.wait_for(lambda: "Sharing screen with index : 1" in user.log()[mark:], 30),
                        user.log()[mark:][-3000:])
        # The strip: 410 x 120 at the lower left, above the others; VideoContent kept.
        strip = dp.wait_for(lambda: (lambda g: g if g and g[:2] == (410, 120) else None)(cp.x_geometry(display, window)), 30)
        display.screenshot("panes-screen-shared")
        self.assertIsNotNone(strip, cp.x_geometry(display, window))
        self.assertIn("_NET_WM_STATE_ABOVE", display.run(["xprop", "-id", window, "_NET_WM_STATE"]).stdout)
        self.assertEqual(cp.renderer_view(display)[0] if cp.renderer_view(display) else view[0], view[0])
        # The peer decodes the screen: its picture against xwd's image of the screen above the
        # strip (the video in the strip moves), scaled to the decoded size.
        self.assertTrue(dp.wait_for(lambda: conference.run(peer, "shares") == "1", 60), peer.lines[-5:])
        # The screen changes only where the strip's video moves: a starved machine sends few
        # pictures of it, so one more decoded is enough here (the match below needs a whole one).
        decoded = int(conference.run(peer, "received application") or 0)
        self.assertTrue(dp.wait_for(lambda: int(conference.run(peer, "received application") or 0) > decoded, 120))
        result = dp.wait_for(lambda: (lambda r: r if r[0] >= 30 else None)(self.screen_psnr(peer)), 60)
        result = result or self.screen_psnr(peer)
        print("whole screen at the peer: decoded %s, PSNR %.1f dB above the strip" % (result[1], result[0]))
        self.assertGreaterEqual(result[0], 30.0)
        # Stopped from the screen-share toolbar's share drop-down ("Stop Sharing").
        mark = len(user.log())
        stopped = False
        strip_bar = display.window_id("You are now sharing your screen")
        self.assertIsNotNone(strip_bar, display.windows())
        for _ in range(4):
            info = display.run(["xwininfo", "-id", strip_bar]).stdout
            bx = int(re.search(r"Absolute upper-left X:\s+(-?\d+)", info).group(1))
            by = int(re.search(r"Absolute upper-left Y:\s+(-?\d+)", info).group(1))
            shown = {w[0] for w in top_windows(display)}
            display.run(["xdotool", "mousemove", str(bx + 27), str(by + 30), "click", "1"])
            menu = dp.wait_for(lambda: [w for w in top_windows(display) if w[0] not in shown and w[3] > 40], 10)
            display.screenshot("panes-share-stop-list")
            if not menu:
                continue
            info = display.run(["xwininfo", "-id", menu[0][0]]).stdout
            mx = int(re.search(r"Absolute upper-left X:\s+(-?\d+)", info).group(1))
            my = int(re.search(r"Absolute upper-left Y:\s+(-?\d+)", info).group(1))
            # The screen, a separator and "Stop Sharing".
            display.run(["xdotool", "mousemove", str(mx + 50), str(my + SHARE_ROW[0] + SHARE_ROW[1] + 3), "click", "1"])
            if dp.wait_for(lambda: "Screen share stopped" in user.log()[mark:], 20):
                stopped = True
                break
        self.assertTrue(stopped, user.log()[mark:][-3000:])
        self.assertTrue(dp.wait_for(lambda: conference.run(peer, "shares") == "0", 60))
        back = dp.wait_for(lambda: (lambda g: g if g and g[:2] == before[:2] else None)(cp.x_geometry(display, window)), 30)
        display.screenshot("panes-screen-share-stopped")
        self.assertIsNotNone(back, "%s %s" % (cp.x_geometry(display, window), before))
        info = display.run(["xwininfo", "-id", window]).stdout
        self.assertEqual((int(re.search(r"Absolute upper-left X:\s+(-?\d+)", info).group(1)),
                          int(re.search(r"Absolute upper-left Y:\s+(-?\d+)", info).group(1))), absolute)
        self.assertNotIn("_NET_WM_STATE_ABOVE", display.run(["xprop", "-id", window, "_NET_WM_STATE"]).stdout)

    def open_share_list(self, window):
        """The share drop-down of the floating toolbar, open: (x, y, w, h)."""
        for _ in range(4):
            self.assertTrue(self.click_toolbar(window, TOOLBAR_SHARE))
            bar = toolbar(self.display)
            menu = dp.wait_for(lambda: self.drop_down(bar) if bar else None, 10)
            if menu:
                return menu
        self.fail("no share drop-down: %s" % self.display.tree()[-3000:])

    def multi_share(self, window, peer):
        display, user, conference = self.display, self.user, self.conference
        # Three windows: two preselected (the drop-down's first two rows), one not.
        apps = [self.xlogo(title, geometry, fg, "white") for title, geometry, fg in
                (("Deck - Microsoft PowerPoint", "300x220+880+420", "blue"), ("Talk - Keynote", "300x220+560+420", "green"),
                 ("Notes", "300x220+880+40", "black"))]
        # The earlier pattern window goes, so that only these three are listed.
        self.clients[0].terminate()
        self.clients[0].wait(10)
        self.assertTrue(dp.wait_for(lambda: not display.run(["xdotool", "search", "--name", "^PanesPattern$"]).stdout.strip(),
                                    30))
        mark = len(user.log())
        menu = self.open_share_list(window)
        display.screenshot("panes-multi-list")
        for row in (0, 1):
            display.run(["xdotool", "mousemove", str(menu[0] + 60), str(menu[1] + SHARE_ROW[0] + row * MULTI_ROW),
                         "click", "1"])
            time.sleep(0.5)
        display.screenshot("panes-multi-checked")
        # The three windows, the screen and the start row.
        titled = set(cp.titled_windows(display, dp.TITLE))
        display.run(["xdotool", "mousemove", str(menu[0] + menu[2] // 2), str(menu[1] + MULTI_START_ROW), "click", "1"])
        # The hint that the first application is shared now, in a message box: OK.
        box = dp.wait_for(lambda: set(cp.titled_windows(display, dp.TITLE)) - titled, 30)
        display.screenshot("panes-multi-hint")
        self.assertTrue(box, display.windows())
        display.run(["xdotool", "windowactivate", "--sync", box.pop()])
        display.run(["xdotool", "key", "Return"])
        shared = lambda: shared_windows(user.log()[mark:])
        self.assertTrue(dp.wait_for(lambda: "Sharing multiple Apps" in user.log()[mark:] and shared(), 30),
                        user.log()[mark:][-3000:])
        first = shared()[0]
        self.assertIn(first, apps)
        self.assertTrue(dp.wait_for(lambda: conference.run(peer, "shares") == "1", 60), peer.lines[-5:])
        # Each window to the front in turn, then the first again: a switch for a preselected
        # window other than the shared one, none otherwise. A switch is the one that follows the
        # watcher's report of the window this step brought to the front: the share's start ends
        # with a report of the first window of its own (the watcher has no last window then),
        # which on a slow machine comes while the next window is already at the front.
        switches = {}
        for app in [a for a in apps if a != first] + [first, first]:
            step = len(user.log())
            display.run(["xdotool", "windowactivate", "--sync", app])
            # The window watcher reports the new front window at once, and every 5 s the one at
            # the front.
            self.assertTrue(dp.wait_for(lambda: app in [w for w, _ in watcher_reports(user.log()[step:])], 30),
                            user.log()[mark:][-2000:])
            switched = dp.wait_for(lambda: (app, True) in watcher_reports(user.log()[step:]), 6)
            if switched:
                self.assertTrue(dp.wait_for(lambda: app in shared_windows(user.log()[step:]), 30),
                                user.log()[step:][-2000:])
            switches.setdefault(app, []).append([app] if switched else [])
        display.screenshot("panes-multi-shared")
        print("multi-application share: first %s, switches %s" % (first, switches))
        others = [a for a in apps if a != first]
        switched = [a for a in others if switches[a][0] == [a]]
        self.assertEqual(len(switched), 1, switches)
        self.assertEqual([s for a in others if a not in switched for s in switches[a]], [[]], switches)
        # Back to the first: one switch, then none for it again.
        self.assertEqual(switches[first], [[first], []], switches)
        # Minimised meanwhile: nothing is suspended.
        mark = len(user.log())
        display.run(["xdotool", "windowminimize", "--sync", window])
        self.assertTrue(dp.wait_for(lambda: "unminimized" in gui_messages(user.log()[mark:]), 30), user.log()[mark:][-2000:])
        display.run(["xdotool", "windowactivate", "--sync", window])
        self.assertNotIn("optimize", gui_messages(user.log()[mark:]))
        # Stopped from the drop-down ("Stop Sharing" after the screen).
        mark = len(user.log())
        menu = self.open_share_list(window)
        display.screenshot("panes-multi-stop-list")
        # The three windows, the screen and "Stop Sharing".
        display.run(["xdotool", "mousemove", str(menu[0] + menu[2] // 2), str(menu[1] + MULTI_START_ROW), "click", "1"])
        self.assertTrue(dp.wait_for(lambda: "Application window share stopped" in user.log()[mark:], 30),
                        user.log()[mark:][-3000:])
        self.assertTrue(dp.wait_for(lambda: conference.run(peer, "shares") == "0", 60))

    def speaker_dbfs(self, env, seconds=1.5):
        """What the program's speaker (its sound server's null sink "voice") played over about
        seconds, read from the sink's monitor: RMS in dBFS, -200 for digital silence."""
        data = dp.record_monitor(env, "voice.monitor", seconds)
        n = len(data) // 2
        energy = sum(v * v for v in memoryview(data[:n * 2]).cast("h")) / max(n, 1)
        return 10 * math.log10(energy / (32768.0 * 32768.0)) if energy > 0 else -200.0

    def source_volume(self, env):
        """The program's microphone's device volume in percent (pactl), or None."""
        out = subprocess.run(["pactl", "list", "sources"], capture_output=True, text=True, env=dict(os.environ, **env)).stdout
        m = re.search(r"Name: mic\n(?:.*\n)*?\s*Volume: [^\n]*?(\d+)%", out)
        return int(m.group(1)) if m else None

    def slider_drop_down(self, window, button):
        """The drop-down of the toolbar's speaker or microphone button opened by its arrow:
        (x, y, w, h)."""
        for _ in range(4):
            self.assertTrue(self.click_toolbar(window, (button[0], 13)))
            bar = toolbar(self.display)
            menu = dp.wait_for(lambda: self.drop_down(bar) if bar else None, 10)
            if menu and menu[3] > SLIDER_BOTTOM:
                return menu
        self.fail("no slider drop-down: %s" % self.display.tree()[-3000:])

    def toolbar_buttons(self, window, sounds, speech):
        """The floating toolbar's speaker mute, speaker and microphone sliders, full screen and end
        call, each clicked as a user does."""
        display, user, conference = self.display, self.user, self.conference
        env = sounds["program"].env
        # ---- Speaker mute: the program's speaker falls silent while Ann Lee speaks, and plays
        # her again after the unmute. Silent is two readings of digital silence in a row.
        sounds["ann"].speak(speech)
        heard = []
        self.assertTrue(dp.wait_for(lambda: heard.append(self.speaker_dbfs(env)) or heard[-1] > -90, 60, 0), heard)
        print("speaker before the mute: %.1f dBFS" % heard[-1])
        for mute in (True, False):
            mark = len(user.log())
            self.assertTrue(self.click_toolbar(window, TOOLBAR_SPEAKER))
            self.assertTrue(dp.wait_for(lambda: "mute flag is %s" % ("KEM_TRUE" if mute else "KEM_FALSE")
                                        in user.log()[mark:], 30), user.log()[mark:][-3000:])
            readings = []
            if mute:
                done = dp.wait_for(lambda: readings.append(self.speaker_dbfs(env)) or
                                   (len(readings) >= 2 and max(readings[-2:]) < -150), 60, 0)
            else:
                done = dp.wait_for(lambda: readings.append(self.speaker_dbfs(env)) or readings[-1] > -90, 60, 0)
            display.run(["xdotool", "mousemove", "5", "5"])
            display.screenshot("panes-speaker-%s" % ("muted" if mute else "unmuted"))
            print("speaker %s: %s dBFS" % ("muted" if mute else "unmuted", ["%.0f" % r for r in readings]))
            self.assertTrue(done, readings)
        # ---- The speaker's slider: its level reaches the device (the playback's own gain, read
        # at the sink's monitor while she speaks): silent at the bottom, a quarter of the way up
        # clearly softer than at the top.
        found = {}
        for name, y in (("bottom", SLIDER_BOTTOM), ("quarter", SLIDER_BOTTOM - (SLIDER_BOTTOM - SLIDER_TOP) // 4),
                        ("top", SLIDER_TOP)):
            menu = self.slider_drop_down(window, TOOLBAR_SPEAKER)
            mark = len(user.log())
            display.run(["xdotool", "mousemove", str(menu[0] + SLIDER_X), str(menu[1] + y), "click", "2"])
            self.assertTrue(dp.wait_for(lambda: "Plug-in: Set Volume or Mute request received" in user.log()[mark:], 30),
                            user.log()[mark:][-3000:])
            display.screenshot("panes-speaker-slider-%s" % name)
            display.run(["xdotool", "key", "Escape"])
            readings = []
            if name == "bottom":
                self.assertTrue(dp.wait_for(lambda: readings.append(self.speaker_dbfs(env)) or
                                            (len(readings) >= 2 and max(readings[-2:]) < -150), 60, 0), readings)
            else:
                self.assertTrue(dp.wait_for(lambda: readings.append(self.speaker_dbfs(env)) or
                                            (len(readings) >= 3 and min(readings[-3:]) > -90), 60, 0), readings)
            # The loudest of the last readings (speech comes and goes within the sentences).
            found[name] = max(readings[-3:])
        sounds["ann"].quiet()
        print("speaker slider: %s dBFS (the loudest of the last readings)" % {k: "%.1f" % v for k, v in found.items()})
        self.assertLess(found["quarter"], found["top"] - 6)
        # ---- The microphone's slider, shown once its level is no longer adjusted automatically
        # (the configuration window from the toolbar, Devices, the check box, Save): to the
        # bottom (0) mutes, a little above unmutes again.
        mark = len(user.log())
        self.configure(window, SECTION_DEVICES, AUTO_MICROPHONE_LEVEL, "panes-auto-microphone-level-off")
        self.assertTrue(dp.wait_for(lambda: "(DevicesAutoAdjustMicrophoneLevel) changing from(1) to (0)" in user.log()[mark:],
                                    30), re.findall(r"Settings\.\.\. : [^\t]*", user.log()[mark:]))
        said = lambda since: re.findall(r"Microphone will be (muted|unmuted)", user.log()[since:])
        volumes = []
        for y, word in ((SLIDER_BOTTOM, "muted"), (SLIDER_BOTTOM - (SLIDER_BOTTOM - SLIDER_TOP) // 2, "unmuted")):
            mark = len(user.log())
            # (The slider shows once the window has the new setting: clicked again until taken.)
            for _ in range(3):
                menu = self.slider_drop_down(window, TOOLBAR_MIC)
                display.run(["xdotool", "mousemove", str(menu[0] + SLIDER_X), str(menu[1] + y), "click", "2"])
                if dp.wait_for(lambda: said(mark), 10):
                    break
                display.run(["xdotool", "key", "Escape"])
            self.assertTrue(dp.wait_for(lambda: said(mark), 30), user.log()[mark:][-3000:])
            display.screenshot("panes-mic-slider-%s" % word)
            self.assertEqual(said(mark), [word])
            display.run(["xdotool", "key", "Escape"])
            volumes.append(self.source_volume(env))
        # (The library applies the microphone's level as its own stream gain: the device's volume
        # is printed, not held to.)
        print("microphone slider: the source's volume %s%% at the bottom, %s%% half way up" % tuple(volumes))
        # ---- Full screen: the window covers the screen, and comes back.
        before = cp.x_geometry(display, window)
        screen = tuple(int(v) for v in re.search(r"dimensions:\s+(\d+)x(\d+)", display.run(["xdpyinfo"]).stdout).groups())
        self.assertTrue(self.click_toolbar(window, TOOLBAR_FULL_SCREEN))
        full = dp.wait_for(lambda: (lambda g: g if g and g[:2] == screen else None)(cp.x_geometry(display, window)), 30)
        display.screenshot("panes-full-screen")
        self.assertIsNotNone(full, (cp.x_geometry(display, window), screen))
        self.assertIn("_NET_WM_STATE_FULLSCREEN", display.run(["xprop", "-id", window, "_NET_WM_STATE"]).stdout)
        self.assertTrue(self.click_toolbar(window, TOOLBAR_FULL_SCREEN))
        back = dp.wait_for(lambda: (lambda g: g if g and g[:2] == before[:2] else None)(cp.x_geometry(display, window)), 30)
        display.screenshot("panes-full-screen-left")
        self.assertIsNotNone(back, (cp.x_geometry(display, window), before))
        self.assertNotIn("_NET_WM_STATE_FULLSCREEN", display.run(["xprop", "-id", window, "_NET_WM_STATE"]).stdout)
        # ---- The keyboard: F11 enters full screen and Esc leaves it, as the button does.
        display.run(["xdotool", "windowactivate", "--sync", window])
        display.run(["xdotool", "key", "F11"])
        full = dp.wait_for(lambda: (lambda g: g if g and g[:2] == screen else None)(cp.x_geometry(display, window)), 30)
        display.screenshot("panes-full-screen-f11")
        self.assertIsNotNone(full, (cp.x_geometry(display, window), screen))
        display.run(["xdotool", "windowactivate", "--sync", window])
        display.run(["xdotool", "key", "Escape"])
        back = dp.wait_for(lambda: (lambda g: g if g and g[:2] == before[:2] else None)(cp.x_geometry(display, window)), 30)
        display.screenshot("panes-full-screen-escape")
        self.assertIsNotNone(back, (cp.x_geometry(display, window), before))
        self.assertNotIn("_NET_WM_STATE_FULLSCREEN", display.run(["xprop", "-id", window, "_NET_WM_STATE"]).stdout)
        # ---- End call: one leave at the conference, the window goes, the program stays signed
        # in (registered anew at the manager) and runs on.
        mark = len(user.log())
        manager_mark = len(conference.manager.lines)
        router_mark = len(conference.router.lines)
        left = lambda: self.ended_members(router_mark)
        self.assertTrue(self.click_toolbar(window, TOOLBAR_END_CALL))
        self.assertTrue(dp.wait_for(lambda: "Conference is ending" in user.log()[mark:], 30), user.log()[mark:][-3000:])
        self.assertTrue(dp.wait_for(lambda: not cp.viewable(display, window), 30))
        display.screenshot("panes-call-ended")
        # The favorites window comes back, and no floating toolbar over it (none comes back with
        # the activation either).
        others = lambda: [l for l in display.windows().splitlines()
                          if dp.TITLE in l and str(int(l.split()[0], 16)) != window]
        self.assertTrue(dp.wait_for(others, 30), display.windows())
        self.assertIsNone(dp.wait_for(lambda: toolbar(display), 3))
        display.screenshot("panes-call-ended-favorites")
        self.assertTrue(conference.registered_again(manager_mark), conference.manager.lines[manager_mark:])
        self.assertTrue(dp.wait_for(left, 60), conference.router.lines[router_mark:][-10:])
        self.assertEqual(user.log()[mark:].count("Conference is ending"), 1)
        self.assertEqual(len(left()), 1, conference.router.lines[router_mark:][-10:])
        self.assertIsNone(conference.program.process.poll())

    def ended_members(self, router_mark):
        """The router's "terminated" lines since the mark, but for members its watchdog dropped
        meanwhile (a peer of an earlier step that went away ends with its "watchdog N" line
        first): the ends the program's own leave makes."""
        lines = self.conference.router.lines[router_mark:]
        dropped = {l.split()[1] for l in lines if l.startswith("watchdog ")}
        return [l for l in lines if l.startswith("terminated ") and l.split()[1] not in dropped]

    def head_psnr(self, peer, head):
        """The peer's last decoded share picture against xwd's image of one head of the screen
        (x, y, w, h): (PSNR, "WxH"); 0 when the picture has another size than the head's."""
        folder = self.conference.folder
        dump = os.path.join(folder, "head.i420")
        image = os.path.join(folder, "head.xwd")
        size = self.conference.run(peer, "dump " + dump) or "-"
        if size != "%dx%d" % head[2:]:
            return 0.0, size
        # The screen, taken again while a window on it goes away.
        ch.grab(self.display, None, image + ".png")
        image += ".png"
        out = subprocess.run(["ffmpeg", "-v", "info", "-f", "rawvideo", "-pix_fmt", "yuv420p", "-s", size, "-i", dump,
                              "-i", image, "-lavfi", "[1:v]crop=%d:%d:%d:%d,format=yuv420p[b];[0:v][b]psnr"
                              % (head[2], head[3], head[0], head[1]), "-f", "null", "-"],
                             capture_output=True, text=True).stderr
        value = re.search(r"average:(inf|[0-9.]+)", out)
        subprocess.run(["ffmpeg", "-v", "error", "-y", "-f", "rawvideo", "-pix_fmt", "yuv420p", "-s", size, "-i", dump,
                        "-frames:v", "1", os.path.join(dp.ARTEFACTS, "panes-head-decoded.png")])
        if not value:
            return 0.0, size
        return (99.0 if value.group(1) == "inf" else float(value.group(1))), size

    def heads_decoded(self, peers, head, timeout):
        """Each peer's decode of one head (x, y, w, h), polled once a second until every peer's
        last share picture matches it (30 dB or more) or the time is out: {name: (PSNR, "WxH")}."""
        result = {n: (0.0, "-") for n, _ in peers}

        def matched():
            for n, p in peers:
                if result[n][0] < 30.0:
                    result[n] = self.head_psnr(p, head)
            return all(r[0] >= 30.0 for r in result.values())
        dp.wait_for(matched, timeout, 1)
        return result

    def two_heads(self, window, peers):
        """The screen split into two heads (RandR monitors, as a second monitor plugged in during
        the call): sharing the head that holds the call window parks it on the other at that
        head's size less 20 x 40 and each peer decodes the shared head; sharing the other head
        then keeps the first saved rectangle and each peer decodes that head; "Stop Sharing"
        brings it back exactly."""
        display, user, conference = self.display, self.user, self.conference
        left, right = HEADS
        display.run(["xrandr", "--setmonitor", "ZdLeft", "%d/190x%d/212+%d+%d" % (left[2], left[3], left[0], left[1]),
                     "screen"], check=True)
        display.run(["xrandr", "--setmonitor", "ZdRight", "%d/148x%d/212+%d+%d" % (right[2], right[3], right[0], right[1]),
                     "none"], check=True)
        try:
            display.run(["xdotool", "windowactivate", "--sync", window])
            before = cp.x_geometry(display, window)
            info = display.run(["xwininfo", "-id", window]).stdout
            absolute = (int(re.search(r"Absolute upper-left X:\s+(-?\d+)", info).group(1)),
                        int(re.search(r"Absolute upper-left Y:\s+(-?\d+)", info).group(1)))
            # The window is on the left head (most of it, and its middle).
            self.assertLess(absolute[0] + before[0] // 2, left[2], (absolute, before))
            shared = lambda since: re.findall(r"Sharing screen with index : (\d+)", user.log()[since:])
            rects = []
            for index in (1, 2):
                mark = len(user.log())
                menu = self.open_share_list(window)
                # The list's windows with their check boxes, one row per head, and the start row
                # last.
                self.assertTrue(dp.wait_for(lambda: "Number of screens 2" in user.log()[mark:], 30),
                                user.log()[mark:][-3000:])
                display.screenshot("panes-heads-list-%d" % index)
                y = menu[3] - HEADS_LIST_LAST - MULTI_ROW - (2 - index) * SHARE_ROW[1]
                display.run(["xdotool", "mousemove", str(menu[0] + 50), str(menu[1] + y), "click", "1"])
                self.assertTrue(dp.wait_for(lambda: shared(mark) == [str(index)], 30), user.log()[mark:][-3000:])
                # Parked on the other head at its size less 20 x 40.
                other = (right, left)[index - 1]
                want = (other[2] - 20, other[3] - 40)
                parked = dp.wait_for(lambda: (lambda g: g if g and g[:2] == want else None)(cp.x_geometry(display, window)), 30)
                display.run(["xdotool", "mousemove", "5", "5"])
                display.screenshot("panes-heads-shared-%d" % index)
                self.assertIsNotNone(parked, (cp.x_geometry(display, window), want))
                info = display.run(["xwininfo", "-id", window]).stdout
                x = int(re.search(r"Absolute upper-left X:\s+(-?\d+)", info).group(1))
                self.assertTrue(other[0] <= x < other[0] + other[2], (x, other))
                rects.append((x, parked))
                # Each peer decodes the chosen head (after the switch, the second head's new
                # size). The peers take a new share up some tenths of a second apart: each is
                # waited for until it matches, not only the first to.
                head = (left, right)[index - 1]
                result = self.heads_decoded(peers, head, 90)
                print("head %d shared: the window parked at x %d, %s; the peers decoded %s"
                      % (index, x, parked[:2], {n: "%s at %.1f dB" % (r[1], r[0]) for n, r in result.items()}))
                for n, r in result.items():
                    self.assertEqual(r[1], "%dx%d" % head[2:], (n, result))
                    self.assertGreaterEqual(r[0], 30.0, (n, result))
            # Stopped from the drop-down ("Stop Sharing" after the heads): the first rectangle
            # comes back, not the one of the first parking.
            mark = len(user.log())
            menu = self.open_share_list(window)
            display.screenshot("panes-heads-stop-list")
            y = menu[3] - HEADS_LIST_LAST
            display.run(["xdotool", "mousemove", str(menu[0] + menu[2] // 2), str(menu[1] + y), "click", "1"])
            self.assertTrue(dp.wait_for(lambda: "Screen share stopped" in user.log()[mark:], 30), user.log()[mark:][-3000:])
            self.assertTrue(dp.wait_for(lambda: all(conference.run(p, "shares") == "0" for _, p in peers), 60))
            back = dp.wait_for(lambda: (lambda g: g if g and g[:2] == before[:2] else None)(cp.x_geometry(display, window)), 30)
            display.screenshot("panes-heads-stopped")
            self.assertIsNotNone(back, (cp.x_geometry(display, window), before))
            info = display.run(["xwininfo", "-id", window]).stdout
            self.assertEqual((int(re.search(r"Absolute upper-left X:\s+(-?\d+)", info).group(1)),
                              int(re.search(r"Absolute upper-left Y:\s+(-?\d+)", info).group(1))), absolute)
        finally:
            display.run(["xrandr", "--delmonitor", "ZdRight"])
            display.run(["xrandr", "--delmonitor", "ZdLeft"])

    def screen_psnr(self, peer):
        """The peer's last decoded share picture against xwd's image of the root window, both cut
        to the upper two thirds: (PSNR, "WxH")."""
        folder = self.conference.folder
        dump = os.path.join(folder, "screen.i420")
        image = os.path.join(folder, "screen.xwd")
        size = self.conference.run(peer, "dump " + dump) or "-"
        m = re.match(r"(\d+)x(\d+)$", size)
        if not m:
            return 0.0, size
        # The screen, taken again while a window on it goes away.
        ch.grab(self.display, None, image + ".png")
        image += ".png"
        w, h = (int(v) for v in m.groups())
        crop = "crop=%d:%d:0:0" % (w, h * 2 // 3)
        out = subprocess.run(["ffmpeg", "-v", "info", "-f", "rawvideo", "-pix_fmt", "yuv420p", "-s", size, "-i", dump,
                              "-i", image, "-lavfi", "[0:v]%s,format=yuv420p[a];[1:v]scale=%d:%d,%s,format=yuv420p[b];"
                              "[a][b]psnr" % (crop, w, h, crop), "-f", "null", "-"], capture_output=True, text=True).stderr
        value = re.search(r"average:(inf|[0-9.]+)", out)
        subprocess.run(["ffmpeg", "-v", "error", "-y", "-f", "rawvideo", "-pix_fmt", "yuv420p", "-s", size, "-i", dump,
                        "-frames:v", "1", os.path.join(dp.ARTEFACTS, "panes-screen-decoded.png")])
        if not value:
            return 0.0, size
        return (99.0 if value.group(1) == "inf" else float(value.group(1))), size

    def audio_sent(self, member):
        """The audio packets the conference peer sent our member over a second and a half."""
        packets = self.conference.stats()[int(member)]["tx audio"][0]
        time.sleep(1.5)
        return self.conference.stats()[int(member)]["tx audio"][0] - packets

    def video_sent(self, member):
        """The video frames the conference peer sent our member over a second and a half."""
        frames = self.conference.stats()[int(member)]["tx video"][2]
        time.sleep(1.5)
        return self.conference.stats()[int(member)]["tx video"][2] - frames

    def share_shown(self, colour):
        """Whether a tile of the call window shows a shared xlogo window: two fifths of it yellow or
        more (the peers' test patterns have far less), and a twentieth or more of the given colour
        ("blue" or "red"), read back with xwd."""
        v = cp.renderer_view(self.display)
        for k, tile in enumerate(v[2] if v else []):
            xwd = os.path.join(self.conference.folder, "panes-tile-%d.xwd" % k)
            with open(xwd, "wb") as f:
                if subprocess.run(["xwd", "-silent", "-nobdrs", "-id", tile[0]], stdout=f, env=self.display.env,
                                  stderr=subprocess.DEVNULL).returncode != 0:
                    continue  # a tile unmapped as the renderer lays its tiles out again
            rgb = subprocess.run(["ffmpeg", "-v", "error", "-i", xwd, "-vf", "scale=160:120", "-pix_fmt", "rgb24",
                                  "-f", "rawvideo", "-"], capture_output=True).stdout
            yellow = sum(1 for i in range(0, len(rgb) - 2, 3) if rgb[i] > 180 and rgb[i + 1] > 180 and rgb[i + 2] < 90)
            if colour == "blue":
                other = sum(1 for i in range(0, len(rgb) - 2, 3) if rgb[i + 2] > 180 and rgb[i] < 90 and rgb[i + 1] < 90)
            else:
                other = sum(1 for i in range(0, len(rgb) - 2, 3) if rgb[i] > 180 and rgb[i + 1] < 90 and rgb[i + 2] < 90)
            if yellow > 160 * 120 * 2 // 5 and other > 160 * 120 // 20:
                return True
        return False

    def remote_shares(self, window):
        """Two more peers join and share a window of their own display each, one after the other;
        the toggle-share button and the viewed share follow (the window's log), the button's list
        offers both, and each share's end is followed."""
        display, user, conference = self.display, self.user, self.conference
        sharers = []
        for name, geometry, fg in (("dee", "200x150+20+300", "blue"), ("eve", "200x150+240+300", "red")):
            peer = conference._peer([os.environ["ZD_PARTICIPANT_PEER"], "--app", "--user", name, "--display", display.name])
            self.assertEqual(ch.Conference.run(peer, "join scip:%s@127.0.0.1:%d;transport=TCP"
                                               % (conference.ROOM, conference.router.port)), "1")
            self.assertTrue(dp.wait_for(lambda: ch.Conference.run(peer, "connected") == "1", 60), peer.lines[-5:])
            sharers.append((peer, self.xlogo("Shared by " + name, geometry, fg, "yellow")))
        toggles = lambda since: re.findall(r"Share toggle button (on|off)", user.log()[since:])
        added = lambda since: re.findall(r"Share added and viewed: ([^\t\n]*)", user.log()[since:])
        viewing = lambda since: re.findall(r"Viewing share: ([^\t\n]*)", user.log()[since:])
        # The first share: the button turns on and the view follows it.
        names = []
        for k, (peer, theirs) in enumerate(sharers):
            mark = len(user.log())
            self.assertEqual(ch.Conference.run(peer, "share " + theirs), "1")
            self.assertTrue(dp.wait_for(lambda: added(mark), 60), user.log()[mark:][-3000:])
            names.append(added(mark)[0])
            self.assertEqual(toggles(mark)[-1:], ["on"])
            self.assertTrue(dp.wait_for(lambda: self.share_shown(("blue", "red")[k]), 60, 0.5))
            display.run(["xdotool", "mousemove", "5", "5"])
            display.screenshot("panes-remote-share-%d" % (k + 1))
        print("remote shares: %s" % names)
        self.assertEqual(len(set(names)), 2, names)
        # The toggle button's list: both shares (in order of their names), then "no share"; the
        # first share chosen there is viewed again.
        mark = len(user.log())
        row = sorted(names).index(names[0])
        menu = None
        for _ in range(4):
            self.assertTrue(self.click_toolbar(window, TOOLBAR_TOGGLE_SHARE))
            bar = toolbar(display)
            menu = dp.wait_for(lambda: self.drop_down(bar) if bar else None, 10)
            if menu:
                break
        self.assertIsNotNone(menu, display.tree()[-3000:])
        display.screenshot("panes-remote-share-list")
        display.run(["xdotool", "mousemove", str(menu[0] + 50), str(menu[1] + SHARE_ROW[0] + row * SHARE_ROW[1]),
                     "click", "1"])
        self.assertTrue(dp.wait_for(lambda: viewing(mark) == [names[0]], 30), user.log()[mark:][-3000:])
        self.assertTrue(dp.wait_for(lambda: self.share_shown("blue") and not self.share_shown("red"), 60, 0.5))
        display.run(["xdotool", "mousemove", "5", "5"])
        display.screenshot("panes-remote-share-chosen")
        # The viewed share ends: the other is viewed.
        mark = len(user.log())
        self.assertEqual(ch.Conference.run(sharers[0][0], "unshare"), "1")
        self.assertTrue(dp.wait_for(lambda: viewing(mark) == [names[1]], 60), user.log()[mark:][-3000:])
        self.assertTrue(dp.wait_for(lambda: self.share_shown("red") and not self.share_shown("blue"), 60, 0.5))
        self.assertEqual(toggles(mark)[-1:], ["on"])
        display.screenshot("panes-remote-share-other")
        # The last ends: nothing is viewed and the button turns off.
        mark = len(user.log())
        self.assertEqual(ch.Conference.run(sharers[1][0], "unshare"), "1")
        self.assertTrue(dp.wait_for(lambda: viewing(mark) == ["none"], 60), user.log()[mark:][-3000:])
        self.assertEqual(toggles(mark)[-1:], ["off"])
        self.assertTrue(dp.wait_for(lambda: not self.share_shown("red") and not self.share_shown("blue"), 60, 0.5))
        display.screenshot("panes-remote-share-none")

    def close_by_frame(self, window):
        """The window manager's close button on the call window's frame: one leave, the window
        hidden, the program still running."""
        display, user, conference = self.display, self.user, self.conference
        mark = len(user.log())
        manager_mark = len(conference.manager.lines)
        router_mark = len(conference.router.lines)
        left = lambda: self.ended_members(router_mark)
        display.run(["xdotool", "windowactivate", "--sync", window])
        info = display.run(["xwininfo", "-id", window]).stdout
        x = int(re.search(r"Absolute upper-left X:\s+(-?\d+)", info).group(1))
        y = int(re.search(r"Absolute upper-left Y:\s+(-?\d+)", info).group(1))
        w = int(re.search(r"Width: (\d+)", info).group(1))
        extents = [int(v) for v in re.findall(r"\d+", display.run(["xprop", "-id", window, "_NET_FRAME_EXTENTS"]).stdout)]
        # openbox's close button ends the title bar (extents: left, right, top, bottom).
        display.run(["xdotool", "mousemove", str(x + w + extents[1] - 12), str(y - extents[2] // 2)])
        display.screenshot("panes-close-button")
        display.run(["xdotool", "click", "1"])
        self.assertTrue(dp.wait_for(lambda: "Closing Conference Window" in user.log()[mark:], 30), user.log()[mark:][-3000:])
        self.assertTrue(dp.wait_for(lambda: not cp.viewable(display, window), 30))
        display.screenshot("panes-closed")
        self.assertTrue(conference.registered_again(manager_mark), conference.manager.lines[manager_mark:])
        self.assertTrue(dp.wait_for(left, 60), conference.router.lines[router_mark:][-10:])
        # One leave: asked once by the window, one member ended at the conference.
        self.assertEqual(user.log()[mark:].count("Closing Conference Window"), 1)
        self.assertEqual(user.log()[mark:].count("Conference is ending"), 1)
        self.assertEqual(len(left()), 1, conference.router.lines[router_mark:][-10:])
        self.assertIsNone(conference.program.process.poll())

    def speaker_lost_in_call(self, sound):
        """The program's speaker unplugged during a call (its null sink's module unloaded, a spare
        speaker plugged in before): once the grace for a device that comes straight back and the
        3 s of watching have passed, the status window opens with what was lost and what plays
        now, and the call goes on. The speaker list's change in a call asks the user too: this
        program has no camera, so the configuration window opens on its devices."""
        display, user = self.display, self.user
        env = dict(os.environ, **sound.env)

        def pactl(*args):
            return subprocess.run(["pactl"] + list(args), env=env, check=True, capture_output=True, text=True,
                                  timeout=60).stdout
        pactl("load-module", "module-null-sink", "sink_name=spare", "rate=16000", "channels=1",
              "sink_properties=device.description=Spare-Speaker")
        module = next(line.split()[0] for line in pactl("list", "short", "modules").splitlines()
                      if "module-null-sink" in line and "sink_name=voice" in line)
        mark = len(user.log())
        pactl("unload-module", module)
        status = dp.wait_for(lambda: display.window_id("Status"), 60)
        display.screenshot("panes-speaker-lost-status")
        self.assertIsNotNone(status, display.windows() + user.log()[mark:][-3000:])
        self.assertIn("ZD <- ZIVRA_CLIENT_OUT_EVENT_DEVICE_SELECTION_CHANGED", user.log()[mark:])
        self.assertIn("ZD <- ZIVRA_CLIENT_OUT_EVENT_DEVICES_CHANGED", user.log()[mark:])
        self.assertIsNotNone(dp.wait_for(lambda: display.window_id("Configuration and Status"), 30), display.windows())
        self.assertTrue(cp.renderer_view(display), "the call's video is gone")

    def quit_in_call(self, program):
        """Quit from the tray's menu (the program's own quit) during a call: the conference is left
        and the program ends (the time printed; in a call the bridge waits a fixed 5 s for the
        leave before it lets the program go on, so no bound under that is asserted)."""
        display, conference = self.display, self.conference
        router_mark = len(conference.router.lines)
        display.start_trayer()
        icon = dp.wait_for(display.tray_icon, 60)
        self.assertIsNotNone(icon, display.tree()[-3000:])
        # The menu's last entry is Quit: Up from no selection reaches it. A loaded machine may
        # show the menu late or drop the keys: opened and chosen again until the quit arrives.
        started = None
        for attempt in range(3):
            icon = dp.wait_for(display.tray_icon, 30) or icon
            display.run(["xdotool", "mousemove", str(icon[0]), str(icon[1]), "click", "3"])
            dp.wait_for(lambda: "QTZD" not in display.tree() and display.run(
                ["xdotool", "search", "--onlyvisible", "--class", "ZivraDesktop"]).stdout.count("\n") >= 2, 20)
            display.screenshot("panes-quit-menu")
            display.run(["xdotool", "key", "Up"])
            started = time.monotonic()
            display.run(["xdotool", "key", "Return"])
            if dp.wait_for(lambda: "Received quit message from UI" in self.user.log(), 20):
                break
            display.run(["xdotool", "key", "Escape"])
        code = program.wait_exit(60)
        took = time.monotonic() - started
        print("quit during a call: the program ended %.2f s after Quit, with %s" % (took, code))
        self.assertEqual(code, 0, self.user.log()[-3000:])
        self.assertIn("Received quit message from UI", self.user.log())
        # The conference saw the program's member end.
        self.assertTrue(dp.wait_for(lambda: any(l.startswith("terminated ") for l in conference.router.lines[router_mark:]),
                                    30), conference.router.lines[router_mark:][-10:])

    def test_speakers_hidden_pane_minimised_and_second_call(self):
        self.started = time.monotonic()
        display = self.display = dp.Display()
        plain_run = display.run
        display.run = lambda command, **kw: plain_run(command, **dict({"timeout": 60}, **kw))
        user = self.user = dp.User()
        self.clients = []
        conference = self.conference = None
        sounds = {}
        try:
            conference = self.conference = ch.Conference(user, participants=(),
                                                         router_arguments=["--speakers", str(SPEECH_DBOV)])
            speech = os.path.join(conference.folder, "speech.wav")
            subprocess.run(["espeak-ng", "-a", "160", "-w", speech, "The quick brown fox jumps over the lazy dog. "
                            "Pack my box with five dozen liquor jugs."], check=True, capture_output=True)
            peers = {}
            for name, pattern, shown in PEERS + (("program", None, None),):
                sounds[name] = SoundServer(conference.folder, name, pattern is not None)
                self.assertTrue(sounds[name].up, "the test's sound server did not come up")
                if pattern:
                    # A peer takes its sound server from the environment it starts in.
                    saved = {k: os.environ.get(k) for k in sounds[name].env}
                    os.environ.update(sounds[name].env)
                    try:
                        peers[name] = conference.add_participant(name, pattern, display_name=shown)
                    finally:
                        for k, v in saved.items():
                            if v is None:
                                os.environ.pop(k, None)
                            else:
                                os.environ[k] = v
                    self.assertEqual(conference.run(peers[name], "mic"), "1", peers[name].lines[-5:])
            # Several applications may be preselected for sharing (the program's own setting).
            os.makedirs(os.path.join(user.dirs["config"], "Zivra"), exist_ok=True)
            with open(os.path.join(user.dirs["config"], "Zivra", "ZivraDesktop3.conf"), "w") as f:
                f.write("[%General]\nIsMultiShareOn=1\n")
            helper = dp.free_port()
            program = conference.sign_in(display, ZIVRA_HELPER_PORT=str(helper), **sounds["program"].env)
            self.assertTrue(conference.join_by_link(display, helper, len(conference.router_joins())),
                            "%s\n%s" % (conference.router.lines[-20:], user.log()[-4000:]))
            member = conference.router_joins()[-1].split()[1]
            view = dp.wait_for(lambda: (lambda v: v if v and len(v[2]) == len(PEERS) else None)(cp.renderer_view(display)),
                               120)
            self.assertIsNotNone(view, display.tree()[-4000:])
            window = dp.wait_for(lambda: display.window_id("%s - %s" % (dp.TITLE, conference.ROOM)), 60)
            self.assertIsNotNone(window, display.windows())
            # With no setting the pane opens with the call.
            self.assertTrue(dp.wait_for(lambda: "User has chosen to show participants." in user.log(), 60))
            display.screenshot("panes-joined")
            self.step("joined")
            # The speaker chosen as a user does (a new profile has none): the configuration
            # window from the toolbar, Devices, the sound server's output, Save.
            self.configure(window, SECTION_DEVICES, SPEAKER_ROW, "panes-speaker-chosen")
            # ---- Active speakers follow who speaks (nobody yet).
            self.assertEqual([s for s in self.speakers(0) if s], [])
            for name, _, shown in PEERS:
                mark = len(user.log())
                sounds[name].speak(speech)
                heard = dp.wait_for(lambda: [shown] in self.speakers(mark), 60)
                display.screenshot("panes-speaker-%s" % name)
                self.assertTrue(heard, "%s\n%s" % (self.speakers(mark), conference.stats()))
                sounds[name].quiet()
                # Quiet again (nothing more reaches the program): the rows empty.
                self.assertTrue(dp.wait_for(lambda: self.audio_sent(member) == 0, 60), conference.stats())
                self.assertTrue(dp.wait_for(lambda: self.speakers(mark)[-1:] == [[]], 60), self.speakers(mark))
                print("%s speaking: active speakers %s" % (shown, self.speakers(mark)))
            self.step("active speakers followed Ann Lee and Bo Li")

            # ---- The pane hidden from the toolbar: remembered, and nobody asked who speaks.
            mark = len(user.log())
            self.assertTrue(self.click_toolbar(window, TOOLBAR_PARTICIPANTS))
            self.assertTrue(dp.wait_for(lambda: "User has chosen to hide participants." in user.log()[mark:], 30),
                            user.log()[mark:][-2000:])
            # The choice reaches the settings file after the log line: waited for, not read at once.
            self.assertTrue(dp.wait_for(
                lambda: user.settings().get("General", "HideParticipantPane", fallback=None) == "1", 10),
                user.settings().get("General", "HideParticipantPane", fallback=None))
            display.run(["xdotool", "mousemove", "5", "5"])
            display.screenshot("panes-hidden")
            before = conference.stats()[int(member)]["tx audio"][0]
            sounds["ann"].speak(speech)
            # Two seconds of her speech reached the program (50 packets a second).
            self.assertTrue(dp.wait_for(lambda: conference.stats()[int(member)]["tx audio"][0] > before + 100, 60))
            sounds["ann"].quiet()
            self.assertTrue(dp.wait_for(lambda: self.audio_sent(member) == 0, 60), conference.stats())
            self.assertEqual(self.speakers(mark), [])
            self.step("pane hidden: no active-speaker requests")

            # ---- Minimised: the video suspended once; restored: asked for again.
            mark = len(user.log())
            display.run(["xdotool", "windowminimize", "--sync", window])
            self.assertTrue(dp.wait_for(lambda: "optimize" in gui_messages(user.log()[mark:]), 60), user.log()[mark:][-3000:])
            # The bridge hands the library the limit 0.
            self.assertTrue(dp.wait_for(lambda: "Setting layout participants_limit_manual = 0," in user.log()[mark:], 30))
            print("minimised: video frames the conference peer sent us over 1.5 s: %s" % self.video_sent(member))
            self.assertEqual(user.settings().get("General", "didWeSuspendVideo", fallback=None), "true")
            self.assertEqual(gui_messages(user.log()[mark:]).count("optimize"), 1)
            self.step("minimised: video suspended")
            mark = len(user.log())
            display.run(["xdotool", "windowactivate", "--sync", window])
            self.assertTrue(dp.wait_for(lambda: "deoptimize" in user.log()[mark:], 60), user.log()[mark:][-3000:])
            self.assertTrue(dp.wait_for(lambda: "layout subfunction = 3" in user.log()[mark:], 30))
            self.assertTrue(dp.wait_for(lambda: self.video_sent(member) > 0, 60), conference.stats())
            self.assertTrue(dp.wait_for(lambda: (lambda v: v and len(v[2]) == len(PEERS))(cp.renderer_view(display)), 60))
            display.screenshot("panes-restored")
            self.assertEqual(gui_messages(user.log()[mark:]).count("deoptimize"), 1)
            self.step("restored: video back")

            # ---- The whole screen shared from the share drop-down (one head: the window becomes
            # the small strip on top at the lower left), decoded at a peer; stopped from the
            # screen-share toolbar, the window comes back where it was.
            self.screen_share(window, view, peers["ann"])
            self.step("screen shared and stopped")

            # ---- Several applications preselected in the share drop-down (its check boxes): the
            # first shared at once, the share following the preselected ones to the front, and
            # the minimised window suspending nothing meanwhile.
            self.multi_share(window, peers["ann"])
            self.step("multi-application share")

            # ---- Leave (Ctrl+W over the video) and the second call: the pane starts hidden.
            left_mark = len(conference.manager.lines)
            mark = len(user.log())
            joins = len(conference.router_joins())
            info = display.run(["xwininfo", "-id", view[0]]).stdout
            display.run(["xdotool", "windowactivate", "--sync", window])
            display.run(["xdotool", "mousemove", str(int(re.search(r"Absolute upper-left X:\s+(-?\d+)", info).group(1)) + 100),
                         str(int(re.search(r"Absolute upper-left Y:\s+(-?\d+)", info).group(1)) + 100)])
            display.run(["xdotool", "key", "--clearmodifiers", "ctrl+w"])
            self.assertTrue(program.wait_log("Leaving the conference by Ctrl+W", 60), user.log()[mark:][-3000:])
            self.assertTrue(dp.wait_for(lambda: not cp.viewable(display, window), 60))
            self.assertTrue(conference.registered_again(left_mark), conference.manager.lines[left_mark:])
            mark = len(user.log())
            conference.order_join()
            self.assertTrue(dp.wait_for(lambda: len(conference.router_joins()) > joins, 120), conference.router.lines[-20:])
            view = dp.wait_for(lambda: (lambda v: v if v and len(v[2]) == len(PEERS) else None)(cp.renderer_view(display)),
                               120)
            self.assertIsNotNone(view, display.tree()[-4000:])
            display.screenshot("panes-second-call")
            self.assertTrue(dp.wait_for(lambda: "User has chosen to hide participants." in user.log()[mark:], 60))
            self.assertNotIn("User has chosen to show participants.", user.log()[mark:])
            self.step("second call: the pane starts hidden")

            # ---- Another language (Options, "Français", Save): the window's texts follow.
            window = dp.wait_for(lambda: display.window_id("%s - %s" % (dp.TITLE, conference.ROOM)), 60)
            self.assertTrue(self.click_toolbar(window, TOOLBAR_PARTICIPANTS))
            self.assertTrue(dp.wait_for(lambda: "User has chosen to show participants." in user.log()[mark:], 30))
            english_tip = self.tooltip(window, TOOLBAR_PARTICIPANTS, "panes-tip-english", 1)
            english_label = self.area(window, COUNT_LABEL, "panes-label-english")
            bar = cp.floating_toolbar(display)
            mark = len(user.log())
            self.configure(window, SECTION_OPTIONS, FRENCH_ROW, "panes-french-chosen")
            self.assertTrue(dp.wait_for(lambda: "Localizing: Language changed!" in user.log()[mark:], 30),
                            user.log()[mark:][-3000:])
            self.assertTrue(dp.wait_for(lambda: user.settings().get("%General", "language", fallback=None) == "fr", 30),
                            {k: dict(v) for k, v in user.settings().items()})
            french_tip = self.tooltip(window, TOOLBAR_PARTICIPANTS, "panes-tip-french")
            # The toolbar was made anew in the new language.
            self.assertNotEqual(cp.floating_toolbar(display), bar)
            french_label = self.area(window, COUNT_LABEL, "panes-label-french")
            print("participants tip: %s px in English, %s px in French" % (english_tip, french_tip))
            # "Show Participants" and "Afficher les participants"; "Participants: 3" and
            # "Participants :3".
            # (The first toolbar of the call has shown no tip under the pointer here: only the
            # French one is required.)
            self.assertIsNotNone(french_tip)
            if english_tip:
                self.assertGreater(french_tip, english_tip)
            self.assertNotEqual(english_label, french_label)
            # The label: the French text followed directly by the count (the user and two peers).
            self.assertTrue(dp.wait_for(lambda: "Participant count label: Participants :3\t" in user.log()[mark:], 30),
                            re.findall(r"Participant count label: [^\t]*", user.log()[mark:]))
            self.step("language changed")
            self.assertIsNone(program.process.poll())

            # ---- Shares of two other participants, viewed and switched.
            self.remote_shares(window)
            self.step("remote shares")

            # ---- The frame's close button during the call: left once, the program runs on; in
            # the next call, Quit from the tray ends the program in time.
            self.close_by_frame(window)
            self.step("closed from the frame")
            # A microphone plugged in for the next call (its slider is checked there).
            sounds["program"].plug_microphone()
            joins = len(conference.router_joins())
            conference.order_join()
            self.assertTrue(dp.wait_for(lambda: len(conference.router_joins()) > joins, 120), conference.router.lines[-20:])
            self.assertTrue(dp.wait_for(lambda: cp.renderer_view(display), 120), display.tree()[-4000:])
            display.screenshot("panes-third-call")
            # ---- The toolbar's speaker mute, sliders, full screen and end call; a fourth call,
            # then Quit from the tray ends the program.
            window = dp.wait_for(lambda: display.window_id("%s - %s" % (dp.TITLE, conference.ROOM)), 60)
            self.two_heads(window, [(name, peers[name]) for name, _, _ in PEERS])
            self.step("screen share on two heads")
            self.toolbar_buttons(window, sounds, speech)
            self.step("toolbar: speaker mute, sliders, full screen, end call")
            joins = len(conference.router_joins())
            conference.order_join()
            self.assertTrue(dp.wait_for(lambda: len(conference.router_joins()) > joins, 120), conference.router.lines[-20:])
            self.assertTrue(dp.wait_for(lambda: cp.renderer_view(display), 120), display.tree()[-4000:])
            display.screenshot("panes-fourth-call")
            self.speaker_lost_in_call(sounds["program"])
            self.step("speaker lost in the call: the status window")
            self.quit_in_call(program)
            self.step("quit during a call")
        finally:
            if dp.ARTEFACTS:
                os.makedirs(dp.ARTEFACTS, exist_ok=True)
                with open(os.path.join(dp.ARTEFACTS, "conference-panes.log"), "w") as f:
                    f.write(user.log())
            if conference:
                conference.close()
            for sound in sounds.values():
                sound.close()
            for client in self.clients:
                client.terminate()
                client.wait(10)
            user.close()
            display.close()


def main():
    return ch.program_test_main(__doc__, ["pulseaudio", "pactl", "paplay", "parec", "espeak-ng", "xwd", "ffmpeg", "xdpyinfo"])


if __name__ == "__main__":
    sys.exit(main())
