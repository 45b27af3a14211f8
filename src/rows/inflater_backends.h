// The inflater backends behind the seam of inflater.h, each with the same four steps.
#pragma once

#include "rows/inflater.h"

namespace kx {

void zlib_inflater_start(PngImage &img);
void zlib_inflater_restart(PngImage &img);
InflateStep zlib_inflater_step(PngImage &img);
void zlib_inflater_end(PngImage &img);

void isal_inflater_start(PngImage &img);
void isal_inflater_restart(PngImage &img);
InflateStep isal_inflater_step(PngImage &img);
void isal_inflater_end(PngImage &img);

std::size_t builtin_inflater_space_bytes();
void builtin_inflater_start(PngImage &img, void *space);
void builtin_inflater_restart(PngImage &img);
InflateStep builtin_inflater_step(PngImage &img);
void builtin_inflater_end(PngImage &img);

} // namespace kx
