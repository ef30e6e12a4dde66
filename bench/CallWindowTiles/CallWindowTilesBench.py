#!/usr/bin/env python3
"""The call window's tiles in a real conference: the real program under Xvfb and openbox joined to
the local conference of the program tests (conference_harness.py: portal, manager peer, the
forwarding conference peer) with 1, 4 and 9 participant peers, each sending its own stamped lavfi
pattern at 30 fps from a file (640 x 360 and 1280 x 720). For each case, over the same number of
seconds:
  - frames drawn per tile and in total: the pictures the X server is given for each tile window
    (PutImage and MIT-SHM PutImage requests, counted with the RECORD extension, count_puts.py);
  - the program's CPU per second and per frame drawn, split by thread (/proc/<pid>/task): the
    renderer's threads, the decoders, the GUI thread, the rest;
  - Xvfb's CPU.
Beside it, in the same run and on the same Xvfb once the call is left: one GStreamer player per
tile (filesrc of the same raw frames ! rawvideoparse ! videoconvert ! videoscale ! ximagesink) at
the tile's size, measured the same way; the ratio of the program's drawing CPU per frame (renderer
and GUI threads) to the players'. Then one ffplay per tile (SDL, the same raw frames, a window of
the tile's size) as a second reference, with its ratio.

Usage: CallWindowTilesBench.py <program> [--seconds N] [--participants 1,4,9] [--sources 360,720]
Programs of the peers come from the environment as for the program tests: ZD_EMCP_PEER,
ZD_PORTAL_PEER, ZD_CONFERENCE_PEER, ZD_PARTICIPANT_PEER. Needs root for the network namespace
(as the tests). Prints figures only; nothing is asserted.
"""
import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "source", "app", "tests"))
import conference_harness as ch  # noqa: E402
import conference_program_test as cp  # noqa: E402
import desktop_program_test as dp  # noqa: E402

PATTERNS = ["testsrc2", "smptehdbars", "testsrc", "rgbtestsrc", "smptebars", "pal100bars", "yuvtestsrc",
            "pal75bars", "mandelbrot"]
SYSTEM_PYTHON = "/usr/bin/python3"
TICK = os.sysconf("SC_CLK_TCK")


def cpu_seconds(pid, tid=None):
    path = "/proc/%d/task/%d/stat" % (pid, tid) if tid else "/proc/%d/stat" % pid
    try:
        with open(path) as f:
            text = f.read()
    except OSError:
        return 0.0
    fields = text[text.rindex(")") + 2:].split()
    return (int(fields[11]) + int(fields[12])) / float(TICK)


def threads(pid):
    """{tid: (name, CPU seconds)} of a process's threads."""
    out = {}
    for tid in os.listdir("/proc/%d/task" % pid):
        try:
            with open("/proc/%d/task/%s/comm" % (pid, tid)) as f:
                name = f.read().strip()
        except OSError:
            continue
        out[int(tid)] = (name, cpu_seconds(pid, int(tid)))
    return out


def kind(pid, tid, name):
    lower = name.lower()
    if tid == pid:
        return "gui"
    if "rende" in lower or "draw" in lower or "present" in lower:  # "KemWindow Rende(r)": names are cut at 15
        return "render"
    if "dec" in lower or "h264" in lower or "video" in lower:
        return "decoder"
    return "other"


def count_puts(display, seconds):
    """{drawable id: pictures given} over seconds, all clients."""
    out = subprocess.run([SYSTEM_PYTHON, os.path.join(HERE, "count_puts.py"), str(seconds)], env=display.env,
                         capture_output=True, text=True, timeout=seconds + 60)
    counts = {}
    for line in out.stdout.splitlines():
        m = re.match(r"(\d+) (\d+)$", line)
        if m:
            counts[m.group(1)] = int(m.group(2))
    return counts


def add_participant(conference, name, pattern, size, frames):
    """A participant peer sending the stamped pattern at size, joined to the room (as the
    harness's add_participant, with the source size given)."""
    path = os.path.join(conference.folder, name + ".frames")
    ch.frame_file(path, pattern, size[0], size[1], frames)
    peer = conference._peer([os.environ["ZD_PARTICIPANT_PEER"], "--app", "--user", name])
    for command in ["camera " + path,
                    "join scip:%s@127.0.0.1:%d;transport=TCP" % (conference.ROOM, conference.router.port)]:
        if conference.run(peer, command) != "1":
            raise RuntimeError("participant %s: %s failed: %s" % (name, command, peer.lines[-5:]))
    if not dp.wait_for(lambda: conference.run(peer, "connected") == "1", 120):
        raise RuntimeError("participant %s did not join" % name)
    for command in ["start", "loop " + path]:
        if conference.run(peer, command) != "1":
            raise RuntimeError("participant %s: %s failed: %s" % (name, command, peer.lines[-5:]))
    conference.participants.append((name, peer, path, pattern))


