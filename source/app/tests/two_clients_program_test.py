#!/usr/bin/env python3
"""Two desktop clients meet in the local room, as scripts/run and scripts/run --second start
them: the local conference service (local_conference.py serve) and two real ZivraDesktop
programs with the two demo accounts' private profiles, under Xvfb with openbox and trayer,
driven by xdotool. One start of each program:
- both sign in and join the demo room from their contacts; each call window's participants list
  has both clients and both participant peers (four rows), and shows the peers' video;
- each program's camera is the fake V4L2 node of tests/peers/fakecamera, its pictures marked
  apart (KEM_FAKE_CAMERA_MARK 1 for A, 2 for B: the stamp's top bits): each call window has a
  tile whose stamps carry the other's mark and move (two reads 0.5 s apart); A's camera button
  mutes it (B's window has no tile of A's pictures any more) and unmutes it (A's preview moves
  again, and B shows A's camera again);
- each program's microphone and speaker are a private PulseAudio's sine (A 660 Hz, B 880 Hz) and
  null sink: each speaker's monitor has the other's tone and Cy's 440 Hz; A's microphone button
  takes A's tone from B's speaker and its unmute brings it back (skipped without pulseaudio,
  pactl, parec);
- A shares an xlogo window from its toolbar's share list; B's call window shows it (its colours
  read back with xwd);
- under loss: the conference peer loses 5 % of what it forwards and delays the rest 40 +- 20 ms
  (the service's "impair") for 15 s (60 s with KEM_LONG_TESTS=1): A's tile of B's camera keeps
  moving (its grabs change at no less than a tenth of the clean pace, and it never stays the same
  longer than 2 s beyond the longest stall of the clean pace, which a loaded machine shows, and
  the longest stalls both programs' socket and timer loops report meanwhile);
- the sound over 30 s, on a quiet machine (nothing else running but the bursts below), then under
  stress-ng --cpu N pinned to the test's own cores (skipped without stress-ng), while both sit
  muted (below): at each speaker's monitor at least 98 % of the 20-ms windows
  hold Cy's 440 Hz within 6 dB of their median, and the median is within 6 dB of the level the
  product's defaults give (EXPECTED_440_DBFS); the recordings' statistics are printed, and so are
  the gaps in each member's audio packets at the conference peer over the loaded window (a gap in
  Cy's of 200 ms or more is silence before the programs: a speaker's longest run outside that is
  no longer than it and the jitter buffer's refill does not count, which is printed). In the quiet
  window tone bursts played into B's microphone (a null sink's monitor, fed by a steady 880 Hz
  sine and the bursts) reach A's speaker, the mouth-to-ear delay printed (both recordings' samples
  put on the monotonic clock); A's microphone is PulseAudio's module-sine-source, which hands over
  2 s of sound at a time: the conference peer receives A's audio packets at a steady pace (the
  95th percentile of their gaps under 60 ms) and A's log has none of the capture loop's warnings;
- both mute microphone and camera for 65 s (3 minutes with KEM_LONG_TESTS=1), longer than the
  conference peer's 60-s watchdog: both stay in the call, the RTCP reports each sent meanwhile
  printed (the loaded sound window runs in that time);
- B leaves (its window's close): A's list is down to three rows (the time it took is printed);
- each program's log grew by at most 200 lines a minute over the call, less the socket and timer
  loops' warnings of waits and callbacks over 50 ms, which tell of the machine's load and are
  counted apart (both printed; a call of at least 5 minutes with KEM_LONG_TESTS=1).

Usage: two_clients_program_test.py <program> <artefacts folder> [unittest arguments]
Exits 77 (skipped) when a tool, a peer program or network namespaces are missing.
"""
import json
import math
import os
import re
import shutil
import socket
import statistics
import subprocess
import sys
import tempfile
import threading
import time
import unittest
import wave

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import conference_harness as ch  # noqa: E402
import conference_program_test as cpt  # noqa: E402
import conference_share_test as cs  # noqa: E402
import desktop_program_test as dp  # noqa: E402
import newcomer_program_test as nc  # noqa: E402

CALL_TITLE = dp.TITLE + " - demo-room"
# Each client's microphone: a private sound server's sine (Cy's is 440 Hz); a frequency heard
# nowhere, to measure a monitor's floor against.
TONES = (660, 880)
FLOOR_HZ = 550
# The fake camera's mark of client n's pictures: the stamp's top three bits (its frame number in
# the lower nine).
MARK_SHIFT = ch.STAMP_BITS - 3
# Where the participants list's row lines are looked for (from the call window's left, past the
# names).
ROW_LINE_X = 250
LONG = os.environ.get("KEM_LONG_TESTS") == "1"
RATE = 16000
# The level Cy's 440 Hz comes out of a program's speaker at with the product's defaults: the
# service's sine (PulseAudio's module-sine, half of full scale: -6.0 dBFS) taken by Cy's
# participant peer, whose capturer runs the program's own microphone processing: its voice
# detector finds no speech in a steady tone, so the gain control takes it for background and holds
# it at its background limit (316.23 of full scale 32768: -40.3 dBFS); the codec and the
# conference peer pass its level on; the program's mixer adds a lone stream at unity (it lowers
# only a sum that would clip); the speaker's default volume is the setting "Speaker Volume V01"
# 26214 of 65535, halved at a profile's first start (the one-time move to the scale with a boost)
# to 13107 of 65535 on the 200 % scale: 40 %, a gain of 0.40.
EXPECTED_440_DBFS = 20 * math.log10(316.23 / 32768) + 20 * math.log10(0.40)
# The participant peer whose 440 Hz tone both programs play; a gap in its packets at the
# conference peer of SOURCE_GAP_MS or more is silence before any program (the service's own
# processes starved by the loaded window's load), and a speaker's silence after it may last as long
# again as the jitter buffer's largest target (400 ms) takes to fill.
TONE_PEER = "Cy"
SOURCE_GAP_MS = 200
REFILL_MS = 400
# The tone bursts played into B's microphone (their frequency heard nowhere else), to time the
# way from a microphone to the other's speaker.
BURST_HZ = 1200
BURSTS = 3
# The capture loop's warnings that a microphone handing over large blocks once caused.
CAPTURE_WARNINGS = ("Capture loop has fallen", "KemQueueTryPush() failed, queue probably full!", "buffer not exclusive")
# How long both sit muted: past the conference peer's watchdog (60 s).
MUTED_S = 180.0 if LONG else 65.0
LOG_LINES_PER_MINUTE = 200
# The loops' slowness warnings (their texts as the socket engine and the timers write them).
SLOW_LOOP = re.compile(r"About to wait for sockets;|: execution of socket listener .* took|Timer execution took")


