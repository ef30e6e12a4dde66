#!/usr/bin/env python3
"""Writes the call window's status indicators (PNG, RGBA) into the folder given:
make_images.py <folder>. The status bar's 18 x 18 icons and their 32 x 32 full-screen copies:
secure (a green padlock), recording (a red dot), webcasting (a blue dot with waves), alarm
(an orange or red triangle with a mark). Pure Python (zlib, struct).
"""
import math
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "tools", "images"))
from zdpng import write_png  # noqa: E402  (the one PNG writer of the build's image scripts)

CLEAR = (0, 0, 0, 0)
WHITE = (255, 255, 255, 255)
GREEN = (60, 160, 60, 255)
RED = (214, 48, 49, 255)
ORANGE = (240, 150, 30, 255)
BLUE = (40, 110, 200, 255)


def secure(size):
    s = size / 18.0

    def pixel(x, y):
        u, v = x / s, y / s
        if 4 <= u < 14 and 8 <= v < 16:
            return GREEN
        if 6 <= u < 12 and 3 <= v < 8 and not (7.5 <= u < 10.5 and v >= 4.5):
            return GREEN
        return CLEAR
    return pixel


def dot(size, colour, waves):
    c = size / 2.0

    def pixel(x, y):
        d = math.hypot(x + 0.5 - c, y + 0.5 - c)
        if d <= size * 0.25:
            return colour
        if waves and abs(d - size * 0.42) <= size * 0.05:
            return colour
        return CLEAR
    return pixel


def alarm(size, colour):
    def pixel(x, y):
        u, v = (x + 0.5) / size, (y + 0.5) / size
        if v < 0.1 or v > 0.9 or abs(u - 0.5) > (v - 0.1) * 0.6:
            return CLEAR
        if abs(u - 0.5) < 0.06 and (0.35 < v < 0.65 or 0.72 < v < 0.82):
            return WHITE
        return colour
    return pixel


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    for suffix, size in (("_small", 18), ("", 32)):
        write_png(os.path.join(out, "call_icon_secure%s.png" % suffix), size, size, secure(size))
        write_png(os.path.join(out, "call_icon_recording%s.png" % suffix), size, size, dot(size, RED, False))
        write_png(os.path.join(out, "call_icon_webcasting%s.png" % suffix), size, size, dot(size, BLUE, True))
    for colour, name in ((RED, "red"), (ORANGE, "orange")):
        write_png(os.path.join(out, "call_icon_alarm_%s.png" % name), 18, 18, alarm(18, colour))
        write_png(os.path.join(out, "call_icon_alarm_%s_large.png" % name), 32, 32, alarm(32, colour))


if __name__ == "__main__":
    main()
