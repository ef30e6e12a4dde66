#!/usr/bin/env python3
"""Writes the call window's images (PNG, RGBA) into the folder given: make_images.py <folder>.
The status bar's 18 x 18 indicators and their 32 x 32 full-screen copies: secure (a green
padlock), recording (a red dot), webcasting (a blue dot with waves), alarm (an orange or red
triangle with a mark). The toolbar buttons' 55 x 47 faces under toolbar/
(TOOLBAR_IMAGES): a rounded face with a glyph of its own per button (people, speech bubble, grid,
expand arrows, monitor with arrow, stacked screens, self view, camera, microphone, speaker, gear,
hang-up handset, raised hand), blue while its pane or mode is on, darker when pressed, faint when
disabled; the off states struck through (red when the user turned it off, orange when the server
did).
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

# Glyphs are signed distance functions over the unit box [-1, 1]^2 (y down): negative inside.
# A pixel's coverage is how far its centre lies inside the edge, in pixels, so the edges are
# smooth without supersampling.


def _circle(cx, cy, r):
    return lambda x, y: math.hypot(x - cx, y - cy) - r


def _box(cx, cy, hw, hh, r=0.0):
    def d(x, y):
        qx, qy = abs(x - cx) - hw + r, abs(y - cy) - hh + r
        return math.hypot(max(qx, 0.0), max(qy, 0.0)) + min(max(qx, qy), 0.0) - r
    return d


def _segment(ax, ay, bx, by, r):
    def d(x, y):
        px, py, vx, vy = x - ax, y - ay, bx - ax, by - ay
        t = max(0.0, min(1.0, (px * vx + py * vy) / (vx * vx + vy * vy)))
        return math.hypot(px - vx * t, py - vy * t) - r
    return d


def _polygon(points):
    def d(x, y):
        best = float("inf")
        sign = 1.0
        n = len(points)
        for i in range(n):
            ax, ay = points[i]
            bx, by = points[i - 1]
            ex, ey, wx, wy = bx - ax, by - ay, x - ax, y - ay
            t = max(0.0, min(1.0, (wx * ex + wy * ey) / (ex * ex + ey * ey)))
            best = min(best, math.hypot(wx - ex * t, wy - ey * t))
            c1, c2, c3 = y >= ay, y < by, ex * wy > ey * wx
            if (c1 and c2 and c3) or (not c1 and not c2 and not c3):
                sign = -sign
        return sign * best
    return d


def _arc(cx, cy, r, width, start, end):
    """A stroke along the circle between the angles start and end (degrees, y down, clockwise)."""
    a0, a1 = math.radians(start), math.radians(end)
    ends = [(cx + r * math.cos(a), cy + r * math.sin(a)) for a in (a0, a1)]

    def d(x, y):
        a = math.atan2(y - cy, x - cx)
        while a < a0:
            a += 2 * math.pi
        if a <= a1:
            return abs(math.hypot(x - cx, y - cy) - r) - width / 2
        return min(math.hypot(x - ex, y - ey) for ex, ey in ends) - width / 2
    return d


def _outline(shape, width):
    return lambda x, y: abs(shape(x, y)) - width / 2


def _union(*shapes):
    return lambda x, y: min(s(x, y) for s in shapes)


def _cut(shape, *holes):
    return lambda x, y: max(shape(x, y), -min(h(x, y) for h in holes))


def _clip(shape, within):
    return lambda x, y: max(shape(x, y), within(x, y))


def _person(cx, top, scale):
    """Head and shoulders, the head's top at y = top."""
    head = _circle(cx, top + 0.3 * scale, 0.3 * scale)
    shoulders = _clip(_circle(cx, top + 1.35 * scale, 0.68 * scale), _box(cx, top + 1.05 * scale, 1.0, 0.37 * scale))
    gap = _circle(cx, top + 0.3 * scale, 0.42 * scale)
    return _union(head, _cut(shoulders, gap))


def _people():
    front = _person(-0.28, -0.72, 1.0)
    back = _person(0.42, -0.95, 0.86)
    halo = lambda x, y: front(x, y) - 0.16
    return _union(front, _cut(back, halo))


def _chat():
    bubble = _union(_box(0.0, -0.2, 0.95, 0.62, 0.32), _polygon([(-0.62, 0.3), (-0.12, 0.3), (-0.78, 0.95)]))
    dots = [_circle(x, -0.2, 0.14) for x in (-0.45, 0.0, 0.45)]
    return _cut(bubble, *dots)


def _grid():
    return _union(*[_box(x, y, 0.4, 0.36, 0.1) for x in (-0.5, 0.5) for y in (-0.46, 0.46)])


def _central():
    big = _box(0.0, -0.3, 0.95, 0.55, 0.1)
    small = [_box(x, 0.66, 0.27, 0.26, 0.08) for x in (-0.66, 0.0, 0.66)]
    return _union(big, *small)


