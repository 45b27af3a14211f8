// The inflaters' allocators on the plug-in's movable memory: kxinflate's, for compressed
// text (the image data's inflater lives in the image's stream block), and zlib's, for the builds
// that inflate the image data with zlib.
#pragma once

#include <zlib.h>

#include "inflate/inflate.h"

namespace kx {

voidpf global_zalloc(voidpf opaque, uInt items, uInt size);
void global_zfree(voidpf opaque, voidpf address);

// kxinflate's allocator for compressed text: movable blocks, locked while they live.
extern const infl::Allocator kInflateBlocks;

} // namespace kx
