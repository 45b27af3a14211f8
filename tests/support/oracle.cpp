/*
 * Works out from a PNG stream the DIB that a decoder should produce, and compares actual rows with
 * it. oracle_decode first walks the chunks itself for the header fields, then has libpng decode
 * the samples, and declines with a reason if the two disagree on the image's shape. From the
 * agreed fields it builds the header block and maps each row of samples into a bottom-up,
 * zero-padded buffer. compare_dib_rows then checks a caller's buffer against that result, looking
 * at pixel bits only.
 */
#include "oracle.h"

#include <png.h>

#include <algorithm>
#include <array>
#include <csetjmp>
#include <cstdio>
#include <cstring>

namespace kxtest {

namespace {

constexpr uint8_t kSignature[8] = {137, 80, 78, 71, 13, 10, 26, 10};

// PNG stores its integers highest byte first, while the DIB fields written by put_le32 go lowest
// first.
uint32_t be32(const uint8_t *p) {
    return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}

void put_le32(std::vector<uint8_t> &v, size_t at, uint32_t x) {
    for (int i = 0; i < 4; ++i)
        v[at + i] = static_cast<uint8_t>(x >> (8 * i));
}

// ---- The header fields as the plug-in's chunk walk leaves them ----------------------------

struct HeaderFields {
    uint32_t width = 0, height = 0;
    uint8_t bitDepth = 0, colorType = 0;
    // Room for 256 RGB entries. It starts zeroed, so entries that no PLTE supplies come out black.
    std::array<uint8_t, 768> palette{};
    // Stays 0 without a PLTE, and also when the last one's length is not a multiple of 3.
    uint32_t paletteCount = 0;
    uint32_t xPixelsPerUnit = 0, yPixelsPerUnit = 0;
    uint8_t physUnit = 0;
};

// Walks the chunks from the signature to IEND as the plug-in does: no CRC, no order, the
// latest chunk of a type wins, fixed-size records read from the data position on.
bool walk_header(const std::vector<uint8_t> &png, HeaderFields &h, std::string &why) {
    if (png.size() < 8 || std::memcmp(png.data(), kSignature, 8) != 0) {
        why = "no PNG signature";
        return false;
    }
    // 64 bits wide, because a damaged length can be close to 4 GiB and adding it must not wrap
    // back into the file.
    uint64_t pos = 8;
    for (;;) {
        if (pos + 8 > png.size()) {
            why = "the stream ends before IEND";
            return false;
        }
        uint32_t length = be32(&png[pos]);
        std::string type(reinterpret_cast<const char *>(&png[pos + 4]), 4);
        // Returns on the type alone; IEND's length and CRC are not looked at.
        if (type == "IEND")
            return true;
        uint64_t data = pos + 8;
        // Bounds a record by the file and not by the chunk's declared length, so an IHDR that
        // claims 5 bytes still has 13 read. It sets the reason itself, and callers only return
        // false.
        auto record = [&](size_t n) -> const uint8_t * {
            if (data + n > png.size()) {
                why = type + " record runs off the end of the file";
                return nullptr;
            }
            return &png[data];
        };
        if (type == "IHDR") {
            const uint8_t *p = record(13);
            if (p == nullptr)
                return false;
            h.width = be32(p);
            h.height = be32(p + 4);
            h.bitDepth = p[8];
            h.colorType = p[9];
        } else if (type == "PLTE") {
            // Checked before the copy, which would otherwise run past the palette: 768 bytes pass,
            // 769 do not.
            if (length > h.palette.size()) {
                why = "PLTE of more than 256 entries: its colour table is left open";
                return false;
            }
            const uint8_t *p = record(length);
            if (p == nullptr)
                return false;
            // Overwrites only the first length bytes, so a shorter second PLTE leaves the tail of
            // the first in place.
            std::copy(p, p + length, h.palette.begin());
            h.paletteCount = length % 3 == 0 ? length / 3 : 0;
        } else if (type == "pHYs") {
            const uint8_t *p = record(9);
            if (p == nullptr)
                return false;
            h.xPixelsPerUnit = be32(p);
            h.yPixelsPerUnit = be32(p + 4);
            h.physUnit = p[8];
        }
        // Skips the data and the 4 CRC bytes. An IHDR at 8 has its data at 16, so the next chunk
        // starts at 16 + 13 + 4 = 33.
        pos = data + uint64_t{length} + 4;
    }
}

// Depth 2 widens to 4 and depth 16 narrows to 8, since the DIB rows here use neither. Colour types
// 2, 4 and 6 then override the depth. Type 6 matches both tests, so the one for 32 has to come
// last.
uint32_t dib_bit_count(uint8_t bitDepth, uint8_t colorType) {
    uint32_t bits = bitDepth == 2 ? 4 : bitDepth == 16 ? 8 : bitDepth;
    if (colorType == 2 || colorType == 6)
        bits = 24;
    if (colorType == 4 || colorType == 6)
        bits = 32;
    return bits;
}

std::vector<uint8_t> header_block(const HeaderFields &h, uint32_t bitCount, uint32_t n) {
    // 40 header bytes, n entries of 4 and 4 more bytes that stay zero. With n = 2 the block has 52
    // bytes, the entries filling 40 to 47.
    std::vector<uint8_t> b(44 + 4 * size_t{n}, 0);
    put_le32(b, 0, 40);
    put_le32(b, 4, h.width);
    put_le32(b, 8, h.height);
    b[12] = 1; // planes
    b[14] = static_cast<uint8_t>(bitCount);
    // compression BI_RGB and biSizeImage stay 0
    put_le32(b, 24, h.physUnit == 1 ? h.xPixelsPerUnit : 0);
    // Unit 1 in pHYs is the metre, which is also the DIB's unit, so the value carries over
    // unchanged. For other units the resolution is left at 0.
    put_le32(b, 28, h.physUnit == 1 ? h.yPixelsPerUnit : 0);
    put_le32(b, 32, n);
    // biClrImportant stays 0
    auto entry = [&](uint32_t i, uint8_t r, uint8_t g, uint8_t bl) {
        // A DIB colour entry is stored blue, green, red, and its fourth byte stays 0.
        b[40 + 4 * i] = bl;
        b[41 + 4 * i] = g;
        b[42 + 4 * i] = r;
    };
    // Grey images get a ramp and palette images their PLTE. Other colour types keep zeroed entries
    // even when a PLTE makes n nonzero. For grey too, n may come from a PLTE, hence the limits of
    // 2 and 16 on the short ramps.
    if (h.colorType == 0) {
        if (bitCount == 1) {
            for (uint32_t i = 0; i < std::min<uint32_t>(n, 2); ++i)
                entry(i, i ? 255 : 0, i ? 255 : 0, i ? 255 : 0);
        } else if (bitCount == 4) {
            // 17 * i stretches 0 to 15 over 0 to 255. A 2-bit grey of 2 becomes nibble 10 in
            // map_row and so shows as 170.
            for (uint32_t i = 0; i < std::min<uint32_t>(n, 16); ++i)
                entry(i, uint8_t(17 * i), uint8_t(17 * i), uint8_t(17 * i));
        } else {
            for (uint32_t i = 0; i < n; ++i)
                entry(i, uint8_t(i), uint8_t(i), uint8_t(i));
        }
    } else if (h.colorType == 3) {
        for (uint32_t i = 0; i < n; ++i)
            entry(i, h.palette[3 * i], h.palette[3 * i + 1], h.palette[3 * i + 2]);
    }
    return b;
}

// ---- libpng ---------------------------------------------------------------------------------

struct LibpngRun {
    // Borrowed, so the vector must outlive the run.
    const std::vector<uint8_t> *png = nullptr;
    size_t pos = 0;
    char message[256] = {};
    png_uint_32 width = 0, height = 0;
    int bitDepth = 0, colorType = 0, interlace = 0;
    std::vector<std::vector<uint8_t>> rows;
    std::vector<png_bytep> pointers; // here, not on run_libpng's stack, for the jump's sake
};

// Beyond this the oracle declines rather than let a damaged size take the machine's memory.
constexpr uint64_t kMaxSampleBytes = uint64_t{1} << 30;

// libpng requires its error handler not to return. The text goes into a fixed array, so no C++
// object is alive here when the jump skips this frame.
void on_error(png_structp png, png_const_charp msg) {
    auto *run = static_cast<LibpngRun *>(png_get_error_ptr(png));
    std::snprintf(run->message, sizeof run->message, "libpng: %s", msg);
    png_longjmp(png, 1);
}

void on_warning(png_structp, png_const_charp) {}

void on_read(png_structp png, png_bytep out, size_t n) {
    auto *run = static_cast<LibpngRun *>(png_get_io_ptr(png));
    // pos never exceeds the size, because it advances only by amounts that passed this test, so
    // the subtraction cannot wrap. png_error does not return.
    if (n > run->png->size() - run->pos)
        png_error(png, "read beyond the end of the file");
    std::memcpy(out, run->png->data() + run->pos, n);
    run->pos += n;
}

// Unknown chunks, critical ones too, become options in the plug-in; libpng is told they were
// handled so it does not refuse the file for them.
int on_unknown_chunk(png_structp, png_unknown_chunkp) { return 1; }

// Kept apart from oracle_decode so the jump back from libpng crosses no C++ object's lifetime.
bool run_libpng(LibpngRun &run) {
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &run, on_error, on_warning);
    if (png == nullptr) {
        std::snprintf(run.message, sizeof run.message, "libpng: no read struct");
        return false;
    }
    png_infop info = png_create_info_struct(png);
    // setjmp yields 0 when first called and nonzero when on_error jumps back, so one branch cleans
    // up both a missing info struct and a later failure. png and info are not changed between the
    // two, which keeps their values defined after the jump.
    if (info == nullptr || setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        return false;
    }
    png_set_read_fn(png, &run, on_read);
    // walk_header ignores CRCs, so libpng must also use chunks with a wrong CRC. The Adler-32
    // check of the compressed data is switched off below for the same leniency.
    png_set_crc_action(png, PNG_CRC_QUIET_USE, PNG_CRC_QUIET_USE);
    png_set_benign_errors(png, 1);
    png_set_option(png, PNG_IGNORE_ADLER32, PNG_OPTION_ON);
    // Lifts libpng's default limits on width and height; the bound that counts here is
    // kMaxSampleBytes.
    png_set_user_limits(png, 0x7FFFFFFF, 0x7FFFFFFF);
    png_set_read_user_chunk_fn(png, nullptr, on_unknown_chunk);

