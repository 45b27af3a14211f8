// zlib's allocation callbacks on the plug-in's movable memory, for every stream zlib runs
// (image data and compressed text).
#pragma once

#include <zlib.h>

namespace kx {

voidpf global_zalloc(voidpf opaque, uInt items, uInt size);
void global_zfree(voidpf opaque, voidpf address);

// Starts (or restarts) an inflater with the plug-in's allocators.
int inflater_begin(z_stream &zs);

} // namespace kx
