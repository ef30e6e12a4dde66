#!/usr/bin/env python3
"""Writes the participants panel's images (PNG, RGBA) into the folder given:
make_images.py <folder>. Row buttons 20 x 20 (the presence icons are the contacts area's), the camera-control pad
(background 176 x 164, buttons 35 x 35) and the DTMF keypad (background 140 x 197, keys 40 x 38).
Pure Python (zlib, struct): the build needs no image tool.
"""
import math
import os
import struct
import sys
import zlib

CLEAR = (0, 0, 0, 0)
WHITE = (255, 255, 255, 255)
GREY = (120, 126, 136, 255)
HI = (24, 102, 196, 255)
PRESS = (14, 66, 130, 255)
RED = (214, 48, 49, 255)
GREEN = (46, 174, 82, 255)
PAD = (52, 58, 68, 235)
PAD_KEY = (78, 86, 100, 255)

# A 3 x 5 font for the keypad and a few marks (5 x 5 for "*" and "#").
GLYPHS = {
    "0": ["111", "101", "101", "101", "111"], "1": ["010", "110", "010", "010", "111"],
    "2": ["111", "001", "111", "100", "111"], "3": ["111", "001", "111", "001", "111"],
    "4": ["101", "101", "111", "001", "001"], "5": ["111", "100", "111", "001", "111"],
    "6": ["111", "100", "111", "101", "111"], "7": ["111", "001", "010", "010", "010"],
    "8": ["111", "101", "111", "101", "111"], "9": ["111", "101", "111", "001", "111"],
    # Five wide: in three columns an asterisk has no vertical arm (it reads as a cross) and a hash
    # no gaps at its corners (it reads as an H).
    "*": ["00100", "10101", "01110", "10101", "00100"], "#": ["01010", "11111", "01010", "11111", "01010"],
    "+": ["000", "010", "111", "010", "000"], "-": ["000", "000", "111", "000", "000"],
}


sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "tools", "images"))
from zdpng import write_png  # noqa: E402  (the one PNG writer of the build's image scripts)


def disc(cx, cy, r, colour, inner=None):
    def pixel(x, y):
        d = math.hypot(x + 0.5 - cx, y + 0.5 - cy)
        if inner and inner(x, y):
            return WHITE
        return colour if d <= r else CLEAR
    return pixel


def glyph_test(char, left, top, scale):
    rows = GLYPHS[char]

    def inside(x, y):
        u, v = (x - left) // scale, (y - top) // scale
        return 0 <= u < len(rows[0]) and 0 <= v < 5 and rows[v][u] == "1"
    return inside


def arrow_test(direction, cx, cy, size):
    # A filled triangle pointing in the direction.
    def inside(x, y):
        u, v = x + 0.5 - cx, y + 0.5 - cy
        if direction == "up":
            a, b = -v, u
        elif direction == "down":
            a, b = v, u
        elif direction == "left":
            a, b = -u, v
        else:
            a, b = u, v
        return -size / 2 <= a <= size / 2 and abs(b) <= (size / 2 - a) * 0.8
    return inside


def row_icons(out):
    states = {"": GREY, "_hi": HI, "_touch": PRESS}
    marks = {
        # a speech bubble, a camera, a microphone, a cross
        "ic_chat": lambda x, y: (4 <= x <= 15 and 5 <= y <= 11 and not (x in (4, 15) and y in (5, 11)))
                                or (6 <= x <= 8 and 12 <= y <= 14 and x - 6 <= 14 - y),
        "ic_cam": lambda x, y: (4 <= x <= 11 and 7 <= y <= 13) or (12 <= x <= 15 and abs(y - 10) <= x - 11),
        "ic_mic": lambda x, y: (8 <= x <= 11 and 5 <= y <= 11) or (y == 14 and 7 <= x <= 12) or (x in (9, 10) and 12 <= y <= 14),
        "ic_disconnect": lambda x, y: abs((x - 10) - (y - 10)) <= 1 and 5 <= x <= 14 or abs((x - 10) + (y - 10)) <= 1 and 5 <= x <= 14,
    }
    for stem, mark in marks.items():
        for suffix, colour in states.items():
            base = RED if stem == "ic_disconnect" and suffix != "" else colour
            write_png(os.path.join(out, stem + suffix + ".png"), 20, 20, disc(10, 10, 9.5, base, mark))
    # Muted forms: the same marks struck through.
    for stem, muted in (("ic_mic", "ic_mic_mute"), ("ic_cam", "ic_cam_off")):
        for suffix, colour in states.items():
            mark = marks[stem]
            strike = lambda x, y, m=mark: m(x, y) and abs(x - y) > 1
            write_png(os.path.join(out, muted + suffix + ".png"), 20, 20,
                      disc(10, 10, 9.5, RED if suffix == "" else colour, strike))
    for name, colour in (("attendee_cam", GREY), ("attendee_cam_hi", HI), ("attendee_cam_press", PRESS)):
        write_png(os.path.join(out, name + ".png"), 20, 20, disc(10, 10, 9.5, colour, marks["ic_cam"]))
    for name, colour in (("attendee_chat_p", (255, 153, 0, 255)), ("attendee_chat_hi_p", HI), ("attendee_chat_press_p", PRESS)):
        write_png(os.path.join(out, name + ".png"), 20, 20, disc(10, 10, 9.5, colour, marks["ic_chat"]))


