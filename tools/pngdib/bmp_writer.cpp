/*
 * Writes a BMP file from bands of rows that may arrive in any order. create checks the size,
 * writes the headers and reserves the full length, after which write_band computes the place of
 * each band from its row numbers. pixelsAt_, the offset of the first stored row, ties the steps
 * together: it has to match the header whenever headers or rows are written. If the colour table
 * has to grow at the end, the rows are moved first and the headers written again. commit comes
 * last.
 */
#include "bmp_writer.h"

#include <cstring>
#include <vector>

namespace pngdib {

namespace {

constexpr std::uint64_t kFileHeaderBytes = 14;
constexpr std::uint64_t kMaxBmpBytes = 0xFFFFFFFFu; // bfSize and bfOffBits are 32-bit
constexpr std::size_t kColoursField = 32;           // biClrUsed
constexpr std::size_t kInfoHeaderBytes = 40;

std::uint32_t get32(const std::uint8_t *p) {
    // The top byte is widened before the shift because 0x80 or more shifted by 24 does not fit a
    // signed int.
    return p[0] | p[1] << 8 | p[2] << 16 | std::uint32_t(p[3]) << 24;
}

// Zeroes the pixels of one row that `reached` does not hold.
void clear_unreached(std::uint8_t *row, std::uint32_t y, const BmpLayout &l,
                     const RowsReached &reached) {
    if (reached.no_pixel_of_row(y)) {
        std::memset(row, 0, static_cast<std::size_t>(l.stride()));
        return;
    }
    if (l.bitCount >= 8) {
        const unsigned bytes = l.bitCount / 8;
        for (std::uint32_t x = 0; x < l.width; ++x)
            if (!reached.reached(x, y))
                std::memset(row + std::size_t{x} * bytes, 0, bytes);
        return;
    }
    // Packed pixels share a byte, so only the pixel's own bits are cleared: at 4 bits, x = 1 gives
    // the mask 0x0F and the left neighbour in the high half stays.
    const unsigned perByte = 8 / l.bitCount, mask = (1u << l.bitCount) - 1;
    for (std::uint32_t x = 0; x < l.width; ++x)
        if (!reached.reached(x, y))
            row[x / perByte] &= static_cast<std::uint8_t>(
                ~(mask << (8 - l.bitCount * (x % perByte + 1))));
}

} // namespace

// Returns 0 when the file would pass 32-bit sizes, so callers must treat 0 as a refusal. A palette
// reach of 256 counts 14 + 40 + 1024 = 1078 bytes ahead of the rows, even if the present table is
// shorter.
std::uint64_t BmpWriter::file_bytes(const BmpLayout &layout) {
    std::uint64_t bytes = kFileHeaderBytes + layout.header.size() + layout.stride() * layout.height;
    // A colour table that may grow must fit grown.
    if (layout.paletteReach > 0 && layout.header.size() >= kInfoHeaderBytes)
        bytes = kFileHeaderBytes + kInfoHeaderBytes + 4ull * layout.paletteReach +
                layout.stride() * layout.height;
    return bytes <= kMaxBmpBytes ? bytes : 0;
}

std::uint32_t BmpWriter::colours() const {
    return layout_.header.size() >= kInfoHeaderBytes && layout_.bitCount <= 8
               ? get32(layout_.header.data() + kColoursField)
               : 0;
}

bool BmpWriter::in_file_order(std::uint64_t bands) const {
    // A table that may grow must be written again once the rows are known.
    return bands <= 1 && !may_grow();
}

// Relies on pixelsAt_ and layout_.header being up to date, and is called again after the colour
// table has grown.
bool BmpWriter::write_headers(std::string &error) {
    const std::uint64_t total = pixelsAt_ + layout_.stride() * layout_.height;
    std::uint8_t head[kFileHeaderBytes] = {'B', 'M'};
    put32(head + 2, static_cast<std::uint32_t>(total));
    put32(head + 10, static_cast<std::uint32_t>(pixelsAt_));
    return out_.write_at(0, head, sizeof head, error) &&
           out_.write_at(sizeof head, layout_.header.data(), layout_.header.size(), error);
}

bool BmpWriter::create(const std::string &path, const OutputOptions &options, std::string &error) {
    out_.discard();
    // The size is checked before the output is opened, so an image that is too large creates no
    // file.
    if (file_bytes(layout_) == 0) {
        error = "the image is too large for a BMP file (" + std::to_string(layout_.width) + " x " +
                std::to_string(layout_.height) + " at " + std::to_string(layout_.bitCount) +
                " bits per pixel passes the format's 4 GiB)";
        return false;
    }
    if (!out_.open(path, options, error))
        return false;
    pixelsAt_ = kFileHeaderBytes + layout_.header.size();
    const std::uint64_t total = pixelsAt_ + layout_.stride() * layout_.height;
    // The full size is reserved now, so the bands can land in any order and a full disk shows
    // up here rather than half-way.
    return write_headers(error) && (total == pixelsAt_ || out_.reserve(total, error));
}

bool BmpWriter::write_band(std::uint32_t firstRow, std::uint32_t rows, const std::uint8_t *buffer,
                           const RowsReached *reached, std::string &error) {
    if (rows == 0)
        return true;
    const std::uint64_t stride = layout_.stride();
    std::vector<std::uint8_t> cleared;
    if (reached) {
        // The caller's buffer is const, so unreached pixels are zeroed in a copy.
        cleared.assign(buffer, buffer + stride * rows);
        for (std::uint32_t r = 0; r < rows; ++r) // buffer row r is image row firstRow+rows-1-r
            clear_unreached(cleared.data() + r * stride, firstRow + rows - 1 - r, layout_, *reached);
        buffer = cleared.data();
    }
    // Image row r is the BMP's stored row height-1-r; the band's buffer starts with its lowest
    // image row, firstRow + rows - 1.
    const std::uint64_t storedFirst = std::uint64_t(layout_.height) - firstRow - rows;
    // With height 10, firstRow 4 and 3 rows, storedFirst is 3: image rows 6, 5 and 4 become stored
    // rows 3, 4 and 5. The band must end within the image, or the unsigned subtraction wraps.
    return out_.write_at(pixelsAt_ + storedFirst * stride, buffer, stride * rows, error);
}

bool BmpWriter::cover_indices_beyond_palette(std::string &error) {
    if (!may_grow())
        return true;
    const std::uint32_t from = colours(), to = layout_.paletteReach;
    const std::uint64_t rowsBytes = layout_.stride() * layout_.height;
    const std::uint64_t grow = 4ull * (to - from);
    // The rows have to move before the headers are written, or the longer table would overwrite
    // the first of them. Growing from 200 to 256 entries shifts them by 224 bytes.
    if (!out_.move_tail(pixelsAt_, pixelsAt_ + rowsBytes, grow, error))
        return false;
    layout_.header.resize(layout_.header.size() + grow, 0); // black entries
    put32(layout_.header.data() + kColoursField, to);
    // Must precede write_headers, which stores this offset in the file header and takes the total
    // size from it.
    pixelsAt_ += grow;
    return write_headers(error);
}

bool BmpWriter::commit(std::string &error) { return out_.commit(error); }

// Names the colour that zeroed pixels show. In indexed rows a zero is palette entry 0, so the
// answer depends on that entry.
std::string BmpWriter::background() const {
    if (layout_.alpha)
        return "transparent black";
    if (layout_.bitCount > 8 || colours() == 0)
        return "black";
    // The colour table ends the header block, so its start is found from the back: 104 bytes with
    // 16 colours gives offset 40.
    const std::uint8_t *first = layout_.header.data() + layout_.header.size() - 4ull * colours();
    return first[0] == 0 && first[1] == 0 && first[2] == 0 ? "black"
                                                           : "the colour of palette entry 0";
}

} // namespace pngdib
