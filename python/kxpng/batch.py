"""Converts a folder tree of PNG files on a Dask cluster.

    python -m kxpng.batch SRC OUT [--workers N] [--scheduler ADDRESS] [--format bmp|pam|npy]

Every ``*.png`` below SRC (or SRC itself, a file) becomes a file of the same name and place
below OUT, with the format's extension: ``bmp`` the BMP file ``pngdib decode`` writes, ``pam``
a Netpbm PAM image of the PNG's own mode, ``npy`` a numpy array as ``kxpng.read`` returns it.
The work runs on a LocalCluster of N worker processes (default: one per core), or on the
cluster whose scheduler is at ADDRESS, whose workers must have kxpng installed and reach SRC
and OUT by the same paths. Dask's progress bar shows the work; a summary follows, naming each
file that failed; the exit status is 1 when any did. Each output is written under a temporary
name beside it and renamed when complete: a failure, or an interrupt, leaves no partial file.
"""

from __future__ import annotations

import argparse
import importlib
import logging
import os
import signal
import sys
import time
import uuid
from dataclasses import dataclass
from typing import List, Optional, Sequence, Tuple

import numpy as np

import kxpng

FORMATS = ("bmp", "pam", "npy")

# Tasks per worker: enough that the workers finish together, few enough that the scheduler's
# cost per task stays small beside the decoding.
TASKS_PER_WORKER = 8

PROGRESS_INTERVAL = 0.1  # seconds between the progress bar's updates

PAM_TUPLE_TYPES = {"L": "GRAYSCALE", "LA": "GRAYSCALE_ALPHA", "RGB": "RGB", "RGBA": "RGB_ALPHA"}


@dataclass
class Job:
    source: str
    output: str
    size: int


@dataclass
class Outcome:
    source: str
    ok: bool
    message: str = ""
    pixels: int = 0


def plan(source: str, out: str, fmt: str) -> List[Job]:
    """The jobs for SRC: a file, or every *.png below a folder (in name order), each with its
    output below OUT in the same place."""
    source = os.path.abspath(source)
    out = os.path.abspath(out)
    if os.path.isfile(source):
        found = [source]
        base = os.path.dirname(source)
    else:
        found = []
        for folder, dirs, files in os.walk(source):
            dirs.sort()
            found += [os.path.join(folder, f) for f in sorted(files) if f.lower().endswith(".png")]
        base = source
    jobs = []
    for path in found:
        relative = os.path.splitext(os.path.relpath(path, base))[0] + "." + fmt
        jobs.append(Job(path, os.path.join(out, relative), os.path.getsize(path)))
    return jobs


def groups_of(jobs: Sequence[Job], count: int) -> List[List[Job]]:
    """The jobs in `count` groups of about equal bytes: the largest file first, each to the
    lightest group."""
    groups: List[List[Job]] = [[] for _ in range(max(1, min(count, len(jobs))))]
    weights = [0] * len(groups)
    for job in sorted(jobs, key=lambda j: j.size, reverse=True):
        i = weights.index(min(weights))
        groups[i].append(job)
        weights[i] += job.size + 4096
    return [g for g in groups if g]


def temporary_name(output: str) -> str:
    """Beside the output, named as every temporary file of an output is (`OUTPUT.part-...`),
    which is what the sweep after an interrupt looks for."""
    return f"{output}.part-{uuid.uuid4().hex[:12]}"


def _write_rows(path: str, source: str, fmt: str) -> int:
    """Writes the PAM or NPY file of `source` at `path` band by band; the pixel count."""
    with kxpng.open(source) as image:
        mode = image.mode
        channels = len(mode)
        with open(path, "xb") as f:
            if fmt == "pam":
                f.write((f"P7\nWIDTH {image.width}\nHEIGHT {image.height}\nDEPTH {channels}\n"
                         f"MAXVAL 255\nTUPLTYPE {PAM_TUPLE_TYPES[mode]}\nENDHDR\n").encode())
            else:
                shape = (image.height, image.width) + ((channels,) if channels > 1 else ())
                np.lib.format.write_array_header_1_0(
                    f, {"descr": "|u1", "fortran_order": False, "shape": shape})
            for _, rows in image.bands():
                f.write(rows.tobytes())
        return image.width * image.height


def convert(job: Job, fmt: str) -> Outcome:
    """One file to its output, all or nothing."""
    try:
        os.makedirs(os.path.dirname(job.output), exist_ok=True)
        if fmt == "bmp":
            # pngdib's own writing: a temporary file renamed when complete.
            return Outcome(job.source, True, pixels=kxpng._kxpng.decode_bmp(job.source, job.output))
        temporary = temporary_name(job.output)
        try:
            pixels = _write_rows(temporary, job.source, fmt)
            os.replace(temporary, job.output)
        except BaseException:
            _remove(temporary)
            raise
        return Outcome(job.source, True, pixels=pixels)
    except (ValueError, OSError, MemoryError) as e:
        return Outcome(job.source, False, str(e))
    except Exception as e:  # a fault of this program: the other files go on
        return Outcome(job.source, False, f"{job.source}: {type(e).__name__}: {e}")


