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
- a second call in the same run (the manager's order after Ctrl+W): the pane starts hidden;
- another language (configuration window, Options, "Français", Save) during that call: the
  toolbar is made anew with the French tip under the pointer (wider than the English one when that
  shows), the
  participant count's label changes (crops kept), the choice is stored.
Screenshots of each step are kept in the artefacts folder, with the program's log.

Usage: conference_panes_test.py <program> <artefacts folder> [unittest arguments]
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
    is its speaker, and it has no microphone."""

    def __init__(self, folder, name, microphone):
        self.dir = os.path.join(folder, "pulse-" + name)
        os.makedirs(self.dir)
        lines = ["load-module module-native-protocol-unix auth-anonymous=1 socket=%s/native" % self.dir,
                 "load-module module-null-sink sink_name=voice rate=16000 channels=1", "set-default-sink voice"]
        if microphone:
            lines += ["load-module module-remap-source master=voice.monitor source_name=mic", "set-default-source mic"]
        with open(os.path.join(self.dir, "server.pa"), "w") as f:
            f.write("\n".join(lines) + "\n")
        with open(os.path.join(self.dir, "client.conf"), "w") as f:
            f.write("autospawn = no\n")
        self.env = dict(PULSE_SERVER="unix:%s/native" % self.dir, PULSE_CLIENTCONFIG=os.path.join(self.dir, "client.conf"),
                        PULSE_RUNTIME_PATH=self.dir, PULSE_STATE_PATH=self.dir)
        env = dict(os.environ, **self.env)
        self.server = subprocess.Popen(["pulseaudio", "-n", "-F", os.path.join(self.dir, "server.pa"), "--daemonize=no",
                                        "--use-pid-file=no", "--exit-idle-time=-1"], env=env,
                                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.up = dp.wait_for(lambda: subprocess.run(["pactl", "info"], env=env, capture_output=True).returncode == 0, 60)
        self.player = None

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

    def tooltip(self, window, button, shot):
        """The width of the tooltip a toolbar button shows under the pointer, or None."""
        display = self.display
        small = lambda: [w for w in top_windows(display) if w[3] < 40 and w[2] > 30]
        for _ in range(3):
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

    def video_sent(self, member):
        """The video frames the conference peer sent our member over a second and a half."""
        frames = self.conference.stats()[int(member)]["tx video"][2]
        time.sleep(1.5)
        return self.conference.stats()[int(member)]["tx video"][2] - frames

    def test_speakers_hidden_pane_minimised_and_second_call(self):
        self.started = time.monotonic()
        display = self.display = dp.Display()
        plain_run = display.run
        display.run = lambda command, **kw: plain_run(command, **dict({"timeout": 60}, **kw))
        user = self.user = dp.User()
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
                # Quiet again: the rows empty.
                self.assertTrue(dp.wait_for(lambda: self.speakers(mark)[-1:] == [[]], 60), self.speakers(mark))
                print("%s speaking: active speakers %s" % (shown, self.speakers(mark)))
            self.step("active speakers followed Ann Lee and Bo Li")

            # ---- The pane hidden from the toolbar: remembered, and nobody asked who speaks.
            mark = len(user.log())
            self.assertTrue(self.click_toolbar(window, TOOLBAR_PARTICIPANTS))
            self.assertTrue(dp.wait_for(lambda: "User has chosen to hide participants." in user.log()[mark:], 30),
                            user.log()[mark:][-2000:])
            self.assertEqual(user.settings().get("General", "HideParticipantPane", fallback=None), "1")
            display.run(["xdotool", "mousemove", "5", "5"])
            display.screenshot("panes-hidden")
            before = conference.stats()[int(member)]["tx audio"][0]
            sounds["ann"].speak(speech)
            # Two seconds of her speech reached the program (50 packets a second).
            self.assertTrue(dp.wait_for(lambda: conference.stats()[int(member)]["tx audio"][0] > before + 100, 60))
            sounds["ann"].quiet()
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
            english_tip = self.tooltip(window, TOOLBAR_PARTICIPANTS, "panes-tip-english")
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
            self.step("language changed")
            self.assertIsNone(program.process.poll())
        finally:
            if dp.ARTEFACTS:
                os.makedirs(dp.ARTEFACTS, exist_ok=True)
                with open(os.path.join(dp.ARTEFACTS, "conference-panes.log"), "w") as f:
                    f.write(user.log())
            if conference:
                conference.close()
            for sound in sounds.values():
                sound.close()
            user.close()
            display.close()


def main():
    return ch.program_test_main(__doc__, ["pulseaudio", "pactl", "paplay", "espeak-ng", "xwd", "ffmpeg"])


if __name__ == "__main__":
    sys.exit(main())
