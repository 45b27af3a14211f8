// The row driver: requests of rows, and where the decoder stands between them.
#pragma once

#include <cstdint>

#include "core/image.h"
#include "core/status.h"

namespace kx {

// 1, or with its error recorded: 3 (error 5, or 9 for an interlaced image) when image data that
// ends early or is damaged kept rows from the request, or the completed image's stream is not
// whole; 6 (error 3) when memory for the inflater or a row ran out. The rows decoded before
// are delivered either way, and no other row of the host's buffer is touched.
Status read_rows(PngImage &img, std::uint8_t *buffer, std::uint32_t rows, std::uint32_t stride,
                 std::uint32_t sourceOffset);
// Status 3 with error 2 when the host does not report the file at the first image-data chunk.
Status set_row(PngImage &img, std::uint32_t row);
// The first KXDLopen: the reader starts at the first image-data chunk.
void start_at_image_data(PngImage &img);
// Back to the first image-data chunk: row 0, pass 0, nothing waiting, a fresh inflater.
void rewind_decoder(PngImage &img);

} // namespace kx