    png_read_info(png, info);
    png_get_IHDR(png, info, &run.width, &run.height, &run.bitDepth, &run.colorType, &run.interlace,
                 nullptr, nullptr);
    // Has png_read_image merge the Adam7 passes into whole rows. No sample transformations are
    // requested, so rows keep PNG's own packing, which map_row relies on.
    png_set_interlace_handling(png);
    png_read_update_info(png, info);
    size_t rowBytes = png_get_rowbytes(png, info);
    // Tested before the rows are allocated. At 40000 by 10000 with 4 bytes a pixel, the rows would
    // need 1,600,000,000 bytes, over the limit of 1,073,741,824.
    if (uint64_t{rowBytes} * run.height > kMaxSampleBytes)
        png_error(png, "image too large for the oracle");
    run.rows.assign(run.height, std::vector<uint8_t>(rowBytes, 0));
    run.pointers.resize(run.height);
    for (png_uint_32 y = 0; y < run.height; ++y)
        run.pointers[y] = run.rows[y].data();
    // Damaged data jumps back to setjmp from here; the rows may then be partly filled, and the
    // false result keeps them from being used.
    png_read_image(png, run.pointers.data());
    // png_read_end is left out: once the rows are in, what follows them changes no pixel.
    png_destroy_read_struct(&png, &info, nullptr);
    return true;
}

// ---- Samples to DIB pixels ------------------------------------------------------------------

unsigned sub_byte(const std::vector<uint8_t> &row, uint32_t x, unsigned bits) {
    // The leftmost pixel sits in the highest bits. For x = 5 at 2 bits, the bit offset is 10, so
    // byte 1 is shifted right by 4 and masked with 3.
    size_t bit = size_t{x} * bits;
    return (row[bit / 8] >> (8 - bits - bit % 8)) & ((1u << bits) - 1);
}

// One image row of samples into one DIB row (stride bytes, zero padding).
void map_row(const std::vector<uint8_t> &s, uint8_t *d, uint32_t width, int depth, int type) {
    // 16-bit samples are stored high byte first, so the first byte of each pair is the one that is
    // kept.
    const size_t sampleBytes = depth == 16 ? 2 : 1;
    auto sample = [&](uint32_t x, unsigned channels, unsigned c) { // high byte of a sample
        return s[(size_t{x} * channels + c) * sampleBytes];
    };
    if ((type == 0 || type == 3) && depth == 2) {
        // 2-bit values widen to 4-bit nibbles: grey v shows as 5v, an index stays itself.
        for (uint32_t x = 0; x < width; ++x) {
            unsigned v = sub_byte(s, x, 2) * (type == 0 ? 5 : 1);
            // ORs into the row, which must therefore start zeroed. The even pixel takes the high
            // nibble: grey byte 0x1B holds 0, 1, 2, 3 and becomes 0x05, 0xAF.
            d[x / 2] = static_cast<uint8_t>(d[x / 2] | (x % 2 ? v : v << 4));
        }
    } else if ((type == 0 || type == 3) && depth < 16) {
        // Depths 1, 4 and 8 are packed alike in PNG and DIB, so the bytes are copied as they are.
        size_t n = (size_t{width} * depth + 7) / 8;
        std::copy(s.begin(), s.begin() + n, d);
        // Clears the unused low bits of the last byte: 3 pixels at 1 bit give the mask 0xE0. A
        // wrapped 32-bit product would still have the right remainder by 8.
        if (unsigned tail = (width * depth) % 8)
            d[n - 1] = static_cast<uint8_t>(d[n - 1] & (0xFF00u >> tail));
    } else if (type == 0) {
        // Only 16-bit grey gets this far, as the smaller depths were taken above.
        for (uint32_t x = 0; x < width; ++x)
            d[x] = sample(x, 1, 0);
    } else if (type == 2) {
        // 2 - c turns PNG's red, green, blue into the DIB's blue, green, red.
        for (uint32_t x = 0; x < width; ++x)
            for (unsigned c = 0; c < 3; ++c)
                d[3 * x + c] = sample(x, 3, 2 - c);
    } else if (type == 4) {
        for (uint32_t x = 0; x < width; ++x) {
            // Grey fills all three colour bytes, and the alpha sample goes into the fourth.
            d[4 * x] = d[4 * x + 1] = d[4 * x + 2] = sample(x, 2, 0);
            d[4 * x + 3] = sample(x, 2, 1);
        }
    } else if (type == 6) {
        for (uint32_t x = 0; x < width; ++x) {
            for (unsigned c = 0; c < 3; ++c)
                d[4 * x + c] = sample(x, 4, 2 - c);
            d[4 * x + 3] = sample(x, 4, 3);
        }
    }
}

} // namespace

