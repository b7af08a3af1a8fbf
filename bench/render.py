#!/usr/bin/env python3
"""The render stage of bench/run: merovane-cli --video beside ffmpeg's routes for the same show.

  render.py --work DIR --cli MEROVANE_CLI [--smoke]

Makes camera-like photos (a landscape, portraits turned by Exif 6 and 8, a panorama), each with
a bright marker on a flat patch, and a show file of Merovane's form with chosen motion. Every
route renders that show, read back from the file, at the same size, rate, x264 preset and rate
factor, with x264 at its own settings for that preset (what anyone gets from ffmpeg):
  merovane-cli --video;
  zoompan: each photo scaled to 4x the output first, as video slideshow scripts do;
  perspective: a sub-pixel ffmpeg route, the corners evaluated per frame on a 2x canvas;
  the encoder alone: merovane-cli's lossless frames (or, where it cannot render video, the
  perspective route's) encoded from raw video held in memory;
  with --windows BUILD (a win64 build folder), under Wine: merovane-cli.exe --video, and the
  encoder alone on the same raw frames (encode_frames.exe, libx264 at its defaults for the
  preset and rate factor, linked with the same static libraries as merovane-video.exe).
Per route: the time (hyperfine, rounds taking turns), peak memory (GNU time), the jitter of the
tracked marker and its backward steps, and the luma PSNR of a lossless render against a
reference resampled by Pillow (Lanczos with a fractional box) under the same rules of what a
frame shows. Environment: RENDER_RUNS (timed runs per route, 3; 1 in smoke mode), RENDER_JOBS
(processes for the reference, 4), RAW_DIR (where the raw frames are held, /dev/shm).
"""
import argparse
import json
import math
import os
import re
import shlex
import shutil
import signal
import subprocess
import sys
import tempfile
from multiprocessing import Pool

import numpy as np
from PIL import Image, ImageOps

PHOTOS_VERSION = "5"
PRESET = "medium"
CRF = 18
# The memory merovane-cli may take beyond the encoder alone on the same frames: its own share.
OWN_MEMORY_MB = 150
# Pixels along a photo's drawn edge that the PSNR leaves out: there the reference's filter
# is cut short by the edge of its box (Pillow renormalises), which the rules leave open.
EDGE_BAND = 3


# ---------------------------------------------------------------- photos


