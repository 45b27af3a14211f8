// The x86 unfiltering kernels, built where the compiler targets SSE2. unfilter.cpp is the one
// place that chooses between them and the scalar loops.
#pragma once

#include <cstdint>

#include "rows/unfilter.h"

#if defined(__SSE2__)
namespace kx {

// The highest level this processor runs: Sse2 at least, Sse41 where it has SSE4.1, Avx where
// it has AVX, Avx2 where it has AVX2.
UnfilterLevel best_x86_level();

// Unfilters the n bytes of whole pixels at `in` (filter byte already taken off) against the
// row above, `up`, at `level` (Sse2 or above). False, with nothing written, for the filter
// types and pixel widths the kernels do not cover: those go to the scalar loops.
bool unfilter_x86(UnfilterLevel level, std::uint8_t *out, const std::uint8_t *in, std::uint32_t n,
                  std::uint8_t type, const std::uint8_t *up, std::uint32_t d);

// How many of `count` rows of filter type `type` and d-byte pixels rows_x86 takes at once at
// `level`, for 3- and 4-byte pixels: Average 4 at every level, where there are 4; Paeth up to 4
// with AVX2, 2 with SSE4.1. 1 where they go one by one.
std::uint32_t rows_together_x86(UnfilterLevel level, std::uint8_t type, std::uint32_t count,
                                std::uint32_t d);

// `count` rows of filter type `type` and n bytes of d-byte pixels, row k's filtered bytes at
// in[k], unfiltered to out[k]; out[count - 1] holds the row above row 0 on entry. False, with
// nothing written, where count is not one rows_together_x86 allows (2 or more).
bool rows_x86(UnfilterLevel level, std::uint8_t type, std::uint8_t *const *out,
              const std::uint8_t *const *in, std::uint32_t count, std::uint32_t n, std::uint32_t d);

} // namespace kx
#endif
