#!/usr/bin/env python3
"""Writes SDK/Kem/Render/KemLayoutTable.cpp, the tile-layout candidates for 1 to 32 tiles.

How the rows are made (the same text heads the generated file):
- Fixed rows come first, as designed by hand: every row for 1 to 4 tiles, the 7 x 6 (4, 3, 3,
  2, 2) and 5 x 4 (4 + four 1) rows for 5, the plain 3 x 3 for 9, 4 x 4 for 16 and the 6 x 6
  grid without its corners for 32.
- Centred grids: c = ceil(sqrt(n)) columns, the partial row on top and centred (on a grid of
  doubled cells when the shift is half a cell). From 5 to 17 tiles (where that row is partial)
  only as rows, flags (0, 1, 0); from 18 to 32 in both orientations, flags (0, 1, 1).
- Grids without their four corners: c x r cells, c >= r >= 3, c <= 3r, n = c r - 4 <= 32,
  flags (0, 1, 1).
- A single row of 5 tiles (1, 1, 1) and of 6 tiles, which is never offered as a column
  (1, 1, 0).
- Filling rows (1, 1, 1): plain c x r grids, and a block of k equal big tiles (kc x kr of size S)
  with small tiles of size t in a strip on the right, in an L on the right and below, or in
  strips on both sides; a grid of unit cells with a block of big tiles at its top-left corner or centred at its
  top; and every tiling of a grid up to 8 x 6 cells by at most 16 squares of at
  most 3 sizes. Grids of at most 16 x 12 cells, aspect at most 4, sizes reduced by
  their common divisor. Of these, per tile count, the simplest are kept: fewest distinct sizes,
  then fewest grid cells, then narrower grids, then the tile list.
- After the fixed rows: the filling rows by grid aspect (width / height, squarer first), then the
  non-filling ones likewise; a row equal to an earlier one (or to its transpose) is dropped.
- Every row has its grid at least as wide as high, tiles largest first, then by y, then by x.
"""
import math
import sys

COUNTS = [1, 1, 3, 5, 12, 22, 29, 35, 28, 37, 35, 46, 23, 38, 37, 31,
          12, 10, 9, 5, 6, 7, 10, 6, 6, 7, 6, 10, 7, 5, 6, 7]
MAX_W, MAX_H, MAX_ASPECT = 16, 12, 4
SMALL_LIMIT = 16


