"""What the project's conformance set cannot give the tests, written here: images of pixels the
test chooses (grey and RGB tRNS keys that occur in the pixels, at every bit depth; palettes
shorter than the indices used; every 24-bit colour; chunks the test places) and an RGB image
of any size written band by band in little memory (64 megapixels for the bands' memory, large
files for the threads and the batch). Rows go unfiltered and without interlace: the filters,
Adam7, sizes, zlib's settings, ancillary chunks and damaged copies come from the set."""

from __future__ import annotations

import struct
import zlib
from typing import Sequence

import numpy as np

SIGNATURE = b"\x89PNG\r\n\x1a\n"

CHANNELS = {0: 1, 2: 3, 3: 1, 4: 2, 6: 4}


def chunk(kind: bytes, data: bytes) -> bytes:
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))


def pack_rows(samples: np.ndarray, bit_depth: int) -> bytes:
    """Rows of samples (height x width x channels, integers) as PNG packs them, each behind
    filter type 0."""
    flat = samples.reshape(samples.shape[0], -1)
    if bit_depth == 16:
        packed = flat.astype(">u2").view(np.uint8).reshape(len(flat), -1)
    elif bit_depth == 8:
        packed = flat.astype(np.uint8)
    else:
        per_byte = 8 // bit_depth
        padded = np.zeros((len(flat), -(-flat.shape[1] // per_byte) * per_byte), np.uint8)
        padded[:, : flat.shape[1]] = flat
        shifts = np.arange(per_byte - 1, -1, -1, dtype=np.uint8) * bit_depth
        packed = np.bitwise_or.reduce(padded.reshape(len(flat), -1, per_byte) << shifts, axis=2)
    return np.concatenate([np.zeros((len(flat), 1), np.uint8), packed], axis=1).tobytes()


def png(samples: np.ndarray, color_type: int, bit_depth: int, *,
        palette: np.ndarray | None = None, trns: bytes | None = None,
        extra: Sequence[tuple[bytes, bytes]] = ()) -> bytes:
    """A whole PNG file of `samples` (height x width [x channels]), chunks in PNG's order,
    `extra` before the palette."""
    if samples.ndim == 2:
        samples = samples[:, :, None]
    h, w, channels = samples.shape
    assert channels == CHANNELS[color_type]
    ihdr = struct.pack(">IIBBBBB", w, h, bit_depth, color_type, 0, 0, 0)
    out = SIGNATURE + chunk(b"IHDR", ihdr)
    for kind, data in extra:
        out += chunk(kind, data)
    if palette is not None:
        out += chunk(b"PLTE", np.asarray(palette, np.uint8).tobytes())
    if trns is not None:
        out += chunk(b"tRNS", trns)
    out += chunk(b"IDAT", zlib.compress(pack_rows(samples, bit_depth), 6))
    return out + chunk(b"IEND", b"")


def random_samples(rng: np.random.Generator, h: int, w: int, color_type: int,
                   bit_depth: int) -> np.ndarray:
    top = (1 << bit_depth) - 1
    return rng.integers(0, top + 1, (h, w, CHANNELS[color_type]), dtype=np.int64)


def write_large_rgb(path: str, height: int, width: int) -> None:
    """An 8-bit RGB image written row band by row band in little memory: row y holds the
    pixels (x + y, 2x, y) modulo 256, unfiltered."""
    compressor = zlib.compressobj(1)
    with open(path, "wb") as f:
        f.write(SIGNATURE + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)))
        for top in range(0, height, 256):
            rows = large_rgb_rows(top, min(height, top + 256) - top, width)
            f.write(chunk(b"IDAT", compressor.compress(pack_rows(rows, 8))))
        f.write(chunk(b"IDAT", compressor.flush()) + chunk(b"IEND", b""))


def large_rgb_rows(first: int, count: int, width: int) -> np.ndarray:
    """The rows write_large_rgb writes from `first` on."""
    x = np.arange(width, dtype=np.int64)
    ys = np.arange(first, first + count, dtype=np.int64)[:, None]
    return np.stack([(x + ys) % 256, np.broadcast_to(2 * x % 256, (count, width)),
                     np.broadcast_to(ys % 256, (count, width))], -1).astype(np.uint8)
