// Placement of Adam7 pass rows. Every pixel lands at its own column, bounded by the row's
// stride; the odd rows of pass 6, which no other pass touches, are converted whole.
#include "rows/interlace.h"

#include <algorithm>
#include <cstring>

#include "core/adam7.h"

namespace kx {
namespace {

constexpr int kLastPass = kPassCount - 1;

unsigned packed_sample(const std::uint8_t *row, std::uint32_t j, unsigned bits) {
    const std::uint64_t bit = std::uint64_t{j} * bits;
    return (row[bit / 8] >> (8 - bits - bit % 8)) & ((1u << bits) - 1);
}

// Sub-byte pixels: value v (times the widening factor) ORed into DIB column c.
void or_bits(const RowFormat &f, const Adam7Pass &pass, const std::uint8_t *row,
             std::uint32_t columns, std::uint32_t width, const DibRow &to) {
    const unsigned bits = f.sourceBits, dibBits = f.bitCount;
    std::uint64_t c = pass.firstColumn;
    for (std::uint32_t j = 0; j < columns && c < width; ++j, c += pass.columnStep) {
        const std::uint64_t bit = c * dibBits;
        if (bit / 8 >= to.stride)
            return;
        const unsigned v = f.widenFactor * packed_sample(row, j, bits);
        to.dest[bit / 8] |= static_cast<std::uint8_t>(v << (8 - dibBits - bit % 8));
    }
}

// Whole-byte pixels: the DIB bytes of pixel j picked from its source bytes, stored at column c.
template <unsigned In, unsigned Out>
void store_pixels(const std::uint8_t (&pick)[4], const Adam7Pass &pass, const std::uint8_t *row,
                  std::uint32_t columns, std::uint32_t width, const DibRow &to) {
    const std::uint64_t last = std::min<std::uint64_t>(width, to.stride / Out); // columns that fit
    std::uint64_t c = pass.firstColumn;
    const std::uint8_t *src = row;
    for (std::uint32_t j = 0; j < columns && c < last; ++j, c += pass.columnStep, src += In) {
        std::uint8_t *d = to.dest + c * Out;
        for (unsigned k = 0; k < Out; ++k)
            d[k] = src[pick[k]];
    }
}

// 8-bit RGBA, the commonest wide format of interlaced images: each pixel one 4-byte load and
// store, red and blue exchanged in a register, where picking byte by byte takes eight moves.
void store_rgba8(const Adam7Pass &pass, const std::uint8_t *row, std::uint32_t columns,
                 std::uint32_t width, const DibRow &to) {
    const std::uint64_t last = std::min<std::uint64_t>(width, to.stride / 4);
    std::uint64_t c = pass.firstColumn;
    const std::uint8_t *src = row;
    for (std::uint32_t j = 0; j < columns && c < last; ++j, c += pass.columnStep, src += 4) {
        std::uint32_t v;
        std::memcpy(&v, src, 4);
        v = (v & 0xFF00FF00u) | (v >> 16 & 0xFFu) | (v & 0xFFu) << 16;
        std::memcpy(to.dest + c * 4, &v, 4);
    }
}

void store_bytes(const RowFormat &f, const Adam7Pass &pass, const std::uint8_t *row,
                 std::uint32_t columns, std::uint32_t width, const DibRow &to) {
    switch (f.sourceBytes * 8 + f.dibBytes) {
    case 1 * 8 + 1:
        return store_pixels<1, 1>(f.pick, pass, row, columns, width, to);
    case 2 * 8 + 1:
        return store_pixels<2, 1>(f.pick, pass, row, columns, width, to);
    case 2 * 8 + 4:
        return store_pixels<2, 4>(f.pick, pass, row, columns, width, to);
    case 3 * 8 + 3:
        return store_pixels<3, 3>(f.pick, pass, row, columns, width, to);
    case 4 * 8 + 4:
        if (f.exchange == 4)
            return store_rgba8(pass, row, columns, width, to);
        return store_pixels<4, 4>(f.pick, pass, row, columns, width, to);
    case 6 * 8 + 3:
        return store_pixels<6, 3>(f.pick, pass, row, columns, width, to);
    case 8 * 8 + 4:
        return store_pixels<8, 4>(f.pick, pass, row, columns, width, to);
    default:
        return;
    }
}

} // namespace

void place_pass_row(const RowFormat &format, int pass, const std::uint8_t *pixels,
                    std::uint32_t length, std::uint32_t width, const DibRow &to) {
    if (pass == kLastPass && format.pass_rows_convert_whole()) {
        // Whole pixels only: a wide pixel that does not fit in the stride is left out.
        const std::uint32_t pixelBytes = std::max<std::uint32_t>(format.sourceBytes, 1);
        const std::uint32_t fits = std::min(length, to.stride / pixelBytes * pixelBytes);
        convert_row(format, pixels, fits, width, 0, to);
        return;
    }
    const std::uint32_t columns = format.sourceBits
                                      ? static_cast<std::uint32_t>(std::uint64_t{length} * 8 /
                                                                   format.sourceBits)
                                      : 0;
    if (format.placement == Placement::OrBits)
        or_bits(format, kAdam7[pass], pixels, columns, width, to);
    else if (format.placement == Placement::StoreBytes)
        store_bytes(format, kAdam7[pass], pixels, columns, width, to);
}

} // namespace kx
