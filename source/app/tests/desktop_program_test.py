#!/usr/bin/env python3
"""The real ZivraDesktop under Xvfb with openbox and trayer (an XEmbed tray host), all started
here, driven by xdotool. Waits are for conditions, bounded only to catch a hang; how fast the
program starts, hands over and quits is measured by bench/Desktop. Every road starts the program once (a second instance counts as part of
its road). HOME and the XDG folders are temporary, the helper port a free one. Screenshots of
each step (import -window root) are kept in the artefacts folder.

Usage: desktop_program_test.py <program> <artefacts folder> [unittest arguments]
Exits 77 (skipped) when Xvfb, openbox, trayer, xdotool, xwininfo, wmctrl or import is missing.
"""
import atexit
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
TOOLS = ["Xvfb", "openbox", "trayer", "xdotool", "xwininfo", "wmctrl", "import", "xrandr", "setxkbmap", "xprop"]
TITLE = "ZivraDesktop\u2122"
# The login window: the product name and the translated "Log in".
LOGIN_TITLE = TITLE + " - Log in"


def kill_program(process):
    """Kills the program's process if it still runs and waits until it is gone. A killed sanitizer
    build gives its shadow memory back first: seconds, and on two starved cores more than ten."""
    if process and process.poll() is None:
        process.kill()
        process.wait(60)


def stub_browser_addresses(path):
    """The addresses a stub browser (an xdg-open that writes its argument to path) was given, in
    order."""
    if not os.path.exists(path):
        return []
    with open(path) as f:
        return f.read().split()


def wait_for(predicate, timeout, step=0.05):
    """Polls until the predicate holds (the program's state is outside this process)."""
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        value = predicate()
        if value:
            return value
        time.sleep(step)
    return predicate()


