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

// The most rows any of the kernels takes together.
constexpr std::uint32_t kMostRowsTogether = 4;

// Whether rows of filter type `type` can go several at once: Average and Paeth rows can.
constexpr bool goes_in_rows_together(std::uint8_t type) {
    return type == FILTER_AVERAGE || type == FILTER_PAETH;
}

// Consecutive rows of one pass and one filter type, several at once: how many of `count` rows
// of type `type` and bytesPerPixel-byte pixels, each `length` bytes with its filter byte,
// unfilter_rows_together takes here (1: they go one by one), given `previous`, the row above
// the first; and the rows themselves. `filtered` holds the `count` rows; rows[k] receives row
// k, and rows[count - 1] holds the row above row 0 on entry. False, with nothing written,
// where the rows are not all of the first's type or the count is not one allowed.
std::uint32_t rows_at_once(std::uint8_t type, std::uint32_t count, const std::uint8_t *previous,
                           std::uint32_t length, std::uint32_t bytesPerPixel);
// The most rows of `length` bytes (with the filter byte) rows_at_once ever takes at once,
// whatever their type and what they hold.
std::uint32_t most_rows_at_once(std::uint32_t length, std::uint32_t bytesPerPixel);
bool unfilter_rows_together(std::uint8_t *const *rows, std::uint32_t count,
                            const std::uint8_t *filtered, std::uint32_t length,
                            std::uint32_t bytesPerPixel);

// The instruction sets the vector version can use, lowest first (Avx: the SSE4.1 kernels in
// AVX's encoding; Avx2: the several-row Paeth kernel too). unfilter_row and
// unfilter_rows_together run at the highest the processor has; the tests run every level it
// has against the scalar loops.
enum class UnfilterLevel : std::uint8_t { Scalar, Sse2, Sse41, Avx, Avx2 };
UnfilterLevel best_unfilter_level();
void unfilter_row_at(UnfilterLevel level, std::uint8_t *dest, const std::uint8_t *filtered,
                     std::uint32_t length, const std::uint8_t *previous, std::uint32_t bytesPerPixel);
std::uint32_t rows_at_once_at(UnfilterLevel level, std::uint8_t type, std::uint32_t count,
                              const std::uint8_t *previous, std::uint32_t length,
                              std::uint32_t bytesPerPixel);
bool unfilter_rows_together_at(UnfilterLevel level, std::uint8_t *const *rows, std::uint32_t count,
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
