"""Measures the Python module's goals, each as the median of rounds with its spread:

1. the corpus read with kxpng.read, numpy.asarray(PIL.Image.open(f)) and
   cv2.imread(f, cv2.IMREAD_UNCHANGED) (one OpenCV thread): each round reads every file once;
2. bands over a 64-megapixel RGB image: how far resident memory grows above what it was
   before the first band;
3. python -m kxpng.batch --format bmp against pngdib batch on the same files (the corpus and
   PHOTOGRAPHS generated photographs, copied COPIES times into a tree) with 1, 2, 4 and 8
   workers, its conversions in worker processes (the default) and in threads of its own
   process (--threads): wall-clock time of the whole command, and the batch's own conversion
   time without the cluster's start.

    python3 python/bench/bench.py [--rounds 5] [--copies 80] [--photographs 12] [--pngdib PATH]
                                  [--workers 1,2,4,8] [--forms processes,threads]
                                  [--batch-only]
    python3 python/bench/bench.py --smoke   # one short round of each, as the test stage runs it

pngdib is built with the project's CMake into build/python-bench when no --pngdib is given.
"""

from __future__ import annotations

import argparse
import glob
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(os.path.dirname(HERE), "tests"))

import pngfiles  # noqa: E402


def spread(values, unit="", scale=1.0, digits=3):
    v = [x * scale for x in values]
    return f"{statistics.median(v):.{digits}f}{unit} ({min(v):.{digits}f}-{max(v):.{digits}f})"


def corpus_reads(files, rounds):
    import cv2
    from PIL import Image

    import kxpng

    cv2.setNumThreads(1)
    readers = {
        "kxpng.read": kxpng.read,
        "Pillow": lambda f: np.asarray(Image.open(f)),
        "OpenCV": lambda f: cv2.imread(f, cv2.IMREAD_UNCHANGED),
    }
    for f in files:  # the files in the page cache, every reader warmed up
        for read in readers.values():
            read(f)
    times = {name: [] for name in readers}
    for _ in range(rounds):
        for name, read in readers.items():  # readers in turn, so that drift falls on all
            start = time.perf_counter()
            for f in files:
                read(f)
            times[name].append(time.perf_counter() - start)
    ours = times["kxpng.read"]
    print(f"corpus: {len(files)} files, {rounds} rounds, seconds per round: median (min-max)")
    for name, t in times.items():
        ratio = [a / b for a, b in zip(ours, t)]
        print(f"  {name:11s} {spread(t)} s; kxpng.read takes {spread(ratio, ' x', digits=3)}"
              " of its time, round by round")
    return times


MEMORY = """
import sys, kxpng
def status(field):
    for line in open("/proc/self/status"):
        if line.startswith(field + ":"):
            return int(line.split()[1]) * 1024
before = status("VmRSS")
rows = sum(len(b) for _, b in kxpng.bands(sys.argv[1], rows=int(sys.argv[2])))
print(rows, status("VmHWM") - before)
"""


def bands_memory(side, rounds, work):
    path = os.path.join(work, "large.png")
    pngfiles.write_large_rgb(path, side, side)
    growth, seconds = [], []
    for _ in range(rounds):
        start = time.perf_counter()
        out = subprocess.run([sys.executable, "-c", MEMORY, path, "256"], check=True,
                             capture_output=True, text=True).stdout.split()
        seconds.append(time.perf_counter() - start)
        assert int(out[0]) == side, out
        growth.append(int(out[1]))
    print(f"bands: {side} x {side} RGB ({side * side / 1e6:.0f} MP), bands of 256 rows: resident "
          f"memory grew by {spread(growth, ' MiB', 1 / 2**20, 1)}; the process took "
          f"{spread(seconds, ' s')}")
    os.remove(path)
    return growth


def build_pngdib():
    build = os.path.join(ROOT, "build", "python-bench")
    subprocess.run(["cmake", "-S", ROOT, "-B", build, "-G", "Ninja", "-DCMAKE_BUILD_TYPE=Release",
                    "-DKXPNG_BUILD_TESTS=OFF", "-DKXPNG_BUILD_BENCH=OFF",
                    "-DKXPNG_BUILD_HOSTS=OFF"], check=True, stdout=subprocess.DEVNULL)
    subprocess.run(["cmake", "--build", build, "--target", "pngdib"], check=True,
                   stdout=subprocess.DEVNULL)
    return os.path.join(build, "pngdib")


