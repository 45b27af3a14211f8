"""info(): the description and options as pngdib info --json gives them."""

import pytest

import kxpng
from conftest import conformance_files, set_file


def test_info_describes_the_image_and_every_option():
    """A file of the conformance set with every kind of ancillary chunk before its image data."""
    path = set_file("chunks-before-palette4.png")
    i = kxpng.info(path)
    assert (i["width"], i["height"], i["bitDepth"], i["colorType"], i["interlaced"]) == \
        (17, 11, 4, 3, True)
    assert i["file"] == path and i["colorTypeName"] == "palette"
    options = i["options"]
    assert options["PNG_gAMA"]["value"] == "gamma 0.45455 (1/2.20)"
    assert "rendering" in options["PNG_gAMA"]["flags"]
    assert options["PNG_tEXt_Title"]["value"] == "Before the image data"
    assert options["COMMENT"]["value"] == "a tEXt chunk"
    assert options["COPYRIGHT_z"]["value"] == "a zTXt chunk, compressed"
    assert options["PNG_iTXt"]["value"] == 'iTXt "Description" [en]: "an iTXt chunk, à la UTF-8"'
    assert "in-file" in options["PNG_iTXt"]["flags"]
    assert options["PNG_tIME"]["value"] == "2022-02-28T23:59:58Z"
    assert options["COLORTYPE"]["numbers"] == [3]
    assert options["TRANSPARENCY_IDX_ARRAY"]["numbers"][:3] == [10, 255, 232]
    assert options["PNG_sPLT"]["value"] == 'suggested palette "kx colours": 4 entries of 8-bit samples'
    assert list(options) == sorted(options, key=lambda n: n.encode())  # the listing order
    assert i["physical"] == {"x": 3780, "y": 3780, "unit": "metre", "xDpi": pytest.approx(96.012),
                             "yDpi": pytest.approx(96.012)}
    assert i["palette"][1] == {"red": 73, "green": 15, "blue": 128, "alpha": 232}
    assert [t["keyword"] for t in i["texts"]] == ["Title", "Comment", "Copyright", "Description"]


def described_or_refused(source):
    try:
        i = kxpng.info(source)
    except (kxpng.DamagedImage, kxpng.NotPNG) as e:
        return type(e), str(e)
    i.pop("file")
    return i


def test_bytes_are_described_in_memory_as_their_file_is():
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


def test_refusals_name_the_file_and_not_the_bytes():
    path = set_file("x-cut-before-end_format-grey1-09x05.png")
    with pytest.raises(kxpng.DamagedImage, match="without an IEND chunk") as from_file:
        kxpng.info(path)
    assert str(from_file.value).startswith(path + ": ")
    with open(path, "rb") as f:
        with pytest.raises(kxpng.DamagedImage) as from_bytes:
            kxpng.info(f.read())
    assert str(from_bytes.value) == str(from_file.value)[len(path) + 2:]
