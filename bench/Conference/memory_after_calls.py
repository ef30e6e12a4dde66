#!/usr/bin/env python3
"""A signed-in client's resident memory before and after calls: the local conference service
(local_conference.py serve, as scripts/run starts it) and one real ZivraDesktop with the first
demo account's profile under Xvfb with openbox and trayer, signed in as the two-clients road
signs in. Idle for IDLE_S, its resident memory (VmRSS, the median of the last samples, one a
second) is the figure before any call; then CALLS times it joins the demo room (its two
participant peers sending video and a tone), stays CALL_S, leaves (the call window's close) and
sits idle IDLE_S again, the figure after that call. The last line reads
"result-memory BEFORE AFTER-1 ... AFTER-N ratio LAST/BEFORE aim 1.10" (MB); the aim is the
signed-in idle figure back within 10 % of its value before the first call.

    memory_after_calls.py PROGRAM [CALLS] [CALL_S] [IDLE_S]

Peers from the environment as in the program tests. Exits 77 when a tool, a peer or network
namespaces are missing.
"""
import json
import os
import shutil
import statistics
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "source", "app", "tests"))
sys.path.insert(0, HERE)
import conference_bench as cb  # noqa: E402
import desktop_program_test as dp  # noqa: E402
import two_clients_program_test as tc  # noqa: E402

AIM = 1.10


def idle_rss(pid, seconds):
    """The median of the last half of a second-by-second VmRSS over seconds of idling (MB)."""
    samples = []
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        samples.append(cb.rss_mb(pid))
        time.sleep(1)
    return statistics.median(samples[len(samples) // 2:]) if samples else 0.0


def main():
    if len(sys.argv) < 2:
        print(__doc__)
        return 2
    dp.PROGRAM = os.path.abspath(sys.argv[1])
    calls = int(sys.argv[2]) if len(sys.argv) > 2 else 2
    call_s = float(sys.argv[3]) if len(sys.argv) > 3 else 30.0
    idle_s = float(sys.argv[4]) if len(sys.argv) > 4 else 30.0
    dp.ARTEFACTS = tempfile.mkdtemp(prefix="zd-memory-bench-")
    absent = cb.cannot_run([])
    if absent:
        print("skipped: %s" % absent)
        return 77
    display = dp.Display()
    display.start_trayer()
    folder = tempfile.mkdtemp(prefix="zd-memory-bench-")
    service = cb.SizedService(folder, (640, 360))
    client = None
    try:
        if not dp.wait_for(lambda: "ready" in service.lines or service.process.poll() is not None, 300) \
                or "ready" not in service.lines:
            raise RuntimeError("the service did not start: %s" % service.lines[-10:])
        with open(service.value("state")) as f:
            state = json.load(f)
        client = tc.Client(display, service, state, 0, folder)
        favorites = client.sign_in(tc.TwoClientsRoad("test_two_clients_meet_and_one_leaves"), service.value("portal"))
        figures = [idle_rss(client.process.pid, idle_s)]
        print("signed in, idle, before any call: %.0f MB resident" % figures[0], flush=True)
        for n in range(calls):
            joins = len([l for l in service.lines if l.startswith("join ordered for %s" % client.user)])
            if not client.join(favorites) or not dp.wait_for(
                    lambda: len([l for l in service.lines if l.startswith("join ordered for %s" % client.user)])
                    > joins, 60):
                raise RuntimeError("%s did not join: %s" % (client.user, client.log()[-3000:]))
            time.sleep(call_s)
            in_call = cb.rss_mb(client.process.pid)
            left = len([l for l in service.lines if l.endswith(" left")])
            display.run(["wmctrl", "-i", "-c", client.call])
            if not dp.wait_for(lambda: len([l for l in service.lines if l.endswith(" left")]) > left, 60):
                raise RuntimeError("the call did not end: %s" % service.lines[-10:])
            figures.append(idle_rss(client.process.pid, idle_s))
            print("call %d: %.0f MB resident in the call, %.0f MB idle after it" % (n + 1, in_call, figures[-1]),
                  flush=True)
        ratio = figures[-1] / figures[0] if figures[0] > 0 else 0.0
        print("result-memory %s ratio %.2f aim %.2f" % (" ".join("%.0f" % f for f in figures), ratio, AIM), flush=True)
        return 0
    finally:
        if client:
            client.kill()
        service.stop()
        display.close()
        shutil.rmtree(folder, ignore_errors=True)
        shutil.rmtree(dp.ARTEFACTS, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