def _corner_arrows(outward):
    parts = []
    for sx in (-1, 1):
        for sy in (-1, 1):
            tip = (0.92 * sx, 0.92 * sy) if outward else (0.22 * sx, 0.22 * sy)
            tail = (0.3 * sx, 0.3 * sy) if outward else (0.95 * sx, 0.95 * sy)
            back = -1 if outward else 1
            parts.append(_segment(tail[0], tail[1], tip[0], tip[1], 0.09))
            parts.append(_segment(tip[0], tip[1], tip[0] + back * 0.5 * sx, tip[1], 0.09))
            parts.append(_segment(tip[0], tip[1], tip[0], tip[1] + back * 0.5 * sy, 0.09))
    return _union(*parts)


def _monitor(cx, cy, hw, hh, filled):
    screen = _box(cx, cy, hw, hh, 0.12)
    return screen if filled else _outline(screen, 0.16)


def _share(active):
    screen = _monitor(0.0, -0.22, 0.95, 0.62, active)
    stand = _union(_segment(0.0, 0.4, 0.0, 0.72, 0.08), _segment(-0.42, 0.8, 0.42, 0.8, 0.09))
    arrow = _union(_segment(0.0, 0.18, 0.0, -0.56, 0.09), _segment(0.0, -0.6, -0.32, -0.28, 0.09),
                   _segment(0.0, -0.6, 0.32, -0.28, 0.09))
    if active:
        return _union(_cut(screen, lambda x, y: arrow(x, y) - 0.02), stand)
    return _union(screen, stand, arrow)


def _stacked():
    front = _box(-0.22, 0.2, 0.72, 0.5, 0.1)
    back = _box(0.26, -0.36, 0.72, 0.5, 0.1)
    back_line = _cut(_outline(back, 0.16), lambda x, y: front(x, y) - 0.16)
    stand = _segment(-0.5, 0.92, 0.06, 0.92, 0.08)
    return _union(_outline(front, 0.16), back_line, stand, _segment(-0.22, 0.7, -0.22, 0.9, 0.07))


def _self_view():
    frame = _box(0.0, 0.0, 0.95, 0.8, 0.16)
    inner = _box(0.0, 0.0, 0.79, 0.64, 0.06)
    person = _clip(_person(0.0, -0.48, 0.95), inner)
    return _union(_outline(frame, 0.16), person)


def _camera():
    body = _box(-0.25, 0.0, 0.68, 0.52, 0.16)
    lens = _polygon([(0.38, -0.12), (0.95, -0.5), (0.95, 0.5), (0.38, 0.12)])
    return _union(body, lens)


def _microphone():
    head = _segment(0.0, -0.58, 0.0, -0.12, 0.33)
    holder = _arc(0.0, -0.16, 0.56, 0.15, 0.0, 180.0)
    stem = _segment(0.0, 0.35, 0.0, 0.75, 0.07)
    base = _segment(-0.36, 0.82, 0.36, 0.82, 0.08)
    return _union(head, holder, stem, base)


def _speaker():
    body = _box(-0.72, 0.0, 0.2, 0.26, 0.05)
    cone = _polygon([(-0.55, -0.26), (-0.08, -0.68), (-0.08, 0.68), (-0.55, 0.26)])
    waves = [_arc(-0.08, 0.0, r, 0.13, -50.0, 50.0) for r in (0.42, 0.78)]
    return _union(body, cone, *waves)


def _gear():
    teeth = []
    for k in range(8):
        a = math.radians(k * 45.0)
        c, s = math.cos(a), math.sin(a)
        tooth = _box(0.74, 0.0, 0.22, 0.15, 0.04)
        teeth.append(lambda x, y, c=c, s=s, tooth=tooth: tooth(x * c + y * s, -x * s + y * c))
    return _cut(_union(_circle(0.0, 0.0, 0.66), *teeth), _circle(0.0, 0.0, 0.26))


def _handset():
    band = _arc(0.0, 0.62, 0.8, 0.4, 200.0, 340.0)
    ends = [_box(sx * 0.74, 0.36, 0.24, 0.17, 0.08) for sx in (-1, 1)]
    return _union(band, *ends)


def _hand():
    palm = _box(0.05, 0.38, 0.52, 0.5, 0.22)
    fingers = [_segment(x, 0.0, x, top, 0.11) for x, top in ((-0.34, -0.62), (-0.09, -0.85), (0.17, -0.8), (0.42, -0.6))]
    thumb = _segment(-0.5, 0.5, -0.9, 0.0, 0.12)
    return _union(palm, thumb, *fingers)


GLYPHS = {
    "participants": _people, "chat": _chat, "layout_grid": _grid, "layout_central": _central,
    "maximize": lambda: _corner_arrows(True), "restore": lambda: _corner_arrows(False),
    "share_off": lambda: _share(False), "share_on": lambda: _share(True), "toggle": _stacked,
    "preview": _self_view, "camera": _camera, "mic": _microphone, "volume": _speaker, "config": _gear,
    "endcall": _handset, "lecture_hand": _hand,
}