def canon(w, h, tiles):
    """Grid at least as wide as high, common divisor removed, tiles ordered."""
    if h > w:
        w, h = h, w
        tiles = [(y, x, s) for (x, y, s) in tiles]
    g = 0
    for v in [w, h] + [c for t in tiles for c in t]:
        g = math.gcd(g, v)
    w, h = w // g, h // g
    tiles = sorted(((x // g, y // g, s // g) for (x, y, s) in tiles), key=lambda t: (-t[2], t[1], t[0]))
    return w, h, tuple(tiles)


def key_of(w, h, tiles):
    k = (w, h, tiles)
    if w == h:
        t2 = tuple(sorted(((y, x, s) for (x, y, s) in tiles), key=lambda t: (-t[2], t[1], t[0])))
        k = min(k, (w, h, t2))
    return k


def block(x0, y0, cols, rows, s):
    return [(x0 + i * s, y0 + j * s, s) for j in range(rows) for i in range(cols)]


def fixed_rows():
    r = {}
    r[1] = [(1, 1, (1, 1, 1), [(0, 0, 1)])]
    r[2] = [(2, 1, (1, 1, 1), [(0, 0, 1), (1, 0, 1)])]
    r[3] = [(4, 4, (0, 1, 0), [(1, 0, 2), (0, 2, 2), (2, 2, 2)]),
            (3, 2, (1, 1, 1), [(0, 0, 2), (2, 0, 1), (2, 1, 1)]),
            (3, 1, (1, 1, 1), [(0, 0, 1), (1, 0, 1), (2, 0, 1)])]
    r[4] = [(2, 2, (1, 1, 1), [(0, 0, 1), (1, 0, 1), (0, 1, 1), (1, 1, 1)]),
            (4, 3, (1, 1, 1), [(0, 0, 3), (3, 0, 1), (3, 1, 1), (3, 2, 1)]),
            (5, 3, (1, 1, 1), [(0, 0, 3), (3, 0, 2), (3, 2, 1), (4, 2, 1)]),
            (5, 2, (1, 1, 1), [(0, 0, 2), (2, 0, 2), (4, 0, 1), (4, 1, 1)]),
            (4, 1, (1, 1, 1), [(0, 0, 1), (1, 0, 1), (2, 0, 1), (3, 0, 1)])]
    r[5] = [(7, 6, (1, 1, 1), [(0, 0, 4), (4, 0, 3), (4, 3, 3), (0, 4, 2), (2, 4, 2)]),
            (5, 4, (1, 1, 1), [(0, 0, 4)] + block(4, 0, 1, 4, 1))]
    r[9] = [(3, 3, (1, 1, 1), block(0, 0, 3, 3, 1))]
    r[16] = [(4, 4, (1, 1, 1), block(0, 0, 4, 4, 1))]
    r[32] = [(6, 6, (0, 1, 1), cornerless(6, 6))]
    return r


def cornerless(c, r):
    corners = {(0, 0), (c - 1, 0), (0, r - 1), (c - 1, r - 1)}
    return [(x, y, 1) for y in range(r) for x in range(c) if (x, y) not in corners]


def centred(n):
    c = math.ceil(math.sqrt(n))
    rows = math.ceil(n / c)
    top = n - c * (rows - 1)
    if top == c:
        return None
    shift2 = c - top  # in half cells
    if shift2 % 2:
        tiles = [(shift2 + 2 * i, 0, 2) for i in range(top)]
        tiles += [(2 * i, 2 * j, 2) for j in range(1, rows) for i in range(c)]
        return (2 * c, 2 * rows, tiles)
    tiles = [(shift2 // 2 + i, 0, 1) for i in range(top)]
    tiles += [(i, j, 1) for j in range(1, rows) for i in range(c)]
    return (c, rows, tiles)


def non_filling():
    out = {n: [] for n in range(1, 33)}
    for n in range(5, 33):
        cg = centred(n)
        if cg and n <= 17:
            out[n].append((cg[0], cg[1], (0, 1, 0), cg[2]))
        elif cg:
            out[n].append((cg[0], cg[1], (0, 1, 1), cg[2]))
    for r in range(3, 33):
        for c in range(r, 3 * r + 1):
            n = c * r - 4
            if n <= 32:
                out[n].append((c, r, (0, 1, 1), cornerless(c, r)))
    return out


def filling_pool():
    pool = {n: {} for n in range(1, 33)}

    def add(w, h, tiles):
        n = len(tiles)
        if n < 1 or n > 32:
            return
        w, h, t = canon(w, h, tiles)
        if w > MAX_W or h > MAX_H or w > MAX_ASPECT * h:
            return
        pool[n].setdefault(key_of(w, h, t), (w, h, t))

    for c in range(1, 33):
        for r in range(1, c + 1):
            if c * r <= 32:
                add(c, r, block(0, 0, c, r, 1))
    for kc in range(1, 9):
        for kr in range(1, 9):
            for S in range(2, 13):
                for t in range(1, S):
                    bw, bh = kc * S, kr * S
                    big = block(0, 0, kc, kr, S)
                    if bh % t:
                        continue
                    for a in range(1, 9):
                        # strip on the right
                        add(bw + a * t, bh, big + block(bw, 0, a, bh // t, t))
                        # strips on both sides
                        add(bw + 2 * a * t, bh, block(a * t, 0, kc, kr, S) + block(0, 0, a, bh // t, t)
                            + block(a * t + bw, 0, a, bh // t, t))
                        # L: right strip, then rows below across the whole width
                        W = bw + a * t
                        if W % t == 0:
                            for b in range(1, 7):
                                add(W, bh + b * t, big + block(bw, 0, a, bh // t, t) + block(0, bh, W // t, b, t))
    # A grid of unit cells with a block of mc x mr big tiles of size S at its top-left corner or
    # centred at its top.
    for c in range(2, MAX_W + 1):
        for r in range(2, MAX_H + 1):
            for S in range(2, min(c, r) + 1):
                for mc in range(1, c // S + 1):
                    for mr in range(1, r // S + 1):
                        for x0 in {0, (c - mc * S) // 2}:
                            big = block(x0, 0, mc, mr, S)
                            covered = {(bx + i, by + j) for (bx, by, _) in big for i in range(S) for j in range(S)}
                            tiles = big + [(x, y, 1) for y in range(r) for x in range(c) if (x, y) not in covered]
                            add(c, r, tiles)
    # Small grids tiled every way with at most 16 squares (the structured kinds above offer few
    # rows for so few tiles).
    for W in range(2, 9):
        for H in range(1, min(W, 6) + 1):
            for tiles in tilings(W, H, SMALL_LIMIT):
                if len({s for (_, _, s) in tiles}) <= 3:
                    add(W, H, tiles)
    return pool


def tilings(W, H, limit):
    grid = [[False] * W for _ in range(H)]
    tiles = []

    def rec():
        for y in range(H):
            for x in range(W):
                if not grid[y][x]:
                    if len(tiles) == limit:
                        return
                    s = 1
                    while x + s <= W and y + s <= H and not grid[y][x + s - 1]:
                        s += 1
                    for size in range(s - 1, 0, -1):
                        for j in range(size):
                            for i in range(size):
                                grid[y + j][x + i] = True
                        tiles.append((x, y, size))
                        yield from rec()
                        tiles.pop()
                        for j in range(size):
                            for i in range(size):
                                grid[y + j][x + i] = False
                    return
        yield list(tiles)

    yield from rec()


def main():
    fixed = fixed_rows()
    nonfill = non_filling()
    pool = filling_pool()
    table = {}
    for n in range(1, 33):
        rows = []
        seen = set()

        def take(w, h, flags, tiles):
            cw, ch, ct = canon(w, h, tiles)
            k = key_of(cw, ch, ct)
            if k in seen:
                return False
            seen.add(k)
            rows.append((cw, ch, flags, ct))
            return True

        for (w, h, f, t) in fixed.get(n, []):
            take(w, h, f, t)
        extra = []
        if n == 5:
            extra.append((5, 1, (1, 1, 1), block(0, 0, 5, 1, 1)))
        if n == 6:
            extra.append((6, 1, (1, 1, 0), block(0, 0, 6, 1, 1)))
        nf = [] if n <= 4 else [v for v in nonfill[n] if key_of(*canon(v[0], v[1], v[3])) not in seen]
        want_fill = COUNTS[n - 1] - len(rows) - len(extra) - len(nf)
        cands = [v for v in pool[n].values() if key_of(*v) not in seen]
        if n <= 4:
            cands = []
        cands.sort(key=lambda v: (len({s for (_, _, s) in v[2]}), v[0] * v[1], v[0], v[2]))
        chosen = []
        picked = set()
        for v in cands:
            if len(chosen) == want_fill:
                break
            k = key_of(*v)
            if k in picked:
                continue
            picked.add(k)
            chosen.append((v[0], v[1], (1, 1, 1), v[2]))
        if len(chosen) != want_fill and n > 4:
            sys.exit("n=%d: %d filling rows, %d wanted" % (n, len(chosen), want_fill))
        fills = chosen + [e for e in extra]
        fills.sort(key=lambda v: (v[0] / v[1], v[0] * v[1], v[3]))
        for (w, h, f, t) in fills:
            take(w, h, f, t) or sys.exit("duplicate")
        for (w, h, f, t) in sorted(nf, key=lambda v: (v[0] / v[1], v[0] * v[1])):
            take(w, h, f, t)
        if len(rows) != COUNTS[n - 1]:
            sys.exit("n=%d: %d rows, %d wanted" % (n, len(rows), COUNTS[n - 1]))
        table[n] = rows
    write(table)


def write(table):
    doc = __doc__.split("How the rows are made (the same text heads the generated file):\n", 1)[1]
    o = []
    o.append("// The tile-layout candidates for 1 to 32 tiles. Generated by tools/layouts/make_layout_table.py;")
    o.append("// change the script, not this file. How the rows were made:")
    for line in doc.strip().splitlines():
        o.append("//" + (" " + line if line else ""))
    o.append('#include "Render/KemLayoutTable.h"')
    o.append("")
    o.append("namespace")
    o.append("{")
    for n in range(1, 33):
        o.append("const KemLayoutTile kTiles%d[][%d] = {" % (n, n))
        for (w, h, f, t) in table[n]:
            o.append("    {" + ", ".join("{%d, %d, %d}" % x for x in t) + "},")
        o.append("};")
    o.append("")
    for n in range(1, 33):
        o.append("const KemLayoutCandidate kCandidates%d[] = {" % n)
        for i, (w, h, f, t) in enumerate(table[n]):
            o.append("    {%d, %d, %d, %d, %d, 0, kTiles%d[%d]}," % (w, h, f[0], f[1], f[2], n, i))
        o.append("};")
    o.append("} // namespace")
    o.append("")
    o.append("const KemLayoutCandidateList KemLayoutTable[KEM_LAYOUT_MAX_TILES + 1] = {")
    o.append("    {nullptr, 0},")
    for n in range(1, 33):
        o.append("    {kCandidates%d, %d}," % (n, len(table[n])))
    o.append("};")
    sys.stdout.write("\n".join(o) + "\n")


if __name__ == "__main__":
    main()