def sound_server(folder, frequency, feed=False):
    """A private PulseAudio whose default source is a sine of frequency (the program's
    microphone) and whose default sink is the null sink "out" (its speaker): (process, the
    environment that gives it to a program), or None without pulseaudio, pactl, parec and pacat.
    The sine is module-sine-source (2 s handed over at a time), or with feed the monitor of the
    null sink "micfeed" that module-sine plays into (what else plays there reaches the microphone
    too, at the sound server's steady pace)."""
    if not all(shutil.which(t) for t in ("pulseaudio", "pactl", "parec", "pacat")):
        return None
    if feed:
        microphone = ["load-module module-null-sink sink_name=micfeed rate=48000 channels=1",
                      "load-module module-sine sink=micfeed frequency=%d" % frequency,
                      "load-module module-remap-source source_name=tone master=micfeed.monitor rate=48000 channels=1"]
    else:
        microphone = ["load-module module-sine-source source_name=tone frequency=%d rate=48000" % frequency]
    server, env, up = dp.start_sound_server(folder, [
        "load-module module-null-sink sink_name=out", "set-default-sink out"] + microphone + [
        "set-default-source tone"])
    if not up:
        server.kill()
        server.wait(10)
        return None
    return server, env


def levels(env, frequencies, seconds=1.0, rate=16000):
    """What the sound server's speaker (the null sink's monitor) played over about seconds: the
    level in dBFS of each frequency (Goertzel over the whole recording)."""
    data = dp.record_monitor(env, "out.monitor", seconds, rate)
    samples = [int.from_bytes(data[i:i + 2], "little", signed=True) / 32768.0 for i in range(0, len(data) - 1, 2)]
    out = {}
    n = max(len(samples), 1)
    for hz in frequencies:
        coefficient = 2 * math.cos(2 * math.pi * hz / rate)
        s1 = s2 = 0.0
        for x in samples:
            s1, s2 = x + coefficient * s1 - s2, s1
        power = max(s1 * s1 + s2 * s2 - coefficient * s1 * s2, 0.0)
        amplitude = 2 * math.sqrt(power) / n
        out[hz] = 20 * math.log10(amplitude) if amplitude > 0 else -200.0
    return out


