// Creating, opening, closing and freeing an image, and the inflater's allocators.
#pragma once

#include <cstdint>

#include "plugin/image.h"
#include "plugin/status.h"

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

// zlib allocation callbacks on movable memory (used for the image data and for text chunks).
voidpf global_zalloc(voidpf opaque, uInt items, uInt size);
void global_zfree(voidpf opaque, voidpf address);

// Starts (or restarts) an inflater with the plug-in's allocators.
int inflater_begin(z_stream &zs);

// The project's own inflater's allocator: movable blocks, locked while they live.
extern const infl::Allocator kInflateBlocks;

} // namespace kx
