#!/usr/bin/env python3
"""Writes the sign-in windows' images into the folder given: make_images.py <folder>.
DISA/login_banner_bg.png (537 x 371, the banner text's panel), DISA/welcome_banner_table.png
(537 x 200, the last sign-ins' table: title, heads and five rows), upperCaseWarning.png (16 x 16)
loggingIn.gif (24 x 24, an animated spinner of eight frames) and the room-link screens' GuestLogin/
images: the vertical logo (164 x 60), the Connect button (273 x 34) and the short buttons
(133 x 34), each normal, tapped and disabled, and the input frame (274 x 37). Pure Python (zlib,
struct).
"""
import math
import os
import struct
import sys
import zlib

CLEAR = (0, 0, 0, 0)
PANEL = (250, 250, 250, 255)
EDGE = (196, 200, 206, 255)
RULE = (226, 229, 233, 255)
HEAD = (236, 240, 245, 255)
AMBER = (232, 160, 32, 255)
WHITE = (255, 255, 255, 255)


sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "tools", "images"))
from zdpng import rounded, write_png  # noqa: E402  (the one PNG writer of the build's image scripts)


def banner(x, y):
    if x == 0 or y == 0 or x == 536 or y == 370:
        return EDGE
    return PANEL


def table(x, y):
    if x == 0 or y == 0 or x == 536 or y == 199:
        return EDGE
    if 30 <= y < 58:
        return HEAD
    if y in (30, 58) or (y > 58 and (y - 58) % 28 == 0):
        return RULE
    return PANEL


def caps(x, y):
    # An amber disc with an upward arrow.
    if math.hypot(x + 0.5 - 8, y + 0.5 - 8) > 7.5:
        return CLEAR
    in_head = 3 <= y <= 8 and abs(x + 0.5 - 8) <= (y - 2)
    in_stem = 8 <= y <= 12 and 6 <= x <= 9
    return WHITE if in_head or in_stem else AMBER


def gif_frame(indices, width, height):
    """One image descriptor and its LZW data; a clear code every 100 pixels keeps every code
    8 bits wide (minimum code size 7, at most 128 colours)."""
    out = bytearray(b"\x2c" + struct.pack("<HHHHB", 0, 0, width, height, 0))
    out.append(7)
    codes = []
    for i, index in enumerate(indices):
        if i % 100 == 0:
            codes.append(128)
        codes.append(index)
    codes.append(129)
    data = bytes(codes)  # 8-bit codes pack into whole bytes
    for start in range(0, len(data), 255):
        block = data[start:start + 255]
        out.append(len(block))
        out.extend(block)
    out.append(0)
    return bytes(out)


def write_gif(path, size=24, frames=8):
    palette = [(255, 255, 255)] + [(40 + 24 * i, 100 + 16 * i, 200 + 6 * i) for i in range(7)]
    palette += [(255, 255, 255)] * (128 - len(palette))
    out = bytearray(b"GIF89a" + struct.pack("<HHBBB", size, size, 0xF6, 0, 0))  # global table of 128
    for colour in palette:
        out.extend(bytes(colour))
    out.extend(b"\x21\xff\x0bNETSCAPE2.0\x03\x01\x00\x00\x00")  # loop forever
    centre = size / 2
    for frame in range(frames):
        indices = []
        for y in range(size):
            for x in range(size):
                dx, dy = x + 0.5 - centre, y + 0.5 - centre
                r = math.hypot(dx, dy)
                if not 6 <= r <= 11:
                    indices.append(0)
                    continue
                spoke = int(((math.atan2(dy, dx) / (2 * math.pi)) * frames + frames) % frames)
                age = (spoke - frame) % frames
                indices.append(1 + min(age, 6))
        # Graphic control: 100 ms per frame, colour 0 transparent.
        out.extend(b"\x21\xf9\x04\x05" + struct.pack("<H", 10) + b"\x00\x00")
        out.extend(gif_frame(indices, size, size))
    out.append(0x3B)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(bytes(out))


GREEN = (46, 160, 92, 255)
GREEN_DARK = (30, 120, 66, 255)
GREY = (180, 184, 190, 255)
INK = (83, 83, 83, 255)


def frame(width, height):
    def pixel(x, y):
        if x in (0, width - 1) or y in (0, height - 1):
            return EDGE
        return WHITE
    return pixel


def logo(x, y):
    # A green disc with a white play mark beside three bars: the product's mark.
    if math.hypot(x + 0.5 - 30, y + 0.5 - 30) <= 26:
        inside = 22 <= x <= 42 and abs(y + 0.5 - 30) <= (43 - x) * 0.6
        return WHITE if inside else GREEN
    for i, top in enumerate((18, 12, 22)):
        left = 70 + i * 26
        if left <= x < left + 18 and top <= y < 48:
            return INK
    return CLEAR


def guest_images(folder):
    g = os.path.join(folder, "GuestLogin")
    write_png(os.path.join(g, "zivra_logo_vertical.png"), 164, 60, logo)
    for stem, width in (("login_btn", 273), ("login_btn_short", 133)):
        write_png(os.path.join(g, stem + ".png"), width, 34, rounded(width, 34, GREEN))
        write_png(os.path.join(g, stem + "_tap.png"), width, 34, rounded(width, 34, GREEN_DARK))
        write_png(os.path.join(g, stem + "_disabled.png"), width, 34, rounded(width, 34, GREY))
    write_png(os.path.join(g, "login_guest_input.png"), 274, 37, frame(274, 37))


def main(folder):
    write_png(os.path.join(folder, "DISA", "login_banner_bg.png"), 537, 371, banner)
    write_png(os.path.join(folder, "DISA", "welcome_banner_table.png"), 537, 200, table)
    write_png(os.path.join(folder, "upperCaseWarning.png"), 16, 16, caps)
    write_gif(os.path.join(folder, "loggingIn.gif"))
    guest_images(folder)


if __name__ == "__main__":
    main(sys.argv[1])
