#!/usr/bin/env python3
"""The call window's panes in a real conference, as a user meets them: the real ZivraDesktop under
Xvfb and openbox signed in to the test portal (conference_harness.py: portal, manager peer, the
forwarding conference peer) and joined through the room's link, with participant peers named
"Ann Lee" and "Bo Li" (and later "Cy Wu"). One program start walks through:

- the participants pane: the three participants in lower-case name order, the word search ("l"
  keeps both peers, "bo l" one, a blank then the clear button all three), a peer leaving (its row
  goes) and one leaving with an unread private message (its row stays, marked left), a joiner;
- group chat: three messages of a peer through the conference's chat while the pane is closed
  (one chat sound for the run), the pane opened from the floating toolbar, a two-line message
  typed with xdotool reaching the conference peer with "<br>" between the lines;
- private chat with a participant: its messages queue on its row (one pending row), the row's
  indication opens the chat window with them in arrival order, a reply typed there reaches the
  conference peer addressed to the participant, later messages go straight in, and after the
  window is closed they queue again; a window open when the user leaves the call stays open
  (orphaned);
- the participant count's label (shown, and changing with the list);
- moderation (the room is the user's own): the room lock reaching the portal, the moderator's
  buttons of a participant's row (microphone and camera off and on, disconnect) reaching the
  portal with the participant's id from the router's participant table (the conference peer's
  "participants on");
- the pin: a row has no pin button; the camera pad of a participant whose camera the conference
  names pins him (the conference peer hears his camera asked for anew), closing it unpins;
- lecture mode from the moderator's private commands (the router's table makes Bo Li the
  moderator): the open private chat read-only, the raise-hand button at the portal, the waiting
  room (VideoContent's box at the lower right, white background, picture), the presenter, the
  end (the chat writable again); then as the portal runs it, by the manager's LectureMode
  requests: on, the microphone allowed, the hand dismissed, off;
- meeting control: the button opens the portal's page (a stub xdg-open first on the program's
  PATH records the address);
- after the call, the user's own room joined from the favorites window (its first row, "my room",
  the user's own entry): its owner's lock in the call window reaches the portal for that room;
- the invite pane: a directory search at the portal, a found contact and a typed address
  invited (InviteToConferenceRequest with the entity and with the address).

The participant peers speak no chat of their own: their messages are sent by the conference peer
on their behalf (as the conference's chat server would relay them, with the participant as the
source), and what the program sends is read from the conference peer's output.

Rows are told apart without reading text: a row's name area (a crop of the screenshot) is
compared with the same participant's row when a search leaves it alone in the list.
Screenshots of each step are kept in the artefacts folder.

Usage: conference_panels_test.py <program> <artefacts folder> [unittest arguments]
Exits 77 (skipped) when a tool, a peer program or network namespaces are missing.
"""
import html
import json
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

# The participants pane's list inside the call window's client area (the pane's margins, its
# 80-pixel search box and the list's frame) and a row's height; the rows' separator colour.
LIST = (6, 89, 288, 470)
ROW = 40
SEPARATOR = 234
# The name's area in a row (after the indication and presence icons).
NAME = (70, 4, 200, 30)
# The clear button of the search field, its field, and a pending row's indication (in a row).
SEARCH = (111, 25)
SEARCH_CLEAR = (208, 23)
INDICATION = (30, 17)
# The participant count's label; the meeting-control button (from the pane's bottom); the invite
# button, the invite pane's search field, its first row and its Invite button (from the bottom).
COUNT_LABEL = (19, 57, 120, 20)
MANAGE_FROM_BOTTOM = (88, 123)
LOCK_FROM_BOTTOM = (23, 123)
# The favorites window's first row (the user's own room), and its popover's "Connect to your Room".
OWN_ROOM_ROW = (150, 74)
CONNECT_OWN_ROOM = (200, 144)
# The moderator's microphone, camera and disconnect buttons in a grown row (after its chat button).
MODERATOR_BUTTONS = (110, 140, 170)
INVITE = (279, 25)
INVITEE_SEARCH = (145, 25)
INVITEE_FIRST = (149, 74)
INVITEE_FIRST_NAME = (88, 64, 150, 20)
INVITE_BUTTON_FROM_BOTTOM = (149, 54)
# The chat button on the floating toolbar (the second one) and the group chat's input box.
TOOLBAR_CHAT = (82, 29)
TOOLBAR_CONFIGURATION = (605, 29)
CHAT_BOX = (-250, -51)  # from the client area's lower-right corner
AWAY = ("1275", "795")  # the root window, off the call window
XML_NS = "http://www.zivra.example/ns/KemCsConfMsgParser.xsd"


def escape(text):
    """A text as the conference peer's commands take it (KemConferenceText's Escape)."""
    keep = set("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789:@._-")
    return "".join(c if c in keep else "".join("%%%02X" % b for b in c.encode()) for c in text)


def unescape(text):
    return re.sub(r"%([0-9A-F]{2})", lambda m: chr(int(m.group(1), 16)), text).encode("latin-1").decode("utf-8")


def conference_text(text, broadcast, number):
    """A chat text as the conference's clients send it (a conference message)."""
    return ('<KemCsConfMsgParser:ConfMsgMessage xmlns:KemCsConfMsgParser="%s"><Version>1.0.2</Version>'
            '<MessageId>%d</MessageId><TextMsg><Text>%s</Text>%s</TextMsg></KemCsConfMsgParser:ConfMsgMessage>'
            % (XML_NS, number, html.escape(text, quote=False), "<Broadcast>true</Broadcast>" if broadcast else ""))