def make_test_pki(folder):
    """A test authority (ca.pem) and a server certificate for 127.0.0.1 signed by it (server.pem,
    server.key) in folder."""
    subprocess.run(
        "openssl req -x509 -newkey rsa:2048 -sha256 -nodes -days 2 -subj '/CN=Test CA' -keyout ca.key -out ca.pem && "
        "openssl req -newkey rsa:2048 -sha256 -nodes -subj '/CN=127.0.0.1' -keyout server.key -out server.csr && "
        "printf 'subjectAltName=IP:127.0.0.1\\n' > san.ext && "
        "openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 -sha256 "
        "-extfile san.ext -out server.pem", shell=True, cwd=folder, check=True, capture_output=True)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def refusing_socket():
    """A socket bound without listening: a connection to its port is refused for as long as it
    is held, and no other process can take the port meanwhile (a free port picked early can be)."""
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    return s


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
        self.trayer = None
        # openbox has been seen to die at its start on a loaded machine: started once more then.
        for attempt in range(2):
            self.openbox = subprocess.Popen(["openbox", "--sm-disable"], env=self.env, stdout=subprocess.DEVNULL,
                                            stderr=subprocess.DEVNULL)
            wait_for(lambda: self.run(["wmctrl", "-m"]).returncode == 0 or self.openbox.poll() is not None, 60)
            if self.openbox.poll() is None:
                break
        # openbox reads the server's events from its GLib loop, which waits on the connection: a
        # request the server put in Xlib's queue while openbox was in another call waits there
        # until the next event (seen on a loaded machine: windows mapped, never managed, an
        # activation never done). A root property set once a second wakes it; the loop ends by
        # itself five seconds after the display goes. Started once openbox holds the server (else
        # each of its clients would be the server's last and reset it).
        self.wake = subprocess.Popen(["sh", "-c", "n=0; while [ $n -lt 5 ]; do if xprop -root -f _KEM_WAKE 32c -set _KEM_WAKE 1 2>/dev/null; then n=0; else n=$((n+1)); fi; sleep 1; done"], env=self.env,
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def run(self, command, **kw):
        # xdotool's --sync waits without end for a window that never gets there (a loaded
        # window manager may drop an activation): bounded, and tried once more; the caller's
        # next check tells whether the step took effect.
        if command and command[0] == "xdotool" and "timeout" not in kw:
            for attempt in range(2):
                try:
                    return subprocess.run(command, env=self.env, capture_output=True, text=True, timeout=30, **kw)
                except subprocess.TimeoutExpired:
                    sys.stderr.write("%s: no answer in 30 s (attempt %d)\n" % (" ".join(command), attempt + 1))
            return subprocess.CompletedProcess(command, 124, "", "timed out")
        # Nothing else run here takes long: a tool that hangs (the X server or the window manager
        # gone) ends the step instead of the road.
        kw.setdefault("timeout", 180)
        try:
            return subprocess.run(command, env=self.env, capture_output=True, text=True, **kw)
        except subprocess.TimeoutExpired:
            sys.stderr.write("%s: no answer in %d s\n" % (" ".join(command), kw["timeout"]))
            return subprocess.CompletedProcess(command, 124, "", "timed out")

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
        for process in (self.wake, self.openbox, self.xvfb):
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

    def window_id(self, title=LOGIN_TITLE):
        """The managed, mapped window with that title (wmctrl lists what the window manager shows)."""
        for line in self.windows().splitlines():
            parts = line.split(None, 3)
            if len(parts) == 4 and parts[3] == title:
                window = str(int(parts[0], 16))
                state = self.run(["xwininfo", "-id", window]).stdout
                if "IsViewable" in state:
                    return window
        return None

    def window_id_by_size(self, size):
        """A mapped, managed window of that client size, whatever its title."""
        for line in self.windows().splitlines():
            window = str(int(line.split(None, 1)[0], 16))
            if "IsViewable" in self.run(["xwininfo", "-id", window]).stdout and self.geometry(window)[2:] == size:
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


# A session bus with nothing to start on demand: the distribution's session services (the
# accessibility bus above all, which brings Qt's accessibility bridge to life) would make every
# road slower on a starved machine.
SESSION_BUS_CONFIG = """<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>%s</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
"""


class SessionBus:
    """A session bus of its own at RUNTIME/bus, as a desktop session gives its user. Without one,
    libdbus launches a bus for the program by forking it; a sanitizer build's fork while another
    thread holds the sanitizer's allocator lock leaves the child spinning on that lock before its
    exec, and the program waiting on it for good (no window, in one road run in three under load)."""

    def __init__(self, runtime):
        self.path = os.path.join(runtime, "bus")
        self.address = "unix:path=" + self.path
        self.process = None
        if not os.path.exists(self.path):
            config = os.path.join(runtime, "bus.conf")
            with open(config, "w") as f:
                f.write(SESSION_BUS_CONFIG % self.address)
            self.process = subprocess.Popen(["dbus-daemon", "--nofork", "--config-file=" + config],
                                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            atexit.register(self.close)  # also for a road that ends without closing its user
            if not wait_for(lambda: os.path.exists(self.path) or self.process.poll() is not None, 30):
                self.close()
                raise RuntimeError("no session bus at " + self.path)

    def close(self):
        if self.process and self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()


# The program's environment in every road, beside its own folders: Qt without its GLX
# integration. With it, Qt WebEngine's shared GL context loads Mesa's driver, whose one-time CPU
# detection keeps a block (128 bytes on an AMD EPYC) in the driver's statics; Qt unloads the
# driver when it closes the display, and the leak checker, finding the block without its owner,
# turns the program's exit status to 1, which the roads hold. The driver keeps no frame pointers,
# so no suppression names it short of unwinding every allocation whole (the desktop road took
# three times as long). The program draws no GL of its own.
PROGRAM_ENV = dict(LANG="en_US.UTF-8", QT_QPA_PLATFORM="xcb", QT_XCB_GL_INTEGRATION="none")


class User:
    """A temporary HOME with its XDG folders and a session bus in its runtime folder."""

    def __init__(self, runtime=None):
        self.root = tempfile.mkdtemp(prefix="zd-user-")
        self.dirs = {k: os.path.join(self.root, k) for k in ("home", "config", "data", "cache")}
        for d in self.dirs.values():
            os.makedirs(d)
        self.runtime = runtime or os.path.join(self.root, "run")
        os.makedirs(self.runtime, mode=0o700, exist_ok=True)
        self.bus = None

    def env(self, display, **extra):
        if self.bus is None:
            self.bus = SessionBus(self.runtime)
        env = dict(display.env, HOME=self.dirs["home"], XDG_CONFIG_HOME=self.dirs["config"],
                   XDG_DATA_HOME=self.dirs["data"], XDG_CACHE_HOME=self.dirs["cache"], XDG_RUNTIME_DIR=self.runtime,
                   ZIVRA_HELPER_PORT=str(free_port()), ZD_LOGIN_FALLBACK_MS="300",
                   DBUS_SESSION_BUS_ADDRESS=self.bus.address, **PROGRAM_ENV)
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
        if self.bus:
            self.bus.close()
        shutil.rmtree(self.root, ignore_errors=True)


class Program:
    def __init__(self, display, user, fake_camera=None, **extra):
        """fake_camera: the program sees a camera (tests/peers/fakecamera, found through
        ZD_FAKE_CAMERA): True for its default 640x480@30, or its sizes as "WxH@fps[,...]"."""
        self.display = display
        self.user = user
        env = user.env(display, **extra)
        if fake_camera:
            env.update(fake_camera_environment(PROGRAM, None if fake_camera is True else fake_camera))
        self.process = subprocess.Popen([PROGRAM], env=env, stdout=subprocess.PIPE,
                                        stderr=subprocess.PIPE, text=True)

    def wait_log(self, text, timeout=20):
        return wait_for(lambda: text in self.user.log(), timeout)

    def wait_exit(self, timeout):
        try:
            return self.process.wait(timeout)
        except subprocess.TimeoutExpired:
            return None

    def threads(self, prefix):
        """The kernel names of the program's threads that begin with prefix."""
        found = []
        for comm in glob.glob("/proc/%d/task/*/comm" % self.process.pid):
            try:
                with open(comm) as f:
                    name = f.read().strip()
            except OSError:
                continue  # the thread ended as it was read
            if name.startswith(prefix):
                found.append(name)
        return found

    def wait_start_report(self, timeout=60):
        """Whether the library's one start-up report is made: six seconds after its start it tells
        whether a sign-in could have started by itself, and while the user is signed out the login
        window answers it ("Login failed 15", the window brought to the front). A road that signs
        out or types into another window in those first seconds waits for it first."""
        return bool(self.wait_log("Client start Completed", timeout) and
                    wait_for(lambda: not self.threads("UserCredential"), timeout))

    def kill(self):
        kill_program(self.process)

    def output(self, timeout=10):
        out, err = self.process.communicate(timeout=timeout)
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

    # Quit through the login window's keyboard shortcut (XTEST), the program's own Quit road.
    def quit_from_window(self, program):
        d = self.display
        d.run(["xdotool", "windowactivate", "--sync", d.window_id()])
        d.run(["xdotool", "key", "ctrl+q"])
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
            # Where the tray host has the icon now (it lays its icons out again at will).
            icon = d.tray_icon() or icon
            d.run(["xdotool", "mousemove", str(icon[0]), str(icon[1]), "click", "3"])
            clicks += 1
            if wait_for(reacted, 20):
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
        self.assertEqual(bounds[2:], (545, 371))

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
        # First start: the logging-in window, then the login window after the (shortened) fall-back.
        self.assertTrue(wait_for(d.window_id, 60), d.windows())
        self.assertIn("Showing logging in", user.log())
        self.assertIn("No indication from backend that we are logged in", user.log())
        d.screenshot("no-tray-login")
        # Caps Lock: the warning once the key is up, as the keyboard's indicator shows; a second
        # press hides it.
        d.run(["xdotool", "windowactivate", "--sync", d.window_id()])
        d.run(["xdotool", "key", "Caps_Lock"])
        self.assertTrue(program.wait_log("Caps Lock warning shown", 20), user.log()[-2000:])
        self.assertRegex(d.run(["xset", "q"]).stdout, r"Caps Lock:\s+on")
        d.screenshot("login-caps-lock-warning")
        d.run(["xdotool", "key", "Caps_Lock"])
        self.assertTrue(program.wait_log("Caps Lock warning hidden", 20), user.log()[-2000:])
        self.assertRegex(d.run(["xset", "q"]).stdout, r"Caps Lock:\s+off")
        d.start_trayer()
        self.assertIsNotNone(wait_for(d.tray_icon, 60), d.tree())
        d.screenshot("no-tray-then-trayer")
        # Through the keyboard (XTEST), so the keys are released even when the window is gone.
        d.run(["xdotool", "windowactivate", "--sync", d.window_id()])
        d.run(["xdotool", "key", "ctrl+q"])
        self.assertEqual(program.wait_exit(60), 0)

    # The device plug-ins beside the program in a build tree: listed in ZivraClient.ini of the
    # program's folder, loaded at start, and stopped and unloaded when the program quits cleanly.
    def test_device_plugins(self):
        folder = os.path.dirname(PROGRAM)
        if not all(os.path.exists(os.path.join(folder, name)) for name in ("Tilpano.so", "Hedrix.so")):
            self.skipTest("the plug-ins are not built beside the program")
        ini = os.path.join(folder, "ZivraClient.ini")
        if os.path.exists(ini):
            self.skipTest("the build tree has a ZivraClient.ini of its own: left alone")
        with open(ini, "w") as f:
            f.write("[Plugins]\nPluginList=Tilpano.so;Hedrix.so\n")
        try:
            d = self.display
            user = self.new_user()
            program = self.start(user)

            def mapped():
                with open("/proc/%d/maps" % program.process.pid) as f:
                    maps = f.read()
                return all(os.path.join(folder, "..", "plugins", name) in maps or
                           os.path.realpath(os.path.join(folder, name)) in maps for name in ("Tilpano.so", "Hedrix.so"))
            self.assertTrue(wait_for(mapped, 60), user.log()[-2000:])
            self.assertTrue(wait_for(d.window_id, 60), d.windows())
            d.screenshot("plugins-loaded-login")
            self.quit_from_window(program)
        finally:
            os.remove(ini)

    # A plug-in file that others could have written is loaded only after the user's Yes in the
    # program's question (No, or Escape, leaves it out; the program starts either way).
    def test_unsafe_plugin_question(self):
        folder = os.path.dirname(PROGRAM)
        source = os.path.realpath(os.path.join(folder, "Tilpano.so"))
        if not os.path.exists(source):
            self.skipTest("the plug-ins are not built beside the program")
        ini = os.path.join(folder, "ZivraClient.ini")
        if os.path.exists(ini):
            self.skipTest("the build tree has a ZivraClient.ini of its own: left alone")
        unsafe = os.path.join(folder, "ZivraUnsafeTest.so")
        shutil.copyfile(source, unsafe)
        os.chmod(unsafe, 0o775)  # writable by the group: not safely installed
        with open(ini, "w") as f:
            f.write("[Plugins]\nPluginList=ZivraUnsafeTest.so\n")
        try:
            d = self.display
            for answer, loaded in (("Escape", False), ("alt+y", True)):
                user = self.new_user()
                program = self.start(user)
                box = wait_for(lambda: d.window_id(TITLE), 60)
                self.assertIsNotNone(box, d.windows())
                d.screenshot("unsafe-plugin-question")
                d.run(["xdotool", "windowactivate", "--sync", box])
                d.run(["xdotool", "key", "--window", box, answer])
                self.assertTrue(wait_for(d.window_id, 60), d.windows())
                verdict = "Unsigned plug-in %s %s" % (unsafe, "approved" if loaded else "refused")
                self.assertTrue(program.wait_log(verdict, 30), user.log()[-2000:])
                with open("/proc/%d/maps" % program.process.pid) as f:
                    self.assertEqual(unsafe in f.read(), loaded, answer)
                self.quit_from_window(program)
        finally:
            os.remove(ini)
            os.remove(unsafe)

    # A killed first instance leaves its socket: the next start listens; two users run one
    # instance each; a socket path too long for sun_path gives at most two processes.
    def test_killed_instance_users_and_long_path(self):
        d = self.display
        user = self.new_user()
        first = self.start(user)
        self.assertTrue(wait_for(lambda: TITLE in d.windows(), 60))
        first.process.send_signal(signal.SIGKILL)
        first.process.wait(60)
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
        # The replacement it started writes to the same pipe: reading to the end waits for it,
        # a whole start of the program that gives up (as long as the first start may take).
        output = stuck.output(60)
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
            # The settings file is written a moment after the window hides.
            self.assertTrue(wait_for(lambda: "ZDLoginWindow" in user.settings(), 60))
            self.assertGreaterEqual(parse_rect(user.settings()["ZDLoginWindow"]["bounds"])[0], 1700)
            programs[0].kill()
            d.run(["xrandr", "--delmonitor", "right"])
            d.screenshot("monitor-deleted-before-restart")
            programs.append(Program(d, user))
            self.assertTrue(wait_for(d.window_id, 60))
            x, y, w, h = d.geometry(d.window_id())
            d.screenshot("monitor-deleted-centred")
            # Centred on the remaining 1280 x 800 monitor (the frame and its title bar shift it a little).
            self.assertLessEqual(abs(x - (1280 - 545) // 2), 5)
            self.assertLessEqual(abs(y - (800 - 371) // 2), 50)
        finally:
            for program in programs:
                program.kill()
            user.close()
            d.close()


class Peer:
    """A test peer on loopback: its first line is its port; later lines are kept."""

    def __init__(self, command, announces_port=True):
        import tempfile
        import threading
        self.argv = [str(a) for a in command]
        self.lines = []
        # Its standard error (a sanitizer's report, a library's log) is kept for report().
        self.errors = tempfile.TemporaryFile(mode="w+", encoding="utf-8", errors="replace")
        self.process = subprocess.Popen(command, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                        stderr=self.errors, text=True, encoding="utf-8")
        threading.Thread(target=self._read, daemon=True).start()
        self.port = None
        if announces_port and wait_for(lambda: self.lines, 30):
            self.port = int(self.lines[0])

    def _read(self):
        for line in self.process.stdout:
            self.lines.append(line.rstrip("\n"))

    def command(self, line):
        mark = len(self.lines)
        self.process.stdin.write(line + "\n")
        self.process.stdin.flush()
        # The portal answers a bare "ok"; the test peers answer "ok LINE" or "fail LINE".
        def answered():
            for l in self.lines[mark:]:
                if l == "ok" or l == "ok " + line:
                    return "ok"
                if l == "fail " + line:
                    return "fail"
            return None
        return wait_for(answered, 30) == "ok"

    def seen(self, prefix):
        return [line for line in self.lines if line.startswith(prefix)]

    def report(self, last=30):
        """Its command, whether it still runs (else its exit status) and the last lines of its
        output and of its standard error."""
        status = self.process.poll()
        # Read where it stands without moving the file's offset: the peer still writes through
        # the same open file, and a seek here would put its next lines over the first ones.
        fd = self.errors.fileno()
        kept = os.pread(fd, os.fstat(fd).st_size, 0)
        errors = kept.decode("utf-8", errors="replace").splitlines()
        # A sanitizer's report is kept whole from its first line (its stack comes first), else
        # the last lines.
        first = next((k for k, l in enumerate(errors) if re.match(r"==\d+==(ERROR|WARNING): ", l)
                      or "runtime error: " in l), None)
        errors = errors[first:first + 300] if first is not None else errors[-last:]
        return "\n".join(["%s: %s" % (" ".join(self.argv), "running" if status is None else "exited with %d" % status)] +
                         ["  out: " + l for l in self.lines[-last:]] + ["  err: " + l for l in errors])

    def close(self):
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait(5)
        self.errors.close()


class SignInTest(unittest.TestCase):
    # The sign-in road as a new user meets it: the test portal over TLS (its CA in the user's
    # trust bundle) with the manager peer behind a TLS tunnel; the portal, user and password are
    # typed into the login window, Return starts the attempt. First an attempt to a second portal
    # that is slow to answer, cancelled. A refused password gives its status line; the second
    # attempt reaches the portal with the typed credentials, the manager sees the endpoint's
    # registration, and the state becomes 6. Then the slow portal answers the cancelled attempt
    # at last: that attempt goes no further, and the user stays signed in where they signed in.
    def test_sign_in_over_tls(self):
        emcp, portal_peer = os.environ.get("ZD_EMCP_PEER"), os.environ.get("ZD_PORTAL_PEER")
        if not (emcp and portal_peer and os.path.exists(emcp) and shutil.which("stunnel4") and shutil.which("openssl")):
            self.skipTest("the manager peer, the portal peer, stunnel4 or openssl is missing")
        display = Display()
        user = User()
        peers = []
        program = None
        try:
            pki = os.path.join(user.root, "pki")
            os.makedirs(pki)
            make_test_pki(pki)
            base = os.path.join(user.dirs["data"], "Zivra", "Zivra Desktop")
            os.makedirs(base)
            shutil.copy(os.path.join(pki, "ca.pem"), os.path.join(base, "ca-certificates-base.crt"))
            manager = Peer([emcp])
            peers.append(manager)
            self.assertIsNotNone(manager.port)
            tls_port = free_port()
            with open(os.path.join(pki, "stunnel.conf"), "w") as conf:
                conf.write("foreground = yes\npid =\n[emcp]\naccept = 127.0.0.1:%d\nconnect = 127.0.0.1:%d\n"
                           "cert = %s/server.pem\nkey = %s/server.key\n" % (tls_port, manager.port, pki, pki))
            peers.append(Peer(["stunnel4", os.path.join(pki, "stunnel.conf")], announces_port=False))
            self.assertTrue(wait_for(lambda: socket.socket().connect_ex(("127.0.0.1", tls_port)) == 0, 30))
            # Debian's interpreter, where install-deps puts spyne and lxml.
            python = "/usr/bin/python3" if os.path.exists("/usr/bin/python3") else sys.executable
            portal = Peer([python, portal_peer, "--tls", pki + "/server.pem", pki + "/server.key", "--print-auth"])
            peers.append(portal)
            self.assertIsNotNone(portal.port)
            zm = "zm-1@127.0.0.1:%d;transport=tls" % tls_port
            for line in ['{"reset": true}',
                         '{"element": "LogInRequest", "values": {"zmaddress": "%s", "pak": "Pak-7Ue2"}}' % zm,
                         '{"element": "LinkEndpointRequest", "values": {"Entity": {"entityID": "e1", "EntityType": '
                         '"Member", "displayName": "Ann", "extension": "100", "description": "d", "MemberStatus": "Online"}}}',
                         '{"element": "GetUserNameRequest", "values": {"realUserName": "ann"}}',
                         # The user's contacts and rooms: the first contacts after the sign-in.
                         '{"element": "SearchMyContactsRequest", "page": {"prefix": "c", "count": 60}}',
                         '{"element": "SearchByEntityIDRequest", "page": {"prefix": "r", "count": 2, "type": "Room"}}']:
                self.assertTrue(portal.command(line), portal.lines)

            # The slow portal: the same service on another port, whose first version request waits
            # until the test lets it go; it would sign the user in as "Eve".
            slow = Peer([python, portal_peer, "--tls", pki + "/server.pem", pki + "/server.key", "--print-auth",
                         "--threaded"])
            peers.append(slow)
            self.assertIsNotNone(slow.port)
            for line in ['{"element": "LogInRequest", "values": {"zmaddress": "%s", "pak": "Pak-Old"}}' % zm,
                         '{"element": "LinkEndpointRequest", "values": {"Entity": {"entityID": "e9", "EntityType": '
                         '"Member", "displayName": "Eve", "extension": "900", "description": "d", "MemberStatus": "Online"}}}',
                         '{"hold": "GetPortalVersionRequest"}']:
                self.assertTrue(slow.command(line), slow.lines)

            program = Program(display, user)
            window = wait_for(lambda: display.window_id(LOGIN_TITLE), 60)
            self.assertIsNotNone(window, display.windows())
            self.assertTrue(program.wait_start_report(), program.threads(""))
            display.run(["xdotool", "windowactivate", "--sync", window])

            def fill(portal_address, password):
                for (x, y), text in (((381, 100), portal_address), ((351, 154), "ann"), ((351, 208), password)):
                    display.run(["xdotool", "mousemove", "--window", window, str(x), str(y), "click", "1"])
                    display.run(["xdotool", "key", "ctrl+a", "BackSpace"])
                    display.run(["xdotool", "type", "--delay", "20", text])
                    display.run(["xdotool", "key", "Delete"])  # what the portal box completed inline

            fill("https://127.0.0.1:%d" % slow.port, "old-Pw-1")
            display.run(["xdotool", "key", "Return"])
            self.assertTrue(wait_for(lambda: slow.seen("held GetPortalVersionRequest"), 60), slow.lines[-10:])
            display.run(["xdotool", "mousemove", "--window", window, "326", "255", "click", "1"])
            self.assertTrue(program.wait_log("User Cancelled Login Request", 30), user.log()[-3000:])
            self.assertTrue(program.wait_log("Sending logout request", 30), user.log()[-3000:])
            self.assertTrue(program.wait_log("Stopping Animation", 30))
            display.screenshot("sign-in-slow-portal-cancelled")
            address = "https://127.0.0.1:%d" % portal.port
            fill(address, "s3cret-Pw")
            # A wrong password first: the portal refuses the log-in (HTTP 401), the status line
            # gives reason 1, the window shakes and keeps the fields.
            self.assertTrue(portal.command('{"element": "LogInRequest", "status": 401, "raw": "Unauthorized"}'))
            display.run(["xdotool", "key", "Return"])
            self.assertTrue(program.wait_log(">>>>>>> Wrong Credentials", 60), user.log()[-3000:])
            self.assertTrue(program.wait_log("Stopping Animation", 30))
            display.screenshot("sign-in-wrong-password")
            self.assertTrue(portal.command('{"element": "LogInRequest", "values": {"zmaddress": "%s", "pak": "Pak-7Ue2"}}' % zm))
            # The portal and the user name stay; the bridge's sign-out report after the refusal
            # empties the password (state 10 readies the window), so it is typed again.
            display.run(["xdotool", "mousemove", "--window", window, "351", "208", "click", "1"])
            display.run(["xdotool", "type", "--delay", "20", "s3cret-Pw"])
            display.run(["xdotool", "key", "Return"])
            self.assertTrue(wait_for(lambda: user.log().count("Login Clicked") == 3, 30), user.log()[-3000:])
            display.screenshot("sign-in-attempt")
            self.assertTrue(wait_for(lambda: portal.seen("auth ann:s3cret-Pw"), 60), portal.lines[-20:])
            # The manager binds the endpoint once it registered.
            self.assertTrue(program.wait_log("ZIVRA_CLIENT_OUT_EVENT_SUBSCRIBING param = (1)", 60), user.log()[-3000:])
            # As a real manager does, with the display name of the portal's account.
            manager.process.stdin.write("zcap BindUser Username=ann Challenge=c1 UserProfile/DisplayName=Ann\n")
            manager.process.stdin.flush()
            self.assertTrue(program.wait_log("to (6, ZD_CONTROLLER_PORTAL_STATE_LOGGED_IN_SECURE)", 60), user.log()[-3000:])
            # Menu status 9; the login window goes once the first contacts arrive.
            self.assertTrue(program.wait_log("Show loggedIn state", 30), user.log()[-3000:])
            self.assertTrue(program.wait_log("First time contacts have been received, size =  (62)", 60),
                            user.log()[-3000:])
            self.assertTrue(wait_for(lambda: display.window_id(LOGIN_TITLE) is None, 30), display.windows())
            self.assertTrue([line for line in manager.lines if "Notification Join" in line], manager.lines[-20:])
            display.screenshot("signed-in")

            # The slow portal answers the cancelled attempt at last: it is asked nothing more (no
            # LogIn with the old password), and the user stays signed in as before.
            mark = len(user.log())
            self.assertTrue(slow.command('{"release": "GetPortalVersionRequest"}'), slow.lines[-10:])
            self.assertTrue(wait_for(lambda: slow.seen("request GetPortalVersionRequest"), 60), slow.lines[-10:])
            self.assertTrue(wait_for(lambda: "given up by the user has ended" in user.log()[mark:], 60),
                            user.log()[-3000:])
            self.assertEqual(slow.seen("request LogInRequest"), [])
            self.assertEqual(len(slow.seen("auth ann:old-Pw-1")), 1, slow.lines)  # the held request's only
            self.assertNotIn("ZD_CONTROLLER_PORTAL_STATE_", user.log()[mark:])
            self.assertNotIn("Eve", display.windows())
            # The favorites window's title names the portal signed in to, not the slow one.
            self.assertTrue(wait_for(lambda: "127.0.0.1:%d" % portal.port in display.windows(), 60), display.windows())
            self.assertNotIn("127.0.0.1:%d" % slow.port, display.windows())
            display.screenshot("sign-in-slow-portal-answered-late")
        finally:
            if program:
                program.kill()
            for peer in peers:
                peer.close()
            user.close()
            display.close()


class Pki:
    """A test CA with a server certificate for 127.0.0.1, a self-signed one outside any trust
    list, and the user's client certificates (one for client authentication, one for servers
    only, one smart-card logon certificate), all made by the openssl command."""

    def __init__(self, folder):
        self.folder = folder
        os.makedirs(folder)
        self.run("openssl req -x509 -newkey rsa:2048 -sha256 -nodes -days 2 -subj '/CN=Test CA' -keyout ca.key -out ca.pem && "
                 "openssl req -newkey rsa:2048 -sha256 -nodes -subj '/CN=127.0.0.1' -keyout server.key -out server.csr && "
                 "printf 'subjectAltName=IP:127.0.0.1\\n' > san.ext && "
                 "openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 -sha256 "
                 "-extfile san.ext -out server.pem && "
                 "openssl req -x509 -newkey rsa:2048 -sha256 -nodes -days 2 -subj '/CN=127.0.0.1' "
                 "-addext subjectAltName=IP:127.0.0.1 -keyout rogue.key -out rogue.pem")
        for name, usage in (("a-server-only", "serverAuth"), ("b-client", "clientAuth"),
                            ("c-card", "clientAuth,msSmartcardLogin")):
            self.run("openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -subj '/O=Kem/CN=%s.test' "
                     "-keyout %s.key -out %s.csr && printf 'extendedKeyUsage=%s\\n' > %s.ext && "
                     "openssl x509 -req -in %s.csr -CA ca.pem -CAkey ca.key -set_serial 0x0100 -days 2 "
                     "-extfile %s.ext -out %s.crt && cat %s.crt %s.key > %s.pem"
                     % ((name, name, name, usage, name) + (name,) * 6))

    def run(self, command):
        subprocess.run(command, shell=True, cwd=self.folder, check=True, capture_output=True)

    def path(self, name):
        return os.path.join(self.folder, name)


class LoginRoadsTest(unittest.TestCase):
    """The login roads a user meets past the first sign-in, in three program starts that chain
    what can share a start: the portal over TLS (its CA in the user's trust bundle) and the
    manager peer behind a TLS tunnel, a portal with a self-signed certificate, a closed port and
    a server that accepts and never answers. The attempt's 60 s, the 90 s start-up fall-back and
    the 7 s after a sign-out by the back end are shortened through the environment."""

    @classmethod
    def setUpClass(cls):
        cls.emcp, cls.portal_peer = os.environ.get("ZD_EMCP_PEER"), os.environ.get("ZD_PORTAL_PEER")
        if not (cls.emcp and cls.portal_peer and os.path.exists(cls.emcp) and shutil.which("stunnel4")
                and shutil.which("openssl")):
            raise unittest.SkipTest("the manager peer, the portal peer, stunnel4 or openssl is missing")
        cls.root = tempfile.mkdtemp(prefix="zd-roads-")
        cls.pki = Pki(os.path.join(cls.root, "pki"))
        cls.display = Display()
        cls.display.start_trayer()
        cls.peers = []
        cls.manager = None
        cls.tls_port = free_port()
        cls.start_manager()
        python = "/usr/bin/python3" if os.path.exists("/usr/bin/python3") else sys.executable
        cls.portal = Peer([python, cls.portal_peer, "--tls", cls.pki.path("server.pem"), cls.pki.path("server.key"),
                           "--print-auth", "--plain-too"])
        cls.peers.append(cls.portal)
        # The same portal behind a self-signed certificate that no trust list holds.
        cls.rogue_port = free_port()
        conf = os.path.join(cls.pki.folder, "rogue.conf")
        with open(conf, "w") as f:
            f.write("foreground = yes\npid =\n[rogue]\naccept = 127.0.0.1:%d\nconnect = 127.0.0.1:%d\n"
                    "cert = %s\nkey = %s\n" % (cls.rogue_port, cls.portal.port, cls.pki.path("rogue.pem"),
                                               cls.pki.path("rogue.key")))
        cls.peers.append(Peer(["stunnel4", conf], announces_port=False))
        assert wait_for(lambda: socket.socket().connect_ex(("127.0.0.1", cls.rogue_port)) == 0, 30)
        import threading
        cls.silent = socket.socket()
        cls.silent.bind(("127.0.0.1", 0))
        cls.silent.listen(16)
        cls.held, cls.holding = [], True

        def hold():
            while True:
                try:
                    connection = cls.silent.accept()[0]
                except OSError:
                    return
                if cls.holding:
                    cls.held.append(connection)
                else:
                    connection.close()
        threading.Thread(target=hold, daemon=True).start()
        cls.closed = refusing_socket()
        cls.closed_port = cls.closed.getsockname()[1]

    @classmethod
    def start_manager(cls):
        """The manager peer and its TLS tunnel on the one port the portal names."""
        cls.manager = Peer([cls.emcp])
        conf = os.path.join(cls.pki.folder, "stunnel.conf")
        with open(conf, "w") as f:
            f.write("foreground = yes\npid =\n[emcp]\naccept = 127.0.0.1:%d\nconnect = 127.0.0.1:%d\n"
                    "cert = %s\nkey = %s\n" % (cls.tls_port, cls.manager.port, cls.pki.path("server.pem"),
                                             cls.pki.path("server.key")))
        cls.tunnel = Peer(["stunnel4", conf], announces_port=False)
        cls.peers += [cls.manager, cls.tunnel]
        wait_for(lambda: socket.socket().connect_ex(("127.0.0.1", cls.tls_port)) == 0, 30)

    @classmethod
    def let_go(cls, holding=True):
        """Closes what the silent server holds; with holding False it closes at once from then on."""
        cls.holding = holding
        while cls.held:
            cls.held.pop().close()

    @classmethod
    def tearDownClass(cls):
        for peer in cls.peers:
            peer.close()
        cls.silent.shutdown(socket.SHUT_RDWR)
        cls.silent.close()
        cls.closed.close()
        cls.let_go()
        cls.display.close()
        shutil.rmtree(cls.root, ignore_errors=True)

    def setUp(self):
        self.programs, self.users = [], []

    def tearDown(self):
        for program in self.programs:
            program.kill()
        for user in self.users:
            user.close()

    def new_user(self, settings=""):
        user = User()
        self.users.append(user)
        base = os.path.join(user.dirs["data"], "Zivra", "Zivra Desktop")
        os.makedirs(base)
        shutil.copy(self.pki.path("ca.pem"), os.path.join(base, "ca-certificates-base.crt"))
        if settings:
            os.makedirs(os.path.join(user.dirs["config"], "Zivra"))
            with open(os.path.join(user.dirs["config"], "Zivra", "ZivraDesktop3.conf"), "w") as f:
                f.write(settings)
        return user

    def start(self, user, **extra):
        env = dict(ZD_LOGIN_ATTEMPT_TIMEOUT_MS="2500", ZD_LOGIN_SIGNED_OUT_MS="500")
        env.update(extra)
        program = Program(self.display, user, **env)
        self.programs.append(program)
        return program

    def script(self, portal, banners=False):
        zm = "zm-1@127.0.0.1:%d;transport=tls" % self.tls_port
        lines = ['{"reset": true}',
                 '{"element": "LogInRequest", "values": {"zmaddress": "%s", "pak": "Pak-7Ue2"}}' % zm,
                 '{"element": "LinkEndpointRequest", "values": {"Entity": {"entityID": "e1", "EntityType": '
                 '"Member", "displayName": "Ann", "extension": "100", "description": "d", "MemberStatus": "Online"}}}',
                 '{"element": "GetUserNameRequest", "values": {"realUserName": "ann"}}',
                 '{"element": "GenerateAuthTokenRequest", "values": {"authToken": "Tok-31xQ7"}}']
        if banners:
            attempts = ", ".join('{"result": "Success", "sourceIPAddress": "10.0.0.%d", "attemptTime": '
                                 '"2026-01-0%dT08:00:00"}' % (i, i) for i in range(1, 8))
            lines += ['{"element": "GetPortalFeaturesRequest", "values": {"PortalFeature": ['
                      '{"feature": "LoginBanner", "enable": true}, {"feature": "WelcomeBanner", "enable": true}]}}',
                      '{"element": "getLoginAndWelcomeBannerRequest", "values": {"loginBannerText": '
                      '"Authorised use only.", "WelcomeBannerContent": {"welcomeBannerText": "Welcome back", '
                      '"LoginAttempt": [%s], "welcomeBannerPasswordExpiryDate": "2027-01-01"}}}' % attempts]
        for line in lines:
            self.assertTrue(portal.command(line), portal.lines[-5:])

    def bind(self, program, user, count):
        """The manager binds the endpoint once it registered (count-th registration of the run)."""
        self.assertTrue(wait_for(lambda: user.log().count("ZIVRA_CLIENT_OUT_EVENT_SUBSCRIBING param = (1)") >= count, 60),
                        user.log()[-3000:])
        self.manager.process.stdin.write("zcap BindUser Username=ann Challenge=c%d UserProfile/DisplayName=Ann\n" % count)
        self.manager.process.stdin.flush()

    @staticmethod
    def trail(user):
        """The sign-in's own lines of the log, for a failure's message."""
        keys = ("Portal State", "Login...", "SUBSCRIBING", "logout", "SIGN", "token", "Token", "auto")
        return "\n".join([line[:200] for line in user.log().splitlines() if any(k in line for k in keys)][-40:])

    def states(self, user, state):
        return user.log().count("to (%d, ZD_CONTROLLER_PORTAL_STATE_" % state)

    def field(self, window, x, y, text):
        """Clicks the field at (x, y) of the window and replaces its text."""
        d = self.display
        d.run(["xdotool", "mousemove", "--window", window, str(x), str(y), "click", "1"])
        d.run(["xdotool", "key", "ctrl+a", "BackSpace"])
        if text:
            d.run(["xdotool", "type", "--delay", "15", text])
            # The portal box completes inline from the remembered portals: a typed text that is
            # the start of a remembered one leaves the rest selected, which Delete takes away
            # (at the end of a plain field it does nothing).
            d.run(["xdotool", "key", "Delete"])

    # The form's fields in window coordinates (the login widget sits 5 pixels in).
    PORTAL, USER, PASSWORD, BUTTON = (381, 100), (351, 154), (351, 208), (326, 255)

    def attempt(self, program, user, window, portal, name="ann", password="s3cret-Pw", expect=None):
        """One attempt typed into the login window; waits for the log line it should give. The
        back end's report of an earlier attempt may still ready the window for the next sign-in
        while it is typed (the remembered portals filled in again: the first one and its user
        shown, the password emptied). An emptied password starts nothing; an attempt that went
        off with other fields than typed (read back from the bridge's line) is let end first.
        Either way the fields are typed again."""
        sent = "LoginRequest:(%s),(%s)" % (portal, name)
        checked = portal.startswith("https://")  # sent as typed; odd texts may not reach the bridge
        for _ in range(3):
            before = user.log().count(expect) if expect else 0
            clicked = user.log().count("Login Clicked")
            requests = user.log().count("LoginRequest:(")
            self.field(window, *self.PORTAL, portal)
            self.field(window, *self.USER, name)
            self.field(window, *self.PASSWORD, password)
            self.display.run(["xdotool", "key", "Return"])
            if not wait_for(lambda: user.log().count("Login Clicked") > clicked, 10):
                continue
            if not checked:
                break
            self.assertTrue(wait_for(lambda: user.log().count("LoginRequest:(") > requests, 30), user.log()[-3000:])
            went = [l for l in user.log().splitlines() if "LoginRequest:(" in l][requests:]
            if any(sent in l for l in went):
                break
            # Not what was typed: once that attempt ended (its request ditched), type again.
            self.assertTrue(wait_for(lambda: user.log().rfind("Ditching login request") > user.log().rfind("Login Clicked"),
                                     60), "\n".join(l[:200] for l in went) + "\n" + user.log()[-3000:])
        else:
            self.display.screenshot("roads-attempt-not-started")
            self.fail("no attempt for %r: %s" % (portal, user.log()[-3000:]))
        if expect:
            self.assertTrue(wait_for(lambda: user.log().count(expect) > before, 60),
                            self.trail(user) + "\n" + "\n".join(l[:200] for l in user.log().splitlines() if portal in l))

    def tray_entry(self, ups):
        """Opens the tray menu and takes the entry that many steps up from its end (Quit is 1)."""
        d = self.display
        icon = wait_for(d.tray_icon, 60)
        self.assertIsNotNone(icon, d.tree())
        # The menu is one more visible window of the program (the favorites window may be another).
        shown = lambda: d.run(["xdotool", "search", "--onlyvisible", "--class", "ZivraDesktop"]).stdout.count("\n")
        before = shown()
        d.run(["xdotool", "mousemove", str(icon[0]), str(icon[1]), "click", "3"])
        self.assertTrue(wait_for(lambda: shown() > before, 10))
        d.run(["xdotool", "key"] + ["Up"] * ups + ["Return"])

    # Steps 4, 5 (without the setting), 6 and 12: the logging-in window's cancel, an unreachable
    # portal, a silent one that times out (its late failure ignored), a cancel during an attempt,
    # a certificate outside the trust list, odd portal texts; then a non-ASCII user signs in.
    # The same user then restarts with the token the sign-in left: an automatic sign-in to state 6
    # with no login window (step 11), with KEM_LONG_TESTS=1 the manager peer stopped and started
    # again (11/12, then 13), the user's own sign-out from the tray (9 -> 10, the login window), and
    # after a sign-in again a later portal request refused with 401 (10, then 0 and the login window).
    def test_failures_bad_input_then_restart_with_token(self):
        d = self.display
        user = self.new_user()
        self.script(self.portal)
        program = self.start(user, ZD_LOGIN_FALLBACK_MS="90000", ZD_SELF="%ZD_SELF%",
                             ZD_LOGIN_ATTEMPT_TIMEOUT_MS="6000")
        # The logging-in window of the start-up's automatic attempt; its Cancel sends one sign-out
        # and brings the login window.
        logging_in = wait_for(lambda: d.window_id(TITLE), 60)
        self.assertIsNotNone(logging_in, d.windows())
        self.assertEqual(d.geometry(logging_in)[2:], (250, 230))
        d.screenshot("roads-logging-in-window")
        d.run(["xdotool", "mousemove", "--window", logging_in, "115", "184", "click", "1"])
        window = wait_for(d.window_id, 30)
        self.assertIsNotNone(window, user.log()[-3000:])
        self.assertEqual(user.log().count("Sending logout request"), 1)
        d.run(["xdotool", "windowactivate", "--sync", window])

        # A closed port: its status line at once.
        self.attempt(program, user, window, "https://127.0.0.1:%d" % self.closed_port, expect=">>>>>>> Server Unreachable")
        d.screenshot("roads-unreachable")
        # A server that never answers: the shortened time-out ends the attempt; when the server
        # lets go, the late failure changes nothing.
        silent = "https://127.0.0.1:%d" % self.silent.getsockname()[1]
        self.attempt(program, user, window, silent, expect="Sign-in request timed out")
        d.screenshot("roads-timed-out")
        mark = len(user.log())
        self.let_go(False)
        self.assertTrue(wait_for(lambda: "Failure of an abandoned sign-in attempt ignored" in user.log()[mark:], 60),
                        user.log()[-3000:])
        self.assertNotIn("ZD_CONTROLLER_PORTAL_STATE_LOGGING_IN_FAILED)", user.log()[mark:])
        # Cancel during an attempt: one more sign-out request, the cancelled line, the button back.
        # On a loaded machine the click may come after the shortened time-out has ended the
        # attempt: that attempt is not cancelled, so the road is taken again.
        self.let_go()
        for _ in range(3):
            timed_out = user.log().count("Sign-in request timed out")
            self.attempt(program, user, window, silent)
            d.run(["xdotool", "mousemove", "--window", window, str(self.BUTTON[0]), str(self.BUTTON[1]), "click", "1"])
            self.assertTrue(wait_for(lambda: "User Cancelled Login Request" in user.log()
                                     or user.log().count("Sign-in request timed out") > timed_out, 30),
                            user.log()[-3000:])
            if "User Cancelled Login Request" in user.log():
                break
            # The late click may have started another attempt: let it end too.
            self.assertTrue(wait_for(lambda: user.log().rfind("Ditching login request")
                                     > user.log().rfind("Login Clicked"), 60), user.log()[-3000:])
        self.assertIn("User Cancelled Login Request", user.log())
        self.assertTrue(wait_for(lambda: user.log().count("Sending logout request") == 2, 30))
        d.screenshot("roads-cancelled")
        self.let_go(False)
        # A certificate outside the trust list, without the question: the failure line.
        self.attempt(program, user, window, "https://127.0.0.1:%d" % self.rogue_port,
                     expect="We are configured to fail")
        self.assertTrue(program.wait_log(">>> Response ERROR", 30))
        d.screenshot("roads-untrusted-certificate")
        # Odd portal texts each end in a failure line, without a hang: a variable naming itself
        # (not expanded again), a bare scheme, a bracketed IPv6 address with a port, spaces, and a
        # 4,000-character text (40 typed, then copied and pasted).
        ended = lambda: user.log().rfind("Ditching login request") > user.log().rfind("Login Clicked")
        for text in ("%ZD_SELF%", "http://", "[::1]:%d" % self.closed_port, "portal with spaces"):
            self.attempt(program, user, window, text)
            self.assertTrue(wait_for(ended, 60), text + user.log()[-3000:])
        # A password goes over plain http only once the user agreed, once per portal: the warning
        # comes before anything is sent; No starts nothing, Yes the attempt (here to a closed
        # port), and the next attempt to that portal asks no more.
        plain = "http://127.0.0.1:%d" % self.closed_port
        key = "127.0.0.1:%d" % self.closed_port
        clicked = user.log().count("Login Clicked")
        for answer, verdict in (("Escape", "declined"), ("alt+y", "confirmed")):
            self.field(window, *self.PORTAL, plain)
            self.field(window, *self.USER, "ann")
            self.field(window, *self.PASSWORD, "s3cret-Pw")
            d.run(["xdotool", "key", "Return"])
            box = wait_for(lambda: d.window_id(TITLE), 30)
            self.assertIsNotNone(box, d.windows() + user.log()[-2000:])
            d.screenshot("roads-plain-http-warning-" + verdict)
            d.run(["xdotool", "windowactivate", "--sync", box])
            d.run(["xdotool", "key", "--window", box, answer])
            self.assertTrue(program.wait_log("Password over plain http to %s %s" % (key, verdict), 30),
                            user.log()[-3000:])
            self.assertTrue(wait_for(lambda: d.window_id(TITLE) is None, 30), d.windows())
            d.run(["xdotool", "windowactivate", "--sync", window])
        self.assertTrue(wait_for(lambda: user.log().count("Login Clicked") == clicked + 1, 30), user.log()[-3000:])
        self.assertTrue(wait_for(ended, 60), user.log()[-3000:])
        self.assertEqual(user.log().count("Password over plain http to %s" % key), 2)
        self.attempt(program, user, window, plain)
        self.assertTrue(wait_for(ended, 60), user.log()[-3000:])
        self.assertGreaterEqual(user.log().count("Login Clicked"), clicked + 2)
        self.assertEqual(user.log().count("Password over plain http to %s" % key), 2)  # not asked again
        self.field(window, *self.PORTAL, "x" * 40)
        d.run(["xdotool", "key", "ctrl+a", "ctrl+c", "End"])
        d.run(["xdotool", "key", "--delay", "10", "--repeat", "99", "ctrl+v"])
        self.field(window, *self.USER, "ann")
        self.field(window, *self.PASSWORD, "pw")
        clicked = user.log().count("Login Clicked")
        d.run(["xdotool", "key", "Return"])
        self.assertTrue(wait_for(lambda: user.log().count("Login Clicked") > clicked, 30))
        self.assertTrue(wait_for(ended, 60), user.log()[-3000:])
        d.screenshot("roads-long-portal")
        self.assertIsNone(program.process.poll())

        # A non-ASCII user name and password sign in; the portal reads them as UTF-8. A German
        # keyboard has these letters on keys of their own (a key xdotool maps on the fly is
        # read by the program before the map changes).
        d.run(["setxkbmap", "de"])
        self.addCleanup(d.run, ["setxkbmap", "us"])
        self.attempt(program, user, window, "https://127.0.0.1:%d" % self.portal.port, name="Ännä-ß", password="pässwörd-€")
        d.run(["setxkbmap", "us"])
        self.assertTrue(wait_for(lambda: self.portal.seen("auth Ännä-ß:pässwörd-€"), 60), self.portal.lines[-20:])
        self.bind(program, user, 1)
        self.assertTrue(program.wait_log("to (6, ZD_CONTROLLER_PORTAL_STATE_LOGGED_IN_SECURE)", 60), user.log()[-3000:])
        # The login window is gone once the first contacts are in: Quit from the tray.
        self.assertTrue(wait_for(lambda: d.window_id() is None, 30), self.trail(user))
        self.assertIsNotNone(wait_for(self.favorites_window, 60), d.windows() + self.trail(user))
        d.screenshot("roads-non-ascii-signed-in")
        self.tray_entry(1)
        self.assertEqual(program.wait_exit(60), 0)

        # The restart signs in by itself on the token, with no login window at all: state 6. The
        # library completes a sign-in on a token once the portal gave it the user's account; the
        # registration before that, which came with no sign-in of the program's, passes as an
        # outside one (8) on the way.
        self.assertTrue(self.portal.command(self.MY_ACCOUNT))
        again = self.start(user, ZD_LOGIN_FALLBACK_MS="90000")
        self.bind(again, user, 2)
        self.assertTrue(wait_for(lambda: self.states(user, 6) == 2, 60), self.trail(user))
        self.assertTrue(again.wait_log("HandleResponseForAutoLogin", 10), self.trail(user))
        self.assertIsNone(d.window_id())
        # The road's sign-outs below come after the library's start-up report (made while the
        # user is signed out, it would answer the login window that nothing is stored).
        self.assertTrue(again.wait_start_report(), self.trail(user) + "\n%s" % again.threads(""))
        # The favorites window comes with the first contacts (before the tray menu is opened: it
        # takes the focus, which would close the menu).
        favorites = wait_for(self.favorites_window, 60)
        self.assertIsNotNone(favorites, d.windows() + self.trail(user))
        # Its title names the user (the account the portal gave after the registration).
        titles = [l.split(None, 3)[3] for l in d.windows().splitlines()
                  if len(l.split(None, 3)) == 4 and int(l.split()[0], 16) == int(favorites)]
        self.assertIn(" - Ann - ", titles[0] if titles else d.windows())
        d.screenshot("roads-restart-with-token")
        if os.environ.get("KEM_LONG_TESTS") == "1":
            self.back_end_lost_and_back(again, user)
        # The user's sign-out: 9 -> 10 and the login window, without the delayed one of a
        # sign-out by the back end.
        mark = len(user.log())
        self.tray_entry(2)
        self.assertTrue(wait_for(lambda: "to (10, ZD_CONTROLLER_PORTAL_STATE_LOGGED_OUT)" in user.log()[mark:], 30),
                        self.trail(user))
        self.assertIn("to (9, ZD_CONTROLLER_PORTAL_STATE_LOGGING_OUT)", user.log()[mark:])
        window = wait_for(d.window_id, 30)
        self.assertTrue(window, self.trail(user))
        self.assertNotIn("Signedout message to be shown after delay", user.log()[mark:])
        d.screenshot("roads-signed-out")
        self.refused_later_request(again, user, window)


    def top_window(self, size, timeout=30):
        """The mapped window titled with the product name and of that client size."""
        def find():
            for line in self.display.windows().splitlines():
                parts = line.split(None, 3)
                if len(parts) == 4 and parts[3] == TITLE:
                    window = str(int(parts[0], 16))
                    if "IsViewable" in self.display.run(["xwininfo", "-id", window]).stdout and \
                            size(self.display.geometry(window)[2:]):
                        return window
            return None
        return wait_for(find, timeout)

    # Step 5 with the question on, then step 8: No to the question gives the failure; Yes signs
    # in through the same attempt, and the portal's login and welcome banners hold the sign-in
    # until they are acknowledged.
    def test_certificate_question_and_banner(self):
        d = self.display
        # The INI form of the group "general" (QSettings keeps [General] for the top level).
        user = self.new_user("[%General]\nShowValidateCertificate=1\n")
        self.script(self.portal, banners=True)
        # The question is modal: the attempt keeps its full limit meanwhile.
        program = self.start(user, ZD_LOGIN_ATTEMPT_TIMEOUT_MS="60000")
        window = wait_for(d.window_id, 60)
        self.assertIsNotNone(window, d.windows())
        d.run(["xdotool", "windowactivate", "--sync", window])
        rogue = "https://127.0.0.1:%d" % self.rogue_port
        self.attempt(program, user, window, rogue, expect="HandleSslCertificatePrompt")
        box = self.top_window(lambda size: size[0] == 545 and size[1] < 300)
        d.screenshot("roads-certificate-question")
        self.assertIsNotNone(box, d.windows() + self.trail(user))
        # The box is modal and has the keyboard: Escape is No, Return its focused Yes. No gives
        # the failure line (the back end's sign-out report, handled under the box, leaves the
        # attempt to the answer).
        d.run(["xdotool", "windowactivate", "--sync", box])
        d.run(["xdotool", "key", "Escape"])
        self.assertTrue(program.wait_log(">>> Response ERROR", 60), self.trail(user))
        d.screenshot("roads-certificate-refused")
        # Yes signs in through the same attempt; the portal's banners then hold the sign-in.
        self.attempt(program, user, window, rogue, expect="HandleSslCertificatePrompt")
        box = self.top_window(lambda size: size[0] == 545 and size[1] < 300)
        self.assertIsNotNone(box, d.windows() + self.trail(user))
        d.run(["xdotool", "windowactivate", "--sync", box])
        d.run(["xdotool", "key", "Return"])
        self.bind(program, user, 1)
        banner = self.top_window(lambda size: size[0] >= 537 and size[1] > 371, 60)
        self.assertIsNotNone(banner, self.trail(user))
        d.screenshot("roads-banner")
        self.assertEqual(self.states(user, 6), 0)
        w, h = d.geometry(banner)[2:]
        d.run(["xdotool", "mousemove", "--window", banner, str(w // 2), str(h - 30), "click", "1"])
        self.assertTrue(wait_for(lambda: self.states(user, 6) == 1, 60), self.trail(user))
        d.screenshot("roads-banner-acknowledged")

    # Step 9: a portal remembered as a smart-card one shows no user or password rows; its sign-in
    # asks for a certificate among the user's client-authentication ones only, and the choice is
    # kept for the next time. The portal demands a client certificate on every connection: from
    # the choice on it sees the one the user picked, not the smart-card logon certificate beside
    # it that the HTTP stack prefers when none is named.
    def test_smart_card(self):
        d = self.display
        python = "/usr/bin/python3" if os.path.exists("/usr/bin/python3") else sys.executable
        cac = Peer([python, self.portal_peer, "--tls", self.pki.path("server.pem"), self.pki.path("server.key"),
                    "--client-ca", self.pki.path("ca.pem")])
        self.peers.append(cac)
        self.assertIsNotNone(cac.port, cac.report())
        portal = "https://127.0.0.1:%d" % cac.port
        user = self.new_user("[external]\nCacPortals=%s\n" % portal)
        folder = os.path.join(user.dirs["data"], "Zivra", "Certificates")
        os.makedirs(folder)
        for name in ("a-server-only.pem", "b-client.pem", "c-card.pem"):
            shutil.copy(self.pki.path(name), folder)
        self.script(cac)
        self.assertTrue(cac.command('{"element": "LogInTypeRequest", "values": {"LogInType": "CAC"}}'))
        program = self.start(user)
        window = wait_for(d.window_id, 60)
        self.assertIsNotNone(window, d.windows())
        d.run(["xdotool", "windowactivate", "--sync", window])
        # Only the portal is typed: the form has no other field to fill.
        self.field(window, *self.PORTAL, portal)
        d.screenshot("roads-smart-card-form")
        clicked = user.log().count("Login Clicked")
        d.run(["xdotool", "key", "Return"])
        self.assertTrue(wait_for(lambda: user.log().count("Login Clicked") > clicked, 30), self.trail(user))
        chooser = wait_for(lambda: d.window_id_by_size((600, 500)), 30)
        self.assertIsNotNone(chooser, d.windows())
        d.screenshot("roads-smart-card-certificates")
        # The two client-authentication certificates are listed, the first one chosen.
        mark = len(cac.lines)
        d.run(["xdotool", "mousemove", "--window", chooser, "519", "470", "click", "1"])
        # QSettings writes the group "general" as [%General]; a value with a comma is quoted.
        last = lambda: user.settings().get("%General", "LastCertificate", fallback=None)
        self.assertTrue(wait_for(last, 30), self.trail(user))
        self.assertEqual(last(), '"CN=b-client.test, O=Kem"')
        # The chosen certificate goes with the same attempt to the library.
        self.assertTrue(wait_for(lambda: user.log().count("Login Clicked") == clicked + 1 and
                                 "to (1, ZD_CONTROLLER_PORTAL_STATE_LOGGING_IN_MANUAL)" in user.log(), 30), self.trail(user))
        # The log-in reaches the smart-card service over a connection that presented it.
        self.assertTrue(wait_for(lambda: [l for l in cac.lines[mark:] if l.startswith("request LogInRequest")], 60),
                        (cac.lines[mark:][-10:], self.trail(user)))
        presented = [l for l in cac.lines[mark:] if l.startswith("client-certificate ")]
        print("smart card: the portal saw %s" % sorted(set(presented)))
        self.assertTrue(presented, cac.lines[mark:])
        self.assertEqual(set(presented), {"client-certificate organizationName=Kem, commonName=b-client.test"})
        d.screenshot("roads-smart-card-signing-in")

    MY_ACCOUNT = ('{"element": "MyAccountRequest", "values": {"Entity": {"entityID": "e1", "EntityType": "Member", '
                  '"displayName": "Ann", "extension": "100", "description": "d", "MemberStatus": "Online"}}}')
    REGISTERED = "ZIVRA_CLIENT_OUT_EVENT_SUBSCRIBING param = (1)"

    def favorites_window(self):
        """The favorites window (titled with the product name, the user and the portal), mapped."""
        for line in self.display.windows().splitlines():
            parts = line.split(None, 3)
            if len(parts) == 4 and parts[3].startswith(TITLE + "  - "):
                window = str(int(parts[0], 16))
                if "IsViewable" in self.display.run(["xwininfo", "-id", window]).stdout:
                    return window
        return None

    def refused_later_request(self, program, user, window):
        """Signed in again from the login window; the portal then refuses a later request (a
        directory search typed in the favorites window) with HTTP 401: the library signs the
        user out, the state goes 6 -> 10 with the login window, and the shortened 7 s later to
        0 (the login window again)."""
        d = self.display
        registrations = user.log().count(self.REGISTERED)
        signed_in = self.states(user, 6)
        self.attempt(program, user, window, "https://127.0.0.1:%d" % self.portal.port)
        self.bind(program, user, registrations + 1)
        self.assertTrue(wait_for(lambda: self.states(user, 6) > signed_in, 60), self.trail(user))
        favorites = wait_for(self.favorites_window, 60)
        self.assertIsNotNone(favorites, d.windows() + self.trail(user))
        self.assertTrue(self.portal.command('{"element": "SearchRequest", "status": 401, "raw": "Unauthorized"}'))
        signed_out, none = self.states(user, 10), self.states(user, 0)
        # The search field at the top of the window; a search of three letters leaves after its pause.
        d.run(["xdotool", "windowactivate", "--sync", favorites])
        d.run(["xdotool", "mousemove", "--window", favorites, "100", "18", "click", "1"])
        d.run(["xdotool", "type", "--delay", "30", "bob"])
        self.assertTrue(wait_for(lambda: self.portal.seen("request SearchRequest"), 60), self.portal.lines[-10:])
        self.assertTrue(wait_for(lambda: self.states(user, 10) > signed_out, 60), self.trail(user))
        self.assertIn("to (10, ZD_CONTROLLER_PORTAL_STATE_LOGGED_OUT)", user.log()[user.log().rfind("to (6, "):])
        self.assertTrue(program.wait_log("Signedout message to be shown after delay", 10), self.trail(user))
        d.screenshot("roads-refused-request-signed-out")
        self.assertTrue(wait_for(lambda: self.states(user, 0) > none, 30), self.trail(user))
        self.assertTrue(program.wait_log("No indication from backend that we are logged in", 10), self.trail(user))
        self.assertTrue(wait_for(d.window_id, 30), d.windows() + self.trail(user))
        self.assertIsNone(self.favorites_window())
        d.screenshot("roads-refused-request-login-window")

    def back_end_lost_and_back(self, program, user):
        """The manager peer stops: the library misses its keep-alive answers (about 50 s) and
        reports the back end re-connecting (12), then lost (11). Started again, the manager binds
        the new registration: the back end is back (13) and the session restored (6), with no
        login window."""
        d = self.display
        signed_in = self.states(user, 6)
        self.manager.close()
        self.tunnel.close()
        self.assertTrue(wait_for(lambda: self.states(user, 12) >= 1 and self.states(user, 11) >= 1, 150), self.trail(user))
        d.screenshot("roads-back-end-lost")
        registrations = user.log().count(self.REGISTERED)
        self.start_manager()
        self.bind(program, user, registrations + 1)
        self.assertTrue(wait_for(lambda: self.states(user, 13) >= 1, 120), self.trail(user))
        d.screenshot("roads-back-end-back")
        self.assertTrue(wait_for(lambda: self.states(user, 6) > signed_in, 60), self.trail(user))
        self.assertIsNone(d.window_id())


class StartFailureTest(unittest.TestCase):
    # A library that cannot start (its helper port is taken on both loopbacks, as by an instance
    # of another profile) ends the program with status 1 once the user has seen why in a message
    # box, the title and text also on standard error and a FATAL line in the log.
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
                box = wait_for(lambda: display.window_id(TITLE), 60)
                self.assertIsNotNone(box, display.windows() + user.log()[-2000:])
                display.screenshot("start-failure-message")
                self.assertIsNone(program.process.poll())  # it waits for the user
                display.run(["xdotool", "windowactivate", "--sync", box])
                display.run(["xdotool", "key", "--window", box, "Return"])
                self.assertEqual(program.wait_exit(30), 1)
                output = program.output()
            self.assertIn("Unable to start ZivraDesktop, most likely because it's already running.", output)
            self.assertIn("If this is not the case, please contact your software vendor.", output)
            # The library closes its log when its start fails; its FATAL line is the log's last word.
            self.assertRegex(user.log(), r"FATAL\s+App\s+AppHelperServerStart\(\) returned error!")
        finally:
            user.close()
            display.close()

    # Another process holds 127.0.0.1 at the helper port (as a process of another user can, before
    # the program starts): the program starts on [::1] alone and says on screen that the portal's
    # pages cannot reach it there, instead of going on as if the helper worked.
    def test_held_helper_port_says_so(self):
        display = Display()
        user = User()
        program = None
        try:
            with socket.socket() as squatter:
                squatter.bind(("127.0.0.1", 0))
                squatter.listen()
                port = squatter.getsockname()[1]
                program = Program(display, user, ZIVRA_HELPER_PORT=str(port))
                status = wait_for(lambda: display.window_id("Status"), 60)
                self.assertIsNotNone(status, display.windows() + user.log()[-3000:])
                self.assertTrue(program.wait_log("ZIVRA_CLIENT_USER_MESSAGE_TYPE_HELPER_PORT_HELD %d" % port, 10),
                                user.log()[-3000:])
                self.assertIn("Another process holds the helper port %d on 127.0.0.1" % port, user.log())
                # Over the login window, once the start-up window has gone.
                self.assertIsNotNone(wait_for(display.window_id, 60), display.windows())
                display.run(["xdotool", "windowactivate", "--sync", display.window_id("Status")])
                display.screenshot("helper-port-held")
                # The helper itself still answers where it could listen.
                out = subprocess.run(["curl", "-s", "-g", "-m", "20", "http://[::1]:%d/?retrieve=eid" % port],
                                     capture_output=True, text=True).stdout
                self.assertTrue(out.startswith("eid="), out)
                self.assertIsNone(program.process.poll())
        finally:
            if program:
                program.kill()
            user.close()
            display.close()


FAKE_CAMERA_NODE = "/dev/video63"


def fake_camera_environment(program, sizes=None):
    """The environment that gives program the fake camera (FAKE_CAMERA_NODE): the library in
    LD_PRELOAD after the sanitizer runtime the program links (that runtime must come first), and
    its sizes ("WxH@fps[,...]", the library's default when None)."""
    library = os.environ.get("ZD_FAKE_CAMERA")
    if not library or not os.path.exists(library):
        raise RuntimeError("ZD_FAKE_CAMERA does not name the fake camera library: %r" % library)
    preload = []
    linked = subprocess.run(["ldd", program], capture_output=True, text=True).stdout
    for runtime in ("libasan.so", "libtsan.so"):
        m = re.search(r"^\s*%s\S*\s+=>\s+(\S+)" % re.escape(runtime), linked, re.M)
        if m:
            preload.append(m.group(1))
    env = {"LD_PRELOAD": ":".join(preload + [library]), "KEM_FAKE_CAMERA_NODE": FAKE_CAMERA_NODE}
    if sizes:
        env["KEM_FAKE_CAMERA"] = sizes
    return env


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


def start_sound_server(folder, lines, wait=60):
    """A private PulseAudio server in folder (made when missing), reached through PULSE_SERVER only
    (a user's server is never touched), with the server.pa lines given after its socket:
    (process, the environment that gives it to a client, whether it answered pactl within wait
    seconds)."""
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, "server.pa"), "w") as f:
        f.write("\n".join(["load-module module-native-protocol-unix auth-anonymous=1 socket=%s/native" % folder]
                          + list(lines)) + "\n")
    with open(os.path.join(folder, "client.conf"), "w") as f:
        f.write("autospawn = no\n")
    env = dict(PULSE_SERVER="unix:%s/native" % folder, PULSE_CLIENTCONFIG=os.path.join(folder, "client.conf"),
               PULSE_RUNTIME_PATH=folder, PULSE_STATE_PATH=folder)
    full = dict(os.environ, **env)
    server = subprocess.Popen(["pulseaudio", "-n", "-F", os.path.join(folder, "server.pa"), "--daemonize=no",
                               "--use-pid-file=no", "--exit-idle-time=-1"], env=full, stdout=subprocess.DEVNULL,
                              stderr=subprocess.DEVNULL)
    up = wait_for(lambda: subprocess.run(["pactl", "info"], env=full, capture_output=True).returncode == 0, wait)
    return server, env, up


def record_monitor(env, source, seconds, rate=16000):
    """About seconds of what a sound server's source (a null sink's monitor, e.g. "out.monitor")
    carries, as raw 16-bit mono samples at rate; env: the server's environment."""
    recorder = subprocess.Popen(["parec", "-d", source, "--raw", "--format=s16le", "--channels=1",
                                 "--rate=%d" % rate, "--latency-msec=50"], stdout=subprocess.PIPE,
                                stderr=subprocess.DEVNULL, env=dict(os.environ, **env))
    data = b""
    want = int(seconds * rate) * 2
    while len(data) < want:
        chunk = recorder.stdout.read(want - len(data))
        if not chunk:
            break
        data += chunk
    recorder.kill()
    recorder.wait(10)
    recorder.stdout.close()
    return data
