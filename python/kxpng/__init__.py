"""PNG files as numpy arrays, decoded by the kxpng plug-in.

    >>> import kxpng
    >>> pixels = kxpng.read("photo.png")            # (height, width, 3) uint8, top-down
    >>> grey = kxpng.read("photo.png", mode="L")    # (height, width)
    >>> kxpng.info("photo.png")["options"]["PNG_gAMA"]["value"]
    'gamma 0.45455 (1/2.20)'
    >>> for first_row, rows in kxpng.bands("huge.png", rows=256):
    ...     consume(first_row, rows)                # bounded memory, band by band

Pixels equal what Pillow's ``Image.open(f).convert(mode)`` gives (docs/python.md says where
and why they differ: 16-bit greyscale, and grey and RGB tRNS keys, which mark the pixels PNG
means). The plug-in decodes with the GIL released, so threads
decode in parallel. A damaged file raises DamagedImage, carrying the rows that decoded; a file
that is not a PNG raises NotPNG; a file that cannot be read raises OSError.
"""

from __future__ import annotations

import json
import os
from typing import Iterator, Optional, Tuple, Union

import numpy as np

__all__ = ["read", "info", "bands", "open", "PngImage", "DamagedImage", "NotPNG", "MODES",
           "__version__"]

MODES = ("L", "LA", "RGB", "RGBA")

Source = Union[str, "os.PathLike[str]", bytes, bytearray, memoryview]


class DamagedImage(ValueError):
    """The file is damaged: its structure or its image data.

    ``rows`` holds the rows that decoded before the damage, top-down, as an array of the mode
    asked for, starting at image row ``first_row`` (the band's first row in ``bands``); it is
    None when the file was refused before any row, and empty when no row decoded whole (an
    interlaced image spreads each row across the whole stream).
    """

    def __init__(self, message: str, *, rows: Optional[np.ndarray] = None, first_row: int = 0):
        super().__init__(message)
        self.rows = rows
        self.first_row = first_row


class NotPNG(ValueError):
    """The data does not start with the PNG signature."""


from . import _kxpng  # noqa: E402  (the exceptions above are handed to it)

#: The plug-in's interface text ("PNG File Reader V1.0").
PLUGIN_VERSION = _kxpng.load(os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                          "libkxpng.so.1"), DamagedImage, NotPNG)

try:
    from importlib.metadata import version as _dist_version
    __version__ = _dist_version("kxpng")
except Exception:  # not installed as a distribution (the package run from a build folder)
    __version__ = "unknown"


def _source(source: Source):
    """A path as the file system takes it, or the bytes of a file."""
    if isinstance(source, (bytes, bytearray, memoryview)):
        return source
    return os.fspath(source)


def read(source: Source, mode: Optional[str] = None) -> np.ndarray:
    """The whole image as a ``uint8`` array, top-down: (height, width) for mode "L", else
    (height, width, channels).

    ``source`` is a path (str or os.PathLike) or the file's bytes (bytes, bytearray,
    memoryview). ``mode`` is "L", "LA", "RGB" or "RGBA"; None gives the image's own: "L" or
    "RGB" (a palette image is "RGB"), with alpha ("LA", "RGBA") where the image has an alpha
    channel or a tRNS chunk.

    Raises DamagedImage (with the rows that decoded), NotPNG, OSError, MemoryError.
    """
    return _kxpng.read(_source(source), mode)


def info(source: Source) -> dict:
    """The file described as ``pngdib info --json`` describes it (docs/pngdib-info-json.md):
    ``width``, ``height``, ``colorType``, ``colorTypeName``, ``bitDepth``, ``interlaced``, the
    DIB, the metadata read for people (``physical``, ``gamma``, ``chromaticities``,
    ``significantBits``, ``modified``, ``texts``, ``palette``) and ``options``: every option
    the plug-in records, by name in listing order, each a dict with its ``type``, ``kind``,
    ``flags``, ``length``, ``hex``, decoded ``value``, ``numbers``, ``note`` and ``error``.
    ``file`` is the path, None for bytes.

    Raises DamagedImage (rows None), NotPNG, OSError.
    """
    src = _source(source)
    document = json.loads(_kxpng.info_json(src))
    described = document["files"][0]
    described["options"] = {o.pop("name"): o for o in described["options"]}
    if not isinstance(src, str):
        described["file"] = None
    return described


class PngImage:
    """One PNG opened by the plug-in, read whole or in bands; a context manager.

        with kxpng.open("huge.png") as image:
            for first_row, rows in image.bands(rows=512, mode="L"):
                ...
    """

    def __init__(self, source: Source):
        self._source = _source(source)
        self._image = _kxpng.Image(self._source)

    @property
    def width(self) -> int:
        return self._image.width

    @property
    def height(self) -> int:
        return self._image.height

    @property
    def mode(self) -> str:
        """The image's own mode, which read() and bands() give when no mode is named."""
        return self._image.own_mode

    @property
    def interlaced(self) -> bool:
        return self._image.interlaced

    def info(self) -> dict:
        """As kxpng.info()."""
        return info(self._source)

    def read(self, mode: Optional[str] = None) -> np.ndarray:
        """The rest of the image (all of it, unless bands were read) as kxpng.read() gives it."""
        self._image.set_mode(mode)
        return self._image.read(max(1, self._image.height - self._image.next_row))

    def bands(self, rows: Optional[int] = None, mode: Optional[str] = None
              ) -> Iterator[Tuple[int, np.ndarray]]:
        """Yields (first_row, array) for bands of ``rows`` rows (the last may be shorter) from
        the next row on; None: as many rows as fit in about 4 MiB of pixels. Each band is a
        new array: memory holds one band at a time, whatever the image's size. An interlaced
        image is decoded whole before its first band (Adam7 spreads every row over the file).
        """
        self._image.set_mode(mode)
        if rows is None:
            row_bytes = max(1, self.width * len(self._image.mode))
            rows = max(1, (4 << 20) // row_bytes)
        if rows < 1:
            raise ValueError("rows must be at least 1")
        while self._image.next_row < self._image.height:
            first = self._image.next_row
            yield first, self._image.read(rows)

    def close(self) -> None:
        """Releases the image and its file; reading after it raises ValueError."""
        self._image.close()

    def __enter__(self) -> "PngImage":
        return self

    def __exit__(self, *exc) -> None:
        self.close()


def open(source: Source) -> PngImage:  # noqa: A001  (as PIL.Image.open)
    """Opens a PNG for reading whole or in bands (see PngImage); the header is read and
    checked now. Raises as read() does."""
    return PngImage(source)


def bands(source: Source, rows: Optional[int] = None, mode: Optional[str] = None
          ) -> Iterator[Tuple[int, np.ndarray]]:
    """Yields (first_row, array) for successive bands of ``rows`` rows, top-down, in bounded
    memory (see PngImage.bands). The file is closed when the iteration ends or the generator
    is closed. A damaged band raises DamagedImage carrying its rows that decoded, with
    ``first_row`` the band's first row. The file is opened and its header checked now, so
    NotPNG, DamagedImage and OSError for the header come from this call."""
    image = PngImage(source)

    def each_band() -> Iterator[Tuple[int, np.ndarray]]:
        with image:
            yield from image.bands(rows, mode)

    return each_band()
