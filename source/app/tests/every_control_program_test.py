#!/usr/bin/env python3
"""Every control the program shows, each checked for an effect a user or the service can see: the
real ZivraDesktop under Xvfb and openbox with a tray host, signed in to the test portal
(conference_harness.py: portal, manager peer, the forwarding conference peer, two participant
peers; the program's camera the fake V4L2 node, its microphone a private sound server's tone),
in one program start:

- signed in and idle: the tray menu's entries; the favorites window's popover of the user's own
  room (its settings, invitation, lock, the three device choices, the share box);
- in a call (the tray's Start My Meeting): the tray menu's entries again, the floating toolbar's
  twelve buttons and its layout drop-down's rows, the participants pane's buttons;
- while sharing the screen (the share drop-down's screen row: on this one-screen display the
  call window becomes a small strip and the screen-share toolbar takes the controls): the tray
  menu's entries again and the screen-share toolbar's buttons, its share list's Stop Sharing;
  the floating toolbar's end call;
- a second call from the own room's popover (Connect to your Room): the pane's e-mail
  invitation, a share ended with the screen-share toolbar's end call;
- then Log out, and Quit from the signed-out menu.

Each control is taken as a user takes it (xdotool on the real menu, popover and toolbars), then
the road waits for the effect its row of CONTROLS names: a window or message box that opens
(closed again before the next control), a state the program shows (a window's size,
VideoContent's place, the renderer's tiles, a button's face once the library confirms a mute, a
setting in the settings file), or a request that reaches the local portal or conference peer (a
page the program opens reaches a stub browser). A control with none of them fails the road with
its name, whatever the program logged for it; the table's every row must be reached. A row may
say that a control has no effect on purpose, and why; the road then checks that it is shown that
way. Screenshots of each control's effect are kept in the artefacts folder ("every-*.png").

Usage: every_control_program_test.py <program> <artefacts folder> [unittest arguments]
Exits 77 (skipped) when a tool, a peer program or network namespaces are missing.
"""
import json
import os
import re
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import conference_harness as ch  # noqa: E402
import conference_program_test as cp  # noqa: E402
import conference_share_test as cs  # noqa: E402
import desktop_program_test as dp  # noqa: E402

# The controls by their visible names, each with the effect the road waits for after taking it.
# "no effect on purpose: ..." rows are controls the program shows without an action of their own.
CONTROLS = {
    # The tray menu, signed in (entries from the top: Manage Account, Configuration, Contacts,
    # Check for Updates, Start My Meeting, Log out, Quit).
    "tray: Manage Account": "the portal's account page opens in the browser (the page's address at the stub browser)",
    "tray: Configuration": "the window \"Configuration and Status\" opens",
    "tray: Contacts": "the favorites window shows (closed before)",
    "tray: Check for Updates": "ClientVersionRequest at the portal, then a message box",
    "tray: Start My Meeting": "StartMyConferenceRequest at the portal (the call window follows the manager's join order)",
    "tray: Start My Meeting (in a call)": "no effect on purpose: offered only while signed in and idle (disabled in a "
                                          "call; the menu's keyboard passes over it)",
    "tray: Log out": "the login window shows (signed out)",
    "tray: Quit": "the program ends with status 0",
    # The favorites window's popover of the user's own room ("my room", its first row).
    "my room: Room Settings": "the room's settings window opens",
    "my room: Invite by Email": "GetInviteContentRequest at the portal, then the e-mail opens (a mailto: address at "
                                "the stub browser)",
    "my room: Lock Room": "LockRoomRequest for the room at the portal",
    "my room: camera": "the choice \"cameraMute\" under \"callPref\" in the settings file turns, and back",
    "my room: microphone": "the choice \"micMute\" under \"callPref\" in the settings file turns, and back",
    "my room: speaker": "the choice \"speakerMute\" under \"callPref\" in the settings file turns, and back",
    "my room: share my screen": "the three device buttons show off (the popover's picture, the popover still open), "
                                "and back",
    "my room: Connect to your Room": "JoinConferenceRequest for the room at the portal (the call window follows the "
                                     "manager's join order)",
    # The call window's participants pane.
    "pane: e-mail invitation": "GetInviteContentRequest at the portal, then the e-mail opens (a call that joined the "
                               "own room from its popover)",
    "pane: e-mail invitation (own meeting from the tray)": "no effect on purpose: the call joined no room by a join "
                                                           "request, and both invitation paths need the joined room "
                                                           "(\"No room enity obtained.\" and nothing sent)",
    "pane: invite": "the invite pane slides in over the participants (the pane's picture changes)",
    "invite pane: back": "the participants pane slides back (the pane's picture as before)",
    "pane: dial pad": "the dial pad window opens",
    "pane: meeting control": "BrowserAccessKeyRequest at the portal, then its meeting-control page in the browser",
    "pane: room lock": "LockRoomRequest (or UnlockRoomRequest) for the room at the portal",
    # The floating toolbar in a call, left to right.
    "toolbar: participants": "the participants pane closes and opens: VideoContent's place in the call window changes",
    "toolbar: chat": "the chat pane opens and closes: VideoContent's place in the call window changes",
    "toolbar: layout": "the preferred-speaker display goes on and off: the renderer lays the two participants' tiles "
                       "out anew",
    "layout list: -1-": "the conference peer is asked for one video generation (one participant's tile)",
    "layout list: Automatic": "a tile per participant again",
    "toolbar: full screen": "the call window fills the screen, and back",
    "toolbar: share": "the share drop-down opens (a new window above the toolbar)",
    "share list: the screen": "the participant peer receives the program's share; the screen-share toolbar shows",
    "toolbar: shares": "the remote shares' drop-down opens (a new window above the toolbar)",
    "toolbar: self view": "the own camera's tile changes (the renderer's tiles) through the three self-view states",
    "toolbar: camera": "the conference peer stops taking video from the program, and takes it again",
    "toolbar: microphone": "the conference peer stops taking audio from the program (a private sound server's tone), "
                           "and takes it again",
    "toolbar: speaker": "the button shows the speaker muted once the library confirms it, and unmuted",
    "toolbar: settings": "the window \"Configuration and Status\" opens",
    "toolbar: end call": "the conference peer sees the program leave; the call window closes",
    # The screen-share toolbar while the program shares its only screen.
    "sharing bar: share": "the share drop-down opens (a new window above the bar)",
    "share list (sharing): Stop Sharing": "the participant peer's share ends; the sharing bar goes and the call window "
                                          "is no longer the small strip",
    "sharing bar: speaker": "the button shows the speaker muted once the library confirms it, and unmuted",
    "sharing bar: microphone": "the conference peer stops taking audio from the program, and takes it again",
    "sharing bar: camera": "the button shows the camera off once the library confirms it, and on",
    "sharing bar: settings": "the window \"Configuration and Status\" opens",
    "sharing bar: end call": "the conference peer sees the program leave; the bar and the call window close",
}

