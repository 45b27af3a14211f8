/*
 * Works out which rows the image data of a PNG holds, plain or split over the Adam7 passes, and
 * which pixels a count of complete rows covers. image_passes turns a header into passes; the
 * RowsReached constructor deals the finished rows out over them, and its queries map an image row
 * or pixel back to a row of its pass. The start and step tables and the pattern in pass_of
 * describe one layout and must agree.
 */
#include "image_rows.h"

#include <algorithm>

namespace pngdib {
namespace {

// Adam7: where each pass starts and how far apart its pixels lie.
constexpr int kX0[7] = {0, 4, 0, 2, 0, 1, 0}, kDx[7] = {8, 8, 4, 4, 2, 2, 1};
constexpr int kY0[7] = {0, 0, 4, 0, 2, 0, 1}, kDy[7] = {8, 8, 8, 4, 4, 2, 2};

// Rounds up, so a partial last step counts: size 5 from 4 by 8 gives (5 - 4 + 7) / 8 = 1. The test
// keeps the unsigned subtraction from wrapping.
std::uint64_t count_from(std::uint32_t size, int start, int step) {
    return size > std::uint32_t(start) ? (size - start + step - 1) / step : 0;
}

// The pass (0 to 6) of the pixel at (x, y) in the 8 x 8 pattern of Adam7.
int pass_of(std::uint32_t x, std::uint32_t y) {
    static const std::uint8_t pattern[8][8] = {{0, 5, 3, 5, 1, 5, 3, 5}, {6, 6, 6, 6, 6, 6, 6, 6},
                                               {4, 5, 4, 5, 4, 5, 4, 5}, {6, 6, 6, 6, 6, 6, 6, 6},
                                               {2, 5, 3, 5, 2, 5, 3, 5}, {6, 6, 6, 6, 6, 6, 6, 6},
                                               {4, 5, 4, 5, 4, 5, 4, 5}, {6, 6, 6, 6, 6, 6, 6, 6}};
    return pattern[y % 8][x % 8];
}

} // namespace

std::uint32_t samples_per_pixel(int colorType) {
    switch (colorType) {
    case 2:
        return 3;
    case 4:
        return 2;
    case 6:
        return 4;
    default:
        return 1;
    }
}

std::vector<ImagePass> image_passes(const IhdrFields &h) {
    const std::uint64_t bits = std::uint64_t{samples_per_pixel(h.colorType)} * h.bitDepth;
    // Rounded up to whole bytes, plus the filter type: 10 columns of 1 bit take 17 / 8 + 1 = 3.
    auto row_bytes = [bits](std::uint64_t columns) { return (columns * bits + 7) / 8 + 1; };
    std::vector<ImagePass> passes;
    if (h.interlace == 0) {
        passes.push_back({0, h.height, row_bytes(h.width)});
        return passes;
    }
    for (int p = 0; p < 7; ++p) {
        const std::uint64_t columns = count_from(h.width, kX0[p], kDx[p]);
        const std::uint64_t rows = count_from(h.height, kY0[p], kDy[p]);
        if (columns && rows)
            passes.push_back({p + 1, rows, row_bytes(columns)});
    }
    return passes;
}

RowsReached::RowsReached(const IhdrFields &h, std::uint64_t rowsComplete)
    : interlaced_(h.interlace != 0), rows_(rowsComplete) {
    if (!interlaced_)
        return;
    // Earlier passes fill first: of an 8 x 8 image, 4 rows complete passes 1 to 3 and half of pass
    // 4.
    std::uint64_t left = rowsComplete;
    for (const ImagePass &p : image_passes(h)) {
        const int i = p.number - 1;
        passHeight_[i] = p.rows;
        passRows_[i] = std::min(left, p.rows);
        left -= passRows_[i];
    }
}

bool RowsReached::reached(std::uint32_t x, std::uint32_t y) const {
    if (!interlaced_)
        return y < rows_;
    const int p = pass_of(x, y);
    return std::uint64_t((y - kY0[p]) / kDy[p]) < passRows_[p];
}

bool RowsReached::whole_row(std::uint32_t y) const {
    if (!interlaced_)
        return y < rows_;
    // A pass without pixels has height 0 and is skipped; otherwise row 0 of an image one pixel
    // wide, which has no pass 2, could not be whole.
    for (int p = 0; p < 7; ++p)
        if (passHeight_[p] && (y % kDy[p]) == std::uint32_t(kY0[p]) &&
            std::uint64_t((y - kY0[p]) / kDy[p]) >= passRows_[p])
            return false;
    return true;
}

bool RowsReached::no_pixel_of_row(std::uint32_t y) const {
    if (!interlaced_)
        return y >= rows_;
    for (int p = 0; p < 7; ++p)
        if (passHeight_[p] && (y % kDy[p]) == std::uint32_t(kY0[p]) &&
            std::uint64_t((y - kY0[p]) / kDy[p]) < passRows_[p])
            return false;
    return true;
}

} // namespace pngdib
