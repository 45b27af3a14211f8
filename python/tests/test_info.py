"""info(): the description and options as pngdib info --json gives them."""

import struct
import zlib

import numpy as np
import pytest

import kxpng
from conftest import conformance_files, pngfiles


def described(rng, **extra):
    samples = pngfiles.random_samples(rng, 10, 12, 3, 4)
    chunks = [(b"gAMA", struct.pack(">I", 45455)),
              (b"tEXt", b"Title\0A test image"),
              (b"zTXt", b"Comment\0\0" + zlib.compress(b"made by the tests")),
              (b"tIME", struct.pack(">HBBBBB", 2024, 6, 1, 12, 0, 0)),
              (b"pHYs", struct.pack(">IIB", 2835, 2835, 1))]
    return pngfiles.png(samples, 3, 4, palette=np.array([[1, 2, 3]] * 16), trns=b"\x00",
                        extra=chunks, **extra)


def test_info_describes_the_image_and_every_option(rng, write):
    data = described(rng, interlace=True)
    path = write(data)
    i = kxpng.info(path)
    assert (i["width"], i["height"], i["bitDepth"], i["colorType"], i["interlaced"]) == \
        (12, 10, 4, 3, True)
    assert i["file"] == path and i["colorTypeName"] == "palette"
    options = i["options"]
    assert options["PNG_gAMA"]["value"] == "gamma 0.45455 (1/2.20)"
    assert "rendering" in options["PNG_gAMA"]["flags"]
    assert options["PNG_tEXt_Title"]["value"] == "A test image"
    assert options["COMMENT_z"]["value"] == "made by the tests"
    assert options["PNG_tIME"]["value"] == "2024-06-01T12:00:00Z"
    assert options["COLORTYPE"]["numbers"] == [3]
    assert options["TRANSPARENCY_IDX"]["numbers"] == [0]
    assert list(options) == sorted(options, key=lambda n: n.encode())  # the listing order
    assert i["physical"] == {"x": 2835, "y": 2835, "unit": "metre", "xDpi": pytest.approx(72.009),
                             "yDpi": pytest.approx(72.009)}
    assert i["palette"][0] == {"red": 1, "green": 2, "blue": 3, "alpha": 0}
    assert [t["keyword"] for t in i["texts"]] == ["Title", "Comment"]


def test_info_of_bytes_is_the_info_of_the_file(rng, write):
    data = described(rng)
    from_file = kxpng.info(write(data))
    from_bytes = kxpng.info(data)
    assert from_bytes.pop("file") is None
    from_file.pop("file")
    assert from_bytes == from_file


def described_or_refused(source):
    try:
        i = kxpng.info(source)
    except (kxpng.DamagedImage, kxpng.NotPNG) as e:
        return type(e), str(e)
    i.pop("file")
    return i


def test_bytes_are_described_in_memory_as_their_file_is(write):
    """Every file of the conformance set, its damaged copies too: the bytes give the file's
    description, or the same refusal, without the file's name."""
    differ = []
    for path in conformance_files(damaged=True):
        with open(path, "rb") as f:
            data = f.read()
        from_file, from_bytes = described_or_refused(path), described_or_refused(data)
        if isinstance(from_file, tuple):
            from_file = (from_file[0], from_file[1].removeprefix(path + ": "))
        if from_file != from_bytes:
            differ.append(path)
    assert not differ, differ


def test_refusals_name_the_file_and_not_the_bytes(write):
    data = pngfiles.png(np.zeros((4, 4), np.int64), 0, 8)
    path = write(data[: len(data) - 12])  # no IEND
    with pytest.raises(kxpng.DamagedImage, match="without an IEND chunk") as from_file:
        kxpng.info(path)
    assert str(from_file.value).startswith(path + ": ")
    with pytest.raises(kxpng.DamagedImage) as from_bytes:
        kxpng.info(data[: len(data) - 12])
    assert str(from_bytes.value) == str(from_file.value)[len(path) + 2:]
