#!/usr/bin/python3
"""Counts the pictures the X server is given, per drawable, for a while (the RECORD extension):
every PutImage and MIT-SHM PutImage request of every client. Runs with the distribution's Python
(python3-xlib).

Usage: count_puts.py SECONDS   (DISPLAY from the environment)
Prints one line per drawable: "<drawable> <count>", then "done".
"""
import os
import struct
import sys
import threading
import time

# Linux's X clients reach a local display through its abstract socket first, which belongs to the
# network namespace the server runs in; python-xlib takes the socket file when there is one, which
# may be another namespace's server of the same number. Here the abstract socket comes first too.
_exists = os.path.exists
os.path.exists = lambda path: False if str(path).startswith("/tmp/.X11-unix/") else _exists(path)

from Xlib import display  # noqa: E402
from Xlib.ext import record  # noqa: E402

PUT_IMAGE = 72  # the core PutImage request


def main():
    seconds = float(sys.argv[1])
    control = display.Display()
    recorder = display.Display()
    shm = control.query_extension("MIT-SHM")
    shm_major = shm.major_opcode if shm else 0
    context = recorder.record_create_context(0, [record.AllClients], [{
        "core_requests": (PUT_IMAGE, PUT_IMAGE),
        "core_replies": (0, 0),
        "ext_requests": (shm_major, shm_major, 3, 3) if shm_major else (0, 0, 0, 0),
        "ext_replies": (0, 0, 0, 0),
        "delivered_events": (0, 0),
        "device_events": (0, 0),
        "errors": (0, 0),
        "client_started": False,
        "client_died": False,
    }])
    counts = {}

    def seen(reply):
        if reply.category != record.FromClient or reply.client_swapped:
            return
        data = reply.data
        while len(data) >= 8:
            opcode = data[0]
            length = struct.unpack("=H", data[2:4])[0] * 4
            if length == 0:  # a big request: its length follows
                if len(data) < 12:
                    break
                length = struct.unpack("=I", data[4:8])[0] * 4
                drawable = struct.unpack("=I", data[8:12])[0]
            else:
                drawable = struct.unpack("=I", data[4:8])[0]
            if opcode == PUT_IMAGE or (opcode == shm_major and data[1] == 3):
                counts[drawable] = counts.get(drawable, 0) + 1
            if length <= 0:
                break
            data = data[length:]

    worker = threading.Thread(target=lambda: recorder.record_enable_context(context, seen), daemon=True)
    worker.start()
    time.sleep(seconds)
    control.record_disable_context(context)
    control.flush()
    worker.join(10)
    for drawable, count in sorted(counts.items()):
        print("%d %d" % (drawable, count))
    print("done")
    sys.stdout.flush()


if __name__ == "__main__":
    main()
