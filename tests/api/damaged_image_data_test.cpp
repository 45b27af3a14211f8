// Image data that ends early or is damaged is reported, never passed off as the image: the
// rows decoded before the damage are delivered, and the request fails with status 3 and
// "Unexpected End of PNG File reached." (the interlace message for an interlaced image). The
// request that delivers the last row also reads the stream to its end, so a cut or wrong
// Adler-32 there fails it too. Bytes after the end of the zlib stream are no damage.
#include <algorithm>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/conformance_set.h"
#include "support/last_error.h"
#include "support/oracle.h"
#include "support/plugin_image.h"
#include "support/png_chunks.h"
#include "support/png_writer.h"
#include "support/suite_files.h"

namespace kxtest {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

constexpr const char *kDataEnds = "Unexpected End of PNG File reached.";
constexpr uint8_t kHostFill = 0x33;
constexpr const char *kInterlacedDataEnds = "Error - unable to read a portion of an interlaced PNG file.";

// What a host gets from one request for every row of the file.
struct Outcome {
    int32_t init = 0, rows = 0;
    std::string message;
    uint32_t height = 0, stride = 0;
    Bytes buffer;
    // Image row y (top-down numbering) as the DIB holds it.
    Bytes row(uint32_t y) const {
        const size_t at = size_t{height - 1 - y} * stride;
        return Bytes(buffer.begin() + at, buffer.begin() + at + stride);
    }
};

Outcome decode(const Bytes &png) {
    Outcome o;
    PluginImage image(png);
    KXDLimg_name(nullptr); // error 4: a request that succeeds leaves it
    o.init = image.init();
    if (o.init == STATUS_OK && image.build_dib() == STATUS_OK && image.open() == STATUS_OK) {
        o.height = image.dib().height;
        o.stride = image.dib().stride;
        o.buffer.assign(size_t{o.height} * o.stride, 0);
        o.rows = KXDLread_rows(image.handle(), o.buffer.data(), o.height, o.stride, 0, nullptr);
    }
    o.message = last_error();
    return o;
}

struct Header {
    uint32_t width = 0, height = 0;
    uint8_t depth = 0, type = 0, interlace = 0;
    size_t filteredRow() const { return packed_row_bytes(width, bits_per_pixel(depth, type)) + 1; }
};

Header header_of(const Bytes &png) {
    Header h;
    for (const Chunk &c : parse_chunks(png))
        if (c.type == "IHDR" && c.data.size() == 13) {
            h.width = uint32_t{c.data[0]} << 24 | c.data[1] << 16 | c.data[2] << 8 | c.data[3];
            h.height = uint32_t{c.data[4]} << 24 | c.data[5] << 16 | c.data[6] << 8 | c.data[7];
            h.depth = c.data[8];
            h.type = c.data[9];
            h.interlace = c.data[12];
        }
    return h;
}

// The damaged rows: those an image without interlace delivered are the first `rows` of the
// good decode, and every row after them is untouched (zero).
void expect_first_rows_only(const Outcome &damaged, const Outcome &good, uint32_t rows,
                            const std::string &what) {
    ASSERT_EQ(damaged.buffer.size(), good.buffer.size()) << what;
    for (uint32_t y = 0; y < damaged.height; ++y) {
        if (y < rows)
            EXPECT_EQ(damaged.row(y), good.row(y)) << what << ": row " << y;
        else
            EXPECT_EQ(damaged.row(y), Bytes(damaged.stride, 0)) << what << ": row " << y;
    }
}

TEST(DamagedImageData, EveryConformanceFileDamagedEachWay) {
    for (const fs::path &path : suite_files(SuiteFiles::Decodable)) {
        const std::string name = path.filename().string();
        const Bytes png = read_file(path.string());
        const Header h = header_of(png);
        const Bytes zdata = image_data_of(png);
        const ZlibInflated data = zlib_inflate(zdata);
        ASSERT_TRUE(data.ended) << name;
        const Bytes stream(zdata.begin(),
                           zdata.begin() + static_cast<std::ptrdiff_t>(data.streamLength));
        const Outcome good = decode(png);
        ASSERT_EQ(good.rows, STATUS_OK) << name;
        const char *endMessage = h.interlace ? kInterlacedDataEnds : kDataEnds;

        // Junk after the stream, as many writers leave: the image as it was.
        Bytes junk = stream;
        junk.insert(junk.end(), {0xDE, 0xAD, 0xBE, 0xEF, 0, 0, 0, 0, 0x78, 0x9C, 1, 2, 3});
        const Outcome withJunk = decode(with_image_data(png, junk));
        EXPECT_EQ(withJunk.rows, STATUS_OK) << name << " with junk";
        EXPECT_EQ(withJunk.message, "Invalid image handle.") << name << " with junk";
        EXPECT_TRUE(withJunk.buffer == good.buffer) << name << " with junk";

        // A complete stream of half the image data.
        const Bytes half(data.bytes.begin(),
                         data.bytes.begin() + static_cast<std::ptrdiff_t>(data.bytes.size() / 2));
        const Outcome short_ = decode(with_image_data(png, zlib_compress(half, 6)));
        EXPECT_EQ(short_.rows, STATUS_READ_ERROR) << name << " half the data";
        EXPECT_EQ(short_.message, endMessage) << name << " half the data";
        if (!h.interlace)
            expect_first_rows_only(short_, good, static_cast<uint32_t>(half.size() / h.filteredRow()),
                                   name + " half the data");

        // The stream cut in half: every row its bytes inflate to.
        const Bytes cut(stream.begin(),
                        stream.begin() + static_cast<std::ptrdiff_t>(stream.size() / 2));
        const Outcome cutShort = decode(with_image_data(png, cut));
        EXPECT_EQ(cutShort.rows, STATUS_READ_ERROR) << name << " cut in half";
        EXPECT_EQ(cutShort.message, endMessage) << name << " cut in half";
        if (!h.interlace)
            expect_first_rows_only(cutShort, good,
                                   static_cast<uint32_t>(zlib_inflate(cut).bytes.size() /
                                                         h.filteredRow()),
                                   name + " cut in half");

        // A wrong Adler-32: every row is there, and the request that delivered the last one
        // fails.
        Bytes wrongSum = stream;
        wrongSum.back() ^= 0x01;
        const Outcome sum = decode(with_image_data(png, wrongSum));
        EXPECT_EQ(sum.rows, STATUS_READ_ERROR) << name << " wrong Adler-32";
        EXPECT_EQ(sum.message, endMessage) << name << " wrong Adler-32";
        EXPECT_TRUE(sum.buffer == good.buffer) << name << " wrong Adler-32";

        // Invalid header values: refused before any row.
        std::vector<Chunk> chunks = parse_chunks(png);
        chunks[0].data[8] = 3; // a bit depth no colour type has
        const Outcome header = decode(png_bytes(chunks));
        EXPECT_EQ(header.init, STATUS_READ_ERROR) << name << " bit depth 3";
        EXPECT_EQ(header.message, "Invalid PNG header information.") << name << " bit depth 3";
    }
}

// The set's damaged copies, each beside the file it was made from. A file cut anywhere has no
// end chunk, and the header walk refuses it. Damage inside the image data fails the request,
// which delivers the rows zlib inflated before the first changed byte as they were; a wrong
// checksum fails it after every row; an undefined filter type in the middle row fails it after
// the rows above that one, and leaves the rest of the buffer alone.
TEST(DamagedImageData, TheSetsDamagedCopiesAreReportedAsDamaged) {
    std::set<Damage> seen;
    for (const fs::path &path : conformance_set_files()) {
        const DamagedCopy copy = damaged_copy(path.filename().string());
        if (copy.damage == Damage::None)
            continue;
        seen.insert(copy.damage);
        const std::string name = path.filename().string();
        const Bytes png = read_file(path.string());
        const Bytes original = read_file((path.parent_path() / copy.original).string());
        ASSERT_FALSE(original.empty()) << name << ": no " << copy.original;
        const Header h = header_of(original);
        const Outcome good = decode(original), damaged = decode(png);
        ASSERT_EQ(good.rows, STATUS_OK) << copy.original;
        const char *endMessage = h.interlace ? kInterlacedDataEnds : kDataEnds;
        switch (copy.damage) {
        case Damage::CutInHeader:
        case Damage::CutInImageData:
        case Damage::CutBeforeEnd:
            EXPECT_EQ(damaged.init, STATUS_READ_ERROR) << name;
            EXPECT_EQ(damaged.message, "Error reading from file.") << name;
            break;
        case Damage::FlippedBit: {
            EXPECT_EQ(damaged.init, STATUS_OK) << name;
            EXPECT_EQ(damaged.rows, STATUS_READ_ERROR) << name;
            EXPECT_EQ(damaged.message, endMessage) << name;
            if (h.interlace)
                break;
            const Bytes before = zlib_inflate(image_data_of(original)).bytes;
            const Bytes after = zlib_inflate(image_data_of(png)).bytes;
            const size_t same = static_cast<size_t>(
                std::mismatch(after.begin(), after.end(), before.begin(), before.end()).first -
                after.begin());
            for (uint32_t y = 0; y < same / h.filteredRow(); ++y)
                EXPECT_EQ(damaged.row(y), good.row(y)) << name << ": row " << y;
            break;
        }
        case Damage::WrongAdler32:
            EXPECT_EQ(damaged.rows, STATUS_READ_ERROR) << name;
            EXPECT_EQ(damaged.message, endMessage) << name;
            EXPECT_TRUE(damaged.buffer == good.buffer) << name;
            break;
        case Damage::UndefinedFilterType: {
            // libpng refuses the row too.
            ExpectedDib expected;
            std::string why;
            EXPECT_FALSE(oracle_decode(png, expected, why)) << name;
            EXPECT_EQ(damaged.init, STATUS_OK) << name;
            EXPECT_EQ(damaged.rows, STATUS_READ_ERROR) << name;
            EXPECT_EQ(damaged.message, endMessage) << name;
            if (!h.interlace)
                expect_first_rows_only(damaged, good, h.height / 2, name);
            break;
        }
        case Damage::None:
            break;
        }
    }
    EXPECT_EQ(seen.size(), 6u) << "every kind of damage has copies";
}

// 40 rows of stored data, so that the rows lie evenly through it.
struct Fixture {
    Bytes png, stream;
    ExpectedDib expected;
    Fixture() {
        EncodeOptions opts;
        opts.level = 0;
        png = encode_png(random_image(5, 40, 8, 0, 14), opts);
        stream = image_data_of(png);
        std::string why;
        EXPECT_TRUE(oracle_decode(png, expected, why)) << why;
    }
    Bytes row(uint32_t y) const {
        const size_t at = size_t{expected.height - 1 - y} * expected.stride;
        return Bytes(expected.rows.begin() + at, expected.rows.begin() + at + expected.stride);
    }
};

// Bands of 10 rows; returns each band's status, checking every row it delivered.
std::vector<int32_t> read_in_bands(PluginImage &image, const Fixture &f, uint32_t bands) {
    std::vector<int32_t> statuses;
    for (uint32_t b = 0; b < bands; ++b) {
        Bytes buffer(10 * size_t{f.expected.stride}, 0);
        statuses.push_back(
            KXDLread_rows(image.handle(), buffer.data(), 10, f.expected.stride, 0, nullptr));
        for (uint32_t k = 0; k < 10 && b * 10 + k < 40; ++k) {
            const Bytes got(buffer.begin() + (9 - k) * f.expected.stride,
                            buffer.begin() + (10 - k) * f.expected.stride);
            if (got != Bytes(f.expected.stride, 0)) {
                EXPECT_EQ(got, f.row(b * 10 + k)) << "band " << b << " row " << k;
            }
        }
    }
    return statuses;
}

TEST(DamagedImageData, BandsBeforeTheCutSucceedAndEveryLaterRequestFailsUntilARestart) {
    const Fixture f;
    const Bytes cut(f.stream.begin(),
                    f.stream.begin() + static_cast<std::ptrdiff_t>(f.stream.size() * 5 / 8));
    PluginImage image(with_image_data(f.png, cut));
    ASSERT_EQ(image.init(), STATUS_OK);
    ASSERT_EQ(image.build_dib(), STATUS_OK);
    ASSERT_EQ(image.open(), STATUS_OK);
    // Rows 0 to about 24 are in the data: the first two bands are whole, the third is not.
    const std::vector<int32_t> expected = {STATUS_OK, STATUS_OK, STATUS_READ_ERROR,
                                           STATUS_READ_ERROR, STATUS_READ_ERROR};
    EXPECT_EQ(read_in_bands(image, f, 5), expected);
    EXPECT_EQ(last_error(), kDataEnds);
    // A request of no rows asks for nothing the data lacks.
    EXPECT_EQ(KXDLread_rows(image.handle(), nullptr, 0, f.expected.stride, 0, nullptr), STATUS_OK);
    // Forward is no rewind: the same end. Back to the start: the same bands again.
    EXPECT_EQ(image.set_row(38), STATUS_OK);
    EXPECT_EQ(read_in_bands(image, f, 1), std::vector<int32_t>{STATUS_READ_ERROR});
    EXPECT_EQ(image.set_row(0), STATUS_OK);
    EXPECT_EQ(read_in_bands(image, f, 5), expected);
    // Released and reopened, reading goes on at the row where the data ended: no further.
    EXPECT_EQ(image.close_keep(), STATUS_OK);
    EXPECT_EQ(image.open(), STATUS_OK);
    EXPECT_EQ(read_in_bands(image, f, 1), std::vector<int32_t>{STATUS_READ_ERROR});
}

TEST(DamagedImageData, TheRequestThatDeliversTheLastRowChecksTheStreamsEnd) {
    const Fixture f;
    Bytes wrongSum = f.stream;
    wrongSum.back() ^= 0x80;
    const Bytes noSum(f.stream.begin(), f.stream.end() - 4);
    struct Case {
        const char *what;
        Bytes stream;
        int32_t last;
    };
    const Case cases[] = {{"intact", f.stream, STATUS_OK},
                          {"a wrong Adler-32", wrongSum, STATUS_READ_ERROR},
                          {"the Adler-32 missing", noSum, STATUS_READ_ERROR}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        PluginImage image(with_image_data(f.png, c.stream));
        ASSERT_EQ(image.init(), STATUS_OK);
        ASSERT_EQ(image.build_dib(), STATUS_OK);
        ASSERT_EQ(image.open(), STATUS_OK);
        // Every row arrives; only the last band's request, and every one after it, knows.
        EXPECT_EQ(read_in_bands(image, f, 5),
                  (std::vector<int32_t>{STATUS_OK, STATUS_OK, STATUS_OK, c.last, c.last}));
        EXPECT_EQ(KXDLread_rows(image.handle(), nullptr, 0, f.expected.stride, 0, nullptr), c.last);
    }
}

TEST(DamagedImageData, InterlacedDataCutShortUsesTheInterlaceMessage) {
    EncodeOptions opts;
    opts.interlace = true;
    const Bytes png = encode_png(random_image(16, 16, 8, 2, 5), opts);
    const Bytes stream = image_data_of(png);
    PluginImage image(
        with_image_data(png, Bytes(stream.begin(),
                                   stream.begin() + static_cast<std::ptrdiff_t>(stream.size() / 2))));
    ASSERT_EQ(image.init(), STATUS_OK);
    ASSERT_EQ(image.build_dib(), STATUS_OK);
    ASSERT_EQ(image.open(), STATUS_OK);
    image.read_expecting(STATUS_READ_ERROR, 16);
    EXPECT_EQ(last_error(), kInterlacedDataEnds);
}

// Junk after the stream spread over further IDAT chunks, and requests past the last row: the
// image is whole.
TEST(DamagedImageData, JunkInLaterImageDataChunksIsNoDamage) {
    const Fixture f;
    std::vector<Chunk> chunks;
    for (const Chunk &c : parse_chunks(f.png)) {
        chunks.push_back(c);
        if (c.type == "IDAT") {
            chunks.push_back(make_chunk("IDAT", {1, 2, 3, 4, 5}));
            chunks.push_back(make_chunk("IDAT", Bytes(40000, 0xFF)));
        }
    }
    PluginImage image(png_bytes(chunks));
    ASSERT_EQ(image.init(), STATUS_OK);
    ASSERT_EQ(image.build_dib(), STATUS_OK);
    ASSERT_EQ(image.open(), STATUS_OK);
    EXPECT_EQ(read_in_bands(image, f, 6), std::vector<int32_t>(6, STATUS_OK));
}

} // namespace
} // namespace kxtest

