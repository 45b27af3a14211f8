#include "core/zalloc.h"

#include <cstddef>
#include <cstdint>

#include "core/blocks.h"

namespace kx {

voidpf global_zalloc(voidpf opaque, uInt items, uInt size) {
    (void)opaque;
    const std::uint64_t bytes = std::uint64_t{items} * size;
    if (bytes > 0xFFFFFFFFu)
        return Z_NULL;
    // zlib writes every byte of its state and window before it reads it: zero-filling them
    // would cost each small image a sweep of 39 KiB.
    return alloc_scratch_block(static_cast<std::size_t>(bytes));
}

void global_zfree(voidpf opaque, voidpf address) {
    (void)opaque;
    release_block(address);
}

namespace {
void *allocate_inflate_block(void *, std::size_t bytes) { return alloc_scratch_block(bytes); }
void release_inflate_block(void *, void *block) { release_block(block); }
} // namespace

// Its state is written before it is read, like zlib's: scratch blocks, not zero-filled.
constexpr infl::Allocator kInflateBlocks{allocate_inflate_block, release_inflate_block, nullptr};

} // namespace kx
