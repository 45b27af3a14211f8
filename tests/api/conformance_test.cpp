// Every legal PNG decodes to exact DIB rows: the conformance files (the project's set, and the
// PNG suite where it is at hand) and generated fixtures, checked against libpng through the
// oracle, whole, in bands, and with the image data cut into chunks of any size.
#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/oracle.h"
#include "support/plugin_image.h"
#include "support/png_chunks.h"
#include "support/png_writer.h"
#include "support/suite_files.h"

namespace kxtest {
namespace {

namespace fs = std::filesystem;

// Decodes `png` whole and checks header block and rows against the oracle.
void expect_decodes_like_oracle(const std::vector<uint8_t> &png, const ExpectedDib &expected) {
    PluginImage image(png);
    const std::vector<uint8_t> rows = image.decode_all();
    EXPECT_EQ(image.dib().block, expected.headerBlock);
    EXPECT_EQ(compare_dib_rows(rows, expected), "");
}

// Reads a non-interlaced image in bands of mixed sizes, releasing and reopening the file in
// the middle and going back once, and assembles the rows the way a host would.
std::vector<uint8_t> decode_in_bands(const std::vector<uint8_t> &png) {
    PluginImage image(png);
    EXPECT_EQ(image.init(), STATUS_OK);
    EXPECT_EQ(image.build_dib(), STATUS_OK);
    EXPECT_EQ(image.open(), STATUS_OK);
    const uint32_t height = image.dib().height, stride = image.dib().stride;
    std::vector<uint8_t> whole(size_t{height} * stride);
    auto put_band = [&](uint32_t first, const std::vector<uint8_t> &band, uint32_t rows) {
        for (uint32_t k = 0; k < rows && first + k < height; ++k) {
            const uint8_t *src = band.data() + size_t{rows - 1 - k} * stride;
            std::copy(src, src + stride, whole.begin() + size_t{height - 1 - (first + k)} * stride);
        }
    };

    // A few rows, then back to the start: the decoder restarts and delivers them again.
    const uint32_t early = std::min<uint32_t>(3, height);
    image.read(early);
    EXPECT_EQ(image.set_row(0), STATUS_OK);

    static const uint32_t kBands[] = {1, 2, 5, 3, 7};
    uint32_t row = 0;
    for (int i = 0; row < height; ++i) {
        const uint32_t rows = kBands[i % 5];
        put_band(row, image.read(rows), rows);
        row += rows;
        if (i == 2) {
            EXPECT_EQ(image.close_keep(), STATUS_OK);
            EXPECT_EQ(image.open(), STATUS_OK);
        }
    }
    return whole;
}

TEST(Conformance, EveryConformanceFileDecodesLikeLibpng) {
    for (const fs::path &path : suite_files(SuiteFiles::Decodable)) {
        SCOPED_TRACE(path.filename().string());
        const std::vector<uint8_t> png = read_file(path.string());
        ExpectedDib expected;
        std::string why;
        ASSERT_TRUE(oracle_decode(png, expected, why)) << why;
        expect_decodes_like_oracle(png, expected);

        // The same image data cut into single bytes with empty chunks among them.
        expect_decodes_like_oracle(rechunk_idat(png, {1, 1, 0, 1, 2, 0, 0, 1}), expected);

        if (!expected.interlaced) {
            EXPECT_EQ(compare_dib_rows(decode_in_bands(png), expected), "");
        }
    }
}

struct Format {
    uint8_t colorType, bitDepth;
};
constexpr Format kFormats[] = {
    {0, 1}, {0, 2}, {0, 4}, {0, 8}, {0, 16}, {2, 8}, {2, 16}, {3, 1},
    {3, 2}, {3, 4}, {3, 8}, {4, 8}, {4, 16}, {6, 8}, {6, 16},
};

TEST(Conformance, EveryFormatWidthFilterAndInterlace) {
    uint32_t seed = 1;
    for (const Format &f : kFormats) {
        for (bool interlace : {false, true}) {
            for (uint32_t width = 1; width <= 17; ++width) {
                SCOPED_TRACE(testing::Message()
                             << "type " << int{f.colorType} << " depth " << int{f.bitDepth}
                             << " width " << width << (interlace ? " interlaced" : ""));
                const uint32_t height = 1 + (width * 7) % 11;
                const Image img = random_image(width, height, f.bitDepth, f.colorType, seed++);
                EncodeOptions opts;
                opts.interlace = interlace;
                opts.filters = {0, 1, 2, 3, 4, 4, 3, 1, 2};
                std::rotate(opts.filters.begin(), opts.filters.begin() + width % 5,
                            opts.filters.end());
                const std::vector<uint8_t> png = encode_png(img, opts);
                ExpectedDib expected;
                std::string why;
                ASSERT_TRUE(oracle_decode(png, expected, why)) << why;
                expect_decodes_like_oracle(png, expected);
                if (!interlace && width % 4 == 1) {
                    EXPECT_EQ(compare_dib_rows(decode_in_bands(png), expected), "");
                }
            }
        }
    }
}

// Runs of Paeth rows and of Average rows, which the decoder unfilters several at once, broken
// by other filter types, over rows that are flat (each pixel the one to its left), flat in
// part, or busy: widths with rows too short for a run's stagger, and rows that fill one 32 KiB
// window several times, a few times or not even twice, decoded whole and in bands.
TEST(Conformance, RunsOfPaethAndAverageRowsOverFlatAndBusyRows) {
    uint32_t seed = 900;
    for (const uint8_t runType : {uint8_t{4}, uint8_t{3}})
        for (const Format &f : {Format{2, 8}, Format{6, 8}, Format{4, 16}}) {
            for (uint32_t width : {1u, 2u, 5u, 7u, 40u, 700u, 3000u, 12000u}) {
                SCOPED_TRACE(testing::Message() << "runs of filter type " << int{runType}
                                                << ", type " << int{f.colorType} << " depth "
                                                << int{f.bitDepth} << " width " << width);
                Image img = random_image(width, 23, f.bitDepth, f.colorType, seed++);
                for (uint32_t y = 0; y < img.height; ++y) {
                    std::vector<uint8_t> &row = img.rows[y];
                    const size_t pixel = row.size() / width;
                    const size_t flatFrom = y % 3 == 0   ? 0
                                            : y % 3 == 1 ? row.size() / 2
                                                         : row.size();
                    for (size_t i = flatFrom / pixel * pixel + pixel; i < row.size(); ++i)
                        row[i] = row[i - pixel];
                }
                EncodeOptions opts;
                opts.filters = {4, 4, 4, 4, 4, 4, 4, 2, 4, 4, 4, 0,
                                4, 4, 1, 4, 4, 4, 4, 4, 3, 4, 4};
                if (runType == 3) // the same runs, of Average rows broken by a Paeth row
                    for (uint8_t &type : opts.filters)
                        type = type == 4 ? 3 : type == 3 ? 4 : type;
                const std::vector<uint8_t> png = encode_png(img, opts);
                ExpectedDib expected;
                std::string why;
                ASSERT_TRUE(oracle_decode(png, expected, why)) << why;
                expect_decodes_like_oracle(png, expected);
                EXPECT_EQ(compare_dib_rows(decode_in_bands(png), expected), "");
            }
        }
}

// Images beyond 65535 rows, and rows beyond 65535 bytes, decode whole.
TEST(Conformance, TallImagesAndLongRows) {
    struct Case {
        uint32_t width, height;
        uint8_t colorType, bitDepth;
        bool interlace;
    };
    for (const Case &c : {Case{3, 70000, 0, 8, false}, Case{2, 70001, 6, 8, true},
                          Case{70000, 3, 2, 8, false}, Case{40000, 9, 6, 8, true}}) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height);
        const Image img = random_image(c.width, c.height, c.bitDepth, c.colorType, c.width);
        EncodeOptions opts;
        opts.interlace = c.interlace;
        opts.filters = {1, 2, 3, 4};
        opts.level = 1;
        const std::vector<uint8_t> png = encode_png(img, opts);
        ExpectedDib expected;
        std::string why;
        ASSERT_TRUE(oracle_decode(png, expected, why)) << why;
        expect_decodes_like_oracle(png, expected);
    }
    // A request for 65536 rows is that many rows, not none.
    const Image tall = random_image(1, 65536, 8, 0, 5);
    PluginImage image(encode_png(tall));
    const std::vector<uint8_t> rows = image.decode_all();
    ASSERT_EQ(rows.size(), 65536u * 4);
    EXPECT_EQ(rows[0], tall.rows[65535][0]);
    EXPECT_EQ(rows[65535 * 4], tall.rows[0][0]);
}

} // namespace
} // namespace kxtest
