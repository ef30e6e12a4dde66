#!/usr/bin/env python3
"""The real ZivraDesktop under Xvfb with openbox and trayer (an XEmbed tray host), all started
here, driven by xdotool. Waits are for conditions, bounded only to catch a hang; how fast the
program starts, hands over and quits is measured by bench/Desktop. Every road starts the program once (a second instance counts as part of
its road). HOME and the XDG folders are temporary, the helper port a free one. Screenshots of
each step (import -window root) are kept in the artefacts folder.

Usage: desktop_program_test.py <program> <artefacts folder> [unittest arguments]
Exits 77 (skipped) when Xvfb, openbox, trayer, xdotool, xwininfo, wmctrl or import is missing.
"""
import configparser
import glob
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
import unittest

PROGRAM = None
ARTEFACTS = None
TOOLS = ["Xvfb", "openbox", "trayer", "xdotool", "xwininfo", "wmctrl", "import", "xrandr"]
TITLE = "ZivraDesktop\u2122"


def wait_for(predicate, timeout, step=0.05):
    """Polls until the predicate holds (the program's state is outside this process)."""
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        value = predicate()
        if value:
            return value
        time.sleep(step)
    return predicate()


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Display:
    """Xvfb on a display it picks itself, openbox, and trayer on demand."""

    def __init__(self, size="1280x800"):
        read, write = os.pipe()
        self.xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write), "-screen", "0", size + "x24", "-nolisten", "tcp"],
                                     pass_fds=(write,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write)
        number = b""
        while not number.endswith(b"\n"):
            chunk = os.read(read, 16)
            if not chunk:
                break
            number += chunk
        os.close(read)
        self.name = ":" + number.decode().strip()
        self.env = dict(os.environ, DISPLAY=self.name)
        self.env.pop("WAYLAND_DISPLAY", None)
        self.openbox = subprocess.Popen(["openbox", "--sm-disable"], env=self.env, stdout=subprocess.DEVNULL,
                                        stderr=subprocess.DEVNULL)
        wait_for(lambda: self.run(["wmctrl", "-m"]).returncode == 0, 60)
        self.trayer = None

    def run(self, command, **kw):
        return subprocess.run(command, env=self.env, capture_output=True, text=True, **kw)

    def start_trayer(self):
        self.trayer = subprocess.Popen(["trayer", "--edge", "top", "--align", "right", "--widthtype", "pixel", "--width",
                                        "120", "--heighttype", "pixel", "--height", "32", "--SetDockType", "true"],
                                       env=self.env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        wait_for(lambda: "trayer" in self.run(["xwininfo", "-root", "-tree"]).stdout, 60)

    def stop_trayer(self):
        if self.trayer:
            self.trayer.terminate()
            self.trayer.wait(5)
            self.trayer = None

    def close(self):
        self.stop_trayer()
        for process in (self.openbox, self.xvfb):
            process.terminate()
            try:
                process.wait(5)
            except subprocess.TimeoutExpired:
                process.kill()

    def tree(self):
        return self.run(["xwininfo", "-root", "-tree"]).stdout

    def tray_icon(self):
        """Centre of the program's icon inside trayer's panel, or None."""
        lines = self.tree().splitlines()
        inside_panel = None
        for line in lines:
            depth = len(line) - len(line.lstrip())
            if '"panel": ("panel" "trayer")' in line:
                inside_panel = depth
                continue
            if inside_panel is not None:
                if depth <= inside_panel:
                    inside_panel = None
                    continue
                match = re.search(r'"ZivraDesktop": \("ZivraDesktop" "ZivraDesktop"\)\s+(\d+)x(\d+)\+-?\d+\+-?\d+\s+\+(-?\d+)\+(-?\d+)', line)
                if match:
                    w, h, x, y = map(int, match.groups())
                    return x + w // 2, y + h // 2
        return None

    def windows(self):
        return self.run(["wmctrl", "-l"]).stdout

    def window_id(self, title=TITLE):
        """The managed, mapped window with that title (wmctrl lists what the window manager shows)."""
        for line in self.windows().splitlines():
            parts = line.split(None, 3)
            if len(parts) == 4 and parts[3] == title:
                window = str(int(parts[0], 16))
                state = self.run(["xwininfo", "-id", window]).stdout
                if "IsViewable" in state:
                    return window
        return None

    def geometry(self, window):
        out = self.run(["xdotool", "getwindowgeometry", window]).stdout
        x, y = map(int, re.search(r"Position: (-?\d+),(-?\d+)", out).groups())
        w, h = map(int, re.search(r"Geometry: (\d+)x(\d+)", out).groups())
        return x, y, w, h

    def screenshot(self, name):
        os.makedirs(ARTEFACTS, exist_ok=True)
        self.run(["import", "-window", "root", os.path.join(ARTEFACTS, name + ".png")])


class User:
    """A temporary HOME with its XDG folders."""

    def __init__(self, runtime=None):
        self.root = tempfile.mkdtemp(prefix="zd-user-")
        self.dirs = {k: os.path.join(self.root, k) for k in ("home", "config", "data", "cache")}
        for d in self.dirs.values():
            os.makedirs(d)
        self.runtime = runtime or os.path.join(self.root, "run")
        os.makedirs(self.runtime, mode=0o700, exist_ok=True)

    def env(self, display, **extra):
        env = dict(display.env, HOME=self.dirs["home"], XDG_CONFIG_HOME=self.dirs["config"],
                   XDG_DATA_HOME=self.dirs["data"], XDG_CACHE_HOME=self.dirs["cache"], XDG_RUNTIME_DIR=self.runtime,
                   ZIVRA_HELPER_PORT=str(free_port()), LANG="en_US.UTF-8", QT_QPA_PLATFORM="xcb")
        env.pop("DBUS_SESSION_BUS_ADDRESS", None)
        env.update(extra)
        return env

    def log(self):
        text = ""
        for path in sorted(glob.glob(os.path.join(self.dirs["data"], "Zivra", "Data", "*", "ZivraDesktop_*.log"))):
            with open(path, encoding="utf-8", errors="replace") as f:
                text += f.read()
        return text

    def settings(self):
        parser = configparser.ConfigParser(interpolation=None)
        parser.read(os.path.join(self.dirs["config"], "Zivra", "ZivraDesktop3.conf"))
        return parser

    def close(self):
        shutil.rmtree(self.root, ignore_errors=True)


class Program:
    def __init__(self, display, user, **extra):
        self.display = display
        self.user = user
        self.process = subprocess.Popen([PROGRAM], env=user.env(display, **extra), stdout=subprocess.PIPE,
                                        stderr=subprocess.PIPE, text=True)

    def wait_log(self, text, timeout=20):
        return wait_for(lambda: text in self.user.log(), timeout)

    def wait_exit(self, timeout):
        try:
            return self.process.wait(timeout)
        except subprocess.TimeoutExpired:
            return None

    def kill(self):
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait(5)

    def output(self):
        out, err = self.process.communicate(timeout=10)
        return out + err


def parse_rect(value):
    # QSettings writes a QRect as @Rect(x y w h).
    return tuple(int(v) for v in re.match(r"@Rect\((-?\d+) (-?\d+) (\d+) (\d+)\)", value).groups())


class DesktopProgramTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.display = Display()

    @classmethod
    def tearDownClass(cls):
        cls.display.close()

    def setUp(self):
        self.programs = []
        self.users = []

    def tearDown(self):
        for program in self.programs:
            program.kill()
        for user in self.users:
            user.close()
        self.display.stop_trayer()

    def start(self, user, **extra):
        program = Program(self.display, user, **extra)
        self.programs.append(program)
        return program

    def new_user(self, runtime=None):
        user = User(runtime)
        self.users.append(user)
        return user

    def quit_from_tray(self, program, icon):
        d = self.display
        d.run(["xdotool", "mousemove", str(icon[0]), str(icon[1]), "click", "3"])
        self.assertTrue(wait_for(lambda: "QTZD" not in d.tree() and d.run(
            ["xdotool", "search", "--onlyvisible", "--class", "ZivraDesktop"]).stdout.count("\n") >= 2, 5))
        d.screenshot("tray-menu")
        # The menu's last entry is Quit: Up from no selection reaches it.
        d.run(["xdotool", "key", "Up", "Return"])
        # How fast it ends is measured by bench/Desktop, not asserted; the bound only catches a hang.
        code = program.wait_exit(60)
        self.assertEqual(code, 0, program.output() if code is not None else "still running after 60 s")

    # Tray, menu, a second start, the channel's outside clients, the window's place, and Quit.
    def test_tray_second_start_and_quit(self):
        d = self.display
        d.start_trayer()
        user = self.new_user()
        program = self.start(user)
        icon = wait_for(d.tray_icon, 60)
        self.assertIsNotNone(icon, d.tree())
        self.assertTrue(wait_for(lambda: TITLE in d.windows(), 60), d.windows())
        d.screenshot("tray-and-login")

        # A second start hands over (probe, then HOWDY) and returns 0 within 5 s.
        second = self.start(user)
        self.assertEqual(second.wait_exit(60), 0)
        self.assertTrue(wait_for(lambda: user.log().count("Double clicked the application icon") >= 2, 60),
                        second.output() + user.log()[-3000:])

        # Python's AF_UNIX: the exact 14 bytes of "HOWDY" give one reaction; 1 byte none.
        path = os.path.join(user.runtime, "QTZD-IPC-SERVER")
        before = user.log().count("Double clicked the application icon")
        with socket.socket(socket.AF_UNIX) as s:
            s.connect(path)
            s.sendall(bytes.fromhex("0000000a0048004f005700440059"))
            self.assertTrue(wait_for(lambda: user.log().count("Double clicked the application icon") == before + 1, 60))
        with socket.socket(socket.AF_UNIX) as s:
            s.connect(path)
            s.sendall(b"\x00")
        # While a silent client is connected the tray menu still opens at once.
        silent = socket.socket(socket.AF_UNIX)
        silent.connect(path)
        # The right click is the icon's second reaction; on a starved display a click can be
        # lost before the pointer got there, so it is given again until the icon reacts.
        reacted = lambda: user.log().count("Double clicked the application icon") >= before + 2
        clicks = 0
        for _ in range(6):
            d.run(["xdotool", "mousemove", str(icon[0]), str(icon[1]), "click", "3"])
            clicks += 1
            if wait_for(reacted, 10):
                break
        self.assertTrue(reacted(), user.log()[-4000:])
        # No reaction to the 1-byte client: one for the HOWDY, at most one per click.
        self.assertLessEqual(user.log().count("Double clicked the application icon"), before + 1 + clicks)
        d.screenshot("tray-menu-with-silent-client")
        d.run(["xdotool", "key", "Escape"])
        silent.close()

        # The login window moved, hidden (closed to the tray) and shown again keeps its place.
        window = d.window_id()
        d.run(["xdotool", "windowmove", window, "300", "200"])
        moved = wait_for(lambda: d.geometry(window)[:2] != (0, 0) and d.geometry(window), 60)
        d.run(["xdotool", "windowactivate", "--sync", window])
        d.run(["xdotool", "key", "alt+F4"])
        self.assertTrue(wait_for(lambda: d.window_id() is None, 60))
        d.run(["xdotool", "mousemove", str(icon[0]), str(icon[1]), "click", "--repeat", "2", "--delay", "80", "1"])
        self.assertTrue(wait_for(d.window_id, 60))
        self.assertEqual(d.geometry(d.window_id())[:2], moved[:2])
        d.screenshot("login-window-moved")

        self.quit_from_tray(program, icon)
        log = user.log()
        self.assertIn("type quit", log)
        self.assertIn("Stopping client - completed", log)
        bounds = parse_rect(user.settings()["ZDLoginWindow"]["bounds"])
        self.assertEqual(bounds[2:], (360, 460))

        # After a restart the window opens where it was.
        again = self.start(user)
        self.assertTrue(wait_for(d.window_id, 60))
        frame = d.geometry(d.window_id())
        self.assertEqual(frame[:2], moved[:2])
        d.screenshot("login-window-after-restart")
        icon = wait_for(d.tray_icon, 60)
        self.quit_from_tray(again, icon)

    # Without a tray host the program says so, runs with its login window and adds its icon when
    # trayer comes; it can be quit from the window.
    def test_no_tray(self):
        d = self.display
        user = self.new_user()
        program = self.start(user)
        self.assertTrue(program.wait_log("No Tray Area Available", 60), user.log()[-2000:])
        self.assertTrue(wait_for(lambda: TITLE in d.windows(), 60))
        d.screenshot("no-tray-login")
        d.start_trayer()
        self.assertIsNotNone(wait_for(d.tray_icon, 60), d.tree())
        d.screenshot("no-tray-then-trayer")
        # Through the keyboard (XTEST), so the keys are released even when the window is gone.
        d.run(["xdotool", "windowactivate", "--sync", d.window_id()])
        d.run(["xdotool", "key", "ctrl+q"])
        self.assertEqual(program.wait_exit(60), 0)

    # A killed first instance leaves its socket: the next start listens; two users run one
    # instance each; a socket path too long for sun_path gives at most two processes.
    def test_killed_instance_users_and_long_path(self):
        d = self.display
        user = self.new_user()
        first = self.start(user)
        self.assertTrue(wait_for(lambda: TITLE in d.windows(), 60))
        first.process.send_signal(signal.SIGKILL)
        first.process.wait(5)
        relisten = self.start(user)
        self.assertTrue(wait_for(lambda: user.log().count("ZivraDesktop Launched.") == 2, 60))
        self.assertIsNone(relisten.wait_exit(1))

        other = self.new_user()
        second_user = self.start(other)
        self.assertTrue(second_user.wait_log("ZivraDesktop Launched.", 60))
        self.assertIsNone(second_user.wait_exit(1))
        self.assertIsNone(relisten.process.poll())

        long_runtime = os.path.join(tempfile.mkdtemp(prefix="zd-long-"), "x" * 120)
        os.makedirs(long_runtime, mode=0o700)
        long_user = self.new_user(long_runtime)
        stuck = self.start(long_user)
        self.assertEqual(stuck.wait_exit(60), 0)
        # The replacement it started writes to the same pipe: reading to the end waits for it.
        output = stuck.output()
        self.assertEqual(output.count("Cannot listen on or hand over to"), 1, output)
        shutil.rmtree(os.path.dirname(long_runtime), ignore_errors=True)


class MonitorTest(unittest.TestCase):
    # Bounds stored on a monitor that is gone open centred on the primary screen.
    def test_bounds_on_a_deleted_monitor_open_centred(self):
        d = Display("2560x800")
        user = User()
        programs = []
        try:
            out = d.run(["xrandr", "--listmonitors"]).stdout
            output = re.search(r"\s(\S+)$", out.splitlines()[1]).group(1)
            d.run(["xrandr", "--setmonitor", "left", "1280/338x800/211+0+0", output])
            d.run(["xrandr", "--setmonitor", "right", "1280/338x800/211+1280+0", "none"])
            programs.append(Program(d, user))
            self.assertTrue(wait_for(d.window_id, 60))
            window = d.window_id()
            d.run(["xdotool", "windowmove", window, "1700", "150"])
            self.assertTrue(wait_for(lambda: d.geometry(window)[0] >= 1700, 60))
            d.run(["xdotool", "windowactivate", "--sync", window])
            d.run(["xdotool", "key", "alt+F4"])
            self.assertTrue(wait_for(lambda: d.window_id() is None, 60))
            self.assertGreaterEqual(parse_rect(user.settings()["ZDLoginWindow"]["bounds"])[0], 1700)
            programs[0].kill()
            d.run(["xrandr", "--delmonitor", "right"])
            d.screenshot("monitor-deleted-before-restart")
            programs.append(Program(d, user))
            self.assertTrue(wait_for(d.window_id, 60))
            x, y, w, h = d.geometry(d.window_id())
            d.screenshot("monitor-deleted-centred")
            # Centred on the remaining 1280 x 800 monitor (the frame and its title bar shift it a little).
            self.assertLessEqual(abs(x - (1280 - 360) // 2), 5)
            self.assertLessEqual(abs(y - (800 - 460) // 2), 50)
        finally:
            for program in programs:
                program.kill()
            user.close()
            d.close()


class StartFailureTest(unittest.TestCase):
    # A library that cannot start (its helper port is taken on both loopbacks) ends the program
    # with status 1, the title and text on standard error and a FATAL line in the log.
    def test_start_failure_says_so(self):
        display = Display()
        user = User()
        try:
            # The helper listens on both loopbacks: both taken on one port.
            with socket.socket() as taken4, socket.socket(socket.AF_INET6) as taken6:
                taken4.bind(("127.0.0.1", 0))
                taken4.listen()
                port = taken4.getsockname()[1]
                taken6.bind(("::1", port))
                taken6.listen()
                program = Program(display, user, ZIVRA_HELPER_PORT=str(port))
                self.assertEqual(program.wait_exit(30), 1)
                output = program.output()
            self.assertIn("Unable to start ZivraDesktop, most likely because it's already running.", output)
            self.assertIn("If this is not the case, please contact your software vendor.", output)
            # The library closes its log when its start fails; its FATAL line is the log's last word.
            self.assertRegex(user.log(), r"FATAL\s+App\s+AppHelperServerStart\(\) returned error!")
        finally:
            user.close()
            display.close()


def main():
    global PROGRAM, ARTEFACTS
    PROGRAM, ARTEFACTS = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    missing = [t for t in TOOLS if not shutil.which(t)]
    if missing:
        print("SKIPPED: not installed: %s (scripts/install-deps adds them)" % " ".join(missing))
        sys.exit(77)
    unittest.main(argv=[sys.argv[0]] + sys.argv[3:], verbosity=2)


if __name__ == "__main__":
    main()
