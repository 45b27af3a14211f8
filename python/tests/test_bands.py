"""Bands: the same pixels as a whole read, in bounded memory."""

import os
import subprocess
import sys
import textwrap

import numpy as np
import pytest

import kxpng
from conftest import MODES, pngfiles, set_file


@pytest.mark.parametrize("name", ["large-rgb8-128x128.png", "large-rgba8-adam7-96x96.png",
                                  "chunks-before-palette4.png", "chunks-around-rgb8.png"])
def test_bands_put_together_are_the_whole_image(name):
    """Plain and interlaced images, palette and RGB with tRNS, from the conformance set."""
    path = set_file(name)
    for mode in MODES:
        whole = kxpng.read(path, mode)
        height = len(whole)
        for rows in (1, 7, 100, height, 5000):
            bands = list(kxpng.bands(path, rows=rows, mode=mode))
            assert [f for f, _ in bands] == list(range(0, height, rows))
            assert all(len(b) == min(rows, height - f) for f, b in bands)
            assert np.array_equal(np.concatenate([b for _, b in bands]), whole)


def test_open_reads_bands_then_the_rest_and_closes():
    path = set_file("format-rgba16-10x09.png")
    with kxpng.open(path) as image:
        assert (image.width, image.height, image.mode, image.interlaced) == (10, 9, "RGBA", False)
        first = next(image.bands(rows=4))
        rest = image.read()
        assert first[0] == 0 and len(first[1]) == 4 and len(rest) == 5
        assert np.array_equal(np.concatenate([first[1], rest]), kxpng.read(path))
        assert image.info()["bitDepth"] == 16
    with pytest.raises(ValueError, match="closed"):
        image.read()


def test_bands_refuse_zero_rows():
    with pytest.raises(ValueError):
        list(kxpng.bands(set_file("format-grey8-24x14.png"), rows=0))


MEMORY_SCRIPT = textwrap.dedent("""
    import sys
    import numpy as np
    import kxpng
    sys.path.insert(0, sys.argv[2])
    import pngfiles

    def status(field):
        for line in open("/proc/self/status"):
            if line.startswith(field + ":"):
                return int(line.split()[1]) * 1024

    path = sys.argv[1]
    before = status("VmRSS")
    rows = 0
    for first, band in kxpng.bands(path, rows=256):
        if first % 2048 == 0 or first + len(band) == 8000:  # a few rows, checked in little memory
            assert np.array_equal(band[-3:], pngfiles.large_rgb_rows(first + len(band) - 3, 3, 8000))
        rows += len(band)
    assert rows == 8000, rows
    print(status("VmHWM") - before)
""")


def test_bands_decode_64_megapixels_in_a_few_megabytes(tmp_path):
    path = str(tmp_path / "64mp.png")
    pngfiles.write_large_rgb(path, 8000, 8000)
    out = subprocess.run([sys.executable, "-c", MEMORY_SCRIPT, path, os.path.dirname(__file__)],
                         check=True, capture_output=True, text=True).stdout
    growth = int(out.split()[-1])
    assert growth < 64 << 20, f"resident memory grew by {growth / 2**20:.1f} MiB"
