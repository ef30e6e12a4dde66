#!/usr/bin/env python3
"""The join figure of a room link: a guest joins the room of a local conference (the program
tests' conference harness: the test portal over TLS, the manager peer, the forwarding conference
peer with one participant peer), once through the real ZivraDesktop's join screen under Xvfb and
openbox and once through the client library alone (zivra-client-driver's "guestlink", the same
join record the screen sends), each JOINS times, in a network namespace of its own.

Each join is timed from the Connect press (the driver: the command) to
- the conference peer seeing the member ("member"), and
- the client's conference active (the program's log line of OUT 1200, the driver's "OUT 1200":
  "active").
The manager's join order follows the portal's guest join at once, for both alike.

    room_link_join.py PROGRAM DRIVER [JOINS]

Peers from the environment as in the program tests (ZD_EMCP_PEER, ZD_PORTAL_PEER,
ZD_CONFERENCE_PEER, ZD_PARTICIPANT_PEER). Prints one line per join ("gui|library member MS
active MS"), then "median gui member MS active MS library member MS active MS". Exits 77 when
a tool, a peer or network namespaces are missing.
"""
import datetime
import os
import re
import shutil
import subprocess
import sys
import tempfile
import threading
import time
import urllib.parse

HERE = os.path.dirname(os.path.abspath(__file__))
TESTS = os.path.join(HERE, "..", "..", "source", "app", "tests")
sys.path.insert(0, TESTS)
import conference_harness as ch  # noqa: E402
import desktop_program_test as dp  # noqa: E402
from room_link_program_test import offer_own_version  # noqa: E402

GUEST = "Zoe Guest"
GUEST_USER = "guest-zoe"


class Watch:
    """The time (time.time()) at which each line of a peer's output was first seen."""

    def __init__(self, peer):
        self.peer = peer
        self.times = []
        self.stop = False
        threading.Thread(target=self._run, daemon=True).start()

    def _run(self):
        while not self.stop:
            while len(self.times) < len(self.peer.lines):
                self.times.append(time.time())
            time.sleep(0.002)

    def first_after(self, mark, predicate, timeout):
        """The time of the first line from mark on that predicate accepts, or None."""
        def seen():
            for i in range(mark, min(len(self.times), len(self.peer.lines))):
                if predicate(self.peer.lines[i]):
                    return self.times[i]
            return None
        return dp.wait_for(seen, timeout)


def order_joins(conference, stop):
    """The manager's join order as soon as the portal hears a guest's join."""
    seen = 0
    while not stop.is_set():
        lines = conference.portal.seen("request GuestJoinConferenceRequest")
        if len(lines) > seen:
            seen = len(lines)
            conference._manager_command("command StartUpdates")
            conference._manager_command("command JoinConf ConferenceId=%s DisplayName=Zoe Resume=false RouterId=router-1 "
                                        "RouterAddress=scip:127.0.0.1:%d;transport=TLS"
                                        % (conference.ROOM, conference.router_tls))
        time.sleep(0.002)


def log_time(text, what, mark):
    """The stamp (time.time()) of the first log line from mark on holding what."""
    for line in text[mark:].splitlines():
        if what in line:
            m = re.match(r"(\d\d)-(\d\d) (\d\d):(\d\d):(\d\d)\.(\d\d\d) ", line)
            if m:
                mo, d, h, mi, s, ms = map(int, m.groups())
                stamp = datetime.datetime(datetime.date.today().year, mo, d, h, mi, s, ms * 1000)
                return stamp.timestamp()
    return None


def gui_join(conference, router, display):
    user = dp.User()
    program = None
    try:
        base = os.path.join(user.dirs["data"], "Zivra", "Zivra Desktop")
        os.makedirs(base, exist_ok=True)
        shutil.copy(os.path.join(conference.folder, "ca.pem"), os.path.join(base, "ca-certificates-base.crt"))
        helper = dp.free_port()
        program = dp.Program(display, user, ZIVRA_HELPER_PORT=str(helper))
        if not dp.wait_for(lambda: display.window_id(dp.LOGIN_TITLE), 90):
            raise RuntimeError("no login window")
        link = "canhandleguestlink&key=%s&portal=%s" % (conference.ROOM_KEY,
                                                        urllib.parse.quote(conference.address, safe=":/"))
        if not dp.wait_for(lambda: subprocess.run(["curl", "-s", "-m", "20", "http://127.0.0.1:%d/?%s" % (helper, link)],
                                                  capture_output=True, text=True).stdout == "canhandleguestlink=yes", 60):
            raise RuntimeError("the helper server did not take the link")
        window = dp.wait_for(lambda: display.window_id(conference.address), 60)
        if not window:
            raise RuntimeError("no join screen")
        display.run(["xdotool", "windowactivate", "--sync", window])
        display.run(["xdotool", "mousemove", "--window", window, "166", "293", "click", "1"])
        display.run(["xdotool", "type", "--delay", "20", GUEST])
        display.run(["xdotool", "mousemove", "--window", window, "200", "455", "click", "1"])
        dp.wait_for(lambda: user.settings().get("callPref", "cameraMute", fallback="") == "true", 20)
        log_mark = len(user.log())
        mark = len(router.peer.lines)
        display.run(["xdotool", "mousemove", "--window", window, "166", "342"])
        started = time.time()
        display.run(["xdotool", "click", "1"])
        member = router.first_after(mark, lambda l: l.startswith("join "), 120)
        active = dp.wait_for(lambda: log_time(user.log(), "ZIVRA_CLIENT_OUT_EVENT_CONFERENCE_ACTIVE", log_mark), 60)
        if member is None or active is None:
            raise RuntimeError("the program did not join: %s" % user.log()[-3000:])
        return (member - started) * 1000, (active - started) * 1000
    finally:
        if program:
            program.kill()
        user.close()


