#!/usr/bin/env python3
"""Writes the call window's images (PNG, RGBA) into the folder given: make_images.py <folder>.
The status bar's 18 x 18 indicators and their 32 x 32 full-screen copies: secure (a green
padlock), recording (a red dot), webcasting (a blue dot with waves), alarm (an orange or red
triangle with a mark). The toolbar buttons' 55 x 47 faces under toolbar/ (TOOLBAR_IMAGES): a
rounded face, darker when pressed and faint when disabled, with a mark whose colour tells the
state (green on, grey off, red muted by the user, dim when the server muted it).
Pure Python (zlib, struct).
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


# The toolbar buttons' image stems; each is written as <stem>.png.
TOOLBAR_IMAGES = [
    "tb_participants_on_reg", "tb_participants_on_press", "tb_participants_off_reg", "tb_participants_off_press",
    "tb_participants_off_reg_disabled", "tb_chat_on_reg", "tb_chat_on_press", "tb_chat_off_reg", "tb_chat_off_press",
    "tb_chat_off_reg_disabled", "tb_layout_central_reg", "tb_layout_central_press", "tb_layout_grid_reg",
    "tb_layout_grid_press", "tb_maximize_reg", "tb_maximize_press", "tb_restore_reg", "tb_restore_press",
    "tb_share_off_reg", "tb_share_off_press", "tb_share_on_reg", "tb_share_on_press", "tb_toggle_on_reg",
    "tb_toggle_on_press", "tb_toggle_off_reg", "tb_toggle_off_press", "tb_preview_on_reg", "tb_preview_on_press",
    "tb_preview_off_reg", "tb_preview_off_press", "tb_volume_on_reg", "tb_volume_on_press", "tb_volume_mute_reg",
    "tb_volume_mute_press", "tb_mic_on_reg", "tb_mic_on_press", "tb_mic_user_mute_reg", "tb_mic_user_mute_press",
    "tb_mic_remote_disabled", "tb_mic_server_mute_reg", "tb_mic_server_mute_press", "tb_mic_serveruser_mute_reg",
    "tb_mic_serveruser_mute_press", "tb_camera_on_reg", "tb_camera_on_press", "tb_camera_useroff_reg",
    "tb_camera_useroff_press", "tb_camera_remote_disabled", "tb_camera_serveroff_reg", "tb_camera_serveroff_press",
    "tb_camera_userserveroff_reg", "tb_camera_userserveroff_press", "tb_config_reg", "tb_config_press",
    "tb_endcall_reg", "tb_endcall_press", "tb_lecture_hand_on", "tb_lecture_hand_off",
]


def toolbar_face(stem):
    pressed = stem.endswith("_press")
    disabled = "disabled" in stem
    if "endcall" in stem:
        mark = RED
    elif "remote" in stem or "server" in stem:
        mark = (150, 90, 90, 255)
    elif "mute" in stem or "useroff" in stem:
        mark = RED
    elif "_on" in stem or "restore" in stem or "hand_on" in stem:
        mark = GREEN
    else:
        mark = WHITE
    face = (83, 83, 83, 255) if pressed else (120, 123, 112, 255)
    if disabled:
        face, mark = (120, 123, 112, 90), (255, 255, 255, 90)
    # A mark of its own per family, so that neighbouring buttons differ.
    family = sum(ord(c) for c in stem.split("_")[1]) if "_" in stem else 0

    def pixel(x, y):
        cx = min(max(x, 13), 41)
        cy = min(max(y, 9), 37)
        if math.hypot(x - cx, y - cy) > 6:
            return CLEAR
        if 19 <= x <= 35 and 15 <= y <= 31 and ((x + y + family) % 5 == 0 or abs(x - 27) + abs(y - 23) < 4):
            return mark
        return face
    return pixel


def main():
    out = sys.argv[1]
    os.makedirs(os.path.join(out, "toolbar"), exist_ok=True)
    for stem in TOOLBAR_IMAGES:
        write_png(os.path.join(out, "toolbar", stem + ".png"), 55, 47, toolbar_face(stem))
    for suffix, size in (("_small", 18), ("", 32)):
        write_png(os.path.join(out, "call_icon_secure%s.png" % suffix), size, size, secure(size))
        write_png(os.path.join(out, "call_icon_recording%s.png" % suffix), size, size, dot(size, RED, False))
        write_png(os.path.join(out, "call_icon_webcasting%s.png" % suffix), size, size, dot(size, BLUE, True))
    for colour, name in ((RED, "red"), (ORANGE, "orange")):
        write_png(os.path.join(out, "call_icon_alarm_%s.png" % name), 18, 18, alarm(18, colour))
        write_png(os.path.join(out, "call_icon_alarm_%s_large.png" % name), 32, 32, alarm(32, colour))


if __name__ == "__main__":
    main()
