// Typed access to the host's file through its callback table. Every byte the plug-in reads
// passes through here.
#pragma once

#include <cstdint>

#include "core/image.h"

namespace kx {

inline std::uint32_t host_read(const PngImage &img, void *buffer, std::uint32_t count) {
    return img.io->read(img.file, buffer, count);
}

inline std::uint32_t host_seek(const PngImage &img, std::uint32_t position) {
    return img.io->seek(img.file, position, KX_SEEK_SET);
}

inline std::uint32_t host_skip(const PngImage &img, std::uint32_t distance) {
    return img.io->seek(img.file, distance, KX_SEEK_CUR);
}

// The current position, without moving.
inline std::uint32_t host_tell(const PngImage &img) { return img.io->seek(img.file, 0, KX_SEEK_CUR); }

// One read that must deliver all count bytes; a short count is a failure, not a retry.
inline bool host_read_full(const PngImage &img, void *buffer, std::uint32_t count) {
    return host_read(img, buffer, count) == count;
}

} // namespace kx
