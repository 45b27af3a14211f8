// Scalar unfiltering: one loop per filter type, the first pixel (which has no left
// neighbour) handled before the loop so the loop needs no edge test. Below them, the one place
// that chooses between these loops and the vector kernels (unfilter_x86.cpp), which fall back
// on the loops for what they do not cover.
#include "rows/unfilter.h"

#include <algorithm>
#include <cstring>

#include "rows/unfilter_x86.h"

namespace kx {
namespace {

void unfilter_sub(std::uint8_t *out, const std::uint8_t *in, std::uint32_t n, std::uint32_t d) {
    const std::uint32_t lead = d < n ? d : n;
    std::memcpy(out, in, lead);
    for (std::uint32_t x = lead; x < n; ++x)
        out[x] = static_cast<std::uint8_t>(in[x] + out[x - d]);
}

void unfilter_up(std::uint8_t *out, const std::uint8_t *in, std::uint32_t n, const std::uint8_t *up) {
    for (std::uint32_t x = 0; x < n; ++x)
        out[x] = static_cast<std::uint8_t>(in[x] + up[x]);
}

void unfilter_average(std::uint8_t *out, const std::uint8_t *in, std::uint32_t n,
                      const std::uint8_t *up, std::uint32_t d) {
    const std::uint32_t lead = d < n ? d : n;
    for (std::uint32_t x = 0; x < lead; ++x)
        out[x] = static_cast<std::uint8_t>(in[x] + (up[x] >> 1));
    for (std::uint32_t x = lead; x < n; ++x)
        out[x] = static_cast<std::uint8_t>(in[x] + ((unsigned{out[x - d]} + up[x]) >> 1));
}

void unfilter_paeth(std::uint8_t *out, const std::uint8_t *in, std::uint32_t n,
                    const std::uint8_t *up, std::uint32_t d) {
    const std::uint32_t lead = d < n ? d : n;
    for (std::uint32_t x = 0; x < lead; ++x)
        out[x] = static_cast<std::uint8_t>(in[x] + up[x]); // the predictor is the byte above
    for (std::uint32_t x = lead; x < n; ++x)
        out[x] = static_cast<std::uint8_t>(in[x] + paeth_predictor(out[x - d], up[x], up[x - d]));
}

// Without a previous row, the filters see a row of zeros.
void unfilter_first_row(std::uint8_t *out, const std::uint8_t *in, std::uint32_t n,
                        std::uint8_t type, std::uint32_t d) {
    switch (type) {
    case FILTER_SUB:
    case FILTER_PAETH:
        unfilter_sub(out, in, n, d);
        break;
    case FILTER_AVERAGE: {
        const std::uint32_t lead = d < n ? d : n;
        std::memcpy(out, in, lead);
        for (std::uint32_t x = lead; x < n; ++x)
            out[x] = static_cast<std::uint8_t>(in[x] + (out[x - d] >> 1));
        break;
    }
    default:
        std::memcpy(out, in, n);
        break;
    }
}

} // namespace

void unfilter_row_scalar(std::uint8_t *dest, const std::uint8_t *filtered, std::uint32_t length,
                         const std::uint8_t *previous, std::uint32_t bytesPerPixel) {
    if (length == 0)
        return;
    const std::uint32_t n = length - 1;
    const std::uint8_t type = filtered[0];
    const std::uint8_t *in = filtered + 1;
    const std::uint32_t d = bytesPerPixel ? bytesPerPixel : 1;
    if (!previous) {
        unfilter_first_row(dest, in, n, type, d);
        return;
    }
    switch (type) {
    case FILTER_SUB:
        unfilter_sub(dest, in, n, d);
        break;
    case FILTER_UP:
        unfilter_up(dest, in, n, previous);
        break;
    case FILTER_AVERAGE:
        unfilter_average(dest, in, n, previous, d);
        break;
    case FILTER_PAETH:
        unfilter_paeth(dest, in, n, previous, d);
        break;
    default:
        std::memcpy(dest, in, n);
        break;
    }
}

UnfilterLevel best_unfilter_level() {
#if defined(__SSE2__)
    return best_x86_level();
#else
    return UnfilterLevel::Scalar;
#endif
}

void unfilter_row_at(UnfilterLevel level, std::uint8_t *dest, const std::uint8_t *filtered,
                     std::uint32_t length, const std::uint8_t *previous, std::uint32_t bytesPerPixel) {
#if defined(__SSE2__)
    // Rows whose length is not whole pixels, and first rows (no row above), go the scalar way.
    const std::uint32_t d = bytesPerPixel ? bytesPerPixel : 1;
    if (level != UnfilterLevel::Scalar && length > 1 && previous && (length - 1) % d == 0 &&
        unfilter_x86(level, dest, filtered + 1, length - 1, filtered[0], previous, d))
        return;
#else
    (void)level; // the portable loops are the only ones
#endif
    unfilter_row_scalar(dest, filtered, length, previous, bytesPerPixel);
}

void unfilter_row(std::uint8_t *dest, const std::uint8_t *filtered, std::uint32_t length,
                  const std::uint8_t *previous, std::uint32_t bytesPerPixel) {
    unfilter_row_at(best_unfilter_level(), dest, filtered, length, previous, bytesPerPixel);
}

namespace {

// Rows shorter than this (filter byte included) go at most two together and are not sampled:
// for them the block that the rows between need, the steps at each end of the stagger and the
// sampling cost more than they win (measured on 16- to 128-pixel RGBA icons).
constexpr std::uint32_t kShortRow = 1024;

// Whether most of a sample of the row's 12-byte blocks equal the bytes one pixel to their left.
// Below such a row Paeth is mostly Sub, which the one-row kernel finds and runs four pixels a
// step: faster there than rows together, which cannot.
bool mostly_flat(const std::uint8_t *row, std::uint32_t n, std::uint32_t d) {
    constexpr std::uint32_t kBlock = 12, kSamples = 16;
    if (n < d + kBlock)
        return false;
    const std::uint32_t span = n - d - kBlock; // block starts from d to d + span
    std::uint32_t flat = 0;
    for (std::uint32_t i = 0; i < kSamples; ++i) {
        const std::uint32_t x = d +
                                static_cast<std::uint32_t>(std::uint64_t{span} * i / (kSamples - 1));
        flat += std::memcmp(row + x, row + x - d, kBlock) == 0;
    }
    return flat >= kSamples / 2;
}

// How many of `count` rows of filter type `type` and `length` bytes (filter byte included) the
// kernels at `level` take together, whatever the rows hold.
std::uint32_t rows_taken_at(UnfilterLevel level, std::uint8_t type, std::uint32_t count,
                            std::uint32_t length, std::uint32_t bytesPerPixel) {
#if defined(__SSE2__)
    if (length < 2)
        return 1;
    return rows_together_x86(level, type, std::min(count, length < kShortRow ? 2 : kMostRowsTogether),
                             bytesPerPixel);
#else
    (void)level, (void)type, (void)count, (void)length, (void)bytesPerPixel;
    return 1;
#endif
}

} // namespace

std::uint32_t rows_at_once_at(UnfilterLevel level, std::uint8_t type, std::uint32_t count,
                              const std::uint8_t *previous, std::uint32_t length,
                              std::uint32_t bytesPerPixel) {
    if (count < 2)
        return count;
    if (!previous || !goes_in_rows_together(type))
        return 1;
    if (type == FILTER_PAETH && length >= kShortRow &&
        mostly_flat(previous, length - 1, bytesPerPixel))
        return 1;
    return rows_taken_at(level, type, count, length, bytesPerPixel);
}

bool unfilter_rows_together_at(UnfilterLevel level, std::uint8_t *const *rows, std::uint32_t count,
                               const std::uint8_t *filtered, std::uint32_t length,
                               std::uint32_t bytesPerPixel) {
#if defined(__SSE2__)
    if (count < 2 || count > kMostRowsTogether || length < 2 || bytesPerPixel == 0 ||
        (length - 1) % bytesPerPixel != 0)
        return false;
    const std::uint8_t type = filtered[0];
    const std::uint8_t *in[kMostRowsTogether] = {};
    for (std::uint32_t k = 0; k < count; ++k) {
        if (filtered[std::size_t{k} * length] != type)
            return false;
        in[k] = filtered + std::size_t{k} * length + 1;
    }
    return rows_x86(level, type, rows, in, count, length - 1, bytesPerPixel);
#else
    (void)level, (void)rows, (void)count, (void)filtered, (void)length, (void)bytesPerPixel;
    return false;
#endif
}

std::uint32_t rows_at_once(std::uint8_t type, std::uint32_t count, const std::uint8_t *previous,
                           std::uint32_t length, std::uint32_t bytesPerPixel) {
    return rows_at_once_at(best_unfilter_level(), type, count, previous, length, bytesPerPixel);
}

std::uint32_t most_rows_at_once(std::uint32_t length, std::uint32_t bytesPerPixel) {
    const UnfilterLevel level = best_unfilter_level();
    return std::max(rows_taken_at(level, FILTER_AVERAGE, kMostRowsTogether, length, bytesPerPixel),
                    rows_taken_at(level, FILTER_PAETH, kMostRowsTogether, length, bytesPerPixel));
}

bool unfilter_rows_together(std::uint8_t *const *rows, std::uint32_t count,
                            const std::uint8_t *filtered, std::uint32_t length,
                            std::uint32_t bytesPerPixel) {
    return unfilter_rows_together_at(best_unfilter_level(), rows, count, filtered, length,
                                     bytesPerPixel);
}

} // namespace kx
