"""A small PNG writer for the tests: every colour type and bit depth, Adam7, tRNS, text
chunks, and the damage the tests need (cut files, broken image data), made here so that the
suite needs no file beside it."""

from __future__ import annotations

import struct
import zlib
from typing import Iterable, Sequence

import numpy as np

SIGNATURE = b"\x89PNG\r\n\x1a\n"

# (x start, y start, x step, y step) of the seven Adam7 passes.
ADAM7 = ((0, 0, 8, 8), (4, 0, 8, 8), (0, 4, 4, 8), (2, 0, 4, 4), (0, 2, 2, 4), (1, 0, 2, 2),
         (0, 1, 1, 2))

CHANNELS = {0: 1, 2: 3, 3: 1, 4: 2, 6: 4}


def chunk(kind: bytes, data: bytes) -> bytes:
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))


def pack_rows(samples: np.ndarray, bit_depth: int) -> list[bytes]:
    """Rows of samples (height x width x channels, integers) as PNG packs them, unfiltered."""
    h = samples.shape[0]
    flat = samples.reshape(h, -1)
    if bit_depth == 16:
        return [row.astype(">u2").tobytes() for row in flat]
    if bit_depth == 8:
        return [row.astype(np.uint8).tobytes() for row in flat]
    per_byte = 8 // bit_depth
    rows = []
    for row in flat.astype(np.uint8):
        pad = (-len(row)) % per_byte
        row = np.concatenate([row, np.zeros(pad, np.uint8)]).reshape(-1, per_byte)
        shifts = np.arange(per_byte - 1, -1, -1, dtype=np.uint8) * bit_depth
        rows.append(np.bitwise_or.reduce(row << shifts, axis=1).astype(np.uint8).tobytes())
    return rows


def filtered(rows: Sequence[bytes], bpp: int, filters: Iterable[int]) -> bytes:
    """The rows each behind its filter type byte, filtered as that type says."""
    out = bytearray()
    prev = bytes(len(rows[0])) if rows else b""
    for row, ftype in zip(rows, filters):
        cur = np.frombuffer(row, np.uint8).astype(np.int32)
        up = np.frombuffer(prev, np.uint8).astype(np.int32)
        left = np.concatenate([np.zeros(bpp, np.int32), cur[:-bpp]]) if len(cur) else cur
        upleft = np.concatenate([np.zeros(bpp, np.int32), up[:-bpp]]) if len(up) else up
        if ftype == 0:
            res = cur
        elif ftype == 1:
            res = cur - left
        elif ftype == 2:
            res = cur - up
        elif ftype == 3:
            res = cur - (left + up) // 2
        else:
            p = left + up - upleft
            pa, pb, pc = abs(p - left), abs(p - up), abs(p - upleft)
            pred = np.where((pa <= pb) & (pa <= pc), left, np.where(pb <= pc, up, upleft))
            res = cur - pred
        out.append(ftype)
        out += (res & 0xFF).astype(np.uint8).tobytes()
        prev = row
    return bytes(out)


