// The header reader as the record sees it: image-description fields, row lengths, pass
// lengths and where the image data begins, for streams of every shape.
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/image.h"
#include "platform/platform.h"
#include "support/plugin_image.h"
#include "support/png_writer.h"

namespace kx {
namespace {

using kxtest::Chunk;
using kxtest::PluginImage;

// Creates the image and hands a copy of its record to `check`.
template <typename Check>
void with_record(const std::vector<uint8_t> &file, Check &&check, uint32_t startOffset = 0) {
    PluginImage image(file, startOffset);
    ASSERT_EQ(image.init(), STATUS_OK);
    auto *img = static_cast<PngImage *>(platform::mem_lock(image.handle()));
    ASSERT_NE(img, nullptr);
    const PngImage copy = *img;
    platform::mem_unlock(image.handle());
    check(copy);
}

std::vector<uint8_t> header_only(uint32_t width, uint32_t height, uint8_t depth, uint8_t type,
                                 uint8_t interlace = 0) {
    return kxtest::header_png(kxtest::ihdr(width, height, depth, type, interlace));
}

TEST(HeaderFields, RowArithmeticForEveryColourTypeAndDepth) {
    struct Case {
        uint32_t width;
        uint8_t type, depth;
        uint32_t bytesPerPixel, bitsPerPixel, rowBytes;
    };
    const Case cases[] = {
        {100, 2, 8, 3, 24, 301}, {100, 0, 16, 2, 16, 201}, {10, 3, 1, 1, 1, 3},
        {100, 6, 8, 4, 32, 401}, {100, 6, 16, 8, 64, 801}, {7, 0, 2, 1, 2, 3},
        {9, 0, 4, 1, 4, 6},      {9, 3, 8, 1, 8, 10},      {5, 4, 8, 2, 16, 11},
        {5, 4, 16, 4, 32, 21},   {5, 2, 16, 6, 48, 31},    {3, 0, 8, 1, 8, 4},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "type " << int{c.type} << " depth " << int{c.depth});
        with_record(header_only(c.width, 4, c.depth, c.type), [&](const PngImage &img) {
            EXPECT_EQ(img.bytesPerPixel, c.bytesPerPixel);
            EXPECT_EQ(img.bitsPerPixel, c.bitsPerPixel);
            EXPECT_EQ(img.rowBytes, c.rowBytes);
            EXPECT_EQ(img.passRowBytes[0], c.rowBytes);
            for (int p = 1; p < kPassCount; ++p)
                EXPECT_EQ(img.passRowBytes[p], 0u);
            EXPECT_EQ(img.rows, nullptr); // the row decoder comes with the DIB header
        });
    }
}

TEST(HeaderFields, Adam7PassRowLengths) {
    struct Case {
        uint32_t width, height;
        uint32_t expected[7];
    };
    const Case cases[] = {
        {10, 10, {7, 4, 10, 7, 16, 16, 31}},
        {1, 1, {4, 0, 0, 0, 0, 0, 0}},
        {5, 3, {4, 4, 0, 4, 10, 7, 16}},
        {1, 9, {4, 0, 4, 0, 4, 0, 4}}, // width 1: passes 1, 3 and 5 have no column
    };
    for (const Case &c : cases) {
        with_record(header_only(c.width, c.height, 8, 2, 1), [&](const PngImage &img) {
            for (int p = 0; p < kPassCount; ++p)
                EXPECT_EQ(img.passRowBytes[p], c.expected[p])
                    << c.width << "x" << c.height << " pass " << p;
        });
    }
}

TEST(HeaderFields, SignatureReadOrSkippedGivesTheSameImage) {
    const std::vector<uint8_t> png = kxtest::encode_png(kxtest::random_image(6, 5, 8, 2, 3));
    PngImage past{}, at{};
    std::string pastNames, atNames;
    {
        PluginImage image(kxtest::with_prefix(png, 8), 8);
        ASSERT_EQ(image.init(), STATUS_OK);
        past = *static_cast<PngImage *>(platform::mem_lock(image.handle()));
        pastNames = image.option_names();
    }
    {
        // startOffset 8 bytes early: the walk meets the signature and reads on past it.
        PluginImage image(kxtest::with_prefix(png, 8), 0);
        ASSERT_EQ(image.init(), STATUS_OK);
        at = *static_cast<PngImage *>(platform::mem_lock(image.handle()));
        atNames = image.option_names();
    }
    EXPECT_EQ(past.width, at.width);
    EXPECT_EQ(past.rowBytes, at.rowBytes);
    EXPECT_EQ(past.dataStart, at.dataStart);
    EXPECT_EQ(past.dataStart, 8u + 8 + 25); // prefix, signature, IHDR chunk
    EXPECT_EQ(pastNames, atNames);
}

TEST(HeaderWalk, WhereTheImageDataBegins) {
    const Chunk hdr = kxtest::ihdr(2, 2, 8, 0);
    const Chunk iend = kxtest::make_chunk("IEND", {});
    const Chunk idat = kxtest::make_chunk("IDAT", {1, 2, 3});
    const Chunk text = kxtest::text_chunk("Title", "between");

    // IDAT, tEXt, IDAT: the first IDAT's length field.
    with_record(kxtest::png_bytes({hdr, idat, text, idat, iend}),
                [](const PngImage &img) { EXPECT_EQ(img.dataStart, 8u + 25); });
}

TEST(HeaderWalk, RowsThatDoNotFitAreRefusedAndFreed) {
    // 2^31 - 1 pixels of 8 bits leave no room in 31 bits for the row arithmetic.
    for (const auto &file : {header_only(0x7FFFFFFF, 1, 8, 0), header_only(0x10000000, 1, 8, 6),
                             header_only(0x7FFFFFF9, 1, 1, 0)}) {
        PluginImage image(file);
        EXPECT_EQ(image.init(), STATUS_NO_ROOM);
        EXPECT_EQ(image.handle(), nullptr);
        EXPECT_EQ(image.host().open_handles(), 0); // status 6: the plug-in closed the file
        EXPECT_EQ(image.host().closes(), 1);
        char text[64];
        KXDLerror_string(text, sizeof text);
        EXPECT_STREQ(text, "Unable to allocate memory for image.");
    }
    // Height is no part of the row arithmetic.
    with_record(header_only(1, 0x7FFFFFFF, 8, 0),
                [](const PngImage &img) { EXPECT_EQ(img.rowBytes, 2u); });
}

TEST(HeaderWalk, ChunkLengthsBeyondTheFileCostOnlyWhatTheFileHolds) {
    // A text chunk claiming 2 GiB in a small file, and ones claiming nearly 4 GiB: to a host
    // whose relative seeks take a signed distance, the last is a skip of -8, back to its own
    // header.
    for (uint32_t claimed : {0x80000000u, 0xFFFFFFF0u, 0xFFFFFFF4u}) {
        for (bool signedSeeks : {false, true}) {
            std::vector<uint8_t> file = kxtest::png_bytes({kxtest::ihdr(1, 1, 8, 0)});
            kxtest::append_be32(file, claimed);
            const char body[] = "tEXtComment\0short";
            file.insert(file.end(), body, body + sizeof body - 1);
            PluginImage image(file);
            image.host().signed_relative_seeks(signedSeeks);
            EXPECT_EQ(image.init(), STATUS_READ_ERROR); // the stream ends inside the chunk
            EXPECT_EQ(image.handle(), nullptr);
        }
    }
}

} // namespace
} // namespace kx
