// The fixture writer's files decode, with libpng, to exactly the pixels they were made from.
#include "support/oracle.h"
#include "support/png_writer.h"

#include <gtest/gtest.h>

namespace kxtest {
namespace {

// Writes random and hand-made images as PNG and checks that decoding gives back the same samples,
// across the colour types and depths PNG allows, with and without Adam7. Round trips go through
// encode_png and the oracle, and compare rows only after clearing the unused bits at their ends.
// The later tests look at earlier stages directly: the filtered bytes before compression, the
// split into IDAT chunks, and the layout of the file. They also cover input that PNG forbids,
// which the writer must produce as asked.
struct Format {
    uint8_t colorType, bitDepth;
};

const Format kLegalFormats[] = {{0, 1}, {0, 2}, {0, 4}, {0, 8}, {0, 16}, {2, 8}, {2, 16}, {3, 1},
                                {3, 2}, {3, 4}, {3, 8}, {4, 8}, {4, 16}, {6, 8}, {6, 16}};

// Rows with the bits after the last pixel cleared: they carry no pixel, and libpng need not
// keep them.
std::vector<std::vector<uint8_t>> pixel_bits(std::vector<std::vector<uint8_t>> rows, uint32_t width,
                                             uint32_t bpp) {
    // Pixel bits in the last byte, or 0 when it is full. Three 1-bit pixels give 3, and 0xFF00 >>
    // 3 has the low byte 0xE0, which keeps the top three bits.
    unsigned tail = (width * bpp) % 8;
    for (auto &row : rows)
        if (tail != 0 && !row.empty())
            row.back() = static_cast<uint8_t>(row.back() & (0xFF00u >> tail));
    return rows;
}

void expect_round_trip(const Image &img, const EncodeOptions &opt, const std::string &label) {
    ExpectedDib dib;
    std::string why;
    // Leaves only this helper on failure; the caller's loop goes on, so the label has to identify
    // the case.
    ASSERT_TRUE(oracle_decode(encode_png(img, opt), dib, why)) << label << ": " << why;
    uint32_t bpp = bits_per_pixel(img.bitDepth, img.colorType);
    EXPECT_EQ(dib.interlaced, opt.interlace) << label;
    EXPECT_EQ(pixel_bits(dib.samples, img.width, bpp), pixel_bits(img.rows, img.width, bpp)) << label;
}

TEST(PngWriter, EveryFormatRoundTripsThroughLibpng) {
    for (const Format &f : kLegalFormats) {
        for (bool interlace : {false, true}) {
            // Narrow widths leave some Adam7 passes without pixels (pass 2 starts at column 4),
            // and 17 reaches into a third 8-pixel block.
            for (uint32_t width = 1; width <= 17; ++width) {
                // Varies the height between 1 and 11 without another loop: width 2 gives 4, width
                // 11 gives 1.
                uint32_t height = (width * 7) % 11 + 1;
                Image img = random_image(width, height, f.bitDepth, f.colorType,
                                         width * 31 + f.colorType);
                EncodeOptions opt;
                opt.interlace = interlace;
                // Every filter type, starting at a different one each time so each also lands
                // on the first row of a pass, where the row above is zero.
                opt.filters.clear();
                // Width 3, for example, gives the order 3, 4, 0, 1, 2.
                for (uint8_t k = 0; k < 5; ++k)
                    opt.filters.push_back(static_cast<uint8_t>((k + width) % 5));
                // Cuts the compressed stream into one-byte chunks with empty ones between, so a
                // decoder must carry its state across IDAT boundaries.
                if (width % 4 == 1)
                    opt.idatSizes = {1, 0, 1, 1, 0};
                expect_round_trip(img, opt,
                                  "type " + std::to_string(f.colorType) + " depth " +
                                      std::to_string(f.bitDepth) + (interlace ? " Adam7" : "") +
                                      " width " + std::to_string(width));
            }
        }
    }
}

TEST(PngWriter, LargerImageWithOneFilterThroughout) {
    for (uint8_t filter = 0; filter <= 4; ++filter) {
        Image img = random_image(61, 37, 8, 6, filter);
        EncodeOptions opt;
        opt.filters = {filter};
        opt.level = filter; // levels 0-4, stored blocks included
        expect_round_trip(img, opt, "filter " + std::to_string(filter));
        opt.interlace = true;
        expect_round_trip(img, opt, "Adam7, filter " + std::to_string(filter));
    }
}

TEST(PngWriter, Adam7PassesFollowTheStandard) {
    // An 8x8 image whose pixel value is its position: pass k's rows must list exactly the
    // standard's pixels, in order.
    Image img{8, 8, 8, 0, {}, {}};
    for (uint8_t y = 0; y < 8; ++y) {
        img.rows.emplace_back();
        for (uint8_t x = 0; x < 8; ++x)
            img.rows.back().push_back(static_cast<uint8_t>(y * 8 + x));
    }
    EncodeOptions opt;
    opt.interlace = true;
    // Taken before compression, so the order of passes, rows and pixels can be read directly.
    std::vector<uint8_t> s = filtered_stream(img, opt);
    // Each row starts with its filter byte, 0 here. Pass 3, for instance, takes columns 0 and 4 of
    // row 4: 4 * 8 = 32, then 36.
    const std::vector<uint8_t> expected = {
        0, 0,                                                                        // pass 1
        0, 4,                                                                        // pass 2
        0, 32, 36,                                                                   // pass 3
        0, 2,  6,  0,  34, 38,                                                       // pass 4
        0, 16, 18, 20, 22, 0,  48, 50, 52, 54,                                       // pass 5
        0, 1,  3,  5,  7,  0,  17, 19, 21, 23, 0, 33, 35, 37, 39, 0, 49, 51, 53, 55, // pass 6
    };
    ASSERT_GE(s.size(), expected.size());
    EXPECT_EQ(std::vector<uint8_t>(s.begin(), s.begin() + expected.size()), expected);
    EXPECT_EQ(s.size(), expected.size() + 4 * 9) << "pass 7: four rows of eight pixels";
    // Skips the filter byte of pass 7's first row, which is image row 1, so its first pixel is 1 *
    // 8 + 0.
    EXPECT_EQ(s[expected.size() + 1], 8);
}

TEST(PngWriter, ChunksAsAsked) {
    std::vector<Chunk> chunks = {ihdr(3, 2, 8, 0), make_chunk("IEND", {})};
    chunks[0].badCrc = true;
    std::vector<uint8_t> file = png_bytes(chunks);
    // The signature, an IHDR of 4 + 4 + 13 + 4 bytes, and an empty IEND.
    ASSERT_EQ(file.size(), 8u + 25 + 12);
    // The CRC follows the length, type and 13 data bytes, hence offset 21 within the chunk.
    EXPECT_NE(file[8 + 21] << 24 | file[8 + 22] << 16 | file[8 + 23] << 8 | file[8 + 24],
              static_cast<int>(crc32_of("IHDR", chunks[0].data)));
    // A chunk's CRC covers its type and data but not its length, so for an empty IEND it is a
    // constant.
    EXPECT_EQ(crc32_of("IEND", {}), 0xAE426082u);
    EXPECT_EQ(std::vector<uint8_t>(file.end() - 4, file.end()),
              (std::vector<uint8_t>{0xAE, 0x42, 0x60, 0x82}));
    // The flag drops the 8-byte signature and nothing else.
    EXPECT_EQ(png_bytes(chunks, false).size(), file.size() - 8);

    // The list of sizes is used over again until the data runs out.
    std::vector<Chunk> idat = idat_chunks({1, 2, 3}, {1, 0});
    ASSERT_EQ(idat.size(), 5u) << "1, empty, 1, empty, 1";
    EXPECT_TRUE(idat[1].data.empty());
    // Sizes that are all zero would never use up the data, so one round of them is followed by a
    // chunk with the rest.
    EXPECT_EQ(idat_chunks({1, 2, 3}, {0, 0}).size(), 3u) << "empty ones, then all the data";
    // Even with no data there is one IDAT chunk.
    EXPECT_EQ(idat_chunks({}, {}).size(), 1u);

    Image img = random_image(4, 4, 8, 0, 1);
    EncodeOptions opt;
    opt.filters = {7};
    std::vector<uint8_t> s = filtered_stream(img, opt);
    EXPECT_EQ(s[0], 7) << "an undefined filter type is written as given";
    EXPECT_EQ(std::vector<uint8_t>(s.begin() + 1, s.begin() + 5), img.rows[0]) << "unfiltered";

    Image rgb4 = random_image(3, 1, 4, 2, 2); // a depth PNG forbids: 12-bit pixels
    // Three pixels of 12 bits take 36 bits, so the fifth byte holds four pixel bits and four of
    // padding.
    ASSERT_EQ(rgb4.rows[0].size(), 5u);
    EXPECT_EQ(rgb4.rows[0][4] & 0x0F, 0) << "padding bits are zero";
}

} // namespace
} // namespace kxtest
