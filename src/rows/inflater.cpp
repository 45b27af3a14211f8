// Which backend inflates an image. By default kxinflate, the project's inflater, takes every
// image, and no other backend is compiled in: the plug-in then needs nothing of zlib. Built
// with zlib as the inflater, zlib does. Built with
// ISA-L, igzip takes every image whose inflated data passes one 32 KiB fill: below that its
// per-stream cost (an 85 KiB state to allocate, and tables rebuilt for every block) outweighs
// its speed, and zlib is the faster.
#include "rows/inflater_backends.h"

namespace kx {
namespace {

enum : std::uint8_t { kZlib = 0, kIsal = 1, kKxinflate = 2 };

// Every stream starts with no input and the whole of outBuf to fill.
void point_at_buffers(PngImage &img) {
    img.stream = InflateStream{img.inBuf, 0, img.outBuf, kStreamBufferSize, 0, 0};
}

} // namespace

#if defined(KXPNG_WITH_KXINFLATE)

std::size_t inflater_space_bytes(const PngImage &) { return kxinflate_backend_space_bytes(); }

void inflater_start(PngImage &img, void *space) {
    img.inflaterBackend = kKxinflate;
    kxinflate_backend_start(img, space);
    point_at_buffers(img);
}

void inflater_restart(PngImage &img) {
    kxinflate_backend_restart(img);
    point_at_buffers(img);
}

InflateStep inflater_step(PngImage &img) { return kxinflate_backend_step(img); }

const char *inflater_damage(const PngImage &img) { return kxinflate_backend_damage(img); }

void inflater_end(PngImage &img) { kxinflate_backend_end(img); }

#else

namespace {
#if defined(KXPNG_WITH_ISAL)
std::uint8_t backend_for(const PngImage &img) {
    const std::uint64_t inflated = std::uint64_t{img.rowBytes} * img.height;
    return inflated > kStreamBufferSize ? kIsal : kZlib;
}
#else
constexpr std::uint8_t backend_for(const PngImage &) { return kZlib; }
#endif
} // namespace

// zlib keeps its z_stream there (its state and window are blocks it allocates); igzip's state
// is a block of its own.
std::size_t inflater_space_bytes(const PngImage &img) {
    return backend_for(img) == kZlib ? zlib_backend_space_bytes() : 0;
}

void inflater_start(PngImage &img, void *space) {
    img.inflaterBackend = backend_for(img);
#if defined(KXPNG_WITH_ISAL)
    if (img.inflaterBackend == kIsal)
        isal_backend_start(img);
    else
#endif
        zlib_backend_start(img, space);
    point_at_buffers(img);
}

void inflater_restart(PngImage &img) {
#if defined(KXPNG_WITH_ISAL)
    if (img.inflaterBackend == kIsal)
        isal_backend_restart(img);
    else
#endif
        zlib_backend_restart(img);
    point_at_buffers(img);
}

InflateStep inflater_step(PngImage &img) {
#if defined(KXPNG_WITH_ISAL)
    if (img.inflaterBackend == kIsal)
        return isal_backend_step(img);
#endif
    return zlib_backend_step(img);
}

const char *inflater_damage(const PngImage &img) {
#if defined(KXPNG_WITH_ISAL)
    if (img.inflaterBackend == kIsal)
        return isal_backend_damage(img);
#endif
    return zlib_backend_damage(img);
}

void inflater_end(PngImage &img) {
#if defined(KXPNG_WITH_ISAL)
    if (img.inflaterBackend == kIsal) {
        isal_backend_end(img);
        return;
    }
#endif
    zlib_backend_end(img);
}

#endif

} // namespace kx
