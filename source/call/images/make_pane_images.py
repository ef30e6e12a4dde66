#!/usr/bin/env python3
"""Writes the images of the call window's panes (PNG, RGBA) into the folder given:
make_pane_images.py <folder>. WaitingRoom.png: the 400 x 400 waiting-room picture (a grey
clock face on white, the hands at ten past ten); toolbar/toast_bg.png: the 617 x 59 background
of the lecture status (a light rounded band). Also the panes' buttons (PANE_BUTTONS: each a
light glyph on a round or rounded face, its pressed form darker), which draw on the call window's
black. Pure Python (zlib, struct).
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


def glyph_face(width, height, glyph, face, ink, round_face):
    """pixel(x, y) of a button: glyph(u, v) (u, v in 0..1 across the face) in ink on a face that is
    round (a disc) or a rounded rectangle, clear outside."""
    inside = rounded(width, height, face, min(width, height) // 2 if round_face else 4)

    def pixel(x, y):
        base = inside(x, y)
        if base[3] == 0:
            return base
        return ink if glyph((x + 0.5) / width, (y + 0.5) / height) else base
    return pixel


def envelope(u, v):
    box = 0.2 <= u <= 0.8 and 0.3 <= v <= 0.7
    edge = box and (min(u - 0.2, 0.8 - u, v - 0.3, 0.7 - v) < 0.05 or abs((v - 0.3) - 0.67 * abs(u - 0.5)) < 0.05)
    return edge


def plus(u, v):
    return (abs(u - 0.5) < 0.07 and 0.22 <= v <= 0.78) or (abs(v - 0.5) < 0.07 and 0.22 <= u <= 0.78)


def back_arrow(u, v):
    return (0.3 <= u <= 0.75 and abs(v - 0.5) < 0.06) or (0.25 <= u <= 0.5 and abs(abs(v - 0.5) - (u - 0.25)) < 0.07)


def cross(u, v):
    return 0.2 <= u <= 0.8 and 0.2 <= v <= 0.8 and (abs(u - v) < 0.09 or abs(u + v - 1) < 0.09)


def padlock(closed):
    def glyph(u, v):
        body = 0.28 <= u <= 0.72 and 0.48 <= v <= 0.82
        centre = 0.5 if closed else 0.64
        ring = abs(math.hypot(u - centre, v - 0.42) - 0.15) <= 0.05 and v <= 0.48
        if not closed and u < 0.52 and v > 0.36:
            ring = False
        return body or ring
    return glyph


def keypad(u, v):
    # Three rows of three keys.
    return any(abs(u - cu) < 0.07 and abs(v - cv) < 0.11 for cu in (0.3, 0.5, 0.7) for cv in (0.25, 0.5, 0.75))


def gear(u, v):
    a = math.atan2(v - 0.5, u - 0.5)
    r = math.hypot(u - 0.5, v - 0.5)
    teeth = 0.36 if math.cos(8 * a) > 0.3 else 0.28
    return 0.12 < r <= teeth


def speaker(u, v):
    cone = 0.22 <= u <= 0.5 and abs(v - 0.5) <= 0.1 + (u - 0.22) * (0.6 if u > 0.36 else 0.0)
    waves = any(abs(math.hypot(u - 0.45, v - 0.5) - r) < 0.035 for r in (0.2, 0.3)) and u > 0.55
    return cone or waves


LIGHT_FACE = (205, 205, 205, 255)
PRESSED_FACE = (150, 150, 150, 255)
INK = (70, 70, 70, 255)
# (resource path, width, height, glyph, round face, pressed form): what the call window's panes use.
PANE_BUTTONS = [
    ("CallWindow/btn_email.png", 32, 32, envelope, True, False),
    ("CallWindow/btn_email_tap.png", 32, 32, envelope, True, True),
    ("CallWindow/btn_add.png", 32, 32, plus, True, False),
    ("CallWindow/btn_add_tap.png", 32, 32, plus, True, True),
    ("CallWindow/btn_back.png", 32, 32, back_arrow, True, False),
    ("CallWindow/btn_back_tap.png", 32, 32, back_arrow, True, True),
    ("FavoritesWindow/x.png", 18, 19, cross, True, False),
    ("FavoritesWindow/x_pressed.png", 18, 19, cross, True, True),
    ("btn_lock_off.png", 20, 20, padlock(False), False, False),
    ("btn_lock_on.png", 20, 20, padlock(True), False, False),
    ("attendee_dtmf.png", 43, 20, keypad, False, False),
    ("attendee_dtmf_press.png", 43, 20, keypad, False, True),
    ("control_meeting.png", 20, 20, gear, False, False),
    ("control_meeting_press.png", 20, 20, gear, False, True),
    ("active_speaker.png", 32, 32, speaker, True, False),
]


def main():
    out = sys.argv[1]
    for path, width, height, glyph, round_face, pressed in PANE_BUTTONS:
        write_png(os.path.join(out, path), width, height,
                  glyph_face(width, height, glyph, PRESSED_FACE if pressed else LIGHT_FACE, INK, round_face))
    os.makedirs(os.path.join(out, "toolbar"), exist_ok=True)
    write_png(os.path.join(out, "WaitingRoom.png"), 400, 400, waiting_room)
    write_png(os.path.join(out, "toolbar", "toast_bg.png"), 617, 59, rounded(617, 59, LIGHT, 8))


if __name__ == "__main__":
    main()