def measure_program(display, program, tiles, seconds):
    pid = program.process.pid
    before = threads(pid)
    xvfb_before = cpu_seconds(display.xvfb.pid)
    started = time.monotonic()
    counts = count_puts(display, seconds)
    elapsed = time.monotonic() - started
    after = threads(pid)
    xvfb = cpu_seconds(display.xvfb.pid) - xvfb_before
    by_kind = {}
    by_name = {}
    for tid, (name, cpu) in after.items():
        used = cpu - before.get(tid, (name, 0.0))[1]
        k = kind(pid, tid, name)
        by_kind[k] = by_kind.get(k, 0.0) + used
        by_name[name] = by_name.get(name, 0.0) + used
    drawn = [counts.get(t[0], 0) for t in tiles]
    return elapsed, drawn, by_kind, by_name, xvfb


def measure_players(display, players, tiles, seconds):
    """The measured span of reference players, once they settled: (frames drawn by the `tiles`
    busiest windows, the players' CPU seconds, Xvfb's CPU seconds); the players end with it."""
    try:
        time.sleep(3)  # the players start and settle before the measured span
        cpu_before = [cpu_seconds(p.pid) for p in players]
        xvfb_before = cpu_seconds(display.xvfb.pid)
        counts = count_puts(display, seconds)
        cpu = sum(cpu_seconds(p.pid) - b for p, b in zip(players, cpu_before))
        xvfb = cpu_seconds(display.xvfb.pid) - xvfb_before
    finally:
        for p in players:
            p.terminate()
            try:
                p.wait(10)
            except subprocess.TimeoutExpired:
                p.kill()
    drawn = sorted(counts.values(), reverse=True)[:tiles]
    return sum(drawn), cpu, xvfb


