// Which backend inflates an image. By default the project's own inflater takes every image.
// Built with zlib as the inflater, zlib does. Built with ISA-L, igzip takes every image whose
// inflated data passes one 32 KiB fill: below that its per-stream cost (an 85 KiB state to
// allocate, and tables rebuilt for every block) outweighs its speed, and zlib is the faster.
#include "rows/inflater_backends.h"

namespace kx {
namespace {

enum : std::uint8_t { kZlib = 0, kIsal = 1, kBuiltin = 2 };

#if defined(KXPNG_WITH_ISAL)
std::uint8_t backend_for(const PngImage &img) {
    const std::uint64_t inflated = std::uint64_t{img.rowBytes} * img.height;
    return inflated > kStreamBufferSize ? kIsal : kZlib;
}
#elif defined(KXPNG_WITH_BUILTIN_INFLATER)
constexpr std::uint8_t backend_for(const PngImage &) { return kBuiltin; }
#else
constexpr std::uint8_t backend_for(const PngImage &) { return kZlib; }
#endif

// Every stream starts with no input and the whole of outBuf to fill.
void point_at_buffers(PngImage &img) {
    img.zs.next_in = img.inBuf;
    img.zs.avail_in = 0;
    img.zs.next_out = img.outBuf;
    img.zs.avail_out = kStreamBufferSize;
    img.zs.total_in = 0;
    img.zs.total_out = 0;
}

} // namespace

void inflater_start(PngImage &img) {
    img.inflaterBackend = backend_for(img);
    switch (img.inflaterBackend) {
#if defined(KXPNG_WITH_ISAL)
    case kIsal:
        isal_inflater_start(img);
        break;
#endif
#if defined(KXPNG_WITH_BUILTIN_INFLATER)
    case kBuiltin:
        builtin_inflater_start(img);
        break;
#endif
    default:
        zlib_inflater_start(img);
        break;
    }
    point_at_buffers(img);
}

void inflater_restart(PngImage &img) {
    switch (img.inflaterBackend) {
#if defined(KXPNG_WITH_ISAL)
    case kIsal:
        isal_inflater_restart(img);
        break;
#endif
#if defined(KXPNG_WITH_BUILTIN_INFLATER)
    case kBuiltin:
        builtin_inflater_restart(img);
        break;
#endif
    default:
        zlib_inflater_restart(img);
        break;
    }
    point_at_buffers(img);
}

InflateStep inflater_step(PngImage &img) {
    switch (img.inflaterBackend) {
#if defined(KXPNG_WITH_ISAL)
    case kIsal:
        return isal_inflater_step(img);
#endif
#if defined(KXPNG_WITH_BUILTIN_INFLATER)
    case kBuiltin:
        return builtin_inflater_step(img);
#endif
    default:
        return zlib_inflater_step(img);
    }
}

void inflater_end(PngImage &img) {
    switch (img.inflaterBackend) {
#if defined(KXPNG_WITH_ISAL)
    case kIsal:
        isal_inflater_end(img);
        break;
#endif
#if defined(KXPNG_WITH_BUILTIN_INFLATER)
    case kBuiltin:
        builtin_inflater_end(img);
        break;
#endif
    default:
        zlib_inflater_end(img);
        break;
    }
}

} // namespace kx
