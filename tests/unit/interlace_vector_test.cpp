// Adam7 placement at every instruction-set level this processor has, against the scalar
// placers, and those against a model of the placement pixel by pixel (sub-byte pixels go a
// source byte at a time): every format, every pass,
// widths around the vector steps' blocks, strides exact, longer and shorter than the row, into
// rows holding random bytes (which every byte not of the pass's pixels must keep). Each row
// sits alone in a block of its exact size, so the sanitizer build sees any read or write past
// it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "core/adam7.h"
#include "rows/interlace.h"
#include "unit/levels.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

struct Format {
    std::uint8_t colorType, bitDepth;
};
constexpr Format kFormats[] = {{0, 1}, {0, 2}, {0, 4}, {0, 8}, {0, 16}, {2, 8}, {2, 16}, {3, 1},
                               {3, 2}, {3, 4}, {3, 8}, {4, 8}, {4, 16}, {6, 8}, {6, 16}};

// One pass row placed at `level` into a copy of `host`, in a block of exactly the stride.
Bytes placed(kx::UnfilterLevel level, const kx::RowFormat &f, int pass, const Bytes &row,
             std::uint32_t width, const Bytes &host) {
    const auto stride = static_cast<std::uint32_t>(host.size());
    auto dest = std::make_unique<std::uint8_t[]>(stride + 1); // + 1: never a null block
    std::memcpy(dest.get(), host.data(), stride);
    auto pixels = std::make_unique<std::uint8_t[]>(row.size() + 1);
    std::memcpy(pixels.get(), row.data(), row.size());
    const kx::PassPlacement placement = kx::pass_placement(f, level);
    kx::place_pass_row(placement, pass, pixels.get(), static_cast<std::uint32_t>(row.size()), width,
                       {dest.get(), stride, false});
    return Bytes(dest.get(), dest.get() + stride);
}

// The rows of passes 0 to 5 (and of pass 6 where its rows are not converted whole): each
// pixel whose column lies below the width and whose DIB bits fit in the stride gets the bytes
// `pick` names, or below 8 bits its value (times the widening factor) ORed into its bits; no
// other byte changes.
Bytes modelled(const kx::RowFormat &f, int pass, const Bytes &row, std::uint32_t width, Bytes host) {
    const kx::Adam7Pass &p = kx::kAdam7[pass];
    if (f.placement == kx::Placement::OrBits) {
        const std::uint32_t columns = static_cast<std::uint32_t>(row.size()) * 8 / f.sourceBits;
        for (std::uint32_t j = 0; j < columns; ++j) {
            const std::uint64_t c = p.firstColumn + std::uint64_t{j} * p.columnStep;
            const std::uint64_t bit = c * f.bitCount, at = std::uint64_t{j} * f.sourceBits;
            if (c >= width || bit / 8 >= host.size())
                break;
            const unsigned sample = row[at / 8] >> (8 - f.sourceBits - at % 8) &
                                    ((1u << f.sourceBits) - 1);
            host[bit / 8] |= static_cast<std::uint8_t>(f.widenFactor * sample
                                                       << (8 - f.bitCount - bit % 8));
        }
        return host;
    }
    const std::uint32_t columns = static_cast<std::uint32_t>(row.size()) / f.sourceBytes;
    for (std::uint32_t j = 0; j < columns; ++j) {
        const std::uint64_t c = p.firstColumn + std::uint64_t{j} * p.columnStep;
        if (c >= width || (c + 1) * f.dibBytes > host.size())
            break;
        for (unsigned k = 0; k < f.dibBytes; ++k)
            host[c * f.dibBytes + k] = row[j * f.sourceBytes + f.pick[k]];
    }
    return host;
}

TEST(InterlaceVector, EveryLevelPlacesLikeTheScalarLoopsAndTheModel) {
    std::mt19937 rng(31);
    auto random_bytes = [&](std::size_t n) {
        Bytes b(n);
        for (auto &x : b)
            x = static_cast<std::uint8_t>(rng());
        return b;
    };
    for (const Format &fmt : kFormats) {
        const kx::RowFormat &f = kx::row_format(fmt.colorType, fmt.bitDepth);
        const std::uint32_t pixelBits = f.bitCount;
        for (int pass = 0; pass < kx::kPassCount; ++pass) {
            for (std::uint32_t width = 1; width <= 140; width += width < 40 ? 1 : 7) {
                const std::uint32_t columns = kx::pass_columns(width, pass);
                if (columns == 0)
                    continue;
                const Bytes row = random_bytes((std::uint64_t{columns} * f.sourceBits + 7) / 8);
                const std::uint32_t dibRow = (width * pixelBits + 31) / 32 * 4;
                for (std::uint32_t stride : {dibRow, dibRow + 9, dibRow / 2 + 1}) {
                    const Bytes host = random_bytes(stride);
                    const Bytes scalar = placed(kx::UnfilterLevel::Scalar, f, pass, row, width, host);
                    const bool byWhole = pass == kx::kPassCount - 1 && f.pass_rows_convert_whole();
                    if (!byWhole) {
                        ASSERT_EQ(scalar, modelled(f, pass, row, width, host))
                            << "type " << int(fmt.colorType) << " depth " << int(fmt.bitDepth)
                            << " pass " << pass << " width " << width << " stride " << stride;
                    }
                    for (kx::UnfilterLevel level : kxtest::unfilter_levels())
                        ASSERT_EQ(placed(level, f, pass, row, width, host), scalar)
                            << "level " << int(level) << " type " << int(fmt.colorType) << " depth "
                            << int(fmt.bitDepth) << " pass " << pass << " width " << width
                            << " stride " << stride;
                }
            }
        }
    }
}

} // namespace
