#!/usr/bin/env python3
"""The preview's first frame, cold: a fresh process decodes a 24-megapixel photo and draws it.

  first_frame.py --base REV [--new RENDER_SPEED] [--runs N] [--zooms 1,2] [--work DIR]
  first_frame.py --old RENDER_SPEED [--new RENDER_SPEED] ...

Times `render_speed --first` of the project as it is (build/release unless --new) against a
baseline: the same tool built from git revision REV (exported into WORK, built there), or one
given with --old. The runs take turns, old and new, the order swapped each round, so that a
burst of load on a shared machine hits both alike; a fresh process each, with the photo in the
page cache. Photos: the tools' camera-like one (4:4:4 chroma) and, where ffmpeg is installed, a
noisy test pattern as cameras store it (4:2:0, about 12 MB). Prints per photo and zoom the
median and the range of each, the median's ratio new / old, and the median count of page
faults (fresh memory touched: this VM charges each one).
"""
import argparse
import os
import resource
import shutil
import statistics
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def build_base(rev, work):
    source = os.path.join(work, "base-src")
    build = os.path.join(work, "base-build")
    shutil.rmtree(source, ignore_errors=True)
    os.makedirs(source)
    archive = subprocess.run(["git", "-C", ROOT, "archive", rev], check=True, capture_output=True)
    subprocess.run(["tar", "-x", "-C", source], input=archive.stdout, check=True)
    subprocess.run(["cmake", "-S", source, "-B", build, "-DCMAKE_BUILD_TYPE=Release",
                    "-DMEROVANE_BUILD_UI=OFF"], check=True, stdout=subprocess.DEVNULL)
    subprocess.run(["cmake", "--build", build, "-j4", "--target", "render_speed"], check=True,
                   stdout=subprocess.DEVNULL)
    return os.path.join(build, "src", "render", "render_speed")


def make_photos(tool, work):
    photos = []
    camera = os.path.join(work, "camera-444.jpg")
    if not os.path.exists(camera):
        subprocess.run([tool, "--photo", camera], check=True)
    photos.append(("camera-like 6000x4000 4:4:4", camera))
    if shutil.which("ffmpeg"):
        pattern = os.path.join(work, "pattern-420.jpg")
        if not os.path.exists(pattern):
            subprocess.run(["ffmpeg", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                            "testsrc2=size=6000x4000:rate=1,noise=alls=26:allf=t",
                            "-frames:v", "1", "-q:v", "3", pattern], check=True)
        photos.append(("test pattern 6000x4000 4:2:0", pattern))
    return photos


def first_frame(tool, photo, zoom):
    """The first frame's time in ms and the process's page faults (fresh pages touched)."""
    before = resource.getrusage(resource.RUSAGE_CHILDREN).ru_minflt
    out = subprocess.run([tool, "--first", photo, str(zoom)], check=True, capture_output=True,
                         text=True)
    faults = resource.getrusage(resource.RUSAGE_CHILDREN).ru_minflt - before
    return float(out.stdout.split()[0]), faults


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    group = parser.add_mutually_exclusive_group(required=True)
    group.add_argument("--base", help="git revision to build the baseline from")
    group.add_argument("--old", help="the baseline's render_speed")
    parser.add_argument("--new", default=os.path.join(ROOT, "build", "release", "src", "render",
                                                      "render_speed"))
    parser.add_argument("--runs", type=int, default=9)
    parser.add_argument("--zooms", default="1,2")
    parser.add_argument("--work", default=os.path.join(tempfile.gettempdir(),
                                                       "merovane-first-frame"))
    args = parser.parse_args()
    os.makedirs(args.work, exist_ok=True)
    old = build_base(args.base, args.work) if args.base else args.old
    zooms = [float(z) for z in args.zooms.split(",")]
    print(f"old: {old}\nnew: {args.new}\n{args.runs} runs each, taking turns; ms")
    print(f"{'photo':30} {'zoom':>4}  {'old median (range)':>22}  {'new median (range)':>22}"
          f"  {'new/old':>7}  {'page faults old/new':>19}")
    for label, photo in make_photos(args.new, args.work):
        for zoom in zooms:
            times = {old: [], args.new: []}
            faults = {old: [], args.new: []}
            for run in range(args.runs):
                order = [old, args.new] if run % 2 == 0 else [args.new, old]
                for tool in order:
                    ms, touched = first_frame(tool, photo, zoom)
                    times[tool].append(ms)
                    faults[tool].append(touched)

            def cell(values):
                return (f"{statistics.median(values):7.1f} ({min(values):5.1f}-"
                        f"{max(values):5.1f})")

            ratio = statistics.median(times[args.new]) / statistics.median(times[old])
            pages = (f"{statistics.median(faults[old]):.0f} / "
                     f"{statistics.median(faults[args.new]):.0f}")
            print(f"{label:30} {zoom:4g}  {cell(times[old]):>22}  {cell(times[args.new]):>22}"
                  f"  {ratio:7.2f}  {pages:>19}", flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
