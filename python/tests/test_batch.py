"""python -m kxpng.batch on a LocalCluster of two conversions at once: worker processes (the
default, and the path the workers of a remote cluster take), and threads of its own process."""

import os
import signal
import subprocess
import sys
import time

import numpy as np
import pytest
from PIL import Image

import kxpng
from kxpng import batch
from conftest import pngfiles, set_file


@pytest.fixture
def tree(tmp_path):
    """A folder tree of files of the conformance set: good files of several kinds (one in a
    subfolder, one named .PNG), one with damaged image data, one that is not a PNG, and a file
    that is no *.png at all."""
    src = tmp_path / "src"
    (src / "sub" / "deeper").mkdir(parents=True)
    sources = {
        "rgb.png": "format-rgb8-11x20.png",
        "sub/palette.png": "chunks-around-palette4.png",
        "sub/deeper/GREY.PNG": "format-greyalpha16-adam7-26x10.png",
    }
    images = {}
    for name, source in sources.items():
        with open(set_file(source), "rb") as f:
            images[name] = f.read()
        (src / name).write_bytes(images[name])
    with open(set_file("x-flipped-bit-late_format-rgba16-10x09.png"), "rb") as f:
        (src / "sub" / "damaged.png").write_bytes(f.read())
    (src / "notes.png").write_bytes(b"just text")
    (src / "readme.txt").write_text("not an image")
    return src, images


def run_batch(src, out, *args):
    return subprocess.run([sys.executable, "-m", "kxpng.batch", str(src), str(out),
                           "--workers", "2", *args], capture_output=True, text=True, timeout=120)


def leftovers(folder):
    return [os.path.join(d, f) for d, _, files in os.walk(folder) for f in files if ".part-" in f]


@pytest.mark.parametrize("workers", [[], ["--threads-per-worker", "2"], ["--threads"]],
                         ids=["processes", "processes-of-two-threads", "threads"])
def test_batch_converts_the_tree_and_reports_failures(tree, tmp_path, workers):
    src, images = tree
    out = tmp_path / "out"
    done = run_batch(src, out, "--format", "npy", *workers)
    assert done.returncode == 1, done.stderr
    assert "100% Completed" in done.stdout  # Dask's progress bar
    assert "Traceback" not in done.stderr, done.stderr
    lines = done.stdout.split("\n")
    summary = [line for line in lines if "files converted" in line]
    assert len(summary) == 1 and summary[0].startswith("3 files converted, 2 failed")
    failed = sorted(line for line in lines if line.startswith("failed: "))
    assert "damaged.png: the image data is damaged" in failed[1] and "notes.png" in failed[0]
    for name, data in images.items():
        stored = np.load(out / (os.path.splitext(name)[0] + ".npy"))
        assert np.array_equal(stored, kxpng.read(data)), name
    assert not (out / "sub" / "damaged.npy").exists() and not (out / "notes.npy").exists()
    assert not (out / "readme.npy").exists() and not leftovers(out)


def test_batch_writes_bmp_and_pam(tree, tmp_path):
    src, images = tree
    (src / "sub" / "damaged.png").unlink()
    (src / "notes.png").unlink()
    for fmt in ("bmp", "pam"):
        out = tmp_path / fmt
        done = run_batch(src, out, "--format", fmt, "--quiet")
        assert done.returncode == 0, done.stdout + done.stderr
        assert done.stdout.startswith("3 files converted, 0 failed")
        rgb = out / f"rgb.{fmt}"
        if fmt == "bmp":
            with Image.open(rgb) as im:
                assert np.array_equal(np.asarray(im), kxpng.read(images["rgb.png"]))
        else:
            header, pixels = rgb.read_bytes().split(b"ENDHDR\n", 1)
            assert header.split(b"\n")[:6] == [b"P7", b"WIDTH 11", b"HEIGHT 20", b"DEPTH 3",
                                               b"MAXVAL 255", b"TUPLTYPE RGB"]
            assert pixels == kxpng.read(images["rgb.png"]).tobytes()
            grey = (out / "sub" / "deeper" / "GREY.pam").read_bytes()
            assert b"TUPLTYPE GRAYSCALE_ALPHA" in grey
        assert not leftovers(out)


