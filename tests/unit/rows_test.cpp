// The row units on their own: unfiltering, the Paeth predictor, pixel conversion with its
// bounds, and Adam7 placement, each as the format table drives it.
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "rows/convert.h"
#include "rows/formats.h"
#include "rows/interlace.h"
#include "rows/unfilter.h"

namespace kx {
namespace {

using Bytes = std::vector<uint8_t>;

// A row without a row above is unfiltered against zeros, as the first row of a pass is.
Bytes unfilter(uint8_t type, const Bytes &row, const Bytes &previous, uint32_t d) {
    const Bytes above = previous.empty() ? Bytes(row.size(), 0) : previous;
    Bytes out(row.size());
    unfilter_kernels(best_unfilter_level(), d)
        .row[type](out.data(), row.data(), above.data(), static_cast<uint32_t>(row.size()));
    return out;
}

TEST(Unfilter, PaethPredictorTies) {
    EXPECT_EQ(paeth_predictor(6, 0, 4), 0); // up and upper-left tie: up wins
    EXPECT_EQ(paeth_predictor(9, 9, 9), 9); // three-way tie: left wins
    EXPECT_EQ(paeth_predictor(10, 20, 0), 20);
    EXPECT_EQ(paeth_predictor(200, 10, 255), 10);
}

TEST(Unfilter, EachFilterType) {
    const Bytes zeros;
    struct Case {
        const char *what;
        uint8_t type;
        Bytes row, previous;
        uint32_t d;
        Bytes expected;
    };
    const Case cases[] = {
        {"none", 0, {1, 2, 3}, {9, 9, 9}, 1, {1, 2, 3}},
        {"sub, one pixel", 1, {5, 6, 7}, {9, 9, 9}, 3, {5, 6, 7}},
        {"sub adds the byte d to the left",
         1,
         {1, 2, 3, 4, 5, 6, 10, 20, 30, 40, 50, 60},
         {},
         6,
         {1, 2, 3, 4, 5, 6, 11, 22, 33, 44, 55, 66}},
        {"sub wraps", 1, {200, 100}, {}, 1, {200, 44}},
        {"up on the first row copies", 2, {1, 2, 3}, zeros, 1, {1, 2, 3}},
        {"up adds the byte above", 2, {1, 2, 3}, {10, 20, 250}, 1, {11, 22, 253}},
        {"average, one pixel, adds half the byte above", 3, {10, 10}, {7, 9}, 2, {13, 14}},
        {"average halves left plus up", 3, {0, 0}, {0, 100}, 1, {0, 50}},
        {"average on the first row", 3, {8, 8, 8}, {}, 1, {8, 12, 14}},
        {"paeth, one pixel, adds the byte above", 4, {1, 2}, {10, 20}, 2, {11, 22}},
        {"paeth on the first row is sub", 4, {1, 2, 3}, {}, 1, {1, 3, 6}},
        {"paeth picks up on a tie with upper-left", 4, {2, 1}, {4, 0}, 1, {6, 1}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(unfilter(c.type, c.row, c.previous, c.d), c.expected);
    }
    // Average with left 200 and up 100 adds 150.
    EXPECT_EQ(unfilter(3, {200, 0}, {0, 100}, 1), (Bytes{200, 150}));
}

// One unfiltered row of a non-interlaced image, and a destination row.
struct RowFixture {
    const RowFormat &format;
    uint32_t width;
    Bytes source, dest;
    RowFixture(uint8_t colorType, uint8_t bitDepth, uint32_t width, Bytes row, uint32_t stride)
        : format(row_format(colorType, bitDepth)), width(width), source(std::move(row)),
          dest(stride, 0xEE) {}
    Bytes convert(uint32_t offset = 0) {
        convert_row(format, source.data(), static_cast<uint32_t>(source.size()), width, offset,
                    {dest.data(), static_cast<uint32_t>(dest.size()), false});
        return dest;
    }
};

TEST(Convert, DibPixelsOfEachFormat) {
    struct Case {
        const char *what;
        uint8_t type, depth;
        uint32_t width;
        Bytes row;
        uint32_t stride;
        Bytes expected;
    };
    const Case cases[] = {
        {"16-bit grey keeps the high byte", 0, 16, 2, {0x12, 0x34, 0x56, 0x78}, 4, {0x12, 0x56, 0, 0}},
        {"2-bit grey is scaled to 4 bits", 0, 2, 4, {0x1B}, 4, {0x05, 0xAF, 0, 0}},
        {"2-bit palette indices become 4-bit ones", 3, 2, 4, {0x1B}, 4, {0x01, 0x23, 0, 0}},
        {"2-bit palette, six pixels", 3, 2, 6, {0x1B, 0xE4}, 4, {0x01, 0x23, 0x32, 0x10}},
        {"2-bit palette, stride too short for the widened row", 3, 2, 6, {0x1B, 0xE4}, 3, {0x01, 0x23, 0x32}},
        {"grey with alpha", 4, 8, 1, {0x80, 0x40}, 4, {0x80, 0x80, 0x80, 0x40}},
        {"16-bit grey with alpha", 4, 16, 1, {0x80, 1, 0x40, 2}, 4, {0x80, 0x80, 0x80, 0x40}},
        {"8-bit RGB leaves as blue, green, red", 2, 8, 1, {1, 2, 3}, 4, {3, 2, 1, 0}},
        {"16-bit RGBA keeps the high bytes, blue first",
         6,
         16,
         1,
         {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88},
         4,
         {0x55, 0x33, 0x11, 0x77}},
        {"a format the header refuses writes nothing", 2, 4, 2, {1, 2, 3}, 4, {0xEE, 0xEE, 0xEE, 0xEE}},
        // A stride longer than the row: what the row has, then zeros; never bytes past it.
        {"8-bit grey, long stride", 0, 8, 3, {7, 8, 9}, 8, {7, 8, 9, 0, 0, 0, 0, 0}},
        {"2-bit grey, odd stride", 0, 2, 8, {0x1B, 0xE4}, 3, {0x05, 0xAF, 0xFA}},
        {"grey with alpha, short stride", 4, 8, 3, {1, 2, 3, 4, 5, 6}, 9, {1, 1, 1, 2, 3, 3, 3, 4, 0}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        RowFixture f(c.type, c.depth, c.width, c.row, c.stride);
        EXPECT_EQ(f.convert(), c.expected);
    }
}

TEST(Convert, SourceOffsetStaysInsideTheRow) {
    RowFixture copy(0, 8, 6, {1, 2, 3, 4, 5, 6}, 4);
    EXPECT_EQ(copy.convert(4), (Bytes{5, 6, 0, 0}));
    EXPECT_EQ(copy.convert(9), (Bytes{0, 0, 0, 0}));
    RowFixture wide(0, 16, 3, {1, 0, 2, 0, 3, 0}, 4);
    EXPECT_EQ(wide.convert(1), (Bytes{2, 3, 0, 0}));
    RowFixture alpha(6, 16, 1, Bytes(8, 9), 8);
    EXPECT_EQ(alpha.convert(3), Bytes(8, 0));
}

// RGB and RGBA rows are copied and exchanged in one pass: the result must be the plain copy
// with every whole group of the destination row exchanged afterwards, for any width, stride
// (long, short, cutting a group) and source offset.
TEST(Convert, ExchangeOnTheWayEqualsCopyThenExchange) {
    for (uint32_t group : {3u, 4u}) {
        for (uint32_t width : {1u, 5u, 16u, 17u, 33u, 70u}) {
            Bytes row(width * group);
            for (size_t i = 0; i < row.size(); ++i)
                row[i] = static_cast<uint8_t>(i * 7 + 1);
            const uint32_t tight = (width * group + 3) / 4 * 4;
            for (uint32_t stride : {tight, tight + 8, tight / 2 + 1}) {
                for (uint32_t offset : {0u, 1u, 5u}) {
                    RowFixture f(group == 3 ? 2 : 6, 8, width, row, stride);
                    Bytes expected(stride, 0);
                    for (uint32_t i = 0; i < stride && offset + i < row.size(); ++i)
                        expected[i] = row[offset + i];
                    for (uint32_t g = 0; g + group <= stride; g += group)
                        std::swap(expected[g], expected[g + 2]);
                    EXPECT_EQ(f.convert(offset), expected)
                        << "group " << group << " width " << width << " stride " << stride
                        << " offset " << offset;
                }
            }
        }
    }
}

// 16-bit RGB rows keep the high bytes and exchange red and blue in place, over long rows where
// the vector steps run: every group exchanged exactly once.
TEST(Convert, SixteenBitRgbExchangedOnceOnLongRows) {
    for (uint32_t width : {1u, 16u, 17u, 70u}) {
        Bytes row(6 * width);
        for (size_t i = 0; i < row.size(); ++i)
            row[i] = static_cast<uint8_t>(i * 13 + 5);
        const uint32_t stride = (3 * width + 3) / 4 * 4;
        Bytes expected(stride, 0);
        for (uint32_t x = 0; x < width; ++x)
            for (uint32_t c = 0; c < 3; ++c)
                expected[3 * x + c] = row[6 * x + 2 * (2 - c)];
        RowFixture f(2, 16, width, row, stride);
        EXPECT_EQ(f.convert(), expected) << "width " << width;
    }
}

// Places one pass row of an interlaced image into a destination row.
Bytes place(uint8_t colorType, uint8_t bitDepth, uint32_t width, int pass, Bytes row,
            uint32_t stride, uint8_t fill = 0) {
    Bytes dest(stride, fill);
    place_pass_row(row_format(colorType, bitDepth), pass, row.data(),
                   static_cast<uint32_t>(row.size()), width, {dest.data(), stride, false});
    return dest;
}

TEST(Adam7Placement, PixelsLandAtTheirColumns) {
    // Pass 1 of an 8-bit RGB image: columns 4 and 12, blue first.
    Bytes rgb(48, 0);
    rgb[12] = 3, rgb[13] = 2, rgb[14] = 1, rgb[36] = 6, rgb[37] = 5, rgb[38] = 4;
    EXPECT_EQ(place(2, 8, 16, 1, {1, 2, 3, 4, 5, 6}, 48), rgb);
    // Pass 5 of a 2-bit grey image of width 7: columns 1, 3, 5; padding bits are not pixels.
    EXPECT_EQ(place(0, 2, 7, 5, {0b11100111}, 4), (Bytes{0x0F, 0x0A, 0x05, 0x00}));
    // Pass 3 of a 1-bit image ORs into what the buffer holds.
    EXPECT_EQ(place(0, 1, 8, 3, {0b11000000}, 4, 0x01), (Bytes{0x23, 0x01, 0x01, 0x01}));
    // 16-bit grey with alpha: high bytes, grey three times.
    EXPECT_EQ(place(4, 16, 1, 0, {0xA0, 1, 0xB0, 2}, 4), (Bytes{0xA0, 0xA0, 0xA0, 0xB0}));
}

TEST(Adam7Placement, NothingLandsPastTheStride) {
    // Pass 6 of a 2-bit palette image: the whole row, widened, cut at the stride.
    EXPECT_EQ(place(3, 2, 8, 6, {0x1B, 0xE4}, 3), (Bytes{0x01, 0x23, 0x32}));
    // Pass 6 at 1 bit: the row, then zeros, never bytes from beyond it.
    EXPECT_EQ(place(0, 1, 8, 6, {0xF0}, 4, 0x77), (Bytes{0xF0, 0, 0, 0}));
    // A stride shorter than the row: pixels that do not fit are left out.
    EXPECT_EQ(place(2, 8, 2, 6, {1, 2, 3, 4, 5, 6}, 4), (Bytes{3, 2, 1, 0}));
    // Only the bytes of the row's own pixels are written: the host's others stay.
    EXPECT_EQ(place(6, 8, 3, 0, {1, 2, 3, 4}, 12, 0x77),
              (Bytes{3, 2, 1, 4, 0x77, 0x77, 0x77, 0x77, 0x77, 0x77, 0x77, 0x77}));
    EXPECT_EQ(place(0, 4, 16, 0, {0xF0, 0xE0}, 4), (Bytes{0xF0, 0, 0, 0}));
}

} // namespace
} // namespace kx
