#!/usr/bin/env python3
"""A new user's road, as scripts/run gives it: the local conference service started through the
same entry point scripts/run uses (local_conference.py serve: the test portal with the demo
accounts and the room, the managers, the forwarding conference peer and two participant peers
sending test video) and the real ZivraDesktop with the first account's private profile, under
Xvfb with openbox and trayer, driven by xdotool. One program start:
- the log at its most verbose ("ALL" in the log filter window, opened from the configuration
  window by Ctrl then D) before anything else;
- the printed account signs in (a wrong password first: the portal refuses it, the login window
  says so and stays usable); the contacts show the demo room;
- the room's popover joins it; the call window shows both participant peers' video: each tile's
  picture moves (two grabs 1 s apart differ) and matches its sender's frame, found by the frame
  stamp, with PSNR >= 30 dB; the participants list has the user and both peers; Cy's 440 Hz
  tone (its microphone the service's sine source) is heard at Bo through the conference;
- a chat line from a participant peer (local_conference.py say) arrives; one typed by the user
  reaches the service's output;
- the user leaves (the window's close) and quits from the tray; the service stops; no process of
  its group is left, and the profile (its logs written at the most verbose level included) holds
  neither the password, the portal's token nor the manager's access key in clear (nor as base64,
  hex or UTF-16).
Screenshots of each step are kept in the artefacts folder.

Usage: newcomer_program_test.py <program> <artefacts folder> [unittest arguments]
Exits 77 (skipped) when a tool, a peer program or network namespaces are missing.
"""
import base64
import json
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import conference_harness as ch  # noqa: E402
import conference_program_test as cpt  # noqa: E402
import desktop_program_test as dp  # noqa: E402

SERVICE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "local_conference.py")
CALL_TITLE = dp.TITLE + " - demo-room"
CONFIGURATION_TITLE = "Configuration and Status"
LOG_FILTER_TITLE = "Log Filter"
# Places in the call window (its client area, 880 pixels wide), where the user clicks them.
CHAT_BUTTON = (127, 645)
CHAT_BOX = (705, 650)
# The participants list's figures (green, one a row) stand at this x.
PEOPLE_X = 57
# The room's popover: "Connect to <room>".
CONNECT = (200, 144)


class Service:
    """local_conference.py serve in a process group of its own; its output lines are kept."""

    def __init__(self, folder):
        self.folder = folder
        python = "/usr/bin/python3" if os.path.exists("/usr/bin/python3") else sys.executable
        self.process = subprocess.Popen([python, SERVICE, "serve", folder, "--parent", str(os.getpid())],
                                        stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                                        start_new_session=True)
        self.lines = []
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for line in self.process.stdout:
            self.lines.append(line.rstrip("\n"))

    def value(self, key):
        return next((l[len(key) + 1:] for l in self.lines if l.startswith(key + " ")), None)

    def heard(self, name):
        return subprocess.run([sys.executable, SERVICE, "heard", self.folder, name], capture_output=True,
                              text=True, timeout=60).stdout.strip()

    def say(self, name, text):
        return subprocess.run([sys.executable, SERVICE, "say", self.folder, name, text], capture_output=True,
                              text=True, timeout=60).stdout.strip()

    def group_alive(self):
        try:
            os.killpg(self.process.pid, 0)
            return True
        except ProcessLookupError:
            return False

    def stop(self):
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
            try:
                self.process.wait(120)
            except subprocess.TimeoutExpired:
                pass
        if self.group_alive():
            os.killpg(self.process.pid, signal.SIGKILL)


def pixel(display, x, y):
    """The screen's (r, g, b) at x, y."""
    out = display.run(["import", "-window", "root", "-crop", "1x1+%d+%d" % (x, y), "-depth", "8", "txt:-"]).stdout
    m = re.search(r"\((\d+),(\d+),(\d+)", out.splitlines()[-1] if out else "")
    return tuple(map(int, m.groups())) if m else (0, 0, 0)


