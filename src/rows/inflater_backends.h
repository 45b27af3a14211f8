// The inflater backends behind the seam of inflater.h, each with the same steps.
#pragma once

#include "rows/inflater.h"

namespace kx {

std::size_t zlib_backend_space_bytes();
void zlib_backend_start(PngImage &img, void *space);
// Keeps zlib's state when the reset succeeds; without a state, or when the reset fails, it
// initialises the stream anew, which allocates.
void zlib_backend_restart(PngImage &img);
InflateStep zlib_backend_step(PngImage &img);
const char *zlib_backend_damage(const PngImage &img);
void zlib_backend_end(PngImage &img);

// Takes no `space`: a first start allocates the state, a later one clears the same block.
void isal_backend_start(PngImage &img);
void isal_backend_restart(PngImage &img);
InflateStep isal_backend_step(PngImage &img);
const char *isal_backend_damage(const PngImage &img);
void isal_backend_end(PngImage &img);

std::size_t kxinflate_backend_space_bytes();
void kxinflate_backend_start(PngImage &img, void *space);
void kxinflate_backend_restart(PngImage &img);
// Answers Stuck when a run leaves both totals unchanged without ending or failing.
InflateStep kxinflate_backend_step(PngImage &img);
const char *kxinflate_backend_damage(const PngImage &img);
void kxinflate_backend_end(PngImage &img);

} // namespace kx
