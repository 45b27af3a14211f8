"""info(): the description and options as pngdib info --json gives them."""

import struct
import zlib

import numpy as np
import pytest

import kxpng
from conftest import pngfiles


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
