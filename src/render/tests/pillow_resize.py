#!/usr/bin/env python3
"""Resamples a grey PGM with Pillow's LANCZOS over a fractional box, as an outside reference.

Usage: pillow_resize.py IN.pgm X0 Y0 X1 Y1 WIDTH HEIGHT OUT.raw
Writes WIDTH x HEIGHT little-endian float32 values, not rounded.
"""
import struct
import sys

from PIL import Image


def main():
    source, x0, y0, x1, y1, width, height, target = sys.argv[1:9]
    image = Image.open(source).convert("F")
    box = tuple(float(v) for v in (x0, y0, x1, y1))
    out = image.resize((int(width), int(height)), Image.LANCZOS, box=box)
    values = list(out.getdata())
    with open(target, "wb") as f:
        f.write(struct.pack("<%df" % len(values), *values))


if __name__ == "__main__":
    main()