// Rounds up to whole bytes without the row padding: 5 pixels at 4 bits are 20 bits, so 3 bytes.
uint32_t dib_pixel_bytes(const ExpectedDib &e) {
    return static_cast<uint32_t>((uint64_t{e.width} * e.bitCount + 7) / 8);
}

// Marks the bits of the last byte that belong to pixels; those same 20 bits leave a tail of 4 and
// give 0xF0.
uint8_t dib_last_byte_mask(const ExpectedDib &e) {
    unsigned tail = static_cast<unsigned>((uint64_t{e.width} * e.bitCount) % 8);
    return tail == 0 ? 0xFF : static_cast<uint8_t>(0xFF00u >> tail);
}

bool oracle_decode(const std::vector<uint8_t> &png, ExpectedDib &out, std::string &why) {
    out = ExpectedDib{};
    HeaderFields h;
    if (!walk_header(png, h, why))
        return false;
    LibpngRun run;
    run.png = &png;
    if (!run_libpng(run)) {
        why = run.message;
        return false;
    }
    // The walk keeps the last IHDR, and libpng may have decoded by another. Mapping with
    // mismatched sizes could read past the sample rows, so such files are declined.
    if (run.width != h.width || run.height != h.height || run.bitDepth != h.bitDepth ||
        run.colorType != h.colorType) {
        why = "libpng read an IHDR other than the last one";
        return false;
    }
    out.width = h.width;
    out.height = h.height;
    out.bitDepth = h.bitDepth;
    out.colorType = h.colorType;
    out.interlaced = run.interlace != PNG_INTERLACE_NONE;
    out.bitCount = dib_bit_count(h.bitDepth, h.colorType);
    // A PLTE count wins even at 24 or 32 bits. Without one, 4 bits give 16 colours, 8 bits give
    // 256 and deeper images none.
    out.colorCount = h.paletteCount != 0 ? h.paletteCount
                     : out.bitCount <= 8 ? 1u << out.bitCount
                                         : 0;
    // Rows are padded to a multiple of 4 bytes: 5 pixels at 24 bits take 15 bytes and get a stride
    // of 16.
    out.stride = static_cast<uint32_t>(((uint64_t{h.width} * out.bitCount + 31) / 32) * 4);
    out.headerBlock = header_block(h, out.bitCount, out.colorCount);
    out.rows.assign(size_t{out.stride} * h.height, 0);
    // The DIB is stored bottom-up, so image row 0 lands in the last stride of the buffer.
    for (uint32_t y = 0; y < h.height; ++y)
        map_row(run.rows[y], &out.rows[size_t{h.height - 1 - y} * out.stride], h.width, h.bitDepth,
                h.colorType);
    // Moved only after map_row has read the rows for the last time.
    out.samples = std::move(run.rows);
    return true;
}

