"""Converts a folder tree of PNG files on a Dask cluster.

    python -m kxpng.batch SRC OUT [--workers N] [--threads-per-worker T | --threads]
                          [--scheduler ADDRESS] [--format bmp|pam|npy]

Every ``*.png`` below SRC (or SRC itself, a file) becomes a file of the same name and place
below OUT, with the format's extension: ``bmp`` the BMP file ``pngdib decode`` writes, ``pam``
a Netpbm PAM image of the PNG's own mode, ``npy`` a numpy array as ``kxpng.read`` returns it.
The work runs on a LocalCluster of N worker processes (default: one per core) of T threads each
(default 1); with --threads, on one worker in this process with N threads; or on the cluster
whose scheduler is at ADDRESS, whose workers must have kxpng installed and reach SRC and OUT by
the same paths. Dask's progress bar shows the work; a summary follows, naming each file that
failed; the exit status is 1 when any did. Each output is written under a temporary name beside
it and renamed when complete: a failure, or an interrupt, leaves no partial file.
"""

from __future__ import annotations

import argparse
import importlib
import logging
import os
import signal
import sys
import threading
import time
import uuid
from dataclasses import dataclass, field
from typing import List, Optional, Sequence, Tuple

import numpy as np

import kxpng

FORMATS = ("bmp", "pam", "npy")

# Tasks per thread that converts (all the workers' threads): enough that the threads finish
# within a small task of each other, few enough that the scheduler's cost per task stays small
# beside the decoding.
TASKS_PER_THREAD = 16
FILE_COST = 4096  # a file's fixed cost (opening, headers, the output's folder), as bytes

# Imported once by the server that local worker processes are forked from: kxpng (numpy and
# the plug-in) and Dask's worker. Not this module, which each worker runs as its __main__.
WORKER_PRELOAD = ["kxpng", "distributed"]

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


@dataclass
class GroupResult:
    """What a task returns through the scheduler: counts, and the failures by name."""
    converted: int = 0
    pixels: int = 0
    failures: List[Tuple[str, str]] = field(default_factory=list)  # (source, message)
    left: int = 0  # jobs not started: the run was interrupted


class Conversions:
    """The conversions running in this process. An interrupted run stops them after their
    current file and waits for that, so that what they leave is removed after they are done
    with it (threads, unlike worker processes, cannot be killed)."""

    def __init__(self) -> None:
        self.stopping = threading.Event()
        self._idle = threading.Condition()
        self._running = 0

    def __enter__(self) -> "Conversions":
        with self._idle:
            self._running += 1
        return self

    def __exit__(self, *exc) -> None:
        with self._idle:
            self._running -= 1
            self._idle.notify_all()

    def wait_idle(self) -> None:
        with self._idle:
            self._idle.wait_for(lambda: self._running == 0)


CONVERSIONS = Conversions()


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
        weights[i] += job.size + FILE_COST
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


def convert_group(jobs: Sequence[Job], fmt: str) -> GroupResult:
    """The task a worker runs: its jobs one after the other, until the run is interrupted;
    only counts and failures go back."""
    result = GroupResult()
    with CONVERSIONS:
        for i, job in enumerate(jobs):
            if CONVERSIONS.stopping.is_set():
                result.left = len(jobs) - i
                break
            outcome = convert(job, fmt)
            if outcome.ok:
                result.converted += 1
                result.pixels += outcome.pixels
            else:
                result.failures.append((outcome.source, outcome.message))
    return result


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


class Signals:
    """SIGINT, SIGTERM and SIGHUP during a run. Where the conversions are threads of this
    process, the first one stops them after their current file and the run ends as its tasks
    return; worker processes cannot be told so, and there (or at a second signal) Interrupted
    is raised, and closing the cluster ends them."""

    NAMES = (signal.SIGINT, signal.SIGTERM, signal.SIGHUP)

    def __init__(self, threads_here: bool):
        self.threads_here = threads_here
        self.received: Optional[int] = None
        self._previous = {}

    def _handle(self, signum, frame):
        if self.threads_here and self.received is None:
            self.received = signum
            CONVERSIONS.stopping.set()
            return
        raise Interrupted(signum)

    def __enter__(self) -> "Signals":
        self._previous = {s: signal.signal(s, self._handle) for s in self.NAMES}
        return self

    def __exit__(self, *exc) -> None:
        for s, handler in self._previous.items():
            signal.signal(s, handler)


