#!/usr/bin/env python3
"""Draws the program's icon, 32 x 32 in 16 colours: a magenta film reel with white
openings, crossed by a black magic wand with white tips and black sparkles.

Writes merovane.xpm (built into the program) and merovane.png (installed for menus).
Run from anywhere: python3 assets/make_icon.py
"""
import math
import os
import struct
import zlib

SIZE = 32
# A subset of the classic 16-colour palette; "." is transparent.
PALETTE = {
    ".": None,
    "k": (0x00, 0x00, 0x00),  # black
    "w": (0xFF, 0xFF, 0xFF),  # white
    "m": (0xFF, 0x00, 0xFF),  # magenta
    "p": (0x80, 0x00, 0x80),  # purple
    "s": (0xC0, 0xC0, 0xC0),  # silver
}


def draw():
    pixels = [["." for _ in range(SIZE)] for _ in range(SIZE)]

    def put(x, y, colour):
        if 0 <= x < SIZE and 0 <= y < SIZE:
            pixels[y][x] = colour

    # The reel: a magenta disc with a purple rim, five round openings and a hub.
    cx, cy, radius = 13.5, 16.5, 12.6
    holes = [(cx + 6.4 * math.sin(a), cy - 6.4 * math.cos(a))
             for a in (2 * math.pi * i / 5 for i in range(5))]
    for y in range(SIZE):
        for x in range(SIZE):
            px, py = x + 0.5, y + 0.5
            d = math.hypot(px - cx, py - cy)
            if d > radius:
                continue
            colour = "p" if d > radius - 1.3 else "m"
            if any(math.hypot(px - hx, py - hy) < 2.7 for hx, hy in holes):
                colour = "w"
            if d < 1.6:
                colour = "s"
            elif d < 2.6:
                colour = "p"
            put(x, y, colour)

    # The wand: from the lower left to the upper right, across the reel.
    x0, y0, x1, y1 = 3.0, 29.0, 26.0, 6.0
    length = math.hypot(x1 - x0, y1 - y0)
    ux, uy = (x1 - x0) / length, (y1 - y0) / length
    for y in range(SIZE):
        for x in range(SIZE):
            px, py = x + 0.5 - x0, y + 0.5 - y0
            along = px * ux + py * uy
            across = abs(-px * uy + py * ux)
            if not -1.2 <= along <= length + 1.2:
                continue
            # White tips outlined in black on a black shaft.
            tip = along < 4.5 or along > length - 4.5
            inside = 0.0 <= along <= length
            if inside and across <= 0.8:
                put(x, y, "w" if tip else "k")
            elif tip and across <= 1.5:
                put(x, y, "k")

    # Sparkles around the wand's tip: four-pointed black stars.
    def sparkle(x, y, arm):
        put(x, y, "k")
        for i in range(1, arm + 1):
            for dx, dy in ((i, 0), (-i, 0), (0, i), (0, -i)):
                put(x + dx, y + dy, "k")

    sparkle(29, 3, 2)
    sparkle(28, 11, 1)
    sparkle(21, 2, 1)
    return pixels


def write_xpm(pixels, path):
    used = [c for c in PALETTE if any(c in row for row in pixels)]
    lines = ["/* XPM */", "static const char* const merovane_xpm[] = {",
             f'"{SIZE} {SIZE} {len(used)} 1",']
    for c in used:
        rgb = PALETTE[c]
        value = "None" if rgb is None else "#%02X%02X%02X" % rgb
        lines.append(f'"{c} c {value}",')
    lines += [f'"{"".join(row)}",' for row in pixels]
    lines[-1] = lines[-1].rstrip(",")
    lines.append("};")
    with open(path, "w") as out:
        out.write("\n".join(lines) + "\n")


def write_png(pixels, path):
    raw = b""
    for row in pixels:
        raw += b"\0"
        for c in row:
            rgb = PALETTE[c]
            raw += bytes((0, 0, 0, 0)) if rgb is None else bytes(rgb) + b"\xff"

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))

    header = struct.pack(">IIBBBBB", SIZE, SIZE, 8, 6, 0, 0, 0)
    with open(path, "wb") as out:
        out.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) +
                  chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


if __name__ == "__main__":
    here = os.path.dirname(os.path.abspath(__file__))
    picture = draw()
    write_xpm(picture, os.path.join(here, "merovane.xpm"))
    write_png(picture, os.path.join(here, "merovane.png"))