// A larger buffer is accepted and its excess ignored; row padding is not compared either. An empty
// string means that the rows agree.
std::string compare_dib_rows(const std::vector<uint8_t> &actual, const ExpectedDib &expected) {
    if (actual.size() < expected.rows.size())
        return "the buffer holds " + std::to_string(actual.size()) + " bytes, the image " +
               std::to_string(expected.rows.size());
    const uint32_t n = dib_pixel_bytes(expected);
    const uint8_t lastMask = dib_last_byte_mask(expected);
    for (uint32_t r = 0; r < expected.height; ++r) {
        for (uint32_t b = 0; b < n; ++b) {
            size_t at = size_t{r} * expected.stride + b;
            uint8_t mask = b + 1 == n ? lastMask : 0xFF;
            if (((actual[at] ^ expected.rows[at]) & mask) == 0)
                continue;
            char msg[160];
            // Reports the first difference only. Buffer rows count from the bottom of the image,
            // so with a height of 10, buffer row 0 is image row 9.
            std::snprintf(msg, sizeof msg,
                          "buffer row %u (image row %u), byte %u: got 0x%02X, expected 0x%02X"
                          " (pixel bits 0x%02X)",
                          r, expected.height - 1 - r, b, actual[at], expected.rows[at], mask);
            return msg;
        }
    }
    return "";
}

} // namespace kxtest
