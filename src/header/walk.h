// The header reader: walks every chunk from the signature to IEND when an image is created.
#pragma once

#include "core/image.h"
#include "core/status.h"

namespace kx {

// 1; or, with the error recorded: 3 and error 2 when a chunk header cannot be read in full;
// 3 and error 7 when the header is not one PNG allows (IHDR not first or not 13 bytes, values
// PNG forbids, no image data, a palette image without a PLTE before its data); 6 and error 3
// when memory runs out or the rows are too long to decode.
Status read_header(PngImage &img);

} // namespace kx
