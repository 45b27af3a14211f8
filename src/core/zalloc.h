// The inflaters' allocators on the plug-in's movable memory: the own inflater's, for the image
// data and compressed text, and zlib's, for the build that inflates with zlib.
#pragma once

#include <zlib.h>

#include "inflate/inflate.h"

namespace kx {

voidpf global_zalloc(voidpf opaque, uInt items, uInt size);
void global_zfree(voidpf opaque, voidpf address);

// The own inflater's allocator: movable blocks, locked while they live.
extern const infl::Allocator kInflateBlocks;

} // namespace kx
