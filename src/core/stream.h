// A stream of compressed bytes in and inflated bytes out, as its caller and its inflater share
// it: where the next input byte is and how many follow, where the next output byte goes and how
// much room is left, and how many bytes have gone each way since the stream began. The caller
// points it at input and room; the inflater moves the pointers past what it used and adds to
// the totals. The image record holds the image data's (PngImage::stream), whichever backend
// inflates it; kxinflate takes it as it stands. Pointers and counts only, so that the record
// stays trivial.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kx {

struct InflateStream {
    const std::uint8_t *nextIn;
    std::size_t availIn;
    std::uint8_t *nextOut;
    std::size_t availOut;
    std::uint64_t totalIn;
    std::uint64_t totalOut;
};

} // namespace kx
