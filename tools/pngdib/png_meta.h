// The metadata chunks read for people: gAMA as a number, cHRM as x,y pairs, sBIT per channel,
// tIME in ISO 8601, pHYs in pixels per metre and dpi, text chunks as text, and (png_colour.cpp,
// png_animation.cpp) sRGB's rendering intent, iCCP's profile, cICP's code points, bKGD, sPLT,
// hIST, eXIf, and an APNG's animation and frames. Each takes the chunk's data bytes as PNG lays
// them out, whether they came from pngdib's own chunk walk or from the plug-in's raw option of
// the same chunk, and gives values and words, never printing them.
#pragma once

#include <cstdint>
#include <functional>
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

// Inflates the zlib stream `in` to at most `limit` bytes, handing each piece to `take`, and
// returns the bytes it made; `problem` says when `what` ("the compressed text") is damaged,
// ends early or is cut at the limit.
std::uint64_t inflate_bounded(const std::uint8_t *in, std::size_t n, std::size_t limit,
                              const std::function<void(const std::uint8_t *, std::size_t)> &take,
                              const char *what, std::string &problem);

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

// ---- Colour: png_colour.cpp --------------------------------------------------------------------

// sRGB's rendering intent: "perceptual", "relative colorimetric", "saturation", "absolute
// colorimetric"; null for a value PNG does not define.
const char *rendering_intent_name(unsigned intent);
// "1 (relative colorimetric)"; "" when `srgb` is not one byte.
std::string rendering_intent_text(const Bytes &srgb);

struct IccProfile {
    std::string name; // Latin-1 in the file, UTF-8 here
    std::uint64_t compressedBytes = 0;
    std::uint64_t bytes = 0; // inflated, up to the limit
    std::string problem;     // why the size is not known, "" when it is
};
// The iCCP chunk's profile name and sizes: the profile is inflated to count it, up to `limit`.
bool icc_profile_of(const Bytes &iccp, IccProfile &out, std::size_t limit = kMaxTextBytes);
std::string icc_profile_text(const IccProfile &p);

struct CodePoints {
    unsigned primaries = 0, transfer = 0, matrix = 0;
    bool fullRange = false;
};
// cICP's four bytes: colour primaries, transfer function, matrix coefficients, full range.
bool code_points_of(const Bytes &cicp, CodePoints &out);
// "BT.709 primaries, the sRGB transfer function, RGB (matrix 0), full range", with the ITU-T
// H.273 names where the code points have them and the numbers always.
std::string code_points_text(const CodePoints &c);

struct Background {
    int index = -1;                // a palette index, or -1
    std::vector<unsigned> samples; // grey, or red, green and blue, as the file gives them
    std::uint8_t red = 0, green = 0, blue = 0; // the colour at 8 bits, where it is known
    bool colourKnown = false;
};
// bKGD for an image of `colorType` and `bitDepth`; `palette` (PLTE's bytes) gives an index
// its colour.
bool background_of(const Bytes &bkgd, int colorType, int bitDepth, const Bytes &palette,
                   Background &out);
std::string background_text(const Background &b, int bitDepth);

struct SuggestedPalette {
    std::string name;
    unsigned sampleDepth = 0;
    std::uint64_t entries = 0;
    std::string problem; // "" when the chunk is whole
};
bool suggested_palette_of(const Bytes &splt, SuggestedPalette &out);
std::string suggested_palette_text(const SuggestedPalette &s);

// hIST's frequencies, one per palette entry.
std::vector<unsigned> histogram_of(const Bytes &hist);
std::string histogram_text(const std::vector<unsigned> &counts);

// eXIf: the byte order its TIFF header names ("big-endian (MM)", "little-endian (II)", or
// "byte order unknown") and its size.
std::string exif_byte_order(const Bytes &exif);
std::string exif_text(const Bytes &exif, std::uint64_t bytes);

// ---- Animation: png_animation.cpp ----------------------------------------------------------------

struct Animation {
    std::uint32_t frames = 0, plays = 0; // plays 0: without end
    std::uint64_t frameChunks = 0;       // fcTL chunks the file holds
    bool defaultImageIsFrame = false;    // an fcTL comes before the image data
};
bool animation_of(const Bytes &actl, Animation &out);
// "animated: 20 frames, played 3 times; decode writes the default image, which is the first
// frame" (or "..., which is not part of the animation").
std::string animation_text(const Animation &a);

struct FrameControl {
    std::uint32_t sequence = 0, width = 0, height = 0, x = 0, y = 0;
    unsigned delayNumerator = 0, delayDenominator = 0, dispose = 0, blend = 0;
};
bool frame_control_of(const Bytes &fctl, FrameControl &out);
// "4 x 4 at 0,0, shown 1/10 s, dispose none, blend over, sequence number 3".
std::string frame_control_text(const FrameControl &f);

} // namespace pngdib
