// Requests as hosts make them: bands past the end, empty requests, moving with set_row, image
// data that ends early, strides that differ from the DIB row, interlaced bands.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/oracle.h"
#include "support/plugin_image.h"
#include "support/png_chunks.h"
#include "support/png_writer.h"

namespace kxtest {
namespace {

using Bytes = std::vector<uint8_t>;

struct Fixture {
    Bytes png;
    ExpectedDib expected;
    explicit Fixture(const Image &img, const EncodeOptions &opts = {})
        : png(encode_png(img, opts)) {
        std::string why;
        EXPECT_TRUE(oracle_decode(png, expected, why)) << why;
    }
    // Expected image row y (top-down numbering) as the DIB holds it.
    Bytes row(uint32_t y) const {
        const size_t at = size_t{expected.height - 1 - y} * expected.stride;
        return Bytes(expected.rows.begin() + at, expected.rows.begin() + at + expected.stride);
    }
};

// Row k of a request buffer of `rows` rows (k = 0 is the request's first row).
Bytes band_row(const Bytes &buffer, uint32_t rows, uint32_t stride, uint32_t k) {
    const size_t at = size_t{rows - 1 - k} * stride;
    return Bytes(buffer.begin() + at, buffer.begin() + at + stride);
}

void open_for_rows(PluginImage &image) {
    ASSERT_EQ(image.init(), STATUS_OK);
    ASSERT_EQ(image.build_dib(), STATUS_OK);
    ASSERT_EQ(image.open(), STATUS_OK);
}

// 8-bit grey: DIB bytes equal PNG bytes and the final passes change nothing.
const Image kGrey = random_image(8, 12, 8, 0, 21);

TEST(Requests, PastTheLastRowDeliversWhatThereIs) {
    Fixture f(kGrey);
    PluginImage image(f.png);
    open_for_rows(image);
    std::vector<uint8_t> buffer(16 * 8, 0xEE);
    ASSERT_EQ(KXDLread_rows(image.handle(), buffer.data(), 16, 8, 0, nullptr), STATUS_OK);
    for (uint32_t k = 0; k < 12; ++k)
        EXPECT_EQ(band_row(buffer, 16, 8, k), f.row(k)) << k;
    for (uint32_t k = 12; k < 16; ++k)
        EXPECT_EQ(band_row(buffer, 16, 8, k), Bytes(8, 0xEE)) << k;
}

TEST(Requests, EmptyRequestsWriteNothingAndReadingGoesOn) {
    Fixture f(kGrey);
    PluginImage image(f.png);
    open_for_rows(image);
    image.read(3);
    uint8_t untouched = 0x5A;
    EXPECT_EQ(KXDLread_rows(image.handle(), &untouched, 0, 8, 0, nullptr), STATUS_OK);
    EXPECT_EQ(untouched, 0x5A);
    const Bytes next = image.read(2);
    EXPECT_EQ(band_row(next, 2, 8, 0), f.row(3));
    EXPECT_EQ(band_row(next, 2, 8, 1), f.row(4));
}

TEST(Requests, SetRowMovesForwardOrRestarts) {
    Fixture f(kGrey);
    PluginImage image(f.png);
    open_for_rows(image);
    EXPECT_EQ(image.set_row(0), STATUS_OK); // before anything was read
    EXPECT_EQ(band_row(image.read(1), 1, 8, 0), f.row(0));
    EXPECT_EQ(image.set_row(7), STATUS_OK); // forward: rows 1 to 6 are dropped
    EXPECT_EQ(band_row(image.read(1), 1, 8, 0), f.row(7));
    EXPECT_EQ(image.set_row(2), STATUS_OK); // back: the decoder starts again
    const Bytes band = image.read(3);
    for (uint32_t k = 0; k < 3; ++k)
        EXPECT_EQ(band_row(band, 3, 8, k), f.row(2 + k));
}

void ends_early_delivers_what_decoded(uint32_t width) {
    const Image rgb = random_image(width, 40, 8, 2, 8);
    EncodeOptions opts;
    opts.level = 0; // stored: the rows are spread evenly through the data
    opts.filters = {4, 4, 4, 4, 3, 3, 3, 3, 3, 0, 1, 2};
    Fixture f(rgb, opts);

    // Cut in the middle of the image data, IEND still after it.
    std::vector<Chunk> chunks = parse_chunks(f.png);
    for (Chunk &c : chunks)
        if (c.type == "IDAT")
            c.data.resize(c.data.size() / 2);
    PluginImage image(png_bytes(chunks));
    open_for_rows(image);
    const uint32_t stride = f.expected.stride;
    Bytes buffer(40 * size_t{stride}, 0);
    for (size_t i = 0; i < buffer.size(); ++i)
        buffer[i] = static_cast<uint8_t>(i % 3 == 0 ? 0xA0 : i % 3 == 1 ? 0xB0 : 0xC0);
    EXPECT_EQ(KXDLread_rows(image.handle(), buffer.data(), 40, stride, 0, nullptr),
              STATUS_READ_ERROR);
    char message[64];
    KXDLerror_string(message, sizeof message);
    EXPECT_STREQ(message, "Unexpected End of PNG File reached.");

    uint32_t delivered = 0;
    while (delivered < 40 && band_row(buffer, 40, stride, delivered) == f.row(delivered))
        ++delivered;
    EXPECT_GT(delivered, 5u);
    EXPECT_LT(delivered, 35u);
    // The rows not reached keep the host's bytes: no exchange or widening touches them.
    for (uint32_t k = delivered; k < 40; ++k) {
        const Bytes row = band_row(buffer, 40, stride, k);
        for (size_t i = 0; i < row.size(); ++i) {
            const size_t at = (size_t{39 - k}) * stride + i; // the buffer's bytes from its end
            ASSERT_EQ(row[i], at % 3 == 0 ? 0xA0 : at % 3 == 1 ? 0xB0 : 0xC0) << "row " << k;
        }
    }
    // Later requests meet the same end.
    std::vector<uint8_t> more(stride, 0x11);
    EXPECT_EQ(KXDLread_rows(image.handle(), more.data(), 1, stride, 0, nullptr), STATUS_READ_ERROR);
    EXPECT_EQ(more[1], 0x11);
}

// Short rows, and rows too long for runs of them to lie in one fill, in runs of Paeth and
// Average rows.
TEST(Requests, ImageDataThatEndsEarlyDeliversWhatDecodedAndFails) {
    for (const uint32_t width : {5u, 3000u}) {
        SCOPED_TRACE(testing::Message() << "width " << width);
        ends_early_delivers_what_decoded(width);
    }
}

TEST(Requests, AnotherChunkBetweenImageDataChunksEndsTheData) {
    Fixture f(kGrey, [] {
        EncodeOptions o;
        o.level = 0;
        return o;
    }());
    std::vector<Chunk> chunks = parse_chunks(rechunk_idat(f.png, {40}));
    for (size_t i = 0; i < chunks.size(); ++i)
        if (chunks[i].type == "IDAT") {
            chunks.insert(chunks.begin() + static_cast<std::ptrdiff_t>(i) + 2,
                          text_chunk("Mid", "x"));
            break;
        }
    PluginImage image(png_bytes(chunks));
    open_for_rows(image);
    Bytes buffer = image.read_expecting(STATUS_READ_ERROR, 12);
    // 80 bytes of stored data hold the zlib and block headers and some 8 rows of 9 bytes.
    EXPECT_EQ(band_row(buffer, 12, 8, 0), f.row(0));
    EXPECT_EQ(band_row(buffer, 12, 8, 11), Bytes(8, 0));
}

TEST(Requests, StridesOtherThanTheDibRowAndASourceOffset) {
    const Image rgb = random_image(5, 6, 8, 2, 31);
    Fixture f(rgb);
    const uint32_t dibStride = f.expected.stride; // 16
    for (uint32_t stride : {dibStride + 9, 7u, 1u}) {
        SCOPED_TRACE(stride);
        PluginImage image(f.png);
        open_for_rows(image);
        const Bytes buffer = image.read(6, stride); // sized exactly: a write past it is caught
        for (uint32_t k = 0; k < 6; ++k) {
            const Bytes got = band_row(buffer, 6, stride, k), want = f.row(k);
            const uint32_t pixels = std::min(stride, 15u) / 3 * 3;
            EXPECT_TRUE(std::equal(want.begin(), want.begin() + pixels, got.begin())) << k;
        }
    }
    // From byte 6 of each row: the third pixel on, red and blue exchanged per 3-byte group.
    PluginImage image(f.png);
    open_for_rows(image);
    const Bytes buffer = image.read(6, 9, 6);
    for (uint32_t k = 0; k < 6; ++k) {
        const Bytes got = band_row(buffer, 6, 9, k), want = f.row(k);
        EXPECT_TRUE(std::equal(want.begin() + 6, want.begin() + 15, got.begin())) << k;
    }
}

// Buffers of 16 MiB and more, which the conversion writes around the caches: the same rows as
// the oracle's, with the DIB's stride and with one that starts the rows at every alignment,
// all filter types, read in one request and in bands of 1 and 13 rows laid one below the other
// in one buffer (which goes around the caches from its second band). RGB rows are exchanged
// on the way; palette and grey rows are copied.
TEST(Requests, ABufferLargerThanTheCachesGetsTheSameRows) {
    struct Case {
        uint32_t width, height;
        uint8_t bitDepth, colorType;
    };
    for (const Case c : {Case{2400, 2400, 8, 2}, Case{4200, 4096, 8, 3}, Case{32800, 4096, 1, 0}}) {
        SCOPED_TRACE(testing::Message()
                     << "colour type " << int{c.colorType} << ", depth " << int{c.bitDepth});
        Image img;
        img.width = c.width;
        img.height = c.height;
        img.bitDepth = c.bitDepth;
        img.colorType = c.colorType;
        if (c.colorType == 3)
            for (uint32_t i = 0; i < 3 * 256; ++i)
                img.palette.push_back(static_cast<uint8_t>(i * 5));
        const uint32_t samples = c.colorType == 2 ? 3 : 1;
        const size_t rowBytes = (size_t{c.width} * samples * c.bitDepth + 7) / 8;
        for (uint32_t y = 0; y < c.height; ++y) {
            Bytes row(rowBytes);
            for (uint32_t i = 0; i < row.size(); ++i)
                row[i] = static_cast<uint8_t>(i * 7 + y * 13 + (i * y) % 5);
            img.rows.push_back(row);
        }
        Fixture f(img, EncodeOptions{.filters = {0, 1, 2, 3, 4, 4}, .level = 1});
        const uint32_t dibStride = f.expected.stride;
        ASSERT_GE(uint64_t{dibStride} * c.height, 16u << 20);
        auto expect_rows = [&](const Bytes &buffer, uint32_t stride) {
            for (uint32_t k = 0; k < c.height; ++k) {
                const Bytes got = band_row(buffer, c.height, stride, k), want = f.row(k);
                ASSERT_TRUE(std::equal(want.begin(), want.end(), got.begin())) << "row " << k;
                ASSERT_EQ(std::count(got.begin() + dibStride, got.end(), 0), stride - dibStride) << k;
            }
        };
        for (uint32_t stride : {dibStride, dibStride + 5}) {
            SCOPED_TRACE(stride);
            PluginImage image(f.png);
            open_for_rows(image);
            expect_rows(image.read(c.height, stride), stride);
        }
        for (uint32_t band : {1u, 13u}) {
            SCOPED_TRACE(testing::Message() << "bands of " << band);
            const uint32_t stride = dibStride + 5;
            PluginImage image(f.png);
            open_for_rows(image);
            Bytes buffer(size_t{c.height} * stride, 0);
            for (uint32_t row = 0; row < c.height; row += band) {
                const uint32_t n = std::min(band, c.height - row);
                ASSERT_EQ(KXDLread_rows(image.handle(),
                                        buffer.data() + size_t{c.height - row - n} * stride, n,
                                        stride, 0, nullptr),
                          STATUS_OK)
                    << row;
            }
            expect_rows(buffer, stride);
        }
    }
}

TEST(Interlaced, WholeImageOnceThenNothing) {
    const Image img = random_image(13, 64, 8, 6, 9);
    EncodeOptions opts;
    opts.interlace = true;
    Fixture f(img, opts);
    PluginImage image(f.png);
    open_for_rows(image);
    EXPECT_EQ(compare_dib_rows(image.read(64), f.expected), "");
    std::vector<uint8_t> again(64 * size_t{f.expected.stride}, 0x33);
    EXPECT_EQ(KXDLread_rows(image.handle(), again.data(), 64, f.expected.stride, 0, nullptr),
              STATUS_OK);
    // Nothing delivered; the red/blue exchange still sweeps the buffer, which is uniform.
    EXPECT_EQ(again, std::vector<uint8_t>(again.size(), 0x33));
    // set_row restarts an interlaced image whatever the row.
    EXPECT_EQ(image.set_row(5), STATUS_OK);
    EXPECT_EQ(image.set_row(0), STATUS_OK);
    EXPECT_EQ(compare_dib_rows(image.read(64), f.expected), "");
}

TEST(Interlaced, ABandReceivesOnlyItsFirstPassPixels) {
    const Image img = random_image(16, 64, 8, 0, 10);
    EncodeOptions opts;
    opts.interlace = true;
    Fixture f(img, opts);
    PluginImage image(f.png);
    open_for_rows(image);
    const Bytes band = image.read(16);
    for (uint32_t k = 0; k < 16; ++k) {
        const Bytes got = band_row(band, 16, 16, k), want = f.row(k);
        for (uint32_t x = 0; x < 16; ++x) {
            const bool passZero = k % 8 == 0 && x % 8 == 0;
            EXPECT_EQ(got[x], passZero ? want[x] : 0) << k << "," << x;
        }
    }
}

TEST(Interlaced, SubBytePixelsAreMergedIntoTheBuffer) {
    const Image img = random_image(11, 9, 1, 0, 12);
    EncodeOptions opts;
    opts.interlace = true;
    Fixture f(img, opts);
    PluginImage image(f.png);
    open_for_rows(image);
    std::vector<uint8_t> buffer(9 * 4,
                                0x01); // not zero-filled, against the rule for sub-byte interlaced images
    ASSERT_EQ(KXDLread_rows(image.handle(), buffer.data(), 9, 4, 0, nullptr), STATUS_OK);
    for (uint32_t k = 0; k < 9; ++k) {
        const Bytes got = band_row(buffer, 9, 4, k), want = f.row(k);
        if (k % 2 == 0) { // even rows: ORed over the old bytes
            EXPECT_EQ(got[0], want[0] | 0x01) << k;
        } else { // odd rows: pass 6 stores them whole
            EXPECT_EQ(got[0], want[0]) << k;
        }
        EXPECT_EQ(got[1] & 0xE0, want[1] & 0xE0) << k;
    }
}

} // namespace
} // namespace kxtest
