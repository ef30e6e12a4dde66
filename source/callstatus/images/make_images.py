#!/usr/bin/env python3
"""Writes the CPU dial's three pictures (PNG, RGBA, 150 x 150 each) into the folder given:
make_images.py <folder>. The dial's pivot is the pictures' centre; at rest (turn 0) the needle
and the peak mark point to the dial's start, down and to the left, and a turn of 217 degrees
clockwise reaches the far end of the scale (100).
Pure Python (math, zlib): the build needs no image tool.
"""
import math
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "tools", "images"))
from zdpng import write_png  # noqa: E402  (the one PNG writer of the build's image scripts)

SIZE = 150
C = SIZE / 2.0
CLEAR = (0, 0, 0, 0)
FACE = (40, 44, 52, 255)
RIM = (96, 104, 118, 255)
TICK = (220, 224, 230, 255)
HOT = (214, 48, 49, 255)
NEEDLE = (250, 178, 40, 255)
PEAK = (214, 48, 49, 255)
# The scale starts 108.5 degrees clockwise from "up" turned back, so that 0..217 is symmetric.
START = -108.5


def polar(x, y):
    dx, dy = x + 0.5 - C, y + 0.5 - C
    radius = math.hypot(dx, dy)
    # Degrees clockwise from straight up.
    angle = math.degrees(math.atan2(dx, -dy))
    return radius, angle


def background(x, y):
    radius, angle = polar(x, y)
    if radius > 74:
        return CLEAR
    if radius > 70:
        return RIM
    turned = (angle - START) % 360
    if 56 <= radius <= 66 and turned <= 217:
        step = turned / 2.17
        if abs(step - round(step / 10) * 10) * 2.17 < 1.2:
            return HOT if step > 80 else TICK
    return FACE


def hand(colour, inner, outer, width):
    def pixel(x, y):
        dx, dy = x + 0.5 - C, y + 0.5 - C
        # The pointer's direction at rest: the scale's start.
        a = math.radians(START)
        ux, uy = math.sin(a), -math.cos(a)
        along = dx * ux + dy * uy
        across = abs(-dx * uy + dy * ux)
        if inner <= along <= outer and across <= width * (1 - max(along, 0) / (outer + 1)) + 0.6:
            return colour
        if math.hypot(dx, dy) <= (5 if inner < 0 else 0):
            return colour
        return CLEAR
    return pixel


def main():
    folder = sys.argv[1]
    os.makedirs(folder, exist_ok=True)
    write_png(os.path.join(folder, "stats_cpu_gauge_bk.png"), SIZE, SIZE, background)
    write_png(os.path.join(folder, "stats_cpu_gauge_hand.png"), SIZE, SIZE, hand(NEEDLE, -8, 60, 3.0))
    write_png(os.path.join(folder, "stats_cpu_gauge_bug.png"), SIZE, SIZE, hand(PEAK, 62, 72, 4.0))


if __name__ == "__main__":
    main()
