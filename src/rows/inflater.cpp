// Which backend inflates an image. Built with ISA-L, igzip takes every image whose inflated
// data passes one 32 KiB fill: below that its per-stream cost (an 85 KiB state to allocate, and
// tables rebuilt for every block) outweighs its speed, and zlib is the faster of the two.
// Built without it (Windows, or no ISA-L found), zlib takes every image.
#include "rows/inflater_backends.h"

namespace kx {
namespace {

enum : std::uint8_t { kZlib = 0, kIsal = 1 };

#if defined(KXPNG_WITH_ISAL)
bool uses_isal(const PngImage &img) { return img.inflaterBackend == kIsal; }

std::uint8_t backend_for(const PngImage &img) {
    const std::uint64_t inflated = std::uint64_t{img.rowBytes} * img.height;
    return inflated > kStreamBufferSize ? kIsal : kZlib;
}
#else
constexpr bool uses_isal(const PngImage &) { return false; }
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
    if (uses_isal(img))
        isal_inflater_start(img);
    else
        zlib_inflater_start(img);
    point_at_buffers(img);
}

void inflater_restart(PngImage &img) {
    if (uses_isal(img))
        isal_inflater_restart(img);
    else
        zlib_inflater_restart(img);
    point_at_buffers(img);
}

InflateStep inflater_step(PngImage &img) {
    return uses_isal(img) ? isal_inflater_step(img) : zlib_inflater_step(img);
}

void inflater_end(PngImage &img) {
    if (uses_isal(img))
        isal_inflater_end(img);
    else
        zlib_inflater_end(img);
}

} // namespace kx
