// The metadata chunks read for people: gAMA as a number, cHRM as x,y pairs, sBIT per channel,
// tIME in ISO 8601, pHYs in pixels per metre and dpi, and text chunks as text. Each takes the
// chunk's data bytes as PNG lays them out, whether they came from pngdib's own chunk walk or
// from the plug-in's raw option of the same chunk.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace pngdib {

using Bytes = std::vector<std::uint8_t>;

// Compressed text is inflated to at most this many bytes per chunk, and a file's texts to at
// most kMaxTextsBytes in all: a few kilobytes of deflate can claim gigabytes. What is dropped
// is said so.
constexpr std::size_t kMaxTextBytes = 4u << 20;
constexpr std::size_t kMaxTextsBytes = 64u << 20;

bool gamma_of(const Bytes &gama, double &gamma);
std::string gamma_text(double gamma);

struct XY {
    double x = 0, y = 0;
};
struct Chromaticities {
    XY white, red, green, blue;
};
bool chromaticities_of(const Bytes &chrm, Chromaticities &out);
std::string chromaticities_text(const Chromaticities &c);

// ("red", 5), ... in the order of the chunk's bytes for `colorType`; empty when the length
// does not fit the colour type.
std::vector<std::pair<std::string, int>> significant_bits_of(const Bytes &sbit, int colorType);
std::string significant_bits_text(const std::vector<std::pair<std::string, int>> &bits);

// "2000-01-01T12:34:56Z": tIME is Universal Time. False when the chunk holds no valid time.
bool time_of(const Bytes &time, std::string &iso);

struct Physical {
    std::uint32_t x = 0, y = 0;
    std::uint8_t unit = 0; // 1: metre; 0: the numbers give only the aspect ratio
    double x_dpi() const { return x * 0.0254; }
    double y_dpi() const { return y * 0.0254; }
};
bool physical_of(const Bytes &phys, Physical &out);
std::string physical_text(const Physical &p);

struct TextEntry {
    std::string chunk;                       // "tEXt", "zTXt" or "iTXt"
    std::string keyword;                     // UTF-8
    std::string text;                        // UTF-8 (tEXt and zTXt are ISO 8859-1 in the file)
    std::string language, translatedKeyword; // iTXt only
    bool compressed = false;
    std::string problem; // why the text is missing or cut, "" when whole
};
// One tEXt, zTXt or iTXt chunk's data as text, compressed text inflated to at most `limit`
// bytes. `cut` says the data given stops short of the chunk's.
TextEntry text_of(const std::string &chunkType, const Bytes &data, bool cut,
                  std::size_t limit = kMaxTextBytes);
std::string text_entry_text(const TextEntry &t);

} // namespace pngdib
