// Creating, opening, closing and freeing an image.
#pragma once

#include <cstdint>

#include "core/image.h"
#include "core/status.h"

namespace kx {

namespace infl {
struct Allocator;
}

Status init_image(const char *fileName, ImageHandle *image, HostFile file,
                  std::uint32_t startOffset, const HostIoTable *io);
Status open_image(PngImage &img);
Status close_keep(PngImage &img);
// Releases everything the record owns; the caller then frees the record itself.
void release_image(PngImage &img);

} // namespace kx
