"""What the tests share: the generated fixtures, and the sample files: the good files of the
project's conformance set, which the C++ build writes (KXPNG_CONFORMANCE_DIR names its folder),
and the PNG suite's and the corpus's where the run names their folders (KXPNG_PNGSUITE_DIR,
KXPNG_CORPUS_DIR)."""

import glob
import io
import os
import struct
import sys
import warnings

import numpy as np
import pytest
from PIL import Image

sys.path.insert(0, os.path.dirname(__file__))

import pngfiles  # noqa: E402

MODES = ("L", "LA", "RGB", "RGBA")


def conformance_files(damaged=False):
    """The conformance set's good files; with `damaged`, its damaged copies too (their names
    begin with "x")."""
    folder = os.environ.get("KXPNG_CONFORMANCE_DIR")
    found = sorted(path for path in glob.glob(os.path.join(folder or "", "*.png"))
                   if damaged or not os.path.basename(path).startswith("x"))
    if not found:
        raise RuntimeError(f"no conformance set in {folder!r}: KXPNG_CONFORMANCE_DIR names the "
                           "folder the C++ build writes it to (build/release/conformance-set)")
    return found


def set_file(name):
    """The path of one file of the conformance set."""
    path = os.path.join(os.environ.get("KXPNG_CONFORMANCE_DIR", ""), name)
    if not os.path.isfile(path):
        raise RuntimeError(f"{name} is not in the conformance set (KXPNG_CONFORMANCE_DIR)")
    return path


def damaged_copies(damage):
    """The set's copies damaged by `damage` ("cut-in-image-data", "flipped-bit-late", ...),
    each with the good file it was made from: [(copy, original)]."""
    found = [p for p in conformance_files(damaged=True)
             if os.path.basename(p).startswith(f"x-{damage}_")]
    assert found, damage
    return [(p, set_file(os.path.basename(p).split("_", 1)[1])) for p in found]


def sample_files():
    found = conformance_files()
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


# What a 1, 2, 4 or 8-bit grey sample is multiplied by on the way to 0-255.
GREY_SCALE = {1: 255, 2: 85, 4: 17, 8: 1}


def _bytes_of(data_or_path):
    if isinstance(data_or_path, bytes):
        return data_or_path
    with open(data_or_path, "rb") as f:
        return f.read()


def head_of(data_or_path):
    """(colour type, bit depth, the tRNS chunk's data or None), read from the file's chunks."""
    data = _bytes_of(data_or_path)
    color_type, bit_depth = data[25], data[24]
    at, trns = 8, None
    while at + 8 <= len(data):
        (length,) = struct.unpack(">I", data[at:at + 4])
        kind = data[at + 4:at + 8]
        if kind in (b"IDAT", b"IEND"):
            break
        if kind == b"tRNS":
            trns = data[at + 8:at + 8 + length]
            break
        at += 12 + length
    return color_type, bit_depth, trns


def key_sample(key, bit_depth):
    """A tRNS key's sample as the 8-bit rows compare with it: masked to the bit depth, the
    high byte of a 16-bit one."""
    return key >> 8 if bit_depth == 16 else key & ((1 << bit_depth) - 1)


def png_key_alpha(data_or_path):
    """The alpha PNG's tRNS key gives a grey or RGB image, computed from the file's samples
    (as Pillow reads them: grey at its own depth, 16-bit grey in full, RGB as the high bytes
    of 16-bit samples) and its key: 0 where every sample equals the key's, masked to the bit
    depth; 16-bit samples compared by their high bytes, the most 8-bit rows can tell. None for
    a file without a key."""
    color_type, bit_depth, trns = head_of(data_or_path)
    if color_type not in (0, 2) or trns is None or len(trns) < 2 * (1 + color_type // 2 * 2):
        return None
    keys = struct.unpack(">%dH" % (len(trns) // 2), trns[: len(trns) // 2 * 2])
    data = _bytes_of(data_or_path)
    with Image.open(io.BytesIO(data)) as im:
        if color_type == 0 and bit_depth == 16:
            clear = np.asarray(im).astype(np.int64) >> 8 == keys[0] >> 8
        elif color_type == 0:
            samples = np.asarray(im.convert("L")) // GREY_SCALE[bit_depth]
            clear = samples == key_sample(keys[0], bit_depth)
        else:
            samples = np.asarray(im.convert("RGB"))
            clear = np.all(samples == [key_sample(k, bit_depth) for k in keys[:3]], axis=-1)
    return np.where(clear, 0, 255).astype(np.uint8)


def pillow_reads_the_key_as_png(data_or_path, mode):
    """Whether Pillow's convert(mode) gives a grey or RGB key's alpha as PNG means it: it
    compares the key's low byte with the 8-bit sample (a 1, 2 or 4-bit grey one scaled to
    0-255, the high byte of a 16-bit RGB one), and takes no notice of an RGB key in LA."""
    color_type, bit_depth, trns = head_of(data_or_path)
    if png_key_alpha(data_or_path) is None or mode in ("L", "RGB"):
        return True
    keys = struct.unpack(">%dH" % (len(trns) // 2), trns[: len(trns) // 2 * 2])
    if color_type == 0:
        return bit_depth < 16 and \
            keys[0] & 0xFF == key_sample(keys[0], bit_depth) * GREY_SCALE[bit_depth]
    return mode == "RGBA" and all(k & 0xFF == key_sample(k, bit_depth) for k in keys[:3])


def expected_pixels(data_or_path, mode):
    """What kxpng gives: Pillow's convert(mode), with PNG's alpha for a grey or RGB key where
    Pillow's differs; for 16-bit grey, which Pillow clips to 255, the samples' high bytes."""
    color_type, bit_depth, _ = head_of(data_or_path)
    alpha = png_key_alpha(data_or_path)
    if color_type == 0 and bit_depth == 16:
        source = io.BytesIO(_bytes_of(data_or_path))
        with Image.open(source) as im:
            value = (np.asarray(im).astype(np.int64) >> 8).astype(np.uint8)
        if alpha is None:
            alpha = np.full(value.shape, 255, np.uint8)
        planes = {"L": [value], "LA": [value, alpha], "RGB": [value] * 3,
                  "RGBA": [value] * 3 + [alpha]}[mode]
        return planes[0] if mode == "L" else np.stack(planes, axis=-1)
    want = pillow(_bytes_of(data_or_path), mode)
    if alpha is not None and mode in ("LA", "RGBA"):
        want = want.copy()
        want[..., -1] = alpha
    return want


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


__all__ = ["pngfiles", "MODES", "conformance_files", "sample_files", "pillow", "pillow_opens",
           "set_file", "damaged_copies", "head_of", "png_key_alpha", "pillow_reads_the_key_as_png", "expected_pixels"]