namespace kxtest {
namespace {

// A row whose filter type is none of the five is damaged data, and a failing request touches
// only the rows (of an interlaced image: the pixels) it delivered: the host's other bytes stay
// as they were, the red/blue exchange and the 2-bit widening included. Each case's bad row
// `bad` counts the filtered rows in the data's order (every pass's, when interlaced).
TEST(DamagedImageData, AnUndefinedFilterTypeEndsTheRowsAndTheHostsBytesStay) {
    struct Case {
        const char *what;
        uint32_t width, height;
        uint8_t bitDepth, colorType;
        bool interlace;
        uint32_t bad;
        uint8_t type;
    };
    const Case cases[] = {
        {"RGB, the eighth row", 9, 12, 8, 2, false, 7, 5},
        {"RGBA, the first row", 9, 12, 8, 6, false, 0, 255},
        {"16-bit RGB, the last row", 9, 12, 16, 2, false, 11, 7},
        {"2-bit palette, widened rows", 13, 12, 2, 3, false, 5, 9},
        {"grey", 40, 12, 8, 0, false, 3, 200},
        {"RGB rows too long to go together in one fill, after a Paeth row", 3000, 12, 8, 2, false,
         4, 5},
        {"RGBA rows too long to go together in one fill, after a Paeth row", 3000, 12, 8, 6, false,
         9, 255},
        {"interlaced RGB, in pass 3", 16, 16, 8, 2, true, 7, 5},
        {"interlaced RGBA, in pass 6", 16, 16, 8, 6, true, 25, 6},
        {"interlaced 16-bit RGBA, in pass 0", 16, 16, 16, 6, true, 1, 100},
    };
    constexpr uint8_t kHostByte = 0x5A;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const Image img = random_image(c.width, c.height, c.bitDepth, c.colorType, c.bad + 3);
        EncodeOptions good;
        good.interlace = c.interlace;
        good.filters = {1, 2, 3, 4, 0};
        // The same rows in order, the bad one's type replaced: every row before it, filtered the
        // same, decodes the same.
        uint32_t filteredRows = c.height;
        if (c.interlace) {
            filteredRows = 0;
            for (int p = 0; p < 7; ++p)
                if (pass_width(c.width, p) != 0)
                    filteredRows += pass_height(c.height, p);
        }
        EncodeOptions damaged = good;
        damaged.filters.clear();
        for (uint32_t k = 0; k < filteredRows; ++k)
            damaged.filters.push_back(k == c.bad ? c.type : good.filters[k % good.filters.size()]);
        PluginImage clean(encode_png(img, good));
        const Bytes whole = clean.decode_all();
        const uint32_t stride = clean.dib().stride;

        PluginImage image(encode_png(img, damaged));
        ASSERT_EQ(image.init(), STATUS_OK);
        ASSERT_EQ(image.build_dib(), STATUS_OK);
        ASSERT_EQ(image.open(), STATUS_OK);
        Bytes buffer(whole.size(), kHostByte);
        EXPECT_EQ(KXDLread_rows(image.handle(), buffer.data(), c.height, stride, 0, nullptr),
                  STATUS_READ_ERROR);
        EXPECT_EQ(last_error(), c.interlace ? kInterlacedDataEnds : kDataEnds);

        // What the request delivered: the rows before the bad one, or the pixels of the pass
        // rows before it; every other byte is the host's.
        const uint32_t dibBytes = clean.dib().bitCount / 8;
        Bytes expected(whole.size(), kHostByte);
        if (!c.interlace) {
            for (uint32_t y = 0; y < c.bad; ++y)
                std::copy_n(whole.begin() + static_cast<std::ptrdiff_t>((c.height - 1 - y) * stride),
                            stride,
                            expected.begin() +
                                static_cast<std::ptrdiff_t>((c.height - 1 - y) * stride));
        } else {
            uint32_t k = 0;
            for (int p = 0; p < 7 && k < c.bad; ++p) {
                if (pass_width(c.width, p) == 0)
                    continue;
                for (uint32_t j = 0; j < pass_height(c.height, p) && k < c.bad; ++j, ++k) {
                    const uint32_t y = kAdam7[p].y0 + j * kAdam7[p].dy;
                    const size_t row = size_t{c.height - 1 - y} * stride;
                    for (uint32_t x = kAdam7[p].x0; x < c.width; x += kAdam7[p].dx)
                        std::copy_n(whole.begin() + static_cast<std::ptrdiff_t>(row + x * dibBytes),
                                    dibBytes,
                                    expected.begin() +
                                        static_cast<std::ptrdiff_t>(row + x * dibBytes));
                }
            }
        }
        EXPECT_EQ(buffer, expected);

        // Later requests meet the same damage, and leave the host's bytes alone.
        Bytes more(stride, kHostByte);
        EXPECT_EQ(KXDLread_rows(image.handle(), more.data(), 1, stride, 0, nullptr),
                  STATUS_READ_ERROR);
        EXPECT_EQ(more, Bytes(stride, kHostByte));
        // A rewind decodes the same rows and meets the same damage again.
        ASSERT_EQ(image.set_row(0), STATUS_OK);
        Bytes again(whole.size(), kHostByte);
        EXPECT_EQ(KXDLread_rows(image.handle(), again.data(), c.height, stride, 0, nullptr),
                  STATUS_READ_ERROR);
        EXPECT_EQ(again, expected);
    }
}

// Bands before the bad row are whole; the band that holds it fails, and so does every band
// after it until a rewind.
TEST(DamagedImageData, BandsBeforeAnUndefinedFilterTypeSucceed) {
    const Image img = random_image(30, 20, 8, 2, 4);
    EncodeOptions opts;
    opts.filters = std::vector<uint8_t>(20, 4);
    opts.filters[11] = 8;
    PluginImage image(encode_png(img, opts));
    ASSERT_EQ(image.init(), STATUS_OK);
    ASSERT_EQ(image.build_dib(), STATUS_OK);
    ASSERT_EQ(image.open(), STATUS_OK);
    const uint32_t stride = image.dib().stride;
    std::vector<int32_t> statuses;
    for (uint32_t band = 0; band < 4; ++band) {
        Bytes rows(5 * size_t{stride}, kHostFill);
        statuses.push_back(KXDLread_rows(image.handle(), rows.data(), 5, stride, 0, nullptr));
    }
    EXPECT_EQ(statuses,
              (std::vector<int32_t>{STATUS_OK, STATUS_OK, STATUS_READ_ERROR, STATUS_READ_ERROR}));
    EXPECT_EQ(last_error(), kDataEnds);
}

} // namespace
} // namespace kxtest