@pytest.mark.parametrize("args, reason", [
    (["--workers", "0"], "--workers must be at least 1"),
    (["--threads-per-worker", "0"], "--threads-per-worker must be at least 1"),
    (["--threads", "--threads-per-worker", "2"], "--threads-per-worker does not apply"),
])
def test_batch_refuses_meaningless_counts(tmp_path, args, reason, capsys):
    with pytest.raises(SystemExit) as exit:
        batch.main([str(tmp_path), str(tmp_path / "out"), *args])
    assert exit.value.code == 2 and reason in capsys.readouterr().err


def test_sweep_removes_only_the_runs_temporaries(tmp_path):
    jobs = [batch.Job("a.png", str(tmp_path / "a.npy"), 1)]
    for name in ("a.npy.part-1234", "a.npy.part-pngdib", "a.npy", "b.npy.part-1", "a.npyx.part-2"):
        (tmp_path / name).write_bytes(b"")
    batch.sweep_temporaries(jobs)
    assert sorted(os.listdir(tmp_path)) == ["a.npy", "a.npyx.part-2", "b.npy.part-1"]


def test_groups_share_the_bytes_evenly():
    jobs = [batch.Job(str(i), str(i), size) for i, size in enumerate([100, 90, 50, 40, 30, 20, 10])]
    groups = batch.groups_of(jobs, 3)
    weights = sorted(sum(j.size for j in g) for g in groups)
    assert len(groups) == 3 and weights[-1] - weights[0] <= 40
    assert sorted(j.source for g in groups for j in g) == sorted(j.source for j in jobs)


def test_an_interrupted_group_stops_after_its_current_file(tmp_path):
    with open(set_file("size-08x08-grey4-adam7.png"), "rb") as f:
        data = f.read()
    jobs = []
    for i in range(3):
        (tmp_path / f"{i}.png").write_bytes(data)
        jobs.append(batch.Job(str(tmp_path / f"{i}.png"), str(tmp_path / "out" / f"{i}.npy"), 1))
    jobs.insert(1, batch.Job(str(tmp_path / "missing.png"), str(tmp_path / "out" / "m.npy"), 1))
    whole = batch.convert_group(jobs, "npy")
    assert (whole.converted, whole.pixels, whole.left) == (3, 3 * 64, 0)
    assert [source for source, _ in whole.failures] == [jobs[1].source]
    batch.CONVERSIONS.stopping.set()
    try:
        stopped = batch.convert_group(jobs, "npy")
    finally:
        batch.CONVERSIONS.stopping.clear()
    assert (stopped.converted, stopped.failures, stopped.left) == (0, [], 4)


@pytest.mark.parametrize("workers, to_group, signum", [
    ([], False, signal.SIGTERM),
    # Ctrl-C and a terminal's hang-up: every process of the terminal's group receives them
    ([], True, signal.SIGINT),
    ([], True, signal.SIGHUP),
    (["--threads"], False, signal.SIGTERM),
], ids=["processes-SIGTERM", "processes-Ctrl-C", "processes-hang-up", "threads-SIGTERM"])
def test_an_interrupt_leaves_no_partial_output_and_no_process(tmp_path, workers, to_group,
                                                              signum):
    src = tmp_path / "src"
    src.mkdir()
    pngfiles.write_large_rgb(str(src / "0.png"), 3000, 3000)
    for i in range(1, 24):
        (src / f"{i}.png").write_bytes((src / "0.png").read_bytes())
    out = tmp_path / "out"
    proc = subprocess.Popen([sys.executable, "-m", "kxpng.batch", str(src), str(out), "--workers",
                             "2", "--format", "npy", *workers], stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, text=True, start_new_session=True)
    seen = ""
    while "Completed" not in seen:  # the cluster is up and the work has started
        c = proc.stdout.read(1)
        assert c, proc.stderr.read()
        seen += c
    if to_group:
        os.killpg(proc.pid, signum)
    else:
        proc.send_signal(signum)
    _, err = proc.communicate(timeout=120)
    # Whenever the signal landed, nothing half-written is left, and no worker outlives the run.
    assert proc.returncode in (128 + signum, 0), err
    if proc.returncode:
        assert f"interrupted by {signal.Signals(signum).name}" in err, err
        assert "Traceback" not in err, err
    assert not leftovers(out)
    for done in out.glob("*.npy"):
        assert np.load(done).shape == (3000, 3000, 3)
    for _ in range(100):
        try:
            os.killpg(proc.pid, 0)
        except ProcessLookupError:
            break
        time.sleep(0.1)
    else:
        pytest.fail("a process of the batch outlived it")