def sent_text(line):
    """(source, destination, text) of a chat text the conference peer printed ("generic N SOURCE
    DESTINATION ConfMsg CONTENT"), or None."""
    parts = line.split()
    if len(parts) != 6 or parts[4] != "ConfMsg":
        return None
    m = re.search(r"<Text>(.*)</Text>", unescape(parts[5]), re.S)
    if not m:
        return None
    return unescape(parts[2]), unescape(parts[3]), html.unescape(m.group(1))


class Panes:
    """The call window as the test sees it: its client area's origin and screenshots of it."""

    def __init__(self, display, window, folder):
        self.display = display
        self.window = window
        self.folder = folder
        self.shots = 0
        info = display.run(["xwininfo", "-id", window]).stdout
        self.x = int(re.search(r"Absolute upper-left X:\s+(-?\d+)", info).group(1))
        self.y = int(re.search(r"Absolute upper-left Y:\s+(-?\d+)", info).group(1))
        self.width = int(re.search(r"Width: (\d+)", info).group(1))
        self.height = int(re.search(r"Height: (\d+)", info).group(1))

    def click(self, x, y, settle=0.2):
        # Moved there first: a row lights and grows under the pointer before it takes a click.
        self.display.run(["xdotool", "mousemove", str(self.x + x), str(self.y + y)])
        time.sleep(settle)
        self.display.run(["xdotool", "click", "1"])

    def away(self):
        self.display.run(["xdotool", "mousemove"] + list(AWAY))

    def grab(self, name=None):
        """The screen as (width, rgb bytes); kept as a PNG artefact when named."""
        self.shots += 1
        png = os.path.join(self.folder, "shot%d.png" % self.shots)
        self.display.run(["import", "-window", "root", png])
        if name:
            shutil.copy(png, os.path.join(dp.ARTEFACTS, "panels-" + name + ".png"))
        size = self.display.run(["identify", "-format", "%w", png]).stdout
        raw = subprocess.run(["convert", png, "-depth", "8", "rgb:-"], capture_output=True).stdout
        return int(size), raw

    def area(self, x, y, w, h, name=None):
        """The pixels of a rectangle of the client area."""
        width, raw = self.grab(name)
        return b"".join(raw[((self.y + y + dy) * width + self.x + x) * 3:((self.y + y + dy) * width + self.x + x + w) * 3]
                        for dy in range(h))

    def rows(self, name=None):
        """The list's rows as their name areas' pixels, top to bottom."""
        width, raw = self.grab(name)

        def px(x, y):
            at = ((self.y + y) * width + self.x + x) * 3
            return raw[at:at + 3]
        left, top, w, h = LIST
        found = []
        y = top
        # Each row ends in two lines of the separator's grey, drawn across it.
        while y + ROW <= top + h and px(left + 4, y + ROW - 1) == bytes([SEPARATOR] * 3):
            area = b"".join(px(left + NAME[0] + dx, y + NAME[1] + dy) for dy in range(NAME[3]) for dx in range(NAME[2]))
            found.append(area)
            y += ROW
        return found

    def wait_rows(self, count, timeout=60, name=None):
        rows = dp.wait_for(lambda: (lambda r: r if len(r) == count else None)(self.rows()), timeout)
        return self.rows(name) if rows and name else rows


