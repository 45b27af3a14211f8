// Typed access to the host's file through its callback table. Every byte the plug-in reads
// passes through here.
#pragma once

#include <cstdint>

#include "core/image.h"

namespace kx {

// The bytes the host placed, never more than asked: a count larger than asked is no count of
// bytes (hosts whose read reports failure as (uint32_t)-1, the classic Windows error value,
// would otherwise have whatever the buffer held before taken for the file's data), so it is a
// failed read and reads as 0.
inline std::uint32_t host_read(const PngImage &img, void *buffer, std::uint32_t count) {
    const std::uint32_t got = img.io->read(img.file, buffer, count);
    return got <= count ? got : 0;
}

// The position the host reports after the move (KX_SEEK_FAILED on failure). Callers that need
// the file where they asked compare it with what they asked for: a host may answer 0 on
// success, as fseek does, or any other position.
inline std::uint32_t host_seek(const PngImage &img, std::uint32_t position) {
    return img.io->seek(img.file, position, KX_SEEK_SET);
}

inline std::uint32_t host_skip(const PngImage &img, std::uint32_t distance) {
    return img.io->seek(img.file, distance, KX_SEEK_CUR);
}

// The current position, without moving.
inline std::uint32_t host_tell(const PngImage &img) {
    return img.io->seek(img.file, 0, KX_SEEK_CUR);
}

// One read that must deliver all count bytes; a short count is a failure, not a retry.
inline bool host_read_full(const PngImage &img, void *buffer, std::uint32_t count) {
    return host_read(img, buffer, count) == count;
}

// A seek from the start that must land where it was asked to.
inline bool host_seek_to(const PngImage &img, std::uint32_t position) {
    return position != KX_SEEK_FAILED && host_seek(img, position) == position;
}

} // namespace kx
