"""What the tests share: the generated fixtures, and the sample files: the good files of the
project's conformance set, which the C++ build writes (KXPNG_CONFORMANCE_DIR names its folder),
and the PNG suite's and the corpus's where the run names their folders (KXPNG_PNGSUITE_DIR,
KXPNG_CORPUS_DIR)."""

import glob
import io
import os
import sys
import warnings

import numpy as np
import pytest
from PIL import Image

sys.path.insert(0, os.path.dirname(__file__))

import pngfiles  # noqa: E402

MODES = ("L", "LA", "RGB", "RGBA")


def sample_files():
    folder = os.environ.get("KXPNG_CONFORMANCE_DIR")
    found = sorted(path for path in glob.glob(os.path.join(folder or "", "*.png"))
                   if not os.path.basename(path).startswith("x"))  # its damaged copies
    if not found:
        raise RuntimeError(f"no conformance set in {folder!r}: KXPNG_CONFORMANCE_DIR names the "
                           "folder the C++ build writes it to (build/release/conformance-set)")
    for variable in ("KXPNG_PNGSUITE_DIR", "KXPNG_CORPUS_DIR"):
        folder = os.environ.get(variable)
        if folder and os.path.isdir(folder):
            found += sorted(glob.glob(os.path.join(folder, "*.png")))
    return found


def pillow(data_or_path, mode):
    """What Pillow makes of the file in `mode`, as an array."""
    source = io.BytesIO(data_or_path) if isinstance(data_or_path, bytes) else data_or_path
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")  # palette transparency dropped by L and RGB
        with Image.open(source) as im:
            return np.asarray(im.convert(mode))


def pillow_opens(data_or_path):
    source = io.BytesIO(data_or_path) if isinstance(data_or_path, bytes) else data_or_path
    try:
        with Image.open(source) as im:
            im.load()
            return im.mode
    except Exception:
        return None


@pytest.fixture
def rng():
    return np.random.default_rng(20240601)


@pytest.fixture
def write(tmp_path):
    """Writes bytes to a new file in the test's folder and returns its path."""
    count = [0]

    def put(data: bytes, name: str = "") -> str:
        count[0] += 1
        path = tmp_path / (name or f"f{count[0]}.png")
        path.write_bytes(data)
        return str(path)

    return put


__all__ = ["pngfiles", "MODES", "sample_files", "pillow", "pillow_opens"]