def _remove(path: str) -> None:
    try:
        os.remove(path)
    except FileNotFoundError:
        pass


def convert_group(jobs: Sequence[Job], fmt: str) -> List[Outcome]:
    """The task a worker runs: its jobs one after the other."""
    return [convert(job, fmt) for job in jobs]


def sweep_temporaries(jobs: Sequence[Job]) -> None:
    """Removes what an interrupted run left: every `OUTPUT.part-*` of the run's outputs."""
    folders = {}
    for job in jobs:
        folders.setdefault(os.path.dirname(job.output), set()).add(os.path.basename(job.output))
    for folder, names in folders.items():
        try:
            entries = os.listdir(folder)
        except OSError:
            continue
        for entry in entries:
            stem, part, _ = entry.partition(".part-")
            if part and stem in names:
                _remove(os.path.join(folder, entry))


class Interrupted(Exception):
    def __init__(self, signum: int):
        super().__init__(signal.Signals(signum).name)
        self.signum = signum


def _interrupt(signum, frame):
    raise Interrupted(signum)


def run(jobs: List[Job], fmt: str, workers: int, scheduler: Optional[str],
        quiet: bool) -> Tuple[List[Outcome], float]:
    from distributed import Client, LocalCluster, progress

    cluster = None
    if scheduler:
        client = Client(scheduler)
        workers = max(1, len(client.scheduler_info().get("workers", {})))
    else:
        cluster = LocalCluster(n_workers=workers, threads_per_worker=1, processes=True,
                               dashboard_address=None)
        client = Client(cluster)
    try:
        # Each worker loads the module and the plug-in before the clock starts: the time is
        # the conversion's, the cluster's start apart.
        client.run(importlib.import_module, "kxpng.batch")
        start = time.perf_counter()
        futures = client.map(convert_group, groups_of(jobs, workers * TASKS_PER_WORKER),
                             fmt=fmt, pure=False)
        if not quiet:
            progress(futures, interval=PROGRESS_INTERVAL)  # Dask's bar, on standard output
            print()
            # The scheduler's side of the bar notices that it has ended at its next update;
            # a cluster closed before that logs the update's cancellation as an error.
            time.sleep(3 * PROGRESS_INTERVAL)
        outcomes = [o for group in client.gather(futures) for o in group]
        return outcomes, time.perf_counter() - start
    finally:
        if sys.exc_info()[0] is not None:
            # Interrupted: the cluster's work is cancelled on purpose, which its loggers would
            # report as errors.
            logging.getLogger("distributed").setLevel(logging.CRITICAL)
        client.close()
        if cluster is not None:
            cluster.close()


def summary(outcomes: Sequence[Outcome], seconds: float) -> str:
    done = [o for o in outcomes if o.ok]
    failed = [o for o in outcomes if not o.ok]
    megapixels = sum(o.pixels for o in done) / 1e6
    lines = [f"{len(done)} files converted, {len(failed)} failed, {megapixels:.1f} megapixels "
             f"in {seconds:.2f} s ({megapixels / max(seconds, 1e-9):.1f} MP/s)"]
    lines += [f"failed: {o.message}" for o in failed]
    return "\n".join(lines)


def main(argv: Optional[Sequence[str]] = None) -> int:
    parser = argparse.ArgumentParser(prog="python -m kxpng.batch", description=__doc__.split("\n\n")[0])
    parser.add_argument("source", metavar="SRC", help="a folder searched for *.png, or one file")
    parser.add_argument("out", metavar="OUT", help="the folder that receives the outputs")
    parser.add_argument("--workers", type=int, default=os.cpu_count() or 1,
                        help="worker processes of the local cluster (default: one per core)")
    parser.add_argument("--scheduler", metavar="ADDRESS",
                        help="run on the cluster of this scheduler, e.g. tcp://10.0.0.1:8786")
    parser.add_argument("--format", choices=FORMATS, default="bmp", help="output format")
    parser.add_argument("--quiet", action="store_true", help="no progress bar")
    args = parser.parse_args(argv)
    if args.workers < 1:
        parser.error("--workers must be at least 1")
    if not os.path.exists(args.source):
        print(f"kxpng.batch: {args.source}: no such file or folder", file=sys.stderr)
        return 1
    jobs = plan(args.source, args.out, args.format)
    if not jobs:
        print(f"kxpng.batch: no *.png file in {args.source}", file=sys.stderr)
        return 1
    previous = {s: signal.signal(s, _interrupt) for s in (signal.SIGTERM, signal.SIGHUP)}
    try:
        outcomes, seconds = run(jobs, args.format, args.workers, args.scheduler, args.quiet)
    except (KeyboardInterrupt, Interrupted) as e:
        signum = e.signum if isinstance(e, Interrupted) else signal.SIGINT
        print(f"kxpng.batch: interrupted by {signal.Signals(signum).name}; partial outputs "
              "removed", file=sys.stderr)
        return 128 + signum
    finally:
        sweep_temporaries(jobs)
        for s, handler in previous.items():
            signal.signal(s, handler)
    print(summary(outcomes, seconds))
    return 0 if all(o.ok for o in outcomes) else 1


if __name__ == "__main__":
    sys.exit(main())
