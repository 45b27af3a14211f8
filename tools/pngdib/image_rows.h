// The rows of an image as its image data holds them: one run of rows without interlace, or
// the rows of the seven Adam7 passes one pass after another (passes without pixels have no
// rows). pngdib's own reading of the image data counts rows by them, and a decode that stops
// part-way says by them which pixels it delivered.
#pragma once

#include <cstdint>
#include <vector>

#include "chunk_walk.h"

namespace pngdib {

struct ImagePass {
    int number = 0;                       // 1 to 7 for Adam7, 0 without interlace
    std::uint64_t rows = 0, rowBytes = 0; // rowBytes counts the filter-type byte
};

// The samples of one pixel of colour type `colorType`: 3 for RGB, 2 for grey with alpha, 4 for
// RGB with alpha, 1 for grey and palette indices (and for types PNG does not define).
std::uint32_t samples_per_pixel(int colorType);

// The passes of an image with header `h`, in the order its image data holds them.
std::vector<ImagePass> image_passes(const IhdrFields &h);

// The pixels delivered by a decode that stopped after the first `rowsComplete` rows of the
// image data: every pixel of those rows, none of the others.
class RowsReached {
public:
    RowsReached() = default;
    RowsReached(const IhdrFields &h, std::uint64_t rowsComplete);

    bool reached(std::uint32_t x, std::uint32_t y) const;
    // Whether every pixel of image row `y` was delivered, or none of them.
    bool whole_row(std::uint32_t y) const;
    bool no_pixel_of_row(std::uint32_t y) const;

private:
    bool interlaced_ = false;
    std::uint64_t rows_ = 0;           // without interlace: the image rows delivered
    std::uint64_t passRows_[7] = {};   // with it: the rows delivered of each pass
    std::uint64_t passHeight_[7] = {}; // and the rows each pass has
};

} // namespace pngdib