def photographs(count, folder):
    """`count` generated photographs' kind of image (smooth gradients with noise, as a camera's
    are), 2 to 4 MP, written by Pillow: RGB mostly, some RGBA and greyscale. They cost the
    decoder more per output byte than the corpus's diagrams and palettes."""
    from PIL import Image

    rng = np.random.default_rng(7)
    paths = []
    for i in range(count):
        h, w = (1500, 2000) if i % 2 else (1800, 2400)
        y, x = np.mgrid[0:h, 0:w]
        base = np.stack([x * 255 // w, y * 255 // h, (x + y) * 255 // (w + h)], -1)
        noise = rng.integers(-16, 17, base.shape)
        rgb = np.clip(base + noise, 0, 255).astype(np.uint8)
        if i % 6 == 5:
            image = Image.fromarray(rgb).convert("L")
        elif i % 6 == 4:
            alpha = (x * 255 // w).astype(np.uint8)[..., None]
            image = Image.fromarray(np.concatenate([rgb, alpha], -1), "RGBA")
        else:
            image = Image.fromarray(rgb)
        paths.append(os.path.join(folder, f"photo{i:02d}.png"))
        image.save(paths[-1])
    return paths


def batch_tree(files, copies, work):
    """SRC for the batches: `files` copied `copies` times, a folder each copy."""
    src = os.path.join(work, "src")
    for c in range(copies):
        folder = os.path.join(src, f"copy{c:03d}")
        os.makedirs(folder)
        for f in files:
            shutil.copyfile(f, os.path.join(folder, os.path.basename(f)))
    return src


FORMS = {"processes": [], "threads": ["--threads"]}


def batches(files, copies, worker_counts, rounds, pngdib, work, forms=tuple(FORMS)):
    """pngdib batch -j N against kxpng.batch --workers N in each of `forms` (worker processes,
    the default; threads of its own process), rounds taken in turn."""
    src = batch_tree(files, copies, work)
    import kxpng
    pixels = 0
    for f in files:
        with kxpng.open(f) as image:
            pixels += copies * image.width * image.height
    out = os.path.join(work, "out")
    print(f"batch: {copies * len(files)} files, {pixels / 1e6:.1f} MP, to BMP; {rounds} rounds; "
          "MP/s: median (min-max); whole: the command, conversion: the time kxpng.batch reports "
          "(from the first task to the last result)")
    kxpng_batch = [sys.executable, "-m", "kxpng.batch", src, out, "--format", "bmp", "--quiet"]
    results = {}
    for n in worker_counts:
        commands = {"pngdib": [pngdib, "batch", "-j", str(n), "--quiet", "--out", out, src]}
        for form in forms:
            commands[form] = kxpng_batch + ["--workers", str(n)] + FORMS[form]
        load = [os.getloadavg()[0]]  # the machine is shared: its load beside the figures
        walls = {name: [] for name in commands}
        inner = {name: [] for name in commands}
        for _ in range(rounds):
            for name, command in commands.items():
                shutil.rmtree(out, ignore_errors=True)
                start = time.perf_counter()
                done = subprocess.run(command, capture_output=True, text=True)
                walls[name].append(time.perf_counter() - start)
                if done.returncode != 0:
                    raise SystemExit(f"{command}: {done.stdout}{done.stderr}")
                if name != "pngdib":
                    inner[name].append(float(re.search(r" in ([0-9.]+) s", done.stdout).group(1)))
        rate = {name: [pixels / 1e6 / t for t in walls[name]] for name in commands}
        theirs = statistics.median(rate["pngdib"])
        load.append(os.getloadavg()[0])
        line = (f"  {n} workers (load {load[0]:.1f} before, {load[1]:.1f} after): pngdib batch "
                f"{spread(rate['pngdib'], '', digits=1)}")
        for name in forms:
            conversion = [pixels / 1e6 / t for t in inner[name]]
            whole_ratio = [a / b for a, b in zip(rate[name], rate["pngdib"])]
            line += (f"; kxpng.batch {name}: whole {spread(rate[name], '', digits=1)}, ratio "
                     f"{statistics.median(rate[name]) / theirs:.2f} (round by round "
                     f"{spread(whole_ratio, '', digits=2)}), conversion "
                     f"{spread(conversion, '', digits=1)}, ratio "
                     f"{statistics.median(conversion) / theirs:.2f}")
        print(line, flush=True)
        results[n] = rate
    shutil.rmtree(out, ignore_errors=True)
    return results


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--copies", type=int, default=80,
                        help="copies of the corpus and the photographs in the batches' tree")
    parser.add_argument("--photographs", type=int, default=12,
                        help="generated photographs added to the corpus for the batches")
    parser.add_argument("--workers", default="1,2,4,8", help="worker counts of the batches")
    parser.add_argument("--forms", default=",".join(FORMS),
                        help="kxpng.batch's forms measured: processes, threads")
    parser.add_argument("--corpus", default=os.environ.get("KXPNG_CORPUS_DIR",
                                                          os.path.join(ROOT, "..", "shared", "corpus")))
    parser.add_argument("--pngdib")
    parser.add_argument("--smoke", action="store_true", help="one short round of each part")
    parser.add_argument("--batch-only", action="store_true", help="the batches alone")
    args = parser.parse_args()
    files = sorted(glob.glob(os.path.join(args.corpus, "*.png")))
    with tempfile.TemporaryDirectory() as work:
        if args.smoke:
            small = os.path.join(work, "small.png")
            pngfiles.write_large_rgb(small, 300, 200)
            corpus_reads(files[:2] or [small], 1)
            bands_memory(1000, 1, work)
            batches([small], 2, [1], 1, args.pngdib or shutil.which("pngdib") or build_pngdib(),
                    work)
            return
        if not files:
            raise SystemExit(f"no corpus in {args.corpus}")
        if not args.batch_only:
            corpus_reads(files, args.rounds)
            bands_memory(8000, args.rounds, work)
        shots = os.path.join(work, "photographs")
        os.makedirs(shots)
        batches(files + photographs(args.photographs, shots), args.copies,
                [int(n) for n in args.workers.split(",")], args.rounds,
                args.pngdib or build_pngdib(), work, args.forms.split(","))


if __name__ == "__main__":
    main()
