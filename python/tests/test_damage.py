"""Damaged files, files that are not PNG, and files that cannot be read."""

import errno
import os
import struct
import tracemalloc
import zlib

import numpy as np
import pytest

import kxpng
from conftest import MODES, damaged_copies, expected_pixels, pngfiles, set_file


# The set's copies whose image data goes wrong part of the way: a row's filter type is
# undefined (the rows before it are the original's), or zlib refuses the stream (a flipped
# bit, which may have changed bytes inflated before zlib could tell).
PARTLY_DECODED = ("undefined-filter-type", "flipped-bit-early", "flipped-bit-late")


def height_and_interlace(path):
    with kxpng.open(path) as image:
        return image.height, image.interlaced


def test_damaged_image_data_raises_damage_with_the_rows_that_decoded():
    seen_rows = False
    for damage in PARTLY_DECODED:
        for copy, original in damaged_copies(damage):
            height, interlaced = height_and_interlace(original)
            if interlaced:
                continue
            for mode in MODES:
                with pytest.raises(kxpng.DamagedImage) as caught:
                    kxpng.read(copy, mode)
                e = caught.value
                assert isinstance(e, ValueError)
                assert e.first_row == 0 and 0 <= len(e.rows) < height, copy
                if damage == "undefined-filter-type":
                    assert np.array_equal(e.rows, expected_pixels(original, mode)[: len(e.rows)]), \
                        (copy, mode)
                else:
                    assert e.rows.shape[1:] == expected_pixels(original, mode).shape[1:]
                assert str(e).startswith(copy + ": ")
                assert f"after row {len(e.rows)} of {height}" in str(e)
                seen_rows = seen_rows or len(e.rows) > 0
    assert seen_rows


def test_damaged_interlaced_image_has_no_whole_row():
    for damage in PARTLY_DECODED:
        for copy, original in damaged_copies(damage):
            if not height_and_interlace(original)[1]:
                continue
            with pytest.raises(kxpng.DamagedImage) as caught:
                kxpng.read(copy)
            assert caught.value.rows is not None and len(caught.value.rows) == 0
            assert "interlaced" in str(caught.value)


IEND = pngfiles.chunk(b"IEND", b"")


@pytest.mark.parametrize("name,damage", [
    ("bit depth 3", lambda d: d[:24] + b"\x03" + d[25:]),
    ("width 0", lambda d: d[:16] + b"\0\0\0\0" + d[20:]),
    ("no image data", lambda d: d[:33] + IEND),
    ("cut in the middle", lambda d: d[: len(d) // 2]),
])
def test_refused_files_raise_damage_without_rows(write, name, damage):
    with open(set_file("format-rgb8-11x20.png"), "rb") as f:
        path = write(damage(f.read()))
    with pytest.raises(kxpng.DamagedImage) as caught:
        kxpng.read(path)
    assert caught.value.rows is None
    assert str(caught.value).startswith(path + ": ")
    with pytest.raises(kxpng.DamagedImage):
        kxpng.info(path)


@pytest.mark.parametrize("damage", ["cut-in-header", "cut-in-image-data", "cut-before-end"])
def test_files_that_end_early_are_refused_without_rows(damage):
    for copy, _ in damaged_copies(damage):
        with pytest.raises(kxpng.DamagedImage) as caught:
            kxpng.read(copy)
        assert caught.value.rows is None, copy
        assert str(caught.value).startswith(copy + ": ")
        with pytest.raises(kxpng.DamagedImage):
            kxpng.info(copy)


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


def test_damage_in_bands_names_the_band():
    copy = set_file("x-undefined-filter-type_zlib-huffman-only.png")
    whole = kxpng.read(set_file("zlib-huffman-only.png"))
    got = []
    with pytest.raises(kxpng.DamagedImage) as caught:
        for first, rows in kxpng.bands(copy, rows=6):
            got.append((first, rows))
    e = caught.value
    assert got and e.first_row == 6 * len(got)
    decoded = np.concatenate([r for _, r in got] + [e.rows])
    assert 6 * len(got) <= len(decoded) < len(whole)
    assert np.array_equal(decoded, whole[: len(decoded)])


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