# The buttons that carry a drop-down arrow over the top of their face (share and toggle share on
# the floating toolbar as well): their glyph sits lower.
ARROW_BUTTONS = ("layout", "mic", "volume", "share", "toggle")

FACE_PLAIN = ((244, 244, 242, 255), (160, 162, 158, 255), (58, 62, 66, 255))
FACE_PLAIN_PRESSED = ((196, 199, 194, 255), (132, 134, 130, 255), (25, 28, 30, 255))
FACE_ON = ((218, 233, 251, 255), (98, 140, 196, 255), (28, 98, 186, 255))
FACE_ON_PRESSED = ((184, 208, 240, 255), (70, 110, 170, 255), (18, 70, 140, 255))
FACE_DISABLED = ((238, 238, 236, 150), (150, 150, 150, 230), (168, 168, 168, 210))
FACE_END = ((214, 48, 49, 255), (160, 28, 30, 255), (255, 255, 255, 255))
FACE_END_PRESSED = ((164, 28, 32, 255), (120, 16, 20, 255), (245, 225, 225, 255))
MUTED_GLYPH = (196, 40, 40, 255)
STRIKE_USER = (214, 48, 49, 255)
STRIKE_SERVER = (230, 138, 20, 255)


def toolbar_style(stem):
    """What a stem shows: (glyph name, face, glyph and outline colours, strike colour or None,
    glyph centre and half size in pixels)."""
    name = stem[3:]
    pressed = name.endswith("_press")
    disabled = "disabled" in name
    glyph = next(g for g in sorted(GLYPHS, key=len, reverse=True) if name.startswith(g))
    if glyph in ("share_on", "share_off"):
        family = "share"
    else:
        family = glyph.split("_")[0]
    on = name.startswith(family + "_on") or name.startswith("share_on") or name.startswith("lecture_hand_on")
    if family in ("mic", "camera", "volume"):
        on = False
    strike = None
    user_off = any(k in name for k in ("user_mute", "useroff", "volume_mute", "preview_off"))
    server_off = any(k in name for k in ("server_mute", "serveroff", "remote"))
    serveruser = "serveruser" in name or "userserver" in name
    if serveruser or user_off:
        strike = STRIKE_USER
    elif server_off:
        strike = STRIKE_SERVER
    if glyph == "endcall":
        face = FACE_END_PRESSED if pressed else FACE_END
    elif disabled:
        face = FACE_DISABLED
    elif on:
        face = FACE_ON_PRESSED if pressed else FACE_ON
    else:
        face = FACE_PLAIN_PRESSED if pressed else FACE_PLAIN
    fill, edge, ink = face
    if strike == STRIKE_USER and family != "preview" and not disabled:
        ink = MUTED_GLYPH
    if "remote" in name:
        strike = (196, 140, 130, 220)
    if family in ARROW_BUTTONS:
        centre, half = (27.5, 31.5), 9.6
    else:
        centre, half = (27.5, 23.5), 11.0
    return glyph, fill, edge, ink, strike, centre, half


def _blend(under, over, coverage):
    a = over[3] / 255.0 * coverage
    if a <= 0.0:
        return under
    ua = under[3] / 255.0
    out = a + ua * (1.0 - a)
    if out <= 0.0:
        return (0, 0, 0, 0)
    rgb = tuple(int(round((over[i] * a + under[i] * ua * (1.0 - a)) / out)) for i in range(3))
    return rgb + (int(round(out * 255)),)


def _coverage(distance):
    return max(0.0, min(1.0, 0.5 - distance))


def toolbar_face(stem):
    glyph_name, fill, edge, ink, strike, (gx, gy), half = toolbar_style(stem)
    glyph = GLYPHS[glyph_name]()
    face = _box(27.5, 23.5, 20.5, 20.5, 6.0)
    line = _segment(-0.95, -0.95, 0.95, 0.95, 0.1)
    pixels = {}
    for y in range(47):
        for x in range(55):
            px, py = x + 0.5, y + 0.5
            d_face = face(px, py)
            if d_face > 0.5:
                pixels[x, y] = CLEAR
                continue
            # The outline is a ring: a faint fill shows the bar through it, not the outline.
            rim = _blend(CLEAR, edge, _coverage(d_face))
            inside = _coverage(d_face + 1.0)
            colour = tuple(int(round(rim[i] + (fill[i] - rim[i]) * inside)) for i in range(4))
            u, v = (px - gx) / half, (py - gy) / half
            if abs(u) < 1.3 and abs(v) < 1.3:
                d = glyph(u, v) * half
                if strike:
                    s = line(u, v) * half
                    d = max(d, -(s - 1.3))
                colour = _blend(colour, ink, _coverage(d))
                if strike:
                    colour = _blend(colour, strike, _coverage(s))
            pixels[x, y] = colour
    return lambda x, y: pixels[x, y]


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
