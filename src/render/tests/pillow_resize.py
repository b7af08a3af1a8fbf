#!/usr/bin/env python3
"""Resamples a photo with Pillow's LANCZOS over a fractional box, as an outside reference.

Usage: pillow_resize.py IN X0 Y0 X1 Y1 WIDTH HEIGHT OUT
IN is a grey PGM or an RGB PPM. Writes WIDTH x HEIGHT little-endian float32 values, not
rounded: a grey photo's values, or for an RGB photo its BT.709 limited-range Y', Cb and Cr
planes one after another, converted from R'G'B' before resampling (both are linear).
"""
import struct
import sys

from PIL import Image, ImageMath

KR, KB = 0.2126, 0.0722


def planes(image):
    if image.mode == "L":
        return [image.convert("F")]
    r, g, b = (channel.convert("F") for channel in image.convert("RGB").split())
    luma = ImageMath.eval("r * kr + g * kg + b * kb", r=r, g=g, b=b, kr=KR, kg=1 - KR - KB, kb=KB)
    y = ImageMath.eval("16 + v * 219 / 255", v=luma)
    cb = ImageMath.eval("128 + (b - v) * 224 / 255 / s", b=b, v=luma, s=2 * (1 - KB))
    cr = ImageMath.eval("128 + (r - v) * 224 / 255 / s", r=r, v=luma, s=2 * (1 - KR))
    return [y, cb, cr]


def main():
    source, x0, y0, x1, y1, width, height, target = sys.argv[1:9]
    box = tuple(float(v) for v in (x0, y0, x1, y1))
    values = []
    for plane in planes(Image.open(source)):
        values += plane.resize((int(width), int(height)), Image.LANCZOS, box=box).getdata()
    with open(target, "wb") as f:
        f.write(struct.pack("<%df" % len(values), *values))


if __name__ == "__main__":
    main()
