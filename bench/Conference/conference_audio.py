"""Audio of the conference bench: mouth-to-ear delay from client A's microphone through the
local conference service to client B's speaker, beside a GStreamer pair over the loopback
(pulsesrc ! opusenc ! rtpopuspay -> udpsrc ! rtpopusdepay ! opusdec ! pulsesink) that takes the
same microphone and plays into a sink of its own on B's sound server, in the same stretch.

Each client has a private PulseAudio. A's: its speaker the null sink "out", its microphone
"mic", a source remapped from the monitor of the null sink "mouth", where this module plays
1 kHz bursts (200 ms every 1.5 s). B's: its speaker the null sink "out", the reference's the
null sink "ref", its microphone a silent remapped monitor. parec records mouth's, B's out's and
ref's monitors; each recording's sample times come from its chunks' arrival times (the least
delayed chunk fixes the offset), so the three share the machine's clock. A burst's time is its
first 5-ms window within 10 dB of the burst's loudest; delay is heard less played.

Underruns: holes (runs of exact zeros of 0.25 ms or more) inside a heard burst, per minute.
Dropped samples: what B's log reports its jitter buffers dropped over the stretch, when full
("samples dropped") and while discharging (their statistics), per minute, with each buffer's
last target delay (the reference reports nothing of the kind). CPU: the audio threads of each
client (capture, playback, the encoder thread, the sound library's) in cores; the reference's
two processes whole.

Where our delay goes: each client runs with the log selection TRACE_LEVELS (written into its
settings before its first start), whose "KemAudioDelay" lines give each stage's delay once a
second: A's microphone server (what the sound server still held after a read), capture block
(a frame's age when the microphone hands it on), send (queue and encoder); B's jitter buffer
of each stream (what it holds after a frame) and speaker server (what the server holds after a
write). The router, the decoders and the recorders' own latency are what the sum leaves.
"""
import math
import os
import re
import shutil
import struct
import subprocess
import threading
import time

RATE = 48000
BURST_HZ = 1000.0
BURST_SECONDS = 0.2
PERIOD_SECONDS = 1.5
WINDOW = RATE // 200  # 5 ms
HOLE = RATE // 4000   # 0.25 ms of exact zeros
TICKS = os.sysconf("SC_CLK_TCK")
# Thread names (the kernel keeps 15 characters) of a client's audio path.
AUDIO_THREADS = ("KemAudioCaptur", "KemAudioPlayba", "AudioEncoderThr", "threaded-ml", "pulse")


def missing():
    """The first tool the audio part needs that is not here, or None."""
    for tool in ("pulseaudio", "pactl", "parec", "paplay", "gst-launch-1.0", "gst-inspect-1.0"):
        if shutil.which(tool) is None:
            return tool
    for element in ("pulsesrc", "pulsesink", "opusenc", "opusdec", "rtpopuspay", "rtpopusdepay", "udpsrc"):
        if subprocess.run(["gst-inspect-1.0", element], capture_output=True).returncode != 0:
            return "the GStreamer element " + element
    return None


def sound_servers(dp, folder):
    """A's and B's sound servers: [(process, env)], or None when one did not come up."""
    lines = [
        ["load-module module-null-sink sink_name=out rate=48000 channels=1", "set-default-sink out",
         "load-module module-null-sink sink_name=mouth rate=48000 channels=1",
         "load-module module-remap-source source_name=mic master=mouth.monitor", "set-default-source mic"],
        ["load-module module-null-sink sink_name=out rate=48000 channels=1", "set-default-sink out",
         "load-module module-null-sink sink_name=ref rate=48000 channels=1",
         "load-module module-null-sink sink_name=quiet rate=48000 channels=1",
         "load-module module-remap-source source_name=mic master=quiet.monitor", "set-default-source mic"],
    ]
    servers = []
    for n, l in enumerate(lines):
        server, env, up = dp.start_sound_server(os.path.join(folder, "pulse-%d" % n), l)
        servers.append((server, env))
        if not up:
            stop_servers(servers)
            return None
    return servers


def stop_servers(servers):
    for server, _ in servers or []:
        if server.poll() is None:
            server.kill()
            server.wait(10)


