// What a BMP file holds for an image: the DIB header and colour table it stores and the rows
// that follow. Rows with alpha (the plug-in's 32-bit rows of grey or RGB with alpha, and rows
// pngdib widens from a palette or a transparent colour) are described by a BITMAPV5HEADER
// whose bit fields name the alpha byte: a 40-byte header says "BI_RGB", whose fourth byte
// readers ignore, so the alpha would be lost on the way. Everything else keeps the plug-in's
// own header and colour table.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "chunk_walk.h"
#include "image.h"

namespace pngdib {

// BMP fields are little-endian: pngdib's one writer of them.
inline void put16(std::uint8_t *p, std::uint32_t v) {
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
}
inline void put32(std::uint8_t *p, std::uint32_t v) {
    put16(p, v);
    put16(p + 2, v >> 16);
}

struct BmpLayout {
    std::vector<std::uint8_t> header; // the DIB header and its colour table, as stored
    std::uint32_t width = 0, height = 0;
    std::uint16_t bitCount = 0;
    bool alpha = false; // the rows are blue, green, red, alpha
    // For a palette image's indexed rows, the entries its indices can reach (2 to the file's
    // bit depth); 0 otherwise.
    std::uint32_t paletteReach = 0;

    std::uint64_t stride() const { return (std::uint64_t(width) * bitCount + 31) / 32 * 4; }
};

// The rows as the plug-in delivers them: its header block, or for 32-bit rows a V5 header.
BmpLayout delivered_layout(const DibHead &dib);

// 32-bit blue, green, red, alpha rows of the image's size, with a V5 header.
BmpLayout alpha_layout(const DibHead &dib);

// The first pixel of an indexed DIB row (`bitCount` 1, 4 or 8) whose index is `colours` or
// more, or -1 when every index lies within the colour table.
std::int64_t first_index_beyond(const std::uint8_t *row, std::uint32_t width,
                                std::uint16_t bitCount, std::uint32_t colours);

// The first pixel, top-down, of a band of delivered rows (`rows` rows bottom-up, the first of
// them image row `firstRow`) whose palette index lies beyond the colour table, as words; ""
// when there is none.
std::string index_beyond_palette(const std::uint8_t *band, std::uint64_t firstRow,
                                 std::uint32_t rows, const DibHead &dib);

// Widens delivered rows of a palette, grey or RGB image to blue, green, red, alpha, taking
// alpha from the tRNS chunk: per palette entry, or 0 for the one transparent grey or colour.
class AlphaWidener {
public:
    // False when the image has no transparency to widen: no tRNS chunk, an alpha channel of
    // its own, or a kind of row this does not know.
    bool prepare(const DibHead &dib, const IhdrFields &ihdr, const std::vector<std::uint8_t> &trns);
    // One delivered row to one row of `dib.width` 4-byte pixels.
    void widen(const std::uint8_t *in, std::uint8_t *out) const;

private:
    std::uint32_t width_ = 0;
    std::uint16_t bitCount_ = 0;
    std::uint8_t table_[256][4] = {}; // blue, green, red, alpha by index
    std::uint8_t key_[3] = {};        // the transparent colour of 24-bit rows, blue first
};

} // namespace pngdib
