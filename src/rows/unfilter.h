// Undoing PNG filter method 0: the kernels, scalar and vector, and the one place that chooses
// them, once per image, for its pixel distance and the processor's instruction sets.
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
constexpr std::uint32_t kFilterTypes = 5; // 5 and above are not filter types: damaged data

// One row: `n` filtered bytes at `in` (the filter-type byte taken off; whole pixels) become
// `n` unfiltered bytes at `out`, predicted from `up`, the unfiltered row above (zeros for the
// first row of a pass). `out` overlaps neither.
using RowKernel = void (*)(std::uint8_t *out, const std::uint8_t *in, const std::uint8_t *up,
                           std::uint32_t n);
// Consecutive rows of one pass and one filter type at once: row k's filtered bytes at in[k]
// become out[k]; out[count - 1] holds the row above row 0 on entry.
using RowsKernel = void (*)(std::uint8_t *const *out, const std::uint8_t *const *in, std::uint32_t n);

// The most rows any kernel takes together.
constexpr std::uint32_t kMostRowsTogether = 4;
// Rows shorter than this (filter byte included) go at most two together: for them the spare
// rows, the steps at each end of the stagger and the test for flat rows cost more than
// they win.
constexpr std::uint32_t kShortRow = 1024;

// The kernels of one pixel distance at one instruction-set level.
struct UnfilterKernels {
    RowKernel row[kFilterTypes];
    // together[type][k]: k rows of the type at once, where a kernel takes them; else null.
    RowsKernel together[kFilterTypes][kMostRowsTogether + 1];
    std::uint32_t distance; // bytesPerPixel

    // The most rows of `type` together, of at most `count`, and of rows `length` bytes long
    // (filter byte included); 1 where they go one by one.
    std::uint32_t rows_together(std::uint8_t type, std::uint32_t count, std::uint32_t length) const;
};

// The instruction sets the vector kernels use, lowest first (Avx2: several Paeth rows at once
// and 32-byte Up rows too). The tests run every level the processor has against the scalar
// kernels.
enum class UnfilterLevel : std::uint8_t { Scalar, Sse2, Sse41, Avx2 };
UnfilterLevel best_unfilter_level();

// The kernels for pixels `bytesPerPixel` bytes apart (1, 2, 3, 4, 6 or 8; any other distance
// gets the scalar loops) at `level`, falling back on lower levels for what it lacks.
UnfilterKernels unfilter_kernels(UnfilterLevel level, std::uint32_t bytesPerPixel);

// Whether most of a sample of the row's 12-byte blocks equal the bytes one pixel to their left.
// Below such a row Paeth is mostly Sub, which the one-row kernel finds and runs four pixels a
// step: faster there than rows together, which cannot.
bool mostly_flat(const std::uint8_t *row, std::uint32_t n, std::uint32_t d);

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
