// The oracle's DIB mapping, checked by hand on small cases, and on the conformance files and
// the corpus.
#include "support/le_bytes.h"
#include "support/oracle.h"
#include "support/png_writer.h"
#include "support/suite_files.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace kxtest {
namespace {

// Checks oracle_decode against DIB bytes worked out by hand, then runs it over whole PNG files.
// Most tests build an Image from literal or seeded random rows, encode it in memory and pass it
// through decode, which records a failure with the oracle's reason but still returns the dib, so
// the test goes on. The checks then read the pixel rows, the header block with its colour table,
// or the unpacked samples. The last test reads files from disk and asks only for success and a
// consistent buffer size.
ExpectedDib decode(const std::vector<uint8_t> &png) {
    ExpectedDib dib;
    std::string why;
    EXPECT_TRUE(oracle_decode(png, dib, why)) << why;
    return dib;
}

// Rows count from the start of the buffer, so with the bottom-up layout row 0 is the image's last.
// The caller keeps n within the stride, as nothing here checks it.
std::vector<uint8_t> row_of(const ExpectedDib &dib, uint32_t bufferRow, size_t n) {
    auto at = dib.rows.begin() + size_t{bufferRow} * dib.stride;
    return {at, at + n};
}

TEST(Oracle, PixelsInDibFormats) {
    struct Case {
        const char *what;
        uint8_t colorType, bitDepth;
        uint32_t width;
        std::vector<uint8_t> row;      // one PNG row
        std::vector<uint8_t> expected; // its DIB bytes
    };
    // For example, 0x1B holds the 2-bit samples 0, 1, 2, 3. As grey they are multiplied by 5 to
    // fill 4 bits, giving 0, 5, 10, 15 or 0x05 0xAF; as palette indices they keep their values,
    // giving 0x01 0x23.
    const Case cases[] = {
        {"2-bit grey", 0, 2, 4, {0x1B}, {0x05, 0xAF}},
        {"2-bit palette", 3, 2, 4, {0x1B}, {0x01, 0x23}},
        {"16-bit grey", 0, 16, 1, {0x12, 0x34}, {0x12}},
        {"8-bit grey with alpha", 4, 8, 1, {0x80, 0x40}, {0x80, 0x80, 0x80, 0x40}},
        {"8-bit RGB", 2, 8, 1, {1, 2, 3}, {3, 2, 1}},
        {"16-bit RGBA",
         6,
         16,
         1,
         {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88},
         {0x55, 0x33, 0x11, 0x77}},
        {"16-bit grey with alpha", 4, 16, 1, {0xA1, 0, 0xB2, 0}, {0xA1, 0xA1, 0xA1, 0xB2}},
        {"16-bit RGB", 2, 16, 1, {1, 0, 2, 0, 3, 0}, {3, 2, 1}},
        {"1-bit grey", 0, 1, 9, {0xA5, 0x80}, {0xA5, 0x80}},
        {"4-bit palette", 3, 4, 3, {0x12, 0x30}, {0x12, 0x30}},
        {"8-bit RGBA", 6, 8, 1, {1, 2, 3, 4}, {3, 2, 1, 4}},
    };
    for (const Case &c : cases) {
        // The second image row is all zeros, so a buffer with the rows in the wrong order cannot
        // match.
        Image img{c.width, 2, c.bitDepth, c.colorType, {c.row, std::vector<uint8_t>(c.row.size())},
                  {}};
        // Sixteen entries of three bytes cover every index a 4-bit pixel can hold.
        if (c.colorType == 3)
            img.palette.assign(3 * 16, 0x40);
        ExpectedDib dib = decode(encode_png(img));
        EXPECT_EQ(row_of(dib, 1, c.expected.size()), c.expected) << c.what << ": first row last";
        EXPECT_EQ(row_of(dib, 0, c.expected.size()), std::vector<uint8_t>(c.expected.size()))
            << c.what;
        EXPECT_EQ(dib.rows.size(), 2u * dib.stride) << c.what;
        EXPECT_EQ(dib.stride % 4, 0u) << c.what;
    }
}

TEST(Oracle, HeaderBlockAndColourTable) {
    struct Case {
        const char *what;
        uint8_t colorType, bitDepth;
        std::vector<uint8_t> palette;
        // The colour count is both the number in the header and the number of table entries; 0
        // means no table.
        uint32_t bitCount, colors;
        std::vector<uint8_t> firstEntries; // RGBQUADs from entry 0 on
    };
    // Ten RGB triples, from which the cases take prefixes. The first, 255, 128, 0, becomes the
    // RGBQUAD 0, 128, 255, 0.
    const std::vector<uint8_t> ten = {255, 128, 0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12,
                                      13,  14,  15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27};
    // Grey tables are ramps: 2-bit grey is stored at 4 bits, so its steps are 255 / 15 = 17. A
    // PLTE in a grey image sets only the number of entries, not their colours, and one whose
    // length is not a multiple of three leaves the full 256.
    const Case cases[] = {
        {"8-bit grey", 0, 8, {}, 8, 256, {0, 0, 0, 0, 1, 1, 1, 0, 2, 2, 2, 0}},
        {"2-bit grey", 0, 2, {}, 4, 16, {0, 0, 0, 0, 17, 17, 17, 0, 34, 34, 34, 0}},
        {"1-bit grey", 0, 1, {}, 1, 2, {0, 0, 0, 0, 255, 255, 255, 0}},
        {"16-bit grey", 0, 16, {}, 8, 256, {0, 0, 0, 0, 1, 1, 1, 0}},
        {"8-bit RGB", 2, 8, {}, 24, 0, {}},
        {"8-bit RGBA", 6, 8, {}, 32, 0, {}},
        {"16-bit grey with alpha", 4, 16, {}, 32, 0, {}},
        {"4-bit palette of 10", 3, 4, ten, 4, 10, {0, 128, 255, 0, 3, 2, 1, 0}},
        {"2-bit palette of 4", 3, 2, {ten.begin(), ten.begin() + 12}, 4, 4, {0, 128, 255, 0}},
        {"1-bit grey with a PLTE of 5",
         0,
         1,
         {ten.begin(), ten.begin() + 15},
         1,
         5,
         {0, 0, 0, 0, 255, 255, 255, 0, 0, 0, 0, 0}},
        {"8-bit grey with a PLTE of 3",
         0,
         8,
         {ten.begin(), ten.begin() + 9},
         8,
         3,
         {0, 0, 0, 0, 1, 1, 1, 0, 2, 2, 2, 0}},
        {"8-bit grey with a PLTE of 10 bytes",
         0,
         8,
         {ten.begin(), ten.begin() + 10},
         8,
         256,
         {0, 0, 0, 0, 1, 1, 1, 0}},
        {"RGB with a suggested palette",
         2,
         8,
         {ten.begin(), ten.begin() + 9},
         24,
         3,
         {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
    };
    for (const Case &c : cases) {
        Image img = random_image(100, 50, c.bitDepth, c.colorType, 7);
        img.palette = c.palette;
        ExpectedDib dib = decode(encode_png(img));
        const std::vector<uint8_t> &h = dib.headerBlock;
        // A 40-byte header, four bytes per colour, and four closing bytes checked as zero below.
        // This is an ASSERT because the reads that follow index into the block.
        ASSERT_EQ(h.size(), 44u + 4 * c.colors) << c.what;
        EXPECT_EQ(le32(h, 0), 40u);
        EXPECT_EQ(le32(h, 4), 100u);
        EXPECT_EQ(le32(h, 8), 50u);
        EXPECT_EQ(h[12] | h[13] << 8, 1);
        EXPECT_EQ(h[14] | h[15] << 8, static_cast<int>(c.bitCount)) << c.what;
        EXPECT_EQ(le32(h, 32), c.colors) << c.what;
        EXPECT_EQ(dib.colorCount, c.colors);
        // Rows round up to whole 32-bit units: 100 pixels at 1 bit give 131 / 32 = 4 units, or 16
        // bytes.
        EXPECT_EQ(dib.stride, (100 * c.bitCount + 31) / 32 * 4);
        // Compression, image size, the two resolutions and the important colours; the resolutions
        // are zero because these images carry no pHYs chunk.
        for (size_t at : {16u, 20u, 24u, 28u, 36u})
            EXPECT_EQ(le32(h, at), 0u) << c.what << " at " << at;
        EXPECT_EQ(std::vector<uint8_t>(h.begin() + 40, h.begin() + 40 + c.firstEntries.size()),
                  c.firstEntries)
            << c.what;
        EXPECT_EQ(le32(h, h.size() - 4), 0u);
    }
}

TEST(Oracle, PhysicalSizeCountsOnlyInMetres) {
    Image img = random_image(3, 3, 8, 2, 1);
    for (uint8_t unit : {0, 1}) {
        // The chunk stands after the image data and must still be found there.
        ExpectedDib dib = decode(encode_png(img, {.afterIdat = {phys_chunk(2835, 1000, unit)}}));
        EXPECT_EQ(le32(dib.headerBlock, 24), unit ? 2835u : 0u);
        EXPECT_EQ(le32(dib.headerBlock, 28), unit ? 1000u : 0u);
    }
    // The last of two wins, as the plug-in's walk overwrites.
    ExpectedDib dib = decode(
        encode_png(img, {.beforeIdat = {phys_chunk(1, 1, 1)}, .afterIdat = {phys_chunk(7, 9, 1)}}));
    EXPECT_EQ(le32(dib.headerBlock, 24), 7u);
}

TEST(Oracle, AcceptsWhatThePlugInAcceptsAndRefusesTheRest) {
    Image img = random_image(5, 4, 8, 0, 3);
    std::vector<Chunk> chunks = png_chunks(img, {});
    // Even the CRCs of IHDR and IDAT are marked bad, so decoding must not depend on them.
    for (Chunk &c : chunks)
        c.badCrc = true;
    chunks.insert(chunks.begin() + 1, make_chunk("zZZZ", {1, 2})); // critical, unknown
    // The uppercase first letter makes this chunk critical in PNG terms, yet decoding must go on.
    // Inserting at index 1 keeps IHDR first.
    chunks.insert(chunks.begin() + 1, make_chunk("ABCD", {1, 2}));
    ExpectedDib dib = decode(png_bytes(chunks));
    EXPECT_EQ(dib.samples, img.rows);

    std::string why;
    std::vector<uint8_t> file = encode_png(img);
    // An IEND chunk is 12 bytes: length, type and CRC of four each, with no data.
    file.erase(file.end() - 12, file.end()); // no IEND
    EXPECT_FALSE(oracle_decode(file, dib, why));
    EXPECT_NE(why, "");
    // One entry more than the 256 a palette may have, refused even though the image is grey.
    img.palette.assign(3 * 257, 1);
    EXPECT_FALSE(oracle_decode(encode_png(img), dib, why));
}

TEST(Oracle, ComparesPixelBitsOnly) {
    Image img = random_image(3, 2, 4, 0, 5); // 12 pixel bits of a 32-bit row
    ExpectedDib dib = decode(encode_png(img));
    std::vector<uint8_t> got = dib.rows;
    // Byte 0 and the high nibble of byte 1 hold the three pixels; the rest of the row is padding.
    got[1] ^= 0x0F; // the padding nibble
    got[2] = got[3] = 0xEE;
    EXPECT_EQ(compare_dib_rows(got, dib), "");
    // This bit belongs to the third pixel, so the comparison must report it and name both the
    // buffer row and the image row.
    got[dib.stride + 1] ^= 0x10;
    std::string msg = compare_dib_rows(got, dib);
    EXPECT_NE(msg.find("buffer row 1 (image row 0), byte 1"), std::string::npos) << msg;
    EXPECT_NE(compare_dib_rows({}, dib), "");
}

// Decodes every file of the list; returns how many there were.
int decode_files(const std::vector<std::filesystem::path> &files) {
    for (const std::filesystem::path &file : files) {
        const std::string name = file.filename().string();
        std::ifstream in(file, std::ios::binary);
        // Binary mode matters on Windows, where text mode would alter the CR LF pair in the PNG
        // signature.
        std::vector<uint8_t> png((std::istreambuf_iterator<char>(in)), {});
        ExpectedDib dib;
        std::string why;
        EXPECT_TRUE(oracle_decode(png, dib, why)) << name << ": " << why;
        EXPECT_EQ(dib.rows.size(), size_t{dib.stride} * dib.height) << name;
    }
    return static_cast<int>(files.size());
}

// Every good conformance file (the project's set, and the PNG suite's where it is at hand), and
// the corpus's where it is at hand.
TEST(Oracle, DecodesEveryGoodFileAtHand) {
    std::vector<std::filesystem::path> files = suite_files(SuiteFiles::Decodable);
    const std::vector<std::filesystem::path> corpus = corpus_files();
    files.insert(files.end(), corpus.begin(), corpus.end());
    // The lower bound keeps the test from passing on an empty or nearly empty list, where the loop
    // would check little or nothing.
    EXPECT_GT(decode_files(files), 150);
}

} // namespace
} // namespace kxtest
