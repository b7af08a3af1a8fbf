#!/usr/bin/env python3
"""Helpers for bench/run: folders of photos, cache eviction, measuring, checking, the tables.

  tools.py evict DIR                     drop the data pages of DIR's *.jpg from the page cache
  tools.py measure CMD...                run CMD once; print "peak_kb read_bytes"
  tools.py smoke-folder DIR N            N small JPEGs with an Exif-sized block before the frame
  tools.py layout-folder DIR N BASES...  N files with the header layout of the given JPEGs, the
                                         Exif payload left as a hole and the scan cut short
  tools.py check-show SHOW EXPECTED      my.psh against "name width height" lines
  tools.py writes TRACE                  write calls to the show's temporary file in an strace log
  tools.py table RESULTS N               the main table, the slow share's and the goals
  tools.py scale-table RESULTS           the scale series
"""
import json
import math
import os
import re
import subprocess
import sys
import tempfile

PAGE = 4096


def photo_names(folder):
    return [e.name for e in os.scandir(folder)
            if e.name.lower().endswith(".jpg") and not e.name.startswith(".")]


def folder_order(names):
    # The order merovane lists a folder in: ASCII letters folded to upper case, then plain bytes.
    def key(name):
        raw = name.encode("utf-8", "surrogateescape")
        return bytes(c - 32 if 97 <= c <= 122 else c for c in raw), raw
    return sorted(names, key=key)


def evict(folder):
    for name in photo_names(folder):
        fd = os.open(os.path.join(folder, name), os.O_RDONLY)
        try:
            os.posix_fadvise(fd, 0, 0, os.POSIX_FADV_DONTNEED)
        finally:
            os.close(fd)


def measure(command):
    # GNU time reports the peak resident size (a process forked from Python would count
    # Python's own pages); the shell reports the read() bytes of the finished command, whose
    # reaped child counts in its own /proc/PID/io.
    script = '"$@" >/dev/null 2>&1; s=$?; sed -n "s/^rchar: //p" /proc/$$/io; exit $s'
    with tempfile.NamedTemporaryFile("r") as peak:
        proc = subprocess.run(["/usr/bin/time", "-q", "-f", "%M", "-o", peak.name,
                               "sh", "-c", script, "sh"] + command, stdout=subprocess.PIPE)
        if proc.returncode != 0:
            sys.exit("measure: %s exited with %d" % (" ".join(command), proc.returncode))
        print(peak.read().strip(), proc.stdout.decode().strip() or 0)


def write_expected(folder, sizes):
    with open(folder + ".expected.txt", "w") as f:
        for name in sorted(sizes):
            f.write("%s %d %d\n" % (name, sizes[name][0], sizes[name][1]))


def jpeg_segments(data):
    """(marker, start, end) of each segment up to and including SOS."""
    pos, out = 2, []
    while pos + 4 <= len(data):
        if data[pos] != 0xFF:
            raise ValueError("not a marker at %d" % pos)
        marker = data[pos + 1]
        length = int.from_bytes(data[pos + 2:pos + 4], "big")
        out.append((marker, pos, pos + 2 + length))
        pos += 2 + length
        if marker == 0xDA:
            return out
    raise ValueError("no SOS")


def frame_size(data):
    for marker, start, _ in jpeg_segments(data):
        if marker in (0xC0, 0xC1, 0xC2):
            return (int.from_bytes(data[start + 7:start + 9], "big"),
                    int.from_bytes(data[start + 5:start + 7], "big"))
    raise ValueError("no frame")


def complete(folder, n):
    try:
        with open(folder + ".expected.txt") as f:
            return sum(1 for _ in f) == n and len(photo_names(folder)) == n
    except OSError:
        return False


