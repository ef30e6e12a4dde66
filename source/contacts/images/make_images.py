#!/usr/bin/env python3
"""Writes the contacts area's images (PNG, RGBA) into the folder given: make_images.py <folder>.
Status icons of people and rooms (list 28 x 28, detail 64 x 64), the search field's glasses
(14 x 16) and sweeping strips (206 x 3), the add-to-favorites button and its check (19 x 19),
the green action button (340 x 40, stretched when drawn), the favorites window's and popover's
button glyphs (settings, meeting, room details, mail, lock, star, the connection choices) and the
ring-back window's logo. Pure Python (zlib, struct).
"""
import math
import os
import struct
import sys
import zlib

CLEAR = (0, 0, 0, 0)
WHITE = (255, 255, 255, 255)
GREEN = (46, 174, 82, 255)
AMBER = (236, 160, 30, 255)
RED = (214, 48, 49, 255)
GREY = (150, 156, 166, 255)
BLUE = (40, 110, 200, 255)
DARK = (70, 76, 86, 255)


sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "tools", "images"))
from zdpng import write_png  # noqa: E402  (the one PNG writer of the build's image scripts)


def person(colour, mark=None):
    """A head and shoulders in the status colour; mark(u, v) in unit coordinates paints white."""
    def shape(u, v):
        if mark and mark(u, v):
            return WHITE
        if math.hypot(u - 0.5, v - 0.33) <= 0.2:
            return colour
        if v >= 0.58 and math.hypot((u - 0.5) / 0.4, (v - 1.0) / 0.42) <= 1.0:
            return colour
        return CLEAR
    return shape


def room(colour, mark=None):
    """A door in a frame in the status colour."""
    def shape(u, v):
        if 0.15 <= u <= 0.85 and 0.1 <= v <= 0.92:
            inner = 0.28 <= u <= 0.72 and 0.22 <= v <= 0.92
            if inner and mark and mark(u, v):
                return colour  # the mark on the open door
            return WHITE if inner and not (0.6 <= u <= 0.66 and 0.55 <= v <= 0.62) else colour
        return CLEAR
    return shape


def scaled(shape, size):
    return lambda x, y: shape((x + 0.5) / size, (y + 0.5) / size)


def bar(u, v):
    return 0.42 <= u <= 0.58 and 0.45 <= v <= 0.75


def lock(u, v):
    return (0.36 <= u <= 0.64 and 0.5 <= v <= 0.78) or (abs(math.hypot(u - 0.5, v - 0.5) - 0.11) <= 0.035 and v < 0.5)


def dots(u, v):
    return 0.5 <= v <= 0.62 and any(abs(u - c) <= 0.05 for c in (0.38, 0.5, 0.62))


ICONS = {
    "contact_available": person(GREEN),
    "contact_busy": person(RED),
    "contact_offline": person(GREY),
    "contact_external": person(BLUE),
    "room_empty": room(GREEN),
    "room_full": room(RED, bar),
    "room_lock": room(DARK, lock),
    "room_pin": room(AMBER, dots),
    "room_occupied": room(AMBER),
}


def glass(colour):
    def pixel(x, y):
        d = math.hypot(x + 0.5 - 6, y + 0.5 - 6)
        if abs(d - 4.2) <= 0.9:
            return colour
        if x >= 8 and y >= 8 and abs((x - y)) <= 1 and x <= 12:
            return colour
        return CLEAR
    return pixel


def cross(x, y):
    d = math.hypot(x + 0.5 - 7, y + 0.5 - 8)
    if d > 6.5:
        return CLEAR
    if abs((x - 7) - (y - 8)) <= 0.7 or abs((x - 7) + (y - 8)) <= 0.7:
        return WHITE if d <= 4 else GREY
    return GREY


def strip(rightbound):
    def pixel(x, y):
        t = x / 205.0
        a = int(255 * (t if rightbound else 1 - t))
        return (46, 174, 82, a)
    return pixel


def plus(colour):
    def pixel(x, y):
        if math.hypot(x + 0.5 - 9.5, y + 0.5 - 9.5) > 9:
            return CLEAR
        if (8 <= x <= 10 and 4 <= y <= 14) or (8 <= y <= 10 and 4 <= x <= 14):
            return WHITE
        return colour
    return pixel


def check(x, y):
    if math.hypot(x + 0.5 - 9.5, y + 0.5 - 9.5) > 9:
        return CLEAR
    on = (abs(y - (x + 4)) <= 1 and 4 <= x <= 8) or (abs(y - (22 - x)) <= 1 and 8 <= x <= 14)
    return WHITE if on else GREEN


