// The plug-in's DIB rows as the arrays the module returns: top-down rows of L, LA, RGB or RGBA
// pixels, each equal to what Pillow's Image.convert(mode) makes of the same file (its luma
// weights, its grey ramp past a short palette), but for tRNS keys, which mark the pixels PNG
// means where Pillow's reading of them does not.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

namespace kxpy {

enum class Mode : std::uint8_t { L, LA, RGB, RGBA };

constexpr unsigned channels_of(Mode m) { return static_cast<unsigned>(m) + 1; }

// How the DIB holds a pixel.
enum class DibLayout : std::uint8_t {
    Index1,    // 1-bit indices into the colour table, leftmost pixel in the high bit
    Index4,    // 4-bit indices (2-bit grey and palette pixels are widened to them)
    Index8,    // 8-bit indices (grey 8 and 16: the value or its high byte)
    Bgr,       // colour type 2
    GreyAlpha, // colour type 4: grey, grey, grey, alpha
    Bgra,      // colour type 6
};

// What a row conversion needs, worked out once per image.
struct PixelPlan {
    DibLayout layout = DibLayout::Index8;
    Mode mode = Mode::RGB;
    // Indexed layouts: the output pixel of each index.
    std::uint8_t lut[256][4] = {};
    bool identity = false; // Index8 to L with lut[i] = i: rows are copied
    // Colour type 2 to LA and RGBA: pixels whose samples equal these get alpha 0.
    bool keyed = false;
    std::uint8_t key[3] = {};
};

// The facts a plan is made from.
struct PixelSource {
    std::uint8_t colorType = 0, bitDepth = 0;
    std::uint16_t dibBits = 0;
    // The DIB colour table as red, green, blue.
    std::vector<std::array<std::uint8_t, 3>> colours;
    const std::vector<std::uint8_t> *trns = nullptr; // the tRNS chunk's data, or null
};

// The image's own mode: L, RGB or their alpha forms where it has alpha or a tRNS chunk.
Mode default_mode(std::uint8_t colorType, bool hasTrns);

// False when the DIB format does not fit the colour type (nothing the plug-in delivers).
bool plan_pixels(const PixelSource &source, Mode mode, PixelPlan &plan);

// One DIB row of `width` pixels to one output row.
void convert_dib_row(const PixelPlan &plan, const std::uint8_t *dib, std::uint8_t *out,
                     std::uint32_t width);

} // namespace kxpy
