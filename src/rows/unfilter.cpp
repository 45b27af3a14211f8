// The scalar kernels, one loop per filter type with the first pixel (which has no left
// neighbour) handled before the loop so the loop needs no edge test; and unfilter_kernels, the
// one place that chooses between them and the vector kernels of unfilter_x86.cpp.
#include "rows/unfilter.h"

#include <cstring>

#include "rows/unfilter_x86.h"

namespace kx {
namespace {

void none_bytes(std::uint8_t *out, const std::uint8_t *in, const std::uint8_t *, std::uint32_t n) {
    std::memcpy(out, in, n);
}

template <std::uint32_t D>
void sub_bytes(std::uint8_t *out, const std::uint8_t *in, const std::uint8_t *, std::uint32_t n) {
    // A row shorter than one pixel is all lead, so the copy stays inside `n` and the loop below
    // does not run.
    const std::uint32_t lead = D < n ? D : n;
    std::memcpy(out, in, lead);
    // Must run upwards: each step reads the finished byte D places back in `out`. Sums wrap modulo
    // 256, so 250 + 10 gives 4.
    for (std::uint32_t x = lead; x < n; ++x)
        out[x] = static_cast<std::uint8_t>(in[x] + out[x - D]);
}

void up_bytes(std::uint8_t *out, const std::uint8_t *in, const std::uint8_t *up, std::uint32_t n) {
    for (std::uint32_t x = 0; x < n; ++x)
        out[x] = static_cast<std::uint8_t>(in[x] + up[x]);
}

template <std::uint32_t D>
void average_bytes(std::uint8_t *out, const std::uint8_t *in, const std::uint8_t *up,
                   std::uint32_t n) {
    const std::uint32_t lead = D < n ? D : n;
    // The missing left neighbour counts as zero, which leaves half the byte above.
    for (std::uint32_t x = 0; x < lead; ++x)
        out[x] = static_cast<std::uint8_t>(in[x] + (up[x] >> 1));
    // The sum is taken wider than a byte to keep its carry: 200 and 101 make 301, halved to 150.
    for (std::uint32_t x = lead; x < n; ++x)
        out[x] = static_cast<std::uint8_t>(in[x] + ((unsigned{out[x - D]} + up[x]) >> 1));
}

template <std::uint32_t D>
void paeth_bytes(std::uint8_t *out, const std::uint8_t *in, const std::uint8_t *up, std::uint32_t n) {
    const std::uint32_t lead = D < n ? D : n;
    for (std::uint32_t x = 0; x < lead; ++x)
        out[x] = static_cast<std::uint8_t>(in[x] + up[x]); // the predictor is the byte above
    for (std::uint32_t x = lead; x < n; ++x)
        out[x] = static_cast<std::uint8_t>(in[x] + paeth_predictor(out[x - D], up[x], up[x - D]));
}

template <std::uint32_t D> UnfilterKernels scalar_kernels() {
    // Zeroing leaves every `together` entry null, so with the scalar table alone rows_together
    // answers 1.
    UnfilterKernels k{};
    k.row[FILTER_NONE] = none_bytes;
    k.row[FILTER_SUB] = sub_bytes<D>;
    k.row[FILTER_UP] = up_bytes;
    k.row[FILTER_AVERAGE] = average_bytes<D>;
    k.row[FILTER_PAETH] = paeth_bytes<D>;
    k.distance = D;
    return k;
}

UnfilterKernels scalar_kernels_for(std::uint32_t d) {
    switch (d) {
    case 1:
        return scalar_kernels<1>();
    case 2:
        return scalar_kernels<2>();
    case 3:
        return scalar_kernels<3>();
    case 4:
        return scalar_kernels<4>();
    case 6:
        return scalar_kernels<6>();
    case 8:
        return scalar_kernels<8>();
    default:
        // The null row pointers of this empty table are what unfilter_kernels tests for.
        return {};
    }
}

} // namespace

std::uint32_t UnfilterKernels::rows_together(std::uint8_t type, std::uint32_t count,
                                             std::uint32_t length) const {
    // Tested before `type` is used as an index, since damaged data can hold any byte here.
    if (type >= kFilterTypes)
        return 1;
    std::uint32_t most = count < kMostRowsTogether ? count : kMostRowsTogether;
    if (length < kShortRow && most > 2)
        most = 2;
    // Tries the largest run first, and sizes may have gaps: at Sse2, Average of 3-byte pixels has
    // only a four-row kernel, so a count of 3 gives 1.
    for (std::uint32_t k = most; k >= 2; --k)
        if (together[type][k])
            return k;
    return 1;
}

UnfilterLevel best_unfilter_level() {
#if defined(__SSE2__)
    return best_x86_level();
#else
    return UnfilterLevel::Scalar;
#endif
}

UnfilterKernels unfilter_kernels(UnfilterLevel level, std::uint32_t bytesPerPixel) {
    UnfilterKernels k = scalar_kernels_for(bytesPerPixel);
    if (!k.row[FILTER_NONE]) // no pixel is this wide: the image header refuses such images
        k = scalar_kernels<1>();
#if defined(__SSE2__)
    // Runs after the scalar table is filled, because it switches on `k.distance` and leaves some
    // entries alone, such as FILTER_NONE.
    if (level != UnfilterLevel::Scalar)
        choose_x86_kernels(level, k);
#else
    (void)level;
#endif
    return k;
}

bool mostly_flat(const std::uint8_t *row, std::uint32_t n, std::uint32_t d) {
    constexpr std::uint32_t kBlock = 12, kSamples = 16;
    // Also keeps the unsigned subtraction below from wrapping.
    if (n < d + kBlock)
        return false;
    const std::uint32_t span = n - d - kBlock; // block starts from d to d + span
    std::uint32_t flat = 0;
    for (std::uint32_t i = 0; i < kSamples; ++i) {
        // Spreads the samples evenly from the second pixel to the row's end: with n = 1000 and d =
        // 4, span is 984, and x runs 4, 69, up to 988, whose block ends at byte 999. The product
        // is 64-bit so a long row cannot overflow it.
        const std::uint32_t x = d +
                                static_cast<std::uint32_t>(std::uint64_t{span} * i / (kSamples - 1));
        flat += std::memcmp(row + x, row + x - d, kBlock) == 0;
    }
    // Eight equal blocks of the 16 are enough; in very short rows samples may coincide and count
    // repeatedly.
    return flat >= kSamples / 2;
}

} // namespace kx
