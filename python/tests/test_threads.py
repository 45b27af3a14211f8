"""The GIL is released while the plug-in decodes: two threads decode faster than one."""

import threading
import time

import numpy as np

import kxpng
from conftest import pngfiles


def elapsed(data, threads, per_thread):
    def work():
        for _ in range(per_thread):
            kxpng.read(data)

    workers = [threading.Thread(target=work) for _ in range(threads)]
    start = time.perf_counter()
    for w in workers:
        w.start()
    for w in workers:
        w.join()
    return time.perf_counter() - start


def test_two_threads_decode_in_parallel(rng):
    # A photograph's kind of data: smooth, with noise, so that inflating and unfiltering
    # take the time.
    y, x = np.mgrid[0:1024, 0:1024]
    smooth = np.stack([x // 4, y // 4, (x + y) // 8], -1) % 256
    samples = (smooth + rng.integers(0, 4, smooth.shape)) % 256
    data = pngfiles.png(samples, 2, 8)
    assert np.array_equal(kxpng.read(data), samples.astype(np.uint8))
    # The same work (sixteen decodes) on one thread and on two, in one run: held to a ratio,
    # with rounds taken in turn so that the machine's load falls on both alike.
    ratios = []
    for _ in range(3):
        one = elapsed(data, 1, 16)
        two = elapsed(data, 2, 8)
        ratios.append(two / one)
    assert min(ratios) < 0.8, f"two threads took {ratios} of one thread's time"