def start_worker_server() -> None:
    """Starts the server that this run's local worker processes are forked from, before
    anything else, so that it imports the workers' modules while this process imports Dask and
    walks SRC. Forked from a server that has imported them, a worker is up in a fraction of the
    time a fresh interpreter takes to import them, and the server, a process of one thread
    that does nothing else, is safe to fork. It ignores SIGINT and SIGHUP, and so do the
    workers and multiprocessing's resource tracker, started with it: Ctrl-C and a terminal's
    hang-up reach every process of its group, and it is this process that ends the run and
    closes the cluster (which ends its workers with SIGTERM). Where there is no fork server,
    workers start as Dask starts them."""
    import multiprocessing
    from multiprocessing import forkserver

    if "forkserver" not in multiprocessing.get_all_start_methods():
        return
    multiprocessing.get_context("forkserver").set_forkserver_preload(WORKER_PRELOAD)
    ignored = (signal.SIGINT, signal.SIGHUP)
    previous = {s: signal.signal(s, signal.SIG_IGN) for s in ignored}  # inherited by the server
    try:
        forkserver.ensure_running()
    finally:
        for s, handler in previous.items():
            signal.signal(s, handler)
    import dask

    dask.config.set({"distributed.worker.multiprocessing-method": "forkserver"})


def local_cluster(workers: int, threads_per_worker: int, in_process: bool):
    """N worker processes of T threads each, the workers a cluster of several machines has; or,
    `in_process`, one worker in this process with N threads: the plug-in and pngdib's writer
    release the GIL, so the threads convert in parallel, and no task or result crosses a
    process."""
    from distributed import LocalCluster

    if in_process:
        return LocalCluster(n_workers=1, threads_per_worker=workers, processes=False,
                            dashboard_address=None)
    return LocalCluster(n_workers=workers, threads_per_worker=threads_per_worker,
                        processes=True, dashboard_address=None)


class Walk:
    """plan() in a thread of its own, so that the cluster starts while SRC is walked."""

    def __init__(self, source: str, out: str, fmt: str):
        self._jobs: Optional[List[Job]] = None
        self._error: Optional[BaseException] = None
        self._thread = threading.Thread(target=self._walk, args=(source, out, fmt),
                                        name="kxpng.batch walk", daemon=True)
        self._thread.start()

    def _walk(self, source: str, out: str, fmt: str) -> None:
        try:
            self._jobs = plan(source, out, fmt)
        except BaseException as e:  # handed to the thread that waits for the jobs
            self._error = e

    def jobs(self) -> List[Job]:
        self._thread.join()
        if self._error is not None:
            raise self._error
        assert self._jobs is not None
        return self._jobs


@dataclass
class Run:
    """What a run did: the jobs planned (for the sweep), and, when it converted, the totals."""
    jobs: List[Job] = field(default_factory=list)
    total: Optional[GroupResult] = None
    seconds: float = 0.0


def run(walk: Walk, fmt: str, workers: int, threads_per_worker: int, in_process: bool,
        scheduler: Optional[str], quiet: bool, done: Run) -> None:
    from distributed import Client, progress

    cluster = None
    try:
        if scheduler:
            client = Client(scheduler)
            info = client.scheduler_info().get("workers", {})
            threads = max(1, sum(w.get("nthreads", 1) for w in info.values()))
        else:
            cluster = local_cluster(workers, threads_per_worker, in_process)
            client = Client(cluster)
            threads = workers * (1 if in_process else threads_per_worker)
        try:
            done.jobs = walk.jobs()
            if not done.jobs:
                return
            # Each worker has the module and the plug-in loaded before the clock starts: the
            # time is the conversion's, the cluster's start apart.
            client.run(importlib.import_module, "kxpng.batch")
            start = time.perf_counter()
            futures = client.map(convert_group, groups_of(done.jobs, threads * TASKS_PER_THREAD),
                                 fmt=fmt, pure=False)
            if not quiet:
                progress(futures, interval=PROGRESS_INTERVAL)  # Dask's bar, on standard output
                print()
                # The scheduler's side of the bar notices that it has ended at its next update;
                # a cluster closed before that logs the update's cancellation as an error.
                time.sleep(3 * PROGRESS_INTERVAL)
            total = GroupResult()
            for group in client.gather(futures):
                total.converted += group.converted
                total.pixels += group.pixels
                total.failures += group.failures
            done.total, done.seconds = total, time.perf_counter() - start
        finally:
            if sys.exc_info()[0] is not None:
                # Interrupted: the conversions of this process end with their current file;
                # the cluster's work is cancelled on purpose, which its loggers would report
                # as errors.
                CONVERSIONS.stopping.set()
                logging.getLogger("distributed").setLevel(logging.CRITICAL)
            client.close()
    finally:
        if cluster is not None:
            cluster.close()
        CONVERSIONS.wait_idle()