class ConferencePanelsTest(unittest.TestCase):
    def router_command(self, conference, line):
        """A conference peer command: True when it answered ok."""
        mark = len(conference.router.lines)
        conference.router.process.stdin.write(line + "\n")
        conference.router.process.stdin.flush()
        answer = dp.wait_for(lambda: next((l for l in conference.router.lines[mark:]
                                           if l in ("ok " + line, "fail " + line)), None), 30)
        return answer == "ok " + line

    def sent_by_program(self, conference, member, mark):
        """The chat texts the program sent through the conference since line mark."""
        return [t for t in (sent_text(l) for l in conference.router.lines[mark:] if l.startswith("generic %s " % member))
                if t]

    def toolbar(self, display):
        """The floating toolbar's (x, y) when it shows, else None."""
        for m in re.finditer(r"^\s+(0x[0-9a-f]+) \"ZivraDesktop\": \(\"ZivraDesktop\" \"ZivraDesktop\"\)\s+(\d+)x59\+",
                             display.tree(), re.M):
            info = display.run(["xwininfo", "-id", m.group(1)]).stdout
            if "IsViewable" in info:
                return (int(re.search(r"Absolute upper-left X:\s+(-?\d+)", info).group(1)),
                        int(re.search(r"Absolute upper-left Y:\s+(-?\d+)", info).group(1)))
        return None

    def click_toolbar(self, display, panes, button):
        """The floating toolbar's button clicked: the pointer moved over the video until the
        toolbar shows, then onto the button."""
        for _ in range(3):
            for i in range(25):
                display.run(["xdotool", "mousemove", str(panes.x + panes.width - 200 + 3 * i),
                             str(panes.y + 200 + i % 2)])
            at = dp.wait_for(lambda: self.toolbar(display), 10)
            if at:
                display.run(["xdotool", "mousemove", str(at[0] + button[0]), str(at[1] + button[1])])
                time.sleep(0.3)
                if self.toolbar(display):
                    display.run(["xdotool", "click", "1"])
                    return True
        return False

    def table(self, conference):
        """The router's participant table as published: {user: (member, participant id, URI)}."""
        out = {}
        for line in conference.router.lines:
            parts = line.split()
            if len(parts) == 6 and parts[0] == "participant":
                out[re.sub(r"^scip:([^@]*)@.*", r"\1", parts[3])] = (parts[1], parts[2], parts[3])
        return out

    def typed_reply(self, display, conference, member, chat, text):
        """A line typed into the private chat window: what the program sent of it (after 3 s)."""
        sent = len(conference.router.lines)
        display.run(["xdotool", "windowactivate", "--sync", chat])
        display.run(["xdotool", "mousemove", "--window", chat, "200", "285", "click", "1"])
        display.run(["xdotool", "type", "--delay", "30", text])
        display.run(["xdotool", "key", "Return"])
        return dp.wait_for(lambda: self.sent_by_program(conference, member, sent), 3) or []

    def lecture(self, display, conference, user, panes, member, chat, private, bo, bo_uri):
        """Lecture mode driven by the moderator's commands (private lines from Bo Li): "@LectureOn"
        holds the open private chat read-only and brings the raise-hand button, which reaches the
        portal; "@PresenterNone" puts VideoContent in the waiting
        room's box at the lower right (221 x 161, its bottom 15 pixels above the window's); "@Presenter" (Bo Li presents) brings the
        video back; "@LectureOff" ends it and the chat can be written to again."""
        def video_content():
            view = cp.renderer_view(display)
            if not view:
                return None
            info = display.run(["xwininfo", "-id", view[0]]).stdout
            return tuple(int(re.search(p, info).group(1)) for p in (
                r"Absolute upper-left X:\s+(-?\d+)", r"Absolute upper-left Y:\s+(-?\d+)", r"Width: (\d+)", r"Height: (\d+)"))
        before = video_content()
        self.assertIsNotNone(before, display.tree()[-3000:])
        # A plain participant's "@LectureOn" is chat.
        mark = len(user.log())
        self.assertTrue(private("@LectureOn", 209))
        self.assertTrue(dp.wait_for(lambda: "who is neither moderator nor presenter" in user.log()[mark:], 30),
                        user.log()[mark:][-2000:])
        self.assertNotIn("Created lecturemode toolbar", user.log()[mark:])
        self.assertTrue(self.router_command(conference, "participant %s Moderator" % bo))

        def command(text, number, line):
            start = len(user.log())
            # Given again while the program has not yet taken the table's change.
            for attempt in range(5):
                self.assertTrue(private(text, number + 10 * attempt))
                if dp.wait_for(lambda: line in user.log()[start:], 10):
                    return start
            self.fail("%s: no %r\n%s" % (text, line, user.log()[start:][-3000:]))
        # The chat window out of the way (off the video and the waiting room's picture), at
        # the screen's lower left.
        display.run(["xdotool", "windowmove", chat, "0", "440"])
        command("@LectureOn", 210, "Created lecturemode toolbar")
        panes.away()
        panes.grab("lecture")
        # The attendee list read again holds the open window read-only.
        self.assertEqual(self.typed_reply(display, conference, member, chat, "in lecture"), [])
        display.screenshot("panels-lecture-private-chat")
        # The raise-hand button (the floating toolbar's second in lecture mode) raises the hand
        # at the portal, and a second click takes it down.
        # (The toolbar comes over the active call window only.)
        display.run(["xdotool", "windowactivate", "--sync", panes.window])
        for element in ("RaiseHandRequest", "UnraiseHandRequest"):
            before = len(conference.portal.seen("request " + element))
            self.assertTrue(self.click_toolbar(display, panes, TOOLBAR_CHAT), display.tree()[-3000:])
            panes.away()
            self.assertTrue(dp.wait_for(lambda: len(conference.portal.seen("request " + element)) > before, 30),
                            (element, conference.portal.lines[-5:]))
            self.assertTrue(dp.wait_for(lambda: self.toolbar(display) is None, 30))

        # No presenter: the waiting room.
        command("@PresenterNone", 211, "Entering waiting room.")
        # (The box's final place is 176 pixels above the window's bottom, clear of its edge.)
        box = (panes.x + panes.width - 221, panes.y + panes.height - 176, 221, 161)
        at = dp.wait_for(lambda: video_content() == box, 30)
        panes.grab("lecture-waiting-room")
        self.assertTrue(at, (video_content(), box))
        # The white background, and the picture in the middle of the window.
        self.assertEqual(set(panes.area(panes.width - 60, 400, 10, 10)), {255})
        self.assertLess(min(panes.area(panes.width // 2 - 50, panes.height // 2 - 100, 200, 200)), 200)
        # Bo Li presents: the video comes back.
        command("@Presenter", 212, "Exiting waiting room.")
        back = dp.wait_for(lambda: (lambda v: v if v and v[2] > 221 else None)(video_content()), 30)
        self.assertIsNotNone(back, video_content())
        panes.grab("lecture-presenter")
        # Lecture mode ends: the chat is written to again.
        command("@LectureOff", 213, "ZIVRA_CLIENT_OUT_EVENT_LECTURE_MODE_STOP")
        sent = dp.wait_for(lambda: self.typed_reply(display, conference, member, chat, "after lecture"), 30)
        self.assertEqual([(t[1], t[2]) for t in sent or []][-1:], [(bo_uri, "after lecture")])

    def pin_by_camera_pad(self, display, conference, user, panes, member, bo, bo_uri):
        """A row has no pin button: the pin is the camera pad's. The conference names a camera of
        Bo Li's, his row gets the camera button, its pad pins him: the conference peer hears
        the member ask for his camera anew; closing the pad unpins him."""
        camera = ("<ConfDataMessage><Version>1.0.1.0</Version><MessageId>1</MessageId><MessageType>Notify</MessageType>"
                  "<CameraTable><Full>true</Full><Updates><Cameras><InfoType>Add</InfoType><AltId>bo</AltId><CameraId>"
                  "camera</CameraId><CameraName>Front</CameraName><CameraType>PTZ</CameraType><CameraControl>Camera "
                  "Visca</CameraControl><CameraSource>1</CameraSource><CameraStatus>Ready</CameraStatus><ParticipantUri>"
                  "%s</ParticipantUri></Cameras></Updates></CameraTable></ConfDataMessage>" % html.escape(bo_uri))
        mark = len(user.log())
        self.assertTrue(self.router_command(conference, "generic %s ConfData %s" % (member, escape(camera))))
        self.assertTrue(dp.wait_for(lambda: "ZIVRA_CLIENT_OUT_EVENT_FECC_LIST_UPDATED" in user.log()[mark:], 30))
        routed = len(conference.router.lines)
        mark = len(user.log())

        def opened():
            # Bo Li's row grown under the pointer, then its camera button (after the chat button).
            panes.click(LIST[0] + 150, LIST[1] + 2 * ROW + 20, 1.0)
            panes.click(LIST[0] + 110, LIST[1] + 2 * ROW + 51, 0.4)
            return dp.wait_for(lambda: "Sending event for video pin" in user.log()[mark:], 5)
        self.assertTrue(dp.wait_for(opened, 60, 1), user.log()[mark:][-3000:])
        self.assertTrue(dp.wait_for(lambda: "ZIVRA_CLIENT_OUT_EVENT_SET_PARTICIPANT_VIDEO_MODE_DONE" in user.log()[mark:], 30))
        source = str(1000 * int(bo) + 10)  # Bo Li's camera in the conference

        def asked(since):
            return [l for l in conference.router.lines[since:]
                    if re.match(r"(show|hide|video|auto) %s " % member, l) and source in l.split()[2:]]
        pinned = dp.wait_for(lambda: asked(routed), 30)
        display.screenshot("panels-camera-pad")
        print("the pin at the conference peer:", pinned)
        self.assertTrue(pinned, conference.router.lines[routed:][-10:])
        # Closed: unpinned.
        routed = len(conference.router.lines)
        mark = len(user.log())
        display.run(["xdotool", "key", "Escape"])
        self.assertTrue(dp.wait_for(lambda: "Sending event for video pin" in user.log()[mark:], 30), user.log()[mark:][-2000:])
        unpinned = dp.wait_for(lambda: asked(routed), 30)
        print("the unpin at the conference peer:", unpinned)
        self.assertTrue(unpinned, conference.router.lines[routed:][-10:])
        panes.away()

    def manager_lecture(self, conference, user):
        """Lecture mode as the portal runs it, through the manager's LectureMode requests in the
        call: on (listening), the microphone allowed, the hand dismissed, off (the lecture ends)."""
        steps = [("LectureMode LectureStatusUpdate/Lecture=true", "ZIVRA_CLIENT_LECTURE_MODE_LISTEN"),
                 ("LectureMode LectureStatusUpdate@muteAudio=false LectureStatusUpdate/Lecture=true",
                  "ZIVRA_CLIENT_LECTURE_MODE_ALLOWED_TO_SPEAK"),
                 ("LectureMode UserStatusUpdate/HandDismissedNotification/Description=done", "HandCleared notification"),
                 ("LectureMode LectureStatusUpdate/Lecture=false", "ZIVRA_CLIENT_OUT_EVENT_LECTURE_MODE_STOP")]
        for request, line in steps:
            mark = len(user.log())
            self.assertTrue(conference._manager_command("zcap " + request), conference.manager.lines[-5:])
            self.assertTrue(dp.wait_for(lambda: line in user.log()[mark:], 30), (request, user.log()[mark:][-2000:]))

    def own_room_from_the_contacts(self, display, conference, user):
        """The user's own room ("my room", the user's own entry among the contacts) joined from
        the favorites window: the call window offers the owner its lock, which reaches the portal
        for that room; then the user leaves."""
        def favorites():
            for line in display.windows().splitlines():
                parts = line.split(None, 3)
                if len(parts) == 4 and parts[3].startswith(dp.TITLE + "  - "):
                    window = str(int(parts[0], 16))
                    if "IsViewable" in display.run(["xwininfo", "-id", window]).stdout:
                        return window
            return None

        def size(window):
            out = display.run(["xwininfo", "-id", window]).stdout
            return int(re.search(r"Width: (\d+)", out).group(1)), int(re.search(r"Height: (\d+)", out).group(1))

        # Back from the call the favorites window shows again, signed in again.
        contacts = dp.wait_for(favorites, 120)
        self.assertIsNotNone(contacts, display.windows())
        self.assertTrue(dp.wait_for(lambda: "Favorites caption: MY CONTACTS: 1" in user.log(), 60), user.log()[-3000:])
        visible = lambda: set(display.run(["xdotool", "search", "--onlyvisible", "--class", "ZivraDesktop"]).stdout.split())
        asked = len(conference.portal.seen("request JoinConferenceRequest"))
        popover = None
        for _ in range(3):
            before = visible() | {contacts}
            display.run(["xdotool", "windowactivate", "--sync", contacts])
            display.run(["xdotool", "mousemove", "--window", contacts, str(OWN_ROOM_ROW[0]), str(OWN_ROOM_ROW[1]), "click", "1"])
            popover = dp.wait_for(lambda: next((w for w in visible() - before if size(w)[0] > 300 and size(w)[1] > 200),
                                               None), 15)
            if popover:
                break
        self.assertTrue(popover, [(w, size(w)) for w in visible() - before])
        display.screenshot("panels-own-room-popover")
        info = display.run(["xwininfo", "-id", popover]).stdout
        corner = (int(re.search(r"Absolute upper-left X:\s+(-?\d+)", info).group(1)),
                  int(re.search(r"Absolute upper-left Y:\s+(-?\d+)", info).group(1)))
        display.run(["xdotool", "mousemove", str(corner[0] + CONNECT_OWN_ROOM[0]), str(corner[1] + CONNECT_OWN_ROOM[1]),
                     "click", "1"])
        join = dp.wait_for(lambda: conference.portal.seen("request JoinConferenceRequest")[asked:], 60)
        self.assertTrue(join, conference.portal.lines[-10:])
        self.assertIn('"conferenceID": "e1"', join[0])
        joins = len(conference.router_joins())
        conference.order_join()
        self.assertTrue(dp.wait_for(lambda: len(conference.router_joins()) > joins, 120), conference.router.lines[-10:])
        member = conference.router_joins()[-1].split()[1]

        def call_window():
            for line in display.windows().splitlines():
                parts = line.split(None, 3)
                if (len(parts) == 4 and parts[3].startswith(dp.TITLE + " - ") and
                        "IsViewable" in display.run(["xwininfo", "-id", str(int(parts[0], 16))]).stdout):
                    return str(int(parts[0], 16))
            return None
        window = dp.wait_for(call_window, 60)
        self.assertIsNotNone(window, display.windows())
        panes = Panes(display, window, conference.folder)
        panes.away()
        panes.grab("own-room")
        # The owner's lock reaches the portal for the own room.
        locks = len(conference.portal.seen("request LockRoomRequest"))
        lock = None
        for _ in range(3):
            panes.click(LOCK_FROM_BOTTOM[0], panes.height - LOCK_FROM_BOTTOM[1])
            panes.away()
            lock = dp.wait_for(lambda: conference.portal.seen("request LockRoomRequest")[locks:], 20)
            if lock:
                break
        panes.grab("own-room-locked")
        self.assertTrue(lock, conference.portal.lines[-5:] + [user.log()[-3000:]])
        self.assertIn('"roomID": "e1"', lock[0])

        # The configuration window from the call's toolbar: its Status section names the user and
        # the received video as the library counts it (streams of 720p, a small figure; its bits
        # read as a whole number once gave 1.05696e+09).
        mark = len(user.log())
        self.assertTrue(self.click_toolbar(display, panes, TOOLBAR_CONFIGURATION), display.tree()[-3000:])
        configuration = dp.wait_for(lambda: display.window_id("Configuration and Status"), 30)
        self.assertIsNotNone(configuration, display.windows())
        figure = re.compile(r"\(StatusCurrentConferenceHDResolution\) changed from\(\S*\) to \(([^)]*)\)")
        received = dp.wait_for(lambda: [v for v in figure.findall(user.log()[mark:]) if float(v) > 0], 60)
        self.assertTrue(received, user.log()[mark:][-3000:])
        print("received video figure", received)
        self.assertLess(float(received[-1]), 16.0)
        # (It opens on its Devices section in a call; the Status section, the first, for the
        # screenshot only.)
        display.run(["xdotool", "mousemove", "--window", configuration, "60", "45", "click", "1"])
        time.sleep(1)
        display.screenshot("panels-own-room-status")
        display.run(["wmctrl", "-i", "-c", hex(int(configuration))])
        self.assertTrue(dp.wait_for(lambda: display.window_id("Configuration and Status") is None, 30), display.windows())
        display.run(["wmctrl", "-i", "-c", hex(int(window))])
        self.assertTrue(dp.wait_for(lambda: [l for l in conference.router.lines if l.startswith("terminated %s " % member)],
                                    60), conference.router.lines[-10:])

    def test_participants_chat_and_private_chat(self):
        display = dp.Display()
        # No X tool may hang the road: each has a minute.
        plain_run = display.run
        display.run = lambda command, **kw: plain_run(command, **dict({"timeout": 60}, **kw))
        user = dp.User()
        conference = None
        try:
            conference = ch.Conference(user, participants=())
            folder = conference.folder
            # The router publishes its participant table (the ids moderation names).
            self.assertTrue(self.router_command(conference, "participants on"))
            # Chat both ways and the participant information the moderator's buttons need.
            features = ", ".join('{"feature": "%s", "enable": true}' % f for f in
                                 ("EndpointPrivateChat", "EndpointPublicChat", "RouterParticipantInformation"))
            self.assertTrue(conference.portal.command(
                '{"element": "GetPortalFeaturesRequest", "values": {"PortalFeature": [%s]}}' % features))
            # The room is the user's own: the user moderates it.
            room = {"entityID": "r9", "EntityType": "Room", "ownerID": "e1", "displayName": conference.ROOM_NAME,
                    "extension": "900", "description": "d", "MemberStatus": "Online"}
            self.assertTrue(conference.portal.command(json.dumps(
                {"element": "GetEntityByRoomKeyRequest", "values": {"Entity": room}})))
            # The user's own entry as the portal lists it by its ID: the favorites window's "my
            # room" (its first row while no contact is kept).
            me = {"entityID": "e1", "EntityType": "Member", "displayName": conference.DISPLAY_NAME, "extension": "100",
                  "description": "d", "MemberStatus": "Online", "MemberMode": "Available"}
            self.assertTrue(conference.portal.command(json.dumps({"element": "SearchByEntityIDRequest", "page": [me]})))
            # The directory as the invite pane's search finds it.
            found = [{"entityID": "m%d" % i, "EntityType": "Member", "displayName": name, "extension": str(200 + i),
                      "description": "d", "MemberStatus": "Online", "MemberMode": "Available"}
                     for i, name in enumerate(["Zed One", "Zed Two"])]
            self.assertTrue(conference.portal.command(json.dumps(
                {"element": "SearchRequest", "values": {"total": len(found), "Entity": found}})))
            # (The page's address as the bridge opens it: the access key's answer taken as the
            # address; the library answers the portal's key alone.)
            self.assertTrue(conference.portal.command(
                '{"element": "BrowserAccessKeyRequest", "values": {"BrowserAccessKey": "https://127.0.0.1/page?bak=Bak-5"}}'))
            # Pages the program opens land in a stub browser that records their addresses.
            stubs = os.path.join(folder, "bin")
            os.makedirs(stubs)
            opened = os.path.join(folder, "opened.txt")
            with open(os.path.join(stubs, "xdg-open"), "w") as f:
                f.write('#!/bin/sh\nprintf "%%s\\n" "$1" >> "%s"\n' % opened)
            os.chmod(os.path.join(stubs, "xdg-open"), 0o755)
            ann = conference.add_participant("ann.lee", "testsrc2", display_name="Ann Lee")
            bo = conference.add_participant("bo.li", "smptehdbars", display_name="Bo Li")
            helper = dp.free_port()
            conference.sign_in(display, ZIVRA_HELPER_PORT=str(helper), PATH=stubs + os.pathsep + os.environ["PATH"])
            self.assertTrue(conference.join_by_link(display, helper, len(conference.router_joins())),
                            "%s\n%s" % (conference.router.lines[-20:], user.log()[-4000:]))
            member = conference.router_joins()[-1].split()[1]
            table = dp.wait_for(lambda: (lambda t: t if len(t) == 3 else None)(self.table(conference)), 60)
            self.assertIsNotNone(table, conference.router.lines[-20:])
            # The table sent at the join may come before the program's call is joined, when the
            # library does not report it: once the call shows, the router sends it whole again
            # and the program reads its participants anew.
            window = dp.wait_for(lambda: display.window_id("%s - %s" % (dp.TITLE, conference.ROOM)), 60)
            self.assertIsNotNone(window, display.windows())
            mark = len(user.log())
            self.assertTrue(self.router_command(conference, "participants on"))
            self.assertTrue(dp.wait_for(lambda: "---> Participants:" in user.log()[mark:], 30), user.log()[mark:][-2000:])
            window = dp.wait_for(lambda: display.window_id("%s - %s" % (dp.TITLE, conference.ROOM)), 60)
            self.assertIsNotNone(window, display.windows())
            panes = Panes(display, window, folder)
            panes.away()

            # The pane opens with the call: the user and both peers, in lower-case name order.
            rows = panes.wait_rows(3, name="list")
            self.assertEqual(len(rows), 3, display.windows())
            own, ann_row, bo_row = rows
            # The count's label shows (light text on the pane's black).
            label = panes.area(*COUNT_LABEL)
            self.assertGreater(max(label), 150, "the participant count's label is not visible")

            # The moderator's room lock reaches the portal.
            locks = len(conference.portal.seen("request LockRoomRequest")) + len(
                conference.portal.seen("request UnlockRoomRequest"))
            panes.click(LOCK_FROM_BOTTOM[0], panes.height - LOCK_FROM_BOTTOM[1])
            panes.away()
            lock = dp.wait_for(lambda: (conference.portal.seen("request LockRoomRequest") +
                                        conference.portal.seen("request UnlockRoomRequest"))[locks:], 30)
            self.assertTrue(lock, conference.portal.lines[-5:])
            self.assertIn('"roomID": "r9"', lock[0])
            print("room lock:", lock[0])
            # The moderator's buttons on Ann Lee's row (shown when the pointer is on it): each
            # click goes to the conference's control (1072): microphone and camera muted, both
            # back (a second click), then the disconnect.
            mark = len(user.log())
            controls = ("MuteAudioRequest", "StopVideoRequest", "UnmuteAudioRequest", "StartVideoRequest",
                        "LeaveConferenceRequest")
            moderated = {e: len(conference.portal.seen("request " + e)) for e in controls}
            panes.click(LIST[0] + 150, LIST[1] + ROW + 20, 1.0)
            mic, camera, disconnect = MODERATOR_BUTTONS
            for x in (mic, camera, mic, camera, disconnect):
                panes.click(LIST[0] + x, LIST[1] + ROW + 51, 0.4)
            panes.away()
            panes.grab("moderator")
            self.assertTrue(dp.wait_for(lambda: user.log()[mark:].count("(ZD_REQUEST_TYPE_CONTROL_MEETING)") == 5, 30),
                            user.log()[mark:][-2000:])
            print("moderator's requests:", re.findall(r"(request made = \w+|Failed request - [^\t]*)", user.log()[mark:]))
            # They reach the portal naming Ann Lee by the id the router's table gave her.
            ann_id = table["ann.lee"][1]
            for element in controls:
                asked = dp.wait_for(lambda: conference.portal.seen("request " + element)[moderated[element]:], 30)
                self.assertEqual(len(asked or []), 1, (element, conference.portal.lines[-5:]))
                values = json.loads(asked[0].split(" ", 2)[2])
                print("at the portal:", element, values)
                self.assertEqual(values, {"conferenceID": "r9", "participantID": ann_id})

            bo_uri = next(l.split()[1] for l in conference.router.lines if l.startswith("leg scip:bo.li@"))
            self.pin_by_camera_pad(display, conference, user, panes, member, table["bo.li"][0], bo_uri)

            # Meeting control: the portal's page opens in the desktop's browser.
            asked = len(conference.portal.seen("request BrowserAccessKeyRequest"))
            panes.click(MANAGE_FROM_BOTTOM[0], panes.height - MANAGE_FROM_BOTTOM[1])
            panes.away()
            self.assertTrue(dp.wait_for(lambda: len(conference.portal.seen("request BrowserAccessKeyRequest")) > asked, 30),
                            conference.portal.lines[-5:])
            def page_opened():
                if not os.path.exists(opened):
                    return None
                with open(opened) as f:
                    return f.read().strip()
            page = dp.wait_for(page_opened, 30)
            self.assertIn("open=controlMeeting", page or "", user.log()[-2000:])
            print("meeting control opened", re.sub(r"bak=[^&]*", "bak=...", page))

            # The invite pane: a directory search at the portal, a found member invited; then an
            # address nobody is found under, offered as typed and invited.
            def invite(text, expected):
                panes.click(*INVITE)
                time.sleep(0.5)  # the pane slides in (300 ms)
                searches = len(conference.portal.seen("request SearchRequest"))
                invites = len(conference.portal.seen("request InviteToConferenceRequest"))
                panes.click(*INVITEE_SEARCH)
                # (Three letters or more: the search goes half a second after the last one.)
                display.run(["xdotool", "type", "--delay", "40", text])
                self.assertTrue(dp.wait_for(lambda: [l for l in conference.portal.seen("request SearchRequest")[searches:]
                                                     if "query='%s'" % text in l], 30), conference.portal.lines[-5:])
                # The answer lists its first row (dark text on the white list), which is selected
                # and invited.
                panes.away()
                self.assertTrue(dp.wait_for(lambda: min(panes.area(*INVITEE_FIRST_NAME)) < 160, 30))
                time.sleep(0.5)
                panes.click(*INVITEE_FIRST, 0.5)
                panes.away()
                panes.grab("invite-" + text.split("@")[0])
                panes.click(INVITE_BUTTON_FROM_BOTTOM[0], panes.height - INVITE_BUTTON_FROM_BOTTOM[1])
                sent = dp.wait_for(lambda: conference.portal.seen("request InviteToConferenceRequest")[invites:], 30)
                self.assertEqual(len(sent or []), 1, conference.portal.lines[-5:])
                self.assertEqual(json.loads(sent[0].split(" ", 2)[2]), expected)
                time.sleep(0.5)  # back to the participants (300 ms)
            invite("zed", {"conferenceID": "r9", "entityID": "m0"})
            self.assertTrue(conference.portal.command(
                '{"element": "SearchRequest", "values": {"total": 0, "Entity": []}}'))
            invite("dee@example.com", {"conferenceID": "r9", "invite": "dee@example.com"})
            panes.away()
            self.assertEqual(panes.wait_rows(3, 30), rows)

            # Word search: each peer alone under its own words, the user's row under "ann".
            panes.click(*SEARCH)

            def search(text, count, name):
                display.run(["xdotool", "key", "ctrl+a", "BackSpace"])
                display.run(["xdotool", "type", "--delay", "40", text])
                panes.away()
                found = panes.wait_rows(count, 30, name)
                panes.click(*SEARCH)
                return found
            self.assertEqual(search("l", 2, "search-l"), [ann_row, bo_row])
            self.assertEqual(search("bo l", 1, "search-bo-l"), [bo_row])
            self.assertEqual(search("lee", 1, "search-lee"), [ann_row])
            self.assertEqual(search("ann", 2, "search-ann"), [own, ann_row])
            # A blank keeps everyone; the clear button brings the full list back.
            self.assertEqual(search(" ", 3, "search-blank"), rows)
            panes.click(*SEARCH_CLEAR)
            panes.away()
            self.assertEqual(panes.wait_rows(3, 30, "search-cleared"), rows)

            # Group chat from Bo Li while the pane is closed: shown, one chat sound for the run.
            bo_uri = next(l.split()[1] for l in conference.router.lines if l.startswith("leg scip:bo.li@"))
            mark = len(user.log())
            for n in range(3):
                self.assertTrue(self.router_command(conference, "generic-all ConfMsg %s %s" % (
                    escape(conference_text("Group <b>%d</b> & more" % (n + 1), True, 100 + n)), escape(bo_uri))))
            self.assertTrue(dp.wait_for(lambda: user.log()[mark:].count("Incoming group chat message") == 3, 30),
                            user.log()[mark:][-3000:])
            sounds = dp.wait_for(lambda: user.log()[mark:].count("ZD_REQUEST_TYPE_PLAY_SOUND"), 30)
            panes.grab("group-chat-badge")
            self.assertEqual(user.log()[mark:].count("ZD_REQUEST_TYPE_PLAY_SOUND"), 1, sounds)

            # The pane opened from the toolbar; a two-line message typed into it.
            self.assertTrue(self.click_toolbar(display, panes, TOOLBAR_CHAT), display.tree()[-3000:])
            panes.away()
            self.assertTrue(dp.wait_for(lambda: self.toolbar(display) is None, 30))
            sent = len(conference.router.lines)
            panes.click(panes.width + CHAT_BOX[0], panes.height + CHAT_BOX[1])
            display.run(["xdotool", "type", "--delay", "30", "first line"])
            display.run(["xdotool", "key", "shift+Return"])
            display.run(["xdotool", "type", "--delay", "30", "second <line>"])
            display.run(["xdotool", "key", "Return"])
            texts = dp.wait_for(lambda: self.sent_by_program(conference, member, sent), 30)
            panes.away()
            panes.grab("group-chat")
            self.assertEqual([(t[1], t[2]) for t in texts or []], [("-", "first line<br>second <line>")],
                             conference.router.lines[sent:])
            me = texts[0][0]

            # Private chat from Bo Li: queued on its row (one pending row however many messages).
            def private(text, number):
                return self.router_command(conference, "generic %s ConfMsg %s %s %s" % (
                    member, escape(conference_text(text, False, number)), escape(bo_uri), escape(me)))
            mark = len(user.log())
            self.assertTrue(private("private one", 200))
            self.assertTrue(private("private <two>", 201))
            self.assertTrue(dp.wait_for(lambda: user.log()[mark:].count("Incoming private chat message") == 2, 30))
            pending = re.findall(r"Number of pending private chats: (\d+)", user.log()[mark:])
            self.assertEqual(set(pending), {"1"}, pending)
            panes.away()
            panes.grab("private-pending")
            # Its row's indication opens the window with both messages.
            panes.click(LIST[0] + INDICATION[0], LIST[1] + 2 * ROW + INDICATION[1], 0.5)
            chat = dp.wait_for(lambda: display.window_id("Chat - Bo Li"), 30)
            self.assertIsNotNone(chat, display.windows())
            display.run(["xdotool", "windowactivate", "--sync", chat])
            time.sleep(0.5)
            display.screenshot("panels-private-chat")
            # A reply typed there (two lines) reaches the conference addressed to Bo Li.
            sent = len(conference.router.lines)
            geometry = display.geometry(chat)
            display.run(["xdotool", "mousemove", "--window", chat, "200", "285", "click", "1"])
            display.run(["xdotool", "type", "--delay", "30", "reply one"])
            display.run(["xdotool", "key", "shift+Return"])
            display.run(["xdotool", "type", "--delay", "30", "reply two"])
            display.run(["xdotool", "key", "Return"])
            texts = dp.wait_for(lambda: self.sent_by_program(conference, member, sent), 30)
            self.assertEqual([(t[1], t[2]) for t in texts or []], [(bo_uri, "reply one<br>reply two")],
                             (geometry, conference.router.lines[sent:]))
            # A later message goes straight into the open window.
            mark = len(user.log())
            self.assertTrue(private("private three", 202))
            self.assertTrue(dp.wait_for(lambda: "Incoming private chat message" in user.log()[mark:], 30))
            time.sleep(0.5)
            display.screenshot("panels-private-chat-later")
            self.assertNotIn("Number of pending private chats", user.log()[mark:])

            # Lecture mode from Bo Li once the router's table makes him the moderator.
            self.lecture(display, conference, user, panes, member, chat, private, table["bo.li"][0], bo_uri)
            self.manager_lecture(conference, user)

            # Closed, the next one queues again.
            display.run(["wmctrl", "-i", "-c", hex(int(chat))])
            self.assertTrue(dp.wait_for(lambda: display.window_id("Chat - Bo Li") is None, 30))
            mark = len(user.log())
            self.assertTrue(private("private four", 203))
            self.assertTrue(dp.wait_for(lambda: "Number of pending private chats: 1" in user.log()[mark:], 30),
                            user.log()[mark:][-2000:])

            # Ann Lee leaves: her row goes. Bo Li leaves with a message unread: his row stays.
            panes.away()
            start = time.monotonic()
            self.assertEqual(conference.run(ann, "leave"), "1")
            rows = panes.wait_rows(2, 60, "ann-left")
            print("the list followed a participant leaving in %.1f s" % (time.monotonic() - start))
            self.assertEqual(len(rows), 2)
            self.assertEqual(rows[0], own)
            self.assertNotEqual(panes.area(*COUNT_LABEL), label)
            self.assertEqual(conference.run(bo, "leave"), "1")
            self.assertTrue(dp.wait_for(lambda: (lambda r: len(r) == 2 and r[1] != rows[1])(panes.rows()), 60))
            left = panes.rows("bo-left")
            self.assertEqual(len(left), 2)
            self.assertNotEqual(left[1], bo_row)  # marked "(Left the call)"
            # A joiner comes in at its place in the order.
            start = time.monotonic()
            conference.add_participant("cy.wu", "testsrc", display_name="Cy Wu")
            rows = panes.wait_rows(3, 60, "cy-joined")
            print("the list followed a participant joining in %.1f s" % (time.monotonic() - start))
            self.assertEqual(rows[:2], left)

            # Bo Li's window opened from his row (left, a message unread), then the user leaves
            # the call: the window stays open, read-only.
            panes.click(LIST[0] + INDICATION[0], LIST[1] + ROW + INDICATION[1], 0.5)
            chat = dp.wait_for(lambda: display.window_id("Chat - Bo Li"), 30)
            self.assertIsNotNone(chat, display.windows())
            display.run(["wmctrl", "-i", "-c", hex(int(window))])
            self.assertTrue(dp.wait_for(lambda: [l for l in conference.router.lines if l.startswith("terminated %s " % member)],
                                        60), conference.router.lines[-10:])
            self.assertTrue(dp.wait_for(lambda: display.window_id("%s - %s" % (dp.TITLE, conference.ROOM)) is None, 30))
            time.sleep(1)
            self.assertEqual(display.window_id("Chat - Bo Li"), chat, display.windows())
            sent = len(conference.router.lines)
            display.run(["xdotool", "windowactivate", "--sync", chat])
            time.sleep(0.5)
            display.screenshot("panels-private-chat-orphaned")
            display.run(["xdotool", "mousemove", "--window", chat, "200", "285", "click", "1"])
            display.run(["xdotool", "type", "--delay", "30", "too late"])
            display.run(["xdotool", "key", "Return"])
            time.sleep(1)
            self.assertEqual(self.sent_by_program(conference, member, sent), [])
            display.run(["wmctrl", "-i", "-c", hex(int(chat))])

            self.own_room_from_the_contacts(display, conference, user)
        finally:
            if conference:
                conference.close()
            user.close()
            display.close()


def main():
    return ch.program_test_main(__doc__, ["identify", "convert"])


if __name__ == "__main__":
    sys.exit(main())