def absolute(display, window):
    """The window's absolute upper-left corner (xwininfo)."""
    out = display.run(["xwininfo", "-id", window]).stdout
    return (int(re.search(r"Absolute upper-left X:\s+(-?\d+)", out).group(1)),
            int(re.search(r"Absolute upper-left Y:\s+(-?\d+)", out).group(1)))


def size_of(display, window):
    out = display.run(["xwininfo", "-id", window]).stdout
    return int(re.search(r"Width: (\d+)", out).group(1)), int(re.search(r"Height: (\d+)", out).group(1))


def green_runs(display, x, top, height):
    """The runs of green pixels down the screen's column x from top: [(first y, last y)]."""
    out = display.run(["import", "-window", "root", "-crop", "1x%d+%d+%d" % (height, x, top), "-depth", "8",
                       "txt:-"]).stdout
    runs = []
    for m in re.finditer(r"^0,(\d+): \((\d+),(\d+),(\d+)", out, re.M):
        y, r, g, b = map(int, m.groups())
        if g > 120 and r < 110 and b < 110:
            if runs and runs[-1][1] >= top + y - 3:
                runs[-1] = (runs[-1][0], top + y)
            else:
                runs.append((top + y, top + y))
    return runs


def secret_forms(secret):
    """A secret as it could lie in a file: clear, base64 (of each alignment) and hex."""
    raw = secret.encode("utf-8")
    forms = {raw, raw.hex().encode(), raw.hex().upper().encode(), secret.encode("utf-16-le")}
    for skip in range(3):
        # Any base64 holding the secret holds one of these three runs, whatever came before it.
        encoded = base64.b64encode(b"\0" * skip + raw)[4 if skip else 0:]
        forms.add(encoded[:len(encoded) - 4])
    return forms