def button(top, bottom):
    def pixel(x, y):
        # Rounded corners of radius 6.
        cx = min(max(x, 6), 333)
        cy = min(max(y, 6), 33)
        if math.hypot(x + 0.5 - cx - 0.5, y + 0.5 - cy - 0.5) > 6:
            return CLEAR
        t = y / 39.0
        return tuple(int(a + (b - a) * t) for a, b in zip(top, bottom)) + (255,)
    return pixel


# The favorites window's and popover's button glyphs, in unit coordinates: True paints.
def gear(u, v):
    d = math.hypot(u - 0.5, v - 0.5)
    teeth = d <= 0.36 and abs(math.sin(4 * math.atan2(v - 0.5, u - 0.5))) < 0.45
    return (0.16 <= d <= 0.3) or (0.3 < d and teeth)


def calendar(u, v):
    frame = 0.18 <= u <= 0.82 and 0.22 <= v <= 0.82
    inner = 0.24 <= u <= 0.76 and 0.36 <= v <= 0.76
    rings = 0.28 <= v <= 0.3 or (0.14 <= v <= 0.28 and any(abs(u - c) <= 0.03 for c in (0.35, 0.65)))
    return (frame and not inner) or rings or (inner and (0.5 <= u <= 0.6 and 0.5 <= v <= 0.6))


def more_dots(u, v):
    return any(math.hypot(u - c, v - 0.5) <= 0.07 for c in (0.3, 0.5, 0.7))


def envelope(u, v):
    if not (0.2 <= u <= 0.8 and 0.3 <= v <= 0.72):
        return False
    edge = u <= 0.23 or u >= 0.77 or v <= 0.33 or v >= 0.69
    flap = abs((v - 0.3) - 0.7 * min(u - 0.2, 0.8 - u)) <= 0.03
    return edge or flap


def padlock(closed):
    def glyph(u, v):
        body = 0.3 <= u <= 0.7 and 0.48 <= v <= 0.8
        shackle_centre = 0.5 if closed else 0.62
        ring = abs(math.hypot(u - shackle_centre, v - 0.42) - 0.14) <= 0.035 and v <= 0.48
        if not closed and u < 0.5 and v > 0.4:
            ring = False
        return body or ring
    return glyph


def star(u, v):
    a = math.atan2(v - 0.52, u - 0.5) + math.pi / 2
    r = math.hypot(u - 0.5, v - 0.52)
    k = math.cos(math.pi / 5) / math.cos(((a % (2 * math.pi / 5)) - math.pi / 5))
    return r <= 0.42 * (0.5 + 0.5 * k) * (0.55 + 0.45 * abs(math.cos(2.5 * a)))


def camera(u, v):
    return (0.15 <= u <= 0.62 and 0.32 <= v <= 0.68) or (0.62 < u <= 0.85 and abs(v - 0.5) <= (u - 0.62) * 0.8 + 0.04)


def microphone(u, v):
    capsule = 0.4 <= u <= 0.6 and 0.18 <= v <= 0.55
    cup = abs(math.hypot(u - 0.5, v - 0.5) - 0.18) <= 0.03 and v >= 0.5
    return capsule or cup or (0.47 <= u <= 0.53 and 0.68 <= v <= 0.82)


def speaker(u, v):
    box = 0.18 <= u <= 0.34 and 0.4 <= v <= 0.6
    cone = 0.34 < u <= 0.55 and abs(v - 0.5) <= 0.1 + (u - 0.34) * 1.0
    wave = u > 0.6 and abs(math.hypot(u - 0.45, v - 0.5) - 0.28) <= 0.03
    return box or cone or wave


def slashed(glyph):
    return lambda u, v: glyph(u, v) or (abs(u - v) <= 0.05 and 0.12 <= u <= 0.88)


def glyph_image(glyph, colour, size, background=CLEAR):
    return lambda x, y: colour if glyph((x + 0.5) / size, (y + 0.5) / size) else background


def logo(x, y):
    u, v = (x + 0.5) / 151, (y + 0.5) / 50
    if 0.02 <= u <= 0.3 and 0.1 <= v <= 0.9:
        return GREEN if abs((v - 0.1) - (0.9 - 0.1) * (u - 0.02) / 0.28) > 0.12 or v < 0.25 or v > 0.75 else WHITE
    return CLEAR