def summary(total: GroupResult, seconds: float) -> str:
    megapixels = total.pixels / 1e6
    lines = [f"{total.converted} files converted, {len(total.failures)} failed, "
             f"{megapixels:.1f} megapixels in {seconds:.2f} s "
             f"({megapixels / max(seconds, 1e-9):.1f} MP/s)"]
    lines += [f"failed: {message}" for _, message in sorted(total.failures)]
    return "\n".join(lines)


def main(argv: Optional[Sequence[str]] = None) -> int:
    parser = argparse.ArgumentParser(prog="python -m kxpng.batch", description=__doc__.split("\n\n")[0])
    parser.add_argument("source", metavar="SRC", help="a folder searched for *.png, or one file")
    parser.add_argument("out", metavar="OUT", help="the folder that receives the outputs")
    parser.add_argument("--workers", type=int, default=os.cpu_count() or 1,
                        help="worker processes of the local cluster (default: one per core)")
    parser.add_argument("--threads-per-worker", type=int, metavar="T",
                        help="threads of each local worker process (default: 1)")
    parser.add_argument("--threads", action="store_true",
                        help="convert in N threads of one worker in this process, not in "
                             "worker processes")
    parser.add_argument("--scheduler", metavar="ADDRESS",
                        help="run on the cluster of this scheduler, e.g. tcp://10.0.0.1:8786")
    parser.add_argument("--format", choices=FORMATS, default="bmp", help="output format")
    parser.add_argument("--quiet", action="store_true", help="no progress bar")
    args = parser.parse_args(argv)
    if args.workers < 1:
        parser.error("--workers must be at least 1")
    if args.threads_per_worker is not None and args.threads_per_worker < 1:
        parser.error("--threads-per-worker must be at least 1")
    if args.threads and args.threads_per_worker is not None:
        parser.error("--threads runs one worker with N threads: --threads-per-worker does not "
                     "apply")
    if not os.path.exists(args.source):
        print(f"kxpng.batch: {args.source}: no such file or folder", file=sys.stderr)
        return 1
    local_processes = not args.scheduler and not args.threads
    if local_processes:
        start_worker_server()
    signals = Signals(threads_here=not args.scheduler and args.threads)
    done = Run()
    try:
        with signals:
            run(Walk(args.source, args.out, args.format), args.format, args.workers,
                args.threads_per_worker or 1, args.threads, args.scheduler, args.quiet, done)
    except Interrupted as e:
        signals.received = e.signum
    finally:
        sweep_temporaries(done.jobs)
    if signals.received is not None:
        print(f"kxpng.batch: interrupted by {signal.Signals(signals.received).name}; partial "
              "outputs removed", file=sys.stderr)
        return 128 + signals.received
    if done.total is None:
        print(f"kxpng.batch: no *.png file in {args.source}", file=sys.stderr)
        return 1
    print(summary(done.total, done.seconds))
    return 1 if done.total.failures else 0


if __name__ == "__main__":
    # Run as kxpng.batch, not as __main__: the tasks then name their function by its module,
    # which every worker imports, and this process's conversions share one CONVERSIONS.
    from kxpng.batch import main as batch_main

    sys.exit(batch_main())