class Recorder:
    """parec of a sound server's source (e.g. "out.monitor") from now until stop(), 16-bit mono
    at RATE, read as it comes: each read's monotonic time is kept, to put the samples on that
    clock (the read of sample n comes no earlier than the sample: sample 0 was at the latest of
    the reads' times less their samples' duration)."""

    def __init__(self, env, source, latency_ms=10):
        self.process = subprocess.Popen(["parec", "-d", source, "--raw", "--format=s16le", "--channels=1",
                                         "--rate=%d" % RATE, "--latency-msec=%d" % latency_ms],
                                        stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, env=dict(os.environ, **env))
        self.source = source
        self.chunks, self.reads = [], []
        self.started = time.monotonic()
        self.thread = threading.Thread(target=self._read, daemon=True)
        self.thread.start()

    def _read(self):
        total = 0
        fd = self.process.stdout.fileno()
        while True:
            chunk = os.read(fd, 8192)
            if not chunk:
                return
            self.chunks.append(chunk)
            total += len(chunk)
            self.reads.append((time.monotonic(), total // 2))

    def count(self):
        """The samples read so far."""
        return self.reads[-1][1] if self.reads else 0

    def stop(self, keep=None):
        """(samples in [-1, 1), the monotonic time of the first, the seconds from it to the last
        read); keep: the artefact's name of the recording (a WAV file)."""
        self.process.kill()
        self.process.wait(10)
        self.thread.join(10)
        self.process.stdout.close()
        data = b"".join(self.chunks)
        if keep and dp.ARTEFACTS:
            os.makedirs(dp.ARTEFACTS, exist_ok=True)
            with wave.open(os.path.join(dp.ARTEFACTS, keep + ".wav"), "wb") as f:
                f.setnchannels(1)
                f.setsampwidth(2)
                f.setframerate(RATE)
                f.writeframes(data[:len(data) // 2 * 2])
        samples = [int.from_bytes(data[i:i + 2], "little", signed=True) / 32768.0 for i in range(0, len(data) - 1, 2)]
        first = min((t - n / float(RATE) for t, n in self.reads), default=self.started)
        return samples, first, (self.reads[-1][0] - first) if self.reads else 0.0


def volumes(env):
    """A sound server's volumes, for the record: "sink NAME 100%, ..." for its sinks, sources and
    the programs' streams in and out."""
    out = []
    for kind in ("sinks", "sources", "sink-inputs", "source-outputs"):
        text = subprocess.run(["pactl", "list", kind], env=dict(os.environ, **env), capture_output=True,
                              text=True).stdout
        for block in text.split("\n\n"):
            name = re.search(r"^\s*(?:Name|application\.name = )[: ]*\"?([^\"\n]+)", block, re.M)
            volume = re.search(r"^\s*Volume: \S+: \s*\d+ / \s*(\d+%)", block, re.M)
            if name and volume:
                out.append("%s %s %s" % (kind.rstrip("s"), name.group(1).strip(), volume.group(1)))
    return ", ".join(out)


def tone_levels(samples, hz, window_ms=20, hop_ms=None):
    """The level in dBFS of frequency hz (its amplitude) in each window of window_ms, hop_ms apart
    (Hann-windowed Goertzel: the other tones a speaker carries leak nothing that counts)."""
    n = RATE * window_ms // 1000
    hop = int(RATE * (hop_ms or window_ms) / 1000)
    hann = [0.5 - 0.5 * math.cos(2 * math.pi * i / (n - 1)) for i in range(n)]
    gain = sum(hann)
    coefficient = 2 * math.cos(2 * math.pi * hz / RATE)
    out = []
    for start in range(0, len(samples) - n + 1, hop):
        s1 = s2 = 0.0
        for x, w in zip(samples[start:start + n], hann):
            s1, s2 = x * w + coefficient * s1 - s2, s1
        amplitude = 2 * math.sqrt(max(s1 * s1 + s2 * s2 - coefficient * s1 * s2, 0.0)) / gain
        out.append(20 * math.log10(amplitude) if amplitude > 1e-10 else -200.0)
    return out


def steadiness(recording, ran, seconds):
    """Cy's 440 Hz in the first seconds of a speaker's recording, by 20-ms windows: {median,
    within (the fraction within 6 dB of it), ...} with the recording's own statistics (its
    samples over the ran seconds it took)."""
    samples = recording[:int(seconds * RATE)]
    windows = tone_levels(samples, 440)
    if not windows:
        return {"windows": 0, "median": -200.0, "within": 0.0, "samples": len(recording), "ran": ran}
    median = statistics.median(windows)
    outside = [abs(w - median) > 6 for w in windows]
    longest = run = 0
    for o in outside:
        run = run + 1 if o else 0
        longest = max(longest, run)
    ordered = sorted(windows)
    rms = math.sqrt(sum(x * x for x in samples) / len(samples)) if samples else 0.0
    return {"windows": len(windows), "median": median, "within": 1 - sum(outside) / float(len(windows)),
            "p1": ordered[len(ordered) // 100], "p5": ordered[len(ordered) // 20],
            "p95": ordered[len(ordered) * 95 // 100], "p99": ordered[len(ordered) * 99 // 100],
            "min": ordered[0], "max": ordered[-1], "below": sum(w < median - 6 for w in windows),
            "above": sum(w > median + 6 for w in windows), "longest": longest * 20,
            "samples": len(recording), "ran": ran, "peak": max(abs(x) for x in samples) if samples else 0.0,
            "rms": 20 * math.log10(rms) if rms > 0 else -200.0}


def onsets(samples, first, hz):
    """The monotonic times at which bursts of hz begin in a recording: a rise through 12 dB
    under the loudest 20-ms window of it, after at least 200 ms below."""
    hop = 2.5
    levels = tone_levels(samples, hz, 20, hop)
    if not levels:
        return []
    threshold = max(levels) - 12
    out, below = [], 1 << 30
    for k, level in enumerate(levels):
        if level >= threshold:
            if below * hop >= 200:
                out.append(first + (k * hop + 20) / 1000.0)
            below = 0
        else:
            below += 1
    return out


def burst_sound(bursts, period=3.0, length=0.4, amplitude=0.3, rate=48000):
    """bursts tone bursts of BURST_HZ, period apart, each after silence: 16-bit mono PCM."""
    out = bytearray()
    for _ in range(bursts):
        for i in range(int(period * rate)):
            t = i / float(rate) - (period - length) / 2
            x = amplitude * math.sin(2 * math.pi * BURST_HZ * t) if 0 <= t < length else 0.0
            out += int(x * 32767).to_bytes(2, "little", signed=True)
    return bytes(out)


def renderer_in(display, window):
    """The renderer's tiles [(id, w, h, x, y)] in one call window (its tree), or []."""
    tree = display.run(["xwininfo", "-tree", "-id", window]).stdout
    for m in re.finditer(r"^\s+(0x[0-9a-f]+) \"scip:[^\"]*\": \(\"kem-renderer\" \"KEM Renderer\"\)", tree, re.M):
        container = str(int(m.group(1), 16))
        if "IsViewable" in display.run(["xwininfo", "-id", container]).stdout:
            return [t for t in cpt.children(display, container) if t[1] > 32 and t[2] > 32]
    return []


def tile_stamp(display, tile, path):
    """The stamp a tile shows now (its picture kept at path as PNG), or None when it cannot be
    read (a tile unmapped as the renderer lays its tiles out again)."""
    xwd = path + ".xwd"
    with open(xwd, "wb") as f:
        if subprocess.run(["xwd", "-silent", "-nobdrs", "-id", tile[0]], stdout=f, env=display.env,
                          stderr=subprocess.DEVNULL).returncode != 0:
            return None
    try:
        size = nc.size_of(display, tile[0])
        subprocess.run(["ffmpeg", "-v", "error", "-y", "-i", xwd, path], check=True)
        return ch.read_stamp(ch.gray(path, *size), *size)
    except (subprocess.CalledProcessError, AttributeError):
        return None


def camera_tiles(display, window, mark, folder, name):
    """The call window's tiles that show the fake camera of that mark: {tile id: stamp}."""
    found = {}
    for k, tile in enumerate(renderer_in(display, window)):
        stamp = tile_stamp(display, tile, os.path.join(folder, "%s-%d.png" % (name, k)))
        if stamp is not None and stamp >> MARK_SHIFT == mark:
            found[tile[0]] = stamp
    return found


def moving(display, window, mark, folder, name):
    """Whether the window shows the camera of that mark moving: a tile of it whose stamp differs
    in two reads 0.5 s apart (the camera's own pace, not an ordering); (tile, stamps) or None."""
    first = camera_tiles(display, window, mark, folder, name)
    if not first:
        return None
    time.sleep(0.5)
    second = camera_tiles(display, window, mark, folder, name)
    for tile, stamp in second.items():
        if tile in first and first[tile] != stamp:
            return tile, (first[tile], stamp)
    return None


class Client:
    """One program with account n's profile of the running service."""

    def __init__(self, display, service, state, n, folder, **extra):
        self.display = display
        self.user, self.password, self.name = service.values("account")[n].split()
        with open(os.path.join(state["accounts"][n]["profile"], "env")) as f:
            profile_env = dict(line.strip().split("=", 1) for line in f if "=" in line)
        self.profile = type("Profile", (), {"dirs": {"data": profile_env["XDG_DATA_HOME"]}, "log": dp.User.log})()
        env = dict(display.env, HOME=os.path.join(folder, "home-%d" % n), **dp.PROGRAM_ENV, **profile_env)
        env.update(extra)
        env.setdefault("ZIVRA_HELPER_PORT", str(dp.free_port()))
        env["DBUS_SESSION_BUS_ADDRESS"] = dp.SessionBus(env["XDG_RUNTIME_DIR"]).address
        os.makedirs(env["HOME"], exist_ok=True)
        self.output = os.path.join(folder, "program-%d.out" % n)
        with open(self.output, "w") as output:
            self.process = subprocess.Popen([dp.PROGRAM], env=env, stdout=output, stderr=subprocess.STDOUT)
        self.call = None

    def log(self):
        return self.profile.log()

    def windows(self):
        """This program's managed windows: {title: id}."""
        out = {}
        for line in self.display.windows().splitlines():
            parts = line.split(None, 3)
            if len(parts) == 4:
                wid = str(int(parts[0], 16))
                pid = self.display.run(["xdotool", "getwindowpid", wid]).stdout.strip()
                if pid == str(self.process.pid):
                    out[parts[3]] = wid
        return out

    def sign_in(self, road, portal):
        """The login window's attempt as the login roads type it (an automatic attempt's failure
        at the start may ready the window again while it is typed); the favorites window."""
        d = self.display
        window = dp.wait_for(lambda: self.windows().get(dp.LOGIN_TITLE), 120)
        if not window:
            raise AssertionError("no login window: %s" % d.windows())
        d.run(["xdotool", "windowactivate", "--sync", window])
        road.display = d
        road.attempt(self.process, self.profile, window, portal, name=self.user, password=self.password)
        favorites = dp.wait_for(lambda: next((w for t, w in self.windows().items() if t.startswith(dp.TITLE + "  - ")),
                                             None), 120)
        if not favorites or not dp.wait_for(lambda: "Favorites caption: MY CONTACTS: 1" in self.log(), 60):
            raise AssertionError("not signed in: %s" % road.trail(self.profile))
        return favorites

    def join(self, favorites):
        """The demo room's popover, then Connect; the call window's id."""
        d = self.display
        for _ in range(3):
            d.run(["xdotool", "windowactivate", "--sync", favorites])
            d.run(["xdotool", "mousemove", "--window", favorites, "150", "74", "click", "1"])
            popover = dp.wait_for(lambda: next((w for w in d.run(["xdotool", "search", "--onlyvisible", "--pid",
                                                                  str(self.process.pid)]).stdout.split()
                                                if w != favorites and nc.size_of(d, w)[0] > 300 and
                                                200 < nc.size_of(d, w)[1] < 400), None), 15)
            if popover:
                break
        else:
            raise AssertionError("no popover: %s" % self.log()[-3000:])
        corner = nc.absolute(d, popover)
        d.run(["xdotool", "mousemove", str(corner[0] + nc.CONNECT[0]), str(corner[1] + nc.CONNECT[1]), "click", "1"])
        self.call = dp.wait_for(lambda: self.windows().get(CALL_TITLE), 180)
        return self.call

    def rows(self):
        """The rows of the call window's participants list, the window raised: the light grey
        lines under them (their figures change with a speaker's sound), [(first y, last y)]."""
        d = self.display
        d.run(["xdotool", "windowactivate", "--sync", self.call])
        origin = nc.absolute(d, self.call)
        out = d.run(["import", "-window", "root", "-crop", "1x480+%d+%d" % (origin[0] + ROW_LINE_X, origin[1] + 80),
                     "-depth", "8", "txt:-"]).stdout
        runs = []
        for m in re.finditer(r"^0,(\d+): \((\d+),(\d+),(\d+)", out, re.M):
            y, r, g, b = map(int, m.groups())
            if all(225 <= v <= 242 for v in (r, g, b)):
                if runs and runs[-1][1] >= origin[1] + 80 + y - 1:
                    runs[-1] = (runs[-1][0], origin[1] + 80 + y)
                else:
                    runs.append((origin[1] + 80 + y, origin[1] + 80 + y))
        return runs

    def toolbar(self):
        """The call window's floating toolbar as the user brings it (the window in front, the
        pointer moving over its video): its top left corner."""
        d = self.display

        def own():
            for wid, _, w, h, x, y in cs.top_windows(d):
                wid = str(int(wid, 16))
                if (w, h) == cs.TOOLBAR_SIZE and cs.viewable(d, wid) and \
                        d.run(["xdotool", "getwindowpid", wid]).stdout.strip() == str(self.process.pid):
                    return x, y
            return None

        def shown():
            d.run(["xdotool", "windowactivate", "--sync", self.call])
            for i in range(24):
                d.run(["xdotool", "mousemove", "--window", self.call, str(400 + (i % 2) * 5), str(250 + i)])
            return dp.wait_for(own, 3)
        bar = dp.wait_for(shown, 60, 0.5)
        if bar is None:
            raise AssertionError("no toolbar: %s" % d.tree()[-3000:])
        return bar

    def press(self, x):
        """The toolbar's button at x from its left, once the bridge took its request (its mute
        request's line in the log; given again when the click came while the toolbar faded)."""
        line = "Plug-in: Set Volume or Mute request received"
        before = self.log().count(line)
        for _ in range(3):
            bar = self.toolbar()
            self.display.run(["xdotool", "mousemove", str(bar[0] + x), str(bar[1] + 40), "click", "1"])
            if dp.wait_for(lambda: self.log().count(line) > before, 15):
                return
        raise AssertionError("the toolbar's button at %d not taken: %s" % (x, self.log()[-3000:]))

    def raise_call(self):
        self.display.run(["xdotool", "windowactivate", "--sync", self.call])

    def kill(self):
        dp.kill_program(self.process)


class TwoClientsRoad(unittest.TestCase):
    # The login window's form and its attempts, as the login roads type them.
    field = dp.LoginRoadsTest.field
    attempt = dp.LoginRoadsTest.attempt
    trail = staticmethod(dp.LoginRoadsTest.trail)
    PORTAL, USER, PASSWORD, BUTTON = dp.LoginRoadsTest.PORTAL, dp.LoginRoadsTest.USER, dp.LoginRoadsTest.PASSWORD, \
        dp.LoginRoadsTest.BUTTON

    def expect(self, ok, what):
        """A sound, pace or log check whose failure fails the road at its end: the checks after
        it still run and print their figures."""
        if not ok:
            print("FAILED: %s" % (what,))
            self.failures.append(what)

    def test_two_clients_meet_and_one_leaves(self):
        self.failures = []
        display = dp.Display()
        display.start_trayer()
        folder = tempfile.mkdtemp(prefix="zd-two-clients-")
        service = nc.Service(folder)
        service.values = lambda key: [l[len(key) + 1:] for l in service.lines if l.startswith(key + " ")]
        clients = []
        sounds = []
        try:
            self.assertTrue(dp.wait_for(lambda: "ready" in service.lines or service.process.poll() is not None, 300),
                            service.lines)
            self.assertIn("ready", service.lines, service.lines)
            portal = service.value("portal")
            with open(service.value("state")) as f:
                state = json.load(f)
            favorites = []
            for n in range(2):
                # One after the other: a login window coming up takes the keyboard from the other.
                # Its camera: the fake one, its pictures marked n + 1; its microphone and speaker:
                # a sound server of its own.
                extra = dict(dp.fake_camera_environment(dp.PROGRAM), KEM_FAKE_CAMERA_MARK=str(n + 1))
                sound = sound_server(os.path.join(folder, "pulse-%d" % n), TONES[n], feed=n == 1)
                if sound:
                    sounds.append(sound)
                    extra.update(sound[1])
                clients.append(Client(display, service, state, n, folder, **extra))
                favorites.append(clients[-1].sign_in(self, portal))
            display.screenshot("two-clients-signed-in")
            for client, window in zip(clients, favorites):
                self.assertIsNotNone(client.join(window), display.windows() + client.log()[-3000:])
                self.assertTrue(dp.wait_for(lambda: "join ordered for %s" % client.user in service.lines, 60))
            # Each sees the two peers' tiles and four people in its list.
            self.assertTrue(dp.wait_for(lambda: (lambda v: v and len(v[2]) >= 2)(cpt.renderer_view(display)), 180),
                            display.tree()[-3000:])
            for client in clients:
                self.assertTrue(dp.wait_for(lambda: len(client.rows()) == 4, 60), client.rows())
                display.screenshot("two-clients-%s-call" % client.user)
            # The call's log growth is counted from here.
            call_started = time.monotonic()
            log_marks = [client.log().count("\n") for client in clients]
            a, b = clients
            pulse = os.path.join(folder, "service", "pulse")
            print("the service's sound server's volumes: %s" % volumes(dict(
                PULSE_SERVER="unix:%s/native" % pulse, PULSE_CLIENTCONFIG=os.path.join(pulse, "client.conf"))))
            self.cameras(display, clients, folder)
            quiet = None
            if len(sounds) == 2:
                self.tones(display, clients, sounds)
                # The quiet sound window runs while the bursts are timed (not while A shares: its
                # share's encoder and the test's grabs are load of their own); the conference
                # peer counts the audio packets' gaps from its start.
                self.assertNotEqual(control(folder, "stats reset"), "failed")
                quiet = SoundWindow(clients, sounds, "quiet")
                self.mouth_to_ear(sounds)
                self.steady(quiet.finish(), "quiet")
                self.paced(folder, clients)
            else:
                print("no sound servers here (pulseaudio, pactl, parec, pacat): the tones are not checked")
            self.share(display, a, b, folder)
            self.muted(display, folder, service, clients, sounds)
            self.under_loss(display, a, b, folder)
            self.log_growth(clients, log_marks, call_started)
            # B leaves: A's list is down to three.
            left = len([l for l in service.lines if l.endswith(" left")])
            display.run(["wmctrl", "-i", "-c", b.call])
            self.assertTrue(dp.wait_for(lambda: len([l for l in service.lines if l.endswith(" left")]) > left, 60),
                            service.lines[-10:])
            start = time.monotonic()
            self.assertTrue(dp.wait_for(lambda: len(a.rows()) == 3, 60), a.rows())
            print("A's participants list without B %.1f s after the router ended B's session" %
                  (time.monotonic() - start))
            display.screenshot("two-clients-b-left")
            for client in clients:
                self.assertIsNone(client.process.poll(), open(client.output).read()[-3000:])
            self.assertEqual(self.failures, [])
        finally:
            for client in clients:
                client.kill()
                # Its log, kept with the screenshots and recordings.
                if dp.ARTEFACTS:
                    with open(os.path.join(dp.ARTEFACTS, "two-clients-%s.log" % client.user), "w") as f:
                        f.write(client.log())
            for server, _ in sounds:
                server.kill()
                server.wait(10)
            service.stop()
            display.close()
            shutil.rmtree(folder, ignore_errors=True)

    def cameras(self, display, clients, folder):
        """Each call window shows the other client's camera moving (its mark in the stamps); A's
        camera button stops it in B's window and brings it back."""
        started = time.monotonic()
        for n, client in enumerate(clients):
            other = 2 - n
            client.raise_call()
            seen = dp.wait_for(lambda: moving(display, client.call, other, folder, "camera-%d" % n), 120, 0.5)
            display.screenshot("two-clients-%s-sees-camera" % client.user)
            self.assertIsNotNone(seen, "%s: %s" % (client.user, renderer_in(display, client.call)))
            print("%s's window shows client %d's camera: tile %s, stamps %s (frames %s)"
                  % (client.user, other, seen[0], seen[1], [x & ((1 << MARK_SHIFT) - 1) for x in seen[1]]))
        print("both cameras seen in %.1f s" % (time.monotonic() - started))
        a, b = clients
        for mute, word in ((True, "mute camera"), (False, "unmute camera")):
            a.press(cs.CAMERA_BUTTON_X)
            b.raise_call()
            if mute:
                still = dp.wait_for(lambda: moving(display, b.call, 1, folder, "camera-muted") is None and
                                    moving(display, b.call, 1, folder, "camera-muted") is None, 60, 0)
                display.screenshot("two-clients-a-camera-muted")
                print("A's camera muted: B's tiles of it %s" % camera_tiles(display, b.call, 1, folder, "camera-muted"))
                self.assertTrue(still, renderer_in(display, b.call))
            else:
                # A's camera runs again (its own preview moves) and B shows it again: the camera's
                # new source (the same conference id, its packets numbered afresh) reaches B (the
                # router once forwarded it with numbers B's SRTP refused as replays: a black tile
                # in about every second run).
                a.raise_call()
                again = dp.wait_for(lambda: moving(display, a.call, 1, folder, "camera-own"), 60, 0.5)
                self.assertIsNotNone(again, renderer_in(display, a.call))
                b.raise_call()
                back = dp.wait_for(lambda: moving(display, b.call, 1, folder, "camera-unmuted"), 60, 0.5)
                display.screenshot("two-clients-a-camera-unmuted")
                print("A's camera unmuted: A's preview moves again (stamps %s); B shows it again: %s"
                      % (again[1], "yes, stamps %s" % (back[1],) if back else "no"))
                self.assertIsNotNone(back, renderer_in(display, b.call))

    def tones(self, display, clients, sounds):
        """Each client's speaker plays the other's tone and Cy's 440 Hz; A's microphone button
        takes its tone from B's speaker and gives it back."""
        # A far end's steady tone comes out of a program's speaker far below full scale (-75 to
        # -110 dBFS here, varying from second to second): a tone is there when it stands 15 dB
        # above a frequency nobody sends, and gone when three seconds in a row it stands at most
        # 8 dB above it.
        def level(env, hz):
            got = levels(env, (hz, FLOOR_HZ))
            return got[hz] - got[FLOOR_HZ], got
        for n, client in enumerate(clients):
            env = sounds[n][1]
            for hz in (TONES[1 - n], 440):
                heard = []
                self.assertTrue(dp.wait_for(lambda: heard.append(level(env, hz)) or
                                            (heard[-1][0] > 15 and heard[-1][1][hz] > -100), 60, 0),
                                (client.user, hz, heard[-3:]))
                print("%s's speaker: %d Hz at %.1f dBFS (%d Hz: %.1f)" % (client.user, hz, heard[-1][1][hz], FLOOR_HZ,
                                                                         heard[-1][1][FLOOR_HZ]))
        a, b = clients
        env = sounds[1][1]
        for mute, word in ((True, "mute"), (False, "unmute")):
            a.press(cs.MIC_BUTTON_X)
            heard = []
            if mute:
                gone = dp.wait_for(lambda: heard.append(level(env, TONES[0])) or
                                   (len(heard) >= 3 and all(h[0] <= 8 for h in heard[-3:])), 60, 0)
            else:
                # As with the camera: the microphone's new source reaches B's speaker again.
                back = dp.wait_for(lambda: heard.append(level(env, TONES[0])) or
                                   (heard[-1][0] > 15 and heard[-1][1][TONES[0]] > -100), 60, 0)
            display.screenshot("two-clients-a-microphone-%sd" % word)
            print("A's microphone %sd: %d Hz in B's speaker over the floor (dB): %s%s"
                  % (word, TONES[0], ["%.0f" % h[0] for h in heard], "" if mute else "; back: %s" % bool(back)))
            if mute:
                self.assertTrue(gone, heard[-3:])
            else:
                self.assertTrue(back, heard[-3:])

    def steady(self, results, label, source_gap=0):
        """Cy's 440 Hz at each speaker over a sound window: at least 98 % of the 20-ms windows
        within 6 dB of their median, the median within 6 dB of the defaults' level. A gap of
        source_gap ms (at least SOURCE_GAP_MS) in Cy's packets at the conference peer is silence
        upstream of the programs: a speaker's longest run outside, where it is no longer than that
        gap and the time the jitter buffer takes to fill again, does not count (printed)."""
        for user, st in results:
            print("%s window, %s's speaker: %d samples over %.1f s (%.1f%% of the rate), peak %.3f, RMS %.1f dBFS; "
                  "440 Hz in %d windows of 20 ms: median %.1f dBFS (expected %.1f), %.1f%% within 6 dB "
                  "(%d below, %d above, longest run outside %d ms), percentiles 1/5/95/99 %s, min %s, max %s"
                  % (label, user, st["samples"], st["ran"], 100.0 * st["samples"] / max(st["ran"] * RATE, 1),
                     st.get("peak", 0), st.get("rms", -200), st["windows"], st["median"], EXPECTED_440_DBFS,
                     100 * st["within"], st.get("below", 0), st.get("above", 0), st.get("longest", 0),
                     "/".join("%.1f" % st.get(k, -200) for k in ("p1", "p5", "p95", "p99")),
                     "%.1f" % st.get("min", -200), "%.1f" % st.get("max", -200)))
        for user, st in results:
            self.expect(st["windows"] >= int(SoundWindow.WINDOW_S * 50 * 0.9),
                        "%s window, %s's speaker: %d windows recorded" % (label, user, st["windows"]))
            within = st["within"]
            if source_gap >= SOURCE_GAP_MS and 0 < st.get("longest", 0) <= source_gap + REFILL_MS:
                within += st["longest"] / 20 / max(st["windows"], 1)
                print("%s window, %s's speaker: its longest run outside (%d ms) follows the %d-ms gap in %s's packets "
                      "at the conference peer: %.1f%% within 6 dB without it"
                      % (label, user, st["longest"], source_gap, TONE_PEER, 100 * within))
            self.expect(within >= 0.98, "%s window, %s's speaker: %.1f%% of the windows within 6 dB of their "
                        "median (at least 98%%)" % (label, user, 100 * within))
            self.expect(abs(st["median"] - EXPECTED_440_DBFS) <= 6, "%s window, %s's speaker: 440 Hz at %.1f dBFS, "
                        "expected %.1f +- 6" % (label, user, st["median"], EXPECTED_440_DBFS))

    def mouth_to_ear(self, sounds):
        """Tone bursts played into B's microphone reach A's speaker: the delay of each from the
        microphone's recording to the speaker's (both on the monotonic clock) is printed."""
        print("sound servers' volumes: A: %s; B: %s" % (volumes(sounds[0][1]), volumes(sounds[1][1])))
        mouth = Recorder(sounds[1][1], "micfeed.monitor")
        ear = Recorder(sounds[0][1], "out.monitor")
        try:
            self.assertTrue(dp.wait_for(lambda: mouth.count() and ear.count(), 30, 0.05), "parec does not record")
            subprocess.run(["pacat", "--raw", "--device=micfeed", "--format=s16le", "--rate=48000", "--channels=1",
                            "--latency-msec=20"], input=burst_sound(BURSTS), env=dict(os.environ, **sounds[1][1]),
                           check=True, timeout=60)
            # The last burst's way to the other speaker (it ends 0.8 s before the sound).
            time.sleep(1.5)
        finally:
            played, heard = mouth.stop("two-clients-bursts-b-microphone"), ear.stop("two-clients-bursts-a-speaker")
        starts, arrivals = onsets(played[0], played[1], BURST_HZ), onsets(heard[0], heard[1], BURST_HZ)
        # Each recording's loudest window of the bursts' frequency and its floor there (the median).
        spread = [sorted(tone_levels(x[0], BURST_HZ)) or [-200.0] for x in (played, heard)]
        loudest = [x[-1] for x in spread]
        floor = [x[len(x) // 2] for x in spread]
        delays = [min((t - start for t in arrivals if 0 < t - start < 2.5), default=None) for start in starts]
        print("bursts of %d Hz into B's microphone (%.1f dBFS there, its floor %.1f): %d; at A's speaker (%.1f dBFS "
              "there, its floor %.1f): %d; mouth-to-ear delays %s ms (recordings: %d and %d samples)"
              % (BURST_HZ, loudest[0], floor[0], len(starts), loudest[1], floor[1], len(arrivals),
                 ["-" if d is None else "%.0f" % (d * 1000) for d in delays], len(played[0]), len(heard[0])))
        self.assertEqual(len(starts), BURSTS, starts)
        # Heard: 20 dB over the speaker's floor at that frequency, each burst after its start.
        self.expect(loudest[1] - floor[1] > 20 and all(d is not None for d in delays),
                    "the bursts into B's microphone at A's speaker: %.1f dBFS over a floor of %.1f, delays %s"
                    % (loudest[1], floor[1], delays))
        if all(d is not None for d in delays):
            print("mouth-to-ear delay, median: %.0f ms" % (statistics.median(delays) * 1000))

    def paced(self, folder, clients):
        """The conference peer received A's audio packets (its microphone hands over 2 s at a time)
        at a steady pace over the quiet window; A's log has no capture loop warning."""
        got = legs(control(folder, "stats"), clients)
        for user, leg in sorted(got.items()):
            print("audio packets from %s at the conference peer over the quiet window: %s gaps, median %s ms, 95th "
                  "percentile %s ms, longest %s ms" % ((user,) + tuple("-" if g is None else g for g in leg["gaps"])))
        found = {c.user: [w for w in CAPTURE_WARNINGS if w in c.log()] for c in clients}
        print("capture loop warnings in the logs: %s" % found)
        a = clients[0]
        self.assertIn(a.user, got, got)
        count, _, p95, _ = got[a.user]["gaps"]
        self.expect(count > 0 and p95 < 60, "A's audio packets' gaps at the conference peer (count, median, 95th "
                    "percentile, longest; the 95th percentile under 60 ms): %s" % (got[a.user]["gaps"],))
        self.expect(found[a.user] == [], "capture loop warnings in A's log: %s" % found[a.user])

    def muted(self, display, folder, service, clients, sounds):
        """Both mute microphone and camera for MUTED_S, beyond the conference peer's watchdog:
        both stay in the call, their RTCP reports keeping them; meanwhile the loaded sound window
        (stress-ng on the test's own cores). B's camera is unmuted afterwards."""
        for client in clients:
            client.press(cs.MIC_BUTTON_X)
            client.press(cs.CAMERA_BUTTON_X)
        display.screenshot("two-clients-both-muted")
        mark = len(service.lines)
        before = legs(control(folder, "stats"), clients)
        started = time.monotonic()
        loaded = None
        if len(sounds) == 2 and shutil.which("stress-ng"):
            cores = sorted(os.sched_getaffinity(0))
            stress = subprocess.Popen(["taskset", "-c", ",".join(map(str, cores)), "stress-ng", "--cpu", str(len(cores)),
                                       "--timeout", "%ds" % (SoundWindow.WINDOW_S + 30), "--quiet"],
                                      stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            print("stress-ng --cpu %d on the test's cores %s" % (len(cores), cores))
            control(folder, "stats reset")
            try:
                window = SoundWindow(clients, sounds, "loaded")
                loaded = window.finish()
            finally:
                stress.terminate()
                stress.wait(30)
            # What reached the conference peer from the tone's sender meanwhile: a gap there (the
            # service's own processes starved by the load) is silence no program can fill.
            got = legs(control(folder, "stats"), clients)
            for user, leg in sorted(got.items()):
                print("audio packets from %s at the conference peer over the loaded window: %s gaps, median %s ms, "
                      "95th percentile %s ms, longest %s ms" % ((user,) + tuple("-" if g is None else g for g in leg["gaps"])))
            source_gap = (got.get(TONE_PEER, {}).get("gaps") or (None,) * 4)[3] or 0
        elif len(sounds) == 2:
            print("no stress-ng here: the loaded sound window is skipped")
        rest = MUTED_S - (time.monotonic() - started)
        if rest > 0:
            time.sleep(rest)
        muted_for = time.monotonic() - started
        after = legs(control(folder, "stats"), clients)
        dropped = [l for l in service.lines[mark:] if l.startswith("watchdog ") or l.endswith(" left")]
        for client in clients:
            was, now = before.get(client.user), after.get(client.user)
            if was and now:
                print("%s muted for %.0f s: %d RTCP reports sent meanwhile (%.1f a second), %d audio and %d video "
                      "packets" % (client.user, muted_for, now["reports"] - was["reports"],
                                   (now["reports"] - was["reports"]) / muted_for, now["audio"] - was["audio"],
                                   now["video"] - was["video"]))
        print("the conference peer's watchdog and leaves meanwhile: %s" % dropped)
        self.assertEqual(dropped, [])
        for client in clients:
            self.assertIn(client.user, after, after)
            self.assertIsNone(client.process.poll(), open(client.output).read()[-3000:])
            self.assertIn(CALL_TITLE, client.windows())
            self.assertGreater(after[client.user]["reports"], before[client.user]["reports"], client.user)
        if loaded:
            self.steady(loaded, "loaded", source_gap)
        clients[1].press(cs.CAMERA_BUTTON_X)

    def log_growth(self, clients, marks, started):
        """Each program's log over the call: at most LOG_LINES_PER_MINUTE lines a minute."""
        if LONG:
            rest = 300 - (time.monotonic() - started)
            if rest > 0:
                time.sleep(rest)
        minutes = (time.monotonic() - started) / 60
        rates = []
        for client, mark in zip(clients, marks):
            lines = client.log().splitlines()[mark:]
            shapes = {}
            for line in lines:
                shape = re.sub(r"\d+", "N", line.split("] ", 1)[-1])[:100]
                shapes[shape] = shapes.get(shape, 0) + 1
            # The socket and timer loops warn of each wait or callback over 50 ms, as they must:
            # a busy machine's stalls (this build runs under AddressSanitizer, beside its peers'
            # encoders), counted apart and printed; the rest is what the call itself writes.
            stalls = sum(1 for line in lines if SLOW_LOOP.search(line))
            rates.append((len(lines) - stalls) / minutes)
            print("%s's log over the %.1f-minute call: %d lines, %.0f a minute of them the loops' slowness "
                  "warnings, %.0f a minute the rest; the most frequent: %s"
                  % (client.user, minutes, len(lines), stalls / minutes, rates[-1],
                     sorted(shapes.items(), key=lambda kv: -kv[1])[:4]))
        for client, rate in zip(clients, rates):
            self.expect(rate <= LOG_LINES_PER_MINUTE, "%s's log grew by %.0f lines a minute (at most %d)"
                        % (client.user, rate, LOG_LINES_PER_MINUTE))

    def share(self, display, a, b, folder):
        """A shares an xlogo window from its toolbar's share list; B's call window shows it."""
        logo = subprocess.Popen(["xlogo", "-geometry", "200x150+20+300", "-fg", "blue", "-bg", "yellow", "-title",
                                 "PeerWin"], env=display.env)
        try:
            window = dp.wait_for(lambda: cs.window_of(display, "PeerWin"), 30)
            self.assertIsNotNone(window, display.windows())
            mark = len(a.log())
            menu = None
            for _ in range(4):
                bar = a.toolbar()
                display.run(["xdotool", "mousemove", str(bar[0] + cs.SHARE_BUTTON_X), str(bar[1] + 40), "click", "1"])
                menu = dp.wait_for(lambda: cs.drop_down(display, bar), 10)
                if menu:
                    break
            display.screenshot("two-clients-share-list")
            self.assertIsNotNone(menu, display.tree()[-3000:])
            display.run(["xdotool", "mousemove", str(menu[0] + 50), str(menu[1] + cs.SHARE_ROW[0]), "click", "1"])
            self.assertTrue(dp.wait_for(lambda: "Local share for application window started" in a.log()[mark:], 30),
                            a.log()[mark:][-3000:])
            print("A shares:", re.findall(r"Sharing window with handle: \S+", a.log()[mark:]), "xlogo is", window)

            def shown():
                b.raise_call()
                for k, tile in enumerate(renderer_in(display, b.call)):
                    xwd = os.path.join(folder, "b-share-%d.xwd" % k)
                    with open(xwd, "wb") as f:
                        if subprocess.run(["xwd", "-silent", "-nobdrs", "-id", tile[0]], stdout=f, env=display.env,
                                          stderr=subprocess.DEVNULL).returncode != 0:
                            continue
                    try:
                        yellow, blue = cs.luma_colours(xwd, 160, 120)
                    except subprocess.CalledProcessError:
                        continue
                    if yellow > 160 * 120 // 5 and blue > 160 * 120 // 20:
                        return tile, yellow, blue
                return None
            seen = dp.wait_for(shown, 60, 0.5)
            display.screenshot("two-clients-b-sees-share")
            self.assertIsNotNone(seen, display.tree()[-3000:])
            print("B shows A's share: tile %dx%d, %d yellow and %d blue of %d sampled pixels"
                  % (seen[0][1], seen[0][2], seen[1], seen[2], 160 * 120))
        finally:
            logo.kill()
            logo.wait(10)

    def under_loss(self, display, a, b, folder):
        """A's tile of B's camera through a lossy conference peer: it keeps moving."""
        import room_link_conference_test as rl

        def impair(text):
            return control(folder, "impair " + text)
        a.raise_call()
        tiles = dp.wait_for(lambda: camera_tiles(display, a.call, 2, folder, "loss"), 60, 0.5)
        self.assertTrue(tiles, renderer_in(display, a.call))
        tile = next(iter(tiles))
        first = rl.tile_picture(display, tile)
        self.assertTrue(dp.wait_for(lambda: rl.tile_picture(display, tile) != first, 60), "B's camera does not move")
        clean = rl.watch_tile(display, tile, 5.0)
        marks = len(a.log()), len(b.log())
        self.assertEqual(impair("5 40 20"), "ok")
        try:
            lossy = rl.watch_tile(display, tile, 60.0 if os.environ.get("KEM_LONG_TESTS") == "1" else 15.0)
        finally:
            self.assertEqual(impair("0 0 0"), "ok")
        stalls = rl.loop_stall(a.log()[marks[0]:]), rl.loop_stall(b.log()[marks[1]:])
        display.screenshot("two-clients-a-under-loss")
        print("A's tile of B's camera, clean: %d grabs, %d changed, longest without a change %.2f s" % clean)
        print("under loss: %d grabs, %d changed, longest without a change %.2f s (the goal: at most 2 s)" % lossy)
        print("socket and timer loops under loss, longest stall: A (receiving) %.2f s, B (sending) %.2f s" % stalls)
        self.assertGreaterEqual(lossy[1] / float(lossy[0]), clean[1] / float(clean[0]) / 10)
        # The 2 s goal beyond the longest stall of the clean pace (a loaded machine grabs and
        # draws slowly) and the longest each program's own loop was held up under the loss (a
        # starved machine delays the receiver's NACKs and intra requests and the sender's answer).
        self.assertLessEqual(lossy[2], 2.0 + clean[2] + sum(stalls), "the longest freeze under loss")


def control(folder, text):
    """A command to the running service's control socket; its answer."""
    with socket.socket(socket.AF_UNIX) as s:
        s.connect(os.path.join(folder, "service", "control.sock"))
        s.sendall((text + "\n").encode())
        return s.makefile().readline().strip()


def legs(answer, clients):
    """The conference peer's forward-stats (control "stats"), by member: {name: {"video": rx
    packets, "audio": rx packets, "reports": RTCP reports received, "gaps": (count, median, 95th
    percentile, longest) in ms, None where not yet any}}, the name a participant peer's, or for a
    program its user name (its leg carries the account's display name)."""
    out = {}
    users = {c.name: c.user for c in clients}
    for line in answer.split(" ; "):
        m = re.match(r"forward-stats \d+ (?:scips?:)?([^@;\s]+)\S* rx video (\d+) \d+ \d+ audio (\d+) \d+ \d+ .*"
                     r" reports (\d+) audio-gaps (\d+) (\S+) (\S+) (\S+) name (.*)$", line)
        if m:
            gaps = tuple(int(x) if x.isdigit() else None for x in m.groups()[4:8])
            out[users.get(m.group(9), m.group(9) or m.group(1))] = {"video": int(m.group(2)), "audio": int(m.group(3)), "reports": int(m.group(4)),
                               "gaps": gaps}
    return out


class SoundWindow:
    """Both speakers' monitors recorded over WINDOW_S from now."""
    WINDOW_S = 30.0

    def __init__(self, clients, sounds, label):
        self.label = label
        self.users = [c.user for c in clients]
        self.started = time.monotonic()
        self.recorders = [Recorder(env, "out.monitor", latency_ms=50) for _, env in sounds]

    def finish(self):
        """Once both recordings hold the window (a loaded machine starts parec late): [(user,
        steadiness of Cy's tone at its speaker)]."""
        dp.wait_for(lambda: all(r.count() >= self.WINDOW_S * RATE for r in self.recorders), self.WINDOW_S + 60, 0.2)
        recorded = [r.stop("two-clients-%s-%s-speaker" % (self.label, user))
                    for r, user in zip(self.recorders, self.users)]
        return [(user, steadiness(samples, ran, self.WINDOW_S))
                for user, (samples, _, ran) in zip(self.users, recorded)]


def main():
    return ch.program_test_main(__doc__, ["xwd", "pulseaudio", "xlogo", "ffmpeg"])


if __name__ == "__main__":
    sys.exit(main())
