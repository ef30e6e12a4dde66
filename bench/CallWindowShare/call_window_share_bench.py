#!/usr/bin/env python3
"""The bench of CallWindowShareBench: the real ZivraDesktop signed in and joined to the local
conference of the program tests (source/app/tests/conference_harness.py, in a network namespace
of its own), an xlogo window on the display, and a third participant peer started with that
display. Each round, on the same window, to a receiving participant peer that joins for the round
(a peer asks for each share source once, by its source object and id, and a share that comes
again may get the old one's address):
- "gui": the window chosen in the call window's share drop-down (xdotool on the real toolbar),
  from the click on its row to the first share picture the receiver decodes; "Stop Sharing";
- "capturer": the participant peer's own window share of the same window (the capturer's share
  path without the GUI), from its "share" command to the first picture the receiver decodes.
Prints "share ROAD MILLISECONDS" per round (a lost round says so instead). The receiver is asked
for its decoded count every 10 ms or so (one command to its process), which bounds the resolution.

Usage: call_window_share_bench.py <program> <artefacts folder>
"""
import os
import statistics
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
# A round whose share brings no picture this long is counted lost and left out of the medians.
LOST_AFTER = 20
sys.path.insert(0, os.path.join(HERE, "..", "..", "source", "app", "tests"))
import conference_harness as ch  # noqa: E402
import conference_share_test as cst  # noqa: E402
import desktop_program_test as dp  # noqa: E402


def first_picture(road, peer, start, before, limit=60):
    """Milliseconds from start until peer decoded more share pictures than before, or None."""
    end = start + limit
    while time.monotonic() < end:
        if road.peer_count(peer, "received application") > before:
            return (time.monotonic() - start) * 1000.0
        time.sleep(0.005)
    return None


def main():
    if len(sys.argv) < 3:
        print(__doc__)
        return 2
    dp.PROGRAM = os.path.abspath(sys.argv[1])
    dp.ARTEFACTS = os.path.abspath(sys.argv[2])
    if ch.Conference.missing():
        print("skipped: %s is missing" % ch.Conference.missing())
        return 77
    if not ch.enter_private_network():
        print("skipped: no network namespace can be made here")
        return 77
    rounds = int(os.environ.get("KEM_BENCH_SHARE_ROUNDS", "5"))
    road = cst.ConferenceShareTest("test_shares_and_layout_from_the_call_window")
    road.setUp()
    try:
        display, user = road.display, road.user
        road.conference = conference = ch.Conference(user, router_arguments=["--watchdog-ms", "0"])
        helper = dp.free_port()
        conference.sign_in(display, ZIVRA_HELPER_PORT=str(helper))
        if not conference.join_by_link(display, helper, len(conference.router_joins())):
            print("no join")
            return 1
        dee = conference._peer([os.environ["ZD_PARTICIPANT_PEER"], "--app", "--user", "dee", "--display",
                                display.name])
        if ch.Conference.run(dee, "join scip:%s@127.0.0.1:%d;transport=TCP"
                             % (conference.ROOM, conference.router.port)) != "1" or \
                not dp.wait_for(lambda: ch.Conference.run(dee, "connected") == "1", 60):
            print("the sharing peer did not join")
            return 1
        window = road.xlogo("ShareMe", "240x180+20+20", "red", "white")
        times = {"gui": [], "capturer": []}
        for n in range(rounds):
            # A receiver of its own each round: the peer asks for each share source once, by the
            # source object and id, and a share that comes again may get the old one's address.
            bo = conference._peer([os.environ["ZD_PARTICIPANT_PEER"], "--app", "--user", "r%d" % n])
            if ch.Conference.run(bo, "join scip:%s@127.0.0.1:%d;transport=TCP"
                                 % (conference.ROOM, conference.router.port)) != "1" or \
                    not dp.wait_for(lambda: ch.Conference.run(bo, "connected") == "1", 60):
                print("round %d: the receiver did not join" % n)
                return 1
            # The call window's share drop-down.
            bar, menu = road.open_drop_down(cst.SHARE_BUTTON_X, 40)
            before = road.peer_count(bo, "received application")
            start = time.monotonic()
            road.click(menu[0] + 50, menu[1] + cst.SHARE_ROW[0])
            ms = first_picture(road, bo, start, before, LOST_AFTER)
            if ms is None:
                print("round %d: the call window's share: no picture at the peer within %d s (lost)" % (n, LOST_AFTER))
            else:
                times["gui"].append(ms)
                print("share gui %.1f" % ms, flush=True)
            bar, menu = road.open_drop_down(cst.SHARE_BUTTON_X, 40)
            road.click(menu[0] + 50, menu[1] + cst.SHARE_ROW[0] + 2 * cst.SHARE_ROW[1] + 3)
            if not dp.wait_for(lambda: road.peer_count(bo, "shares") == 0, 60):
                print("round %d: the call window's share did not end" % n)
                return 1
            # The capturer's own share of the same window, by the peer on the same display.
            before = road.peer_count(bo, "received application")
            start = time.monotonic()
            if ch.Conference.run(dee, "share " + window) != "1":
                print("round %d: the peer's share did not start" % n)
                return 1
            ms = first_picture(road, bo, start, before, LOST_AFTER)
            if ms is None:
                print("round %d: the peer's share: no picture at the peer within %d s (lost)" % (n, LOST_AFTER))
            else:
                times["capturer"].append(ms)
                print("share capturer %.1f" % ms, flush=True)
            ch.Conference.run(dee, "unshare")
            if not dp.wait_for(lambda: road.peer_count(bo, "shares") == 0, 60):
                print("round %d: the peer's share did not end" % n)
                return 1
            ch.Conference.run(bo, "leave", 10)
            bo.process.stdin.write("quit\n")
            bo.process.stdin.flush()
            bo.process.wait(10)
        if not times["gui"] or not times["capturer"]:
            print("no round of one of the roads came through")
            return 1
        gui, capturer = statistics.median(times["gui"]), statistics.median(times["capturer"])
        print("median: call window %.1f ms, capturer %.1f ms, ratio %.2f" % (gui, capturer, gui / capturer))
        return 0
    finally:
        road.tearDown()


if __name__ == "__main__":
    sys.exit(main())
