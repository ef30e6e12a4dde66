#!/usr/bin/env python3
"""Writes the call window's toolbar images (PNG, RGBA) into the folder given: make_images.py <folder>.
Toolbar buttons and their arrow overlays 55 x 47, the clock and timer icons 55 x 47, the level
drop-down's background 58 x 181 with its knob 26 x 15, cog 58 x 30 and energy strip 6 x 120, the
floating toolbar's background, the mute indicators 32 x 32 and the share list's 16 x 16 icons.
Pure Python (zlib, struct).
"""
import math
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "tools", "images"))
from zdpng import write_png  # noqa: E402  (the one PNG writer of the build's image scripts)

CLEAR = (0, 0, 0, 0)
WHITE = (255, 255, 255, 255)
DARK = (83, 83, 83, 255)
GREY = (160, 163, 150, 255)
GREEN = (120, 180, 40, 255)
RED = (214, 48, 49, 255)
BLUE = (40, 110, 200, 255)


def disc(cx, cy, r, inside, outside=CLEAR):
    return lambda x, y: inside if math.hypot(x + 0.5 - cx, y + 0.5 - cy) <= r else outside


def button(colour):
    """A toolbar button face: a rounded square of the colour in the 55 x 47 cell."""
    def pixel(x, y):
        cx = min(max(x, 13), 41)
        cy = min(max(y, 9), 37)
        if math.hypot(x - cx, y - cy) > 6:
            return CLEAR
        return colour
    return pixel


def arrow(colour):
    """The drop-down arrow in its zone (18, 8)-(37, 19): a small downward triangle."""
    def pixel(x, y):
        if 18 <= x <= 37 and 8 <= y <= 19:
            dx = abs(x - 27.5)
            return colour if 10 <= y <= 17 and dx <= (17 - y) + 0.5 else (255, 255, 255, 90)
        return CLEAR
    return pixel


def clock(hands):
    def pixel(x, y):
        d = math.hypot(x + 0.5 - 27.5, y + 0.5 - 14.5)
        if 8 <= d <= 10:
            return DARK
        if d < 8 and hands(x - 27, y - 14):
            return DARK
        return CLEAR
    return pixel


def slider_background(x, y):
    if 26 <= x <= 31 and 30 <= y <= 150:
        return (220, 222, 212, 255)
    return (245, 245, 240, 255)


def knob(x, y):
    return (90, 95, 80, 255) if 2 <= y <= 12 else CLEAR


def cog(pressed):
    base = (200, 200, 195, 255) if pressed else (235, 235, 230, 255)
    def pixel(x, y):
        d = math.hypot(x + 0.5 - 29, y + 0.5 - 15)
        if d <= 4:
            return base
        if d <= 9 or (d <= 11 and int(math.degrees(math.atan2(y - 15, x - 29)) // 30) % 2 == 0):
            return DARK
        return base
    return pixel


def strip(x, y):
    t = y / 119.0
    return (int(220 * (1 - t) + 60 * t), int(60 * (1 - t) + 200 * t), 40, 255)


def mute(kind):
    def pixel(x, y):
        if math.hypot(x + 0.5 - 16, y + 0.5 - 16) > 15:
            return CLEAR
        if abs((x - 16) - (y - 16)) <= 1:
            return WHITE
        if kind == "mic" and 12 <= x <= 19 and 6 <= y <= 20:
            return WHITE
        if kind == "camera" and 7 <= x <= 20 and 11 <= y <= 21:
            return WHITE
        if kind == "speaker" and 8 <= x <= 14 and 12 <= y <= 20:
            return WHITE
        return RED
    return pixel


def icon(colour, mark):
    def pixel(x, y):
        if mark(x, y):
            return colour
        return CLEAR
    return pixel


def main():
    out = sys.argv[1]
    tb = os.path.join(out, "toolbar")
    write_png(os.path.join(tb, "tb_arrow_reg.png"), 55, 47, arrow((110, 110, 110, 255)))
    write_png(os.path.join(tb, "tb_arrow_press.png"), 55, 47, arrow((20, 20, 20, 255)))
    write_png(os.path.join(tb, "tb_button_reg.png"), 55, 47, button(GREY))
    write_png(os.path.join(tb, "tb_button_press.png"), 55, 47, button(DARK))
    write_png(os.path.join(tb, "tb_button_alt.png"), 55, 47, button(GREEN))
    write_png(os.path.join(tb, "tb_button_highlight.png"), 55, 47, button((255, 255, 255, 80)))
    write_png(os.path.join(tb, "tb_clock.png"), 55, 47, clock(lambda dx, dy: (dx == 0 and -6 <= dy <= 0) or (dy == 0 and 0 <= dx <= 4)))
    write_png(os.path.join(tb, "tb_timer.png"), 55, 47, clock(lambda dx, dy: dx == 0 and -6 <= dy <= 0))
    write_png(os.path.join(tb, "tb_dropdown_slider_config.png"), 58, 181, slider_background)
    write_png(os.path.join(tb, "tb_dropdown_slider_config_knob.png"), 26, 15, knob)
    write_png(os.path.join(tb, "tb_dropdown_slider_config_cog_reg.png"), 58, 30, cog(False))
    write_png(os.path.join(tb, "tb_dropdown_slider_config_cog_press.png"), 58, 30, cog(True))
    write_png(os.path.join(tb, "tb_dropdown_slider_energy_strip.png"), 6, 120, strip)
    write_png(os.path.join(tb, "floating_toolbar_bg.png"), 64, 16, lambda x, y: (60, 60, 60, 110))
    cw = os.path.join(out, "CallWindow")
    for kind, name in (("mic", "microphoneMute"), ("camera", "cameraMute"), ("speaker", "speakerMute")):
        write_png(os.path.join(cw, name + ".png"), 32, 32, mute(kind))
    write_png(os.path.join(out, "contact_sharing.png"), 16, 16, icon(BLUE, lambda x, y: 2 <= x <= 13 and 3 <= y <= 11 or (6 <= x <= 9 and 12 <= y <= 13)))
    write_png(os.path.join(out, "share_no_icon.png"), 16, 16, icon(GREY, lambda x, y: 2 <= x <= 13 and 2 <= y <= 13))
    write_png(os.path.join(out, "share_screen.png"), 16, 16, icon(DARK, lambda x, y: 1 <= x <= 14 and 2 <= y <= 10 or (5 <= x <= 10 and 12 <= y <= 13)))
    write_png(os.path.join(out, "share_stop.png"), 16, 16, icon(RED, lambda x, y: 3 <= x <= 12 and 3 <= y <= 12))
    write_png(os.path.join(out, "share_exit.png"), 16, 16, icon(DARK, lambda x, y: abs(x - y) <= 1 or abs(x + y - 15) <= 1))
    write_png(os.path.join(out, "share_start.png"), 16, 16, icon(GREEN, lambda x, y: 4 <= x <= 12 and abs(y - 7.5) <= (12 - x) * 0.6))


if __name__ == "__main__":
    main()
