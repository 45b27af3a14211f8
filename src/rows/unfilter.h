// Undoing PNG filter method 0 on one row. The signature is the seam a vectorised version
// replaces: same arguments, same bytes out.
#pragma once

#include <cstdint>

namespace kx {

enum FilterType : std::uint8_t {
    FILTER_NONE = 0,
    FILTER_SUB,
    FILTER_UP,
    FILTER_AVERAGE,
    FILTER_PAETH
};

// Writes length - 1 unfiltered bytes of `filtered` (whose first byte is the filter type) to
// dest, predicting from `previous` (the previous row of the pass, or null for a row of zeros).
// Undefined filter types copy the bytes unchanged. dest must not overlap filtered or previous.
void unfilter_row(std::uint8_t *dest, const std::uint8_t *filtered, std::uint32_t length,
                  const std::uint8_t *previous, std::uint32_t bytesPerPixel);

// Two consecutive rows of one pass at once, where the processor and the rows allow it (both
// Paeth, 3 or 4 bytes a pixel): `filtered` holds both rows, each `length` bytes with its filter
// byte; `first` receives the first row, and `second`, which holds the row above the first on
// entry, receives the second. False, with nothing written, when the rows must go one by one.
bool unfilter_row_pair(std::uint8_t *first, std::uint8_t *second, const std::uint8_t *filtered,
                       std::uint32_t length, std::uint32_t bytesPerPixel);

// The instruction sets the vector version can use, lowest first (Avx: the SSE4.1 kernels in
// AVX's encoding). unfilter_row and unfilter_row_pair run at the highest the processor has;
// the tests run every level it has against the scalar loops.
enum class UnfilterLevel : std::uint8_t { Scalar, Sse2, Sse41, Avx };
UnfilterLevel best_unfilter_level();
void unfilter_row_at(UnfilterLevel level, std::uint8_t *dest, const std::uint8_t *filtered,
                     std::uint32_t length, const std::uint8_t *previous, std::uint32_t bytesPerPixel);
bool unfilter_row_pair_at(UnfilterLevel level, std::uint8_t *first, std::uint8_t *second,
                          const std::uint8_t *filtered, std::uint32_t length,
                          std::uint32_t bytesPerPixel);

// The portable loops, byte by byte: the fallback where no vector version exists, and the
// reference the vector version is tested against.
void unfilter_row_scalar(std::uint8_t *dest, const std::uint8_t *filtered, std::uint32_t length,
                         const std::uint8_t *previous, std::uint32_t bytesPerPixel);

// Of the left, above and upper-left bytes, the one nearest to left + above - upper-left; a
// tie goes to left, then to above.
inline std::uint8_t paeth_predictor(std::uint8_t a, std::uint8_t b, std::uint8_t c) {
    const int p = a + b - c;
    const int pa = p > a ? p - a : a - p;
    const int pb = p > b ? p - b : b - p;
    const int pc = p > c ? p - c : c - p;
    if (pa <= pb && pa <= pc)
        return a;
    return pb <= pc ? b : c;
}

} // namespace kx
