"""One PNG writer for the build-time image scripts of the desktop program (pure Python: zlib and
struct, so the build needs no image tool)."""
import math
import os
import struct
import zlib


def write_png(path, width, height, pixel):
    """Writes an 8-bit RGBA PNG of width x height whose pixel(x, y) gives (r, g, b, a); makes the
    file's folder when it is missing."""
    rows = bytearray()
    for y in range(height):
        rows.append(0)
        for x in range(width):
            rows.extend(pixel(x, y))

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    header = struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)
    folder = os.path.dirname(path)
    if folder:
        os.makedirs(folder, exist_ok=True)
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(bytes(rows), 9))
                + chunk(b"IEND", b""))


def rounded(width, height, fill, radius=5):
    """pixel(x, y) of a width x height rectangle with corners rounded by radius, filled with fill,
    clear outside."""
    def pixel(x, y):
        cx = min(max(x, radius), width - 1 - radius)
        cy = min(max(y, radius), height - 1 - radius)
        return fill if math.hypot(x - cx, y - cy) <= radius else (0, 0, 0, 0)
    return pixel
