// The x86 unfiltering kernels, built where the compiler targets SSE2. unfilter.cpp's
// unfilter_kernels is the one place that chooses between them and the scalar loops.
#pragma once

#include <cstdint>

#include "rows/unfilter.h"

#if defined(__SSE2__)
namespace kx {

// The highest level this processor runs: Sse2 at least, Sse41 where it has SSE4.1, Avx2 where
// it has AVX2.
UnfilterLevel best_x86_level();

// Replaces the scalar kernels in `k` (for k.distance) with the vector ones `level` (Sse2 or
// above) has: per filter type and pixel distance, and for runs of Average and Paeth rows of
// 3- and 4-byte pixels (Average four rows at every level, Paeth two with SSE4.1 and up to
// four with AVX2).
void choose_x86_kernels(UnfilterLevel level, UnfilterKernels &k);

} // namespace kx
#endif
