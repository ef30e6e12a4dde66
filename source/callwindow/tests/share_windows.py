#!/usr/bin/python3
"""Shows top-level windows for the share-list test on $DISPLAY: share_windows.py <title>...
The first window carries a _NET_WM_ICON of two entries (3 x 2 and 5 x 4 pixels, ARGB); prints one
line "<window id in decimal> <title>" per window in order, then "ready", and keeps the windows
until its standard input closes. Needs python3-xlib."""
import sys

from Xlib import X, Xatom, display


def icon_pixels(width, height):
    return [(0xFF << 24) | ((x * 50) << 16) | ((y * 60) << 8) | (x + y) for y in range(height) for x in range(width)]


def main():
    d = display.Display()
    screen = d.screen()
    utf8 = d.intern_atom("UTF8_STRING")
    net_name = d.intern_atom("_NET_WM_NAME")
    net_icon = d.intern_atom("_NET_WM_ICON")
    windows = []
    for i, title in enumerate(sys.argv[1:]):
        w = screen.root.create_window(40 + 30 * i, 40 + 30 * i, 240, 120, 0, screen.root_depth, X.InputOutput,
                                      X.CopyFromParent, background_pixel=screen.white_pixel)
        w.set_wm_name(title.encode("utf-8"))
        w.change_property(net_name, utf8, 8, title.encode("utf-8"))
        if i == 0:
            w.change_property(net_icon, Xatom.CARDINAL, 32, [3, 2] + icon_pixels(3, 2) + [5, 4] + icon_pixels(5, 4))
        w.map()
        windows.append((w.id, title))
    d.sync()
    for wid, title in windows:
        print(wid, title)
    print("ready", flush=True)
    sys.stdin.read()


if __name__ == "__main__":
    main()
