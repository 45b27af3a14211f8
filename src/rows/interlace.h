// Adam7: the pass table and the placement of a pass row's pixels at their full-image columns
// in the host's buffer, which assembles the picture as the passes arrive.
#pragma once

#include <cstdint>

#include "core/image.h"

namespace kx {

struct Adam7Pass {
    std::uint32_t firstRow, rowStep, firstColumn, columnStep;
};
inline constexpr Adam7Pass kAdam7[kPassCount] = {
    {0, 8, 0, 8}, {0, 8, 4, 8}, {4, 8, 0, 4}, {0, 4, 2, 4}, {2, 4, 0, 2}, {0, 2, 1, 2}, {1, 2, 0, 1},
};

// Places the pixels of the pass row at img.curRow (pass img.pass) into the buffer row `dest`
// of `stride` bytes. Pixels below 8 bits are ORed in; wider ones are stored.
void place_pass_row(const PngImage &img, std::uint8_t *dest, std::uint32_t stride);

} // namespace kx