def detail(w, h, seed, rows=512):
    """Camera-like content, built in bands of rows: soft colour fields, fine stripes whose
    period falls to near two pixels (they alias wherever a resampler has no prefilter),
    checks, and sensor noise."""
    rng = np.random.default_rng(seed)

    def smooth(cell, amplitude):
        grid = rng.random((max(2, h // cell), max(2, w // cell), 3)) * 255
        up = Image.fromarray(grid.astype(np.uint8)).resize((w, h), Image.BICUBIC)
        return (np.asarray(up, dtype=np.float32) - 128) * amplitude

    # broad areas of colour with smaller blotches in them, like a scene out of focus
    fields = 128 + smooth(max(8, w // 6), 0.8) + smooth(max(4, w // 100), 0.3)
    out = np.empty((h, w, 3), np.uint8)
    xs = np.arange(w, dtype=np.float32)
    for y0 in range(0, h, rows):
        y = np.arange(y0, min(h, y0 + rows), dtype=np.float32)[:, None]
        x = xs[None, :]
        period = 2.2 + 6.0 * (x / w)
        stripes = 45 * np.sin(2 * np.pi * (x * 0.8 + y * 0.6) / period)
        checks = np.where(((x // 3) + (y // 3)) % 2 == 0, 30.0, -30.0)
        band = (y / h * 4).astype(np.int32) % 2
        fine = np.where(band == 0, stripes, checks)
        noise = rng.normal(0, 9, (len(y), w, 3)).astype(np.float32)
        block = fields[y0:y0 + len(y)] + fine[:, :, None] + noise
        out[y0:y0 + len(y)] = np.clip(block, 0, 255).astype(np.uint8)
    return out


def put_marker(pixels, mx, my, sigma):
    """A Gaussian dot on a flat dark disc, which the tracker follows to a fraction of a pixel."""
    h, w, _ = pixels.shape
    r = int(math.ceil(12 * sigma))
    x0, x1 = max(0, int(mx) - r), min(w, int(mx) + r + 1)
    y0, y1 = max(0, int(my) - r), min(h, int(my) + r + 1)
    x = np.arange(x0, x1, dtype=np.float64)[None, :] + 0.5
    y = np.arange(y0, y1, dtype=np.float64)[:, None] + 0.5
    d2 = (x - mx) ** 2 + (y - my) ** 2
    value = 40 + 200 * np.exp(-d2 / (2 * sigma * sigma))
    disc = d2 <= r * r
    patch = pixels[y0:y1, x0:x1]
    for c in range(3):
        patch[:, :, c] = np.where(disc, np.round(value), patch[:, :, c])


# Stored pixels for each Exif orientation, from the upright picture (Pillow's exif_transpose
# undoes these).
STORE = {1: None, 6: Image.ROTATE_90, 8: Image.ROTATE_270}


def make_photo(path, upright_w, upright_h, orientation, seed, sigma):
    pixels = detail(upright_w, upright_h, seed)
    mx, my = upright_w * 0.57, upright_h * 0.44
    put_marker(pixels, mx, my, sigma)
    image = Image.fromarray(pixels)
    if STORE[orientation] is not None:
        image = image.transpose(STORE[orientation])
    exif = Image.Exif()
    exif[0x010F] = "Merovane bench"
    exif[0x0110] = "synthetic 24 MP"
    exif[0x0112] = orientation
    image.save(path, "JPEG", quality=92, exif=exif.tobytes())
    return {"w": upright_w, "h": upright_h, "orientation": orientation, "mx": mx, "my": my,
            "sigma": sigma}


def photo_set(smoke):
    # name, upright size, Exif orientation
    if smoke:
        return [("land.jpg", 800, 600, 1), ("port6.jpg", 600, 800, 6)]
    return [("land_a.jpg", 6000, 4000, 1), ("port6.jpg", 4000, 6000, 6),
            ("pano.jpg", 12000, 3000, 1), ("port8.jpg", 4000, 6000, 8),
            ("land_b.jpg", 6000, 4000, 1)]


def make_photos(folder, smoke, out_w, out_h):
    info_path = os.path.join(folder, "photos.json")
    want = {"version": PHOTOS_VERSION, "size": [out_w, out_h],
            "names": [p[0] for p in photo_set(smoke)]}
    try:
        info = json.load(open(info_path))
        if {k: info.get(k) for k in want} == want:
            return info["photos"]
    except (OSError, ValueError):
        pass
    os.makedirs(folder, exist_ok=True)
    fx0, fy0, fw, fh = show_frame(out_w, out_h)
    photos = {}
    for seed, (name, w, h, orientation) in enumerate(photo_set(smoke)):
        # The dot's radius (sigma) on screen is 4 px at zoom 1 whatever the photo's size:
        # wide enough that the encoder's noise moves its centroid little.
        sigma = 4.0 / min(fw / w, fh / h)
        photos[name] = make_photo(os.path.join(folder, name), w, h, orientation, seed, sigma)
    json.dump(dict(want, photos=photos), open(info_path, "w"), indent=1)
    return photos


# ---------------------------------------------------------------- the show file


def show_cells(smoke, slides=None, time_ms=None, trans_ms=None):
    """Cells with the motions Merovane's presets give these photos at Zoom1 110 and Zoom2 200,
    and one slow ramp (zoom 100 % to 103 %, a small pan) where whole-pixel rounding shows."""
    if smoke:
        motions = [("land.jpg", 11000, 20000, 0, 0, 4100, 3075),
                   ("port6.jpg", 20000, 11000, 0, 4100, 0, 0)]
        t, r = 400, 200
    else:
        motions = [("land_a.jpg", 11000, 20000, 0, 0, 4100, 3188),
                   ("port6.jpg", 20000, 11000, 0, 4100, 0, 0),
                   ("pano.jpg", 11000, 20000, 0, 0, -4100, 0),
                   ("land_a.jpg", 10000, 10300, 0, 0, 100, 60),
                   ("port8.jpg", 11000, 20000, 0, 0, 0, 0),
                   ("land_b.jpg", 20000, 11000, -4100, -3188, 0, 0)]
        t, r = 3000, 1000
    t = time_ms if time_ms is not None else t
    r = trans_ms if trans_ms is not None else r
    cells = []
    for i in range(slides or len(motions)):
        image, z0, z1, x0, y0, x1, y1 = motions[i % len(motions)]
        cells.append({"image": image, "zoom": z0, "zoomEnd": z1, "offsetX": x0, "offsetY": y0,
                      "offsetEndX": x1, "offsetEndY": y1, "time": t, "transTime": r})
    return cells


def write_show(path, cells):
    lines = ["Photodex(R) ProShow(TM) Show File Version=0", "title=Untitled ProShow",
             "fileName=" + os.path.basename(path), "showSizeX=640", "showSizeY=480",
             "cells=%d" % len(cells)]
    for i, c in enumerate(cells):
        p = "cell[%d]." % i
        lines += [p + "imageEnable=1", p + "image=" + c["image"], p + "sizeMode=1"]
        lines += [p + "%s=%d" % (k, c[k]) for k in ("zoom", "zoomEnd")]
        lines += [p + "zoomAccelType=2", p + "panAccelType=2"]
        lines += [p + "%s=%d" % (k, c[k]) for k in ("offsetX", "offsetY", "offsetEndX",
                                                  "offsetEndY")]
        lines += [p + "opacity=255", p + "aspectX=4", p + "aspectY=3"]
        lines += [p + "time=%d" % c["time"], p + "transId=80", p + "transTime=%d" % c["transTime"]]
    with open(path, "w", newline="") as f:
        f.write("".join(line + "\r\n" for line in lines))


def text_to_int(text):
    """A whole number read the way Merovane reads one: leading blanks, a sign, a hex prefix,
    the digits that follow; the rest ignored."""
    m = re.match(r"[ \t]*([+-]?)(\$|0[xX]|[xX])?", text)
    sign, hex_prefix = m.group(1), m.group(2)
    digits = re.match(r"[0-9a-fA-F]*" if hex_prefix else r"[0-9]*", text[m.end():]).group(0)
    value = int(digits, 16 if hex_prefix else 10) if digits else 0
    return -value if sign == "-" else value


MOTION_KEYS = ("zoom", "zoomEnd", "offsetX", "offsetY", "offsetEndX", "offsetEndY", "time",
               "transTime")


def read_show(path):
    cells = {}
    for line in open(path, encoding="latin-1").read().splitlines():
        m = re.match(r"cell\[(\d+)\]\.([^=]+)=(.*)$", line)
        if m:
            cells.setdefault(int(m.group(1)), {})[m.group(2)] = m.group(3)
    out = []
    for i in range(len(cells)):
        c = cells[i]
        out.append(dict({k: text_to_int(c[k]) for k in MOTION_KEYS}, image=c["image"]))
    return out


# ---------------------------------------------------------------- what a frame shows


def show_frame(w, h):
    """The largest 4:3 rectangle centred in a w x h frame: x0, y0, width, height."""
    fw = min(w, h * 4 / 3)
    fh = fw * 3 / 4
    return (w - fw) / 2, (h - fh) / 2, fw, fh


class Timeline:
    def __init__(self, cells, fps):
        self.t = [max(0, c["time"]) / 1000 for c in cells]
        self.r = [max(0, c["transTime"]) / 1000 for c in cells]
        self.start, s = [], 0.0
        for t, r in zip(self.t, self.r):
            self.start.append(s)
            s += r + t
        self.length = s + self.r[-1]
        n = len(cells)
        self.end = [self.start[i + 1] + self.r[i + 1] if i + 1 < n else self.length
                    for i in range(n)]
        self.fps = fps
        self.frames = math.ceil(self.length * fps - 1e-9)

    def progress(self, i, t):
        return (t - self.start[i]) / (self.end[i] - self.start[i])

    def layers(self, t):
        """(slide, opacity) from the bottom up at time t."""
        out = []
        last = len(self.start) - 1
        for i, s in enumerate(self.start):
            if not s <= t < self.end[i] + (1e-9 if i == last else 0):
                continue
            a = 1.0 if self.r[i] == 0 else min(1.0, (t - s) / self.r[i])
            if i == last and self.r[i] > 0:
                a *= min(1.0, max(0.0, (self.length - t) / self.r[i]))
            out.append((i, a))
        return out

    def alone(self, i):
        """The frames in which slide i is fully shown and no other slide is."""
        first = self.start[i] + self.r[i]
        last = self.start[i + 1] if i + 1 < len(self.start) else self.length - self.r[i]
        return range(math.ceil(first * self.fps - 1e-9), math.floor(last * self.fps + 1e-9) + 1)


def placement(cell, photo, p, out_w, out_h):
    """Scale (output pixels per photo pixel) and the photo's centre in the output at motion
    progress p."""
    fx0, fy0, fw, fh = show_frame(out_w, out_h)
    f = min(fw / photo["w"], fh / photo["h"])
    z = (cell["zoom"] + (cell["zoomEnd"] - cell["zoom"]) * p) / 10000
    ox = (cell["offsetX"] + (cell["offsetEndX"] - cell["offsetX"]) * p) / 10000
    oy = (cell["offsetY"] + (cell["offsetEndY"] - cell["offsetY"]) * p) / 10000
    return z * f, fx0 + fw / 2 + ox * fw, fy0 + fh / 2 + oy * fh


def marker_at(cell, photo, p, out_w, out_h):
    s, cx, cy = placement(cell, photo, p, out_w, out_h)
    return (cx + (photo["mx"] - photo["w"] / 2) * s, cy + (photo["my"] - photo["h"] / 2) * s,
            photo["sigma"] * s)


# ---------------------------------------------------------------- the reference


def upright_luma(path):
    """The photo turned upright, as BT.709 luma weights of its sRGB values (0 to 255)."""
    rgb = np.asarray(ImageOps.exif_transpose(Image.open(path)).convert("RGB"), dtype=np.float32)
    luma = rgb[:, :, 0] * 0.2126 + rgb[:, :, 1] * 0.7152 + rgb[:, :, 2] * 0.0722
    return Image.fromarray(luma, mode="F")


def reference_frame(k, ctx, cache):
    """Luma of frame k (limited range, float) and the mask of pixels the PSNR counts."""
    cells, photos, folder, w, h, tl = ctx
    fx0, fy0, fw, fh = show_frame(w, h)
    t = k / tl.fps
    out = np.zeros((h, w), np.float64)
    mask = np.ones((h, w), bool)
    layers = tl.layers(t)
    shown = {cells[i]["image"] for i, _ in layers}
    for name in [n for n in cache if n not in shown]:
        del cache[name]  # the photos on screen are kept, one or two
    for i, a in layers:
        cell = cells[i]
        photo = photos[cell["image"]]
        if cell["image"] not in cache:
            cache[cell["image"]] = upright_luma(os.path.join(folder, cell["image"]))
        s, cx, cy = placement(cell, photo, tl.progress(i, t), w, h)
        X0, X1 = cx - photo["w"] * s / 2, cx + photo["w"] * s / 2
        Y0, Y1 = cy - photo["h"] * s / 2, cy + photo["h"] * s / 2
        xa, xb = math.ceil(max(X0, fx0)), math.floor(min(X1, fx0 + fw))
        ya, yb = math.ceil(max(Y0, fy0)), math.floor(min(Y1, fy0 + fh))
        layer = np.zeros((h, w), np.float64)
        if xb > xa and yb > ya:
            box = (min(photo["w"], max(0.0, (xa - X0) / s)), min(photo["h"], max(0.0, (ya - Y0) / s)),
                   min(photo["w"], max(0.0, (xb - X0) / s)), min(photo["h"], max(0.0, (yb - Y0) / s)))
            drawn = cache[cell["image"]].resize((xb - xa, yb - ya), Image.LANCZOS, box=box)
            layer[ya:yb, xa:xb] = np.asarray(drawn, dtype=np.float64)
        out = out * (1 - a) + layer * a
        # the band along the drawn rectangle's edges, where they fall inside the frame
        xs = np.arange(w)
        ys = np.arange(h)
        in_e = ((xs + 1 > X0 - EDGE_BAND) & (xs < X1 + EDGE_BAND))[None, :] & \
            ((ys + 1 > Y0 - EDGE_BAND) & (ys < Y1 + EDGE_BAND))[:, None]
        in_s = ((xs >= X0 + EDGE_BAND) & (xs + 1 <= X1 - EDGE_BAND))[None, :] & \
            ((ys >= Y0 + EDGE_BAND) & (ys + 1 <= Y1 - EDGE_BAND))[:, None]
        mask &= ~(in_e & ~in_s)
    return 16 + out * (219 / 255), mask


def psnr(y, ref, mask):
    d = y.astype(np.float64)[mask] - ref[mask]
    mse = float(np.mean(d * d)) if d.size else 0.0
    return math.inf if mse == 0 else 10 * math.log10(255 * 255 / mse)


def psnr_chunk(job):
    k0, k1, videos, ctx = job
    w, h = ctx[3], ctx[4]
    decoders = {name: Decoder(path, w, h, first=k0, count=k1 - k0) for name, path in videos.items()}
    cache, out = {}, {name: [] for name in videos}
    try:
        for k in range(k0, k1):
            ref, mask = reference_frame(k, ctx, cache)
            for name, dec in decoders.items():
                y = dec.next_luma()
                out[name].append(psnr(y, ref, mask) if y is not None else None)
    finally:
        for dec in decoders.values():
            dec.close()
    return k0, out


# ---------------------------------------------------------------- decoding and tracking


def probe(path, count=True):
    """Frame count (decoding them all, or None), pixel format and size of a video."""
    proc = subprocess.run(["ffprobe", "-v", "error", "-select_streams", "v:0"] +
                          (["-count_frames"] if count else []) +
                          ["-show_entries", "stream=nb_read_frames,pix_fmt,width,height",
                           "-of", "json", path], capture_output=True, text=True, check=True)
    s = json.loads(proc.stdout)["streams"][0]
    return (int(s["nb_read_frames"]) if count else None), s["pix_fmt"], (s["width"], s["height"])


def x264_settings(path):
    """x264's own record of its settings, from the stream's SEI message."""
    with open(path, "rb") as f:
        data = f.read(4 << 20)
    m = re.search(rb"x264 - core \d+.*? - .*?options: ([^\x00]*)", data)
    if not m:
        return {}
    return dict(kv.split("=", 1) for kv in m.group(1).decode("latin-1").split() if "=" in kv)


class Decoder:
    """The luma planes of a video, frame by frame, as decoded (no conversion)."""

    def __init__(self, path, w, h, first=0, count=None):
        _, self.pix_fmt, _ = probe(path, count=False)
        planes = {"yuv420p": 1.5, "yuvj420p": 1.5, "yuv444p": 3.0, "yuv422p": 2.0, "gray": 1.0}
        if self.pix_fmt not in planes:
            raise SystemExit("render.py: %s: pixel format %s not handled" % (path, self.pix_fmt))
        self.w, self.h = w, h
        self.frame_bytes = int(w * h * planes[self.pix_fmt])
        vf = ["-vf", "trim=start_frame=%d%s" % (first, ":end_frame=%d" % (first + count)
                                                if count is not None else "")]
        self.proc = subprocess.Popen(["ffmpeg", "-v", "error", "-nostdin", "-i", path] + vf +
                                     ["-f", "rawvideo", "-pix_fmt", self.pix_fmt, "-"],
                                     stdout=subprocess.PIPE)

    def next_luma(self):
        data = self.proc.stdout.read(self.frame_bytes)
        if len(data) < self.frame_bytes:
            return None
        return np.frombuffer(data, np.uint8, self.w * self.h).reshape(self.h, self.w)

    def close(self):
        self.proc.stdout.close()
        self.proc.wait()


def centroid(y, ex, ey, sigma):
    """The marker's centre near (ex, ey): background from the window's border, then a centroid
    weighted by a Gaussian window that follows the estimate (unbiased for a round dot)."""
    h, w = y.shape
    r = int(math.ceil(4 * sigma)) + 3
    x0, y0 = int(ex) - r, int(ey) - r
    x1, y1 = x0 + 2 * r + 1, y0 + 2 * r + 1
    if x0 < 0 or y0 < 0 or x1 > w or y1 > h:
        return None
    win = y[y0:y1, x0:x1].astype(np.float64)
    border = np.concatenate([win[0], win[-1], win[1:-1, 0], win[1:-1, -1]])
    v = np.clip(win - np.median(border), 0, None)
    xs = np.arange(x0, x1) + 0.5
    ys = np.arange(y0, y1) + 0.5
    cx, cy = ex, ey
    for _ in range(6):
        g = v * np.exp(-((xs[None, :] - cx) ** 2 + (ys[:, None] - cy) ** 2) / (2 * sigma * sigma))
        total = g.sum()
        if total <= 0:
            return None
        cx, cy = (g.sum(axis=0) * xs).sum() / total, (g.sum(axis=1) * ys).sum() / total
    return cx, cy


def track(path, cells, photos, tl, w, h):
    """Jitter (mean |second difference| of the marker's position, px/frame^2), backward steps
    along the motion's direction, and the mean distance from where the rules put the marker."""
    wanted = {}
    for i, cell in enumerate(cells):
        for k in tl.alone(i):
            if k < tl.frames:
                wanted[k] = i
    dec = Decoder(path, w, h)
    found = {}
    try:
        for k in range(tl.frames):
            y = dec.next_luma()
            if y is None:
                break
            if k in wanted:
                i = wanted[k]
                ex, ey, sigma = marker_at(cells[i], photos[cells[i]["image"]],
                                          tl.progress(i, k / tl.fps), w, h)
                c = centroid(y, ex, ey, sigma)
                if c is not None:
                    found[k] = (c, (ex, ey))
    finally:
        dec.close()
    second, back, error, steps = [], 0, [], 0
    for i, cell in enumerate(cells):
        ks = [k for k in tl.alone(i) if k in found]
        photo = photos[cell["image"]]
        a = marker_at(cell, photo, 0.0, w, h)
        b = marker_at(cell, photo, 1.0, w, h)
        d = np.array([b[0] - a[0], b[1] - a[1]])
        d = d / (np.linalg.norm(d) or 1)
        pos = [np.array(found[k][0]) for k in ks]
        error += [np.linalg.norm(pos[j] - np.array(found[k][1])) for j, k in enumerate(ks)]
        for j in range(1, len(ks)):
            if ks[j] != ks[j - 1] + 1:
                continue
            steps += 1
            if float(np.dot(pos[j] - pos[j - 1], d)) < 0:
                back += 1
            if j >= 2 and ks[j - 2] == ks[j] - 2:
                second.append(np.linalg.norm(pos[j] - 2 * pos[j - 1] + pos[j - 2]))
    return {"jitter": float(np.mean(second)) if second else None, "back": back, "steps": steps,
            "tracked": len(found), "error": float(np.mean(error)) if error else None}


# ---------------------------------------------------------------- the routes


ENCODE = ["-c:v", "libx264", "-pix_fmt", "yuv420p", "-color_primaries", "bt709",
          "-color_trc", "bt709", "-colorspace", "bt709", "-color_range", "tv",
          "-movflags", "+faststart"]


def x264_args(lossless):
    # A lossless render's pixels are the same whatever the preset: take the fastest.
    return ["-preset", "ultrafast", "-crf", "0"] if lossless else [
        "-preset", PRESET, "-crf", str(CRF)]


def num(x):
    return "%.10g" % x


def lerp_expr(a, b, p):
    return "(%s+(%s)*%s)" % (num(a), num(b - a), p)


def slide_input(folder, cell, photo, scale, w, h):
    """The photo turned upright by its Exif orientation and fitted into `scale` times the show
    frame, in BT.709 limited range, centred on a black canvas `scale` times the output size:
    the filter text, the canvas's size and the photo's place on it."""
    fx0, fy0, fw, fh = show_frame(w, h)
    f = min(fw / photo["w"], fh / photo["h"])
    pw = 2 * round(scale * f * photo["w"] / 2)
    ph = 2 * round(scale * f * photo["h"] / 2)
    cw, ch = scale * w, scale * h
    px, py = 2 * ((cw - pw) // 4), 2 * ((ch - ph) // 4)
    turn = {1: "", 6: "transpose=clock,", 8: "transpose=cclock,"}[photo["orientation"]]
    text = ("%sscale=%d:%d:flags=lanczos,format=rgb24,scale=out_color_matrix=bt709:out_range=tv,"
            "format=yuv420p,pad=%d:%d:%d:%d:black" % (turn, pw, ph, cw, ch, px, py))
    return text, (cw, ch), (px + pw / 2, py + ph / 2, pw / photo["w"], ph / photo["h"])


def route_graph(kind, cells, photos, folder, tl, w, h):
    """The filter graph for ffmpeg's routes: a chain per slide, then fades as video slideshow
    scripts chain them (xfade between slides, fade from and to black)."""
    fps = tl.fps
    parts, inputs = [], []
    for i, cell in enumerate(cells):
        photo = photos[cell["image"]]
        inputs.append(os.path.join(folder, cell["image"]))
        first, last = tl.start[i] * fps, tl.end[i] * fps
        n = round(last - first)
        if abs(first - round(first)) > 1e-6 or abs(last - round(last)) > 1e-6:
            raise SystemExit("render.py: slide %d does not start and end on a frame" % i)
        if kind == "zoompan":
            text, (cw, ch), centre = slide_input(folder, cell, photo, 4, w, h)
            p = "(on/%d)" % n
            s0 = placement(cell, photo, 0.0, w, h)
            s1 = placement(cell, photo, 1.0, w, h)
            sx = "%s" % lerp_expr(s0[0], s1[0], p)
            zoom = "%s*%s" % (num(cw / (w * centre[2])), sx)
            x = "%s-%s*%s/%s" % (num(centre[0]), lerp_expr(s0[1], s1[1], p), num(centre[2]), sx)
            y = "%s-%s*%s/%s" % (num(centre[1]), lerp_expr(s0[2], s1[2], p), num(centre[3]), sx)
            chain = "%s,zoompan=z='%s':x='%s':y='%s':d=%d:s=%dx%d:fps=%d" % (
                text, zoom, x, y, n, w, h, fps)
        else:
            text, (cw, ch), centre = slide_input(folder, cell, photo, 2, w, h)
            # This filter counts its output frames from 1 when it evaluates the corners.
            p = "((on-1)/%d)" % n
            s0 = placement(cell, photo, 0.0, w, h)
            s1 = placement(cell, photo, 1.0, w, h)
            sx = lerp_expr(s0[0], s1[0], p)
            # Canvas x of output x (continuous); the filter samples source pixel u where the
            # centre of destination pixel X maps to u + 1/2.
            def u(X):
                return "(%s+(%s/2-%s)*%s/%s-0.5)" % (num(centre[0]), num(X + 0.5),
                                                     lerp_expr(s0[1], s1[1], p), num(centre[2]), sx)

            def v(Y):
                return "(%s+(%s/2-%s)*%s/%s-0.5)" % (num(centre[1]), num(Y + 0.5),
                                                     lerp_expr(s0[2], s1[2], p), num(centre[3]), sx)
            corners = "x0='%s':y0='%s':x1='%s':y1='%s':x2='%s':y2='%s':x3='%s':y3='%s'" % (
                u(0), v(0), u(cw), v(0), u(0), v(ch), u(cw), v(ch))
            chain = ("%s,loop=loop=%d:size=1:start=0,setpts=N/(%d*TB),"
                     "perspective=%s:interpolation=cubic:eval=frame,scale=%d:%d" % (
                         text, n - 1, fps, corners, w, h))
        chain += ",setsar=1"
        if i == 0 and tl.r[0] > 0:
            chain += ",fade=t=in:st=0:d=%s" % num(tl.r[0])
        parts.append("[%d:v]%s[v%d]" % (i, chain, i))
    current = "v0"
    for i in range(1, len(cells)):
        nxt = "x%d" % i
        parts.append("[%s][v%d]xfade=transition=fade:duration=%s:offset=%s[%s]" % (
            current, i, num(tl.r[i]), num(tl.start[i]), nxt))
        current = nxt
    tail = "format=yuv420p"
    if tl.r[-1] > 0:
        tail = "fade=t=out:st=%s:d=%s,%s" % (num(tl.length - tl.r[-1]), num(tl.r[-1]), tail)
    parts.append("[%s]%s[out]" % (current, tail))
    return ";\n".join(parts), inputs


def ffmpeg_route(kind, graph_file, inputs, out, tl, lossless):
    cmd = ["ffmpeg", "-v", "error", "-nostdin", "-y"]
    for path in inputs:
        # The graph turns each photo upright itself; ffmpeg's own turning is switched off.
        cmd += ["-noautorotate", "-framerate", str(tl.fps), "-i", path]
    cmd += ["-filter_complex_script", graph_file, "-map", "[out]", "-frames:v", str(tl.frames)]
    return cmd + ENCODE + x264_args(lossless) + [out]


# ---------------------------------------------------------------- running and measuring


def run(cmd, what):
    proc = subprocess.run(cmd, capture_output=True, text=True)
    if proc.returncode != 0:
        sys.stderr.write(proc.stderr[-3000:])
        raise SystemExit("render.py: %s failed (exit %d)" % (what, proc.returncode))
    return proc


def peak_kb(cmd, what):
    with tempfile.NamedTemporaryFile("r") as f:
        run(["/usr/bin/time", "-q", "-f", "%M", "-o", f.name] + cmd, what)
        return int(f.read().strip().splitlines()[-1])


def time_routes(cmds, runs, res):
    """Each route once a round, rounds taking turns, so a burst of load hits every route alike.
    Every run goes through GNU time as well, for its peak resident size. Returns the median
    time and the largest peak (KB) of each route."""
    times = {name: [] for name in cmds}
    peaks = {name: 0 for name in cmds}
    for rnd in range(runs):
        for name, cmd in cmds.items():
            out = os.path.join(res, "render_%s_%d.json" % (name, rnd))
            peak = os.path.join(res, "render_%s_%d.peak" % (name, rnd))
            timed = ["/usr/bin/time", "-q", "-f", "%M", "-o", peak] + cmd
            # Quoted, as hyperfine splits the command by the shell's rules (a Windows path's
            # backslashes included).
            run(["hyperfine", "-N", "--style", "none", "--runs", "1", "--export-json", out,
                 "-n", name, " ".join(shlex.quote(part) for part in timed)], "timing " + name)
            times[name] += json.load(open(out))["results"][0]["times"]
            peaks[name] = max(peaks[name], int(open(peak).read().split()[-1]))
    medians = {}
    for name, t in times.items():
        t.sort()
        mid = len(t) // 2
        medians[name] = t[mid] if len(t) % 2 else (t[mid - 1] + t[mid]) / 2
    return medians, peaks


def has_video(cli):
    try:
        proc = subprocess.run([cli, "--help"], capture_output=True, text=True, timeout=30)
    except OSError:
        return False
    return "--video" in proc.stdout + proc.stderr


def merovane_cmd(cli, show, out, w, h, fps, quality):
    return [cli, "--video", out, "--size", "%dx%d" % (w, h), "--fps", str(fps),
            "--quality", str(quality), show]


def check_video(path, tl, w, h, what, problems):
    frames, pix_fmt, size = probe(path)
    if frames != tl.frames or tuple(size) != (w, h):
        problems.append("%s: %d frames of %dx%d, the show has %d of %dx%d" % (
            what, frames, size[0], size[1], tl.frames, w, h))
    return pix_fmt


WINE64 = "/usr/lib/wine/wine64"
WINESERVER = "/usr/lib/wine/wineserver64"


def windows_path(path):
    """The host's path as Wine's programs name it: drive Z: is the host's root."""
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def start_wine(work):
    """A Wine prefix of the bench's own and one wineserver for the stage, so that each timed
    program starts in milliseconds and none pays for the prefix's first start."""
    os.environ["WINEPREFIX"] = os.path.join(work, "wine")
    os.environ["WINEDEBUG"] = "-all"
    os.environ["WINEDLLOVERRIDES"] = "mscoree,mshtml="
    os.makedirs(os.environ["WINEPREFIX"], exist_ok=True)
    # The wineserver stays on after this returns: its output goes nowhere, not into a pipe
    # that would wait for it.
    for cmd in ([WINESERVER, "-p"], [WINE64, "wineboot", "--init"]):
        if subprocess.run(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode:
            raise SystemExit("render.py: %s failed" % " ".join(cmd))


def stop_wine():
    subprocess.run([WINESERVER, "-k"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def windows_cmds(build, show, raw, out_dir, w, h, fps):
    cli = os.path.join(build, "src", "cli", "merovane-cli.exe")
    encoder = os.path.join(build, "src", "video", "encode_frames.exe")
    return {
        "wine-merovane": [WINE64, cli, "--video",
                             windows_path(os.path.join(out_dir, "wine-merovane.mp4")),
                             "--size", "%dx%d" % (w, h), "--fps", str(fps), "--quality", str(CRF),
                             windows_path(show)],
        "wine-encoder": [WINE64, encoder, windows_path(raw), "%dx%d" % (w, h), str(fps),
                            str(CRF), windows_path(os.path.join(out_dir, "wine-encoder.mp4"))],
    }


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawTextHelpFormatter)
    ap.add_argument("--work", required=True)
    ap.add_argument("--cli", required=True)
    ap.add_argument("--smoke", action="store_true")
    ap.add_argument("--windows", help="a win64 build folder: its programs are timed under Wine too")
    args = ap.parse_args()
    # Stopped, it still removes the raw frames it holds in memory.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(143))
    smoke = args.smoke
    w, h, fps = (320, 240, 30) if smoke else (1440, 1080, 30)
    runs = int(os.environ.get("RENDER_RUNS", 1 if smoke else 3))
    jobs = int(os.environ.get("RENDER_JOBS", 4))
    work = os.path.abspath(args.work)
    folder = os.path.join(work, "photos-smoke" if smoke else "photos")
    out_dir = os.path.join(work, "out-smoke" if smoke else "out")
    os.makedirs(out_dir, exist_ok=True)
    raw_root = os.environ.get("RAW_DIR", "/dev/shm")
    if not os.access(raw_root, os.W_OK):
        raw_root = out_dir

    photos = make_photos(folder, smoke, w, h)
    show = os.path.join(folder, "show.psh")
    write_show(show, show_cells(smoke))
    cells = read_show(show)
    tl = Timeline(cells, fps)
    mero = has_video(args.cli)
    problems = []

    # Lossless renders for the PSNR, and the frames the encoder alone gets.
    graphs = {}
    lossless = {}
    for kind in ("zoompan", "perspective"):
        graph, inputs = route_graph(kind, cells, photos, folder, tl, w, h)
        graphs[kind] = (os.path.join(out_dir, kind + ".graph"), inputs)
        open(graphs[kind][0], "w").write(graph)
        lossless[kind] = os.path.join(out_dir, kind + "-lossless.mp4")
        run(ffmpeg_route(kind, graphs[kind][0], inputs, lossless[kind], tl, True), kind + " lossless")
    if mero:
        lossless["merovane"] = os.path.join(out_dir, "merovane-lossless.mp4")
        run(merovane_cmd(args.cli, show, lossless["merovane"], w, h, fps, 0), "merovane lossless")
    for name, path in lossless.items():
        check_video(path, tl, w, h, name + " lossless", problems)
    source = "merovane" if mero else "perspective"
    raw_dir = tempfile.mkdtemp(prefix="merovane-render-", dir=raw_root)
    try:
        raw = os.path.join(raw_dir, "frames.yuv")
        run(["ffmpeg", "-v", "error", "-nostdin", "-y", "-i", lossless[source], "-f", "rawvideo",
             "-pix_fmt", "yuv420p", raw], "raw frames")

        cmds = {}
        if mero:
            cmds["merovane"] = merovane_cmd(args.cli, show, os.path.join(out_dir, "merovane.mp4"),
                                            w, h, fps, CRF)
        for kind in ("zoompan", "perspective"):
            cmds[kind] = ffmpeg_route(kind, graphs[kind][0], graphs[kind][1],
                                      os.path.join(out_dir, kind + ".mp4"), tl, False)
        cmds["encoder"] = (["ffmpeg", "-v", "error", "-nostdin", "-y", "-f", "rawvideo",
                            "-pix_fmt", "yuv420p", "-video_size", "%dx%d" % (w, h),
                            "-framerate", str(fps), "-i", raw] + ENCODE + x264_args(False) +
                           [os.path.join(out_dir, "encoder.mp4")])
        if args.windows:
            start_wine(work)
            cmds.update(windows_cmds(args.windows, show, raw, out_dir, w, h, fps))
        medians, peaks = time_routes(cmds, runs, out_dir)
    finally:
        shutil.rmtree(raw_dir)
        if args.windows:
            stop_wine()

    videos = {name: os.path.join(out_dir, name + ".mp4") for name in cmds}
    for name, path in videos.items():
        check_video(path, tl, w, h, name, problems)
    tracks = {name: track(path, cells, photos, tl, w, h) for name, path in videos.items()}
    tracks_lossless = {name: track(path, cells, photos, tl, w, h)
                       for name, path in lossless.items()}
    settings = {name: x264_settings(path) for name, path in videos.items()}

    # PSNR of each lossless render against the reference, frame by frame, in chunks.
    ctx = (cells, photos, folder, w, h, tl)
    step = math.ceil(tl.frames / max(1, jobs))
    chunks = [(k, min(tl.frames, k + step), lossless, ctx) for k in range(0, tl.frames, step)]
    per_frame = {name: [None] * tl.frames for name in lossless}
    with Pool(min(jobs, len(chunks))) as pool:
        for k0, out in pool.imap_unordered(psnr_chunk, chunks):
            for name, values in out.items():
                per_frame[name][k0:k0 + len(values)] = values
    json.dump(per_frame, open(os.path.join(out_dir, "psnr.json"), "w"))
    psnrs = {}
    for name, values in per_frame.items():
        got = [v for v in values if v is not None]
        if len(got) < len(values):
            problems.append("%s lossless: %d of %d frames decoded for the PSNR" % (
                name, len(got), len(values)))
        finite = [v for v in got if math.isfinite(v)]
        psnrs[name] = (min(got) if got else None,
                       sum(finite) / len(finite) if finite else (math.inf if got else None))

    # Peak memory with many slides: the same photos again and again, short slides.
    many = {}
    if mero and not smoke:
        for count in (10, 100):
            path = os.path.join(folder, "show%d.psh" % count)
            write_show(path, show_cells(False, slides=count, time_ms=300, trans_ms=200))
            many[count] = peak_kb(merovane_cmd(args.cli, path, os.path.join(out_dir, "many.mp4"),
                                               w, h, fps, CRF), "merovane, %d slides" % count)

    report(smoke, mero, source, w, h, fps, tl, cells, runs, medians, peaks, tracks,
           tracks_lossless, psnrs, settings, many, problems)
    if problems:
        raise SystemExit("render.py: " + "; ".join(problems))


LABELS = {"merovane": "merovane-cli --video",
          "zoompan": "zoompan, photos scaled 4x first",
          "perspective": "perspective per frame (sub-pixel)",
          "encoder": "the encoder alone, raw frames",
          "wine-merovane": "Wine: merovane-cli.exe --video",
          "wine-encoder": "Wine: the encoder alone, raw frames"}


def report(smoke, mero, source, w, h, fps, tl, cells, runs, medians, peaks, tracks,
           tracks_lossless, psnrs, settings, many, problems):
    print("\nrender: %d slides, %.1f s, %d frames at %dx%d, %d fps; x264 %s at its own settings,"
          " CRF %d for every route; medians of the runs (%d a route, taking turns)" % (
              len(cells), tl.length, tl.frames, w, h, fps, PRESET, CRF, runs))
    enc = medians.get("encoder")
    print("x encoder = time / time of the encoder alone on %s's lossless frames; jitter:"
          " mean |2nd difference| of the tracked marker, px/frame^2 (CRF %d video / lossless)" % (
              "merovane-cli" if source == "merovane" else "the perspective route", CRF))
    fmt = "%-36s %8s %7s %9s %8s %15s %6s %8s %9s %9s"
    print(fmt % ("route", "s", "fps", "x encoder", "peak MB", "jitter", "back", "off px",
                 "PSNR min", "PSNR mean"))
    windows = [n for n in ("wine-merovane", "wine-encoder") if n in medians]
    for name in ["merovane", "zoompan", "perspective", "encoder"] + windows:
        # The Windows routes are held against the encoder alone under Wine.
        ref = medians["wine-encoder"] if name in windows else enc
        if name not in medians:
            print(fmt % (LABELS[name], "-", "-", "-", "-", "-", "-", "-", "-", "-") +
                  "  (merovane-cli has no --video)")
            continue
        t, tr, tl_ = medians[name], tracks[name], tracks_lossless.get(name)
        jit = "%.4f" % tr["jitter"] if tr["jitter"] is not None else "-"
        if tl_ and tl_["jitter"] is not None:
            jit += " / %.4f" % tl_["jitter"]
        ps = psnrs.get(name)

        def db(v):
            return "-" if v is None else ("inf" if math.isinf(v) else "%.2f" % v)
        print(fmt % (LABELS[name], "%.2f" % t, "%.1f" % (tl.frames / t),
                     "%.2f" % (t / ref) if ref else "-", "%.1f" % (peaks[name] / 1024), jit,
                     "%d" % tr["back"], "%.2f" % tr["error"] if tr["error"] is not None else "-",
                     db(ps[0]) if ps else "-", db(ps[1]) if ps else "-"))
    print("the marker tracked in %d frames of each video, where one slide is shown alone; off px:"
          " its mean distance from where the rules put it" % tracks["encoder"]["tracked"])
    base = settings.get("encoder", {})
    for name, s in settings.items():
        diff = sorted(k for k in set(s) | set(base) if s.get(k) != base.get(k) and
                      k not in ("threads", "lookahead_threads"))
        if diff:
            print("x264 settings of %s differ from the encoder alone's: %s" % (
                name, ", ".join("%s=%s (%s)" % (k, s.get(k), base.get(k)) for k in diff)))
    if many:
        print("peak memory of merovane-cli, short slides of the same photos: 10 slides %.1f MB,"
              " 100 slides %.1f MB" % (many[10] / 1024, many[100] / 1024))
    for p in problems:
        print("PROBLEM: " + p)
    if not mero:
        print("goals: not judged, merovane-cli cannot render video")
        return
    goals = []
    t = medians["merovane"]
    goals.append(("whole render at most 1.15 x the encoder alone", "%.2f x" % (t / enc),
                  t / enc <= 1.15))
    goals.append(("at most 0.4 x the sub-pixel ffmpeg route", "%.2f x" % (t / medians["perspective"]),
                  t / medians["perspective"] <= 0.4))
    goals.append(("no slower than the zoompan route", "%.2f x" % (t / medians["zoompan"]),
                  t <= medians["zoompan"]))
    # The video as encoded carries the encoder's noise too (the encoder alone on the same
    # frames shows how much); the lossless render shows the drawing's own.
    for what, tr in (("as encoded", tracks["merovane"]),
                     ("lossless", tracks_lossless.get("merovane"))):
        ok = bool(tr and tr["jitter"] is not None and tr["jitter"] <= 0.01 and tr["back"] == 0)
        goals.append(("jitter at most 0.01 px/frame^2, no backward step (%s)" % what,
                      "%s px/frame^2, %d back" % (
                          "%.4f" % tr["jitter"] if tr and tr["jitter"] is not None else "-",
                          tr["back"] if tr else 0), ok))
    ps = psnrs.get("merovane")
    goals.append(("luma PSNR at least 40 dB on every frame",
                  "min %.2f dB" % ps[0] if ps and ps[0] is not None else "-",
                  bool(ps and ps[0] is not None and ps[0] >= 40)))
    own = (peaks["merovane"] - peaks["encoder"]) / 1024
    goals.append(("peak memory at most %d MB above the encoder alone's" % OWN_MEMORY_MB,
                  "%+.1f MB (%.1f against %.1f)" % (own, peaks["merovane"] / 1024,
                                                   peaks["encoder"] / 1024),
                  own <= OWN_MEMORY_MB))
    if windows:
        wm, we = medians["wine-merovane"], medians["wine-encoder"]
        goals.append(("Windows, under Wine: at most 1.15 x the encoder alone under Wine",
                      "%.2f x" % (wm / we), wm / we <= 1.15))
        print("Windows, under Wine: merovane-cli.exe --video %.2f s, %.2f x merovane-cli --video"
              " on Linux" % (wm, wm / t))
    if many:
        goals.append(("100 slides within 10 % of 10 slides", "%.2f x" % (many[100] / many[10]),
                      many[100] <= many[10] * 1.10))
    print("\ngoals" + (" (not judged on a show this small)" if smoke else ""))
    for what, value, met in goals:
        print("  %-64s %-30s %s" % (what, value, "-" if smoke else ("met" if met else "NOT MET")))


if __name__ == "__main__":
    main()