def measure_reference(display, raw, source, tiles, seconds):
    """One GStreamer player per tile size on the display: (frames drawn, CPU seconds, Xvfb CPU)."""
    players = []
    for t in tiles:
        pipeline = ("multifilesrc location=%s loop=true ! rawvideoparse format=yuy2 width=%d height=%d framerate=30/1 "
                    "! videoconvert ! videoscale ! video/x-raw,width=%d,height=%d ! ximagesink"
                    % (raw, source[0], source[1], t[1], t[2]))
        players.append(subprocess.Popen(["gst-launch-1.0", "-q"] + pipeline.split(), env=display.env,
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
    return measure_players(display, players, len(tiles), seconds)


def measure_ffplay(display, raw, source, tiles, seconds):
    """The second reference: one ffplay (SDL) per tile, the same raw frames looped at 30 fps in a
    window of the tile's size: (frames drawn, CPU seconds, Xvfb CPU). SDL draws through whatever
    renderer it picks on the display; its pictures are counted as the others'."""
    players = []
    for t in tiles:
        players.append(subprocess.Popen(["ffplay", "-v", "quiet", "-nostats", "-an", "-loop", "0", "-noborder",
                                         "-f", "rawvideo", "-pixel_format", "yuyv422", "-video_size",
                                         "%dx%d" % source, "-framerate", "30", "-x", str(t[1]), "-y", str(t[2]),
                                         "-i", raw], env=display.env, stdin=subprocess.DEVNULL,
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
    return measure_players(display, players, len(tiles), seconds)


def run_case(count, source, seconds, frames):
    display = dp.Display()
    user = dp.User()
    conference = None
    try:
        conference = ch.Conference(user, participants=())
        for i in range(count):
            add_participant(conference, "p%d" % (i + 1), PATTERNS[i % len(PATTERNS)], source, frames)
        helper = dp.free_port()
        program = conference.sign_in(display, ZIVRA_HELPER_PORT=str(helper))
        joins = len(conference.router_joins())
        if not conference.join_by_link(display, helper, joins):
            raise RuntimeError("no join")
        view = dp.wait_for(lambda: (lambda v: v if v and len(v[2]) == count else None)(cp.renderer_view(display)), 180)
        if not view:
            raise RuntimeError("no %d tiles: %s" % (count, cp.renderer_view(display)))
        time.sleep(5)  # the renderer settles on its requests before the measured span
        video, container, tiles = cp.renderer_view(display)
        display.screenshot("bench-callwindowtiles-%d-%dp" % (count, source[1]))
        elapsed, drawn, by_kind, by_name, xvfb = measure_program(display, program, tiles, seconds)
        program.kill()
        raw = os.path.join(conference.folder, "reference.yuv")
        subprocess.run(["ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "%s=size=%dx%d:rate=30" % (PATTERNS[0], source[0], source[1]),
                        "-frames:v", str(frames), "-pix_fmt", "yuyv422", "-f", "rawvideo", raw], check=True)
        ref_drawn, ref_cpu, ref_xvfb = measure_reference(display, raw, source, tiles, seconds)
        ffplay = measure_ffplay(display, raw, source, tiles, seconds) if shutil.which("ffplay") else None
    finally:
        if conference:
            conference.close()
        user.close()
        display.close()

    total = sum(drawn)
    drawing = by_kind.get("render", 0.0) + by_kind.get("gui", 0.0)
    print("\n== %d remote participant(s), sources %dx%d at 30 fps, %.1f s ==" % (count, source[0], source[1], elapsed))
    for t, n in zip(tiles, drawn):
        print("  tile %dx%d: %.1f frames drawn per second" % (t[1], t[2], n / elapsed))
    print("  total: %.1f frames drawn per second" % (total / elapsed))
    print("  program CPU per second: " + ", ".join("%s %.1f ms" % (k, 1000 * v / elapsed) for k, v in sorted(by_kind.items())))
    if total:
        print("  program CPU per frame drawn: " + ", ".join("%s %.2f ms" % (k, 1000 * v / total) for k, v in sorted(by_kind.items())))
    busiest = sorted(by_name.items(), key=lambda kv: -kv[1])[:8]
    print("  busiest threads (CPU ms per second): " + ", ".join("%s %.1f" % (n, 1000 * v / elapsed) for n, v in busiest))
    print("  Xvfb CPU: %.2f s over the span (%.1f ms per second)" % (xvfb, 1000 * xvfb / elapsed))
    print("  GStreamer players (%d, one per tile): %.1f frames drawn per second, %.2f ms CPU per frame, Xvfb %.1f ms per second"
          % (len(tiles), ref_drawn / seconds, 1000 * ref_cpu / max(ref_drawn, 1), 1000 * ref_xvfb / seconds))
    if total and ref_drawn:
        print("  drawing CPU per frame (renderer + GUI threads) / players': %.2f"
              % ((drawing / total) / (ref_cpu / ref_drawn)))
    if ffplay:
        print("  ffplay players (%d, one per tile): %.1f frames drawn per second, %.2f ms CPU per frame, Xvfb %.1f ms per second"
              % (len(tiles), ffplay[0] / seconds, 1000 * ffplay[1] / max(ffplay[0], 1), 1000 * ffplay[2] / seconds))
        if total and ffplay[0]:
            print("  drawing CPU per frame (renderer + GUI threads) / ffplay's: %.2f" % ((drawing / total) / (ffplay[1] / ffplay[0])))
    sys.stdout.flush()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("program")
    parser.add_argument("--seconds", type=float, default=10)
    parser.add_argument("--participants", default="1,4,9")
    parser.add_argument("--sources", default="360,720")
    parser.add_argument("--frames", type=int, default=30)
    args = parser.parse_args()
    dp.PROGRAM = os.path.abspath(args.program)
    dp.ARTEFACTS = tempfile.mkdtemp(prefix="zd-bench-")
    missing = ch.Conference.missing() or next((t for t in dp.TOOLS + ["gst-launch-1.0"] if not shutil.which(t)), None)
    if missing:
        print("skipped: %s is missing" % missing)
        return 77
    if not ch.enter_private_network():
        print("skipped: no network namespace can be made here")
        return 77
    sizes = {360: (640, 360), 720: (1280, 720)}
    for source in [sizes[int(s)] for s in args.sources.split(",")]:
        for count in [int(c) for c in args.participants.split(",")]:
            run_case(count, source, args.seconds, args.frames)
    print("\nscreenshots in %s" % dp.ARTEFACTS)
    return 0


if __name__ == "__main__":
    sys.exit(main())
