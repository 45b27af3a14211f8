// The image's buffers: movable zero-filled blocks, locked once when allocated and kept locked
// until freed; the block is found again from its address.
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
inline std::uint8_t *alloc_locked_block(std::size_t bytes) {
    return alloc_locked(bytes, platform::MEM_MOVEABLE | platform::MEM_ZEROINIT);
}

// A locked block whose bytes are left as they come: for buffers that are always written
// before they are read, where zero-filling them would cost each image a sweep of its own.
inline std::uint8_t *alloc_locked_scratch(std::size_t bytes) {
    return alloc_locked(bytes, platform::MEM_MOVEABLE);
}

inline void free_locked_block(void *p) {
    if (!p)
        return;
    platform::MemHandle block = platform::mem_handle_of(p);
    platform::mem_unlock(block);
    platform::mem_free(block);
}

// Frees the block at `p` if there is one and clears the pointer.
template <typename T> inline void release_block(T *&p) {
    free_locked_block(p);
    p = nullptr;
}

} // namespace kx
