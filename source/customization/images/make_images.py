#!/usr/bin/env python3
"""Writes the program's built-in images (PNG, RGBA): "logos" (the customizable logos) or "program"
(tray icons, the pop-up banner and the working window's loader) into the folder given: make_images.py <set> <folder>.

The logo is a rounded square with a white "Z"; each file has the size its windows expect. Pure
Python (zlib, struct): the build needs no image tool.
"""
import os
import struct
import sys
import zlib

LOGOS = [("logoImage.png", 192, 177), ("logo80x80.png", 80, 80), ("logo40x40.png", 40, 40),
         ("logo32x32.png", 32, 32), ("aboutLogo80x80.png", 80, 80)]

BLUE = (24, 102, 196, 255)
WHITE = (255, 255, 255, 255)
CLEAR = (0, 0, 0, 0)


sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "tools", "images"))
from zdpng import rounded, write_png  # noqa: E402  (the one PNG writer of the build's image scripts)


def logo(width, height, colour=BLUE):
    side = min(width, height)
    left, top = (width - side) // 2, (height - side) // 2
    radius = side / 6.0
    stroke = max(2, side // 7)
    inset = side // 5

    def pixel(x, y):
        u, v = x - left, y - top
        if not (0 <= u < side and 0 <= v < side):
            return CLEAR
        # Rounded corners.
        cu = min(max(u, radius), side - 1 - radius)
        cv = min(max(v, radius), side - 1 - radius)
        if (u - cu) ** 2 + (v - cv) ** 2 > radius ** 2:
            return CLEAR
        lo, hi = inset, side - 1 - inset
        if lo <= u <= hi:
            if lo <= v < lo + stroke or hi - stroke < v <= hi:
                return WHITE
            # The diagonal from the top right to the bottom left.
            if lo + stroke <= v <= hi - stroke:
                t = (v - lo) / float(hi - lo)
                centre = hi - t * (hi - lo)
                if abs(u - centre) <= stroke * 0.7:
                    return WHITE
        return colour

    return pixel


GREY = (128, 128, 128, 255)
GREEN = (40, 150, 70, 255)


def banner(width, height):
    mark = logo(height, height)

    def pixel(x, y):
        if x < height:
            return mark(x, y)
        if height // 3 <= y < height - height // 3:
            return BLUE
        return CLEAR

    return pixel


def loader(size):
    """A ring with a gap at the top, so that its turns show."""
    centre = (size - 1) / 2.0

    def pixel(x, y):
        dx, dy = x - centre, y - centre
        radius = (dx * dx + dy * dy) ** 0.5
        if not size * 0.3 <= radius <= size * 0.48:
            return CLEAR
        if dy < 0 and abs(dx) < size * 0.12:
            return CLEAR
        return BLUE

    return pixel


def program_images():
    images = [("trayIcon_enabled.png", 32, 32, logo(32, 32, BLUE)),
              ("trayIcon_disabled.png", 32, 32, logo(32, 32, GREY)),
              ("trayIcon_registered.png", 32, 32, logo(32, 32, GREEN))]
    for step in range(6):
        shade = 90 + step * 25
        images.append(("trayIcon_logging_in_%d.png" % step, 32, 32, logo(32, 32, (24, shade, 196, 255))))
    images.append(("ZDWindow/popup_zivra.png", 282, 93, banner(282, 93)))
    images.append(("ZDWindow/loader.png", 57, 57, loader(57)))
    # The pop-up windows' buttons (the update window's two).
    images.append(("ZDWindow/green_button.png", 175, 49, rounded(175, 49, GREEN, 6)))
    images.append(("ZDWindow/green_button_tap.png", 175, 49, rounded(175, 49, (28, 110, 50, 255), 6)))
    return images


def main():
    kind, out = sys.argv[1], sys.argv[2]
    if kind == "logos":
        images = [(name, w, h, logo(w, h)) for name, w, h in LOGOS]
    else:
        images = program_images()
    for name, width, height, pixel in images:
        path = os.path.join(out, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        write_png(path, width, height, pixel)


if __name__ == "__main__":
    main()
