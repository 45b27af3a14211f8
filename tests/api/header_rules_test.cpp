// What an image header must be for the image to be decoded: IHDR first, 13 bytes long, values
// PNG allows, image data, and a palette before the data of a palette image. Anything else is
// refused by KXDLinit_image with status 3 and "Invalid PNG header information.", the host's
// file left open as for every failed creation.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/last_error.h"
#include "support/plugin_image.h"
#include "support/png_writer.h"

namespace kxtest {
namespace {

constexpr uint32_t kMaxSize = 0x7FFFFFFF;

// An IHDR whose data is `data` as given, whatever its length.
Chunk raw_header(std::vector<uint8_t> data) { return make_chunk("IHDR", std::move(data)); }

const Chunk kPalette = plte_chunk({0, 0, 0, 255, 255, 255});
const Chunk kData = make_chunk("IDAT", zlib_compress({0, 0}, 9)); // one row of one 8-bit sample
const Chunk kEnd = make_chunk("IEND", {});

struct Case {
    const char *what;
    std::vector<Chunk> chunks;
};

TEST(HeaderRules, HeadersPngDoesNotAllowAreRefused) {
    std::vector<uint8_t> twelve = ihdr(1, 1, 8, 0).data, fourteen = twelve;
    twelve.pop_back();
    fourteen.push_back(0);
    const Case cases[] = {
        {"colour type 1", {ihdr(1, 1, 8, 1), kData, kEnd}},
        {"colour type 5", {ihdr(1, 1, 8, 5), kData, kEnd}},
        {"colour type 7", {ihdr(1, 1, 8, 7), kData, kEnd}},
        {"grey of depth 0", {ihdr(1, 1, 0, 0), kData, kEnd}},
        {"grey of depth 3", {ihdr(1, 1, 3, 0), kData, kEnd}},
        {"grey of depth 32", {ihdr(1, 1, 32, 0), kData, kEnd}},
        {"RGB of depth 4", {ihdr(1, 1, 4, 2), kData, kEnd}},
        {"RGB of depth 1", {ihdr(1, 1, 1, 2), kData, kEnd}},
        {"palette of depth 16", {ihdr(1, 1, 16, 3), kPalette, kData, kEnd}},
        {"grey with alpha of depth 4", {ihdr(1, 1, 4, 4), kData, kEnd}},
        {"RGBA of depth 2", {ihdr(1, 1, 2, 6), kData, kEnd}},
        {"width 0", {ihdr(0, 1, 8, 0), kData, kEnd}},
        {"height 0", {ihdr(1, 0, 8, 0), kData, kEnd}},
        {"width 2^31", {ihdr(0x80000000u, 1, 8, 0), kData, kEnd}},
        {"height 2^32 - 1", {ihdr(1, 0xFFFFFFFFu, 8, 0), kData, kEnd}},
        {"compression method 1", {ihdr(1, 1, 8, 0, 0, 1, 0), kData, kEnd}},
        {"filter method 1", {ihdr(1, 1, 8, 0, 0, 0, 1), kData, kEnd}},
        {"interlace method 2", {ihdr(1, 1, 8, 0, 2), kData, kEnd}},
        {"IHDR of 12 bytes", {raw_header(twelve), kData, kEnd}},
        {"IHDR of 14 bytes", {raw_header(fourteen), kData, kEnd}},
        {"no IHDR", {kData, kEnd}},
        {"only IEND", {kEnd}},
        {"IHDR after another chunk", {text_chunk("Title", "first"), ihdr(1, 1, 8, 0), kData, kEnd}},
        {"no image data", {ihdr(1, 1, 8, 0), kEnd}},
        {"palette image without PLTE", {ihdr(1, 1, 8, 3), kData, kEnd}},
        {"palette image with PLTE after the data", {ihdr(1, 1, 8, 3), kData, kPalette, kEnd}},
        {"a valid header, then one PNG forbids", {ihdr(1, 1, 8, 0), ihdr(1, 1, 3, 0), kData, kEnd}},
        // Too wide to decode, but refused for what it is first.
        {"width 2^32 - 1 of 64-bit pixels", {ihdr(0xFFFFFFFFu, 1, 16, 6), kData, kEnd}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        PluginImage image(png_bytes(c.chunks));
        EXPECT_EQ(image.init(), STATUS_READ_ERROR);
        EXPECT_EQ(last_error(), "Invalid PNG header information.");
        EXPECT_EQ(image.handle(), nullptr);
        EXPECT_EQ(image.host().open_handles(), 1); // the host's file stays open
        EXPECT_EQ(image.host().closes(), 0);
    }
}

TEST(HeaderRules, EveryAllowedHeaderIsTaken) {
    struct Allowed {
        uint8_t type;
        std::vector<uint8_t> depths;
    };
    const Allowed allowed[] = {{0, {1, 2, 4, 8, 16}},
                               {2, {8, 16}},
                               {3, {1, 2, 4, 8}},
                               {4, {8, 16}},
                               {6, {8, 16}}};
    for (const Allowed &a : allowed) {
        for (uint8_t depth : a.depths) {
            for (uint8_t interlace : {0, 1}) {
                SCOPED_TRACE(testing::Message() << "type " << int{a.type} << " depth " << int{depth}
                                                << " interlace " << int{interlace});
                PluginImage image(header_png(ihdr(3, 2, depth, a.type, interlace)));
                EXPECT_EQ(image.init(), STATUS_OK);
            }
        }
    }
    // The largest sizes PNG allows, and a palette that RGB images may carry.
    for (const Case &c :
         {Case{"height 2^31 - 1", {ihdr(1, kMaxSize, 8, 0), kData, kEnd}},
          Case{"RGB with a suggested palette", {ihdr(1, 1, 8, 2), kPalette, kData, kEnd}},
          Case{"palette, data, palette again", {ihdr(1, 1, 8, 3), kPalette, kData, kPalette, kEnd}}}) {
        SCOPED_TRACE(c.what);
        PluginImage image(png_bytes(c.chunks));
        EXPECT_EQ(image.init(), STATUS_OK);
    }
}

// A file that ends inside its image header is cut, not invalid: the header read short holds
// zeros where the file ended.
TEST(HeaderRules, AFileEndingInsideTheHeaderIsAReadError) {
    const std::vector<uint8_t> whole = png_bytes({ihdr(32, 32, 8, 0), kData, kEnd});
    for (size_t keep : {size_t{20}, size_t{28}, size_t{33}}) {
        SCOPED_TRACE(keep);
        PluginImage image(
            std::vector<uint8_t>(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(keep)));
        EXPECT_EQ(image.init(), STATUS_READ_ERROR);
        EXPECT_EQ(last_error(), "Error reading from file.");
        EXPECT_EQ(image.host().open_handles(), 1);
    }
}

} // namespace
} // namespace kxtest
