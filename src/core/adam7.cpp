// The lengths of the Adam7 passes' filtered rows.
#include "core/adam7.h"

#include <algorithm>
#include <cstring>

namespace kx {
namespace {

// One filtered row of `columns` pixels, filter byte included; 0 for a pass without pixels.
std::uint32_t pass_row_bytes(std::uint32_t columns, std::uint32_t rows, std::uint32_t bitsPerPixel) {
    if (columns == 0 || rows == 0)
        return 0;
    return static_cast<std::uint32_t>((std::uint64_t{columns} * bitsPerPixel + 7) / 8 + 1);
}

} // namespace

void set_pass_row_bytes(PngImage &img) {
    std::memset(img.passRowBytes, 0, sizeof img.passRowBytes);
    if (img.interlaceMethod == 0) {
        img.passRowBytes[0] = img.rowBytes;
        return;
    }
    for (int p = 0; p < kPassCount; ++p) {
        const std::uint32_t columns = pass_columns(img.width, p);
        const std::uint32_t rows = pass_rows(img.height, p);
        // Depths that do not fill whole bytes per sample could make a pass row longer than
        // the image row it was sized from; the row decoder's blocks hold only the latter.
        img.passRowBytes[p] = std::min(pass_row_bytes(columns, rows, img.bitsPerPixel), img.rowBytes);
    }
}

} // namespace kx
