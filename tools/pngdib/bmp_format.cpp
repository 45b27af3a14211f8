/*
 * Builds the header that a BMP file stores for an image, checks indexed rows against the colour
 * table, and widens rows to 32 bits with alpha. A layout either copies the delivered header block
 * or, for rows with alpha, gets a newly built V5 header. The index check reads a row once quickly
 * and looks for the exact pixel only if that pass finds something. AlphaWidener works in two
 * steps: prepare turns the tRNS data into a lookup table or a key colour, and widen then applies
 * it row by row.
 */
#include "bmp_format.h"

#include <algorithm>
#include <cstring>

namespace pngdib {
namespace {

constexpr std::uint32_t kV5Bytes = 124;
constexpr std::uint32_t kBitFields = 3;     // BI_BITFIELDS
constexpr std::uint32_t kSrgb = 0x73524742; // LCS_sRGB, "sRGB"
constexpr std::uint32_t kIntentImages = 4;  // LCS_GM_IMAGES

// A BITMAPV5HEADER for 32-bit rows whose bytes are blue, green, red, alpha.
BmpLayout v5_layout(const DibHead &dib) {
    BmpLayout l;
    l.width = dib.width;
    l.height = dib.height;
    l.bitCount = 32;
    l.alpha = true;
    // Starting from zeros matters: the fields not set below, such as compression profile data and
    // colour counts, are stored as 0.
    l.header.assign(kV5Bytes, 0);
    std::uint8_t *h = l.header.data();
    put32(h, kV5Bytes);
    put32(h + 4, dib.width);
    put32(h + 8, dib.height); // positive: bottom-up, as the plug-in delivers
    put16(h + 12, 1);
    put16(h + 14, 32);
    put32(h + 16, kBitFields);
    // The cast drops the high bits of a size past 32 bits; BmpWriter::create refuses such a layout
    // before any header is written.
    put32(h + 20, static_cast<std::uint32_t>(l.stride() * dib.height));
    put32(h + 24, static_cast<std::uint32_t>(dib.xPelsPerMeter));
    put32(h + 28, static_cast<std::uint32_t>(dib.yPelsPerMeter));
    // The masks apply to the pixel read as a little-endian 32-bit word, so the first byte, blue,
    // is the lowest one and alpha, the fourth, is the highest.
    put32(h + 40, 0x00FF0000); // red
    put32(h + 44, 0x0000FF00); // green
    put32(h + 48, 0x000000FF); // blue
    put32(h + 52, 0xFF000000); // alpha
    put32(h + 56, kSrgb);
    put32(h + 108, kIntentImages);
    return l;
}

} // namespace

BmpLayout delivered_layout(const DibHead &dib) {
    if (dib.bitCount == 32)
        return v5_layout(dib);
    BmpLayout l;
    l.width = dib.width;
    l.height = dib.height;
    l.bitCount = dib.bitCount;
    // Header and colour table are copied as one run of bytes, so the layout does not depend on the
    // block afterwards.
    l.header.assign(dib.block, dib.block + dib.header_bytes());
    return l;
}

BmpLayout alpha_layout(const DibHead &dib) { return v5_layout(dib); }

std::int64_t first_index_beyond(const std::uint8_t *row, std::uint32_t width,
                                std::uint16_t bitCount, std::uint32_t colours) {
    // With a full table no index can lie beyond it: 4-bit rows and 16 colours need no look at the
    // pixels.
    if (colours >= (1u << bitCount))
        return -1;
    const std::uint64_t bytes = (std::uint64_t(width) * bitCount + 7) / 8;
    // Rows pass here by the million: the common answer, none, comes from one pass that keeps
    // the largest byte (or, for packed indices, whether any byte holds one too large).
    bool beyond = false;
    if (bitCount == 8) {
        std::uint8_t largest = 0;
        for (std::uint64_t i = 0; i < bytes; ++i)
            largest = std::max(largest, row[i]);
        beyond = largest >= colours;
    } else {
        const unsigned perByte = 8 / bitCount, mask = (1u << bitCount) - 1;
        // Marks each byte value that holds an index too large, so packed rows need one lookup per
        // byte. With 4 bits and 10 colours, 0x3A is marked because its low half is 10.
        bool table[256] = {};
        for (unsigned b = 0; b < 256; ++b)
            for (unsigned k = 0; k < perByte; ++k)
                table[b] = table[b] || (b >> (bitCount * k) & mask) >= colours;
        for (std::uint64_t i = 0; i < bytes && !beyond; ++i)
            beyond = table[row[i]];
    }
    if (!beyond)
        return -1;
    const unsigned perByte = 8 / bitCount, mask = (1u << bitCount) - 1;
    for (std::uint32_t x = 0; x < width; ++x) {
        // The leftmost pixel sits in the highest bits: at 4 bits, x = 0 gives shift 4 and x = 1
        // gives shift 0.
        const unsigned shift = 8 - bitCount * (x % perByte + 1);
        if ((row[x / perByte] >> shift & mask) >= colours)
            return x;
    }
    return -1; // the bits past the last pixel of the row
}

std::string index_beyond_palette(const std::uint8_t *band, std::uint64_t firstRow,
                                 std::uint32_t rows, const DibHead &dib) {
    const std::uint64_t stride = dib.stride();
    for (std::uint32_t r = 0; r < rows; ++r) { // top-down: the band's last buffer row first
        // In a band of 4 rows, r = 0 reads buffer row 3, which is image row firstRow. The row and
        // column in the message count from 1.
        const std::uint8_t *at = band + (rows - 1 - r) * stride;
        const std::int64_t x = first_index_beyond(at, dib.width, dib.bitCount, dib.colours);
        if (x < 0)
            continue;
        const unsigned perByte = 8 / dib.bitCount;
        const unsigned index = at[x / perByte] >> (8 - dib.bitCount * (x % perByte + 1)) &
                               ((1u << dib.bitCount) - 1);
        return "the pixel at column " + grouped(static_cast<std::uint64_t>(x) + 1) + " of row " +
               grouped(firstRow + r + 1) + " has palette index " + std::to_string(index) +
               "; the PLTE chunk holds " + std::to_string(dib.colours) + " entries";
    }
    return "";
}

bool AlphaWidener::prepare(const DibHead &dib, const IhdrFields &ihdr,
                           const std::vector<std::uint8_t> &trns) {
    if (trns.empty() || !ihdr.present)
        return false;
    width_ = dib.width;
    bitCount_ = dib.bitCount;
    const std::uint8_t *colours = dib.block + 40;
    for (unsigned i = 0; i < 256; ++i) {
        // The colour table follows the 40-byte header in 4-byte entries, of which only blue, green
        // and red are taken. Indices past its end get no colour here but are still made opaque.
        if (i < dib.colours)
            std::memcpy(table_[i], colours + 4 * i, 3);
        table_[i][3] = 255;
    }
    // A 2-byte sample as the plug-in delivers it: the high byte of 16-bit samples, and 2-bit
    // grey as 5 times its value (an index into the 16 greys of the colour table).
    auto delivered = [&ihdr](const std::uint8_t *sample) -> unsigned {
        const unsigned v = unsigned(sample[0]) << 8 | sample[1];
        switch (ihdr.bitDepth) {
        case 16:
            return v >> 8;
        case 2:
            return 5 * (v & 3);
        default:
            return v & ((1u << ihdr.bitDepth) - 1);
        }
    };
    switch (ihdr.colorType) {
    case 3:
        // A tRNS chunk may be shorter than the palette; the entries it does not reach keep the 255
        // set above.
        for (std::size_t i = 0; i < trns.size() && i < 256; ++i)
            table_[i][3] = trns[i];
        return bitCount_ <= 8;
    case 0:
        if (trns.size() < 2 || bitCount_ > 8)
            return false;
        // Grey has a single transparent value, so just one table entry loses its opacity.
        table_[delivered(trns.data())][3] = 0;
        return true;
    case 2:
        if (trns.size() < 6 || bitCount_ != 24)
            return false;
        // tRNS holds red, green and blue as 2-byte samples at offsets 0, 2 and 4, while the rows
        // have blue first, hence the reversed offsets.
        key_[0] = static_cast<std::uint8_t>(delivered(trns.data() + 4));
        key_[1] = static_cast<std::uint8_t>(delivered(trns.data() + 2));
        key_[2] = static_cast<std::uint8_t>(delivered(trns.data()));
        return true;
    default:
        return false;
    }
}

// Call this only after prepare has returned true: a bitCount_ still at 0 would divide by zero
// below. 24-bit rows are compared with key_, while indexed rows copy whole entries from table_.
void AlphaWidener::widen(const std::uint8_t *in, std::uint8_t *out) const {
    if (bitCount_ == 24) {
        for (std::uint32_t x = 0; x < width_; ++x, in += 3, out += 4) {
            std::memcpy(out, in, 3);
            out[3] = std::memcmp(in, key_, 3) == 0 ? 0 : 255;
        }
        return;
    }
    const unsigned perByte = 8 / bitCount_, mask = (1u << bitCount_) - 1;
    for (std::uint32_t x = 0; x < width_; ++x, out += 4) {
        const unsigned shift = 8 - bitCount_ * (x % perByte + 1);
        const unsigned index = in[x / perByte] >> shift & mask;
        std::memcpy(out, table_[index], 4);
    }
}

} // namespace pngdib