def rounded(x, y, left, top, right, bottom, radius):
    if not (left <= x <= right and top <= y <= bottom):
        return False
    cx = min(max(x, left + radius), right - radius)
    cy = min(max(y, top + radius), bottom - radius)
    return (x - cx) ** 2 + (y - cy) ** 2 <= radius ** 2


def fecc(out):
    # The body, with a pointer towards the opener's button at x = 32 (below it when the pad opens
    # above the button, above it when the pad opens below).
    for name, body_top, body_bottom, tip_at_bottom in (("fecc_background_top_left", 0, 148, True),
                                                      ("fecc_background_bottom_left", 15, 163, False)):
        def pixel(x, y, t=body_top, b=body_bottom, down=tip_at_bottom):
            if rounded(x, y, 0, t, 175, b, 10):
                return PAD
            depth = (y - b) if down else (t - y)
            if 0 < depth <= 15 and abs(x - 32) <= 15 - depth:
                return PAD
            return CLEAR
        write_png(os.path.join(out, name + ".png"), 176, 164, pixel)
    states = {"": PAD_KEY, "_hi": HI, "_press": PRESS}
    marks = {"up": arrow_test("up", 17.5, 17.5, 14), "down": arrow_test("down", 17.5, 17.5, 14),
             "left": arrow_test("left", 17.5, 17.5, 14), "right": arrow_test("right", 17.5, 17.5, 14),
             "zoom_in": glyph_test("+", 10, 10, 5), "zoom_out": glyph_test("-", 10, 10, 5)}
    for stem, mark in marks.items():
        for suffix, colour in states.items():
            write_png(os.path.join(out, "fecc_button_" + stem + suffix + ".png"), 35, 35, disc(17.5, 17.5, 16.5, colour, mark))


def dtmf(out):
    folder = os.path.join(out, "DTMF")
    write_png(os.path.join(folder, "DTMF_background.png"), 140, 197,
              lambda x, y: PAD if rounded(x, y, 0, 0, 139, 196, 10) else CLEAR)
    states = {"": PAD_KEY, "_hi": HI, "_press": PRESS}
    for stem, char in [(str(d), str(d)) for d in range(10)] + [("star", "*"), ("pound", "#")]:
        for suffix, colour in states.items():
            # Centred on the 40 px key: 12 px digits at 14, the 20 px marks at 10.
            mark = glyph_test(char, 20 - 2 * len(GLYPHS[char][0]), 9, 4)
            write_png(os.path.join(folder, stem + suffix + ".png"), 40, 38,
                      lambda x, y, c=colour, m=mark: WHITE if m(x, y) else (c if rounded(x, y, 2, 1, 37, 36, 6) else CLEAR))


def chat_send(out):
    # The private chat window's send button, 45 x 44: a rounded face with a paper-plane arrow.
    folder = os.path.join(out, "CallWindow")
    mark = arrow_test("right", 23, 22, 16)
    for name, colour in (("chat_send_reg.png", HI), ("chat_send_press.png", PRESS)):
        write_png(os.path.join(folder, name), 45, 44,
                  lambda x, y, c=colour: WHITE if mark(x, y) else (c if rounded(x, y, 1, 1, 43, 42, 8) else CLEAR))


def main():
    out = sys.argv[1]
    row_icons(out)
    fecc(out)
    dtmf(out)
    chat_send(out)


if __name__ == "__main__":
    main()