def smoke_folder(folder, n):
    if complete(folder, n):
        return
    import io
    from PIL import Image
    os.makedirs(folder, exist_ok=True)
    shapes = [(320, 240), (240, 320), (400, 225), (300, 300)]
    bases = []
    for i, (w, h) in enumerate(shapes):
        buf = io.BytesIO()
        Image.new("RGB", (w, h), (40 * i, 90, 160)).save(buf, "JPEG", quality=80)
        jpg = buf.getvalue()
        exif = b"Exif\0\0" + bytes((i * 7 + k) % 251 for k in range(30000))
        app1 = b"\xff\xe1" + (len(exif) + 2).to_bytes(2, "big") + exif
        bases.append((jpg[:2] + app1 + jpg[2:], (w, h)))
    sizes = {}
    for i in range(1, n + 1):
        name = "img_%05d.%s" % (i, "JPG" if i % 10 == 0 else "jpg")
        data, size = bases[i % len(bases)]
        with open(os.path.join(folder, name), "wb") as f:
            f.write(data)
        sizes[name] = size
    write_expected(folder, sizes)


def layout_folder(folder, n, bases):
    if complete(folder, n):
        return
    os.makedirs(folder, exist_ok=True)
    layouts = []
    for path in sorted(bases):
        data = open(path, "rb").read()
        segments = jpeg_segments(data)
        sos_end = segments[-1][2]
        # Real bytes for the first page and from the page holding the end of the first
        # (Exif) segment onwards; the rest of that segment stays a hole in the file.
        tail_from = max(PAGE, segments[0][2] // PAGE * PAGE)
        tail = data[tail_from:sos_end] + bytes(64) + b"\xff\xd9"
        layouts.append((data[:PAGE], tail_from, tail, frame_size(data)))
    for f in os.listdir(folder):
        if f.lower().endswith(".jpg"):
            os.unlink(os.path.join(folder, f))
    sizes = {}
    for i in range(1, n + 1):
        name = "img_%06d.%s" % (i, "JPG" if i % 50 == 0 else "jpg")
        head, tail_from, tail, size = layouts[(i * 7919) % len(layouts)]
        fd = os.open(os.path.join(folder, name), os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644)
        try:
            os.pwrite(fd, head, 0)
            os.pwrite(fd, tail, tail_from)
        finally:
            os.close(fd)
        sizes[name] = size
    write_expected(folder, sizes)


def pan_offsets(w, h, zoom1=110, zoom2=200):
    # The end offsets of preset 0 for the default zooms, in doubles: exact for common sizes.
    p = round((zoom2 / (zoom1 / 100) - 100) / 2) * 100
    if 3 * w >= 4 * h:
        fx, c = 1.0, 3 * w / 4
        fy = 0.0 if c >= 2 * h else (2 * h - c) / c
    else:
        fy, c = 1.0, 4 * h / 3
        fx = 0.0 if c >= 2 * w else (2 * w - c) / c
    return math.trunc(p * fx), math.trunc(p * fy)


def check_show(show, expected):
    truth = {}
    for line in open(expected):
        name, w, h = line.split()
        truth[name] = (int(w), int(h))
    text = open(show, "rb").read().decode("cp1251")
    if "\r\n" not in text or re.search(r"[^\r]\n", text):
        return "lines not ended with CR LF"
    lines = text.split("\r\n")
    count = re.search(r"^cells=(\d+)\r$", text, re.M)
    if not count or int(count.group(1)) != len(truth):
        return "cells= is %s, not %d" % (count and count.group(1), len(truth))
    cells = {}
    for line in lines:
        m = re.match(r"cell\[(\d+)\]\.(\w+)=(.*)$", line)
        if m:
            cells.setdefault(int(m.group(1)), {})[m.group(2)] = m.group(3)
    names = [cells[i].get("image") for i in range(len(cells))]
    if names != folder_order(truth):
        return "cells do not name the photos in folder order"
    for i, name in enumerate(names):
        c = cells[i]
        offsets = [abs(int(c[k])) for k in ("offsetX", "offsetY", "offsetEndX", "offsetEndY")]
        moved = (offsets[0], offsets[1]) if any(offsets[:2]) else (offsets[2], offsets[3])
        if any(moved) and moved != pan_offsets(*truth[name]):
            return "cell %d (%s): offsets %s do not fit %dx%d" % (i, name, moved, *truth[name])
    return "ok"


def count_writes(trace):
    # With -f, a call that another thread interrupts is split in two lines:
    # "PID call(args <unfinished ...>" and "PID <... call resumed>) = RESULT".
    temporary, writes, size, fsync = set(), 0, 0, 0.0
    pending = {}
    for line in open(trace):
        pid = line.split(None, 1)[0]
        m = re.match(r"\S+\s+(\w+)\((.*) <unfinished \.\.\.>", line)
        if m:
            pending[pid] = (m.group(1), m.group(2))
            continue
        m = re.match(r"\S+\s+<\.\.\. (\w+) resumed>(.*)", line)
        if m and pid in pending:
            call, args = pending.pop(pid)
            line = "%s %s(%s%s" % (pid, call, args, m.group(2))
        m = re.search(r"\bfsync\(\d+\)\s*= 0 <([0-9.]+)>", line)
        if m:
            fsync += float(m.group(1))
            continue
        m = re.search(r'openat\(.*"\.my\.psh\.[0-9a-f]+\.tmp".*\)\s*= (\d+)', line)
        if m:
            temporary.add(m.group(1))
            continue
        m = re.search(r"\b(write|pwrite64)\((\d+),.*\)\s*= (\d+)", line)
        if m and m.group(2) in temporary:
            writes += 1
            size += int(m.group(3))
    return writes, size, fsync


def load_hyperfine(results, kind):
    """Median of every run of each program over the rounds: warm_<name>_<round>.json."""
    times = {}
    for f in sorted(os.listdir(results)):
        m = re.match(r"%s_(.+)_\d+\.json$" % kind, f)
        if m:
            for r in json.load(open(os.path.join(results, f)))["results"]:
                times.setdefault(m.group(1), []).extend(r["times"])
    out = {}
    for name, t in times.items():
        t.sort()
        mid = len(t) // 2
        out[name] = {"median": t[mid] if len(t) % 2 else (t[mid - 1] + t[mid]) / 2, "runs": len(t)}
    return out


def read_pairs(path):
    out = {}
    if os.path.exists(path):
        for line in open(path):
            parts = line.split(None, 1)
            if len(parts) == 2:
                out[parts[0]] = parts[1].strip()
    return out


def verdict(ok):
    return "met" if ok else "NOT MET"


def table(results, n, judge_time=True):
    warm = load_hyperfine(results, "warm")
    cold = load_hyperfine(results, "cold")
    read = read_pairs(os.path.join(results, "read_per_photo.txt"))
    peak = read_pairs(os.path.join(results, "peak_kb.txt"))
    check = read_pairs(os.path.join(results, "check.txt"))
    programs = list(read_pairs(os.path.join(results, "programs.txt")))
    floor = "floor_read64k"
    fw = warm.get(floor, {}).get("median")
    fc = cold.get(floor, {}).get("median")
    print("%d photos; medians of hyperfine runs (warm: corpus in the page cache; cold: its pages"
          " dropped before each run)" % n)
    print("x floor = median / median of %s (list, open, read the first 64 KB, close)\n" % floor)
    fmt = "%-16s %10s %9s %8s %10s %8s %11s %8s  %s"
    print(fmt % ("program", "warm ms", "files/s", "x floor", "cold ms", "x floor",
                 "KB read/ph", "peak MB", "output"))
    for name in programs:
        w, c = warm.get(name, {}).get("median"), cold.get(name, {}).get("median")
        print(fmt % (name,
                     "%.1f" % (w * 1e3) if w else "-",
                     "%.0f" % (n / w) if w else "-",
                     "%.2f" % (w / fw) if w and fw else "-",
                     "%.1f" % (c * 1e3) if c else "-",
                     "%.2f" % (c / fc) if c and fc else "-",
                     "%.1f" % (float(read[name]) / 1024) if name in read else "-",
                     "%.1f" % (int(peak[name]) / 1024) if name in peak else "-",
                     check.get(name, "-")))
    cli = "merovane-cli"
    goals = []
    w, c = warm.get(cli, {}).get("median"), cold.get(cli, {}).get("median")
    if w and fw:
        goals.append(("warm at most 1.0 x the floor", "%.2f x" % (w / fw), w / fw <= 1.0, True))
    stream = warm.get("c_stream_fd4k", {}).get("median")
    if w and stream:
        goals.append(("warm at most 1.0 x the tuned streaming reader", "%.2f x" % (w / stream),
                      w / stream <= 1.0, True))
    if c and fc:
        goals.append(("cold at most 0.35 x the floor", "%.2f x" % (c / fc), c / fc <= 0.35, True))
    whole = warm.get("c_whole_read", {}).get("median")
    if w and whole:
        goals.append(("at least 6 x faster than whole-file reading (warm)", "%.1f x" % (whole / w),
                      whole / w >= 6, True))
    if cli in read:
        kb = float(read[cli]) / 1024
        goals.append(("at most 16 KB read per photo", "%.1f KB" % kb, kb <= 16, False))
    writes = read_pairs(os.path.join(results, "writes.txt")).get(cli)
    if writes and writes.split()[0].isdigit():
        count, size = map(int, writes.split()[:2])
        buffers = max(1, math.ceil(size / 65536))
        goals.append(("my.psh written one call per 64 KB buffer",
                      "%d calls for %d bytes, %.1f KB a call" % (count, size,
                                                                 size / 1024 / max(count, 1)),
                      count <= buffers + 1, False))
    if check.get(cli):
        goals.append(("my.psh lists every photo in order with its size", check[cli],
                      check[cli] == "ok", False))
    share = share_table(results)
    # A server that serves only a few requests at a time bounds any reader: four at once cannot
    # give a fifth of the floor's time to a program that asks for more per photo than it does.
    for (delay, threads, untyped), ratio in sorted(share.items()):
        if delay != 2 or threads < 16:
            continue
        goals.append(("on a 2 ms share, %d at once%s, at most 0.2 x its floor"
                      % (threads, ", untyped" if untyped else ""),
                      "%.3f x" % ratio, ratio <= 0.2, True))
    share_check = read_pairs(os.path.join(results, "share_check.txt"))
    if share_check:
        same = all(v == "ok" for v in share_check.values())
        goals.append(("the share's show is the local one, byte for byte",
                      "ok" if same else ", ".join("%s: %s" % kv for kv in share_check.items()),
                      same, False))
    large = os.path.join(results, "peak_large.txt")
    if os.path.exists(large):
        count, peak_kb = map(int, open(large).read().split())
        goals.append(("peak memory at %d photos under 30 MB" % count,
                      "%.1f MB" % (peak_kb / 1024), peak_kb < 30 * 1024, False))
    trace = os.path.join(results, "writes.txt")
    fsyncs = sorted(float(line.split()[3]) for line in open(trace)
                    if len(line.split()) == 4) if os.path.exists(trace) else []
    if fsyncs and w:
        f = fsyncs[len(fsyncs) // 2]
        print("\nmerovane-cli's fsync before the rename: %.1f ms (median of %d traced runs),"
              " %.0f %% of its warm median" % (f * 1e3, len(fsyncs), f / w * 100))
    if goals:
        print("\ngoals" + ("" if judge_time else " (timings not judged on a folder this small)"))
        for what, value, ok, timing in goals:
            print("  %-52s %-44s %s" % (what, value, verdict(ok) if judge_time or not timing else "-"))


def share_table(results):
    """The slow shares' timings; returns merovane-cli's ratio to the floor by share, each
    share (delay in ms, requests served at once, whether its listing gives no types)."""
    info = os.path.join(results, "share.txt")
    if not os.path.exists(info):
        return {}
    fields = open(info).read().split()
    photos = int(fields[0])
    shares = [(int(f.split(":")[0]), int(f.split(":")[1]), f.endswith(":untyped"))
              for f in fields[1:]]
    programs = ("floor_read64k", "c_stream_fd4k", "merovane-cli")
    print("\nslow shares: %d photos through slowfs, each request answered after the delay,"
          " as many at once as the share serves; medians" % photos)
    fmt = "%-9s %8s %8s %11s %11s %11s %13s %13s"
    print(fmt % ("delay", "at once", "types", "floor ms", "stream ms", "merovane ms",
                 "mero x floor", "stream x fl."))
    ratios = {}
    for delay, threads, untyped in shares:
        times = load_hyperfine(results, "share%dms%dt%s" % (delay, threads, "u" if untyped else ""))
        f, t, m = (times.get(p, {}).get("median") for p in programs)
        if m and f:
            ratios[(delay, threads, untyped)] = m / f
        print(fmt % ("%d ms" % delay, threads, "none" if untyped else "listed",
                     "%.1f" % (f * 1e3) if f else "-", "%.1f" % (t * 1e3) if t else "-",
                     "%.1f" % (m * 1e3) if m else "-", "%.3f" % (m / f) if m and f else "-",
                     "%.2f" % (t / f) if t and f else "-"))
    return ratios


def scale_table(results):
    rows = [line.split() for line in open(os.path.join(results, "scale.txt"))]
    # The cost of one more photo: the time between one count and the next over the photos
    # between them, so start-up, paid once a run, does not count as work per photo.
    print("%8s %12s %11s %13s %13s %9s %9s" % ("photos", "cli ms", "us/photo", "added us/ph",
                                               "floor us/ph", "x floor", "peak MB"))
    times, added, peaks = {}, {}, {}
    previous = None
    for n, cli, floor, peak_kb in rows:
        n, cli, floor, peak_kb = int(n), float(cli), float(floor), int(peak_kb)
        times[n], peaks[n] = cli, peak_kb * 1024
        if previous is not None:
            added[n] = (cli - times[previous]) / (n - previous) * 1e6
        shown = "%13.2f" % added[n] if n in added else "%13s" % "-"
        print("%8d %12.1f %11.2f %s %13.2f %9.2f %9.1f" % (n, cli * 1e3, cli / n * 1e6, shown,
                                                          floor / n * 1e6, cli / floor,
                                                          peak_kb / 1024))
        previous = n
    counts = sorted(times)
    if len(counts) < 2:
        return
    small, large = counts[-2], counts[-1]
    per_name = (peaks[large] - peaks[small]) / (large - small)
    print("\nmemory per listed name: %.0f bytes (peak at %d minus peak at %d photos)" %
          (per_name, large, small))
    stated = 128
    flat = [added[c] for c in counts if c in added and c > 1000]
    spread = max(flat) / min(flat) if len(flat) > 1 and min(flat) > 0 else 0
    print("goals")
    print("  %-52s %-30s %s" % ("time per added photo flat above 1,000 (max/min <= 1.5)",
                                "%.2f" % spread if spread else "-",
                                verdict(0 < spread <= 1.5) if spread else "not judged"))
    worst = max(peaks[c] - stated * c for c in counts)
    print("  %-52s %-30s %s" % ("peak below 30 MB + %d bytes per listed name" % stated,
                                "worst margin %.1f MB" % ((30 * 2**20 - worst) / 2**20),
                                verdict(worst < 30 * 2**20)))


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    what, args = sys.argv[1], sys.argv[2:]
    if what == "evict":
        evict(args[0])
    elif what == "measure":
        measure(args)
    elif what == "smoke-folder":
        smoke_folder(args[0], int(args[1]))
    elif what == "layout-folder":
        layout_folder(args[0], int(args[1]), args[2:])
    elif what == "check-show":
        print(check_show(args[0], args[1]))
    elif what == "writes":
        print("%d %d %.6f" % count_writes(args[0]))
    elif what == "table":
        table(args[0], int(args[1]), judge_time=len(args) < 3 or args[2] != "--no-judging")
    elif what == "scale-table":
        scale_table(args[0])
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main()