# Tray entries by their place from the top while signed in (the in-call menu keeps the first
# four at their places; Start My Meeting is disabled there).
TRAY_DOWNS = {"Manage Account": 1, "Configuration": 2, "Contacts": 3, "Check for Updates": 4, "Start My Meeting": 5,
              "Log out": 6, "Quit": 7}
CONFIGURATION_TITLE = "Configuration and Status"
BOX_SIZE = (545, 167)
AWAY = ("1275", "795")
# The favorites window's first row (the user's own room) and, in its popover (its own
# coordinates, w its width, h its height), the buttons: connect, the share box, the lock, the
# invitation and the settings (from the right), the camera, microphone and speaker (from the
# lower right).
OWN_ROOM_ROW = (150, 74)
CONNECT = (200, 144)
SHARE_BOX = (30, 203)
ROOM_BUTTONS_FROM_RIGHT = {"lock": (178, 288), "invite": (115, 288), "details": (52, 288)}
DEVICES_FROM_LOWER_RIGHT = {"camera": (143, 84), "microphone": (99, 84), "speaker": (59, 84)}
# The participants pane's buttons in the call window's client area: the e-mail invitation and the
# invite pane's button beside the search field; the lock, the dial pad and meeting control below
# the list (from the bottom: the panes fill the window's height, so the row keeps its place from
# the bottom whatever the window's size); the invite pane's back button.
PANE_EMAIL = (244, 25)
PANE_INVITE = (279, 25)
PANE_BACK = (25, 25)
PANE_FROM_BOTTOM = {"lock": (23, 107), "dial pad": (56, 107), "meeting control": (88, 107)}
# A drop-down's last row from its bottom (its pointer to the button below it).
LAST_ROW_FROM_BOTTOM = 39
SHARING_BUTTONS = ("share", "camera", "microphone", "speaker", "settings", "end call")


def top_program_windows(display):
    """The program's mapped windows (xdotool's visible windows of its class)."""
    out = display.run(["xdotool", "search", "--onlyvisible", "--class", "ZivraDesktop"]).stdout.split()
    return set(out)


