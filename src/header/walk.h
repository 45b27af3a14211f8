// The header reader: walks every chunk from the signature to IEND when an image is created.
#pragma once

#include "core/image.h"
#include "core/status.h"

namespace kx {

// 1, or 3 with error 2 recorded when a chunk header cannot be read in full.
Status read_header(PngImage &img);

} // namespace kx
