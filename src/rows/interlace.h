// Adam7: the placement of a pass row's pixels at their full-image columns in the host's
// buffer, which assembles the picture as the passes arrive. The passes are in core/adam7.h.
#pragma once

#include <cstdint>

#include "core/adam7.h"
#include "core/image.h"

namespace kx {

// Places the pixels of the pass row at img.curRow (pass img.pass) into the buffer row `dest`
// of `stride` bytes. Pixels below 8 bits are ORed in; wider ones are stored.
void place_pass_row(const PngImage &img, std::uint8_t *dest, std::uint32_t stride);

} // namespace kx
