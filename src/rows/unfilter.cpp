// Scalar unfiltering: one loop per filter type, the first pixel (which has no left
// neighbour) handled before the loop so the loop needs no edge test. Below them, the one place
// that chooses between these loops and the vector kernels (unfilter_x86.cpp), which fall back
// on the loops for what they do not cover.
#include "rows/unfilter.h"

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

bool unfilter_row_pair_at(UnfilterLevel level, std::uint8_t *first, std::uint8_t *second,
                          const std::uint8_t *filtered, std::uint32_t length,
                          std::uint32_t bytesPerPixel) {
#if defined(__SSE2__)
    if (length < 2 || bytesPerPixel == 0 || (length - 1) % bytesPerPixel != 0 ||
        filtered[0] != FILTER_PAETH || filtered[length] != FILTER_PAETH)
        return false;
    return paeth_two_rows_x86(level, first, second, filtered + 1, filtered + length + 1, length - 1,
                              bytesPerPixel);
#else
    (void)level, (void)first, (void)second, (void)filtered, (void)length, (void)bytesPerPixel;
    return false;
#endif
}

bool unfilter_row_pair(std::uint8_t *first, std::uint8_t *second, const std::uint8_t *filtered,
                       std::uint32_t length, std::uint32_t bytesPerPixel) {
    return unfilter_row_pair_at(best_unfilter_level(), first, second, filtered, length,
                                bytesPerPixel);
}

} // namespace kx
