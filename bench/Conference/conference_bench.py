#!/usr/bin/env python3
"""Two desktop clients in the local room for a while: the local conference service scripts/run
starts (local_conference.py serve: two demo accounts, two participant peers sending stamped
test video) and two real ZivraDesktop programs with the accounts' profiles, under Xvfb with
openbox and trayer, both signed in and joined as the two-clients road does it. Then, for
SECONDS (60):
- each client's CPU (cores: its user and system time over the wall time) and resident memory
  (its peak over the stretch, VmRSS sampled each second);
- glass-to-glass latency at client A: its tiles grabbed over and over (xwd), the frame stamp
  read from each grab, and the time the grab began less the last time that participant peer
  handed that frame to its encoder (the service's "handed"); median and 95th percentile;
- the same for a reference pipeline in the same run: the same stamped pictures handed by this
  script, 30 a second, to ffmpeg (libx264, ultrafast, zero latency) sending RTP to ffplay on the
  same display, its window grabbed the same way; ffmpeg's and ffplay's CPU and memory summed.
- audio over the same stretch (conference_audio.py): each client on a sound server of its own,
  bursts played into A's microphone, their mouth-to-ear delay to B's speaker through the
  service beside a GStreamer Opus pair over the loopback from the same microphone, underruns
  and dropped samples a minute and the audio threads' CPU ("result-audio ..." line); left out,
  said so, without pulseaudio or GStreamer.
The figures, and the clients' as ratios to the reference's, are printed; the last line reads
"result cpu A B REF rss-mb A B REF latency-ms MEDIAN P95 REF-MEDIAN REF-P95".

    conference_bench.py PROGRAM [SECONDS] [--size WIDTHxHEIGHT]

Peers from the environment as in the program tests (ZD_EMCP_PEER, ZD_PORTAL_PEER,
ZD_CONFERENCE_PEER, ZD_PARTICIPANT_PEER). The participant peers send 1280 x 720 (the service's
--size; 640x360 is the service's own default), and the reference pipeline gets the same pictures.
Exits 77 when a tool, a peer or network namespaces are missing.
"""
import json
import os
import re
import shutil
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "source", "app", "tests"))
sys.path.insert(0, HERE)
import conference_audio as ca  # noqa: E402
import conference_harness as ch  # noqa: E402
import conference_program_test as cpt  # noqa: E402
import desktop_program_test as dp  # noqa: E402
import newcomer_program_test as nc  # noqa: E402
import two_clients_program_test as tc  # noqa: E402

# The frames of the service's files (local_conference.py).
FRAMES = 60
SIZE = (1280, 720)


def cannot_run(tools):
    """Why a bench of the local service cannot run here (a tool or a peer missing, no network
    namespace), or None: then this process is in a private network of its own."""
    if any(shutil.which(t) is None for t in dp.TOOLS + tools) or ch.Conference.missing():
        return "%s is missing" % (ch.Conference.missing() or "a tool")
    if not ch.enter_private_network():
        return "no network namespace can be made here"
    return None


class SizedService(nc.Service):
    """The local service with its participant peers' pictures at size."""

    def __init__(self, folder, size):
        self.folder = folder
        python = "/usr/bin/python3" if os.path.exists("/usr/bin/python3") else sys.executable
        self.process = subprocess.Popen([python, nc.SERVICE, "serve", folder, "--parent", str(os.getpid()),
                                         "--size", "%dx%d" % size],
                                        stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                                        start_new_session=True)
        self.lines = []
        threading.Thread(target=self._read, daemon=True).start()

    def values(self, key):
        """Every value the service printed for key ("KEY VALUE" lines), in order."""
        return [l[len(key) + 1:] for l in self.lines if l.startswith(key + " ")]


def cpu_seconds(pid):
    """User and system time of a process so far (0 once it is gone: its end is printed)."""
    return ca.process_cpu(pid)


def rss_mb(pid):
    try:
        with open("/proc/%d/status" % pid) as f:
            m = re.search(r"VmRSS:\s+(\d+) kB", f.read())
    except OSError:
        return 0.0
    return int(m.group(1)) / 1024.0 if m else 0.0


