// Adam7: the placement of a pass row's pixels at their full-image columns in the host's
// buffer, which assembles the picture as the passes arrive. The passes are in core/adam7.h.
#pragma once

#include <cstdint>

#include "rows/convert.h"
#include "rows/formats.h"

namespace kx {

// Places the pixels of the `length` unfiltered bytes at `pixels`, a row of pass `pass` of an
// image `width` pixels wide, into the DIB row `to`, in their DIB form with red and blue
// exchanged. Pixels below 8 bits are ORed in; wider ones are stored. Only the bytes of the
// row's own pixels are written, but in the odd rows of the last pass, which hold every pixel
// of their image row and are converted whole.
void place_pass_row(const RowFormat &format, int pass, const std::uint8_t *pixels,
                    std::uint32_t length, std::uint32_t width, const DibRow &to);

} // namespace kx
