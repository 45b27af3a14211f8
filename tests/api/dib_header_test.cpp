// The DIB header block, its colour table, and the fields written into the host's
// image-description record.
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "support/le_bytes.h"
#include "support/plugin_image.h"
#include "support/png_writer.h"

namespace kxtest {
namespace {

using Bytes = std::vector<uint8_t>;

// The tests in this file stop at the DIB header and never open the image to read rows, so a header
// plus the extra chunks under test is all they supply.
PluginImage header_image(uint32_t w, uint32_t h, uint8_t depth, uint8_t type,
                         std::vector<Chunk> more = {}) {
    return PluginImage(header_png(ihdr(w, h, depth, type), std::move(more)));
}

TEST(DibHeader, BitCountColourCountAndTable) {
    // Bytes run 1, 4, 7 up to 88 without a repeat, so entry i is (9i+1, 9i+4, 9i+7) and a swapped
    // channel or shifted entry cannot go unnoticed.
    Bytes palette10(30);
    for (size_t i = 0; i < palette10.size(); ++i)
        palette10[i] = static_cast<uint8_t>(i * 3 + 1);
    struct Case {
        const char *what;
        uint8_t type, depth;
        std::vector<Chunk> more;
        uint32_t bitCount, colors;
    };
    // A DIB has no 2-bit format, so 2-bit images widen to 4 bits, and 16-bit samples shrink to 8.
    // Grey without a palette gets a full table (2, 16 or 256), while a PLTE chunk sets the count
    // by its own length: 10 entries at depth 4 give 10 colours, not 16.
    const Case cases[] = {
        {"8-bit grey", 0, 8, {}, 8, 256},
        {"2-bit grey", 0, 2, {}, 4, 16},
        {"16-bit grey", 0, 16, {}, 8, 256},
        {"1-bit grey", 0, 1, {}, 1, 2},
        {"8-bit RGB", 2, 8, {}, 24, 0},
        {"16-bit RGB", 2, 16, {}, 24, 0},
        {"8-bit RGBA", 6, 8, {}, 32, 0},
        {"grey with alpha", 4, 8, {}, 32, 0},
        {"16-bit grey with alpha", 4, 16, {}, 32, 0},
        {"4-bit palette of 10", 3, 4, {plte_chunk(palette10)}, 4, 10},
        {"2-bit palette of 4", 3, 2, {plte_chunk(Bytes(palette10.begin(), palette10.begin() + 12))}, 4, 4},
        {"grey with a 3-entry palette", 0, 8, {plte_chunk(Bytes(9, 1))}, 8, 3},
        {"RGB with a palette", 2, 8, {plte_chunk(Bytes(9, 1))}, 24, 3},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        PluginImage image = header_image(100, 50, c.depth, c.type, c.more);
        ASSERT_EQ(image.init(), STATUS_OK);
        ASSERT_EQ(image.build_dib(), STATUS_OK);
        const Bytes &b = image.dib().block;
        // The block is a 40-byte header, 4 bytes per colour and 4 closing zero bytes, which the
        // check on the last four bytes covers. Ten colours make 84 bytes.
        ASSERT_EQ(b.size(), 44 + 4 * size_t{c.colors});
        EXPECT_EQ(le32(b, 0), 40u);
        EXPECT_EQ(le32(b, 4), 100u);
        EXPECT_EQ(le32(b, 8), 50u);
        EXPECT_EQ(b[12] | b[13] << 8, 1);
        EXPECT_EQ(image.dib().bitCount, c.bitCount);
        EXPECT_EQ(le32(b, 16), 0u);
        EXPECT_EQ(le32(b, 32), c.colors);
        EXPECT_EQ(le32(b, 36), 0u);
        EXPECT_EQ(le32(b, b.size() - 4), 0u);
        for (uint32_t i = 0; i < c.colors; ++i) {
            const uint8_t *e = &b[40 + 4 * i];
            uint8_t r = 0, g = 0, bl = 0;
            if (c.type == 0) {
                // The grey ramp ends at 255 at each full size: 255 * 1, 17 * 15 or plain 255. With
                // the 3-entry palette the table still expects 0, 1, 2 rather than the palette's
                // 1s, so there PLTE changes only the count. For RGB with a palette neither branch
                // runs, and its three entries must be zero.
                r = g = bl = static_cast<uint8_t>(c.bitCount == 1   ? 255 * i
                                                  : c.bitCount == 4 ? 17 * i
                                                                    : i);
            } else if (c.type == 3) {
                r = palette10[3 * i], g = palette10[3 * i + 1], bl = palette10[3 * i + 2];
            }
            // Table entries are stored blue, green, red, reserved: the reverse of PLTE order.
            EXPECT_EQ(e[0], bl) << i;
            EXPECT_EQ(e[1], g) << i;
            EXPECT_EQ(e[2], r) << i;
            EXPECT_EQ(e[3], 0) << i;
        }
    }
}

TEST(DibHeader, DensityOnlyInMetres) {
    // Unit 1 means pixels per metre. Unit 0 gives only an aspect ratio, so both density fields
    // must stay 0. The unequal values would expose swapped axes.
    for (uint8_t unit : {1, 0}) {
        PluginImage image = header_image(4, 4, 8, 2, {phys_chunk(2835, 1000, unit)});
        ASSERT_EQ(image.init(), STATUS_OK);
        ASSERT_EQ(image.build_dib(), STATUS_OK);
        EXPECT_EQ(le32(image.dib().block, 24), unit == 1 ? 2835u : 0u);
        EXPECT_EQ(le32(image.dib().block, 28), unit == 1 ? 1000u : 0u);
    }
}

TEST(DibHeader, ImageInfoFieldsAndNothingElse) {
    PluginImage image = header_image(321, 123, 8, 0);
    ASSERT_EQ(image.init(), STATUS_OK);
    uint8_t *info = image.info();
    // The 0xCC fill makes any stray write visible, which is why the export is called directly on
    // this record.
    std::memset(info, 0xCC, KX_IMAGE_INFO_MIN_SIZE);
    ASSERT_EQ(KXDLbuildDIBhead(image.handle(), info), STATUS_OK);
    uint8_t *block = nullptr;
    std::memcpy(&block, info + KX_IMAGE_INFO_DIB_HEADER, sizeof block);
    ASSERT_NE(block, nullptr);
    // The caller owns the block and releases it with free.
    std::free(block);
    auto field = [&](size_t at) {
        uint32_t v;
        std::memcpy(&v, info + at, 4);
        return v;
    };
    EXPECT_EQ(field(KX_IMAGE_INFO_ZERO), 0u);
    EXPECT_EQ(field(KX_IMAGE_INFO_WIDTH), 321u);
    EXPECT_EQ(field(KX_IMAGE_INFO_HEIGHT), 123u);
    EXPECT_EQ(field(KX_IMAGE_INFO_ONE), 1u);
    for (size_t i = 0; i < KX_IMAGE_INFO_MIN_SIZE; ++i) {
        // Bytes 8 to 27 and 128 to 131 may change; every other byte must keep its fill.
        const bool written = (i >= 8 && i < 28) || (i >= 128 && i < 132);
        if (!written) {
            EXPECT_EQ(info[i], 0xCC) << i;
        }
    }
    std::memset(info + KX_IMAGE_INFO_DIB_HEADER, 0, sizeof(void *)); // freed above
}

TEST(DibHeader, LongPaletteKeepsItsFirst256Entries) {
    Bytes palette(3 * 300);
    // Each entry is a grey equal to its index modulo 256, so entry 255 holds 255 while the last,
    // 299, holds 43. Keeping the final 256 entries instead of the first would fail the check
    // below.
    for (size_t i = 0; i < palette.size(); ++i)
        palette[i] = static_cast<uint8_t>(i / 3);
    PluginImage image = header_image(4, 4, 8, 3, {plte_chunk(palette)});
    ASSERT_EQ(image.init(), STATUS_OK);
    ASSERT_EQ(image.build_dib(), STATUS_OK);
    ASSERT_EQ(image.dib().colorCount, 256u);
    EXPECT_EQ(image.dib().block[40 + 4 * 255], 255);
}

} // namespace
} // namespace kxtest
