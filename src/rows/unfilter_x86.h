// The x86 unfiltering kernels, built where the compiler targets SSE2. unfilter.cpp is the one
// place that chooses between them and the scalar loops.
#pragma once

#include <cstdint>

#include "rows/unfilter.h"

#if defined(__SSE2__)
namespace kx {

// The highest level this processor runs: Sse2 at least, Sse41 where it has SSE4.1, Avx where
// it has AVX.
UnfilterLevel best_x86_level();

// Unfilters the n bytes of whole pixels at `in` (filter byte already taken off) against the
// row above, `up`, at `level` (Sse2 or above). False, with nothing written, for the filter
// types and pixel widths the kernels do not cover: those go to the scalar loops.
bool unfilter_x86(UnfilterLevel level, std::uint8_t *out, const std::uint8_t *in, std::uint32_t n,
                  std::uint8_t type, const std::uint8_t *up, std::uint32_t d);

// Two Paeth rows of n bytes of d-byte pixels at `level` (Sse41 or above), as
// unfilter_row_pair describes them; false, with nothing written, where d is not 3 or 4 or the
// level is below Sse41 (or the build has no SSE4.1 kernels).
bool paeth_two_rows_x86(UnfilterLevel level, std::uint8_t *first, std::uint8_t *second,
                        const std::uint8_t *in1, const std::uint8_t *in2, std::uint32_t n,
                        std::uint32_t d);

} // namespace kx
#endif
