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

int inflater_begin(z_stream &zs) {
    zs.zalloc = global_zalloc;
    zs.zfree = global_zfree;
    zs.opaque = Z_NULL;
    return inflateInit(&zs);
}

} // namespace kx