class EveryControlTest(unittest.TestCase):
    def setUp(self):
        self.display = dp.Display()
        plain_run = self.display.run
        self.display.run = lambda command, **kw: plain_run(command, **dict({"timeout": 60}, **kw))
        self.user = dp.User()
        self.conference = None
        self.failures = []
        self.checked = []
        self.sound = None
        self.before_share = None
        self.started = time.monotonic()
        self.floating_centres = None
        self.sharing_centres = None

    def tearDown(self):
        os.makedirs(dp.ARTEFACTS, exist_ok=True)
        with open(os.path.join(dp.ARTEFACTS, "every-control-program.log"), "w") as f:
            f.write(self.user.log())
        if self.conference:
            self.conference.close()
        if self.sound:
            self.sound.terminate()
            self.sound.wait(10)
        self.user.close()
        self.display.close()

    # ---- the road's bookkeeping

    def probe(self, name, act, effect, timeout=30, undo=None):
        """Takes the control named name (act), waits for its effect (a predicate returning what it
        saw, or None), then undoes what it opened. A control without its effect is noted as a
        failure with what the program logged meanwhile."""
        self.assertIn(name, CONTROLS)
        self.assertFalse(CONTROLS[name].startswith("no effect on purpose"), name)
        mark = len(self.user.log())
        start = time.monotonic()
        seen = act()
        if seen is None or seen is True:
            seen = dp.wait_for(effect, timeout, 0.2)
        took = time.monotonic() - start
        shot = "every-" + re.sub(r"[^a-z0-9]+", "-", name.lower()).strip("-")
        self.display.screenshot(shot)
        if seen:
            print("%-40s ok in %4.1f s: %s" % (name, took, seen if seen is not True else CONTROLS[name]))
            self.checked.append(name)
        else:
            logged = [l.split("\t")[-1][:160] for l in self.user.log()[mark:].splitlines()
                      if "clicked" in l or "request made" in l or "OnSendDropDownMessage" in l][-8:]
            print("%-40s NO EFFECT (%s); the program only logged: %s" % (name, CONTROLS[name], logged))
            self.failures.append(name)
        if undo:
            undo()
        return seen

    def on_purpose(self, name, check=None):
        """A control without an effect of its own by design: its row says why; check tells that
        the program shows it that way."""
        self.assertTrue(CONTROLS[name].startswith("no effect on purpose"), name)
        if check:
            self.assertTrue(check(), name)
        print("%-40s %s" % (name, CONTROLS[name]))
        self.checked.append(name)

    def step(self, text):
        titles = [l.split(None, 3)[3] for l in self.display.windows().splitlines() if len(l.split(None, 3)) == 4]
        print("[%5.1f s] %s (windows: %s)" % (time.monotonic() - self.started, text, titles))
        sys.stdout.flush()

    # ---- windows

    def window_titled(self, title):
        return self.display.window_id(title)

    def favorites_window(self):
        for line in self.display.windows().splitlines():
            parts = line.split(None, 3)
            if len(parts) == 4 and parts[3].startswith(dp.TITLE + "  - "):
                window = str(int(parts[0], 16))
                if cp.viewable(self.display, window):
                    return window
        return None

    def call_window(self):
        return self.display.window_id("%s - %s" % (dp.TITLE, self.conference.ROOM))

    def close_window(self, window, gone):
        self.display.run(["wmctrl", "-i", "-c", hex(int(window))])
        self.assertTrue(dp.wait_for(gone, 30), self.display.windows())

    def close_titled(self, title):
        window = self.window_titled(title)
        if window:
            self.close_window(window, lambda: self.window_titled(title) is None)

    def close_box(self):
        d = self.display
        box = dp.wait_for(lambda: d.window_id_by_size(BOX_SIZE), 30)
        self.assertIsNotNone(box, d.windows())
        for _ in range(5):
            d.run(["xdotool", "windowactivate", "--sync", box])
            d.run(["xdotool", "key", "Return"])
            if dp.wait_for(lambda: d.window_id_by_size(BOX_SIZE) is None, 5):
                return
        self.fail("the message box did not close")

    # ---- the tray menu

    def tray(self, downs, keys=None):
        """Opens the tray menu and takes the entry that many steps down from its top (or gives it
        the keys). True once the menu opened and the keys went to it."""
        d = self.display
        for _ in range(4):
            icon = dp.wait_for(d.tray_icon, 30)
            self.assertIsNotNone(icon, d.tree()[-3000:])
            before = top_program_windows(d)
            d.run(["xdotool", "mousemove", str(icon[0]), str(icon[1]), "click", "3"])
            # The menu: a new window of the program that the window manager does not manage (a
            # window that shows by itself meanwhile, as the favorites window after a call, is not).
            if dp.wait_for(lambda: [w for w in top_program_windows(d) - before if w not in self.managed()], 10):
                if downs == TRAY_DOWNS["Manage Account"]:
                    d.screenshot("every-tray-menu-%d" % len(self.checked))
                d.run(["xdotool", "key"] + (keys or ["Down"] * downs + ["Return"]))
                return True
            d.run(["xdotool", "key", "Escape"])
        return False

    def opened(self):
        """The addresses the stub browser was given, in order."""
        return dp.stub_browser_addresses(self.opened_file)

    def managed(self):
        return {str(int(l.split(None, 1)[0], 16)) for l in self.display.windows().splitlines() if l.strip()}

    def menu_in(self, states):
        """Whether the tray menu follows one of the controller's action states (1 idle; 3, 5, 7,
        10 in a call) in its signed-in layout: the entries are then where TRAY_DOWNS has them."""
        found = re.findall(r"Menu being changed because of action state =\((\d+)\) and online state=\((\d+)\)",
                           self.user.log())
        # (The online state's first bit: signed in to the portal, the menu's online layout.)
        return bool(found and int(found[-1][0]) in states and int(found[-1][1]) & 1)

    def wait_menu(self, states):
        self.assertTrue(dp.wait_for(lambda: self.menu_in(states), 60), self.user.log()[-3000:])

    def tray_entries(self, phase):
        """Manage Account, Configuration, Contacts and Check for Updates, as shown in every phase."""
        portal = self.conference.portal
        suffix = "" if phase == "signed in" else " (%s)" % phase
        self.wait_menu((1,) if phase == "signed in" else (3, 5, 7, 10))

        opened = self.opened
        before = len(opened())
        self.probe("tray: Manage Account", lambda: self.tray(1),
                   lambda: opened()[before:] and "page %s" % opened()[before:])
        self.probe("tray: Configuration", lambda: self.tray(2), lambda: self.window_titled(CONFIGURATION_TITLE),
                   undo=lambda: self.close_titled(CONFIGURATION_TITLE))
        favorites = self.favorites_window()
        if favorites:
            self.close_window(favorites, lambda: self.favorites_window() is None)
        self.probe("tray: Contacts", lambda: self.tray(3), self.favorites_window,
                   undo=lambda: self.close_window(self.favorites_window(), lambda: self.favorites_window() is None))
        asked = len(portal.seen("request ClientVersionRequest"))
        self.probe("tray: Check for Updates", lambda: self.tray(4),
                   lambda: len(portal.seen("request ClientVersionRequest")) > asked and
                   self.display.window_id_by_size(BOX_SIZE) and "ClientVersionRequest and the box",
                   timeout=60, undo=self.close_box)
        self.step("tray entries%s" % suffix)

    # ---- toolbars

    def show_toolbar(self):
        """The floating toolbar brought by the pointer moving over the video: its corner."""
        d = self.display

        def shown():
            window = self.call_window()
            if not window:
                return None
            d.run(["xdotool", "windowactivate", "--sync", window])
            at = cs.toolbar(d)
            if at:
                return at
            # Over the video, wherever the window stands.
            video = self.video_content() or (500, 100, 400, 300)
            x, y = video[0] + video[2] // 2, video[1] + video[3] // 3
            for i in range(24):
                d.run(["xdotool", "mousemove", str(x + (i % 2) * 5), str(y + i)])
            return dp.wait_for(lambda: cs.toolbar(d), 3)
        bar = dp.wait_for(shown, 60, 0.5)
        self.assertIsNotNone(bar, d.tree()[-3000:])
        return bar

    def bar_picture(self, corner, size):
        """The toolbar's picture as rgb24 rows, read from the screen (None when the grab failed:
        a window went as it was read)."""
        out = subprocess.run(["import", "-window", "root", "-crop", "%dx%d+%d+%d" % (size + corner), "-depth", "8",
                              "rgb:-"], capture_output=True, env=self.display.env, timeout=60)
        return out.stdout if out.returncode == 0 and len(out.stdout) == size[0] * size[1] * 3 else None

    def faces(self, corner, size, count, name):
        """The bar's button faces once two pictures agree: [(x0, x1, glyph)] from its left."""
        seen = []

        def settled():
            rgb = self.bar_picture(corner, size)
            if rgb is None:
                return None
            seen.append(cp.toolbar_button_glyphs(rgb, size[0], size[1]))
            return seen[-1] if len(seen) > 1 and seen[-2] == seen[-1] and len(seen[-1]) == count else None
        return dp.wait_for(settled, 15, 0.3)

    def floating_faces(self):
        """The floating toolbar's corner and its twelve faces, the pointer resting on the bar's
        left margin (off every button, which lights under it)."""
        for _ in range(4):
            bar = self.show_toolbar()
            self.display.run(["xdotool", "mousemove", str(bar[0] + 4), str(bar[1] + 30)])
            faces = self.faces(bar, cs.TOOLBAR_SIZE, len(cp.TOOLBAR_BUTTONS), "floating")
            if faces and cs.toolbar(self.display) == bar:
                return bar, faces
        self.fail("no settled picture of the floating toolbar")

    def press_floating(self, button, y=40):
        """Clicks the floating toolbar's button (by its name) where the bar shows it now (its
        buttons' places read from its first settled picture)."""
        if not self.floating_centres:
            self.floating_centres = [(x0 + x1) // 2 for x0, x1, _ in self.floating_faces()[1]]
        bar = self.show_toolbar()
        self.display.run(["xdotool", "mousemove", str(bar[0] + self.floating_centres[cp.TOOLBAR_BUTTONS.index(button)]),
                          str(bar[1] + y), "click", "1"])
        return bar

    def floating_face_changed(self, button, before):
        """The button's glyph as the floating toolbar shows it, when it differs from before."""
        bar, faces = self.floating_faces()
        glyph = faces[cp.TOOLBAR_BUTTONS.index(button)][2]
        distance = cp.glyph_distance(glyph, before)
        return "its face changed (%.2f apart)" % distance if distance >= 0.1 else None

    def floating_glyph(self, button):
        return self.floating_faces()[1][cp.TOOLBAR_BUTTONS.index(button)][2]

    # ---- what the conference sees

    def member_video(self, member):
        """The video packets the conference peer took from the member so far."""
        return self.conference.stats().get(int(member), {}).get("rx video", (0, 0, 0))[0]

    def member_audio(self, member):
        return self.conference.stats().get(int(member), {}).get("rx audio", (0, 0, 0))[0]

    def video_flows(self, member, seconds=2.0):
        first = self.member_video(member)
        time.sleep(seconds)  # a rate is measured over a span of time
        return self.member_video(member) > first

    def audio_flows(self, member, seconds=2.0):
        first = self.member_audio(member)
        time.sleep(seconds)
        return self.member_audio(member) > first

    def video_content(self):
        view = cp.renderer_view(self.display)
        if not view:
            return None
        info = self.display.run(["xwininfo", "-id", view[0]]).stdout
        return tuple(int(re.search(p, info).group(1)) for p in (
            r"Absolute upper-left X:\s+(-?\d+)", r"Absolute upper-left Y:\s+(-?\d+)", r"Width: (\d+)", r"Height: (\d+)"))

    def tiles(self):
        view = cp.renderer_view(self.display)
        return sorted(t[1:] for t in view[2]) if view else None

    def changed(self, read, before, what):
        now = read()
        return "%s: %s -> %s" % (what, before, now) if now is not None and now != before else None

    # ---- the favorites window's popover of the own room

    def open_own_room(self):
        """The own room's popover (a click on the first row): its X id and (x, y, w, h)."""
        d = self.display
        if not self.favorites_window():
            self.tray(TRAY_DOWNS["Contacts"])
        window = dp.wait_for(self.favorites_window, 60)
        self.assertIsNotNone(window, d.windows())
        for _ in range(3):
            before = top_program_windows(d)
            d.run(["xdotool", "windowactivate", "--sync", window])
            d.run(["xdotool", "mousemove", "--window", window, str(OWN_ROOM_ROW[0]), str(OWN_ROOM_ROW[1]), "click", "1"])
            found = dp.wait_for(lambda: [w for w in top_program_windows(d) - before
                                         if (lambda g: g and g[2] > 300 and g[3] > 200)(self.absolute(w))], 15)
            if found:
                time.sleep(0.3)  # placed and painted
                return found[0], self.absolute(found[0])
            d.run(["xdotool", "key", "Escape"])
        self.fail("no popover: " + self.user.log()[-3000:])

    def absolute(self, window):
        info = self.display.run(["xwininfo", "-id", window]).stdout
        values = [re.search(p, info) for p in (r"Absolute upper-left X:\s+(-?\d+)", r"Absolute upper-left Y:\s+(-?\d+)",
                                               r"Width: (\d+)", r"Height: (\d+)")]
        return tuple(int(v.group(1)) for v in values) if all(values) and "IsViewable" in info else None

    def close_popover(self, popover):
        if popover in top_program_windows(self.display):
            self.display.run(["xdotool", "key", "Escape"])
            self.assertTrue(dp.wait_for(lambda: popover not in top_program_windows(self.display), 15))

    def own_room(self):
        d = self.display
        portal = self.conference.portal
        opened = self.opened

        def click(place, x, y):
            d.run(["xdotool", "mousemove", str(place[0] + x), str(place[1] + y), "click", "1"])
            # The pointer rests on the popover's picture, off its buttons.
            d.run(["xdotool", "mousemove", str(place[0] + 20), str(place[1] + 20)])

        def from_right(place, key):
            return place[2] - ROOM_BUTTONS_FROM_RIGHT[key][0], ROOM_BUTTONS_FROM_RIGHT[key][1]

        popover, place = self.open_own_room()
        d.screenshot("every-own-room-popover")
        before = set(self.managed())
        self.probe("my room: Room Settings", lambda: click(place, *from_right(place, "details")),
                   lambda: [w for w in self.managed() - before if w != popover] and
                   "window %s" % [w for w in self.managed() - before])
        for window in self.managed() - before:
            self.close_window(window, lambda: window not in self.managed())
        popover, place = self.open_own_room()
        asked, pages = len(portal.seen("request GetInviteContentRequest")), len(opened())
        self.probe("my room: Invite by Email", lambda: click(place, *from_right(place, "invite")),
                   lambda: len(portal.seen("request GetInviteContentRequest")) > asked and opened()[pages:] and
                   "GetInviteContentRequest, then %s" % opened()[pages:])
        self.close_popover(popover)
        popover, place = self.open_own_room()
        asked = len(portal.seen("request LockRoomRequest"))
        self.probe("my room: Lock Room", lambda: click(place, *from_right(place, "lock")),
                   lambda: portal.seen("request LockRoomRequest")[asked:])
        self.close_popover(popover)
        popover, place = self.open_own_room()
        stored = lambda key: self.user.settings().get("callPref", key, fallback="false")
        for name, key in (("camera", "cameraMute"), ("microphone", "micMute"), ("speaker", "speakerMute")):
            x, y = DEVICES_FROM_LOWER_RIGHT[name]
            for _ in range(2):
                was = stored(key)
                self.probe("my room: " + name, lambda: click(place, place[2] - x, place[3] - y),
                           lambda: stored(key) != was and "%s: %s -> %s" % (key, was, stored(key)))
        strip = lambda: self.bar_picture((place[0] + place[2] - 170, place[1] + place[3] - 110), (160, 80))
        for _ in range(2):
            was = strip()
            self.probe("my room: share my screen", lambda: click(place, *SHARE_BOX),
                       lambda: popover in top_program_windows(d) and strip() != was and "the device buttons drawn anew")
        self.close_popover(popover)
        self.step("own room's popover")

    # ---- the participants pane

    def pane_buttons(self, member):
        d = self.display
        portal = self.conference.portal
        window = self.call_window()
        client = self.absolute(window)

        def click(x, y):
            d.run(["xdotool", "mousemove", str(client[0] + x), str(client[1] + y), "click", "1"])
            d.run(["xdotool", "mousemove"] + list(AWAY))

        def bottom(key):
            return PANE_FROM_BOTTOM[key][0], client[3] - PANE_FROM_BOTTOM[key][1]
        pane = lambda: self.bar_picture(client[:2], (300, 140))
        asked, mark = len(portal.seen("request GetInviteContentRequest")), len(self.user.log())
        click(*PANE_EMAIL)
        self.on_purpose("pane: e-mail invitation (own meeting from the tray)",
                        lambda: dp.wait_for(lambda: "No room enity obtained." in self.user.log()[mark:], 30) and
                        len(portal.seen("request GetInviteContentRequest")) == asked)
        participants = pane()
        self.probe("pane: invite", lambda: click(*PANE_INVITE), lambda: pane() != participants and "the pane drawn anew")
        self.probe("invite pane: back", lambda: time.sleep(0.5) or click(*PANE_BACK),  # it slides in (300 ms)
                   lambda: pane() == participants and "the participants pane again")
        before = top_program_windows(d)
        self.probe("pane: dial pad", lambda: click(*bottom("dial pad")),
                   lambda: (top_program_windows(d) - before) and "window %s" % (top_program_windows(d) - before),
                   timeout=15)
        d.run(["xdotool", "key", "Escape"])
        asked, pages = len(portal.seen("request BrowserAccessKeyRequest")), len(self.opened())
        self.probe("pane: meeting control", lambda: click(*bottom("meeting control")),
                   lambda: len(portal.seen("request BrowserAccessKeyRequest")) > asked and
                   [p for p in self.opened()[pages:] if "open=controlMeeting" in p])
        locks = lambda: portal.seen("request LockRoomRequest") + portal.seen("request UnlockRoomRequest")
        asked = len(locks())
        self.probe("pane: room lock", lambda: click(*bottom("lock")), lambda: locks()[asked:])
        self.step("participants pane")

    # ---- the phases

    def start_my_meeting(self):
        """The tray's Start My Meeting: the portal's start, the manager's join order, the call window."""
        c = self.conference
        asked = len(c.portal.seen("request StartMyConferenceRequest"))
        joins = len(c.router_joins())
        self.wait_menu((1,))
        self.probe("tray: Start My Meeting", lambda: self.tray(TRAY_DOWNS["Start My Meeting"]),
                   lambda: len(c.portal.seen("request StartMyConferenceRequest")) > asked and "StartMyConferenceRequest")
        self.assertTrue(c.order_join(), c.manager.lines[-5:])
        self.assertTrue(dp.wait_for(lambda: len(c.router_joins()) > joins, 120), c.router.lines[-10:])
        member = c.router_joins()[-1].split()[1]
        self.assertTrue(dp.wait_for(self.call_window, 60), self.display.windows())
        # A tile for the participant and one for the own camera.
        self.assertTrue(dp.wait_for(lambda: (self.tiles() or []).__len__() >= 2, 120), self.display.tree()[-3000:])
        self.assertTrue(dp.wait_for(lambda: self.video_flows(member, 1.0), 60), "no video from the program")
        return member

    def pane_email(self):
        """The e-mail invitation in a call that joined the own room."""
        portal = self.conference.portal
        client = self.absolute(self.call_window())
        asked, pages = len(portal.seen("request GetInviteContentRequest")), len(self.opened())

        def click():
            # Given again while the program heard no click of the button (the new call window not
            # yet in front of the favorites window, or not yet laid out).
            for _ in range(3):
                mark = len(self.user.log())
                self.display.run(["xdotool", "windowactivate", "--sync", self.call_window()])
                self.display.run(["xdotool", "mousemove", str(client[0] + PANE_EMAIL[0]), str(client[1] + PANE_EMAIL[1]),
                                  "click", "1"])
                if dp.wait_for(lambda: re.search(r"ZD_REQUEST_TYPE_INVITE_CONTENT|No room enity obtained",
                                                 self.user.log()[mark:]), 10):
                    return None
            return None
        self.probe("pane: e-mail invitation", click,
                   lambda: len(portal.seen("request GetInviteContentRequest")) > asked and self.opened()[pages:] and
                   "GetInviteContentRequest, then %s" % self.opened()[pages:])

    def connect_own_room(self):
        c = self.conference
        joins = len(c.router_joins())
        asked = len(c.portal.seen("request JoinConferenceRequest"))
        popover, place = self.open_own_room()
        self.probe("my room: Connect to your Room",
                   lambda: self.display.run(["xdotool", "mousemove", str(place[0] + CONNECT[0]), str(place[1] + CONNECT[1]),
                                             "click", "1"]) and None,
                   lambda: c.portal.seen("request JoinConferenceRequest")[asked:])
        self.assertTrue(c.order_join(), c.manager.lines[-5:])
        self.assertTrue(dp.wait_for(lambda: len(c.router_joins()) > joins, 120), c.router.lines[-10:])
        self.assertTrue(dp.wait_for(self.call_window, 60), self.display.windows())
        self.assertTrue(dp.wait_for(lambda: (self.tiles() or []).__len__() >= 2, 120), self.display.tree()[-3000:])
        return c.router_joins()[-1].split()[1]

    def call_toolbar(self, member):
        d = self.display
        # The participants pane (open at the start) closed and opened again.
        for _ in range(2):
            before = self.video_content()
            self.probe("toolbar: participants", lambda: self.press_floating("participants") and None,
                       lambda: self.changed(self.video_content, before, "VideoContent"))
        for _ in range(2):
            before = self.video_content()
            self.probe("toolbar: chat", lambda: self.press_floating("chat") and None,
                       lambda: self.changed(self.video_content, before, "VideoContent"))
        for _ in range(2):
            before = self.tiles()
            self.probe("toolbar: layout", lambda: self.press_floating("layout") and None,
                       lambda: self.changed(self.tiles, before, "tiles"))
        self.layout_list(member)
        window = self.call_window()
        for _ in range(2):
            before = d.geometry(window)
            self.probe("toolbar: full screen", lambda: self.press_floating("full screen") and None,
                       lambda: self.changed(lambda: d.geometry(window), before, "the call window"))
        self.drop_down_probe("toolbar: share", "share")
        self.drop_down_probe("toolbar: shares", "shares")
        tiles = self.tiles()
        for _ in range(3):
            before = self.tiles()
            self.probe("toolbar: self view", lambda: self.press_floating("self view") and None,
                       lambda: self.changed(self.tiles, before, "tiles"))
        self.assertTrue(dp.wait_for(lambda: self.tiles() == tiles, 30), (self.tiles(), tiles))
        self.mute_probe("toolbar: camera", lambda: self.press_floating("camera"), member)
        self.mute_probe("toolbar: microphone", lambda: self.press_floating("microphone"), member, "audio")
        for name, button in (("toolbar: speaker", "speaker"),):
            for _ in range(2):
                before = self.floating_glyph(button)
                self.probe(name, lambda: self.press_floating(button) and None,
                           lambda: self.floating_face_changed(button, before))
        self.probe("toolbar: settings", lambda: self.press_floating("settings") and None,
                   lambda: self.window_titled(CONFIGURATION_TITLE), undo=lambda: self.close_titled(CONFIGURATION_TITLE))
        self.step("floating toolbar")

    def mute_probe(self, name, press, member, medium="video"):
        """A camera or microphone button: what the conference peer takes from the program of that
        medium stops, then comes back."""
        flows = self.video_flows if medium == "video" else self.audio_flows
        self.assertTrue(dp.wait_for(lambda: flows(member, 1.0), 30), "no %s from the program" % medium)
        self.probe(name, lambda: press() and None,
                   lambda: not flows(member, 1.5) and "no %s from the program at the conference peer" % medium,
                   timeout=30)
        self.probe(name, lambda: press() and None,
                   lambda: flows(member, 1.0) and "the program's %s at the conference peer again" % medium,
                   timeout=30)

    def drop_down_probe(self, name, button):
        """A toolbar button with a drop-down: a new window opens above the bar; closed again."""
        d = self.display
        state = {}

        def act():
            state["bar"] = self.press_floating(button)
        self.probe(name, act, lambda: cs.drop_down(d, state["bar"]) and "drop-down at %s" % (cs.drop_down(d, state["bar"]),),
                   timeout=15, undo=lambda: self.close_drop_down(state["bar"]))

    def close_drop_down(self, bar):
        d = self.display
        if cs.drop_down(d, bar):
            d.run(["xdotool", "key", "Escape"])
            if not dp.wait_for(lambda: cs.drop_down(d, bar) is None, 5):
                d.run(["xdotool", "mousemove", str(bar[0] + 4), str(bar[1] - 200), "click", "1"])
            self.assertTrue(dp.wait_for(lambda: cs.drop_down(d, bar) is None, 10), d.tree()[-2000:])

    def pick_row(self, button, row, rows_from, effect, name, y=13):
        """Opens the drop-down of the floating toolbar's button (its arrow at y), then clicks its
        row (None: its last) once it stands still."""
        d = self.display
        state = {}

        def act():
            for _ in range(3):
                bar = self.press_floating(button, y)
                menu = dp.wait_for(lambda: cs.drop_down(d, bar), 10)
                if menu:
                    time.sleep(0.3)  # it slides into place
                    menu = cs.drop_down(d, bar) or menu
                    d.screenshot("every-list-" + re.sub(r"[^a-z0-9]+", "-", name.lower()))
                    at = menu[1] + menu[3] - LAST_ROW_FROM_BOTTOM if row is None else \
                        menu[1] + rows_from[0] + row * rows_from[1]
                    d.run(["xdotool", "mousemove", str(menu[0] + menu[2] // 2), str(at), "click", "1"])
                    state["bar"] = bar
                    return None
            self.fail("no drop-down for %s" % name)
        return self.probe(name, act, effect, timeout=40, undo=lambda: self.close_drop_down(state["bar"]))

    def layout_list(self, member):
        c = self.conference
        routed = len(c.router.lines)

        def one_generation():
            for line in c.router.lines[routed:]:
                if line.startswith("video %s " % member) and len(re.findall(r" (\d+):on", line)) == 1:
                    return line
            return None
        # Rows: Automatic, No Video Feed, -1-, -2- ...
        self.pick_row("layout", 2, cs.LAYOUT_ROW, one_generation, "layout list: -1-")
        before = self.tiles()
        self.pick_row("layout", 0, cs.LAYOUT_ROW, lambda: self.changed(self.tiles, before, "tiles"),
                      "layout list: Automatic")

    def share_screen(self):
        self.before_share = self.display.geometry(self.call_window())
        return self.share_screen_row()

    def share_screen_row(self):
        """The share drop-down's screen row (the list: the desktop's windows, then its screen, the
        last row while nothing is shared): the participant peer receives the share; the
        screen-share toolbar shows."""
        peer = self.conference.participants[0][1]
        return self.pick_row("share", None, cs.SHARE_ROW,
                             lambda: self.peer_shares(peer) == 1 and self.sharing_bar() and
                             "the peer has the share; the sharing bar shows",
                             "share list: the screen", y=40)

    @staticmethod
    def peer_shares(peer):
        try:
            return int(ch.Conference.run(peer, "shares") or -1)
        except ValueError:
            return -1

    def sharing_bar(self):
        for title in ("You are now sharing your screen",):
            window = self.window_titled(title)
            if window:
                return window
        return None

    # ---- the screen-share toolbar

    def sharing_geometry(self):
        """The sharing bar's client area: (x, y), (w, h), or None while it is not shown."""
        window = self.sharing_bar()
        if not window:
            return None
        info = self.display.run(["xwininfo", "-id", window]).stdout
        values = [re.search(p, info) for p in (r"Absolute upper-left X:\s+(-?\d+)", r"Absolute upper-left Y:\s+(-?\d+)",
                                               r"Width: (\d+)", r"Height: (\d+)")]
        if not all(values):
            return None
        x, y, w, h = (int(v.group(1)) for v in values)
        return (x, y), (w, h)

    def sharing_corner(self):
        where = self.sharing_geometry()
        return where[0] if where else None

    def sharing_faces(self):
        for _ in range(4):
            where = dp.wait_for(self.sharing_geometry, 30)
            self.assertIsNotNone(where, self.display.windows())
            bar, size = where
            self.display.run(["xdotool", "mousemove", str(bar[0] + 2), str(bar[1] + 2)])
            faces = self.faces(bar, size, len(SHARING_BUTTONS), "sharing")
            if faces and self.sharing_corner() == bar:
                return bar, faces
        self.fail("no settled picture of the sharing bar")

    def press_sharing(self, button, y=40):
        if not self.sharing_centres:
            self.sharing_centres = [(x0 + x1) // 2 for x0, x1, _ in self.sharing_faces()[1]]
        bar = dp.wait_for(self.sharing_corner, 30)
        self.assertIsNotNone(bar, self.display.windows())
        self.display.run(["xdotool", "mousemove", str(bar[0] + self.sharing_centres[SHARING_BUTTONS.index(button)]),
                          str(bar[1] + y), "click", "1"])
        return bar

    def sharing_glyph(self, button):
        return self.sharing_faces()[1][SHARING_BUTTONS.index(button)][2]

    def sharing_face_changed(self, button, before):
        distance = cp.glyph_distance(self.sharing_glyph(button), before)
        return "its face changed (%.2f apart)" % distance if distance >= 0.1 else None

    def sharing_toolbar(self, member):
        d = self.display
        self.mute_probe("sharing bar: microphone", lambda: self.press_sharing("microphone"), member, "audio")
        # (The share goes as video too: the camera's own stop shows on its button.)
        for name, button in (("sharing bar: camera", "camera"), ("sharing bar: speaker", "speaker")):
            for _ in range(2):
                before = self.sharing_glyph(button)
                self.probe(name, lambda: self.press_sharing(button) and None,
                           lambda: self.sharing_face_changed(button, before))
        self.probe("sharing bar: settings", lambda: self.press_sharing("settings") and None,
                   lambda: self.window_titled(CONFIGURATION_TITLE), undo=lambda: self.close_titled(CONFIGURATION_TITLE))
        # Its share drop-down, then its last row: Stop Sharing.
        state = {}

        def act():
            state["bar"] = self.press_sharing("share")
        self.probe("sharing bar: share", act, lambda: cs.drop_down(d, state["bar"]) and "drop-down at %s" % (
            cs.drop_down(d, state["bar"]),), timeout=15)
        menu = cs.drop_down(d, state["bar"])
        peer = self.conference.participants[0][1]
        if menu:
            time.sleep(0.3)  # it slides into place
            menu = cs.drop_down(d, state["bar"]) or menu
            self.probe("share list (sharing): Stop Sharing",
                       lambda: d.run(["xdotool", "mousemove", str(menu[0] + menu[2] // 2), str(menu[1] + menu[3] - LAST_ROW_FROM_BOTTOM),
                                      "click", "1"]) and None,
                       lambda: self.peer_shares(peer) == 0 and self.sharing_bar() is None and
                       (lambda w: w and d.geometry(w)[2] > 410 and "the share ended, the call window at %s (%s before)"
                        % (d.geometry(w), self.before_share))(self.call_window()),
                       timeout=40)
        self.step("sharing bar")

    def end_call(self, name, press, member):
        c = self.conference
        mark = len(c.manager.lines)
        self.probe(name, press,
                   lambda: [l for l in c.router.lines if l.startswith("terminated %s " % member)] and
                   self.call_window() is None and "the member ended at the conference peer, the window closed",
                   timeout=60)
        # After a call the program registers anew and signs in to the portal again (the tray
        # menu passes through the states that disable its account entries): idle once it is back.
        self.assertTrue(c.registered_again(mark), c.manager.lines[mark:])
        states = re.compile(r"Portal State changed from: \(\d+, \w+\) to \((\d+),")
        self.assertTrue(dp.wait_for(lambda: states.findall(self.user.log())[-1:] == ["6"], 60), self.user.log()[-3000:])
        self.wait_menu((1,))

    def test_every_control_has_an_effect(self):
        display, user = self.display, self.user
        display.start_trayer()
        self.conference = c = ch.Conference(user, participants=(("bo", "testsrc2"), ("cy", "smptehdbars")),
                                            router_arguments=["--watchdog-ms", "0"])
        # Pages the program opens land in a stub browser that records their addresses.
        stubs = os.path.join(c.folder, "bin")
        os.makedirs(stubs)
        self.opened_file = os.path.join(c.folder, "opened.txt")
        with open(os.path.join(stubs, "xdg-open"), "w") as f:
            f.write('#!/bin/sh\nprintf "%%s\\n" "$1" >> "%s"\n' % self.opened_file)
        os.chmod(os.path.join(stubs, "xdg-open"), 0o755)
        # (The page's address as the bridge opens it: the access key's answer taken as the
        # address, as the panels road has it.)
        for line in ['{"element": "BrowserAccessKeyRequest", "values": {"BrowserAccessKey": '
                     '"https://127.0.0.1/page?bak=Bak-5"}}',
                     '{"element": "ClientVersionRequest", "values": {"CurrentTag": "TAG_ZD_3_6_16_0002", '
                     '"InstallerURI": "https://127.0.0.1:1/none.run"}}',
                     '{"element": "StartMyConferenceRequest"}',
                     # The user's own room among the contacts: the favorites window's first row.
                     json.dumps({"element": "SearchMyContactsRequest", "page": [
                         {"entityID": "r-ann", "EntityType": "Room", "ownerID": "e1", "displayName": "Team room",
                          "extension": "9001", "description": "d", "MemberStatus": "Online",
                          "RoomMode": {"roomURL": "https://127.0.0.1/join/Key-9", "isLocked": False}}]}),
                     # The room as the portal lists it by its ID (the invitation reads its link).
                     json.dumps({"element": "SearchByEntityIDRequest", "page": [
                         {"entityID": "r-ann", "EntityType": "Room", "ownerID": "e1", "displayName": "Team room",
                          "extension": "9001", "description": "d", "MemberStatus": "Online",
                          "RoomMode": {"roomURL": "https://127.0.0.1/join/Key-9", "isLocked": False}}]}),
                     '{"element": "GetInviteContentRequest", "values": {"content": "Join Ann at the room link", '
                     '"subject": "Meet Ann"}}']:
            self.assertTrue(c.portal.command(line), c.portal.lines[-5:])
        # The program's microphone is a private sound server's 440 Hz tone, its speaker a null sink.
        sound, env, up = dp.start_sound_server(os.path.join(c.folder, "pulse"), [
            "load-module module-null-sink sink_name=out", "set-default-sink out",
            "load-module module-sine-source source_name=tone frequency=440 rate=48000", "set-default-source tone"])
        self.sound = sound
        self.assertTrue(up, "the sound server did not answer")
        program = c.sign_in(display, fake_camera=True, PATH=stubs + os.pathsep + os.environ["PATH"], **env)
        self.assertTrue(program.wait_start_report(), user.log()[-3000:])
        self.assertTrue(dp.wait_for(self.favorites_window, 60), display.windows())
        self.step("signed in")

        self.tray_entries("signed in")
        self.own_room()
        member = self.start_my_meeting()
        self.step("in a call")
        self.tray_entries("in a call")
        self.on_purpose("tray: Start My Meeting (in a call)")
        self.call_toolbar(member)
        self.pane_buttons(member)
        self.share_screen()
        self.step("sharing")
        self.tray_entries("while sharing")
        self.sharing_toolbar(member)
        self.end_call("toolbar: end call", lambda: self.press_floating("end call") and None, member)
        self.step("call ended")

        # A second call, from the own room's popover, shared and ended from the sharing bar.
        member = self.connect_own_room()
        self.pane_email()
        self.share_screen()
        self.end_call("sharing bar: end call", lambda: self.press_sharing("end call") and None, member)
        self.step("second call ended from the sharing bar")

        self.wait_menu((1,))
        self.probe("tray: Log out", lambda: self.tray(TRAY_DOWNS["Log out"]),
                   lambda: self.window_titled(dp.LOGIN_TITLE) and "the login window")
        # Signed out, the menu is Configuration, Log in, Quit: Up from no selection reaches Quit.
        self.assertTrue(dp.wait_for(lambda: re.findall(r"Menu being changed because of action state =\((\d+)\)",
                                                       user.log())[-1:] == ["0"], 30), user.log()[-2000:])
        self.probe("tray: Quit", lambda: self.tray(0, ["Up", "Return"]),
                   lambda: program.process.poll() is not None and "ended with %s" % program.process.poll(), timeout=60)
        self.assertEqual(program.process.poll(), 0, program.output())

        self.report()

    def report(self):
        print("road time %.0f s; %d controls checked" % (time.monotonic() - self.started, len(self.checked)))
        untried = [n for n in CONTROLS if n not in self.checked and n not in self.failures]
        if untried:
            print("not reached: %s" % untried)
        self.assertEqual(self.failures, [], "controls whose only effect is a log line")
        self.assertEqual(untried, [], "controls of the table the road did not reach")


def main():
    return ch.program_test_main(__doc__, ["import", "trayer", "pulseaudio", "pactl"])


if __name__ == "__main__":
    sys.exit(main())
