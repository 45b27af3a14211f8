"""Damaged files, files that are not PNG, and files that cannot be read."""

import errno
import os
import struct
import tracemalloc
import zlib

import numpy as np
import pytest

import kxpng
from conftest import pillow, pngfiles


def photo(rng, h=64, w=48, interlace=False):
    samples = pngfiles.random_samples(rng, h, w, 2, 8)
    return samples, pngfiles.png(samples, 2, 8, interlace=interlace)


def test_cut_image_data_raises_damage_with_the_rows_that_decoded(rng):
    samples, data = photo(rng)
    cut = pngfiles.cut_image_data(data, 0.5)
    with pytest.raises(kxpng.DamagedImage) as caught:
        kxpng.read(cut)
    e = caught.value
    assert isinstance(e, ValueError)
    assert e.first_row == 0 and 0 < len(e.rows) < 64
    assert np.array_equal(e.rows, samples[: len(e.rows)].astype(np.uint8))
    assert f"after row {len(e.rows)} of 64" in str(e)
    # In another mode the same rows, converted.
    with pytest.raises(kxpng.DamagedImage) as grey:
        kxpng.read(cut, "L")
    assert np.array_equal(grey.value.rows, pillow(data, "L")[: len(e.rows)])


def test_corrupt_image_data_is_damage_not_success(rng):
    _, data = photo(rng)
    at = data.index(b"IDAT") + 40
    broken = bytearray(data)
    broken[at: at + 8] = b"\xff" * 8  # the CRC stays wrong: the plug-in reads on regardless
    with pytest.raises(kxpng.DamagedImage):
        kxpng.read(bytes(broken))


def test_damaged_interlaced_image_has_no_whole_row(rng):
    _, data = photo(rng, interlace=True)
    with pytest.raises(kxpng.DamagedImage) as caught:
        kxpng.read(pngfiles.cut_image_data(data, 0.6))
    assert caught.value.rows is not None and len(caught.value.rows) == 0
    assert "interlaced" in str(caught.value)


@pytest.mark.parametrize("name,damage", [
    ("no IEND", lambda d: pngfiles.without_iend(d)),
    ("cut inside a chunk", lambda d: d[: len(d) // 2]),
    ("bit depth 3", lambda d: d[:24] + b"\x03" + d[25:]),
    ("width 0", lambda d: d[:16] + b"\0\0\0\0" + d[20:]),
    ("no image data", lambda d: d[:33] + pngfiles.chunk(b"IEND", b"")),
])
def test_refused_files_raise_damage_without_rows(rng, write, name, damage):
    _, data = photo(rng)
    bad = damage(data)
    path = write(bad)
    with pytest.raises(kxpng.DamagedImage) as caught:
        kxpng.read(path)
    assert caught.value.rows is None
    assert str(caught.value).startswith(path + ": ")
    with pytest.raises(kxpng.DamagedImage):
        kxpng.info(path)


@pytest.mark.parametrize("data", [b"", b"\x89PNG", b"GIF89a" + bytes(100),
                                  b"\x89PNG\n\r\x1a\n" + bytes(50)])
def test_what_is_not_png_raises_not_png(write, data):
    path = write(data)
    for call in (kxpng.read, kxpng.info, kxpng.open, lambda p: kxpng.bands(p)):
        with pytest.raises(kxpng.NotPNG, match="not a PNG"):
            call(path)
    with pytest.raises(kxpng.NotPNG):
        kxpng.read(data)
    assert issubclass(kxpng.NotPNG, ValueError)


def test_input_errors_stay_os_errors(tmp_path):
    missing = tmp_path / "missing.png"
    for call in (kxpng.read, kxpng.info, kxpng.open):
        with pytest.raises(FileNotFoundError) as caught:
            call(missing)
        assert caught.value.filename == str(missing)
    with pytest.raises(IsADirectoryError):
        kxpng.read(tmp_path)


def test_a_tiny_file_claiming_a_huge_image_allocates_nothing_for_it():
    # 60000 x 60000 RGBA would be 14.4 GB; the file's few bytes of data cannot hold it.
    header = struct.pack(">IIBBBBB", 60000, 60000, 8, 6, 0, 0, 0)
    data = (pngfiles.SIGNATURE + pngfiles.chunk(b"IHDR", header) +
            pngfiles.chunk(b"IDAT", zlib.compress(bytes(1000))) + pngfiles.chunk(b"IEND", b""))
    tracemalloc.start()
    try:
        with pytest.raises((kxpng.DamagedImage, MemoryError)):
            kxpng.read(data)
        _, peak = tracemalloc.get_traced_memory()
    finally:
        tracemalloc.stop()
    assert peak < 64 << 20


def test_damage_in_bands_names_the_band(rng):
    samples, data = photo(rng, h=200)
    cut = pngfiles.cut_image_data(data, 0.7)
    got = []
    with pytest.raises(kxpng.DamagedImage) as caught:
        for first, rows in kxpng.bands(cut, rows=16):
            got.append((first, rows))
    e = caught.value
    assert e.first_row == 16 * len(got)
    decoded = np.concatenate([r for _, r in got] + [e.rows])
    assert 0 < len(decoded) < 200
    assert np.array_equal(decoded, samples[: len(decoded)].astype(np.uint8))


def test_unreadable_file_is_an_os_error(tmp_path):
    if os.geteuid() == 0:
        # root reads whatever the mode says: use a path through a file instead.
        with pytest.raises(NotADirectoryError):
            (tmp_path / "f").write_bytes(b"x")
            kxpng.read(tmp_path / "f" / "g.png")
        return
    path = tmp_path / "locked.png"
    path.write_bytes(b"\x89PNG")
    path.chmod(0)
    with pytest.raises(PermissionError) as caught:
        kxpng.read(path)
    assert caught.value.errno == errno.EACCES
