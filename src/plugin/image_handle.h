// The handle convention: only a live image record locks as an image. The handle table (and
// GlobalLock on Windows) locks any live block of the plug-in, and an image owns several besides
// its record, all handed out from the same table: a host's stale or invented handle may name
// one of them, or a record already freed. Every lock therefore checks that the block has a
// record's size (which no block the plug-in leaves uncleared has, so the tag is never read from
// bytes nothing wrote) and carries the tag that only a live record holds.
//
// The tag is bound to the record's own address: the other blocks hold bytes the file chose
// (compressed data, inflated rows), so a fixed value could be planted in them by a file, while
// where the block lies in memory is not the file's to know. The record never moves while it
// lives (it is never reallocated), so the address stays its own.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/blocks.h"
#include "core/image.h"
#include "platform/platform.h"

namespace kx {

constexpr std::uintptr_t kImageTagKey = static_cast<std::uintptr_t>(0x4B58504E47494D47ull); // "KXPNGIMG"

inline std::uintptr_t image_tag_for(const PngImage &img) {
    return reinterpret_cast<std::uintptr_t>(&img) ^ kImageTagKey;
}

// Marks a new record as a live image; the last step of its creation.
inline void stamp_image(PngImage &img) { img.imageTag = image_tag_for(img); }

// Before the record is freed: its handle, should the block be handed out again as something
// else, no longer locks as an image through stale bytes.
inline void unstamp_image(PngImage &img) { img.imageTag = 0; }

// With AddressSanitizer, the gaps between the parts of a block are poisoned (core/blocks.h): a
// block of a record's size whose gap lies where a record keeps its tag is no record, and its
// tag is not read. Other builds have no gaps, and read the block's own bytes.
inline bool tag_in_a_gap(const PngImage &img) {
#if defined(KX_ADDRESS_SANITIZER)
    return __asan_region_is_poisoned(const_cast<std::uintptr_t *>(&img.imageTag),
                                     sizeof img.imageTag) != nullptr;
#else
    (void)img;
    return false;
#endif
}

// The locked record behind `image`, or null (with nothing left locked) when the handle does not
// name a live image record.
inline PngImage *lock_image(ImageHandle image) {
    std::size_t bytes = 0;
    void *p = platform::mem_lock_sized(image, bytes);
    if (!p)
        return nullptr;
    auto *img = static_cast<PngImage *>(p);
    if (!is_record_size(bytes) || tag_in_a_gap(*img) || img->imageTag != image_tag_for(*img)) {
        platform::mem_unlock(image);
        return nullptr;
    }
    return img;
}

} // namespace kx
