"""Pixels against Pillow, in every mode: the sample files (the conformance set's every colour
type, bit depth, filter, size and interlace; the PNG suite and the corpus where present) and
generated images of what the set does not hold (tRNS keys that occur in the pixels, short
palettes). The departures: 16-bit greyscale (Pillow clips its samples to 255, kxpng gives
their high bytes) and the alpha of grey and RGB tRNS keys where Pillow's reading of them is
not PNG's, held to PNG's meaning computed from the samples."""

import struct

import numpy as np
import pytest

import kxpng
from conftest import (MODES, expected_pixels, head_of, pillow, pillow_opens,
                      pillow_reads_the_key_as_png, pngfiles, sample_files, set_file)

# The images the set does not give: keyed grey and RGB at every depth, palettes with and
# without tRNS whose last index lies past the palette.
DEPTHS = {0: (1, 2, 4, 8, 16), 2: (8, 16), 3: (1, 2, 4, 8)}
CASES = [(ct, d, trns) for ct, depths in DEPTHS.items() for d in depths
         for trns in ((False, True) if ct == 3 else (True,))]


def fixture(rng, ct, d, trns, h=23, w=37):
    """An image whose pixels include its own tRNS key (the top-left pixel), so that keys
    apply somewhere; palette images with a short palette and indices past it."""
    samples = pngfiles.random_samples(rng, h, w, ct, d)
    palette = key = None
    if ct == 3:
        palette = rng.integers(0, 256, (max(1, (1 << d) - 1), 3))  # the last index lies past it
        key = bytes(rng.integers(0, 256, max(1, (1 << d) // 2)).astype(np.uint8)) if trns else None
    elif trns:
        samples[h // 2:, : w // 2] = samples[0, 0]
        key = b"".join(struct.pack(">H", v) for v in samples[0, 0])
    return samples, pngfiles.png(samples, ct, d, palette=palette, trns=key)


def own_mode(data):
    """The mode read() gives when none is named: L or RGB, with alpha for an alpha channel or
    a tRNS chunk."""
    color_type, _, trns = head_of(data)
    alpha = color_type in (4, 6) or trns is not None
    return ("L" if color_type in (0, 4) else "RGB") + ("A" if alpha else "")


def assert_as_expected(got, data, mode, label=""):
    """Equal to what kxpng promises, and to Pillow's own array wherever Pillow is right."""
    want = expected_pixels(data, mode)
    assert got.dtype == np.uint8 and got.shape == want.shape, (label, mode)
    assert np.array_equal(got, want), (label, mode)
    color_type, bit_depth, _ = head_of(data)
    if not (color_type == 0 and bit_depth == 16) and pillow_reads_the_key_as_png(data, mode):
        assert np.array_equal(got, pillow(data, mode)), (label, mode)


@pytest.mark.parametrize("ct,d,trns", CASES)
def test_generated_images_equal_pillow_in_every_mode(rng, ct, d, trns):
    _, data = fixture(rng, ct, d, trns)
    for mode in MODES:
        assert_as_expected(kxpng.read(data, mode), data, mode)
    assert np.array_equal(kxpng.read(data), kxpng.read(data, own_mode(data)))


# Grey keys at every depth (0, the largest sample, one between, and one with bits above the
# depth, which PNG masks off) and RGB keys at 8 and 16 bits (16-bit ones whose low bytes equal
# their high bytes, where Pillow reads them as PNG does, and others).
KEYS = [(0, d, key) for d in (1, 2, 4, 8) for key in
        (0, (1 << d) - 1, (1 << d) // 3, 0x0100 | ((1 << d) // 2))] + \
       [(0, 16, 0x1234), (2, 8, (12, 200, 0)), (2, 8, (0x0112, 0x10, 0x1FF)),
        (2, 16, (0x4040, 0x9999, 0x0000)), (2, 16, (0x4011, 0x9922, 0x00FF))]


@pytest.mark.parametrize("ct,d,key", KEYS)
def test_keys_mark_the_pixels_png_means(rng, ct, d, key):
    """Every sample value occurs, the key's among them: alpha 0 exactly where PNG puts it."""
    keys = key if isinstance(key, tuple) else (key,)
    samples = pngfiles.random_samples(rng, 40, 40, ct, d)
    samples[::3, ::3] = [k if d == 16 else k & ((1 << d) - 1) for k in keys]
    if ct == 0 and d < 8:
        samples[1, : 1 << d, 0] = np.arange(1 << d)
    data = pngfiles.png(samples, ct, d, trns=b"".join(struct.pack(">H", k) for k in keys))
    for mode in MODES:
        got = kxpng.read(data, mode)
        assert_as_expected(got, data, mode, key)
        if mode in ("LA", "RGBA"):
            assert (got[::3, ::3, -1] == 0).all(), (key, mode)


def test_16_bit_keys_are_told_by_their_high_bytes():
    """The rows hold a 16-bit sample's high byte: a pixel that differs from the key in its
    low bytes only is taken for it, one that differs in a high byte is not."""
    key = (0x4011, 0x9922, 0x00FF)
    pixels = np.array([[key, (0x40FF, 0x9900, 0x0000), (0x4111, 0x9922, 0x00FF)]], np.int64)
    data = pngfiles.png(pixels, 2, 16, trns=b"".join(struct.pack(">H", k) for k in key))
    assert kxpng.read(data, "RGBA")[0, :, 3].tolist() == [0, 0, 255]
    assert kxpng.read(data, "LA")[0, :, 1].tolist() == [0, 0, 255]
    grey = np.array([[0x1234, 0x1299, 0x1334]], np.int64)
    data = pngfiles.png(grey, 0, 16, trns=struct.pack(">H", 0x1234))
    assert kxpng.read(data, "LA")[0, :, 1].tolist() == [0, 0, 255]


def test_luma_weights_equal_pillow_over_every_colour():
    every = np.arange(1 << 24, dtype=np.uint32)
    rgb = np.stack([every >> 16, (every >> 8) & 255, every & 255], -1).astype(np.uint8)
    data = pngfiles.png(rgb.reshape(4096, 4096, 3), 2, 8)
    assert np.array_equal(kxpng.read(data, "L"), pillow(data, "L"))


def test_bytes_paths_and_path_objects_give_the_same_pixels(tmp_path):
    path = set_file("format-rgba8-28x06.png")
    with open(path, "rb") as f:
        data = f.read()
    (tmp_path / "f.png").write_bytes(data)
    assert np.array_equal(kxpng.read(path), kxpng.read(data))
    assert np.array_equal(kxpng.read(tmp_path / "f.png"), kxpng.read(bytearray(data)))
    assert np.array_equal(kxpng.read(memoryview(data)), kxpng.read(data))


def test_unknown_mode_is_refused():
    with pytest.raises(ValueError, match="mode"):
        kxpng.read(set_file("format-grey8-24x14.png"), "P")


def test_sample_files_equal_pillow():
    """The conformance set's good files, and the PNG suite's and the corpus's where the run
    names their folders: every file Pillow reads, kxpng reads alike (with the departures)."""
    differ = []
    for path in sample_files():
        if pillow_opens(path) is None:
            continue  # a file Pillow refuses (damaged on purpose) is the damage tests' business
        with open(path, "rb") as f:
            data = f.read()
        for mode in MODES:
            try:
                got = kxpng.read(data, mode)
            except (kxpng.DamagedImage, kxpng.NotPNG) as e:
                differ.append(f"{path}: {e}")
                break
            try:
                assert_as_expected(got, data, mode)
                if mode == own_mode(data):
                    assert np.array_equal(kxpng.read(data), got)
            except AssertionError:
                differ.append(f"{path} in {mode}")
    assert not differ, differ
