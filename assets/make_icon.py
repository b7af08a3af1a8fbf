#!/usr/bin/env python3
"""Draws the program's icon, 32 x 32 in 16 colours: a magenta film reel with white
openings, crossed by a black magic wand with white tips and black sparkles.

Writes merovane.xpm (built into the program), merovane.png (installed for menus),
icons/merovane-N.png for the other sizes a desktop's icon theme asks for, and
merovane.ico (16, 32 and 48 pixels, for Windows). Every size is drawn again from the
same shapes, measured in pixels of the 32 x 32 original, rather than scaled from
it: a scaled 16 x 16 would lose the wand's shaft and the sparkles.
Run from anywhere: python3 assets/make_icon.py
"""
import math
import os
import struct
import zlib

SIZE = 32
# The sizes of icons/merovane-N.png beside the 32 x 32 original, and those in merovane.ico.
THEME_SIZES = (16, 48, 64, 128, 256)
ICO_SIZES = (16, 32, 48)
# A subset of the classic 16-colour palette; "." is transparent.
PALETTE = {
    ".": None,
    "k": (0x00, 0x00, 0x00),  # black
    "w": (0xFF, 0xFF, 0xFF),  # white
    "m": (0xFF, 0x00, 0xFF),  # magenta
    "p": (0x80, 0x00, 0x80),  # purple
    "s": (0xC0, 0xC0, 0xC0),  # silver
}
# The whole classic palette in its Windows order, for the .ico's 4-bit images.
VGA16 = [(0x00, 0x00, 0x00), (0x80, 0x00, 0x00), (0x00, 0x80, 0x00), (0x80, 0x80, 0x00),
         (0x00, 0x00, 0x80), (0x80, 0x00, 0x80), (0x00, 0x80, 0x80), (0xC0, 0xC0, 0xC0),
         (0x80, 0x80, 0x80), (0xFF, 0x00, 0x00), (0x00, 0xFF, 0x00), (0xFF, 0xFF, 0x00),
         (0x00, 0x00, 0xFF), (0xFF, 0x00, 0xFF), (0x00, 0xFF, 0xFF), (0xFF, 0xFF, 0xFF)]


def draw(size=SIZE):
    """The icon at size x size; lengths are in pixels of the 32 x 32 original, times scale.
    Strokes keep at least about a pixel's width so that small sizes still show them."""
    scale = size / SIZE
    pixels = [["." for _ in range(size)] for _ in range(size)]

    def put(x, y, colour):
        if 0 <= x < size and 0 <= y < size:
            pixels[y][x] = colour

    # The reel: a magenta disc with a purple rim, five round openings and a hub.
    cx, cy, radius = 13.5 * scale, 16.5 * scale, 12.6 * scale
    rim = max(1.3 * scale, 1.0)
    holes = [(cx + 6.4 * scale * math.sin(a), cy - 6.4 * scale * math.cos(a))
             for a in (2 * math.pi * i / 5 for i in range(5))]
    for y in range(size):
        for x in range(size):
            px, py = x + 0.5, y + 0.5
            d = math.hypot(px - cx, py - cy)
            if d > radius:
                continue
            colour = "p" if d > radius - rim else "m"
            if any(math.hypot(px - hx, py - hy) < 2.7 * scale for hx, hy in holes):
                colour = "w"
            if d < 1.6 * scale:
                colour = "s"
            elif d < 2.6 * scale:
                colour = "p"
            put(x, y, colour)

    # The wand: from the lower left to the upper right, across the reel.
    x0, y0, x1, y1 = 3.0 * scale, 29.0 * scale, 26.0 * scale, 6.0 * scale
    length = math.hypot(x1 - x0, y1 - y0)
    ux, uy = (x1 - x0) / length, (y1 - y0) / length
    shaft, outline, tip_length = max(0.8 * scale, 0.5), max(1.5 * scale, 1.0), 4.5 * scale
    for y in range(size):
        for x in range(size):
            px, py = x + 0.5 - x0, y + 0.5 - y0
            along = px * ux + py * uy
            across = abs(-px * uy + py * ux)
            if not -1.2 * scale <= along <= length + 1.2 * scale:
                continue
            # White tips outlined in black on a black shaft.
            tip = along < tip_length or along > length - tip_length
            inside = 0.0 <= along <= length
            if inside and across <= shaft:
                put(x, y, "w" if tip else "k")
            elif tip and across <= outline:
                put(x, y, "k")

    # Sparkles around the wand's tip: four-pointed black stars, centred on the pixel
    # (x, y) of the original, arms arm pixels long and one pixel wide. Below 32 pixels
    # they sit on whole pixels, or they would smear into blots.
    def sparkle(x, y, arm):
        sx, sy = (x + 0.5) * scale, (y + 0.5) * scale
        reach, half = (arm + 0.5) * scale, max(0.5 * scale, 0.5)
        if scale < 1:
            sx, sy = math.floor(sx) + 0.5, math.floor(sy) + 0.5
            reach = round(arm * scale)
        for py in range(size):
            for px in range(size):
                dx, dy = abs(px + 0.5 - sx), abs(py + 0.5 - sy)
                if (dx <= reach and dy <= half) or (dy <= reach and dx <= half):
                    put(px, py, "k")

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

    header = struct.pack(">IIBBBBB", len(pixels[0]), len(pixels), 8, 6, 0, 0, 0)
    with open(path, "wb") as out:
        out.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) +
                  chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def ico_image(pixels):
    """One 16-colour icon image: a bottom-up 4-bit DIB, then the transparency mask."""
    size = len(pixels)
    index = {c: VGA16.index(rgb) for c, rgb in PALETTE.items() if rgb is not None}
    colours, mask = b"", b""
    mask_row = (size + 31) // 32 * 4
    for row in reversed(pixels):
        nibbles = [index.get(c, 0) for c in row]
        colours += bytes(nibbles[i] << 4 | nibbles[i + 1] for i in range(0, size, 2))
        bits = 0
        for c in row:
            bits = bits << 1 | (c == ".")
        mask += bits.to_bytes(size // 8, "big").ljust(mask_row, b"\0")
    # The DIB's height counts the colours and the mask together.
    header = struct.pack("<IiiHHIIiiII", 40, size, 2 * size, 1, 4, 0, len(colours) + len(mask),
                         0, 0, 16, 0)
    palette = b"".join(bytes((b, g, r, 0)) for r, g, b in VGA16)
    return header + palette + colours + mask


def write_ico(images, path):
    data = [ico_image(pixels) for pixels in images]
    offset = 6 + 16 * len(data)
    out = struct.pack("<HHH", 0, 1, len(data))
    for pixels, image in zip(images, data):
        size = len(pixels)
        out += struct.pack("<BBBBHHII", size % 256, size % 256, 16, 0, 1, 4, len(image), offset)
        offset += len(image)
    with open(path, "wb") as file:
        file.write(out + b"".join(data))


if __name__ == "__main__":
    here = os.path.dirname(os.path.abspath(__file__))
    picture = draw()
    write_xpm(picture, os.path.join(here, "merovane.xpm"))
    write_png(picture, os.path.join(here, "merovane.png"))
    os.makedirs(os.path.join(here, "icons"), exist_ok=True)
    for size in THEME_SIZES:
        write_png(draw(size), os.path.join(here, "icons", f"merovane-{size}.png"))
    write_ico([draw(size) for size in ICO_SIZES], os.path.join(here, "merovane.ico"))
