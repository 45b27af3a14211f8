// Placement of Adam7 pass rows. Every pixel lands at its own column, bounded by the row's
// stride; the odd rows of pass 6, which no other pass touches, are stored whole.
#include "rows/interlace.h"

#include <algorithm>
#include <cstring>

#include "rows/convert.h"

namespace kx {
namespace {

// Sub-byte pixels: value v of `bits` bits goes ORed into DIB column c.
void or_packed(std::uint8_t *dest, std::uint32_t stride, std::uint64_t c, unsigned dibBits,
               unsigned v) {
    const std::uint64_t bit = c * dibBits;
    if (bit / 8 >= stride)
        return;
    dest[bit / 8] |= static_cast<std::uint8_t>(v << (8 - dibBits - bit % 8));
}

unsigned packed_sample(const std::uint8_t *row, std::uint32_t j, unsigned bits) {
    const std::uint64_t bit = std::uint64_t{j} * bits;
    return (row[bit / 8] >> (8 - bits - bit % 8)) & ((1u << bits) - 1);
}

// Wide pixels: the DIB bytes of pixel j picked from its source bytes, stored at column c.
void store_wide(std::uint8_t *dest, std::uint32_t stride, std::uint64_t c, const std::uint8_t *src,
                unsigned outBytes, const unsigned *pick) {
    const std::uint64_t at = c * outBytes;
    if (at + outBytes > stride)
        return;
    for (unsigned k = 0; k < outBytes; ++k)
        dest[at + k] = src[pick[k]];
}

// The odd rows of pass 6, where every pixel of the row is present: the whole row at once.
void store_whole_row(const PngImage &img, std::uint8_t *dest, std::uint32_t stride,
                     std::uint32_t length) {
    std::uint32_t written = 0;
    if (img.bitsPerPixel == 2) {
        const bool grey = img.colorType == 0;
        for (std::uint32_t i = 0; i < length && written < stride; ++i) {
            const std::uint16_t pair = widen_2bit(img.curRow[i], grey);
            dest[written++] = static_cast<std::uint8_t>(pair >> 8);
            if (written < stride)
                dest[written++] = static_cast<std::uint8_t>(pair);
        }
    } else {
        // Whole pixels only: a wide pixel that does not fit in the stride is left out.
        const std::uint32_t pixelBytes = img.bitsPerPixel >= 8 ? img.bitsPerPixel / 8 : 1;
        written = std::min(stride / pixelBytes * pixelBytes, length);
        std::memcpy(dest, img.curRow, written);
    }
    std::memset(dest + written, 0, stride - written);
}

constexpr unsigned kPickGrey16[] = {0};
constexpr unsigned kPickGreyAlpha8[] = {0, 0, 0, 1};
constexpr unsigned kPickRgb8[] = {0, 1, 2};
constexpr unsigned kPickRgba8[] = {0, 1, 2, 3};
constexpr unsigned kPickGreyAlpha16[] = {0, 0, 0, 2};
constexpr unsigned kPickRgb16[] = {0, 2, 4};
constexpr unsigned kPickRgba16[] = {0, 2, 4, 6};

} // namespace

void place_pass_row(const PngImage &img, std::uint8_t *dest, std::uint32_t stride) {
    const Adam7Pass &pass = kAdam7[img.pass];
    const std::uint32_t length = img.passRowBytes[img.pass] - 1;
    const std::uint32_t bits = img.bitsPerPixel;
    // Formats whose DIB bytes are the PNG bytes (red and blue are exchanged after the last
    // pass), and the 2-bit ones, which widen whole bytes at a time.
    const bool asStored = bits == 1 || bits == 4 || bits == 8 || bits == 24 ||
                          (bits == 32 && img.colorType == 6);
    const bool widened = bits == 2 && (img.colorType == 0 || img.colorType == 3);
    if (img.pass == 6 && (asStored || widened)) {
        store_whole_row(img, dest, stride, length);
        return;
    }

    const std::uint8_t *row = img.curRow;
    const std::uint32_t columns = bits ? static_cast<std::uint32_t>(std::uint64_t{length} * 8 / bits)
                                       : 0;
    auto each_pixel = [&](auto &&place) {
        std::uint64_t c = pass.firstColumn;
        for (std::uint32_t j = 0; j < columns && c < img.width; ++j, c += pass.columnStep)
            place(j, c);
    };
    auto wide = [&](unsigned inBytes, unsigned outBytes, const unsigned *pick) {
        each_pixel([&](std::uint32_t j, std::uint64_t c) {
            store_wide(dest, stride, c, row + std::uint64_t{j} * inBytes, outBytes, pick);
        });
    };

    switch (bits) {
    case 1:
        each_pixel([&](std::uint32_t j, std::uint64_t c) {
            or_packed(dest, stride, c, 1, packed_sample(row, j, 1));
        });
        break;
    case 2:
        if (img.colorType == 0 || img.colorType == 3) {
            const unsigned k = img.colorType == 0 ? 5 : 1;
            each_pixel([&](std::uint32_t j, std::uint64_t c) {
                or_packed(dest, stride, c, 4, k * packed_sample(row, j, 2));
            });
        }
        break;
    case 4:
        each_pixel([&](std::uint32_t j, std::uint64_t c) {
            or_packed(dest, stride, c, 4, packed_sample(row, j, 4));
        });
        break;
    case 8:
        wide(1, 1, kPickRgba8);
        break;
    case 16:
        if (img.colorType == 0)
            wide(2, 1, kPickGrey16);
        else if (img.colorType == 4)
            wide(2, 4, kPickGreyAlpha8);
        break;
    case 24:
        wide(3, 3, kPickRgb8);
        break;
    case 32:
        if (img.colorType == 6)
            wide(4, 4, kPickRgba8);
        else if (img.colorType == 4)
            wide(4, 4, kPickGreyAlpha16);
        break;
    case 48:
        wide(6, 3, kPickRgb16);
        break;
    case 64:
        wide(8, 4, kPickRgba16);
        break;
    default:
        break;
    }
}

} // namespace kx
