// PNG pixels to DIB pixels, a whole unfiltered row at a time, as the format table says.
#pragma once

#include <cstdint>

#include "rows/formats.h"

namespace kx {

// Where a converted row goes: `stride` bytes at `dest`. `streaming`: the row lies in a request's
// buffer large enough to be written around the caches.
struct DibRow {
    std::uint8_t *dest;
    std::uint32_t stride;
    bool streaming;
};

// Converts the `length` unfiltered bytes at `pixels` (a row of `width` pixels) into `to`,
// starting `sourceOffset` bytes (16-bit formats: samples) into the row. The DIB row comes out
// whole, red and blue in the DIB's order; the bytes after its last pixel are zeros. Nothing is
// read past the row or written past the stride.
void convert_row(const RowFormat &format, const std::uint8_t *pixels, std::uint32_t length,
                 std::uint32_t width, std::uint32_t sourceOffset, const DibRow &to);

// The two DIB bytes of a byte of four 2-bit values, each multiplied by `factor` (grey 5,
// palette indices 1).
constexpr std::uint16_t widen_2bit(std::uint8_t packed, unsigned factor) {
    const unsigned k = factor;
    const unsigned p0 = packed >> 6, p1 = (packed >> 4) & 3, p2 = (packed >> 2) & 3, p3 = packed & 3;
    return static_cast<std::uint16_t>(((16 * k * p0 + k * p1) << 8) | (16 * k * p2 + k * p3));
}

} // namespace kx
