// Scalar unfiltering: one loop per filter type, the first pixel (which has no left
// neighbour) handled before the loop so the loop needs no edge test. The vector version
// (unfilter_x86.cpp) falls back on these loops for what it does not cover.
#include "rows/unfilter.h"

#include <cstring>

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

} // namespace kx

#if !defined(__SSE2__)
namespace kx {
// Without SSE2 the portable loops are the only ones.
UnfilterLevel best_unfilter_level() { return UnfilterLevel::Scalar; }

void unfilter_row_at(UnfilterLevel, std::uint8_t *dest, const std::uint8_t *filtered,
                     std::uint32_t length, const std::uint8_t *previous, std::uint32_t bytesPerPixel) {
    unfilter_row_scalar(dest, filtered, length, previous, bytesPerPixel);
}

void unfilter_row(std::uint8_t *dest, const std::uint8_t *filtered, std::uint32_t length,
                  const std::uint8_t *previous, std::uint32_t bytesPerPixel) {
    unfilter_row_scalar(dest, filtered, length, previous, bytesPerPixel);
}

bool unfilter_row_pair(std::uint8_t *, std::uint8_t *, const std::uint8_t *, std::uint32_t, std::uint32_t) {
    return false;
}
} // namespace kx
#endif