class Recorder:
    """parec of one source; samples() and the time of sample 0 on the monotonic clock."""

    def __init__(self, env, source):
        self.process = subprocess.Popen(["parec", "-d", source, "--raw", "--format=s16le", "--channels=1",
                                         "--rate=%d" % RATE, "--latency-msec=10"], stdout=subprocess.PIPE,
                                        stderr=subprocess.DEVNULL, env=dict(os.environ, **env))
        self.data = bytearray()
        self.offset = None
        self.thread = threading.Thread(target=self._read, daemon=True)
        self.thread.start()

    def _read(self):
        while True:
            chunk = self.process.stdout.read1(65536) if hasattr(self.process.stdout, "read1") else \
                self.process.stdout.read(4096)
            if not chunk:
                return
            now = time.monotonic()
            self.data += chunk
            # The first sample's time as this chunk tells it: its last sample arrived now.
            t0 = now - (len(self.data) // 2) / float(RATE)
            if self.offset is None or t0 < self.offset:
                self.offset = t0

    def stop(self):
        self.process.kill()
        self.process.wait(10)
        self.thread.join(10)
        n = len(self.data) // 2
        return list(struct.unpack("<%dh" % n, bytes(self.data[:2 * n]))), self.offset or 0.0


def window_levels(samples):
    """The burst tone's level (dB re full scale) in each 5-ms window."""
    coefficient = 2 * math.cos(2 * math.pi * BURST_HZ / RATE)
    out = []
    for at in range(0, len(samples) - WINDOW + 1, WINDOW):
        s1 = s2 = 0.0
        for x in samples[at:at + WINDOW]:
            s1, s2 = x / 32768.0 + coefficient * s1 - s2, s1
        power = max(s1 * s1 + s2 * s2 - coefficient * s1 * s2, 0.0)
        amplitude = 2 * math.sqrt(power) / WINDOW
        out.append(20 * math.log10(amplitude) if amplitude > 1e-9 else -200.0)
    return out


def onsets(levels, offset, starts, search):
    """For each time in starts, the time of the first window within 10 dB of the loudest in
    [start, start + search), when that loudest stands 20 dB over the recording's median window;
    else None."""
    ordered = sorted(levels)
    floor = ordered[len(ordered) // 2] if ordered else -200.0
    out = []
    for start in starts:
        a = max(0, int((start - offset) * RATE) // WINDOW)
        b = min(len(levels), int((start + search - offset) * RATE) // WINDOW)
        if b <= a:
            out.append(None)
            continue
        loudest = max(levels[a:b])
        if loudest < floor + 20 or loudest < -80:
            out.append(None)
            continue
        k = next(i for i in range(a, b) if levels[i] >= loudest - 10)
        out.append(offset + k * WINDOW / float(RATE))
    return out


def holes(samples, offset, begin, end):
    """Runs of HOLE or more exact zeros between two times of a recording."""
    a = max(0, int((begin - offset) * RATE))
    b = min(len(samples), int((end - offset) * RATE))
    count = run = 0
    for i in range(a, b):
        if samples[i] == 0:
            run += 1
            if run == HOLE:
                count += 1
        else:
            run = 0
    return count


def thread_cpu(pid):
    """{tid: (name, seconds)} of a process's threads."""
    out = {}
    try:
        tids = os.listdir("/proc/%d/task" % pid)
    except OSError:
        return out
    for tid in tids:
        try:
            with open("/proc/%d/task/%s/stat" % (pid, tid)) as f:
                text = f.read()
        except OSError:
            continue
        name = text[text.index("(") + 1:text.rindex(")")]
        fields = text.rsplit(")", 1)[1].split()
        out[tid] = (name, (int(fields[11]) + int(fields[12])) / float(TICKS))
    return out


def audio_cores(before, after, seconds):
    """Cores the audio threads used between two thread_cpu readings, and their names."""
    used, names = 0.0, set()
    for tid, (name, total) in after.items():
        if not name.startswith(AUDIO_THREADS):
            continue
        names.add(name)
        used += total - (before[tid][1] if tid in before else 0.0)
    return used / seconds if seconds > 0 else 0.0, sorted(names)


def process_cpu(pid):
    try:
        with open("/proc/%d/stat" % pid) as f:
            fields = f.read().rsplit(")", 1)[1].split()
    except OSError:
        return 0.0
    return (int(fields[11]) + int(fields[12])) / float(TICKS)


def dropped_samples(log_text):
    return sum(int(m.group(1)) for m in re.finditer(r"is full: (\d+) samples dropped", log_text))


def jitter_buffers(log_text, earlier=""):
    """What B's jitter buffers logged over the stretch, per stream: {name: (ms dropped while
    discharging, ms read while charging, the last target delay in ms, its jitter in ms)}; a
    buffer whose target did not move over the stretch keeps the one earlier set it to."""
    out = {}
    stats = {}
    for m in re.finditer(r"Stats (.+?): buf: \d+ ms over: (\d+) ms under: (\d+) ms total: \d+ ms", log_text):
        stats.setdefault(m.group(1), []).append((int(m.group(2)), int(m.group(3))))
    targets = {}
    for m in re.finditer(r"Readjust (.+?) delay: old -?\d+ ms new (-?\d+) ms jitter: (-?\d+) ms", earlier + log_text):
        targets[m.group(1)] = (int(m.group(2)), int(m.group(3)))
    for name in set(stats) | set(targets):
        s = stats.get(name, [(0, 0)])
        t = targets.get(name, (0, 0))
        out[name] = (s[-1][0] - s[0][0], s[-1][1] - s[0][1], t[0], t[1])
    return out


# The client's settings key and the log selection of a traced run: the program's own default
# selection, its jitter buffers' decisions and the delay of each stage of the audio chain.
SETTINGS_KEY = "SOFTWARE/Zivra/Zivra Desktop/2.0"
TRACE_LEVELS = ("FATAL ERROR WARNING INFO@AppGui INFO@AppEmcpClient INFO@KemApp INFO@App INFO@AppGuiUser "
                "INFO@AppWebProxy INFO@KemAudioBuffer DEBUG@KemAudioDelay")


def trace_delays(config_folder):
    """Before a client's first start: its settings file (under config_folder) gets the log
    selection TRACE_LEVELS, the rest of the file kept."""
    path = os.path.join(config_folder, "SOFTWARE_Zivra_Zivra Desktop_.registry")
    keys = []
    try:
        with open(path, "rb") as f:
            data = f.read()
    except OSError:
        data = b""
    if data.startswith(b"ZREG001\n"):
        at = 8

        def get32():
            nonlocal at
            at += 4
            return struct.unpack_from("<I", data, at - 4)[0]

        def get(n):
            nonlocal at
            at += n
            return data[at - n:at]
        for _ in range(get32()):
            root, key = get32(), get(get32()).decode()
            values = []
            for _ in range(get32()):
                name = get(get32()).decode()
                kind = get32()
                values.append((name, kind, get(get32())))
            keys.append((root, key, values))
    value = (TRACE_LEVELS + "\0").encode("utf-16-le")
    entry = ("LogLevelsAndCategories", 1, value)
    for root, key, values in keys:
        if root == 1 and key == SETTINGS_KEY:
            values[:] = [v for v in values if v[0].lower() != entry[0].lower()] + [entry]
            break
    else:
        keys.append((1, SETTINGS_KEY, [entry]))

    def text(t):
        b = t.encode()
        return struct.pack("<I", len(b)) + b
    image = b"ZREG001\n" + struct.pack("<I", len(keys))
    for root, key, values in keys:
        image += struct.pack("<I", root) + text(key) + struct.pack("<I", len(values))
        for name, kind, raw in values:
            image += text(name) + struct.pack("<II", kind, len(raw)) + raw
    os.makedirs(config_folder, exist_ok=True)
    with open(path, "wb") as f:
        f.write(image)
    os.chmod(path, 0o600)


def stage_delays(log_text):
    """{stage: (median of its per-second means, largest delay)} from a client's delay trace."""
    out = {}
    for m in re.finditer(r"KemAudioDelay +Delay (.+?): mean (\d+) ms max (\d+) ms over \d+", log_text):
        means, largest = out.setdefault(m.group(1), ([], [0]))
        means.append(int(m.group(2)))
        largest[0] = max(largest[0], int(m.group(3)))
    return {k: (percentile(v[0], 50), v[1][0]) for k, v in out.items()}


def percentile(values, p):
    values = sorted(values)
    if not values:
        return 0.0
    return values[min(len(values) - 1, int(round(p / 100.0 * (len(values) - 1))))]


class AudioRun:
    """The bursts played into A's microphone for a stretch, our clients' and the reference's
    recordings and CPU over it; end() gives the figures."""

    def __init__(self, dp, servers, clients, folder):
        self.dp, self.servers, self.clients, self.folder = dp, servers, clients, folder
        (_, env_a), (_, env_b) = servers
        port = dp.free_port()
        full_a, full_b = dict(os.environ, **env_a), dict(os.environ, **env_b)
        caps = "application/x-rtp,media=audio,clock-rate=48000,encoding-name=OPUS,payload=96"
        self.receiver = subprocess.Popen(
            ["gst-launch-1.0", "-q", "udpsrc", "address=127.0.0.1", "port=%d" % port, "caps=%s" % caps, "!",
             "rtpopusdepay", "!", "opusdec", "!", "audioconvert", "!", "audioresample", "!", "pulsesink",
             "device=ref", "buffer-time=60000", "latency-time=10000"],
            env=full_b, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.sender = subprocess.Popen(
            ["gst-launch-1.0", "-q", "pulsesrc", "device=mic", "buffer-time=20000", "latency-time=10000", "!",
             "audioconvert", "!", "audioresample", "!", "audio/x-raw,rate=48000,channels=1", "!", "opusenc",
             "frame-size=20", "!", "rtpopuspay", "pt=96", "!", "udpsink", "host=127.0.0.1", "port=%d" % port],
            env=full_a, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.env_a, self.env_b = env_a, env_b
        self.mouth = Recorder(env_a, "mouth.monitor")
        self.heard = Recorder(env_b, "out.monitor")
        self.reference = Recorder(env_b, "ref.monitor")
        self.player = None
        self.started = time.monotonic()
        self.threads = [thread_cpu(c.process.pid) for c in clients]
        self.ref_cpu = process_cpu(self.sender.pid) + process_cpu(self.receiver.pid)
        self.logs_at = [len(c.log()) for c in clients]
        self.log_at = self.logs_at[1] if len(clients) > 1 else 0

    def play(self, seconds):
        """Plays the bursts into A's microphone for about seconds (returns at once)."""
        n = int(seconds / PERIOD_SECONDS)
        amplitude = 32767 * 10 ** (-12 / 20.0)
        frames = bytearray()
        for k in range(n):
            burst = int(BURST_SECONDS * RATE)
            for i in range(int(PERIOD_SECONDS * RATE)):
                v = int(amplitude * math.sin(2 * math.pi * BURST_HZ * i / RATE)) if i < burst else 0
                frames += struct.pack("<h", v)
        path = os.path.join(self.folder, "bursts.wav")
        with open(path, "wb") as f:
            f.write(b"RIFF" + struct.pack("<I", 36 + len(frames)) + b"WAVEfmt " +
                    struct.pack("<IHHIIHH", 16, 1, 1, RATE, RATE * 2, 2, 16) + b"data" + struct.pack("<I", len(frames)))
            f.write(frames)
        self.player = subprocess.Popen(["paplay", "-d", "mouth", path], env=dict(os.environ, **self.env_a),
                                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def end(self):
        """The figures: a dict."""
        seconds = time.monotonic() - self.started
        threads = [thread_cpu(c.process.pid) for c in self.clients]
        ref_cpu = process_cpu(self.sender.pid) + process_cpu(self.receiver.pid) - self.ref_cpu
        whole = self.clients[1].log() if len(self.clients) > 1 else ""
        log, earlier = whole[self.log_at:], whole[:self.log_at]
        for p in (self.player, self.sender, self.receiver):
            if p and p.poll() is None:
                p.kill()
                p.wait(10)
        mouth, mouth_at = self.mouth.stop()
        heard, heard_at = self.heard.stop()
        reference, reference_at = self.reference.stop()
        # The played bursts: the loud windows of mouth's recording that follow a quiet second.
        levels = window_levels(mouth)
        starts, last = [], -1e9
        loudest = max(levels) if levels else -200.0
        for k, level in enumerate(levels):
            t = mouth_at + k * WINDOW / float(RATE)
            if level >= loudest - 10 and t - last > PERIOD_SECONDS / 2:
                starts.append(t)
            if level >= loudest - 10:
                last = t
        out = {"bursts": len(starts), "seconds": seconds, "log_dropped": dropped_samples(log),
               "buffers": jitter_buffers(log, earlier),
               "stages": [stage_delays(c.log()[at:]) for c, at in zip(self.clients, self.logs_at)]}
        search = PERIOD_SECONDS - 0.1
        for name, samples, at in (("ours", heard, heard_at), ("reference", reference, reference_at)):
            found = onsets(window_levels(samples), at, [s - 0.02 for s in starts], search)
            delays = [(f - s) * 1000.0 for f, s in zip(found, starts) if f is not None]
            gaps = sum(holes(samples, at, f + 0.02, f + BURST_SECONDS - 0.02) for f in found if f is not None)
            out[name] = {"heard": len(delays), "median": percentile(delays, 50), "p95": percentile(delays, 95),
                         "holes": gaps}
        out["cpu"] = [audio_cores(b, a, seconds) for b, a in zip(self.threads, threads)]
        out["ref_cpu"] = ref_cpu / seconds if seconds > 0 else 0.0
        return out


def report(figures):
    """Prints the audio figures; returns the result line's text."""
    minutes = figures["seconds"] / 60.0 if figures["seconds"] > 0 else 1.0
    ours, ref = figures["ours"], figures["reference"]
    ratio = ours["median"] / ref["median"] if ref["median"] > 0 else 0.0
    print("audio: %d bursts played into A's microphone over %.0f s" % (figures["bursts"], figures["seconds"]))
    print("mouth-to-ear A -> router -> B: median %.0f ms, 95th percentile %.0f ms (%d of the bursts heard)"
          % (ours["median"], ours["p95"], ours["heard"]))
    print("reference (GStreamer Opus over RTP on the loopback): median %.0f ms, 95th percentile %.0f ms (%d heard)"
          % (ref["median"], ref["p95"], ref["heard"]))
    print("delay ratio to the reference: x%.2f (aim: at most x1.5: %s)" % (ratio, "met" if 0 < ratio <= 1.5 else "missed"))
    print("underruns (holes in a heard burst) per minute: ours %.1f, reference %.1f (aim: none on a quiet machine)"
          % (ours["holes"] / minutes, ref["holes"] / minutes))
    # Samples at 48 kHz: what B's buffers dropped when full, and what they dropped while
    # discharging (their statistics, logged at each readjustment of the target delay).
    discharged = sum(b[0] for b in figures["buffers"].values()) * RATE / 1000.0
    figures["log_dropped"] += discharged
    print("dropped samples per minute at B (its jitter buffers' log): %.0f" % (figures["log_dropped"] / minutes))
    for name, (over, under, target, jitter) in sorted(figures["buffers"].items()):
        print("  B's buffer %s: %d ms dropped, %d ms read while charging, last target delay %d ms (jitter %d ms)"
              % (name, over, under, target, jitter))
    # Where our delay goes: A's stages (its microphone to the network), then B's (the network
    # to its speaker); the router's share is what the sum leaves of the mouth-to-ear median.
    sending = ("microphone server", "capture block", "send")
    for n, stages in enumerate(figures.get("stages", [])):
        wanted = sending if n == 0 else sorted(k for k in stages if k.startswith("jitter buffer")) + ["speaker server"]
        shown = ["%s %d ms (max %d)" % (k, stages[k][0], stages[k][1]) for k in wanted if k in stages]
        print("client %s delay by stage (median of 1-s means): %s" % ("AB"[n], ", ".join(shown) or "not traced"))
    for n, (cores, names) in enumerate(figures["cpu"]):
        print("client %s audio threads: %.3f cores (%s)" % ("AB"[n], cores, ", ".join(names) or "none found"))
    cpu = [c for c, _ in figures["cpu"]] + [0.0, 0.0]
    print("reference processes: %.3f cores" % figures["ref_cpu"])
    return ("result-audio delay-ms %.0f %.0f %.0f %.0f ratio %.2f underruns-per-min %.1f %.1f dropped-per-min %.0f "
            "audio-cpu %.3f %.3f %.3f" % (ours["median"], ours["p95"], ref["median"], ref["p95"], ratio,
                                          ours["holes"] / minutes, ref["holes"] / minutes,
                                          figures["log_dropped"] / minutes, cpu[0], cpu[1], figures["ref_cpu"]))


def main():
    """The reference pair alone for a while (no clients): checks the measurement here."""
    import sys
    import tempfile
    sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "source", "app", "tests"))
    import desktop_program_test as dp
    seconds = float(sys.argv[1]) if len(sys.argv) > 1 else 20.0
    absent = missing()
    if absent:
        print("skipped: %s is missing" % absent)
        return 77
    folder = tempfile.mkdtemp(prefix="zd-conference-audio-")
    servers = sound_servers(dp, folder)
    if not servers:
        print("skipped: no sound server came up")
        return 77
    try:
        run = AudioRun(dp, servers, [], folder)
        time.sleep(1.0)  # the pair's pipelines up before the first burst
        run.play(seconds)
        time.sleep(seconds + 1.0)
        print(report(run.end()))
        return 0
    finally:
        stop_servers(servers)
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    raise SystemExit(main())
