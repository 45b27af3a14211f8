// Adam7: the placement of a pass row's pixels at their full-image columns in the host's
// buffer, which assembles the picture as the passes arrive. The passes are in core/adam7.h.
#pragma once

#include <cstdint>

#include "core/image.h"
#include "rows/convert.h"
#include "rows/formats.h"
#include "rows/unfilter.h"

namespace kx {

// Places the pixels of the `length` unfiltered bytes at `pixels`, a row of one pass of an
// image `width` pixels wide, into the DIB row `to`, in their DIB form with red and blue
// exchanged. Pixels below 8 bits are ORed in; wider ones are stored. Only the bytes of the
// row's own pixels change, but in the odd rows of the last pass, which hold every pixel of
// their image row and are converted whole. (A vector step may store other bytes of the row
// again, with the values they hold, never past the stride.)
using PassRowPlacer = void (*)(const RowFormat &format, int pass, const std::uint8_t *pixels,
                               std::uint32_t length, std::uint32_t width, const DibRow &to);

// The placers of one format's seven passes, chosen once for an image: vector steps for the
// passes whose columns lie 2 apart in 8-bit RGB and RGBA, where the instruction sets of `level`
// have them, and the format's own loop for the others.
struct PassPlacement {
    const RowFormat *format;
    PassRowPlacer pass[kPassCount];
};
PassPlacement pass_placement(const RowFormat &format, UnfilterLevel level);

inline void place_pass_row(const PassPlacement &placement, int pass, const std::uint8_t *pixels,
                           std::uint32_t length, std::uint32_t width, const DibRow &to) {
    placement.pass[pass](*placement.format, pass, pixels, length, width, to);
}

// The same, with the placers of the processor's best level chosen for this one row.
void place_pass_row(const RowFormat &format, int pass, const std::uint8_t *pixels,
                    std::uint32_t length, std::uint32_t width, const DibRow &to);

} // namespace kx
