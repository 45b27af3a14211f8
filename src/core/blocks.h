// The image's buffers: movable blocks, zero-filled or left as they come, locked once when
// allocated and kept locked until released; the block is found again from its address.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/platform.h"

namespace kx {

// A locked block of `bytes` bytes (at least one), or null; `flags` as mem_alloc takes them.
inline std::uint8_t *alloc_locked(std::size_t bytes, unsigned flags) {
    platform::MemHandle block = platform::mem_alloc(flags, bytes ? bytes : 1);
    if (!block)
        return nullptr;
    auto *p = static_cast<std::uint8_t *>(platform::mem_lock(block));
    if (!p)
        platform::mem_free(block);
    return p;
}

// A locked, zero-filled block, or null.
inline std::uint8_t *alloc_zeroed_block(std::size_t bytes) {
    return alloc_locked(bytes, platform::MEM_MOVEABLE | platform::MEM_ZEROINIT);
}

// A locked block whose bytes are left as they come: for buffers that are always written
// before they are read, where zero-filling them would cost each image a sweep of its own.
inline std::uint8_t *alloc_scratch_block(std::size_t bytes) {
    return alloc_locked(bytes, platform::MEM_MOVEABLE);
}

// Unlocks and frees the block at `p` if there is one, and clears the pointer: the one way a
// block of either kind goes.
template <typename T> inline void release_block(T *&p) {
    if (p) {
        platform::MemHandle block = platform::mem_handle_of(p);
        platform::mem_unlock(block);
        platform::mem_free(block);
    }
    p = nullptr;
}

} // namespace kx
