// The compressed-data reader: the bytes of the image-data (IDAT) chunks, in file order, through
// the host's callbacks. Chunk CRCs are not read.
#pragma once

#include <cstdint>

#include "core/image.h"

namespace kx {

// Up to `count` bytes of image data into `dest`, from the chunks from nextChunkPos on: the
// bytes placed, or 0 once the image data has ended (a chunk of another type, a header that
// cannot be read whole, a read that yields nothing).
std::uint32_t read_idat(PngImage &img, std::uint8_t *dest, std::uint32_t count);

} // namespace kx
