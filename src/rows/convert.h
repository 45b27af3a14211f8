// PNG pixels to DIB pixels: whole rows of images without interlace, and the final passes a
// request runs over its rows (red/blue exchange, 2-bit index widening).
#pragma once

#include <cstdint>

#include "core/image.h"

namespace kx {

// Converts the unfiltered row at img.curRow into the `stride` bytes at img.destRow, starting
// `sourceOffset` bytes into the row. Bytes after the row's last pixel are written as zeros.
// RGB and RGBA rows come out with red and blue exchanged, as finish_rows would leave them.
void convert_row(PngImage &img, std::uint32_t sourceOffset, std::uint32_t stride);

// Runs over every row of the request's buffer, delivered or not, but for the red/blue
// exchange of the buffer rows [convertedFirst, convertedFirst + convertedCount), which
// convert_row made already.
void finish_rows(const PngImage &img, std::uint8_t *buffer, std::uint32_t rows, std::uint32_t stride,
                 std::uint32_t convertedFirst = 0, std::uint32_t convertedCount = 0);

// The two DIB bytes of a byte of four 2-bit grey pixels (values 5 x v) or palette indices.
constexpr std::uint16_t widen_2bit(std::uint8_t packed, bool grey) {
    const unsigned k = grey ? 5 : 1;
    const unsigned p0 = packed >> 6, p1 = (packed >> 4) & 3, p2 = (packed >> 2) & 3, p3 = packed & 3;
    return static_cast<std::uint16_t>(((16 * k * p0 + k * p1) << 8) | (16 * k * p2 + k * p3));
}

} // namespace kx