def round_glyph(colour, kind):
    """A 26 x 26 disc with a white plus or minus."""
    def pixel(x, y):
        if math.hypot(x + 0.5 - 13, y + 0.5 - 13) > 12:
            return CLEAR
        horizontal = 11 <= y <= 14 and 6 <= x <= 19
        vertical = 11 <= x <= 14 and 6 <= y <= 19
        return WHITE if horizontal or (kind == "plus" and vertical) else colour
    return pixel


def flat_button(fill, frame):
    """A rectangle with a one-pixel frame (the text is drawn by the button)."""
    def pixel(x, y):
        return frame if x in (0, 58) or y in (0, 25) else fill
    return pixel


def main():
    out = sys.argv[1]
    new = os.path.join(out, "FavoritesWindow-4-2014")
    old = os.path.join(out, "FavoritesWindow")
    for stem, shape in ICONS.items():
        write_png(os.path.join(new, "list_%s.png" % stem), 28, 28, scaled(shape, 28))
        write_png(os.path.join(new, "detail_%s.png" % stem), 64, 64, scaled(shape, 64))
    write_png(os.path.join(new, "searchicon_inactive.png"), 14, 16, glass(GREY))
    write_png(os.path.join(new, "searchicon_rollover.png"), 14, 16, glass(DARK))
    write_png(os.path.join(new, "searchicon_active.png"), 14, 16, cross)
    write_png(os.path.join(new, "btn_green.png"), 340, 40, button((86, 196, 110), (38, 150, 70)))
    write_png(os.path.join(new, "btn_green_tap.png"), 340, 40, button((30, 120, 56), (50, 160, 80)))
    write_png(os.path.join(new, "btn_green_disabled.png"), 340, 40, button((190, 210, 196), (160, 180, 166)))
    write_png(os.path.join(old, "searching_rightbound.png"), 206, 3, strip(True))
    write_png(os.path.join(old, "searching_leftbound.png"), 206, 3, strip(False))
    write_png(os.path.join(old, "add_fav.png"), 19, 19, plus(GREEN))
    write_png(os.path.join(old, "add_fav_pressed.png"), 19, 19, plus(DARK))
    write_png(os.path.join(old, "green_check.png"), 19, 19, check)
    # Buttons: normal grey, rollover dark, tap green.
    for stem, glyph, w, h in (("btn_settings", gear, 38, 35), ("btn_meeting", calendar, 38, 35),
                              ("btn_more", more_dots, 61, 34), ("btn_mail", envelope, 61, 34),
                              ("btn_lock_on", padlock(True), 61, 34), ("btn_lock_off", padlock(False), 61, 34)):
        side = min(w, h)
        for suffix, colour in (("", GREY), ("_rollover", DARK), ("_tap", GREEN)):
            g = glyph_image(glyph, colour, side)
            write_png(os.path.join(new, "%s%s.png" % (stem, suffix)), w, h,
                      lambda x, y, g=g, w=w, side=side: g(x - (w - side) // 2, y) if 0 <= x - (w - side) // 2 < side else CLEAR)
    write_png(os.path.join(new, "star_on.png"), 25, 25, glyph_image(star, AMBER, 25))
    write_png(os.path.join(new, "star_on_rollover.png"), 25, 25, glyph_image(star, DARK, 25))
    mute = os.path.join(new, "PopoverMute")
    for stem, glyph in (("tb_camera_on", camera), ("tb_camera_useroff", slashed(camera)), ("tb_mic_on", microphone),
                        ("tb_mic_user_mute", slashed(microphone)), ("tb_volume_on", speaker),
                        ("tb_volume_mute", slashed(speaker))):
        off = "off" in stem or "mute" in stem
        write_png(os.path.join(mute, "%s_reg.png" % stem), 30, 30, glyph_image(glyph, RED if off else DARK, 30))
        write_png(os.path.join(mute, "%s_press.png" % stem), 30, 30, glyph_image(glyph, GREEN, 30))
    write_png(os.path.join(old, "popup_zivra.png"), 151, 50, logo)
    # The room-details window's link buttons (":/images/btn_*.png").
    write_png(os.path.join(out, "btn_new.png"), 26, 26, round_glyph(GREEN, "plus"))
    write_png(os.path.join(out, "btn_remove.png"), 26, 26, round_glyph(RED, "minus"))
    write_png(os.path.join(out, "btn_copy.png"), 59, 26, flat_button((238, 244, 252, 255), BLUE))
    write_png(os.path.join(out, "btn_copy_tap.png"), 59, 26, flat_button((206, 224, 246, 255), BLUE))
    write_png(os.path.join(out, "btn_copy_disabled.png"), 59, 26, flat_button((240, 240, 240, 255), GREY))


if __name__ == "__main__":
    main()