class Usage:
    """CPU cores and peak resident memory of processes over a stretch (sampled each second)."""

    def __init__(self, pids):
        self.pids = pids
        self.start = time.monotonic()
        self.cpu = sum(cpu_seconds(p) for p in pids)
        self.peak = 0.0
        self.stop = threading.Event()
        self.thread = threading.Thread(target=self._run, daemon=True)
        self.thread.start()

    def _run(self):
        while not self.stop.wait(1.0):
            self.peak = max(self.peak, sum(rss_mb(p) for p in self.pids))

    def end(self):
        self.stop.set()
        self.thread.join()
        self.peak = max(self.peak, sum(rss_mb(p) for p in self.pids))
        return (sum(cpu_seconds(p) for p in self.pids) - self.cpu) / (time.monotonic() - self.start), self.peak


def grab_stamp(display, window, source=ch.SOURCE_SIZE):
    """(the time the grab began, the frame stamp the window shows, read from the xwd image as a
    tile shows its picture, the mask of the stamp's bits inside the window: a tile's shape may
    cut its low bits off), or None."""
    began = time.monotonic()
    data = subprocess.run(["xwd", "-silent", "-nobdrs", "-id", window], capture_output=True, env=display.env).stdout
    # A window that went (a tile the renderer replaced) gives nothing.
    if len(data) < 100:
        return None
    header = struct.unpack(">25I", data[:100])
    size, width, height, bpp, line, colours = header[0], header[4], header[5], header[11], header[12], header[19]
    if bpp not in (24, 32):
        return None
    pixels = data[size + colours * 12:]
    scale = max(width / float(source[0]), height / float(source[1]))
    left, top = (source[0] * scale - width) / 2.0, (source[1] * scale - height) / 2.0
    number = mask = 0
    for bit in range(ch.STAMP_BITS):
        x = int((bit * ch.STAMP_BLOCK + ch.STAMP_BLOCK / 2.0) * scale - left)
        y = int((ch.STAMP_TOP + ch.STAMP_BLOCK / 2.0) * scale - top)
        if not (0 <= x < width and 0 <= y < height):
            continue
        mask |= 1 << bit
        at = y * line + x * (bpp // 8)
        if sum(pixels[at:at + 3]) / 3.0 > 128:
            number |= 1 << bit
    return (began, number, mask) if mask else None


def percentile(values, p):
    values = sorted(values)
    if not values:
        return 0.0
    return values[min(len(values) - 1, int(round(p / 100.0 * (len(values) - 1))))]


def service_handed(folder, name, number):
    with socket.socket(socket.AF_UNIX) as s:
        s.connect(os.path.join(folder, "service", "control.sock"))
        s.sendall(("handed %s %d\n" % (name, number)).encode())
        answer = s.makefile().readline().strip()
    return [int(x) / 1e9 for x in answer.split()] if re.match(r"^\d", answer) else []


def latencies(samples, handed, frames):
    """Grab time less the last hand-over before it of a frame whose stamp matches the bits read,
    in ms."""
    out = []
    for began, number, mask in samples:
        before = [t for n in range(frames) if n & mask == number for t in handed(n) if t <= began]
        if before:
            out.append((began - max(before)) * 1000.0)
    return out


def client_tiles(display, client):
    """Client A's tiles: the renderer windows under its call window."""
    tree = display.run(["xwininfo", "-tree", "-id", client.call]).stdout
    for m in re.finditer(r"^\s+(0x[0-9a-f]+) \"scip:[^\"]*\": \(\"kem-renderer\" \"KEM Renderer\"\)", tree, re.M):
        tiles = [t for t in cpt.children(display, str(int(m.group(1), 16))) if t[1] > 32 and t[2] > 32]
        if tiles:
            return tiles
    return []


def reference(display, frames_path, seconds, folder, source=ch.SOURCE_SIZE):
    """The reference pipeline's (cores, peak MB, latencies in ms), its pictures of size source."""
    width, height = source
    size = width * height * 2
    header = len(("version=1,format=YUY2,width=%d,height=%d,rate=30,size=%d\n" % (width, height, size)).encode())
    with open(frames_path, "rb") as f:
        data = f.read()
    pictures = [data[k * (header + size) + header:(k + 1) * (header + size)] for k in range(len(data) // (header + size))]
    port = dp.free_port()
    sdp = os.path.join(folder, "reference.sdp")
    sender = subprocess.Popen(["ffmpeg", "-v", "error", "-f", "rawvideo", "-pix_fmt", "yuyv422", "-s", "%dx%d" % (width, height),
                               "-framerate", "30", "-i", "-", "-c:v", "libx264", "-preset", "ultrafast", "-tune",
                               "zerolatency", "-g", "30", "-f", "rtp", "-sdp_file", sdp, "rtp://127.0.0.1:%d" % port],
                              stdin=subprocess.PIPE, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    handed = {}
    stop = threading.Event()

    def feed():
        start = time.monotonic()
        k = 0
        while not stop.is_set():
            delay = start + k / 30.0 - time.monotonic()
            if delay > 0:
                time.sleep(delay)
            number = k % len(pictures)
            handed.setdefault(number, []).append(time.monotonic())
            try:
                sender.stdin.write(pictures[number])
                sender.stdin.flush()
            except (BrokenPipeError, ValueError):
                return
            k += 1
    feeder = threading.Thread(target=feed, daemon=True)
    feeder.start()
    player = None
    try:
        if not dp.wait_for(lambda: os.path.exists(sdp) and os.path.getsize(sdp) > 0, 30):
            raise RuntimeError("ffmpeg made no SDP")
        player = subprocess.Popen(["ffplay", "-v", "error", "-protocol_whitelist", "file,udp,rtp", "-fflags", "nobuffer",
                                   "-flags", "low_delay", "-framedrop", "-window_title", "reference", sdp],
                                  env=display.env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        window = dp.wait_for(lambda: display.window_id("reference"), 30)
        if not window:
            raise RuntimeError("no ffplay window")
        time.sleep(2.0)  # the player's first pictures, as the clients had theirs
        usage = Usage([sender.pid, player.pid])
        samples = []
        end = time.monotonic() + seconds
        while time.monotonic() < end:
            s = grab_stamp(display, window, source)
            if s:
                samples.append(s)
        cores, peak = usage.end()
        for name, p in (("ffmpeg", sender), ("ffplay", player)):
            if p.poll() is not None:
                print("reference: %s ended early (exit %s): its figures are short" % (name, p.returncode))
        return cores, peak, latencies(samples, lambda n: handed.get(n, []), len(pictures))
    finally:
        stop.set()
        for p in (player, sender):
            if p and p.poll() is None:
                p.kill()
                p.wait(10)


def main():
    if len(sys.argv) < 2:
        print(__doc__)
        return 2
    dp.PROGRAM = os.path.abspath(sys.argv[1])
    args = sys.argv[2:]
    size = SIZE
    if "--size" in args:
        at = args.index("--size")
        m = re.match(r"^(\d+)x(\d+)$", args[at + 1] if at + 1 < len(args) else "")
        if not m:
            print(__doc__)
            return 2
        size = (int(m.group(1)), int(m.group(2)))
        del args[at:at + 2]
    seconds = float(args[0]) if args else 60.0
    dp.ARTEFACTS = tempfile.mkdtemp(prefix="zd-conference-bench-")
    absent = cannot_run(["xwd", "pulseaudio", "ffplay"])
    if absent:
        print("skipped: %s" % absent)
        return 77
    display = dp.Display()
    display.start_trayer()
    folder = tempfile.mkdtemp(prefix="zd-conference-bench-")
    service = SizedService(folder, size)
    clients = []
    servers = None
    try:
        # Each client's microphone and speaker on a sound server of its own (the audio part).
        absent = ca.missing()
        servers = None if absent else ca.sound_servers(dp, folder)
        if absent or not servers:
            print("audio: not measured (%s)" % (absent + " is missing" if absent else "no sound server came up"),
                  flush=True)
        if not dp.wait_for(lambda: "ready" in service.lines or service.process.poll() is not None, 300) \
                or "ready" not in service.lines:
            raise RuntimeError("the service did not start: %s" % service.lines[-10:])
        portal = service.value("portal")
        with open(service.value("state")) as f:
            state = json.load(f)
        road = tc.TwoClientsRoad("test_two_clients_meet_and_one_leaves")
        favorites = []
        for n in range(2):
            with open(os.path.join(state["accounts"][n]["profile"], "env")) as f:
                profile_env = dict(line.strip().split("=", 1) for line in f if "=" in line)
            ca.trace_delays(profile_env["XDG_CONFIG_HOME"])
            clients.append(tc.Client(display, service, state, n, folder, **(servers[n][1] if servers else {})))
            favorites.append(clients[-1].sign_in(road, portal))
        for client, window in zip(clients, favorites):
            if not client.join(window) or not dp.wait_for(lambda: "join ordered for %s" % client.user in service.lines, 60):
                raise RuntimeError("%s did not join: %s" % (client.user, client.log()[-3000:]))
        a = clients[0]
        display.run(["xdotool", "windowactivate", "--sync", a.call])
        tiles = dp.wait_for(lambda: (lambda t: t if len(t) >= 2 else None)(client_tiles(display, a)), 180)
        if not tiles:
            raise RuntimeError("client A shows no tiles: %s" % display.tree()[-3000:])
        # Which peer each tile shows (by PSNR against the peers' frames, as the newcomer road does).
        senders = type("Senders", (), {})()
        senders.participants = [(p["name"], None, p["frames"], p["pattern"]) for p in state["participants"]]
        checker = tc.TwoClientsRoad("test_two_clients_meet_and_one_leaves")
        checker.sizes = {p["name"]: tuple(p.get("size", ch.SOURCE_SIZE)) for p in state["participants"]}
        shown = {}
        for k, tile in enumerate(tiles[:2]):
            result = dp.wait_for(lambda: (lambda r: r if r[0] >= 25 else None)(
                cpt.ConferenceProgramTest.tile_matches(checker, display, senders, tile, "bench-tile%d" % k, folder)), 60)
            if result:
                shown[tile[0]] = result[1]
        print("tiles:", shown, flush=True)

        usage = [Usage([c.process.pid]) for c in clients]
        audio = ca.AudioRun(dp, servers, clients, folder) if servers else None
        if audio:
            audio.play(seconds)
        samples = {t: [] for t in shown}
        end = time.monotonic() + seconds
        while time.monotonic() < end:
            for t in shown:
                s = grab_stamp(display, t, size)
                if s:
                    samples[t].append(s)
        figures = [u.end() for u in usage]
        heard = audio.end() if audio else None
        cache = {}

        def handed(name):
            def of(number):
                if (name, number) not in cache:
                    cache[(name, number)] = service_handed(folder, name, number)
                return cache[(name, number)]
            return of
        client_latency = []
        for t, name in shown.items():
            found = latencies(samples[t], handed(name), FRAMES)
            print("%s's tile: %d grabs read (stamp bits %x), %d matched with a hand-over"
                  % (name, len(samples[t]), samples[t][0][2] if samples[t] else 0, len(found)), flush=True)
            client_latency += found
        ref_cores, ref_peak, ref_latency = reference(display, state["participants"][0]["frames"], min(seconds, 30.0),
                                                     folder, size)
        print("pictures %dx%d, the clients' and the reference's alike" % size)
        for n, (cores, peak) in enumerate(figures):
            print("client %s: %.2f cores, %.0f MB peak resident" % ("AB"[n], cores, peak))
        print("reference (ffmpeg to ffplay): %.2f cores, %.0f MB peak resident" % (ref_cores, ref_peak))
        median, p95 = percentile(client_latency, 50), percentile(client_latency, 95)
        ref_median, ref_p95 = percentile(ref_latency, 50), percentile(ref_latency, 95)
        print("latency at client A: median %.0f ms, 95th percentile %.0f ms (%d grabs); reference median %.0f ms, "
              "95th percentile %.0f ms (%d grabs)" % (median, p95, len(client_latency), ref_median, ref_p95,
                                                      len(ref_latency)))
        ratio = lambda x, y: x / y if y > 0 else 0.0
        print("ratios to the reference: cpu x%.2f x%.2f, memory x%.2f x%.2f, latency median x%.2f, 95th x%.2f"
              % (ratio(figures[0][0], ref_cores), ratio(figures[1][0], ref_cores), ratio(figures[0][1], ref_peak),
                 ratio(figures[1][1], ref_peak), ratio(median, ref_median), ratio(p95, ref_p95)))
        if heard:
            print(ca.report(heard), flush=True)
        print("result cpu %.3f %.3f %.3f rss-mb %.0f %.0f %.0f latency-ms %.0f %.0f %.0f %.0f"
              % (figures[0][0], figures[1][0], ref_cores, figures[0][1], figures[1][1], ref_peak, median, p95,
                 ref_median, ref_p95), flush=True)
        return 0
    finally:
        for client in clients:
            client.kill()
        ca.stop_servers(servers)
        service.stop()
        display.close()
        shutil.rmtree(folder, ignore_errors=True)
        shutil.rmtree(dp.ARTEFACTS, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
