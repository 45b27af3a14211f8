// Hosts that answer what a careful host would not, and handles no host was given: reads that
// report more than they were asked for (or -1), seeks that answer 0 as fseek does or a wrong
// position, handles next to an image's own, requests for rows the image does not have. The
// plug-in must take no byte from anywhere but the file, never loop, and lock nothing but its
// live images.
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/last_error.h"
#include "support/plugin_image.h"
#include "support/png_chunks.h"
#include "support/png_writer.h"

namespace kxtest {
namespace {

using ReadLie = MemHost::ReadLie;
using SeekLie = MemHost::SeekLie;

// Where the first chunk of `type` keeps its data in `file` (a PNG stream from position 0).
uint32_t data_position(const std::vector<uint8_t> &file, const std::string &type) {
    size_t at = 8;
    while (at + 8 <= file.size()) {
        const uint32_t length = uint32_t{file[at]} << 24 | file[at + 1] << 16 | file[at + 2] << 8 |
                                file[at + 3];
        if (std::string(file.begin() + static_cast<long>(at) + 4,
                        file.begin() + static_cast<long>(at) + 8) == type)
            return static_cast<uint32_t>(at + 8);
        at += 12 + size_t{length};
    }
    ADD_FAILURE() << "no " << type << " chunk";
    return 0;
}

// ---- Reads that answer more than they were asked for ------------------------------------

struct ReadLieCase {
    const char *name;
    ReadLie lie;
};
const ReadLieCase kReadLies[] = {{"larger count", ReadLie::LargerCount},
                                 {"minus one", ReadLie::MinusOne}};

// A metadata chunk whose read fails: no option comes of it (it would have been the bytes its
// stack buffer held before, code and heap addresses among them).
TEST(HostileHost, AChunkReadAnsweringMoreThanAskedRecordsNothing) {
    EncodeOptions options;
    options.beforeIdat = {make_chunk("gAMA", std::vector<uint8_t>(200, 0x3C)),
                          make_chunk("prVt", std::vector<uint8_t>(20, 0x42))};
    const std::vector<uint8_t> png = encode_png(random_image(5, 5, 8, 2, 3), options);
    for (const ReadLieCase &c : kReadLies) {
        SCOPED_TRACE(c.name);
        PluginImage image(png);
        const uint32_t gama = data_position(png, "gAMA");
        const uint32_t prvt = data_position(png, "prVt");
        image.host().lie_on_reads(c.lie, 1, gama, gama + 1);
        ASSERT_EQ(image.init(), STATUS_OK);
        EXPECT_TRUE(image.option("PNG_gAMA").empty());
        EXPECT_EQ(image.option("PNG_prVt"),
                  std::vector<uint8_t>(20, 0x42)); // the next chunk is whole
        image.close();
        // The same for a short chunk read whole onto the stack.
        PluginImage second(png);
        second.host().lie_on_reads(c.lie, 1, prvt, prvt + 1);
        ASSERT_EQ(second.init(), STATUS_OK);
        EXPECT_TRUE(second.option("PNG_prVt").empty());
        EXPECT_EQ(second.option("PNG_gAMA"), std::vector<uint8_t>(200, 0x3C));
    }
}

// The fields read straight into the record (image header, physical size) take nothing from a
// read that failed: what it left in the buffer (0xEE bytes here) is not the file's. An image
// header read so is all zeros, which no image has: the image is refused as such.
TEST(HostileHost, FieldReadsAnsweringMoreThanAskedReadAsZeros) {
    EncodeOptions options;
    options.beforeIdat = {phys_chunk(2835, 2835, 1)};
    const std::vector<uint8_t> png = encode_png(random_image(5, 5, 8, 2, 3), options);
    for (const ReadLieCase &c : kReadLies) {
        SCOPED_TRACE(c.name);
        for (const char *type : {"IHDR", "pHYs"}) {
            SCOPED_TRACE(type);
            PluginImage image(png);
            const uint32_t at = data_position(png, type);
            image.host().lie_on_reads(c.lie, 1, at, at + 1);
            if (std::string(type) == "IHDR") {
                EXPECT_EQ(image.init(), STATUS_READ_ERROR);
                EXPECT_EQ(last_error(), "Invalid PNG header information.");
                continue;
            }
            ASSERT_EQ(image.init(), STATUS_OK);
            image.build_dib();
            const std::vector<uint8_t> &h = image.dib().block;
            ASSERT_GE(h.size(), 40u);
            EXPECT_EQ(image.dib().width, 5u);
            EXPECT_EQ(h[24] | h[25] << 8 | h[26] << 16 | h[27] << 24, 0);
        }
    }
}

// Image data whose reads fail delivers no row: nothing is inflated from what the input block
// held before, which was the previous image's compressed data.
TEST(HostileHost, ImageDataReadsAnsweringMoreThanAskedDeliverNoRows) {
    // Image A: rows of a text that must not turn up anywhere in image B.
    Image a;
    a.width = 64;
    a.height = 64;
    a.bitDepth = 8;
    a.colorType = 0;
    for (uint32_t y = 0; y < a.height; ++y) {
        std::vector<uint8_t> row(a.width);
        for (uint32_t x = 0; x < a.width; ++x)
            row[x] = static_cast<uint8_t>("IMAGE-A-SECRET:"[(x + y) % 15]);
        a.rows.push_back(row);
    }
    const std::vector<uint8_t> pngA = encode_png(a);
    const std::vector<uint8_t> pngB = encode_png(random_image(64, 64, 8, 0, 5));
    for (const ReadLieCase &c : kReadLies) {
        SCOPED_TRACE(c.name);
        PluginImage first(pngA);
        first.decode_all();
        first.close();

        PluginImage image(pngB);
        const uint32_t idat = data_position(pngB, "IDAT");
        image.host().lie_on_reads(c.lie, 1, idat, idat + 1);
        ASSERT_EQ(image.init(), STATUS_OK);
        ASSERT_EQ(image.build_dib(), STATUS_OK);
        ASSERT_EQ(image.open(), STATUS_OK);
        const std::vector<uint8_t> rows = image.read_expecting(STATUS_READ_ERROR,
                                                               64); // the data ended
        EXPECT_GT(image.host().lies(), 0);
        EXPECT_TRUE(std::all_of(rows.begin(), rows.end(), [](uint8_t b) { return b == 0; }))
            << "rows were delivered from data the host never supplied";
    }
}

// ---- Seeks that do not answer the position --------------------------------------------

struct SeekLieCase {
    const char *name;
    SeekLie lie;
    uint32_t every;
};

// The header walk sees every chunk's data position as 0 (or short of where it is): it must
// end with status 3 and error 2 instead of walking the same chunks for ever. Behind this
// prefix a walk that takes 0 for IHDR's data position steps over 13 + 4 bytes from there and
// finds, at 17, a chunk header of length 13 again: the same step for ever.
TEST(HostileHost, AWalkWhosePositionsDoNotMoveOnFailsWithAReadError) {
    std::vector<uint8_t> file(32, 0xA5);
    const uint8_t loop[8] = {0, 0, 0, 13, 't', 'E', 'X', 't'};
    std::copy(loop, loop + 8, file.begin() + 17);
    const std::vector<uint8_t> png = encode_png(random_image(3, 3, 8, 2, 1));
    file.insert(file.end(), png.begin(), png.end());
    const SeekLieCase cases[] = {{"answers 0", SeekLie::Zero, 1},
                                 {"answers 0 now and then", SeekLie::Zero, 3},
                                 {"answers wrong positions", SeekLie::Wrong, 1},
                                 {"answers a wrong position now and then", SeekLie::Wrong, 2}};
    for (const SeekLieCase &c : cases) {
        SCOPED_TRACE(c.name);
        PluginImage image(file, 32);
        image.host().lie_on_seeks(c.lie, c.every);
        const int32_t status = image.init(); // returns, whichever seeks lie
        if (c.every == 1) {
            EXPECT_EQ(status, STATUS_READ_ERROR);
            EXPECT_EQ(image.handle(), nullptr);
            EXPECT_EQ(last_error(), "Error reading from file.");
        }
    }
}

// Once the image is open, the image-data reader meets a host whose positions answer 0. The
// first IDAT chunk is empty, so the next header would be read at 0 + 0 + 4, and behind this
// prefix an empty IDAT chunk header stands at position 4: the reader would read it again and
// again.
TEST(HostileHost, AnImageDataReaderWhosePositionsDoNotMoveOnStops) {
    std::vector<uint8_t> file = {0xA5, 0xA5, 0xA5, 0xA5, 0,    0,    0,    0,
                                 'I',  'D',  'A',  'T',  0xA5, 0xA5, 0xA5, 0xA5};
    EncodeOptions options;
    options.idatSizes = {0, 1u << 20};
    const std::vector<uint8_t> png = encode_png(random_image(8, 8, 8, 2, 4), options);
    file.insert(file.end(), png.begin(), png.end());
    PluginImage image(file, 16);
    ASSERT_EQ(image.init(), STATUS_OK);
    ASSERT_EQ(image.build_dib(), STATUS_OK);
    ASSERT_EQ(image.open(), STATUS_OK);
    image.host().lie_on_seeks(SeekLie::Zero);
    image.read_expecting(STATUS_READ_ERROR, 8); // returns: the image data ended at the empty chunk
    EXPECT_GT(image.host().lies(), 0);
}

// KXDLopen and KXDLset_row check the positions the host reports as the walk does.
TEST(HostileHost, OpenAndSetRowReportAHostThatLosesItsPlace) {
    const std::vector<uint8_t> png = encode_png(random_image(6, 6, 8, 2, 9));
    for (SeekLie lie : {SeekLie::Zero, SeekLie::Wrong}) {
        PluginImage image(png);
        ASSERT_EQ(image.init(), STATUS_OK);
        ASSERT_EQ(image.build_dib(), STATUS_OK);
        image.host().lie_on_seeks(lie);
        KXDLimg_name(nullptr); // error 4, which the failures below must replace
        EXPECT_EQ(image.open(), STATUS_READ_ERROR);
        EXPECT_EQ(last_error(), "Error reading from file.");
        KXDLimg_name(nullptr);
        EXPECT_EQ(image.set_row(0), STATUS_READ_ERROR);
        EXPECT_EQ(last_error(), "Error reading from file.");
        // Reopened through the host: the position after the reopen is checked too.
        image.host().lie_on_seeks(SeekLie::None);
        EXPECT_EQ(image.close_keep(), STATUS_OK);
        image.host().lie_on_seeks(lie);
        EXPECT_EQ(image.open(), STATUS_READ_ERROR);
        // An honest host again: everything works as before.
        image.host().lie_on_seeks(SeekLie::None);
        EXPECT_EQ(image.open(), STATUS_OK);
        EXPECT_EQ(image.set_row(0), STATUS_OK);
    }
}

// ---- Forged and freed handles -----------------------------------------------------------

// The handles next to an image's name its other blocks (row pair, stream buffers, inflater
// state) in a fresh table: none of them, nor the image's once freed, locks as an image, and
// the image reads on unharmed.
TEST(HostileHost, HandlesNextToAnImagesAndFreedOnesAreRefused) {
    const Image picture = random_image(40, 30, 8, 6, 21);
    const std::vector<uint8_t> png = encode_png(picture);
    PluginImage reference(png);
    const std::vector<uint8_t> expected = reference.decode_all();
    reference.close();

    PluginImage image(png);
    ASSERT_EQ(image.init(), STATUS_OK);
    ASSERT_EQ(image.build_dib(), STATUS_OK);
    ASSERT_EQ(image.open(), STATUS_OK);
    const auto base = reinterpret_cast<uintptr_t>(image.handle());
    for (int d : {-3, -2, -1, 1, 2, 3, 4, 5, 6, 7, 8}) {
        SCOPED_TRACE(d);
        expect_handle_refused(reinterpret_cast<ImageHandle>(base + static_cast<uintptr_t>(d)));
    }
    EXPECT_EQ(image.read(picture.height), expected);
    const ImageHandle freed = image.handle();
    image.close();
    expect_handle_refused(freed);
}

// ---- Requests for rows the image does not have ------------------------------------------

// The rows of a request past the image's last row lie at the start of the host's buffer; here
// that start is a page nothing may touch. They are neither decoded nor passed over by the final
// red/blue exchange.
TEST(HostileHost, RowsPastTheImagesLastAreNotTouched) {
    const long page = sysconf(_SC_PAGESIZE);
    const Image picture = random_image(1, 4, 8, 2, 8); // RGB: the final passes exchange red and blue
    const std::vector<uint8_t> png = encode_png(picture);
    PluginImage reference(png);
    const std::vector<uint8_t> expected = reference.decode_all();
    reference.close();
    const uint32_t stride = 4, beyond = static_cast<uint32_t>(page) / stride;

    void *mapping = mmap(nullptr, 2 * static_cast<size_t>(page), PROT_READ | PROT_WRITE,
                         MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(mapping, MAP_FAILED);
    auto *buffer = static_cast<uint8_t *>(mapping);
    ASSERT_EQ(mprotect(buffer, static_cast<size_t>(page), PROT_NONE), 0);

    PluginImage image(png);
    ASSERT_EQ(image.init(), STATUS_OK);
    ASSERT_EQ(image.build_dib(), STATUS_OK);
    ASSERT_EQ(image.open(), STATUS_OK);
    EXPECT_EQ(KXDLread_rows(image.handle(), buffer, beyond + picture.height, stride, 0, nullptr),
              STATUS_OK);
    EXPECT_EQ(std::vector<uint8_t>(buffer + page, buffer + page + expected.size()), expected);
    // And once the image is complete, a further request touches nothing at all.
    EXPECT_EQ(KXDLread_rows(image.handle(), buffer, beyond, stride, 0, nullptr), STATUS_OK);
    munmap(mapping, 2 * static_cast<size_t>(page));
}

// Requests no careful host makes: every row there could be at stride 0, on an image of
// 2^31 - 1 rows of one pixel (whose host asks for that many rows) and on an ordinary one; rows
// for a null buffer.
TEST(HostileHost, RequestsOfEveryRowAtStrideZeroAndNullBuffersReturn) {
    std::vector<Chunk> empty = {ihdr(1, 0x7FFFFFFFu, 8, 2),
                                make_chunk("IDAT", zlib_compress({0, 0, 0, 0}, 9)),
                                make_chunk("IEND", {})};
    const std::vector<uint8_t> tall = png_bytes(empty);
    const std::vector<uint8_t> ordinary = encode_png(random_image(9, 7, 8, 6, 2));
    for (const std::vector<uint8_t> *png : {&tall, &ordinary}) {
        PluginImage image(*png);
        ASSERT_EQ(image.init(), STATUS_OK);
        ASSERT_EQ(image.build_dib(), STATUS_OK);
        ASSERT_EQ(image.open(), STATUS_OK);
        // The tall image's data ends after its first row: those requests fail, and return.
        const int32_t ends = png == &tall ? STATUS_READ_ERROR : STATUS_OK;
        EXPECT_EQ(KXDLread_rows(image.handle(), nullptr, 5, 64, 0, nullptr), ends);
        EXPECT_EQ(KXDLread_rows(image.handle(), nullptr, 0xFFFFFFFFu, 0xFFFFFFFFu, 0, nullptr), ends);
        EXPECT_EQ(image.set_row(0), STATUS_OK);
        uint8_t one = 0xA5;
        EXPECT_EQ(KXDLread_rows(image.handle(), &one, 0xFFFFFFFFu, 0, 0, nullptr), ends);
        EXPECT_EQ(one, 0xA5);
    }
}

} // namespace
} // namespace kxtest
