// The DIB header block and colour table handed to the host, and the row-gathering buffer.
#pragma once

#include <cstdint>

#include "core/image.h"
#include "core/status.h"

namespace kx {

struct DibFormat {
    std::uint32_t bitCount;   // 1, 4, 8, 24 or 32
    std::uint32_t colorCount; // colour table entries
};

DibFormat dib_format(const PngImage &img);
Status build_dib_head(PngImage &img, void *imageInfo);

} // namespace kx
