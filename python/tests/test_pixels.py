"""Pixels against Pillow: every colour type and bit depth, with and without tRNS, interlaced
or not, in every mode; the suite's files where present. 16-bit greyscale is the one
departure: Pillow clips its samples to 255, kxpng gives their high bytes."""

import numpy as np
import pytest

import kxpng
from conftest import MODES, pillow, pillow_opens, pngfiles, sample_files

DEPTHS = {0: (1, 2, 4, 8, 16), 2: (8, 16), 3: (1, 2, 4, 8), 4: (8, 16), 6: (8, 16)}
CASES = [(ct, d, trns, interlace)
         for ct, depths in DEPTHS.items() for d in depths
         for trns in ((False, True) if ct in (0, 2, 3) else (False,))
         for interlace in (False, True)]


def fixture(rng, ct, d, trns, interlace, h=23, w=37):
    """An image whose pixels include its own tRNS key (the top-left pixel), so that keys
    apply somewhere; palette images with a short palette and indices past it."""
    samples = pngfiles.random_samples(rng, h, w, ct, d)
    palette = key = None
    if ct == 3:
        palette = rng.integers(0, 256, (max(1, (1 << d) - 1), 3))  # the last index lies past it
        key = bytes(rng.integers(0, 256, max(1, (1 << d) // 2)).astype(np.uint8)) if trns else None
    elif trns:
        samples[h // 2:, : w // 2] = samples[0, 0]
        key = pngfiles.trns_for(ct, d, [int(v) for v in samples[0, 0]])
    return samples, pngfiles.png(samples, ct, d, interlace=interlace, palette=palette, trns=key,
                                 idat_parts=3)


def grey16_expected(samples, key, mode):
    """kxpng's 16-bit grey: the high byte; with a key, alpha 0 where the high byte is the
    key's."""
    value = (samples[..., 0] >> 8).astype(np.uint8)
    alpha = np.full(value.shape, 255, np.uint8)
    if key is not None:
        alpha[value == key >> 8] = 0
    planes = {"L": [value], "LA": [value, alpha], "RGB": [value] * 3, "RGBA": [value] * 3 + [alpha]}
    out = np.stack(planes[mode], axis=-1)
    return out[..., 0] if mode == "L" else out


@pytest.mark.parametrize("ct,d,trns,interlace", CASES)
def test_generated_images_equal_pillow_in_every_mode(rng, ct, d, trns, interlace):
    samples, data = fixture(rng, ct, d, trns, interlace)
    own = kxpng.read(data)
    default = {0: "LA" if trns else "L", 2: "RGBA" if trns else "RGB", 3: "RGBA" if trns else "RGB",
               4: "LA", 6: "RGBA"}[ct]
    for mode in MODES:
        got = kxpng.read(data, mode)
        if ct == 0 and d == 16:
            want = grey16_expected(samples, int(samples[0, 0, 0]) if trns else None, mode)
        else:
            want = pillow(data, mode)
        assert got.dtype == np.uint8 and got.shape == want.shape, mode
        assert np.array_equal(got, want), mode
        if mode == default:
            assert np.array_equal(own, got)


def test_luma_weights_equal_pillow_over_every_colour():
    every = np.arange(1 << 24, dtype=np.uint32)
    rgb = np.stack([every >> 16, (every >> 8) & 255, every & 255], -1).astype(np.uint8)
    data = pngfiles.png(rgb.reshape(4096, 4096, 3), 2, 8)
    assert np.array_equal(kxpng.read(data, "L"), pillow(data, "L"))


def test_bytes_paths_and_path_objects_give_the_same_pixels(rng, write, tmp_path):
    _, data = fixture(rng, 6, 8, False, False)
    path = write(data)
    assert np.array_equal(kxpng.read(path), kxpng.read(data))
    assert np.array_equal(kxpng.read(tmp_path / "f1.png"), kxpng.read(bytearray(data)))
    assert np.array_equal(kxpng.read(memoryview(data)), kxpng.read(data))


def test_odd_sizes_one_pixel_and_one_row(rng):
    for h, w in ((1, 1), (1, 301), (301, 1), (9, 9)):
        for ct, d in ((0, 1), (3, 2), (2, 8), (6, 16)):
            samples, data = fixture(rng, ct, d, False, True, h, w)
            for mode in MODES:
                assert np.array_equal(kxpng.read(data, mode), pillow(data, mode)), (h, w, ct, d)


def test_unknown_mode_is_refused():
    with pytest.raises(ValueError, match="mode"):
        kxpng.read(pngfiles.png(np.zeros((2, 2)), 0, 8), "P")


def test_sample_files_equal_pillow():
    """The conformance set's good files, and the PNG suite's and the corpus's where the run
    names their folders: every file Pillow reads, kxpng reads alike."""
    from PIL import Image

    differ = []
    for path in sample_files():
        pil_mode = pillow_opens(path)
        if pil_mode is None:
            continue  # a file Pillow refuses (damaged on purpose) is the damage tests' business
        for mode in MODES:
            try:
                got = kxpng.read(path, mode)
            except (kxpng.DamagedImage, kxpng.NotPNG) as e:
                differ.append(f"{path}: {e}")
                break
            if pil_mode == "I":  # 16-bit grey: kxpng takes the high byte, Pillow clips
                with Image.open(path) as im:
                    want = (np.asarray(im) >> 8).astype(np.uint8)
                got = got[..., 0] if got.ndim == 3 else got
            else:
                want = pillow(path, mode)
            if not np.array_equal(got, want):
                differ.append(f"{path} in {mode}")
    assert not differ, differ