class NewcomerRoad(unittest.TestCase):
    def test_new_user_road(self):
        display = dp.Display()
        display.start_trayer()
        folder = tempfile.mkdtemp(prefix="zd-newcomer-")
        service = Service(folder)
        program = None
        try:
            self.assertTrue(dp.wait_for(lambda: "ready" in service.lines or service.process.poll() is not None, 300),
                            service.lines)
            self.assertIn("ready", service.lines, service.lines)
            print("\n".join(service.lines))
            portal = service.value("portal")
            user, password, name = service.value("account").split()
            with open(service.value("state")) as f:
                state = json.load(f)
            profile = state["accounts"][0]["profile"]
            with open(os.path.join(profile, "env")) as f:
                profile_env = dict(line.strip().split("=", 1) for line in f if "=" in line)
            env = dict(display.env, HOME=os.path.join(folder, "home"), ZIVRA_HELPER_PORT=str(dp.free_port()),
                       **dp.PROGRAM_ENV, **profile_env)
            env["DBUS_SESSION_BUS_ADDRESS"] = dp.SessionBus(env["XDG_RUNTIME_DIR"]).address
            os.makedirs(env["HOME"], exist_ok=True)
            log = dp.User.log.__get__(type("Profile", (), {"dirs": {"data": profile_env["XDG_DATA_HOME"]}})())
            with open(os.path.join(folder, "program.out"), "w") as output:
                program = subprocess.Popen([dp.PROGRAM], env=env, stdout=output, stderr=subprocess.STDOUT)

            window = dp.wait_for(lambda: display.window_id(dp.LOGIN_TITLE), 120)
            self.assertIsNotNone(window, display.windows())
            self.most_verbose_log(display, log)

            # The printed account, a wrong password first.
            display.run(["xdotool", "windowactivate", "--sync", window])
            display.run(["xdotool", "type", "--delay", "20", portal])
            display.run(["xdotool", "key", "Tab"])
            display.run(["xdotool", "type", "--delay", "20", user])
            display.run(["xdotool", "key", "Tab"])
            display.run(["xdotool", "type", "--delay", "20", "not-" + password])
            display.run(["xdotool", "key", "Return"])
            self.assertTrue(dp.wait_for(lambda: ">>>>>>> Wrong Credentials" in log(), 90), log()[-3000:])
            self.assertTrue(dp.wait_for(lambda: "Stopping Animation" in log(), 30))
            display.screenshot("newcomer-wrong-password")
            # The service's line is read by a thread of this test: it may come a moment after the
            # program's (a loaded 2-core run read the list before it).
            self.assertTrue(dp.wait_for(lambda: "sign-in refused: wrong user name or password" in service.lines, 30),
                            service.lines)
            # The password field, emptied by the refusal, takes the right one.
            display.run(["xdotool", "mousemove", "--window", window, "351", "208", "click", "1"])
            display.run(["xdotool", "type", "--delay", "20", password])
            display.run(["xdotool", "key", "Return"])
            favorites = dp.wait_for(lambda: next((str(int(l.split()[0], 16)) for l in display.windows().splitlines()
                                                  if l.split(None, 3)[-1].startswith(dp.TITLE + "  - ")), None), 120)
            self.assertIsNotNone(favorites, display.windows() + log()[-3000:])
            self.assertTrue(dp.wait_for(lambda: "Favorites caption: MY CONTACTS: 1" in log(), 60), log()[-3000:])
            display.screenshot("newcomer-contacts")

            # The room's popover, then Connect.
            visible = lambda: set(display.run(["xdotool", "search", "--onlyvisible", "--class", "ZivraDesktop"])
                                  .stdout.split())
            before = visible() | {favorites}
            popover = None
            for _ in range(3):
                display.run(["xdotool", "windowactivate", "--sync", favorites])
                display.run(["xdotool", "mousemove", "--window", favorites, "150", "74", "click", "1"])
                popover = dp.wait_for(lambda: next((w for w in visible() - before
                                                    if size_of(display, w)[0] > 300 and size_of(display, w)[1] > 200),
                                                   None), 15)
                if popover:
                    break
            self.assertTrue(popover, log()[-3000:])
            display.screenshot("newcomer-room-popover")
            corner = absolute(display, popover)
            print("popover %s at %s, %s" % (popover, corner, size_of(display, popover)))
            display.run(["xdotool", "mousemove", str(corner[0] + CONNECT[0]), str(corner[1] + CONNECT[1]), "click", "1"])
            self.assertTrue(dp.wait_for(lambda: "join ordered for %s" % user in service.lines, 120),
                            service.lines[-10:] + [log()[-3000:]])
            view = dp.wait_for(lambda: (lambda v: v if v and len(v[2]) == 2 else None)(cpt.renderer_view(display)), 180)
            display.screenshot("newcomer-call")
            self.assertIsNotNone(view, display.tree()[-3000:] + "\n".join(service.lines[-10:]))
            call = display.window_id(CALL_TITLE)
            self.assertIsNotNone(call, display.windows())

            # Each tile moves, and shows its sender's frame (by its stamp) at PSNR >= 30 dB.
            senders = type("Senders", (), {})()
            senders.participants = [(p["name"], None, p["frames"], p["pattern"]) for p in state["participants"]]
            shown = set()
            for k, tile in enumerate(view[2]):
                # Two grabs 1 s apart (the video's own pace, not an ordering) differ above the
                # name label. A tile can still be blank when the view first lists it (its first
                # picture decoded later on a starved machine): the pair is taken again, for up
                # to a minute, until its video moves.
                size = ch.grab(display, tile[0], os.path.join(folder, "tile%d-a.png" % k))
                upper = size[0] * size[1] * 4 // 5
                moved = False
                deadline = time.monotonic() + 60
                while not moved and time.monotonic() < deadline:
                    ch.grab(display, tile[0], os.path.join(folder, "tile%d-a.png" % k))
                    first = ch.gray(os.path.join(folder, "tile%d-a.png" % k), *size)
                    time.sleep(1.0)
                    ch.grab(display, tile[0], os.path.join(folder, "tile%d-b.png" % k))
                    second = ch.gray(os.path.join(folder, "tile%d-b.png" % k), *size)
                    moved = first[:upper] != second[:upper]
                self.assertTrue(moved, "tile %d did not change in 1 s within a minute" % k)
                result = dp.wait_for(lambda: (lambda r: r if r[0] >= 30 else None)(
                    cpt.ConferenceProgramTest.tile_matches(self, display, senders, tile, "newcomer-tile%d" % k, folder)),
                    60)
                if result is None:
                    result = cpt.ConferenceProgramTest.tile_matches(self, display, senders, tile, "newcomer-tile%d" % k,
                                                                    folder)
                print("tile %d (%dx%d): frame %d, %s, PSNR %.1f dB" % (k, tile[1], tile[2], result[2], result[1],
                                                                         result[0]))
                self.assertGreaterEqual(result[0], 30.0)
                shown.add(result[1])
            self.assertEqual(shown, {p["name"] for p in state["participants"]})

            # Cy's tone, heard at Bo: the strongest frequency of the last second Bo decoded.
            heard = dp.wait_for(lambda: (lambda a: a if re.match(r"4[34]\d -", a) else None)(service.heard("Bo")), 60)
            print("Bo heard", heard or service.heard("Bo"))
            self.assertIsNotNone(heard, service.lines[-10:])
            hz, level = heard.split()
            self.assertLessEqual(abs(int(hz) - 440), 10)
            self.assertGreater(float(level), -60.0)

            # The participants list: a row (its green figure) for the user and for each peer.
            origin = absolute(display, call)
            rows = green_runs(display, origin[0] + PEOPLE_X, origin[1] + 80, 480)
            print("participant rows at", rows)
            self.assertEqual(len(rows), 1 + len(state["participants"]), rows)

            # A chat line from a participant peer arrives; the pane shows it once opened.
            self.assertEqual(service.say("Bo", "Hello from Bo"), "ok")
            self.assertTrue(dp.wait_for(lambda: "Received broadcast text message" in log(), 60), log()[-3000:])
            # The chat pane: the toolbar comes with the mouse's moves over the video; its chat
            # button opens the pane; the toolbar goes once the mouse rests away from it.
            for _ in range(3):
                for i in range(30):
                    display.run(["xdotool", "mousemove", "--window", call, str(400 + 3 * i), str(250 + i)])
                display.run(["xdotool", "mousemove", "--window", call, str(CHAT_BUTTON[0]), str(CHAT_BUTTON[1]), "click",
                             "1"])
                if dp.wait_for(lambda: pixel(
                        display, origin[0] + CHAT_BOX[0], origin[1] + 200) == (255, 255, 255), 10):
                    break
            display.run(["xdotool", "mousemove", "--window", call, "150", "500"])
            self.assertTrue(dp.wait_for(lambda: min(pixel(display, origin[0] + CHAT_BOX[0],
                                                          origin[1] + CHAT_BOX[1] + 7)) > 250, 30))
            display.run(["xdotool", "mousemove", "--window", call, str(CHAT_BOX[0]), str(CHAT_BOX[1]), "click", "1"])
            display.run(["xdotool", "type", "--delay", "20", "Hello from " + name])
            display.run(["xdotool", "key", "Return"])
            said = lambda: [l for l in service.lines if l.startswith("chat ") and l.endswith(": Hello from " + name)]
            self.assertTrue(dp.wait_for(said, 60), service.lines[-10:] + [log()[-3000:]])
            display.run(["xdotool", "mousemove", "--window", call, "150", "500"])
            display.screenshot("newcomer-chat")

            # Leave (the window's close), then Quit from the tray.
            left = len([l for l in service.lines if l.endswith(" left")])
            display.run(["wmctrl", "-i", "-c", call])
            self.assertTrue(dp.wait_for(lambda: len([l for l in service.lines if l.endswith(" left")]) > left, 60),
                            service.lines[-10:])
            display.screenshot("newcomer-left")
            icon = dp.wait_for(display.tray_icon, 30)
            self.assertIsNotNone(icon)
            code = None
            managed = lambda: {str(int(l.split()[0], 16)) for l in display.windows().splitlines() if l.strip()}
            for _ in range(3):
                # The tray menu: a window of the program the window manager does not manage (a
                # window the call's end brings back is managed); its last entry is Quit.
                before = visible()
                display.run(["xdotool", "mousemove", str(icon[0]), str(icon[1]), "click", "3"])
                if not dp.wait_for(lambda: visible() - before - managed(), 15):
                    continue
                display.screenshot("newcomer-tray-menu")
                display.run(["xdotool", "key", "Up", "Return"])
                try:
                    code = program.wait(30)
                    break
                except subprocess.TimeoutExpired:
                    display.run(["xdotool", "key", "Escape"])
            with open(os.path.join(folder, "program.out")) as f:
                self.assertEqual(code, 0, f.read()[-3000:])
            program = None

            # The service stops with every process it started.
            service.stop()
            self.assertIn("stopped", service.lines)
            self.assertFalse(service.group_alive())
            # No secret in clear in the profile (the password typed, the portal's token).
            with open(os.path.join(folder, "service", "accounts.json")) as f:
                account = json.load(f)[user]
            token = account["token"]
            # The manager's access key the portal hands over at the sign-in.
            pak = next(s["values"]["pak"] for s in account["scripts"] if s["element"] == "LogInRequest")
            found = []
            logs = 0
            for root, _, files in os.walk(profile):
                for file in files:
                    path = os.path.join(root, file)
                    if os.path.islink(path) or not os.path.isfile(path):
                        continue
                    logs += file.endswith(".log")
                    with open(path, "rb") as f:
                        data = f.read()
                    for what, secret in (("password", password), ("token", token), ("access key", pak)):
                        if any(form in data for form in secret_forms(secret)):
                            found.append((path, what))
            self.assertGreater(logs, 0)
            self.assertEqual(found, [])
        finally:
            dp.kill_program(program)
            service.stop()
            display.close()
            shutil.rmtree(folder, ignore_errors=True)

    def most_verbose_log(self, display, log):
        """The log at its most verbose: the tray menu's Configuration (the first entry while signed
        out), Ctrl then D in that window opens the log filter window, "ALL" and OK there."""
        visible = lambda: set(display.run(["xdotool", "search", "--onlyvisible", "--class", "ZivraDesktop"])
                              .stdout.split())
        configuration = None
        for _ in range(6):
            icon = dp.wait_for(display.tray_icon, 30)
            self.assertIsNotNone(icon, display.tree()[-3000:])
            before = visible()
            display.run(["xdotool", "mousemove", str(icon[0]), str(icon[1]), "click", "3"])
            if not dp.wait_for(lambda: len(visible()) > len(before), 20):
                continue
            display.run(["xdotool", "key", "Down", "Return"])
            configuration = dp.wait_for(lambda: display.window_id(CONFIGURATION_TITLE), 15)
            if configuration:
                break
            display.run(["xdotool", "key", "Escape"])
        self.assertIsNotNone(configuration, display.windows())
        mark = len(log())
        for _ in range(3):
            display.run(["xdotool", "windowactivate", "--sync", configuration])
            display.run(["xdotool", "key", "ctrl"])
            display.run(["xdotool", "key", "d"])
            log_filter = dp.wait_for(lambda: display.window_id(LOG_FILTER_TITLE), 15)
            if log_filter:
                break
        self.assertIsNotNone(log_filter, display.windows())
        display.run(["xdotool", "windowactivate", "--sync", log_filter])
        display.run(["xdotool", "key", "ctrl+a"])
        display.run(["xdotool", "type", "--delay", "20", "ALL"])
        display.screenshot("newcomer-log-filter")
        # Its OK button.
        display.run(["xdotool", "mousemove", "--window", log_filter, "213", "141", "click", "1"])
        self.assertTrue(dp.wait_for(lambda: "setting log levels and categories to ALL" in log()[mark:], 30),
                        log()[mark:][-3000:])
        # Every level from now on, the wire's own included.
        self.assertTrue(dp.wait_for(lambda: re.search(r"^\S+ \S+ DEBUG ", log()[mark:], re.M), 30), log()[mark:][-3000:])
        display.run(["wmctrl", "-i", "-c", configuration])
        self.assertTrue(dp.wait_for(lambda: display.window_id(CONFIGURATION_TITLE) is None, 30), display.windows())


def main():
    return ch.program_test_main(__doc__, ["xwd", "pulseaudio"])


if __name__ == "__main__":
    sys.exit(main())
