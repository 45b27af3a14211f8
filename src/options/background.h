// The background colour option, recorded from two stages: from bKGD for direct colours, and
// from the DIB header for a palette entry once it is resolved.
#pragma once

#include <cstdint>

#include "core/image.h"

namespace kx {

// A colour as the options carry it: red in bits 16-23, green in 8-15, blue in 0-7.
inline std::uint32_t pack_rgb(std::uint32_t r, std::uint32_t g, std::uint32_t b) {
    return (r << 16) | (g << 8) | b;
}

// Records `background` as "BACKGROUND".
void add_background_option(PngImage &img);

} // namespace kx
