// The image's buffers: movable blocks, zero-filled or left as they come, locked once when
// allocated and kept locked until released; the block is found again from its address.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/platform.h"

#if defined(__SANITIZE_ADDRESS__)
#define KX_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KX_ADDRESS_SANITIZER 1
#endif
#endif
#if defined(KX_ADDRESS_SANITIZER)
#include <sanitizer/asan_interface.h>
#endif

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

// The gap left after each part of a block that holds several buffers. With AddressSanitizer it
// is poisoned, so that running off the end of one part is caught as running off a block of its
// own would be; other builds leave no gap.
#if defined(KX_ADDRESS_SANITIZER)
constexpr std::size_t kPartGapBytes = 64;
inline void close_part_gap(std::uint8_t *gap) { ASAN_POISON_MEMORY_REGION(gap, kPartGapBytes); }
inline void open_part_gap(std::uint8_t *gap) { ASAN_UNPOISON_MEMORY_REGION(gap, kPartGapBytes); }
#else
constexpr std::size_t kPartGapBytes = 0;
inline void close_part_gap(std::uint8_t *) {}
inline void open_part_gap(std::uint8_t *) {}
#endif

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