def library_join(conference, router, display, driver_program, folder):
    log = tempfile.mkdtemp(prefix="log-", dir=folder)
    base = os.path.join(folder, "base")
    os.makedirs(base, exist_ok=True)
    shutil.copy(os.path.join(conference.folder, "ca.pem"), os.path.join(base, "ca-certificates-base.crt"))
    # The driver's renderer on the bench's display.
    saved = dict(os.environ)
    os.environ.update(display.env)
    try:
        driver = dp.Peer([driver_program, "--log", log, "--base-certificates", base + "/"], announces_port=False)
    finally:
        os.environ.clear()
        os.environ.update(saved)
    try:
        if not dp.wait_for(lambda: "ready" in driver.lines, 60) or not driver.command("start"):
            raise RuntimeError("the driver did not start: %s" % driver.lines[-5:])
        watch = Watch(driver)
        mark = len(router.peer.lines)
        own = len(driver.lines)
        started = time.time()
        driver.process.stdin.write("guestlink %s/ %s %s\n" % (conference.address, conference.ROOM_KEY, GUEST))
        driver.process.stdin.flush()
        member = router.first_after(mark, lambda l: l.startswith("join "), 120)
        active = watch.first_after(own, lambda l: l == "OUT 1200" or l.startswith("OUT 1200 "), 60)
        watch.stop = True
        if member is None or active is None:
            raise RuntimeError("the library did not join: %s" % driver.lines[-20:])
        driver.command("in 201")
        driver.command("stop")
        return (member - started) * 1000, (active - started) * 1000
    finally:
        driver.close()


def median(values):
    values = sorted(values)
    n = len(values)
    return 0.0 if not n else values[n // 2] if n % 2 else (values[n // 2 - 1] + values[n // 2]) / 2


def main():
    if len(sys.argv) < 3:
        print(__doc__)
        return 2
    dp.PROGRAM = os.path.abspath(sys.argv[1])
    driver_program = os.path.abspath(sys.argv[2])
    joins = int(sys.argv[3]) if len(sys.argv) > 3 else 3
    dp.ARTEFACTS = tempfile.mkdtemp(prefix="zd-roomlink-bench-")
    if any(shutil.which(t) is None for t in dp.TOOLS) or ch.Conference.missing() or not os.path.exists(driver_program):
        print("skipped: %s is missing" % (ch.Conference.missing() or "a tool or the driver"))
        return 77
    if not ch.enter_private_network():
        print("skipped: no network namespace can be made here")
        return 77
    display = dp.Display()
    owner = dp.User()
    folder = tempfile.mkdtemp(prefix="zd-roomlink-bench-")
    conference = None
    stop = threading.Event()
    try:
        conference = ch.Conference(owner, participants=(("bo", "testsrc2"),))
        offer_own_version(conference.portal)
        zm = "zm-1@127.0.0.1:%d;transport=tls" % conference.manager_tls
        conference.portal.command('{"element": "LogInAsGuestRequest", "values": {"zmaddress": "%s", "pak": "Pak-G7x2", '
                                  '"un": "%s"}}' % (zm, GUEST_USER))
        conference._manager_command("bind-on-join BindUser Username=%s Challenge=c1" % GUEST_USER)
        router = Watch(conference.router)
        threading.Thread(target=order_joins, args=(conference, stop), daemon=True).start()
        gui, library = [], []
        for _ in range(joins):
            gui.append(gui_join(conference, router, display))
            print("gui member %.0f active %.0f" % gui[-1], flush=True)
            library.append(library_join(conference, router, display, driver_program, folder))
            print("library member %.0f active %.0f" % library[-1], flush=True)
        print("median gui member %.0f active %.0f library member %.0f active %.0f"
              % (median([g[0] for g in gui]), median([g[1] for g in gui]),
                 median([l[0] for l in library]), median([l[1] for l in library])), flush=True)
        return 0
    finally:
        stop.set()
        if conference:
            conference.close()
        owner.close()
        display.close()
        shutil.rmtree(folder, ignore_errors=True)
        shutil.rmtree(dp.ARTEFACTS, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
