// The row driver: requests of rows, the compressed-data reader and the row assembler.
#pragma once

#include <cstdint>

#include "core/image.h"
#include "core/status.h"

namespace kx {

void read_rows(PngImage &img, std::uint8_t *buffer, std::uint32_t rows, std::uint32_t stride,
               std::uint32_t sourceOffset);
// Status 3 with error 2 when the host does not report the file at the first image-data chunk.
Status set_row(PngImage &img, std::uint32_t row);
// Back to the first image-data chunk: row 0, pass 0, nothing waiting, a fresh inflater.
void rewind_decoder(PngImage &img);

} // namespace kx