def image_data(samples: np.ndarray, bit_depth: int, interlace: bool) -> bytes:
    """The uncompressed image data of `samples` (height x width x channels), filters varied."""
    channels = samples.shape[2]
    bpp = max(1, channels * bit_depth // 8)
    if not interlace:
        rows = pack_rows(samples, bit_depth)
        return filtered(rows, bpp, (i % 5 for i in range(len(rows))))
    out = b""
    for x0, y0, dx, dy in ADAM7:
        part = samples[y0::dy, x0::dx]
        if part.shape[0] and part.shape[1]:
            rows = pack_rows(part, bit_depth)
            out += filtered(rows, bpp, ((i + x0) % 5 for i in range(len(rows))))
    return out


def png(samples: np.ndarray, color_type: int, bit_depth: int, *, interlace: bool = False,
        palette: np.ndarray | None = None, trns: bytes | None = None,
        extra: Sequence[tuple[bytes, bytes]] = (), idat_parts: int = 1) -> bytes:
    """A whole PNG file of `samples` (height x width [x channels]), chunks in PNG's order."""
    if samples.ndim == 2:
        samples = samples[:, :, None]
    h, w, channels = samples.shape
    assert channels == CHANNELS[color_type]
    ihdr = struct.pack(">IIBBBBB", w, h, bit_depth, color_type, 0, 0, 1 if interlace else 0)
    out = SIGNATURE + chunk(b"IHDR", ihdr)
    for kind, data in extra:
        out += chunk(kind, data)
    if palette is not None:
        out += chunk(b"PLTE", np.asarray(palette, np.uint8).tobytes())
    if trns is not None:
        out += chunk(b"tRNS", trns)
    stream = zlib.compress(image_data(samples, bit_depth, interlace), 6)
    step = max(1, -(-len(stream) // idat_parts))
    for i in range(0, len(stream), step):
        out += chunk(b"IDAT", stream[i:i + step])
    return out + chunk(b"IEND", b"")


def random_samples(rng: np.random.Generator, h: int, w: int, color_type: int,
                   bit_depth: int) -> np.ndarray:
    top = (1 << bit_depth) - 1
    return rng.integers(0, top + 1, (h, w, CHANNELS[color_type]), dtype=np.int64)


def trns_for(color_type: int, bit_depth: int, key: Sequence[int]) -> bytes:
    """The tRNS chunk of a grey (one value) or RGB (three values) colour key."""
    assert color_type in (0, 2)
    return b"".join(struct.pack(">H", v) for v in key)


def without_iend(data: bytes) -> bytes:
    return data[:data.rindex(b"IEND") - 4]


def cut_image_data(data: bytes, keep: float) -> bytes:
    """The file with its image data cut after `keep` of its compressed bytes (the IDAT chunk's
    length and CRC mended, so that only the stream is short), then IEND."""
    first = data.index(b"IDAT") - 4
    end = data.rindex(b"IEND") - 4
    stream = b""
    pos = first
    while pos < end:
        (n,) = struct.unpack(">I", data[pos:pos + 4])
        stream += data[pos + 8:pos + 8 + n]
        pos += 12 + n
    short = stream[:int(len(stream) * keep)]
    return data[:first] + chunk(b"IDAT", short) + chunk(b"IEND", b"")


def write_large_rgb(path: str, height: int, width: int) -> None:
    """An 8-bit RGB image written row band by row band in little memory: row y holds the
    pixels (x + y, 2x, y) modulo 256, unfiltered."""
    x = np.arange(width, dtype=np.int64)
    compressor = zlib.compressobj(1)
    with open(path, "wb") as f:
        f.write(SIGNATURE + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)))
        for top in range(0, height, 256):
            ys = np.arange(top, min(height, top + 256), dtype=np.int64)[:, None]
            rows = np.stack([(x + ys) % 256, np.broadcast_to(2 * x % 256, (len(ys), width)),
                             np.broadcast_to(ys % 256, (len(ys), width))], -1).astype(np.uint8)
            raw = np.concatenate([np.zeros((len(ys), 1), np.uint8), rows.reshape(len(ys), -1)], 1)
            f.write(chunk(b"IDAT", compressor.compress(raw.tobytes())))
        f.write(chunk(b"IDAT", compressor.flush()) + chunk(b"IEND", b""))


def large_rgb_rows(first: int, count: int, width: int) -> np.ndarray:
    """The rows write_large_rgb writes from `first` on."""
    x = np.arange(width, dtype=np.int64)
    ys = np.arange(first, first + count, dtype=np.int64)[:, None]
    return np.stack([(x + ys) % 256, np.broadcast_to(2 * x % 256, (count, width)),
                     np.broadcast_to(ys % 256, (count, width))], -1).astype(np.uint8)
