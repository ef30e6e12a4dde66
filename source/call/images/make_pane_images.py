#!/usr/bin/env python3
"""Writes the images of the call window's panes (PNG, RGBA) into the folder given:
make_pane_images.py <folder>. WaitingRoom.png: the 400 x 400 waiting-room picture (a grey
clock face on white, the hands at ten past ten); toolbar/toast_bg.png: the 617 x 59 background
of the lecture status (a light rounded band). Pure Python (zlib, struct).
"""
import math
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "tools", "images"))
from zdpng import write_png, rounded  # noqa: E402

WHITE = (255, 255, 255, 255)
GREY = (120, 120, 120, 255)
LIGHT = (230, 230, 230, 255)


def waiting_room(x, y):
    dx, dy = x - 199.5, y - 199.5
    r = math.hypot(dx, dy)
    if 150 <= r < 160:
        return GREY
    if r < 150:
        # Two hands: towards ten and towards two o'clock.
        for target, length in ((math.radians(-150), 90), (math.radians(-30), 120)):
            along = dx * math.cos(target) + dy * math.sin(target)
            across = -dx * math.sin(target) + dy * math.cos(target)
            if 0 <= along <= length and abs(across) < 5:
                return GREY
    return WHITE


def main():
    out = sys.argv[1]
    os.makedirs(os.path.join(out, "toolbar"), exist_ok=True)
    write_png(os.path.join(out, "WaitingRoom.png"), 400, 400, waiting_room)
    write_png(os.path.join(out, "toolbar", "toast_bg.png"), 617, 59, rounded(617, 59, LIGHT, 8))


if __name__ == "__main__":
    main()
