#!/usr/bin/env python3
"""Writes the configuration window's section icons (PNG, RGBA, 32 x 32) into the folder given:
make_images.py <folder>. Status (a gauge), network (linked nodes), devices (a microphone),
video (a camera) and options (a gear). Pure Python (math and the build's one PNG writer).
"""
import math
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "tools", "images"))
from zdpng import write_png  # noqa: E402  (the one PNG writer of the build's image scripts)

SIZE = 32
CLEAR = (0, 0, 0, 0)
BLUE = (40, 110, 200, 255)
DARK = (70, 76, 86, 255)
GREEN = (46, 174, 82, 255)
WHITE = (255, 255, 255, 255)


def segment(u, v, a, b, width):
    """Whether (u, v) lies within width/2 of the segment a-b."""
    (ax, ay), (bx, by) = a, b
    dx, dy = bx - ax, by - ay
    t = max(0.0, min(1.0, ((u - ax) * dx + (v - ay) * dy) / (dx * dx + dy * dy)))
    return math.hypot(u - (ax + t * dx), v - (ay + t * dy)) <= width / 2


def status(u, v):
    r = math.hypot(u - 0.5, v - 0.62)
    if segment(u, v, (0.5, 0.62), (0.72, 0.36), 0.07):
        return DARK
    if 0.34 <= r <= 0.44 and v <= 0.64:
        return GREEN if u > 0.5 else BLUE
    if r <= 0.06:
        return DARK
    return CLEAR


def network(u, v):
    nodes = [(0.5, 0.2), (0.2, 0.78), (0.8, 0.78)]
    for n in nodes:
        if math.hypot(u - n[0], v - n[1]) <= 0.13:
            return BLUE
    for a, b in ((nodes[0], nodes[1]), (nodes[0], nodes[2]), (nodes[1], nodes[2])):
        if segment(u, v, a, b, 0.06):
            return DARK
    return CLEAR


def devices(u, v):
    if 0.36 <= u <= 0.64 and 0.1 <= v <= 0.55 or math.hypot(u - 0.5, v - 0.1) <= 0.14 and v < 0.1 \
            or math.hypot(u - 0.5, v - 0.55) <= 0.14 and v > 0.55:
        return BLUE
    r = math.hypot(u - 0.5, v - 0.52)
    if 0.22 <= r <= 0.28 and v >= 0.52:
        return DARK
    if segment(u, v, (0.5, 0.78), (0.5, 0.9), 0.06) or segment(u, v, (0.34, 0.9), (0.66, 0.9), 0.06):
        return DARK
    return CLEAR


def video(u, v):
    if 0.08 <= u <= 0.66 and 0.28 <= v <= 0.72:
        return WHITE if math.hypot(u - 0.37, v - 0.5) <= 0.1 else BLUE
    if 0.66 <= u <= 0.94 and abs(v - 0.5) <= 0.22 * (u - 0.62) / 0.32:
        return DARK
    return CLEAR


def options(u, v):
    r = math.hypot(u - 0.5, v - 0.5)
    angle = math.atan2(v - 0.5, u - 0.5)
    teeth = 0.36 + 0.08 * (1 if math.cos(8 * angle) > 0.3 else 0)
    if r <= 0.12:
        return CLEAR
    if r <= teeth:
        return DARK
    return CLEAR


ICONS = {"status": status, "network": network, "devices": devices, "video": video, "options": options}


def main():
    folder = sys.argv[1]
    for name, shape in ICONS.items():
        write_png(os.path.join(folder, "config_section_%s.png" % name), SIZE, SIZE,
                  lambda x, y, s=shape: s((x + 0.5) / SIZE, (y + 0.5) / SIZE))


if __name__ == "__main__":
    main()
