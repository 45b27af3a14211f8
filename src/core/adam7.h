// Adam7: which rows and columns of the full image each of the seven passes takes, and how long
// the passes' filtered rows are. The one home of the pass table: the image header sizes the
// passes from it, the row driver and the interlacing code walk them.
#pragma once

#include <cstdint>

#include "core/image.h"

namespace kx {

struct Adam7Pass {
    std::uint32_t firstRow, rowStep, firstColumn, columnStep;
};
inline constexpr Adam7Pass kAdam7[kPassCount] = {
    {0, 8, 0, 8}, {0, 8, 4, 8}, {4, 8, 0, 4}, {0, 4, 2, 4},
    {2, 4, 0, 2}, {0, 2, 1, 2}, {1, 2, 0, 1},
};

// The columns of a `width`-pixel image that pass `pass` takes.
constexpr std::uint32_t pass_columns(std::uint32_t width, int pass) {
    const Adam7Pass &p = kAdam7[pass];
    return static_cast<std::uint32_t>((std::uint64_t{width} + p.columnStep - 1 - p.firstColumn) /
                                      p.columnStep);
}

// The rows of a `height`-row image that pass `pass` takes.
constexpr std::uint32_t pass_rows(std::uint32_t height, int pass) {
    const Adam7Pass &p = kAdam7[pass];
    return static_cast<std::uint32_t>((std::uint64_t{height} + p.rowStep - 1 - p.firstRow) /
                                      p.rowStep);
}

// Fills img.passRowBytes from the image header's fields: the filtered row length of each pass
// (0 for a pass without pixels), or only the first entry for an image without interlace.
void set_pass_row_bytes(PngImage &img);

} // namespace kx
